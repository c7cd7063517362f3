#pragma once
// The picture-size search: when a damaged stream has no parameter sets of its own and a healthy reference
// was recorded at another picture size, the reference's SPS is rewritten with candidate sizes and the
// stream's largest key frame is trial-decoded with each, up to 8 trials at once under a time budget. Also
// the SPS geometry reading and rewriting it stands on, and the trial decoding tools (each trial decodes on
// a thread of its own with a 1 MiB stack, abandoned to end by itself when its time-out passes).
// Pure functions except `searchSize`, `decodePictures` and `edgePadding`, which block the calling thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/repair/Bitstream.h"
#include "core/repair/Bytes.h"
#include "core/repair/Scanner.h"
#include "core/repair/VideoFormat.h"
#include "platform/media/TrialDecoding.h"

namespace korvanto::ForeignRepair {

// Where the size fields of an H.264 SPS sit, bit for bit, in `raw` (the payload after the NAL header byte,
// emulation prevention removed, at most 4096 bytes).
struct H264Geometry {
    ByteString raw;
    std::int64_t sizeAt = 0;    // pic_width_in_mbs_minus1
    std::int64_t midFrom = 0;   // frame_mbs_only_flag
    std::int64_t midTo = 0;     // frame_cropping_flag
    std::int64_t restFrom = 0;  // after the cropping fields: vui_parameters_present_flag
    std::int64_t widthMbs = 0, heightMapUnits = 0;
    bool frameMbsOnly = true;
    std::int64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom as coded
};

// nullopt when the SPS (header included, no length prefix) is shorter than 5 bytes or a field runs past it.
std::optional<H264Geometry> h264Geometry(const ByteString& sps);

// A bit string under construction, most significant bit first; `bytes` holds ceil(count / 8) bytes.
struct BitWriter {
    ByteString bytes;
    std::int64_t count = 0;

    // The low n bits of v, first bit most significant; n ≤ 0 writes nothing.
    void put(std::uint64_t v, int n);
    void ue(std::uint64_t v);
    // The header followed by the bytes, trailing zero bytes dropped, emulation prevention inserted.
    ByteString nal(const ByteString& header) const;
};

// The H.264 SPS with another size and a right/bottom crop (in the standard's crop units); every other
// element kept. nullopt when the geometry cannot be read.
std::optional<ByteString> resizeSPS(const ByteString& sps, std::int64_t widthMbs, std::int64_t heightMapUnits,
                                    std::int64_t cropRight, std::int64_t cropBottom);

using Planes = TrialPicture;

// lenient ("software"): measures how much of a picture decoded; strict ("hardware"): the trial must decode
// without error.
enum class Decoder { software, hardware };

// The bytes of one frame and whether it decodes on its own.
struct TrialUnit {
    ByteString bytes;
    bool key = false;
};

// Decodes the units in order on a new thread and waits at most `timeout` seconds. True when every unit
// gave a picture in time. `body` runs on the decoding thread, never after the time-out.
bool decodePictures(const std::vector<TrialUnit>& units, const VideoFormat& format, Decoder decoder, double timeout,
                    const std::function<void(std::size_t, const Planes&)>& body = {});

// Blocks of b×b luma pixels, in raster order, up to and including the last one not a flat copy of the
// bottom-right pixel's value (or of `fill` when given: the value trial pictures are pre-filled with); 0 when
// all are flat or the picture is smaller than one block.
std::int64_t decodedBlocks(const Planes& planes, int block, std::optional<std::uint8_t> fill = std::nullopt);

struct Padding {
    int right = 0, bottom = 0;
};
// Encoder padding at the right and bottom edges (lower median over the pictures, each at most maxCrop).
Padding edgePadding(const std::vector<TrialUnit>& units, const VideoFormat& format, int maxCrop);

struct SizeFound {
    VideoFormat format;
    std::int64_t width = 0, height = 0;
    double seconds = 0;
    std::int64_t decodes = 0;
    bool cropKnown = false;
};

// The picture size of `frames` (the stream's frames in order) with the coding tools of `reference`.
// H.264 only; nullopt for HEVC or when no size decodes.
std::optional<SizeFound> searchSize(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& reference,
                                    Codec codec, double budget);

// Runs body(index, item) for every item, at most 8 at once, each on a thread of its own; `stop` is tested
// before each item is started and again when it starts. Returns when all started bodies have ended.
void parallel(std::size_t count, const std::function<bool()>& stop, const std::function<void(std::size_t)>& body);

}  // namespace korvanto::ForeignRepair
