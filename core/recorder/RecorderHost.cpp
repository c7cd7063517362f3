#include "core/recorder/RecorderHost.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/assembly/Assembler.h"
#include "core/session/JsonText.h"
#include "core/session/Manifest.h"

namespace korvanto {

namespace {

using namespace std::chrono_literals;

constexpr auto timerLeeway = 10ms;

std::chrono::steady_clock::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The folder path of a "start": trailing slashes dropped, so the last component is the folder's name.
std::filesystem::path sessionPath(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return std::filesystem::path(dir);
}

}  // namespace

std::string_view RecorderHost::stateName(State state) {
    switch (state) {
        case State::idle: return "idle";
        case State::starting: return "starting";
        case State::recording: return "recording";
        case State::paused: return "paused";
        case State::stopping: return "stopping";
        case State::done: return "done";
    }
    return "idle";
}

bool RecorderHost::isAcceptableSessionDir(std::string_view dir) {
    if (dir.empty() || dir.front() != '/' || dir.find('\0') != std::string_view::npos) return false;
    std::size_t pos = 0;
    while (pos <= dir.size()) {
        std::size_t end = dir.find('/', pos);
        if (end == std::string_view::npos) end = dir.size();
        if (dir.substr(pos, end - pos) == "..") return false;
        pos = end + 1;
    }
    return true;
}

std::string RecorderHost::graceText(double seconds) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".ein") == std::string::npos) text += ".0";
    return text;
}

std::string RecorderHost::noFileStopText(std::optional<double> keptSeconds, bool diskFull) {
    const bool kept = keptSeconds && std::isfinite(*keptSeconds) && *keptSeconds > 0;
    std::string text = kept ? formatC("the recording could not be made into a file; %.2f s recorded are kept in its "
                                      "session folder for recovery",
                                      *keptSeconds)
                            : std::string(noFileText);
    return diskFull ? std::string(kDiskFullText) + ": " + text : text;
}

double RecorderHost::clampedGrace(std::optional<double> requested) {
    if (!requested || std::isnan(*requested) || *requested < 0) return 0;
    return std::min(*requested, maxOrphanGrace);
}

void RecorderHost::prepareProcessSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    RecorderIPC::ignoreSigpipe();
}

std::shared_ptr<RecorderHost> RecorderHost::make(std::shared_ptr<CaptureBackend> backend, int input, int output,
                                                 pid_t parentPid, Terminate terminate, ParentQuery parentQuery) {
    return std::shared_ptr<RecorderHost>(
        new RecorderHost(std::move(backend), input, output, parentPid, std::move(terminate), std::move(parentQuery)));
}

RecorderHost::RecorderHost(std::shared_ptr<CaptureBackend> backend, int input, int output, pid_t parentPid,
                           Terminate terminate, ParentQuery parentQuery)
    : backend_(std::move(backend)),
      input_(input),
      out_(std::make_shared<LineWriter>(output)),
      parentPid_(parentPid),
      terminate_(std::move(terminate)),
      parentQuery_(parentQuery ? std::move(parentQuery) : ParentQuery([] { return ::getppid(); })),
      q_(std::make_unique<SerialQueue>("korvanto.recorder.host")),
      statusQ_(std::make_unique<SerialQueue>("korvanto.recorder.status")),
      heartbeatQ_(std::make_unique<SerialQueue>("korvanto.recorder.heartbeat")) {}

RecorderHost::~RecorderHost() {
    // Timers first (they post onto the queues), then the queues drain and end.
    timers_.clear();
    heartbeatQ_.reset();
    statusQ_.reset();
    q_.reset();
}

