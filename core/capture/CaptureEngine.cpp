// The capture engine's life cycle and its screen half: start (target, output size, writer settings,
// session, stream, pre-roll, shared start instant), routing of screen frames, keep-alive, pause,
// resume, readings and stop with assembly.
#include "core/capture/CaptureEngine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <tuple>
#include <thread>

#include "core/assembly/Assembler.h"
#include "core/session/JsonText.h"
#include "core/session/Manifest.h"

namespace korvanto {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxFps = 240;
// The pre-roll looks for the first picture every 5 ms, for at most 2 s.
constexpr int kPrerollTests = 400;
constexpr auto kPrerollSleep = 5ms;
constexpr double kLongestSleepToInstant = 10;
// The longest a start waits for the screen stream being opened ahead (a stuck server): then it opens its own.
constexpr auto kAheadWait = 5s;

CaptureError fromScreenError(ScreenError error) {
    switch (error) {
        case ScreenError::noDisplay: return {CaptureError::Kind::noDisplay, {}};
        case ScreenError::noWindow: return {CaptureError::Kind::noWindow, {}};
        case ScreenError::areaTooSmall: return {CaptureError::Kind::areaTooSmall, {}};
        default: return CaptureError::failed(std::string(screenErrorText(error)));
    }
}

long long roundedMs(double seconds) { return std::llround(seconds * 1000); }

void sleepSeconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Why a stream opened ahead for `ahead` cannot serve a start with `start`, as the start timing says it;
// nullptr when it may (the display and the size are judged once it is open).
const char* aheadMismatch(const CaptureOptions& ahead, const CaptureOptions& start) {
    if (start.target.kind != ahead.target.kind || start.target.kind == CaptureTarget::Kind::window)
        return "dropped (another target)";
    if (start.target.kind == CaptureTarget::Kind::area && start.target.area.integral() != ahead.target.area.integral())
        return "dropped (another area)";
    if (start.fps != ahead.fps || start.showsCursor != ahead.showsCursor) return "dropped (other settings)";
    return nullptr;
}

// True when both expectations ask for the same stream ahead.
bool sameAheadStream(const CaptureOptions& a, const CaptureOptions& b) {
    return !aheadMismatch(a, b) && a.displayID == b.displayID && a.maxWidth == b.maxWidth && a.maxHeight == b.maxHeight;
}

// What a stream of `target` reads, in root coordinates.
ScreenRect sourceOf(const ScreenTarget& target, const ScreenRect& displayBounds) {
    if (target.kind != ScreenTarget::Kind::area) return displayBounds;
    return {displayBounds.x + target.area.x, displayBounds.y + target.area.y, target.area.width, target.area.height};
}

}  // namespace

CaptureEngine::CaptureEngine() = default;

CaptureEngine::~CaptureEngine() {
    {
        std::lock_guard guard(aheadLock_);
        aheadUnwanted_ = true;
        aheadClosed_ = true;
    }
    aheadChanged_.notify_all();
    if (aheadThread_.joinable()) aheadThread_.join();
    std::unique_ptr<ScreenStream> stream;
    {
        std::lock_guard guard(lock_);
        stream = std::move(stream_);
    }
    if (stream) stream->stop();
    stopAudioSources();
    queue_.sync([this] { keepalive_.cancel(); });
    // A recording still open is closed and left for recovery, never lost.
    if (running_.load())
        if (auto s = session()) s->finishWriting(true);
}

// ---- readings ----

std::shared_ptr<RecordingSession> CaptureEngine::session() const {
    std::lock_guard guard(lock_);
    return session_;
}

std::vector<std::string> CaptureEngine::notes() const {
    std::lock_guard guard(lock_);
    return notes_;
}

Size CaptureEngine::outputSize() const {
    std::lock_guard guard(lock_);
    return outputSize_;
}

std::vector<LevelMeter> CaptureEngine::levelSnapshot() const {
    std::lock_guard guard(lock_);
    return levels_;
}

std::optional<std::string> CaptureEngine::streamError() {
    std::lock_guard guard(lock_);
    if (!streamError_ && session_ && session_->diskFull()) return diskFullStreamError(session_->dir());
    return streamError_;
}

std::optional<double> CaptureEngine::assemblyProgress() {
    std::lock_guard guard(lock_);
    return assemblyProgress_;
}

double CaptureEngine::elapsedSeconds() { return recordedSeconds(hostNow()); }

double CaptureEngine::recordedSeconds(const MediaTime& at) {
    auto s = session();
    return s ? s->recordedSeconds(at) : 0;
}

