#include "core/capture/CaptureAudio.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "core/capture/AppAudioWatch.h"
#include "core/capture/StreamMix.h"
#include "core/session/JsonText.h"
#include "platform/sound/AppSoundTap.h"
#include "platform/sound/AppStreamTap.h"
#include "platform/sound/AudioCapturePermission.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {

namespace {

constexpr double kSmallestGap = 0.02;
// How long before the server's notice of a pause the paused stream's last block was captured, at most.
constexpr std::int64_t kPauseNoticeLagNs = 200'000'000;

double seconds(const MediaTime& t) { return t.isNumeric() ? t.seconds() : 0; }

// Rate of a buffer's audio; 48 kHz when it has none.
double rateOf(const SampleBuffer& buffer) {
    const AudioData* a = buffer.audioData();
    return a && a->format.sampleRate > 0 ? a->format.sampleRate : double(CaptureAudio::kSampleRate);
}

std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

}  // namespace

// ---- helpers ----

std::string CaptureAudio::describe(const SampleBuffer& buffer) {
    const AudioData* a = buffer.audioData();
    if (!buffer.isAudio() || !a) return "?";
    return formatC("%.0f Hz %d ch %d-bit %s %s, %lld samples/buffer", a->format.sampleRate, a->format.channels,
                   a->format.bitsPerChannel, a->format.isFloat ? "float" : "int",
                   a->format.interleaved ? "interleaved" : "planar", static_cast<long long>(a->frameCount));
}

std::optional<SampleBuffer> CaptureAudio::silence(const AudioFormat& format, std::int64_t count, const MediaTime& pts) {
    if (count < 1 || !pts.isNumeric()) return std::nullopt;
    const int channels = format.channels > 0 ? format.channels : 1;
    // The silence has the rate of the sound it stands for (a 44.1 kHz microphone gets 44.1 kHz zeros).
    const double rate = format.sampleRate > 0 ? format.sampleRate : double(CaptureAudio::kSampleRate);
    auto data = std::make_shared<AudioData>(AudioData::silence(AudioFormat::float32(channels, rate), count));
    return SampleBuffer::audio(std::move(data), pts);
}

