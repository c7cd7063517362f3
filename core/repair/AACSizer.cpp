#include "core/repair/AACSizer.h"

namespace korvanto::ForeignRepair {

namespace {

// The first channel element of a raw AAC data block, past fill and data stream elements: 0 single channel,
// 1 channel pair, 2 coupling, 3 LFE; -1 when the bytes end first or the block ends without one.
int firstChannelElement(const std::uint8_t* data, std::int64_t length) {
    std::int64_t position = 0;
    const std::int64_t total = length * 8;
    auto bits = [&](int n) -> std::int64_t {
        if (position + n > total) return -1;
        std::int64_t v = 0;
        for (int i = 0; i < n; ++i, ++position) v = (v << 1) | ((data[position / 8] >> (7 - position % 8)) & 1);
        return v;
    };
    while (true) {
        const std::int64_t id = bits(3);
        if (id < 0 || id == 7) return -1;
        if (id <= 3) return static_cast<int>(id);
        if (id == 6) {  // fill: a count, 15 followed by an extra byte
            std::int64_t count = bits(4);
            if (count == 15) {
                const std::int64_t more = bits(8);
                if (more < 0) return -1;
                count += more - 1;
            }
            if (count < 0 || position + count * 8 > total) return -1;
            position += count * 8;
        } else if (id == 4) {  // data stream: tag, byte alignment flag, a count, 255 followed by an extra byte
            if (bits(4) < 0) return -1;
            const std::int64_t align = bits(1);
            std::int64_t count = bits(8);
            if (count == 255) {
                const std::int64_t more = bits(8);
                if (more < 0) return -1;
                count += more;
            }
            if (align < 0 || count < 0) return -1;
            if (align == 1) position = (position + 7) / 8 * 8;
            if (position + count * 8 > total) return -1;
            position += count * 8;
        } else {
            return -1;  // program configuration element: not written by the recorders met
        }
    }
}

}  // namespace

AACSizer::AACSizer(AudioTrackRef track, std::unique_ptr<AacPacketTester> tester)
    : ref(std::move(track)),
      maxLen(ref.channels * 768 + 64),
      tester_(std::move(tester)),
      plainLC_(!ref.format.empty() && (ref.format[0] >> 3) == 2) {}

std::unique_ptr<AACSizer> AACSizer::create(const AudioTrackRef& ref) {
    if (ref.channels < 1 || ref.channels > 2) return nullptr;
    auto tester = AacPacketTester::create(ref.format, static_cast<int>(ref.channels), static_cast<int>(ref.sampleRate));
    if (!tester) return nullptr;
    return std::unique_ptr<AACSizer>(new AACSizer(ref, std::move(tester)));
}

bool AACSizer::decodes(const std::uint8_t* data, std::int64_t length) {
    ++decodeCount;
    if (length <= 0) return false;
    // A packet of another channel layout (a mono track's packet beside a stereo track) is not this
    // track's, though the decoder makes do with it: a stereo decoder spreads a single channel element over
    // both channels, a mono decoder switches to stereo for a channel pair.
    if (plainLC_ && firstChannelElement(data, length) != (ref.channels == 1 ? 0 : 1)) return false;
    int channels = 0;
    return tester_->frameSamples(data, static_cast<std::size_t>(length), &channels) == ref.framesPerPacket &&
           channels == ref.channels;
}

}  // namespace korvanto::ForeignRepair