CapturePeaks CaptureEngine::recentPeaks() {
    const auto levels = levelSnapshot();
    const double now = hostNowSeconds();
    auto fresh = [now](const LevelMeter& m) { return m.buffers > 0 && now - m.lastHostSeconds < 0.5; };
    return {fresh(levels[0]) ? levels[0].lastPeak : 0.0f, fresh(levels[1]) ? levels[1].lastPeak : 0.0f};
}

std::string CaptureEngine::micState() {
    const auto levels = levelSnapshot();
    if (micStalled_.load()) return "stalled";
    const LevelMeter& mic = levels[1];
    if (mic.buffers > 0 && hostNowSeconds() - mic.lastHostSeconds < 0.5) return mic.lastPeak == 0 ? "zeros" : "signal";
    return "none";
}

void CaptureEngine::note(const std::string& text) { sessionNote(text); }

void CaptureEngine::appendNote(const std::string& text) {
    std::lock_guard guard(lock_);
    notes_.push_back(text);
}

void CaptureEngine::sessionNote(const std::string& text) {
    if (auto s = session()) s->note(text);
}

WindowState CaptureEngine::windowState(std::uint32_t windowID) {
    auto source = openScreenSource();
    if (!source) return WindowState::offScreen;
    auto window = source.value()->window(windowID);
    if (!window) return window.error() == ScreenError::noWindow ? WindowState::gone : WindowState::offScreen;
    switch (window->visibility) {
        case WindowVisibility::visible: return WindowState::visible;
        case WindowVisibility::gone: return WindowState::gone;
        case WindowVisibility::offScreen: break;
    }
    return WindowState::offScreen;
}

// ---- start arithmetic ----

std::pair<int, int> CaptureEngine::outputSizeFor(double widthPoints, double heightPoints, double scale,
                                                 std::int64_t maxWidth, std::optional<std::int64_t> maxHeight) {
    const double pixelWidth = widthPoints * scale;
    const double pixelHeight = heightPoints * scale;
    double factor = 1;
    if (maxWidth > 0 && pixelWidth > 0) factor = std::min(factor, double(maxWidth) / pixelWidth);
    if (maxHeight && *maxHeight > 0 && pixelHeight > 0) factor = std::min(factor, double(*maxHeight) / pixelHeight);
    auto side = [factor](double pixels) {
        const double half = std::floor(pixels * factor / 2);
        return std::max(2, int(std::min(half, 1e8)) * 2);
    };
    return {side(pixelWidth), side(pixelHeight)};
}

std::int64_t CaptureEngine::videoBitrateFor(int width, int height, std::int64_t fps,
                                            std::optional<std::int64_t> requested) {
    if (requested && *requested > 0) return *requested;
    const std::int64_t product = std::int64_t(width) * height * fps;
    return std::max(kMinVideoBitrate, std::int64_t(double(product) * 0.07));
}

WriterConfig CaptureEngine::writerConfigFor(const CaptureOptions& options, int width, int height,
                                            std::vector<std::int64_t> audioChannels) {
    const std::int64_t bitrate = videoBitrateFor(width, height, options.fps, options.videoBitrate);
    WriterConfig config(width, height, bitrate, options.fps, std::move(audioChannels), true);
    config.hevc = options.hevc;
    // Half-second fragments: a crash loses at most about half a second plus the encoder's delay.
    config.fragmentInterval = 0.5;
    config.maxQueuedVideo = 60;
    // Raw pictures waiting for the encoder: at most half a second, whatever their size and rate.
    config.maxQueuedVideoSeconds = 0.5;
    if (options.enforceSizeCeiling) config.byteCeiling = double(bitrate) * 0.125;
    config.ceilingHeadroomSeconds = 4;
    config.keyframeSeconds =
        options.keyframeSeconds && std::isfinite(*options.keyframeSeconds) && *options.keyframeSeconds > 0
            ? *options.keyframeSeconds
            : 10;
    config.strictRateControl = true;
    config.rateLimitWindowSeconds = options.rateLimitWindowSeconds && std::isfinite(*options.rateLimitWindowSeconds) &&
                                            *options.rateLimitWindowSeconds > 0
                                        ? *options.rateLimitWindowSeconds
                                        : 1;
    return config;
}

// ---- start ----

std::optional<CaptureStartFailure> CaptureEngine::start(const std::filesystem::path& dir, const CaptureOptions& options) {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true))
        return CaptureStartFailure{CaptureError{CaptureError::Kind::alreadyRunning, {}}};
    auto failure = startLocked(dir, options);
    if (failure) running_.store(false);
    return failure;
}