std::vector<std::pair<MediaTime, std::int64_t>> CaptureAudio::silencePieces(double from, double to, double rate) {
    std::vector<std::pair<MediaTime, std::int64_t>> pieces;
    if (!(rate > 0) || !std::isfinite(from) || !std::isfinite(to)) return pieces;
    while (to - from >= kSmallestGap) {
        const auto n = std::min<std::int64_t>(std::int64_t(std::floor((to - from) * rate)), std::int64_t(rate));
        if (n <= 0) break;
        pieces.emplace_back(MediaTime(std::llround(from * 1e9), 1'000'000'000), n);
        from += double(n) / rate;
    }
    return pieces;
}

CaptureAudio::SystemAudioPlan CaptureAudio::systemAudioPlan(const std::vector<std::string>& wanted,
                                                            const std::vector<std::string>& running) {
    for (const auto& r : running)
        if (!r.empty() && std::find(wanted.begin(), wanted.end(), r) != wanted.end()) return SystemAudioPlan::chosenApps;
    return SystemAudioPlan::silenceOnly;
}

bool CaptureAudio::appMatches(const std::string& appId, const std::vector<std::string>& wanted) {
    return appIdMatches(appId, wanted);
}

// ---- router ----

AudioRouter::AudioRouter(AudioRouterTarget target, std::optional<int> systemTrack, std::optional<int> micTrack)
    : target_(std::move(target)), systemTrack_(systemTrack), micTrack_(micTrack) {}

void AudioRouter::systemAudioBuffer(const SampleBuffer& buffer, bool fromTap) {
    if (!systemTrack_ || !buffer.isValid()) return;
    if (tapActive_ && !fromTap) return;  // one source per track
    auto converted = AudioTools::normalized(buffer, 2);
    if (!converted) {
        if (++systemUnusable_ == 1)
            target_.note("system audio: a buffer in a format the engine cannot use was DROPPED: " +
                         CaptureAudio::describe(buffer));
        return;
    }
    if (!formats_.count("system"))
        formats_["system"] = CaptureAudio::describe(buffer) + (tapActive_ ? " (process tap)" : "");
    const double t = seconds(buffer.presentationTime());
    const float peak = converted->second;
    levels_[0].update(peak, t);
    const double end = t + double(buffer.sampleCount()) / rateOf(buffer);
    sysLastHost_ = std::max(end, sysLastHost_.value_or(0));
    if (sysSilent_) {
        sysSilent_ = false;
        target_.note("system audio delivers again");
    }
    target_.deliver(*systemTrack_, converted->first);
}

void AudioRouter::microphoneBuffer(const SampleBuffer& buffer) {
    if (!micTrack_ || !buffer.isValid()) return;
    auto converted = AudioTools::normalized(buffer, 1);
    if (!converted) return;
    if (!formats_.count("mic")) formats_["mic"] = CaptureAudio::describe(buffer);
    const double t = seconds(buffer.presentationTime());
    if (!micFirstHost_) micFirstHost_ = t;
    SampleBuffer out = converted->first;
    float peak = converted->second;
    if (t < *micFirstHost_ + kMicStartSilenceSeconds) {
        // The first moments of a microphone often carry the click of its switching on.
        const AudioData* a = out.audioData();
        if (auto zeros = CaptureAudio::silence(a->format, a->frameCount, out.presentationTime())) {
            out = *zeros;
            peak = 0;
        }
    }
    const double length = double(buffer.sampleCount()) / rateOf(buffer);
    prerollMicSeconds_ += length;
    micLastHost_ = std::max(micLastHost_.value_or(0), t + length);
    if (micStalled_) {
        micStalled_ = false;
        target_.note(formatC("microphone delivers again (after %d restart(s))", micRestarts_));
    }
    if ((target_.recordedSeconds && target_.recordedSeconds(buffer.presentationTime()) > 0) ||
        prerollMicSeconds_ < 0.01)
        levels_[1].update(peak, t);
    target_.deliver(*micTrack_, out);
}

void AudioRouter::check(double now) {
    if (watchFrom_ <= 0) return;
    if (micTrack_) {
        const double gap = now - std::max(micLastHost_.value_or(0), watchFrom_);
        if (gap >= kStallSeconds) {
            if (!micStalled_) {
                micStalled_ = true;
                target_.note(formatC("microphone: no buffer for %.1f s — silence written in its place, restarting "
                                     "its output",
                                     gap));
            }
            fillMicSilence(now - kFillBehindSeconds);
            if (micRestarts_ < kMaxMicRestarts && now - micLastRestart_ >= kMicRestartSpacing && micRestart_) {
                const int number = ++micRestarts_;
                micLastRestart_ = now;
                target_.note(formatC("microphone restart %d: output re-attached, capture switched off and on", number));
                micRestart_(number);
            }
        }
    }
    if (systemTrack_ && !systemPaced_) {
        const double gap = now - std::max(sysLastHost_.value_or(0), watchFrom_);
        if (gap >= kStallSeconds) {
            if (!sysSilent_) {
                sysSilent_ = true;
                target_.note(formatC("system audio: no buffer for %.1f s (the chosen apps make no sound) — silence "
                                     "written in its place",
                                     gap));
            }
            fillSystemSilence(now - kFillBehindSeconds);
        }
    }
}

void AudioRouter::fill(int track, int channels, double from, double to, double& filledUntil, double& counter) {
    for (const auto& [pts, count] : CaptureAudio::silencePieces(from, to, double(CaptureAudio::kSampleRate))) {
        auto zeros = CaptureAudio::silence(AudioFormat::float32(channels, double(CaptureAudio::kSampleRate)), count, pts);
        if (!zeros) break;
        const double end = pts.seconds() + double(count) / double(CaptureAudio::kSampleRate);
        if (target_.recordedSeconds)
            counter += target_.recordedSeconds(hostTimeFromSeconds(end)) - target_.recordedSeconds(pts);
        target_.deliver(track, *zeros);
        filledUntil = std::max(filledUntil, end);
    }
}

void AudioRouter::fillMicSilence(double to) {
    if (!micTrack_) return;
    const double from = std::max({micFilledUntil_, watchFrom_, micLastHost_.value_or(0)});
    fill(*micTrack_, 1, from, to, micFilledUntil_, micSilenceFilledSeconds_);
}

void AudioRouter::fillSystemSilence(double to) {
    if (!systemTrack_) return;
    const double from = std::max({sysFilledUntil_, watchFrom_, sysLastHost_.value_or(0)});
    fill(*systemTrack_, 2, from, to, sysFilledUntil_, systemSilenceFilledSeconds_);
}

void AudioRouter::toCut(double cut) {
    if (micTrack_ && (micStalled_ || !micLastHost_)) fillMicSilence(cut);
    if (systemTrack_ && !systemPaced_ && (sysSilent_ || !sysLastHost_)) fillSystemSilence(cut);
}

// ---- sources ----

struct CaptureAudioSources::Stats {
    std::mutex mutex;
    std::int64_t buffers = 0;
    std::int64_t frames = 0;
    float peak = 0;
    TapSilenceRuns silences;

    void feed(const SampleBuffer& b) {
        const AudioData* a = b.audioData();
        if (!a || a->buffers.empty() || !a->format.isFloat || !a->format.interleaved) return;
        const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
        const std::size_t n = std::min(a->buffers[0].size() / sizeof(float),
                                       std::size_t(a->frameCount) * std::size_t(std::max(1, a->format.channels)));
        float p = 0;
        for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(f[i]));
        const double rate = a->format.sampleRate > 0 ? a->format.sampleRate : double(CaptureAudio::kSampleRate);
        std::lock_guard lock(mutex);
        ++buffers;
        frames += a->frameCount;
        peak = std::max(peak, p);
        silences.feed(p == 0, seconds(b.presentationTime()), double(a->frameCount) / rate);
    }
};

CaptureAudioSources::CaptureAudioSources(Callbacks callbacks)
    : callbacks_(std::move(callbacks)), stats_(std::make_shared<Stats>()) {}

CaptureAudioSources::~CaptureAudioSources() { stop(); }

CaptureAudioSources::Started CaptureAudioSources::start(const CaptureOptions& options) {
    Started started;
    const bool wantsMic = options.microphoneUID && !options.microphoneUID->empty();
    if (!options.systemAudio && !wantsMic) return started;
    SoundError error = SoundError::none;
    auto server = SoundServer::connect("Lumbrevix recorder", &error);
    if (!server) {
        callbacks_.note(std::string("sound: no sound server (") + std::string(soundErrorText(error)) +
                        "): the audio tracks are written as silence");
        return started;
    }
    std::lock_guard guard(mutex_);
    server_ = std::move(server);
    // Streams a dead recorder left on its private sink go back to the user's output first.
    AppSoundTap::cleanUpLeftovers(*server_, callbacks_.note);

    auto post = callbacks_.post;
    auto systemBuffer = callbacks_.systemBuffer;
    if (options.systemAudio) {
        const pid_t self = getpid(), parent = getppid();
        std::set<std::int32_t> excluded{std::int32_t(self), std::int32_t(parent)};
        if (options.excludeAudioOfPID) excluded.insert(std::int32_t(*options.excludeAudioOfPID));
        const bool chosen = options.systemAudioApps.has_value();
        const bool excluding = !chosen && options.systemAudioExcludedApps && !options.systemAudioExcludedApps->empty();
        std::optional<AppSoundTapOptions> tapOptions;
        std::function<bool(const SoundApp&)> mixWanted;
        std::string mixLine;
        bool silenceOnly = false;
        if (chosen) {
            const auto& wanted = *options.systemAudioApps;
            std::vector<std::string> running, missing;
            for (const SoundApp& app : server_->playingApps().value_or(std::vector<SoundApp>{}))
                if (!excluded.count(app.pid) && CaptureAudio::appMatches(app.appId, wanted)) running.push_back(app.appId);
            for (const auto& id : wanted)
                if (!id.empty() && std::find(running.begin(), running.end(), id) == running.end()) missing.push_back(id);
            bool anyId = false;
            for (const auto& id : wanted) anyId = anyId || !id.empty();
            if (!anyId) {
                // Nothing can ever match: the track is silence.
                const std::string line =
                    "none of the selected apps runs (" + joined(wanted) + "): system audio track written as silence";
                callbacks_.note(line);
                started.engineNotes.push_back(line);
                silenceOnly = true;
            } else {
                if (!missing.empty()) {
                    // An application open but silent has no stream yet: it is recorded from when it plays.
                    const std::string line = "selected apps not playing now, recorded from when they play: " + joined(missing);
                    callbacks_.note(line);
                    started.engineNotes.push_back(line);
                }
                if (options.systemAudioUnheard.value_or(false)) {
                    tapOptions = AppSoundTapOptions{};
                    tapOptions->appIds = wanted;
                    tapOptions->heard = false;
                    if (currentAudioCapturePermission(server_.get()) == AudioCapturePermission::denied) {
                        callbacks_.note("salvesta heli kuulmata: System Audio Recording is DENIED for the recorder; "
                                        "system audio from each app's stream instead — the apps are HEARD");
                        tapOptions.reset();
                    }
                }
                if (!tapOptions) {
                    mixWanted = [wanted, excluded](const SoundApp& app) {
                        return !excluded.count(app.pid) && appIdMatches(app.appId, wanted);
                    };
                    mixLine = ", ONLY these apps: " + joined(wanted);
                }
            }
        } else if (excluding) {
            const auto list = *options.systemAudioExcludedApps;
            mixWanted = [list, excluded](const SoundApp& app) {
                return !excluded.count(app.pid) && !appIdMatches(app.appId, list);
            };
            mixLine = ", all apps EXCEPT: " + joined(list);
            callbacks_.note("system audio: every app except " + joined(list));
        } else if (options.excludeAudioOfPID) {
            // The output's monitor holds every application, this process too: leaving one out takes the
            // streams one by one.
            const std::int32_t pid = *options.excludeAudioOfPID;
            mixWanted = [excluded](const SoundApp& app) { return !excluded.count(app.pid); };
            mixLine = " (all apps except the app)";
            callbacks_.note(pid == parent ? formatC("system audio excludes the app (pid %d, the parent)", pid)
                            : pid == self ? formatC("system audio excludes this process (pid %d)", pid)
                                          : formatC("system audio excludes app pid %d", pid));
        }
        if (tapOptions) {
            tapOptions->excludePids = excluded;
            // The tap's sink and each chosen stream not on it yet go through one mix: a stream that starts
            // plays on the user's sink until it is moved, and is recorded there from its first samples
            // (the per-stream recording, attached before the move) until the tap's sink has it.
            {
                std::lock_guard lock(mixMutex_);
                mix_ = std::make_unique<StreamMix>(hostNow().value, true);
            }
            tapOptions->deliver = [this](const SampleBuffer& b) {
                std::lock_guard lock(mixMutex_);
                if (mix_) mix_->add(kTapStream, b);
            };
            auto note = callbacks_.note;
            tapOptions->onError = [note](SoundError, const std::string& text) {
                note("system audio: the application tap stopped: " + text);
            };
            auto tap = std::make_unique<AppSoundTap>(*server_, *tapOptions, callbacks_.note);
            const SoundError tapError = tap->start();
            if (tapError == SoundError::none) {
                callbacks_.note(std::string("system audio: application tap on ") + tap->sinkName() +
                                ", ONLY these apps: " + joined(tapOptions->appIds) +
                                "; MUTED when tapped (salvesta heli kuulmata)");
                tap_ = std::move(tap);
                AppSoundTap* taking = tap_.get();
                const auto wanted = tapOptions->appIds;
                startStreamMix(
                    [wanted, excluded, taking](const SoundApp& app) {
                        if (excluded.count(app.pid) || !appIdMatches(app.appId, wanted)) return false;
                        const auto taken = taking->takenStreams();
                        return std::find(taken.begin(), taken.end(), app.index) == taken.end();
                    },
                    false);
                watch_ = std::make_unique<AppAudioWatch>(tapOptions->appIds, false, AppAudioFilterPlan::Ids{},
                                                         AppAudioWatch::tapHooks(*tap_), callbacks_.note);
                watch_->start();
                // A new stream is taken as soon as the server says it exists (here, on the notice thread),
                // not at the watch's next look, but only once its own recording is attached where it
                // plays now (the per-stream tap sees the notice first and is waited for): what it plays
                // before the move is in that recording. The watch notes it.
                AppAudioWatch* watch = watch_.get();
                AppStreamTap* streams = streams_.get();
                // What the user's sink had rendered ahead of a moved stream is rendered again on the tap's
                // sink: its own recording gives up its sound from the move on, or from where the tap's
                // sound went on after the notice if that is earlier (the tap's stamps run ahead of the
                // host clock by a few milliseconds, more under load): the two never overlap, as each
                // overlap would play the stream twice.
                serverWatch_ = server_->watch([this, watch, taking, streams](const SoundEvent& event) {
                    if (event.facility != SoundFacility::app || event.change != SoundChange::added) return;
                    std::optional<std::int64_t> tapGoesOnAt;
                    {
                        std::lock_guard lock(mixMutex_);
                        if (mix_) tapGoesOnAt = mix_->continuesAtNs(kTapStream);
                    }
                    streams->settle();
                    const AppSoundTap::Taken taken = taking->takeNewStreams();
                    const std::int64_t movedAt = std::min(hostNow().value, tapGoesOnAt.value_or(INT64_MAX));
                    {
                        std::lock_guard lock(mixMutex_);
                        if (mix_)
                            for (const SoundApp& app : taken.added) mix_->cutAt(app.index, movedAt);
                    }
                    watch->poke();
                });
                started.systemSource = true;
                started.tap = true;
            } else {
                {
                    std::lock_guard lock(mixMutex_);
                    mix_.reset();
                }
                callbacks_.note(std::string("salvesta heli kuulmata: application tap failed (") +
                                std::string(soundErrorText(tapError)) +
                                "); system audio from each app's stream instead — the apps are HEARD");
                const auto wanted = tapOptions->appIds;
                mixWanted = [wanted, excluded](const SoundApp& app) {
                    return !excluded.count(app.pid) && appIdMatches(app.appId, wanted);
                };
                mixLine = ", ONLY these apps: " + joined(wanted);
            }
        }
        if (!started.systemSource && mixWanted) {
            if (startStreamMix(mixWanted, true)) {
                started.systemSource = true;
                callbacks_.note("system audio: each app's stream recorded where it plays, nothing moved" + mixLine);
            } else {
                callbacks_.note("system audio: the apps' streams cannot be followed; the whole system audio is recorded");
            }
        }
        if (!started.systemSource && !silenceOnly) {
            RecordRequest request;
            request.source = "@DEFAULT_MONITOR@";
            request.channels = 2;
            request.streamName = "Lumbrevix system audio";
            request.onBuffer = [post, systemBuffer](const SampleBuffer& b) {
                post([systemBuffer, b] { systemBuffer(b, false); });
            };
            auto note = callbacks_.note;
            request.onError = [post, note](SoundError, const std::string& text) {
                post([note, text] { note("system audio: the stream stopped: " + text); });
            };
            SoundError recordError = SoundError::none;
            system_ = server_->record(std::move(request), &recordError);
            if (system_) {
                started.systemSource = true;
                callbacks_.note("system audio: the default output's monitor (all apps)");
            } else {
                callbacks_.note(std::string("system audio: the output's monitor cannot be recorded (") +
                                std::string(soundErrorText(recordError)) + "): silence written in its place");
            }
        }
    }
    if (wantsMic) {
        micSource_ = *options.microphoneUID;
        std::string failure;
        started.micSource = startMicrophone(&failure);
        if (!started.micSource)
            callbacks_.note("microphone " + micSource_ + " cannot be recorded (" + failure +
                            "): silence written in its place");
    }
    return started;
}

bool CaptureAudioSources::startStreamMix(const std::function<bool(const SoundApp&)>& wanted, bool heardOnly) {
    {
        std::lock_guard lock(mixMutex_);
        if (!mix_) mix_ = std::make_unique<StreamMix>(hostNow().value);
    }
    AppStreamTapOptions options;
    options.wanted = wanted;
    if (heardOnly) {
        // The computer's sound is what plays where the user hears it: a stream sent to a sink that no
        // output takes (one that feeds a virtual microphone) is not. Asked on each stream's attachment, so
        // a changed default output or a new loopback counts from then on.
        // The heard sinks are kept from the last look: a stream on one of them (nearly every stream) is
        // attached without asking the server again, which under load would cost the start of a short
        // sound; any other sink makes a fresh look.
        struct Heard {
            std::mutex mutex;
            std::optional<std::set<std::uint32_t>> sinks;
        };
        SoundServer* server = server_.get();
        auto heard = std::make_shared<Heard>();
        const auto look = [server]() -> std::optional<std::set<std::uint32_t>> {
            const auto info = server->serverInfo();
            const auto sinks = server->sinks();
            const auto modules = server->modules();
            if (!info || !sinks || !modules) return std::nullopt;
            return heardSinks(*sinks, *modules, info->defaultSinkName);
        };
        heard->sinks = look();
        options.wanted = [wanted, heard, look](const SoundApp& app) {
            if (!wanted(app)) return false;
            {
                std::lock_guard lock(heard->mutex);
                if (heard->sinks && heard->sinks->contains(app.sink)) return true;
            }
            auto fresh = look();
            if (!fresh) return true;  // unknown: recorded rather than lost
            const bool heardNow = fresh->contains(app.sink);
            std::lock_guard lock(heard->mutex);
            heard->sinks = std::move(fresh);
            return heardNow;
        };
    }
    options.deliver = [this](std::uint32_t stream, const SampleBuffer& b) {
        std::lock_guard lock(mixMutex_);
        if (mix_) mix_->add(stream, b);
    };
    options.ended = [this](std::uint32_t stream) {
        std::lock_guard lock(mixMutex_);
        if (mix_) mix_->end(stream);
    };
    // A paused stream is waited for only up to its pause: the server's notice comes a little after the
    // stream's last block was captured.
    options.paused = [this](std::uint32_t stream, bool paused) {
        std::lock_guard lock(mixMutex_);
        if (mix_)
            mix_->setQuiet(stream, paused ? std::optional<std::int64_t>(hostNow().value - kPauseNoticeLagNs)
                                          : std::nullopt);
    };
    auto note = callbacks_.note;
    options.log = [note](const std::string& line) { note("system audio: " + line); };
    streams_ = std::make_unique<AppStreamTap>(*server_, std::move(options));
    streams_->start();
    pacerStop_ = false;
    pacer_ = std::thread([this] {
        std::unique_lock lock(mixMutex_);
        while (!pacerWake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return pacerStop_; })) {
            lock.unlock();
            pace(false);
            lock.lock();
        }
    });
    return true;
}