void RecorderHost::run(bool handleSignals) {
    RecorderIPC::ignoreSigpipe();
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    if (handleSignals) {
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
        if (fd >= 0) {
            std::thread([fd, weak] {
                pthread_setname_np(pthread_self(), "korvanto.signal");
                signalfd_siginfo info;
                for (;;) {
                    ssize_t n = ::read(fd, &info, sizeof info);
                    if (n < 0 && errno == EINTR) continue;
                    if (n != static_cast<ssize_t>(sizeof info)) break;
                    if (auto host = weak.lock()) host->postOrphaned("SIGTERM");
                }
            }).detach();
        }
    }

    RecorderMessage hello("hello");
    hello.pid = static_cast<std::int32_t>(::getpid());
    hello.version = RecorderMessage::protocolVersion;
    send(hello);

    auto badLines = badLines_;
    LineReader::start(
        input_, "korvanto.rec.in",
        [weak](RecorderMessage message) {
            if (auto host = weak.lock()) host->post(std::move(message));
        },
        [weak] {
            if (auto host = weak.lock()) host->postOrphaned("app closed the control pipe");
        },
        false, [weak, badLines](const UndecodedLine& line) {
            ++*badLines;
            // A start that does not decode is answered with what is wrong with it, as any refused start.
            if (line.kind != "start") return;
            if (auto host = weak.lock()) host->postBadStart(line.reason);
        });

    q_->async([weak] {
        auto host = weak.lock();
        if (!host || host->state_ == State::done) return;
        host->timers_.push_back(host->q_->scheduleTimer(500ms, 500ms, timerLeeway, [weak] {
            if (auto h = weak.lock()) h->watchParent();
        }));
        host->timers_.push_back(host->q_->scheduleTimer(secondsDuration(idleWorkSeconds),
                                                        std::chrono::steady_clock::duration::zero(), timerLeeway, [weak] {
                                                            auto h = weak.lock();
                                                            if (h && h->state_ == State::idle) h->startOver();
                                                        }));
    });
}

void RecorderHost::post(RecorderMessage command) {
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    q_->async([weak, command = std::move(command)] {
        if (auto host = weak.lock()) host->handle(command);
    });
}

void RecorderHost::postBadStart(std::string why) {
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    q_->async([weak, why = std::move(why)] {
        auto host = weak.lock();
        if (!host) return;
        host->startAsked_ = hostNowSeconds();
        host->sendStartFailed({"captureFailed", std::string(badStartText) + ": " + why});
    });
}

void RecorderHost::postOrphaned(std::string why) {
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    q_->async([weak, why = std::move(why)] {
        if (auto host = weak.lock()) host->orphaned(why);
    });
}

RecorderHost::State RecorderHost::state() {
    return q_->sync([this] { return state_; });
}

// ---- commands

void RecorderHost::handle(const RecorderMessage& message) {
    const std::string& kind = message.kind;
    if (kind == "start") {
        start(message);
    } else if (kind == "pause") {
        if (state_ != State::recording) return;
        backend_->pause(message.hostTime().value_or(hostNow()));
        state_ = State::paused;
        publishState();
    } else if (kind == "resume") {
        if (state_ != State::paused) return;
        backend_->resume(message.hostTime().value_or(hostNow()));
        state_ = State::recording;
        publishState();
    } else if (kind == "go") {
        auto at = message.hostTime();
        auto gate = backend_ ? backend_->startGate() : nullptr;
        if (at && gate) gate->open(at->seconds());
    } else if (kind == "stop") {
        stop(message.hostTime(), false, std::nullopt);
    } else if (kind == "abort") {
        abort();
    } else if (kind == "expect") {
        // Out of order once a start came, like a pause while idle: ignored.
        if (state_ != State::idle || !message.options || !backend_) return;
        backend_->prepareAhead(*message.options);
    }
}

void RecorderHost::sendStartFailed(const RemoteError& error) {
    RecorderMessage failed("startFailed");
    failed.error = error;
    send(failed);
    startOver();
}

void RecorderHost::startOver() {
    if (!afterStart_) return;
    auto work = std::move(afterStart_);
    afterStart_ = nullptr;
    work();
}