std::optional<CaptureStartFailure> CaptureEngine::resolveTarget(const CaptureOptions& options, ScreenSource& source,
                                                                ScreenStreamConfig& config, ScreenRect& displayBounds) {
    auto displays = source.displays();
    if (!displays) return CaptureStartFailure{fromScreenError(displays.error())};
    if (auto locked = source.screenLockedOrAsleep(); locked && *locked)
        return CaptureStartFailure{CaptureError{CaptureError::Kind::screenLockedOrAsleep, {}}};
    if (displays->empty()) return CaptureStartFailure{CaptureError{CaptureError::Kind::noDisplay, {}}};

    // The wanted display, else the first listed one (the primary display comes first).
    const ScreenDisplay* display = &displays->front();
    if (options.displayID)
        for (const auto& d : *displays)
            if (d.id == *options.displayID) {
                display = &d;
                break;
            }
    displayBounds = display->bounds;

    switch (options.target.kind) {
        case CaptureTarget::Kind::display:
            config.target = ScreenTarget::display(display->id);
            break;
        case CaptureTarget::Kind::area: {
            const Rect bounds{0, 0, double(display->bounds.width), double(display->bounds.height)};
            auto clipped = options.target.area.integral().intersection(bounds);
            if (!clipped || clipped->absWidth() < minAreaSide || clipped->absHeight() < minAreaSide)
                return CaptureStartFailure{CaptureError{CaptureError::Kind::areaTooSmall, {}}};
            const ScreenRect rect{int(clipped->minX()), int(clipped->minY()), int(clipped->absWidth()),
                                  int(clipped->absHeight())};
            config.target = ScreenTarget::areaOf(display->id, rect);
            break;
        }
        case CaptureTarget::Kind::window: {
            auto window = source.window(options.target.window);
            if (!window) return CaptureStartFailure{fromScreenError(window.error())};
            if (window->visibility != WindowVisibility::visible)
                return CaptureStartFailure{CaptureError{CaptureError::Kind::noWindow, {}}};
            if (window->frame.width < minAreaSide || window->frame.height < minAreaSide)
                return CaptureStartFailure{CaptureError{CaptureError::Kind::areaTooSmall, {}}};
            config.target = ScreenTarget::window(options.target.window);
            break;
        }
    }
    return std::nullopt;
}

