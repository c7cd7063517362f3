#include "core/repair/AACSizer.h"

namespace korvanto::ForeignRepair {

AACSizer::AACSizer(AudioTrackRef track, std::unique_ptr<AacPacketTester> tester)
    : ref(std::move(track)), maxLen(ref.channels * 768 + 64), tester_(std::move(tester)) {}

std::unique_ptr<AACSizer> AACSizer::create(const AudioTrackRef& ref) {
    if (ref.channels < 1 || ref.channels > 2) return nullptr;
    auto tester = AacPacketTester::create(ref.format, static_cast<int>(ref.channels), static_cast<int>(ref.sampleRate));
    if (!tester) return nullptr;
    return std::unique_ptr<AACSizer>(new AACSizer(ref, std::move(tester)));
}

bool AACSizer::decodes(const std::uint8_t* data, std::int64_t length) {
    ++decodeCount;
    if (length <= 0) return false;
    return tester_->frameSamples(data, static_cast<std::size_t>(length)) == ref.framesPerPacket;
}

}  // namespace korvanto::ForeignRepair
