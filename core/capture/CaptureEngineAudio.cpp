// The capture engine's audio half: the track plan, the sound sources on the sound server (system sound
// from the output's monitor or from the chosen applications' tap, the microphone's own stream), their
// routing and watchdog on the capture queue, and silence in place of a track that has no source, so that
// the part writer (which writes a part's header only once every track has a sample) keeps writing.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/capture/CaptureEngine.h"
#include "core/session/JsonText.h"
#include "core/capture/StreamMix.h"

namespace korvanto {

namespace {

// Shorter gaps wait for the next tick, so silence is written in pieces of reasonable size.
constexpr double kSmallestPieceSeconds = 0.02;

// Writes silence of `channels` channels from `filledUntil` up to `to` in pieces of at most one second.
void fillSilence(RecordingSession& session, int track, int channels, MediaTime& filledUntil, const MediaTime& to) {
    if (!filledUntil.isNumeric() || !to.isNumeric()) return;
    while ((to - filledUntil).seconds() >= kSmallestPieceSeconds) {
        const double gap = (to - filledUntil).seconds();
        const auto count = std::min<std::int64_t>(std::int64_t(gap * CaptureAudio::kSampleRate), CaptureAudio::kSampleRate);
        if (count <= 0) return;
        auto data = std::make_shared<AudioData>(AudioData::silence(AudioFormat::float32(channels, CaptureAudio::kSampleRate), count));
        session.deliver(track, SampleBuffer::audio(std::move(data), filledUntil));
        filledUntil = filledUntil + MediaTime(count, CaptureAudio::kSampleRate);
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

void CaptureEngine::beginAudioJoin(const CaptureOptions& options) {
    awaitAudioJoin();
    systemHasSource_ = false;
    micHasSource_ = false;
    audioCut_ = MediaTime::invalid();
    const bool wanted = systemTrack_ || micTrack_;
    queue_.sync([this, wanted] {
        audioRouter_.reset();
        pendingAudio_.clear();
        audioJoining_ = wanted;
    });
    {
        std::lock_guard guard(lock_);
        levels_.assign(2, LevelMeter{});
    }
    micStalled_.store(false);
    if (audioSources_) audioSources_->stop();
    audioSources_.reset();
    if (!wanted) return;

    const double asked = hostNowSeconds();
    audioJoin_ = std::thread([this, options, asked] {
        pthread_setname_np(pthread_self(), "korvanto.sound");
        if (const double delay = audioJoinDelay_.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        CaptureAudioSources::Callbacks callbacks;
        callbacks.post = [this](std::function<void()> work) { queue_.async(std::move(work)); };
        callbacks.systemBuffer = [this](const SampleBuffer& b, bool fromTap) { routeSystemAudio(b, fromTap); };
        callbacks.micBuffer = [this](const SampleBuffer& b) { routeMicrophone(b); };
        callbacks.note = [this](const std::string& text) { sessionNote(text); };
        auto sources = std::make_unique<CaptureAudioSources>(std::move(callbacks));
        const double began = hostNowSeconds();
        const CaptureAudioSources::Started started = sources->start(options);
        const double ready = hostNowSeconds();
        for (const auto& line : started.engineNotes) appendNote(line);

        // Tracks without a source are filled from the origin on (audioTick); the router watches the others.
        std::weak_ptr<RecordingSession> weakSession = session();
        AudioRouterTarget target;
        target.deliver = [weakSession](int track, const SampleBuffer& b) {
            if (auto s = weakSession.lock()) s->deliver(track, b, false);
        };
        target.note = [weakSession](const std::string& text) {
            if (auto s = weakSession.lock()) s->note(text);
        };
        target.recordedSeconds = [weakSession](const MediaTime& until) {
            auto s = weakSession.lock();
            return s ? s->recordedSeconds(until) : 0.0;
        };
        const bool system = systemTrack_ && started.systemSource, mic = micTrack_ && started.micSource;
        auto router = std::make_shared<AudioRouter>(target, system ? systemTrack_ : std::nullopt,
                                                    mic ? micTrack_ : std::nullopt);
        router->setTapActive(started.tap);
        router->setSystemPaced(sources->mixesStreams());
        CaptureAudioSources* raw = sources.get();
        router->setMicRestart([raw](int number) { raw->restartMicrophone(number); });
        const bool tapCheck = started.tap || !sources->tapSummary().empty();
        audioSources_ = std::move(sources);
        std::optional<double> afterOrigin;
        queue_.sync([&] {
            systemHasSource_ = system;
            micHasSource_ = mic;
            audioRouter_ = router;
            audioJoining_ = false;
            // A source that joins after the origin is watched from its joining on: its sound takes a
            // moment to come, which is no stall.
            if (watchFrom_ > 0) {
                afterOrigin = ready - watchFrom_;
                router->setWatchFrom(std::max(watchFrom_, ready));
            }
            std::vector<PendingAudio> pending;
            pending.swap(pendingAudio_);
            for (const PendingAudio& p : pending) {
                if (p.system) routeSystemAudio(p.buffer, p.fromTap);
                else routeMicrophone(p.buffer);
            }
            if (tapCheck)
                tapCheck_ = queue_.scheduleTimer(std::chrono::seconds(5), SerialQueue::Clock::duration::zero(),
                                                 std::chrono::milliseconds(100), [this] {
                                                     auto s = session();
                                                     if (!s || !audioRouter_ || !audioSources_) return;
                                                     const std::string summary = audioSources_->tapSummary();
                                                     if (summary.empty()) return;
                                                     s->note("after 5 s: " + summary + "; refused by the engine " +
                                                             std::to_string(audioRouter_->systemUnusable()));
                                                 });
        });
        sessionNote(formatC("sound joined: sources set up in %lld ms (asked %lld ms before), %s", std::llround((ready - began) * 1000),
                            std::llround((began - asked) * 1000),
                            afterOrigin ? formatC("%lld ms after the picture's origin; its sound is placed at its own stamps",
                                                  std::llround(*afterOrigin * 1000)).c_str()
                                        : "before the picture's origin"));
    });
}

void CaptureEngine::awaitAudioJoin() {
    if (audioJoin_.joinable()) audioJoin_.join();
}

void CaptureEngine::stopAudioSources() {
    awaitAudioJoin();
    tapCheck_.cancel();
    if (!audioSources_) return;
    // A stream's buffers late under load still reach the track up to the cut.
    if (audioCut_.isNumeric() && audioSources_->mixesStreams()) audioSources_->settleUntil(audioCut_.value);
    const std::string summary = audioSources_->tapSummary();
    audioSources_->stop();
    // The mix of the applications' streams wrote silence wherever none had sound: up to the cut, that
    // is the system track's silence written in place of sound.
    auto session = this->session();
    if (session && audioCut_.isNumeric() && systemTrack_ && audioSources_->mixesStreams()) {
        // Recorded seconds of host stretches up to the cut.
        const auto recorded = [&](const std::vector<std::pair<double, double>>& stretches) {
            double sum = 0;
            for (const auto& [from, to] : stretches) {
                const double end = std::min(to, audioCut_.seconds());
                if (end > from) sum += session->recordedSeconds(hostTimeFromSeconds(end)) -
                                       session->recordedSeconds(hostTimeFromSeconds(from));
            }
            return sum;
        };
        const double silent = recorded(audioSources_->mixSilence());
        if (silent > 0)
            session->note(formatC("system audio: %.1f s of the recording are silence written in place of system audio "
                                  "that sent nothing",
                                  silent));
        const double lost = recorded(audioSources_->mixLost());
        if (lost > 0)
            session->note(formatC("system audio: %.3f s of the apps' sound came later than the mix waits for it "
                                  "(%.0f s) and is LOST: silence stands in its place",
                                  lost, double(StreamMix::kWaitNs) / 1e9));
    }
    // The summary after the stop holds everything the application sound delivered.
    const std::string final = audioSources_->tapSummary();
    if (!final.empty()) sessionNote("at stop: " + final);
    else if (!summary.empty()) sessionNote("at stop: " + summary);
}

void CaptureEngine::routeSystemAudio(const SampleBuffer& buffer, bool fromTap) {
    if (!audioRouter_ && audioJoining_) pendingAudio_.push_back({true, fromTap, buffer});
    if (!audioRouter_ || !session()) return;
    audioRouter_->systemAudioBuffer(buffer, fromTap);
    publishAudioReadings();
}

void CaptureEngine::routeMicrophone(const SampleBuffer& buffer) {
    if (!audioRouter_ && audioJoining_) pendingAudio_.push_back({false, false, buffer});
    if (!audioRouter_ || !session()) return;
    audioRouter_->microphoneBuffer(buffer);
    publishAudioReadings();
}

void CaptureEngine::publishAudioReadings() {
    {
        std::lock_guard guard(lock_);
        levels_[0] = audioRouter_->level(0);
        levels_[1] = audioRouter_->level(1);
    }
    micStalled_.store(audioRouter_->micStalled());
}

void CaptureEngine::audioOriginFixed(const MediaTime& origin) {
    systemFilledUntil_ = origin;
    micFilledUntil_ = origin;
    if (audioRouter_) audioRouter_->setWatchFrom(origin.seconds());
    audioTick(hostNow());
}

void CaptureEngine::audioTick(const MediaTime& now) {
    auto session = this->session();
    if (!session || watchFrom_ <= 0) return;
    if (systemTrack_ && !systemHasSource_ && !audioJoining_)
        fillSilence(*session, *systemTrack_, 2, systemFilledUntil_, now);
    if (micTrack_ && !micHasSource_ && !audioJoining_) fillSilence(*session, *micTrack_, 1, micFilledUntil_, now);
    if (audioRouter_ && now.isNumeric()) {
        audioRouter_->check(now.seconds());
        publishAudioReadings();
    }
}

bool CaptureEngine::soundReachedCut() const {
    if (!audioRouter_ || !audioCut_.isNumeric()) return true;
    // Buffer ends are host seconds; a millisecond of rounding between them and the cut is no gap.
    const double cut = audioCut_.seconds() - 0.001;
    const bool paced = audioSources_ && audioSources_->mixesStreams();
    if (systemTrack_ && systemHasSource_ && !paced && !audioRouter_->sysSilent() &&
        audioRouter_->sysLastHost().value_or(0) < cut)
        return false;
    if (micTrack_ && micHasSource_ && !audioRouter_->micStalled() && audioRouter_->micLastHost().value_or(0) < cut)
        return false;
    return true;
}

void CaptureEngine::audioToCut(const MediaTime& cut) {
    audioTick(cut);
    if (audioRouter_ && cut.isNumeric()) {
        audioRouter_->toCut(cut.seconds());
        audioRouter_->setWatchFrom(0);
    }
    // The seconds of each track that are silence standing in for a source that sent nothing (for the mix
    // of applications' streams, once the sources have stopped).
    audioCut_ = cut;
    auto session = this->session();
    if (!session) return;
    double system = 0, mic = 0;
    if (audioRouter_) {
        system = audioRouter_->systemSilenceFilledSeconds();
        mic = audioRouter_->micSilenceFilledSeconds();
    }
    // A track without any source is silence from its origin to the cut.
    if (systemTrack_ && !systemHasSource_ && watchFrom_ > 0) system += session->recordedSeconds(cut);
    if (micTrack_ && !micHasSource_ && watchFrom_ > 0) mic += session->recordedSeconds(cut);
    if (system > 0 && !(audioSources_ && audioSources_->mixesStreams()))
        session->note(formatC("system audio: %.1f s of the recording are silence written in place of system audio that "
                              "sent nothing",
                              system));
    if (mic > 0)
        session->note(formatC("microphone: %.1f s of the recording are silence written in place of a microphone that "
                              "sent nothing",
                              mic));
}

}  // namespace korvanto
