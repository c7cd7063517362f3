#pragma once
// The picture-size search: when a damaged stream has no parameter sets of its own and a healthy reference
// was recorded at another picture size, the reference's SPS is rewritten with candidate sizes and the
// stream's largest key frame is trial-decoded with each, up to 8 trials at once under a budget of processor time. Also
// the SPS geometry reading and rewriting it stands on, and the trial decoding tools (each trial decodes on
// a thread of its own with a 1 MiB stack, abandoned to end by itself when its time-out passes).
// Pure functions except `searchSize`, `decodePictures` and `edgePadding`, which block the calling thread.

#include <cstdint>
#include <functional>
#include <mutex>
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

// Where the size fields of an HEVC SPS sit in `raw` (the payload after the two header bytes, emulation
// prevention removed, at most 4096 bytes), and the block sizes the picture is coded in.
struct HEVCGeometry {
    ByteString raw;
    std::int64_t sizeAt = 0;    // pic_width_in_luma_samples
    std::int64_t restFrom = 0;  // after the conformance window: bit_depth_luma_minus8
    std::int64_t width = 0, height = 0;
    std::int64_t conf[4] = {0, 0, 0, 0};  // left, right, top, bottom as coded, in chroma samples
    int chromaFormat = 1;
    int minCb = 8;  // smallest luma coding block, pixels
    int ctb = 16;   // coding tree block, pixels
};

// nullopt when the SPS (two-byte header included) is shorter than 7 bytes, a field runs past it, or the
// coding block sizes are out of the standard's range.
std::optional<HEVCGeometry> hevcGeometry(const ByteString& sps);

// Reads an HEVC scaling_list_data() through; false when the data ends on the way.
bool skipScalingListData(BitReader& reader);

// What reading an HEVC I-slice header up to its entry points needs from the SPS and PPS.
struct HEVCHeaderInfo {
    int chromaFormat = 1;
    bool sao = false;
    bool outputFlag = false;
    int extraBits = 0;
    bool chromaQpOffsets = false;
    bool chromaQpOffsetList = false;
    bool deblockingOverride = false;
    bool deblockingDisabled = false;
    bool loopFilterAcrossSlices = false;
    bool tiles = false;
    bool wpp = false;
};

// nullopt when either set cannot be read, or the PPS has slice-header, multilayer, 3D or SCC extensions.
std::optional<HEVCHeaderInfo> hevcHeaderInfo(const ByteString& sps, const ByteString& pps);

// The number of coding-tree-block rows of an HEVC key picture coded in one slice with wavefront entry
// points: num_entry_point_offsets + 1. `frame` holds its NAL units with `lenSize`-byte big-endian
// lengths. nullopt without wavefronts, with tiles, 4:4:4, a non-IDR or non-I slice, or more than one slice.
std::optional<std::int64_t> hevcCTBRows(const ByteString& frame, int lenSize, const HEVCHeaderInfo& info);

// The HEVC SPS with another size (luma samples) and a right/bottom conformance window (chroma samples);
// every other element kept. nullopt when the geometry cannot be read.
std::optional<ByteString> resizeHEVCSPS(const ByteString& sps, std::int64_t width, std::int64_t height,
                                        std::int64_t confRight, std::int64_t confBottom);

using Planes = TrialPicture;

// lenient ("software"): measures how much of a picture decoded; strict ("hardware"): the trial must decode
// without error.
enum class Decoder { software, hardware };

// The bytes of one frame and whether it decodes on its own.
struct TrialUnit {
    ByteString bytes;
    bool key = false;
};

// Processor time spent by trial decodes, summed over their threads; safe to add to from any thread.
class TrialCost {
public:
    void add(double seconds);
    double seconds() const;

private:
    mutable std::mutex lock_;
    double seconds_ = 0;
};

// Decodes the units in order on a new thread until the thread has used `timeout` seconds of processor
// time (or, for a decoder that waits without using any, 20 times as long on the wall clock). True when
// every unit gave a picture within that. A loaded machine makes a trial slower, not refused. `body` runs
// on the decoding thread, never after the time-out. `cost`, when given, receives the thread's processor time.
bool decodePictures(const std::vector<TrialUnit>& units, const VideoFormat& format, Decoder decoder, double timeout,
                    const std::function<void(std::size_t, const Planes&)>& body = {}, TrialCost* cost = nullptr);

// Blocks of b×b luma pixels, in raster order, up to and including the last one not a flat copy of the
// bottom-right pixel's value (or of `fill` when given: the value trial pictures are pre-filled with); 0 when
// all are flat or the picture is smaller than one block.
std::int64_t decodedBlocks(const Planes& planes, int block, std::optional<std::uint8_t> fill = std::nullopt);

struct Padding {
    int right = 0, bottom = 0;
};
// Encoder padding at the right and bottom edges (lower median over the pictures, each at most maxCrop).
// Two kinds are recognised: padding of near-zero chroma, and an edge repeated into the blocks the picture
// was coded in (what x264 and x265 do), which is always narrower than one `unit` (16 for H.264, the
// smallest coding block for HEVC). An edge that is flat over a whole unit is ambiguous and counts as none.
Padding edgePadding(const std::vector<TrialUnit>& units, const VideoFormat& format, int maxCrop, int unit);

struct SizeFound {
    VideoFormat format;
    std::int64_t width = 0, height = 0;
    double seconds = 0;
    std::int64_t decodes = 0;
    bool cropKnown = false;
};

// The picture size of `frames` (the stream's frames in order) with the coding tools of `reference`;
// nullopt when no size decodes. `budget` is processor seconds of trial decoding, summed over the trials
// (8 run at once), so that the candidates tried do not depend on how busy the machine is. H.264 scans widths and probes heights; HEVC reads the height in coding
// tree blocks from a key picture's wavefront entry points and tries width and height pairs.
std::optional<SizeFound> searchSize(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& reference,
                                    Codec codec, double budget);

// Runs body(index, item) for every item, at most 8 at once, each on a thread of its own; `stop` is tested
// before each item is started and again when it starts. Returns when all started bodies have ended.
void parallel(std::size_t count, const std::function<bool()>& stop, const std::function<void(std::size_t)>& body);

}  // namespace korvanto::ForeignRepair
