#pragma once
// Reduces each camera picture to what the latency measurement needs: its mean brightness and how much it
// changed since the previous picture, both read from a 64 × 36 grid of pixels (one at the centre of each
// cell), whatever the picture's size. The grid's byte is (B + 2G + R) / 4 of its pixel.
//
// One probe per camera start; `measure` is called for the pictures in order, on one thread at a time.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/media/SampleBuffer.h"

namespace korvanto {

class LatencyFrameProbe {
public:
    static constexpr int columns = 64;
    static constexpr int rows = 36;
    using Grid = std::array<std::uint8_t, columns * rows>;

    struct Measure {
        double luma = 0;    // mean grid byte, 0…255
        double motion = 0;  // mean absolute change of the grid bytes from the previous picture; 0 for the first
        bool operator==(const Measure&) const = default;
    };

    // The grid of a picture (BGRA, NV12 or planar 4:2:0); an empty picture gives a black grid.
    static Grid grid(const VideoFrame& picture);

    Measure measure(const VideoFrame& picture);

private:
    std::vector<std::uint8_t> previous_;
};

}  // namespace korvanto