void RecorderHost::start(const RecorderMessage& message) {
    startAsked_ = hostNowSeconds();
    if (state_ != State::idle) {
        sendStartFailed({"captureFailed", "already started"});
        return;
    }
    // The folder comes from outside: only an absolute path without ".." may name it, since taking the
    // lease creates the folder.
    if (!message.dir || !message.options || !isAcceptableSessionDir(*message.dir)) {
        sendStartFailed({"captureFailed", badStartText});
        return;
    }
    dir_ = sessionPath(*message.dir);
    orphanGrace_ = clampedGrace(message.orphanGrace);
    if (!backend_) {
        sendStartFailed(RemoteError::from(CaptureError::failed(notAvailableText)));
        finish(2);
        return;
    }
    LeaseAttempt attempt = SessionLease::take(*dir_);
    if (!attempt.lease) {
        sendStartFailed({"captureFailed", attempt.failure.description(*dir_)});
        finish(2);
        return;
    }
    lease_ = std::move(attempt.lease);
    leaseTaken_ = hostNowSeconds();
    state_ = State::starting;
    publishState();

    const CaptureOptions options = *message.options;
    auto gate = backend_->startGate();
    if (options.startGated.value_or(false) && gate) {
        std::weak_ptr<LineWriter> out = out_;
        gate->setOnReady([out](double readySeconds) {
            RecorderMessage ready("ready");
            ready.hostValue = static_cast<std::int64_t>(std::llround(readySeconds * 1e9));
            ready.hostScale = kHostTimescale;
            if (auto writer = out.lock()) writer->send(ready);
        });
    }

    std::weak_ptr<RecorderHost> weak = weak_from_this();
    std::thread([weak, backend = backend_, dir = *dir_, options] {
        pthread_setname_np(pthread_self(), "korvanto.start");
        auto failure = backend->start(dir, options);
        auto host = weak.lock();
        if (!host) return;
        host->q_->async([weak, failure] {
            auto h = weak.lock();
            if (!h || h->state_ == State::done) return;
            if (!failure) {
                h->didStart();
                return;
            }
            h->sendStartFailed(std::visit([](const auto& e) { return RemoteError::from(e); }, *failure));
            h->finish(2);
        });
    }).detach();
}

void RecorderHost::didStart() {
    backend_->note("recorder helper pid " + std::to_string(::getpid()) + ", app pid " + std::to_string(parentPid_));
    state_ = State::recording;
    publishState();
    startStatus();
    send(RecorderMessage("started"));
    const double sent = hostNowSeconds();
    backend_->note(formatC("start trace (ms): helper began → start command %lld, lease %lld, engine and started %lld; "
                           "helper began at host %.3f, started sent at host %.3f",
                           launchedAt_ > 0 ? std::llround((startAsked_ - launchedAt_) * 1000) : -1LL,
                           std::llround((leaseTaken_ - startAsked_) * 1000), std::llround((sent - leaseTaken_) * 1000),
                           launchedAt_, sent));
    startOver();
    if (abortRequested_) {
        abortRequested_ = false;
        abort();
    } else if (orphanedAt_) {
        closeAlone(*orphanedAt_, "app gone while starting");
    }
}

void RecorderHost::publishState() {
    std::lock_guard guard(snapLock_);
    snapshot_.state = std::string(stateName(state_));
}

void RecorderHost::stop(std::optional<MediaTime> at, bool alone, std::optional<std::string> why) {
    if (state_ != State::recording && state_ != State::paused) return;
    state_ = State::stopping;
    publishState();
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    std::thread([weak, backend = backend_, at, alone, why] {
        pthread_setname_np(pthread_self(), "korvanto.stop");
        CaptureStopResult result = backend->stop(at, !alone);
        auto host = weak.lock();
        if (!host) return;
        host->q_->async([weak, result, alone, why] {
            auto h = weak.lock();
            if (!h || h->state_ == State::done) return;  // an abort ended the helper meanwhile
            if (alone || h->orphanedAt_) h->leaveForRecovery(why.value_or("app gone during stop"));
            RecorderMessage stopped("stopped");
            if (result.tracks) stopped.tracks = result.tracks->string();
            if (result.mixed) stopped.mixed = result.mixed->string();
            // Asked for files and none was made: said plainly, never a bare "stopped" that reads as success,
            // with what the parts still hold for recovery.
            if (!alone && !result.mixed && !result.tracks) {
                const std::optional<double> kept = h->dir_ ? Assembler::timelineSeconds(*h->dir_) : std::nullopt;
                stopped.error = RemoteError::from(CaptureError::failed(noFileStopText(kept, result.diskFull)));
            }
            double expected = h->backend_->expectedSeconds();
            // A non-finite length would make the line unsendable and leave the application waiting.
            stopped.expected = std::isfinite(expected) ? expected : 0;
            h->send(stopped);
            h->finish(0);
        });
    }).detach();
}

