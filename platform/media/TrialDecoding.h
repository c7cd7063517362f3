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
    // `channels`, when given, receives the frame's channel count (the decoder follows the elements it
    // meets, so a mono packet decodes to one channel even with a stereo configuration).
    int frameSamples(const std::uint8_t* data, std::size_t size, int* channels = nullptr);

private:
    struct State;
    explicit AacPacketTester(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvanto

namespace korvanto {

// One decoded picture in planar YUV 4:2:0, valid only during the call that receives it.
struct TrialPicture {
    const std::uint8_t* y = nullptr;
    int yRow = 0, width = 0, height = 0;
    const std::uint8_t* cb = nullptr;
    const std::uint8_t* cr = nullptr;
    int cRow = 0, cWidth = 0, cHeight = 0;
};

// How a trial decode judges pictures.
// lenient: error concealment off and every picture pre-filled with one flat value (`kTrialFill`), so the
//   part of a picture the bitstream did not reach stays flat; damaged pictures are still delivered.
// strict: bitstream errors are fatal, pictures flagged corrupt or with decode errors are refused, and the
//   units are decoded twice, pre-filled with 0x00 and with 0xFF: any pixel that differs between the two
//   was never decoded and fails the unit. HEVC units are decoded a third time from their wavefront entry
//   points (slice threads): a picture that differs from the one-thread decode was read with the wrong
//   row length and fails.
enum class TrialMode { lenient, strict };
inline constexpr std::uint8_t kTrialFill = 0x5A;

// Decodes `units` (length-prefixed NAL units as in the extradata's record) in order with one decoder thread
// on the caller's thread. `body(i, picture)` sees the picture of unit i (lenient: every picture; strict:
// pictures of the second pass that passed). Returns true when every unit gave an accepted picture; false
// when the decoder cannot be opened or the picture is not 8-bit 4:2:0. `stop` is polled between units.
bool decodeTrialPictures(CompressedVideo codec, const std::vector<std::uint8_t>& extradata,
                         const std::vector<std::vector<std::uint8_t>>& units, const std::vector<bool>& key,
                         TrialMode mode, const std::function<void(std::size_t, const TrialPicture&)>& body = {},
                         const std::function<bool()>& stop = {});

}  // namespace korvanto