void CaptureAudioSources::pace(bool flush) {
    std::optional<SampleBuffer> out;
    {
        std::lock_guard lock(mixMutex_);
        if (!mix_) return;
        const std::int64_t now = hostNow().value, holdback = std::int64_t(kMixHoldbackSeconds * 1e9);
        const std::int64_t until =
            flush ? std::max(mix_->receivedUntilNs(), now - holdback) : mix_->readyUntilNs(now, holdback);
        out = mix_->take(until);
    }
    if (!out) return;
    stats_->feed(*out);
    auto systemBuffer = callbacks_.systemBuffer;
    callbacks_.post([systemBuffer, b = *out] { systemBuffer(b, true); });
}

bool CaptureAudioSources::startMicrophone(std::string* failure) {
    RecordRequest request;
    request.source = micSource_;
    request.channels = 1;
    request.streamName = "Lumbrevix microphone";
    auto post = callbacks_.post;
    auto micBuffer = callbacks_.micBuffer;
    request.onBuffer = [post, micBuffer](const SampleBuffer& b) { post([micBuffer, b] { micBuffer(b); }); };
    auto note = callbacks_.note;
    request.onError = [post, note](SoundError, const std::string& text) {
        post([note, text] { note("microphone: the stream stopped: " + text); });
    };
    SoundError error = SoundError::none;
    mic_ = server_ ? server_->record(std::move(request), &error) : nullptr;
    if (!mic_ && failure) *failure = std::string(soundErrorText(server_ ? error : SoundError::noServer));
    return mic_ != nullptr;
}

