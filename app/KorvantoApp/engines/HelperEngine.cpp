#include "app/KorvantoApp/engines/HelperEngine.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/KorvantoApp/engines/LiveEngine.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/assembly/Assembler.h"
#include "core/session/RecordingSession.h"

namespace korvanto {

namespace {

namespace fs = std::filesystem;

constexpr double freshSeconds = 0.5;
constexpr double watchdogSeconds = 0.5;

void logLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// C-locale decimal text.
std::string fixedPoint(double value, int precision) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

// The shortest decimal text with at least one fractional digit ("5.0", "0.25").
std::string decimal(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// Outside input: a number that is missing, negative or not finite counts as absent.
template <class T>
std::optional<T> usable(std::optional<T> value) {
    if (!value || !std::isfinite(static_cast<double>(*value)) || *value < 0) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> usableFraction(std::optional<T> value) {
    value = usable(value);
    if (value && *value > 1) value = T(1);
    return value;
}

RecorderMessage sanitizedStatus(RecorderMessage status) {
    status.elapsed = usable(status.elapsed);
    status.elapsedAt = usable(status.elapsedAt);
    status.system = usableFraction(status.system);  // above 1 reads as full scale
    status.mic = usableFraction(status.mic);
    status.progress = usableFraction(status.progress);
    return status;
}

// A path the helper named: used only when it is an existing regular file.
std::optional<fs::path> existingFile(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    std::error_code error;
    fs::path file(*path);
    if (!file.is_absolute() || !fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<long long> decimalInt32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return value;
}

}  // namespace

struct HelperEngine::WaitSlot {
    std::mutex mutex;
    std::condition_variable done;
    bool resolved = false;
    std::optional<RecorderMessage> message;

    void resolve(std::optional<RecorderMessage> value) {
        {
            std::lock_guard lock(mutex);
            if (resolved) return;
            resolved = true;
            message = std::move(value);
        }
        done.notify_all();
    }
    std::optional<RecorderMessage> wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return resolved; });
        return message;
    }
};

// ---- Static members ----

bool HelperEngine::enabled(const DefaultsStore& defaults) {
    const char* value = std::getenv("KORVANTO_RECORDER");
    if (value && std::string_view(value) == "inprocess") return false;
    return !defaults.boolean("recorderInProcess");
}

std::optional<fs::path> HelperEngine::bundledExecutableIn(const fs::path& folder) {
    for (const char* name : {bundledName, executableName}) {
        fs::path candidate = folder / name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> HelperEngine::bundledExecutable() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) return std::nullopt;
    return bundledExecutableIn(self.parent_path());
}

std::string HelperEngine::startExitText(const std::optional<std::string>& report) {
    if (report) {
        std::string_view text(*report);
        if (text.starts_with("exit ")) {
            if (auto code = decimalInt32(text.substr(5))) {
                return Lf("salvestusprotsess lõppes käivitamisel (väljumiskood %@)", std::to_string(*code));
            }
        } else if (text.starts_with("signal ")) {
            if (auto signal = decimalInt32(text.substr(7))) {
                return Lf("salvestusprotsess lõppes käivitamisel (signaal %@)", std::to_string(*signal));
            }
        }
    }
    return L("salvestusprotsess lõppes käivitamisel");
}

// ---- Construction ----

std::shared_ptr<HelperEngine> HelperEngine::make(std::optional<fs::path> executable, std::vector<std::string> arguments,
                                                 std::shared_ptr<Clock> clock) {
    if (!clock) clock = std::shared_ptr<Clock>(&SystemClock::shared(), [](Clock*) {});
    return std::shared_ptr<HelperEngine>(new HelperEngine(std::move(executable), std::move(arguments), std::move(clock)));
}

HelperEngine::HelperEngine(std::optional<fs::path> executable, std::vector<std::string> arguments,
                           std::shared_ptr<Clock> clock)
    : executable_(std::move(executable)), arguments_(std::move(arguments)), clock_(std::move(clock)) {
    // X11 has no screen-capture permission: the application itself may always capture.
    appHasScreenPermission = [] { return true; };
    makeFallback = [] { return std::make_shared<LiveEngine>(); };
}

HelperEngine::~HelperEngine() {
    std::shared_ptr<RecorderClient> client;
    {
        std::lock_guard lock(lock_);
        watchdog_.cancel();
        if (phase_ == Phase::starting || phase_ == Phase::recording) client = client_;
    }
    if (client) client->send(RecorderMessage("abort"));
}

// ---- Start ----

Task<void> HelperEngine::start(fs::path dir, CaptureOptions options) {
    auto self = shared_from_this();
    auto work = [self, dir, options] { return self->startBlocking(dir, options); };
    auto starting = runDetached(std::move(work));
    StartOutcome outcome = co_await starting;
    if (outcome.fallbackReason) {
        auto fallback = startFallback(dir, options, *outcome.fallbackReason);
        co_await fallback;
        co_return;
    }
    if (outcome.error) throw *outcome.error;
}

HelperEngine::StartOutcome HelperEngine::startBlocking(const fs::path& dir, CaptureOptions options) {
    {
        std::lock_guard lock(lock_);
        dir_ = dir;
    }
    if (!executable_) return {"lumbrevix-recorder not found next to the app", std::nullopt};

    std::weak_ptr<HelperEngine> weak = weak_from_this();
    auto onMessage = [weak](const RecorderMessage& message) {
        if (auto self = weak.lock()) self->received(message);
    };
    auto onExit = [weak](const std::string& report) {
        if (auto self = weak.lock()) self->exited(report);
    };
    // A helper started ahead (greeted, or greeting soon), else one started now.
    const auto loadingWait = std::chrono::milliseconds(std::llround(std::max(0.0, helloTimeout) * 1000));
    std::shared_ptr<RecorderClient> client =
        standby ? standby->take(*executable_, arguments_, onMessage, onExit, loadingWait) : nullptr;
    const bool greeted = client != nullptr;
    if (!client) {
        client = RecorderClient::make(*executable_, arguments_);
        client->setOnMessage(onMessage);
        client->setOnExit(onExit);
        if (auto error = client->launch()) return {"launch failed: " + error->message(), std::nullopt};
    }
    {
        std::lock_guard lock(lock_);
        phase_ = Phase::starting;
        client_ = client;
    }

    RecorderMessage greeting("hello");
    greeting.version = RecorderMessage::protocolVersion;
    auto hello = greeted ? std::optional<RecorderMessage>(greeting) : waitFor({"hello"}, helloTimeout);
    if (!hello || hello->version != std::optional<std::int64_t>(RecorderMessage::protocolVersion)) {
        client->kill();
        std::optional<std::string> exit;
        {
            std::lock_guard lock(lock_);
            client_.reset();
            exit = exitWhy_;
        }
        if (exit) return {"exited before hello (" + *exit + ")", std::nullopt};
        return {"no hello within " + decimal(helloTimeout) + " s or wrong protocol version", std::nullopt};
    }

    RecorderMessage startMessage("start");
    startMessage.dir = dir.string();
    if (!options.excludeAudioOfPID) options.excludeAudioOfPID = static_cast<std::int32_t>(::getpid());
    startMessage.options = options;
    startMessage.orphanGrace = orphanGrace;
    if (!client->send(startMessage)) {
        client->kill();
        std::lock_guard lock(lock_);
        client_.reset();
        return {"control pipe closed before start", std::nullopt};
    }

    auto answer = waitFor({"started", "startFailed"}, std::nullopt);
    // For the next start, now that this one is over: most likely the user's same settings again.
    if (standby) standby->prepare(*executable_, arguments_, options);
    if (answer && answer->kind == "started") {
        {
            std::lock_guard lock(lock_);
            phase_ = Phase::recording;
            lastBeat_ = now();
        }
        startWatchdog();
        return {};
    }
    if (answer && answer->kind == "startFailed") {
        {
            std::lock_guard lock(lock_);
            phase_ = Phase::stopped;
        }
        RemoteError error = answer->error.value_or(RemoteError{"captureFailed", "?"});
        if (error.kind == "noScreenPermission" && appHasScreenPermission && appHasScreenPermission()) {
            std::lock_guard lock(lock_);
            client_.reset();
            return {"helper refused Screen Recording although the app has it", std::nullopt};
        }
        return {std::nullopt, EngineError::fromRemote(error)};
    }
    std::optional<std::string> exit;
    {
        std::lock_guard lock(lock_);
        phase_ = Phase::stopped;
        exit = exitWhy_;
    }
    return {std::nullopt, EngineError(CaptureError::failed(startExitText(exit)))};
}

Task<void> HelperEngine::startFallback(fs::path dir, CaptureOptions options, std::string why) {
    logLine("Lumbrevix: recorder helper unavailable (" + why + "): recording in-process");
    auto fallback = makeFallback();
    {
        std::lock_guard lock(lock_);
        fallback_ = fallback;
        fallbackReason_ = why;
        phase_ = Phase::recording;
    }
    auto starting = fallback->start(dir, options);
    co_await starting;
    const std::string note = "recorder helper unavailable (" + why + "): recorded in the app process";
    auto* live = dynamic_cast<LiveEngine*>(fallback.get());
    auto session = live ? live->captureEngine().session() : nullptr;
    if (session) {
        session->note(note);
    } else {
        Assembler::addNote(dir, note);
    }
}

std::optional<double> HelperEngine::startReadyAt() {
    if (auto fallback = fallbackEngine()) return fallback->startReadyAt();
    std::lock_guard lock(lock_);
    return readyAt_;
}

void HelperEngine::releaseStart(const MediaTime& at) {
    if (auto fallback = fallbackEngine()) return fallback->releaseStart(at);
    std::shared_ptr<RecorderClient> client;
    {
        std::lock_guard lock(lock_);
        if (goSent_ || phase_ != Phase::starting) return;
        goSent_ = true;
        client = client_;
    }
    if (client) client->send(RecorderMessage::click("go", at));
}

void HelperEngine::cancelStart() {
    if (auto fallback = fallbackEngine()) return fallback->cancelStart();
    std::shared_ptr<RecorderClient> client;
    {
        std::lock_guard lock(lock_);
        if (phase_ != Phase::starting) return;
        client = client_;
    }
    if (!client) return;
    client->send(RecorderMessage("abort"));
    std::weak_ptr<HelperEngine> weak = weak_from_this();
    clock_->after(clockSeconds(abortGrace), [weak, client] {
        auto self = weak.lock();
        bool stillStarting = true;
        if (self) {
            std::lock_guard lock(self->lock_);
            stillStarting = self->phase_ == Phase::idle || self->phase_ == Phase::starting;
        }
        if (stillStarting) client->kill();
    });
}

// ---- Messages and waits ----

void HelperEngine::received(const RecorderMessage& message) {
    std::shared_ptr<WaitSlot> wake;
    std::optional<RecorderMessage> delivered;
    {
        std::lock_guard lock(lock_);
        if (message.kind == "ready") {
            auto at = message.hostTime();
            readyAt_ = at ? at->seconds() : now();
        } else if (message.kind == "status") {
            status_ = sanitizedStatus(message);
            lastBeat_ = now();
        } else {
            events_[message.kind] = message;
            if (waiter_ && waiter_->kinds.count(message.kind)) {
                wake = waiter_->slot;
                waiter_.reset();
                delivered = message;
            }
        }
    }
    if (wake) wake->resolve(std::move(delivered));
}

std::optional<RecorderMessage> HelperEngine::waitFor(std::set<std::string> kinds, std::optional<double> timeout) {
    std::shared_ptr<WaitSlot> slot;
    {
        std::lock_guard lock(lock_);
        for (const auto& kind : kinds) {
            auto found = events_.find(kind);
            if (found != events_.end()) return found->second;
        }
        if (exitWhy_ || waiter_) return std::nullopt;
        slot = std::make_shared<WaitSlot>();
        std::uint64_t id = nextWaiter_++;
        waiter_ = Waiter{id, std::move(kinds), slot};
        if (timeout) {
            std::weak_ptr<HelperEngine> weak = weak_from_this();
            clock_->after(clockSeconds(*timeout), [weak, id] {
                auto self = weak.lock();
                if (!self) return;
                std::shared_ptr<WaitSlot> expired;
                {
                    std::lock_guard lock(self->lock_);
                    if (self->waiter_ && self->waiter_->id == id) {
                        expired = self->waiter_->slot;
                        self->waiter_.reset();
                    }
                }
                if (expired) expired->resolve(std::nullopt);
            });
        }
    }
    return slot->wait();
}

void HelperEngine::exited(const std::string& report) {
    std::shared_ptr<WaitSlot> waiting;
    Phase phase;
    bool stoppedArrived;
    {
        std::lock_guard lock(lock_);
        if (fallback_) return;  // a helper given up during the start
        exitWhy_ = report;
        phase = phase_;
        stoppedArrived = events_.count("stopped") > 0;
        if (waiter_) {
            waiting = waiter_->slot;
            waiter_.reset();
        }
    }
    if (phase == Phase::recording || (phase == Phase::stopping && !stoppedArrived)) {
        lose("recorder helper ended: " + report);
    }
    if (waiting) waiting->resolve(std::nullopt);
}

// ---- Supervision ----

void HelperEngine::startWatchdog() {
    std::weak_ptr<HelperEngine> weak = weak_from_this();
    auto timer = clock_->every(clockSeconds(watchdogSeconds), clockSeconds(watchdogSeconds), [weak] {
        if (auto self = weak.lock()) self->watchdogFired();
    });
    std::lock_guard lock(lock_);
    if (lostWhy_ || events_.count("stopped")) {
        timer.cancel();  // the helper was lost or finished before the watchdog was in place
        return;
    }
    watchdog_ = timer;
}

void HelperEngine::watchdogFired() {
    double silence;
    Phase phase;
    std::shared_ptr<RecorderClient> client;
    double limit;
    {
        std::lock_guard lock(lock_);
        silence = now() - lastBeat_;
        phase = phase_;
        client = client_;
        limit = hangSeconds;
    }
    if ((phase == Phase::recording || phase == Phase::stopping) && silence > limit) {
        logLine("Lumbrevix: recorder helper silent for " + fixedPoint(silence, 1) + " s: killing it");
        if (client) client->kill();
    }
}

void HelperEngine::lose(const std::string& reason) {
    double elapsed = elapsedSeconds();
    std::optional<fs::path> dir;
    {
        std::lock_guard lock(lock_);
        if (!frozenElapsed_) frozenElapsed_ = elapsed;
        if (lostWhy_ || !dir_) return;
        lostWhy_ = reason;
        lossDetectedAt_ = now();
        if (phase_ != Phase::stopping) phase_ = Phase::lost;
        watchdog_.cancel();
        dir = dir_;
        Completion<EngineFiles> recovery;
        recovery_ = recovery;
        std::thread([recovery, folder = *dir_, reason]() mutable {
            Assembler::addNote(folder, reason + ": the app assembled the parts at once");
            EngineFiles files;
            files.mixed = Assembler::recover(folder, true, true);
            if (!files.mixed) files.tracks = Assembler::recover(folder, false, true);
            recovery.complete(files);
        }).detach();
    }
    logLine("Lumbrevix: " + reason + " — assembling " + dir->string() + " from its parts");
}

// ---- Controls ----

void HelperEngine::pause() { pause(hostTimeFromSeconds(now())); }
void HelperEngine::resume() { resume(hostTimeFromSeconds(now())); }

void HelperEngine::pause(const MediaTime& at) {
    if (auto fallback = fallbackEngine()) return fallback->pause(at);
    std::shared_ptr<RecorderClient> client;
    {
        std::lock_guard lock(lock_);
        if (phase_ != Phase::recording || paused_) return;
        paused_ = true;
        client = client_;
    }
    if (client) client->send(RecorderMessage::click("pause", at));
}

void HelperEngine::resume(const MediaTime& at) {
    if (auto fallback = fallbackEngine()) return fallback->resume(at);
    std::shared_ptr<RecorderClient> client;
    {
        std::lock_guard lock(lock_);
        if (phase_ != Phase::recording || !paused_) return;
        paused_ = false;
        client = client_;
    }
    if (client) client->send(RecorderMessage::click("resume", at));
}

void HelperEngine::stopClick(const MediaTime& at) {
    if (auto fallback = fallbackEngine()) return fallback->stopClick(at);
    std::shared_ptr<RecorderClient> client;
    {
        std::lock_guard lock(lock_);
        if (phase_ != Phase::recording) return;
        phase_ = Phase::stopping;
        stopSent_ = true;
        client = client_;
    }
    if (client) client->send(RecorderMessage::click("stop", at));
}

Task<EngineFiles> HelperEngine::stop() {
    auto self = shared_from_this();
    if (auto fallback = fallbackEngine()) {
        auto stopping = fallback->stop();
        co_return co_await stopping;
    }
    MediaTime at = hostTimeFromSeconds(now());
    Phase phase;
    std::shared_ptr<RecorderClient> client;
    bool stopSent;
    {
        std::lock_guard lock(lock_);
        phase = phase_;
        if (phase_ == Phase::recording) phase_ = Phase::stopping;
        client = client_;
        stopSent = stopSent_;
    }
    if (phase == Phase::lost) {
        auto recovered = recoveredFiles();
        co_return co_await recovered;
    }
    bool waits = phase == Phase::recording || (phase == Phase::stopping && stopSent);
    if (!waits) co_return EngineFiles{};
    if (phase == Phase::recording && client) client->send(RecorderMessage::click("stop", at));

    auto work = [self] { return self->waitFor({"stopped"}, std::nullopt); };
    auto waiting = runDetached(std::move(work));
    std::optional<RecorderMessage> stopped = co_await waiting;
    if (!stopped) {
        auto recovered = recoveredFiles();
        co_return co_await recovered;
    }
    const EngineFiles files{existingFile(stopped->tracks), existingFile(stopped->mixed)};
    // A stop that made no file is a failure with the helper's reason, never an empty success.
    std::optional<std::string> failure;
    if (!files.tracks && !files.mixed && stopped->error) {
        // The message alone: the capture error's own description would speak of a failed start.
        failure = stopped->error->message.empty() ? stopped->error->userText() : stopped->error->message;
        logLine("Lumbrevix: the recorder helper made no file: " + *failure);
    }
    ClockTimer watchdog;
    {
        std::lock_guard lock(lock_);
        watchdog = watchdog_;
        stoppedExpected_ = usable(stopped->expected);
        stopFailure_ = failure;
    }
    watchdog.cancel();
    {
        std::lock_guard lock(lock_);
        phase_ = Phase::stopped;
    }
    co_return files;
}

Task<EngineFiles> HelperEngine::recoveredFiles() {
    auto self = shared_from_this();
    std::optional<Completion<EngineFiles>> recovery;
    {
        std::lock_guard lock(lock_);
        recovery = recovery_;
    }
    EngineFiles files;
    if (recovery) {
        auto done = recovery->wait();
        files = co_await done;
    }
    {
        std::lock_guard lock(lock_);
        phase_ = Phase::stopped;
    }
    co_return files;
}

// ---- Readings ----

bool HelperEngine::statusFreshLocked() const { return now() - lastBeat_ < freshSeconds; }

double HelperEngine::elapsedLocked() const {
    if (frozenElapsed_) return *frozenElapsed_;
    if (!status_ || !status_->elapsed) return 0;
    double elapsed = *status_->elapsed;
    if (phase_ != Phase::recording || paused_ || !status_->elapsedAt) return elapsed;
    return elapsed + std::clamp(now() - *status_->elapsedAt, 0.0, 1.0);
}

double HelperEngine::elapsedSeconds() {
    if (auto fallback = fallbackEngine()) return fallback->elapsedSeconds();
    std::lock_guard lock(lock_);
    return elapsedLocked();
}

EngineLevels HelperEngine::levels() {
    if (auto fallback = fallbackEngine()) return fallback->levels();
    std::lock_guard lock(lock_);
    if (!status_ || !statusFreshLocked() || phase_ != Phase::recording) return {};
    return EngineLevels{status_->system.value_or(0), status_->mic.value_or(0)};
}

std::optional<std::string> HelperEngine::streamError() {
    if (auto fallback = fallbackEngine()) return fallback->streamError();
    std::lock_guard lock(lock_);
    if (lostWhy_) return "recorder helper lost (" + *lostWhy_ + ")";
    if (!status_) return std::nullopt;
    return status_->streamError;
}

std::optional<std::chrono::system_clock::time_point> HelperEngine::lastDiskWrite() {
    if (auto fallback = fallbackEngine()) return fallback->lastDiskWrite();
    std::optional<fs::path> dir;
    {
        std::lock_guard lock(lock_);
        dir = dir_;
    }
    if (!dir) return std::nullopt;
    auto written = RecordingSession::lastDiskWrite(*dir);
    if (!written) return std::nullopt;
    return written->date;
}

std::optional<double> HelperEngine::assemblyProgress() {
    if (auto fallback = fallbackEngine()) return fallback->assemblyProgress();
    std::lock_guard lock(lock_);
    if (phase_ != Phase::stopping || !status_) return std::nullopt;
    return status_->progress;
}

bool HelperEngine::recorderLost() {
    std::lock_guard lock(lock_);
    return lostWhy_.has_value();
}

std::optional<std::string> HelperEngine::stopFailure() {
    if (auto fallback = fallbackEngine()) return fallback->stopFailure();
    std::lock_guard lock(lock_);
    return stopFailure_;
}

std::optional<double> HelperEngine::recordedSecondsAtStop() {
    if (auto fallback = fallbackEngine()) return fallback->recordedSecondsAtStop();
    std::lock_guard lock(lock_);
    return stoppedExpected_;
}

MicSignal HelperEngine::micSignal() {
    if (auto fallback = fallbackEngine()) return micSignalOf(*fallback);
    std::lock_guard lock(lock_);
    if (!statusFreshLocked() || phase_ != Phase::recording || !status_) return MicSignal::noBuffers;
    if (!status_->state || (*status_->state != "recording" && *status_->state != "paused")) return MicSignal::noBuffers;
    return micSignalFromReported(status_->micState.value_or("none"));
}

std::optional<std::string> HelperEngine::fallbackReason() const {
    std::lock_guard lock(lock_);
    return fallbackReason_;
}

std::optional<double> HelperEngine::lossDetectedAt() const {
    std::lock_guard lock(lock_);
    return lossDetectedAt_;
}

std::optional<pid_t> HelperEngine::helperPid() const {
    std::lock_guard lock(lock_);
    if (!client_) return std::nullopt;
    return client_->pid();
}

HelperEngine::Phase HelperEngine::phase() const {
    std::lock_guard lock(lock_);
    return phase_;
}

std::shared_ptr<RecorderEngine> HelperEngine::fallbackEngine() const {
    std::lock_guard lock(lock_);
    return fallback_;
}

}  // namespace korvanto