void RecorderHost::abort() {
    switch (state_) {
        case State::idle:
        case State::stopping:
        case State::done: finish(0); return;
        case State::starting:
            abortRequested_ = true;
            if (auto gate = backend_->startGate()) gate->cancel();
            return;
        case State::recording:
        case State::paused: break;
    }
    // The status lines keep the last published state until the helper exits.
    state_ = State::stopping;
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    std::thread([weak, backend = backend_] {
        pthread_setname_np(pthread_self(), "korvanto.abort");
        backend->stop(std::nullopt, false);
        auto host = weak.lock();
        if (!host) return;
        host->q_->async([weak] {
            if (auto h = weak.lock()) h->finish(0);
        });
    }).detach();
}

void RecorderHost::finish(int code) {
    state_ = State::done;
    for (auto& timer : timers_) timer.cancel();
    timers_.clear();
    if (lease_) {
        lease_->release();
        lease_.reset();
    }
    if (terminated_) return;
    terminated_ = true;
    if (terminate_) terminate_(code);
}

// ---- orphan handling

void RecorderHost::watchParent() {
    if (parentQuery_() != parentPid_) orphaned("parent " + std::to_string(parentPid_) + " gone");
}

void RecorderHost::orphaned(const std::string& why) {
    if (orphanedAt_) return;
    orphanedAt_ = hostNow();
    switch (state_) {
        case State::idle:
        case State::done: finish(0); return;
        case State::starting:
            if (auto gate = backend_->startGate()) gate->cancel();
            return;
        case State::recording:
        case State::paused: closeAlone(*orphanedAt_, why); return;
        case State::stopping: return;
    }
}

void RecorderHost::closeAlone(MediaTime orphanedAt, const std::string& why) {
    if (finishingAlone_) return;
    finishingAlone_ = true;
    backend_->note("app gone (" + why + "): recorder keeps recording " + graceText(orphanGrace_) +
                   " s, then closes the parts by itself");
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    const bool cutNow = !(orphanGrace_ > 0);
    timers_.push_back(q_->scheduleTimer(secondsDuration(orphanGrace_), std::chrono::steady_clock::duration::zero(),
                                        timerLeeway, [weak, orphanedAt, why, cutNow] {
                                            auto host = weak.lock();
                                            if (!host) return;
                                            host->stop(cutNow ? orphanedAt : hostNow(), true, why);
                                        }));
}

void RecorderHost::leaveForRecovery(const std::string& why) {
    if (!dir_) return;
    auto manifest = Manifest::load(*dir_);
    if (!manifest) return;
    manifest->state = std::string(Manifest::kRecording);
    manifest->notes.push_back("closed by the recorder helper without the app (" + why +
                              "): parts complete, final file left to recovery");
    manifest->save(*dir_);
}

// ---- status line

void RecorderHost::startStatus() {
    std::weak_ptr<RecorderHost> weak = weak_from_this();
    timers_.push_back(statusQ_->scheduleTimer(0ms, 100ms, timerLeeway, [weak] {
        if (auto host = weak.lock()) host->computeStatus();
    }));
    timers_.push_back(heartbeatQ_->scheduleTimer(100ms, 100ms, timerLeeway, [weak] {
        if (auto host = weak.lock()) host->heartbeat();
    }));
}

void RecorderHost::computeStatus() {
    std::optional<std::string> state;
    {
        std::lock_guard guard(snapLock_);
        state = snapshot_.state;
    }
    RecorderMessage next("status");
    if (state == "recording" || state == "paused") {
        MediaTime now = hostNow();
        double elapsed = backend_->recordedSeconds(now);
        next.elapsed = std::isfinite(elapsed) ? elapsed : 0;
        next.elapsedAt = now.seconds();
        CapturePeaks peaks = backend_->recentPeaks();
        next.system = std::isfinite(peaks.system) ? peaks.system : 0.0f;
        next.mic = std::isfinite(peaks.mic) ? peaks.mic : 0.0f;
        next.micState = backend_->micState();
    } else {
        std::lock_guard guard(snapLock_);
        next.elapsed = snapshot_.elapsed;
        next.elapsedAt = snapshot_.elapsedAt;
    }
    next.streamError = backend_->streamError();
    auto progress = backend_->assemblyProgress();
    if (progress && std::isfinite(*progress)) next.progress = progress;
    std::lock_guard guard(snapLock_);
    next.state = snapshot_.state;
    snapshot_ = std::move(next);
}

void RecorderHost::heartbeat() {
    RecorderMessage line;
    {
        std::lock_guard guard(snapLock_);
        ++seq_;
        line = snapshot_;
        line.seq = seq_;
    }
    send(line);
}

}  // namespace korvanto