void CaptureAudioSources::restartMicrophone(int number) {
    std::string failure;
    {
        std::lock_guard guard(mutex_);
        if (!server_ || micSource_.empty() || stopped_) return;
        if (mic_) mic_->stop();
        mic_.reset();
        if (startMicrophone(&failure)) return;
    }
    callbacks_.note(formatC("microphone restart %d: re-attaching failed: ", number) + failure);
}

void CaptureAudioSources::stop() {
    std::unique_ptr<AppAudioWatch> watch;
    std::unique_ptr<SoundWatch> serverWatch;
    std::unique_ptr<AppStreamTap> streams;
    {
        std::lock_guard guard(mutex_);
        watch = std::move(watch_);
        serverWatch = std::move(serverWatch_);
        streams = std::move(streams_);
    }
    serverWatch.reset();   // before the watch it pokes
    if (watch) watch->stop();  // outside the lock: its hooks take the tap's lock
    if (streams) streams->stop();
    {
        std::lock_guard lock(mixMutex_);
        pacerStop_ = true;
        if (mix_) mix_->endAll();
    }
    pacerWake_.notify_all();
    if (pacer_.joinable()) pacer_.join();
    // What the streams delivered up to their end is handed on.
    if (streams) pace(true);
    std::lock_guard guard(mutex_);
    stopped_ = true;
    if (mic_) mic_->stop();
    if (system_) system_->stop();
    if (tap_) {
        tapEver_ = tap_->takenStreams();
        tap_->stop();
    }
    mic_.reset();
    system_.reset();
    if (streams) {
        const AppStreamTap::Summary s = streams->summary();
        streamsSummary_ = s;
    }
}

