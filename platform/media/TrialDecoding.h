#pragma once
// Trial decoding for the repair of damaged files: whether a video decoder opens for given parameter sets,
// which access units of a stream decode cleanly, and whether a span of bytes is exactly one AAC packet.
// All decoding is single-threaded on the caller's thread; objects serve one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvanto {

enum class CompressedVideo { h264, hevc };

// True when the decoder opens with this extradata (avcC, hvcC or Annex B parameter sets).
bool videoDecoderOpens(CompressedVideo codec, const std::vector<std::uint8_t>& extradata);

// Fills `out` with the bytes of access unit i (length-prefixed NAL units as in the extradata's record);
// false when they cannot be read.
using AccessUnitSource = std::function<bool(std::int64_t index, std::vector<std::uint8_t>& out)>;

// Decodes `count` access units in order with one decoder thread, stamping unit i with pts i and mapping
// each picture back by its pts (the decoder holds back reordered pictures). Entry i is true when a picture
// for unit i came out without the corrupt flag or decode-error flags, the decoder did not refuse it
// (bitstream errors are fatal here) and logged no error while decoding it. `key[i]` marks units that decode on
// their own. `progress` receives i ÷ count after every 500th unit (0, 500, …).
// All false when the decoder cannot be opened.
std::vector<bool> decodeAccessUnits(CompressedVideo codec, const std::vector<std::uint8_t>& extradata,
                                    std::int64_t count, const std::vector<bool>& key,
                                    const AccessUnitSource& unit,
                                    const std::function<void(double)>& progress = {});

// libavcodec's AAC decoder set up from an AudioSpecificConfig. A trial flushes the decoder, sends one
// packet and reads one frame.
class AacPacketTester {
public:
    // nullptr when the decoder cannot be opened with this configuration.
    static std::unique_ptr<AacPacketTester> create(const std::vector<std::uint8_t>& audioSpecificConfig,
                                                   int channels, int sampleRate);
    ~AacPacketTester();
    AacPacketTester(const AacPacketTester&) = delete;
    AacPacketTester& operator=(const AacPacketTester&) = delete;

    // Samples per channel of the one frame that `size` bytes decode to; -1 when no frame comes out.
    int frameSamples(const std::uint8_t* data, std::size_t size);

private:
    struct State;
    explicit AacPacketTester(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvanto
