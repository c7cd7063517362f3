// The capture engine's audio half, as far as the screen path needs it: the track plan and, while no
// sound source feeds a track, silence in its place so that the part writer (which writes a part's header
// only once every track has a sample) keeps writing the picture. The sound sources (system audio,
// microphone, per-application tap) and their watchdog plug in here.
#include <algorithm>

#include "core/CaptureEngine.h"

namespace korvanto {

namespace {

constexpr std::int32_t kRate = 48000;
// Shorter gaps wait for the next tick, so silence is written in pieces of reasonable size.
constexpr double kSmallestPieceSeconds = 0.02;

// Writes silence of `channels` channels from `filledUntil` up to `to` in pieces of at most one second.
void fillSilence(RecordingSession& session, int track, int channels, MediaTime& filledUntil, const MediaTime& to) {
    if (!filledUntil.isNumeric() || !to.isNumeric()) return;
    while ((to - filledUntil).seconds() >= kSmallestPieceSeconds) {
        const double gap = (to - filledUntil).seconds();
        const auto count = std::min<std::int64_t>(std::int64_t(gap * kRate), kRate);
        if (count <= 0) return;
        auto data = std::make_shared<AudioData>(AudioData::silence(AudioFormat::float32(channels, kRate), count));
        session.deliver(track, SampleBuffer::audio(std::move(data), filledUntil));
        filledUntil = filledUntil + MediaTime(count, kRate);
    }
}

}  // namespace

std::vector<std::int64_t> CaptureEngine::planAudioTracks(const CaptureOptions& options) {
    std::vector<std::int64_t> channels;
    systemTrack_.reset();
    micTrack_.reset();
    if (options.systemAudio) {
        channels.push_back(2);
        systemTrack_ = int(channels.size());
    }
    if (options.microphoneUID) {
        channels.push_back(1);
        micTrack_ = int(channels.size());
    }
    return channels;
}

std::optional<CaptureStartFailure> CaptureEngine::startAudioSources(const CaptureOptions&) {
    systemHasSource_ = false;
    micHasSource_ = false;
    if (systemTrack_) sessionNote("system audio: no source attached — silence written in its place");
    if (micTrack_) sessionNote("microphone: no source attached — silence written in its place");
    return std::nullopt;
}

void CaptureEngine::stopAudioSources() {}

void CaptureEngine::audioOriginFixed(const MediaTime& origin) {
    systemFilledUntil_ = origin;
    micFilledUntil_ = origin;
    audioTick(hostNow());
}

void CaptureEngine::audioTick(const MediaTime& now) {
    auto session = this->session();
    if (!session || watchFrom_ <= 0) return;
    if (systemTrack_ && !systemHasSource_) fillSilence(*session, *systemTrack_, 2, systemFilledUntil_, now);
    if (micTrack_ && !micHasSource_) fillSilence(*session, *micTrack_, 1, micFilledUntil_, now);
}

void CaptureEngine::audioToCut(const MediaTime& cut) { audioTick(cut); }

}  // namespace korvanto