std::string CaptureAudioSources::tapSummary() const {
    std::lock_guard guard(mutex_);
    std::optional<AppStreamTap::Summary> streams;
    if (streams_) streams = streams_->summary();
    else streams = streamsSummary_;
    if (!tap_ && !streams) return {};
    std::int64_t buffers = 0, frames = 0;
    float peak = 0;
    std::string silences;
    {
        std::lock_guard lock(stats_->mutex);
        buffers = stats_->buffers;
        frames = stats_->frames;
        peak = stats_->peak;
        silences = stats_->silences.note();
    }
    if (tap_) {
        const std::vector<std::uint32_t> now = tap_->takenStreams();
        std::string ever;
        for (std::uint32_t index : stopped_ ? tapEver_ : now)
            ever += (ever.empty() ? "stream " : ", stream ") + std::to_string(index);
        return formatC("application tap summary: buffers %lld (%.1f s), peak %s; streams taken now %zu, ever: %s; %s",
                       static_cast<long long>(buffers), double(frames) / CaptureAudio::kSampleRate, peakText(peak).c_str(),
                       now.size(),
                       ever.empty() ? "NONE — no stream of the chosen apps played sound" : ever.c_str(),
                       silences.c_str());
    }
    StreamMix::Counters counters;
    {
        std::lock_guard lock(mixMutex_);
        if (mix_) counters = mix_->counters();
    }
    return formatC("app streams summary: stream buffers %lld (late frames dropped %lld, realigned %lld, unusable "
                   "%lld, gone quiet %lld), mixed buffers %lld (%.1f s), peak %s; streams recorded now %d, ever: %s; "
                   "notices %lld, ended before attached %d, not attached %d; %s",
                   static_cast<long long>(streams->buffers), static_cast<long long>(counters.lateFrames),
                   static_cast<long long>(counters.realignedFrames), static_cast<long long>(counters.refused),
                   static_cast<long long>(counters.wentQuiet), static_cast<long long>(buffers),
                   double(frames) / CaptureAudio::kSampleRate, peakText(peak).c_str(), streams->attachedNow,
                   streams->ever.empty() ? "NONE — no stream of the chosen apps played sound"
                                         : joined(streams->ever).c_str(),
                   static_cast<long long>(streams->noticesSeen), streams->endedBeforeAttach, streams->attachFailures,
                   silences.c_str());
}