std::optional<CaptureStartFailure> CaptureEngine::startLocked(const std::filesystem::path& dir,
                                                              const CaptureOptions& options) {
    StartSteps steps;
    steps.entry = hostNowSeconds();
    if (options.fps < 1 || options.fps > kMaxFps)
        return CaptureStartFailure{CaptureError::failed("frame rate " + std::to_string(options.fps) + " out of range")};

    auto opened = openScreenSource();
    if (!opened) return CaptureStartFailure{fromScreenError(opened.error())};
    auto& source = *opened.value();

    ScreenStreamConfig config;
    config.fps = int(options.fps);
    config.showsCursor = options.showsCursor;
    config.pixelFormat = PixelFormat::yuv420p;  // what the encoder takes: converted once, on the capture thread
    ScreenRect displayBounds;
    if (auto failure = resolveTarget(options, source, config, displayBounds)) return failure;
    steps.listed = hostNowSeconds();

    std::unique_ptr<ScreenStream> stream = adoptAheadStream(options, config, displayBounds, steps.openedAhead);
    if (!stream) {
        // The stream's source size decides the picture; reopened at the output size when that differs.
        auto probe = source.openStream(config);
        if (!probe) return CaptureStartFailure{fromScreenError(probe.error())};
        const auto [width, height] = outputSizeFor(probe.value()->outputWidth(), probe.value()->outputHeight(), 1,
                                                   options.maxWidth, options.maxHeight);
        stream = std::move(probe.value());
        if (stream->outputWidth() != width || stream->outputHeight() != height) {
            stream.reset();
            config.width = width;
            config.height = height;
            auto reopened = source.openStream(config);
            if (!reopened) return CaptureStartFailure{fromScreenError(reopened.error())};
            stream = std::move(reopened.value());
        }
    }
    const int width = stream->outputWidth();
    const int height = stream->outputHeight();
    steps.opened = hostNowSeconds();

    {
        std::lock_guard guard(lock_);
        outputSize_ = {double(width), double(height)};
    }
    fps_ = options.fps;
    makeTracksFile_ = options.assembleTracksFile;
    mixFastStart_ = options.mixFastStart;
    micDelay_ = std::isfinite(options.micDelaySeconds) ? std::clamp(options.micDelaySeconds, 0.0, 1.0) : 0.0;

    std::vector<std::int64_t> channels = planAudioTracks(options);
    WriterConfig writerConfig = writerConfigFor(options, width, height, channels);
    // The parts carry the mixed sound too, so the mixed file copies it instead of mixing and encoding at
    // the stop or on recovery.
    if (!channels.empty()) writerConfig.liveMixMicDelay = micTrack_ ? micDelay_ : 0.0;

    std::error_code ec;
    const bool folderExisted = std::filesystem::exists(dir, ec);
    FragmentedWriter::CreateError createError{};
    std::shared_ptr<RecordingSession> session =
        RecordingSession::create(dir, writerConfig, RecordingSession::Mode::safe, &createError);
    if (!session) return CaptureStartFailure{CaptureError::failed(FragmentedWriter::text(createError))};

    session->note(formatC("video %dx%d %s %lld fps, bitrate %lld, ceiling %s bit/s, system audio %s, mic %s", width,
                          height, options.hevc ? "hevc" : "h264", static_cast<long long>(options.fps),
                          static_cast<long long>(writerConfig.videoBitrate),
                          writerConfig.byteCeiling ? std::to_string(std::llround(*writerConfig.byteCeiling * 8)).c_str()
                                                   : "none",
                          options.systemAudio ? "true" : "false", micTrack_ ? "true" : "false"));
    {
        std::lock_guard guard(lock_);
        session_ = session;
        streamError_.reset();
    }
    if (options.recordingID) session->setRecordingID(options.recordingID);
    if (!micTrack_) micDelay_ = 0;
    else if (micDelay_ > 0) session->setMicDelay(micDelay_);
    session->prepare();
    steps.sessionMade = hostNowSeconds();

    // The sound joins on its own: the picture starts without waiting for the sound server or a device.
    beginAudioJoin(options);

    // Frames hop from the stream's thread onto the capture queue; the stream ends by itself only when
    // its window went away or the X connection broke.
    auto onFrame = [this](const SampleBuffer& frame) { queue_.async([this, frame] { routeFrame(frame); }); };
    auto onEnd = [this](ScreenError error) {
        const std::string text = error == ScreenError::noWindow ? "the recorded window is gone (closed)"
                                                                : std::string(screenErrorText(error));
        {
            std::lock_guard guard(lock_);
            streamError_ = text;
            notes_.push_back("voog katkes: " + text);
        }
        sessionNote("screen stream ended: " + text);
    };
    steps.streamStarted = hostNowSeconds();
    const bool refused = failStreamStart_.exchange(false);
    if (refused || !stream->start(onFrame, onEnd)) {
        stream->stop();
        stopAudioSources();
        undoFailedStart(dir, folderExisted);
        return CaptureStartFailure{CaptureError::failed("the screen stream did not start")};
    }
    {
        std::lock_guard guard(lock_);
        stream_ = std::move(stream);
    }
    // Pre-roll: wait (at most 2 s) for the first picture.
    for (int test = 0; test < kPrerollTests && prerollFrames_.load() == 0; ++test) std::this_thread::sleep_for(kPrerollSleep);
    steps.firstPicture = hostNowSeconds();

    std::optional<double> requested = options.startAtHost;
    if (options.startGated.value_or(false)) {
        session->note("ready for the shared start (several files)");
        const double readyAt = hostNowSeconds();
        const double maxWait = startGateMaxWait_.load();
        auto instant = gate_->arrive(maxWait);
        if (!instant) {
            requested.reset();
            session->note(formatC("no shared start instant within %.0f s of ready (app gone or start cancelled): "
                                  "started on its own",
                                  hostNowSeconds() - readyAt));
        } else {
            requested = instant;
            session->note(formatC("shared start instant received %.0f ms after ready", (hostNowSeconds() - readyAt) * 1000));
        }
    }
    if (requested && std::isfinite(*requested)) {
        const double delay = *requested - hostNowSeconds();
        sleepSeconds(std::min(delay, kLongestSleepToInstant));
    }

    queue_.sync([&] { startBlock(requested, steps); });
    startKeepalive();
    return std::nullopt;
}

void CaptureEngine::prepareAhead(const std::optional<CaptureOptions>& expected) {
    {
        std::lock_guard guard(aheadLock_);
        if (aheadClosed_) return;
        if (!expected && aheadWanted_) return;  // an expectation came before the defaults
        const CaptureOptions wanted = expected.value_or(CaptureOptions{});
        if (aheadWanted_ && sameAheadStream(*aheadWanted_, wanted)) return;
        aheadWanted_ = wanted;
        ++aheadWish_;
        if (!aheadThread_.joinable()) aheadThread_ = std::thread([this] { openAhead(); });
    }
    aheadChanged_.notify_all();
}

