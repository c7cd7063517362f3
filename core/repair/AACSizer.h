#pragma once
// Trial decoder for one reference AAC track: whether given bytes decode as exactly one packet of the
// track's samples per packet. The payload scan finds packet lengths with it by a halving search. Not
// thread-safe: one sizer serves one thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/repair/Reference.h"
#include "platform/media/TrialDecoding.h"

namespace korvanto::ForeignRepair {

class AACSizer {
public:
    // nullptr when no decoder can be made for the track's configuration.
    static std::unique_ptr<AACSizer> create(const AudioTrackRef& ref);

    // True when exactly these bytes decode to one frame of `ref.framesPerPacket` samples in the track's
    // channel count.
    bool decodes(const std::uint8_t* data, std::int64_t length);

    const AudioTrackRef ref;
    const std::int64_t maxLen;   // channels × 768 + 64: the longest span tried for one packet
    std::int64_t decodeCount = 0;

private:
    AACSizer(AudioTrackRef ref, std::unique_ptr<AacPacketTester> tester);
    std::unique_ptr<AacPacketTester> tester_;
    // AAC LC (object type 2): one channel element per packet, its kind given by the channel count. Other
    // profiles (parametric stereo makes two channels of one element) are judged by their decode alone.
    bool plainLC_ = false;
};

}  // namespace korvanto::ForeignRepair