void CaptureAudioSources::settleUntil(std::int64_t cutNs) {
    for (;;) {
        {
            std::lock_guard lock(mixMutex_);
            if (!mix_ || pacerStop_ ||
                mix_->readyUntilNs(hostNow().value, std::int64_t(kMixHoldbackSeconds * 1e9)) >= cutNs)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CaptureAudioSources::mixesStreams() const {
    std::lock_guard lock(mixMutex_);
    return mix_ != nullptr;
}

std::vector<std::pair<double, double>> CaptureAudioSources::mixStretches(bool lost) const {
    std::lock_guard lock(mixMutex_);
    std::vector<std::pair<double, double>> out;
    if (mix_)
        for (const auto& [from, to] : lost ? mix_->lostStretches() : mix_->silentStretches())
            out.emplace_back(double(from) / 1e9, double(to) / 1e9);
    return out;
}

std::vector<std::pair<double, double>> CaptureAudioSources::mixSilence() const { return mixStretches(false); }

std::vector<std::pair<double, double>> CaptureAudioSources::mixLost() const { return mixStretches(true); }

std::vector<std::uint32_t> CaptureAudioSources::recordedStreams() const {
    std::lock_guard guard(mutex_);
    return streams_ ? streams_->attached() : std::vector<std::uint32_t>{};
}

}  // namespace korvanto