std::optional<CaptureOptions> CaptureEngine::openedAheadFor() {
    std::lock_guard guard(aheadLock_);
    if (aheadOpeningFor_ || !ahead_ || aheadWorkedOn_ != aheadWish_) return std::nullopt;
    return ahead_->expected;
}

std::optional<CaptureEngine::AheadStream> CaptureEngine::openAheadStream(const CaptureOptions& expected) {
    // A window may be gone or moved by the start; only a display or an area of one is worth opening.
    if (expected.target.kind == CaptureTarget::Kind::window || expected.fps < 1 || expected.fps > kMaxFps)
        return std::nullopt;
    auto source = openScreenSource();
    if (!source) return std::nullopt;
    ScreenStreamConfig config;
    config.fps = int(expected.fps);
    config.showsCursor = expected.showsCursor;
    config.pixelFormat = PixelFormat::yuv420p;
    config.openedAhead = true;
    ScreenRect displayBounds;
    if (resolveTarget(expected, *source.value(), config, displayBounds)) return std::nullopt;
    const ScreenRect read = sourceOf(config.target, displayBounds);
    std::tie(config.width, config.height) =
        outputSizeFor(read.width, read.height, 1, expected.maxWidth, expected.maxHeight);
    auto stream = source.value()->openStream(config);
    if (!stream) return std::nullopt;
    return AheadStream{std::move(stream.value()), config, displayBounds, expected};
}

void CaptureEngine::openAhead() {
    pthread_setname_np(pthread_self(), "korvanto.ahead");
    std::unique_lock guard(aheadLock_);
    for (;;) {
        aheadChanged_.wait(guard, [this] { return aheadClosed_ || aheadWorkedOn_ != aheadWish_; });
        // Once a start came, only what it waits for is still opened: the latest expectation, when it
        // waits for that one and nothing is there for it yet.
        if (aheadUnwanted_ || aheadWorkedOn_ == aheadWish_ || (aheadClosed_ && (ahead_ || aheadTaking_ != aheadWish_)))
            break;
        const std::uint64_t wish = aheadWish_;
        aheadWorkedOn_ = wish;
        const CaptureOptions wanted = *aheadWanted_;
        aheadOpeningFor_ = wanted;
        // The stream of an earlier expectation closes (its picture memory with it) before the next opens.
        std::optional<AheadStream> earlier = std::exchange(ahead_, std::nullopt);
        guard.unlock();
        earlier.reset();
        std::optional<AheadStream> made = openAheadStream(wanted);
        guard.lock();
        aheadOpeningFor_.reset();
        // Only the latest expectation is kept, or the one a start waits for; once a start went another
        // way (aheadUnwanted_), none.
        if (!aheadUnwanted_ && (wish == aheadWish_ || (aheadClosed_ && wish == aheadTaking_))) {
            ahead_ = std::exchange(made, std::nullopt);
        }
        aheadChanged_.notify_all();
        if (made) {
            // Unwanted or outdated: closed outside the lock.
            guard.unlock();
            made.reset();
            guard.lock();
        }
    }
    aheadDone_ = true;
    aheadChanged_.notify_all();
}

std::unique_ptr<ScreenStream> CaptureEngine::adoptAheadStream(const CaptureOptions& options,
                                                              const ScreenStreamConfig& config,
                                                              const ScreenRect& displayBounds, std::string& use) {
    // The stream open now when it may serve; else only a start that may match waits for the stream being
    // opened (or about to be); any other lets it go. Whatever is not taken closes outside the lock.
    std::optional<AheadStream> dropped;
    std::optional<AheadStream> ahead;
    {
        std::unique_lock guard(aheadLock_);
        aheadClosed_ = true;
        aheadChanged_.notify_all();
        const char* openMismatch = nullptr;
        if (ahead_) {
            openMismatch = aheadMismatch(ahead_->expected, options);
            if (openMismatch) dropped = std::exchange(ahead_, std::nullopt);
            else ahead = std::exchange(ahead_, std::nullopt);
        }
        if (!ahead) {
            // What is being opened, else the newest expectation not yet taken up, when it may serve
            // the start: the start waits for that one (a newer expectation may have come while an
            // older one still opens).
            const bool pending = aheadWorkedOn_ != aheadWish_;
            const char* openingMismatch = aheadOpeningFor_ ? aheadMismatch(*aheadOpeningFor_, options) : nullptr;
            const char* pendingMismatch = pending ? aheadMismatch(*aheadWanted_, options) : nullptr;
            if (aheadOpeningFor_ && !openingMismatch) aheadTaking_ = aheadWorkedOn_;
            else if (pending && !pendingMismatch) aheadTaking_ = aheadWish_;
            else {
                aheadUnwanted_ = true;
                use = pendingMismatch   ? pendingMismatch
                      : openingMismatch ? openingMismatch
                      : openMismatch    ? openMismatch
                                        : "none";
                return nullptr;
            }
            if (!aheadChanged_.wait_for(guard, kAheadWait, [this] { return ahead_ || aheadDone_; })) {
                aheadUnwanted_ = true;
                use = "dropped (still opening)";
                return nullptr;
            }
            ahead = std::exchange(ahead_, std::nullopt);
        }
        aheadUnwanted_ = true;  // taken: nothing more is opened
    }
    if (!ahead) {
        use = "none (its opening failed)";
        return nullptr;
    }
    const ScreenRect read = sourceOf(config.target, displayBounds);
    const auto [width, height] = outputSizeFor(read.width, read.height, 1, options.maxWidth, options.maxHeight);
    if (const char* mismatch = aheadMismatch(ahead->expected, options)) use = mismatch;
    else if (ahead->config.target.displayID != config.target.displayID) use = "dropped (another display)";
    else if (ahead->displayBounds != displayBounds || ahead->config.target.area != config.target.area ||
             ahead->stream->sourceRect() != read)
        use = "dropped (the display changed)";
    else if (ahead->stream->outputWidth() != width || ahead->stream->outputHeight() != height)
        use = "dropped (another size)";
    else {
        use = "adopted";
        return std::move(ahead->stream);
    }
    return nullptr;
}

void CaptureEngine::undoFailedStart(const std::filesystem::path& dir, bool folderExisted) {
    std::shared_ptr<RecordingSession> session;
    {
        std::lock_guard guard(lock_);
        session = std::move(session_);
        stream_.reset();
    }
    if (!session) return;
    // Close the writer, then take away what this start made: a manifest in state "recording" would
    // otherwise be offered for recovery although nothing was recorded.
    session->finishWriting(true);
    session.reset();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("manifest.json", 0) == 0 || name.rfind("part-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
    if (!folderExisted) std::filesystem::remove(dir, ec);  // only when empty
    appendNote("start undone: the recording session was closed and its files removed");
}

void CaptureEngine::startBlock(const std::optional<double>& requested, const StartSteps& steps) {
    auto session = this->session();
    const MediaTime now = hostNow();
    MediaTime origin = now;
    if (requested && std::isfinite(*requested)) origin = hostTimeFromSeconds(*requested);
    if (requested) {
        const double lateness = (now - origin).seconds() * 1000;
        session->note(formatC("shared start instant (several files): host %.3f, this file ready %+.0f ms %s",
                              origin.seconds(), lateness,
                              lateness > 50 ? "AFTER it (picture held from 0, sound from its first buffer)" : "before it"));
    }
    const double originSeconds = origin.seconds();
    session->note(formatC("start timing (ms): screen list %lld, video stream opened %lld, session %lld, video stream "
                          "started %lld, first picture %lld, origin %lld; engine total %lld; engine entered at host "
                          "%.3f; the sound joins on its own; screen stream opened ahead: %s",
                          roundedMs(steps.listed - steps.entry), roundedMs(steps.opened - steps.listed),
                          roundedMs(steps.sessionMade - steps.opened), roundedMs(steps.streamStarted - steps.sessionMade),
                          roundedMs(steps.firstPicture - steps.streamStarted), roundedMs(originSeconds - steps.firstPicture),
                          roundedMs(originSeconds - steps.entry), steps.entry, steps.openedAhead.c_str()));
    session->start(origin);
    origin_ = origin;
    watchFrom_ = originSeconds;
    audioOriginFixed(origin);
    if (lastFrame_) {
        // The newest pre-roll picture opens the recording at its origin.
        lastFrame_ = lastFrame_->withTiming(origin);
        lastFrameHost_ = origin;
        session->deliver(0, *lastFrame_, false);
    }
}

void CaptureEngine::startKeepalive() {
    queue_.sync([this] {
        keepalive_ = queue_.scheduleTimer(std::chrono::duration_cast<SerialQueue::Clock::duration>(
                                              std::chrono::duration<double>(kStillRepeatSeconds)),
                                          500ms, 50ms, [this] { keepaliveTick(); });
    });
}

// ---- capture queue ----

void CaptureEngine::routeFrame(const SampleBuffer& frame) {
    auto session = this->session();
    if (!session || !frame.isValid() || !frame.isVideo()) return;
    // Only new pictures: an idle frame repeats the previous one because nothing changed.
    if (frame.frameStatus() != FrameStatus::complete || !frame.frame()) return;
    audioTick(frame.presentationTime());
    if (!lastFrame_ && origin_ && *origin_ < frame.presentationTime()) {
        // The first picture came only after the origin (the pre-roll ended without one): it opens the
        // recording at its origin, as a pre-roll picture would.
        lastFrame_ = frame.withTiming(*origin_);
        lastFrameHost_ = *origin_;
        session->deliver(0, *lastFrame_, false);
        prerollFrames_.fetch_add(1);
        return;
    }
    prerollFrames_.fetch_add(1);
    if (!origin_) {
        // Pre-roll: the newest picture waits to open the recording at its origin. The session is not
        // asked (it may still be opening its encoder), so the start's origin never waits behind it.
        lastFrame_ = frame;
        lastFrameHost_ = frame.presentationTime();
        return;
    }
    // A picture less than half a period after the one before (the opening picture re-stamped at the
    // origin, then the first tick) is not written: frames never bunch up. Its content shows with the
    // next tick; the keep-alive and the cut repeat it meanwhile.
    const bool tooClose = lastFrame_ && (frame.presentationTime() - lastFrameHost_).seconds() < 0.5 / double(fps_);
    if (tooClose) {
        tooCloseFrames_.fetch_add(1);
        lastFrame_ = frame.withTiming(lastFrameHost_);
        return;
    }
    lastFrame_ = frame;
    lastFrameHost_ = frame.presentationTime();
    session->deliver(0, frame, false);
}

void CaptureEngine::keepaliveTick() {
    auto session = this->session();
    if (!session) return;
    const MediaTime now = hostNow();
    audioTick(now);
    if (lastFrame_ && (now - lastFrameHost_).seconds() >= kStillRepeatSeconds) {
        lastFrame_ = lastFrame_->withTiming(now);
        lastFrameHost_ = now;
        session->deliver(0, *lastFrame_, false);
    }
}

// ---- pause, resume ----

void CaptureEngine::pause(const MediaTime& at) {
    if (auto s = session()) {
        const MediaTime now = hostNow();
        s->pause(at.isNumeric() && at <= now ? at : now);
    }
    paused_.store(true);
}

void CaptureEngine::resume(const MediaTime& at) {
    if (auto s = session()) {
        const MediaTime now = hostNow();
        s->resume(at.isNumeric() && at <= now ? at : now);
    }
    paused_.store(false);
}

// ---- stop ----

MediaTime CaptureEngine::cutAt(std::optional<MediaTime> at) {
    keepalive_.cancel();
    const MediaTime now = hostNow();
    MediaTime cut = at && at->isNumeric() && *at <= now ? *at : now;
    auto session = this->session();
    const MediaTime closingStep(1, 600);
    const bool paused = paused_.load();
    if (paused || lastFrameHost_ < cut) {
        // The last picture lasts up to the cut: repeated just before it, unless it was taken less than
        // half a period before (frames never bunch up; the part writer's end time stretches it instead).
        if (lastFrame_ && !paused && session &&
            (cut - closingStep - lastFrameHost_).seconds() >= 0.5 / double(fps_)) {
            lastFrame_ = lastFrame_->withTiming(cut - closingStep);
            lastFrameHost_ = cut - closingStep;  // a frame still on its way, taken earlier, is not written
            session->deliver(0, *lastFrame_, true);
        }
    } else {
        const MediaTime moved = lastFrameHost_ + closingStep;
        if (session)
            session->note(formatC("stop cut moved %.1f ms after the click: frames captured after it were already written",
                                  (moved - cut).seconds() * 1000));
        cut = moved;
    }
    audioToCut(cut);
    watchFrom_ = 0;
    if (session) {
        session->pause(cut);
        expectedSeconds_.store(session->recordedSeconds(cut));
    } else {
        expectedSeconds_.store(0);
    }
    return cut;
}

void CaptureEngine::noteTicks(const std::filesystem::path& dir, const ScreenStream::Counters& ticks) {
    // Frames the screen delivered that the files do not hold: dropped on the way to the encoder.
    std::int64_t dropped = 0;
    if (auto manifest = Manifest::load(dir); manifest && !manifest->stats.empty()) {
        const TrackStats& video = manifest->stats[0];
        dropped = video.droppedLate + video.queueDropped + video.droppedOverCeiling + video.missingInFile;
    }
    dropped += tooCloseFrames_.load();
    Assembler::addNote(dir, formatC("screen ticks: asked %lld, captured %lld, skipped %lld, dropped %lld; new pictures %lld",
                                    static_cast<long long>(ticks.due), static_cast<long long>(ticks.ran),
                                    static_cast<long long>(ticks.skipped), static_cast<long long>(dropped),
                                    static_cast<long long>(prerollFrames_.load())));
}

CaptureStopResult CaptureEngine::stop(std::optional<MediaTime> at, bool assemble) {
    const double entered = hostNowSeconds();
    // 0. Sound still being set up joins first, so the cut reaches its tracks.
    awaitAudioJoin();
    queue_.sync([] {});
    const double joined = hostNowSeconds();
    // 1. A stop before the stream's first picture waits for it: the recording holds it from its origin
    // instead of holding no video at all.
    if (running_.load() && prerollFrames_.load() == 0) {
        const double waitFrom = hostNowSeconds();
        auto streaming = [this] {
            std::lock_guard guard(lock_);
            return stream_ && !streamError_;
        };
        while (prerollFrames_.load() == 0 && streaming() && hostNowSeconds() - waitFrom < kFirstPictureWaitSeconds)
            std::this_thread::sleep_for(10ms);
        queue_.sync([] {});  // a picture counted is routed
        if (prerollFrames_.load() == 0)
            sessionNote(formatC("stop: no picture came from the screen within %.1f s; the recording holds no video",
                                hostNowSeconds() - waitFrom));
        else
            sessionNote(formatC("stop came before the first picture: waited %.0f ms for it",
                                (hostNowSeconds() - waitFrom) * 1000));
    }
    // 2. The cut, on the capture queue so that no frame is routed meanwhile.
    const double waited = hostNowSeconds();
    queue_.sync([&] { cutAt(at); });
    const double cut = hostNowSeconds();
    // 3. Sound taken before the cut still on its way from the sound server reaches the session (which
    // drops what lies after the cut): waited for until every sourced track holds sound up to the cut, at
    // most kDrainSeconds. Pictures need no wait: a picture taken before the cut and routed after it is
    // not written (the cut's repeat stands for it), and the stream's stop below ends its thread.
    for (;;) {
        if (queue_.sync([this] { return soundReachedCut(); })) break;
        if (hostNowSeconds() - cut >= kDrainSeconds) break;
        std::this_thread::sleep_for(5ms);
    }
    const double drained = hostNowSeconds();
    // 4. The sources.
    std::unique_ptr<ScreenStream> stream;
    {
        std::lock_guard guard(lock_);
        stream = std::move(stream_);
    }
    if (stream) stream->stop();
    const double screenStopped = hostNowSeconds();
    stopAudioSources();
    queue_.sync([] {});  // every frame already handed over has been routed
    const double soundStopped = hostNowSeconds();
    const std::optional<ScreenStream::Counters> ticks =
        stream ? std::optional<ScreenStream::Counters>(stream->counters()) : std::nullopt;
    stream.reset();

    // 5. Finishing, on this thread: the capture queue stays free for the readings.
    CaptureStopResult result;
    auto session = this->session();
    const bool wasRunning = running_.exchange(false);
    if (!session || !wasRunning) return result;
    session->finishWriting(!assemble);
    const double written = hostNowSeconds();
    result.diskFull = session->diskFull();
    const std::filesystem::path dir = session->dir();
    if (ticks) noteTicks(dir, *ticks);
    Assembler::addNote(dir, formatC("stop trace (ms): sound join %lld, first picture %lld, cut %lld, drain %lld, screen "
                                    "stream %lld, sound sources %lld, parts finished %lld; engine total %lld",
                                    roundedMs(joined - entered), roundedMs(waited - joined), roundedMs(cut - waited),
                                    roundedMs(drained - cut), roundedMs(screenStopped - drained),
                                    roundedMs(soundStopped - screenStopped), roundedMs(written - soundStopped),
                                    roundedMs(written - entered)));
    if (!assemble) return result;

    {
        std::lock_guard guard(lock_);
        assemblyProgress_ = 0.0;
    }
    const auto fastStart = !mixFastStart_ ? Assembler::FastStart::undecided
                                          : (*mixFastStart_ ? Assembler::FastStart::yes : Assembler::FastStart::no);
    MediaError failure;
    result.mixed = Assembler::assembleMixed(
        dir, "mix.mp4", fastStart, micDelay_,
        [this](double fraction) {
            std::lock_guard guard(lock_);
            assemblyProgress_ = fraction;
        },
        nullptr, &failure);
    if (makeTracksFile_ || !result.mixed) result.tracks = Assembler::assemble(dir, "final.mp4", &failure);
    // Parts that fitted and files that did not: the disk is full all the same, and the stop says so.
    if (!result.mixed && !result.tracks && failure.isDiskFull()) result.diskFull = true;
    {
        std::lock_guard guard(lock_);
        assemblyProgress_.reset();
    }
    return result;
}

}  // namespace korvanto
