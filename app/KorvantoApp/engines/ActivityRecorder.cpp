#include "app/KorvantoApp/engines/ActivityRecorder.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <system_error>

#include "core/assembly/Assembler.h"
#include "platform/input/InputMonitor.h"
#include "platform/desktop/RootWindowWatch.h"

namespace korvanto {
namespace {

using ActivityLog::Event;
using ActivityLog::Geometry;

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

bool screenMode(RecordMode mode) {
    return mode == RecordMode::display || mode == RecordMode::area || mode == RecordMode::window;
}

// Seconds since the system started, on the clock the host clock counts from.
double systemUptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Rounded to the nearest integer, halves away from zero.
std::int64_t roundedDelta(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::round(v);
    if (r > 9e18) return std::int64_t{9'000'000'000'000'000'000};
    if (r < -9e18) return -std::int64_t{9'000'000'000'000'000'000};
    return static_cast<std::int64_t>(r);
}

bool typingKey(ActivityLog::KeyClass cls) {
    return cls == ActivityLog::KeyClass::character || cls == ActivityLog::KeyClass::ret ||
           cls == ActivityLog::KeyClass::back;
}

}  // namespace

ActivityRecorder::ActivityRecorder(Inputs inputs, Sources sources)
    : inputs_(std::move(inputs)),
      sources_(std::move(sources)),
      axQueue_(std::make_unique<SerialQueue>("korvanto.activity.ax")),
      pollQueue_(std::make_unique<SerialQueue>("korvanto.activity.poll")) {}

ActivityRecorder::~ActivityRecorder() { close(); }

bool ActivityRecorder::mayLog(bool enabled, bool consent, RecordMode mode, bool needsConsent) {
    return enabled && screenMode(mode) && (consent || !needsConsent);
}

bool ActivityRecorder::needsConsentQuestion(bool enabled, bool consent, RecordMode mode, bool needsConsent) {
    return enabled && needsConsent && !consent && screenMode(mode);
}

bool ActivityRecorder::open(const std::filesystem::path& dir, const std::string& recordingID,
                            const CaptureOptions& options, const std::string& appVersion, bool clicksBaked,
                            bool ax) {
    close();

    std::uint32_t display = options.displayID ? *options.displayID : (inputs_.mainDisplay ? inputs_.mainDisplay() : 0);
    Rect bounds = inputs_.displayBounds(display);
    std::optional<Rect> windowFrame;
    if (options.target.kind == CaptureTarget::Kind::window) windowFrame = inputs_.windowFrame(options.target.window);
    Rect rect = Geometry::captureRect(options.target, bounds, windowFrame);
    const char* mode = options.target.kind == CaptureTarget::Kind::area     ? "area"
                       : options.target.kind == CaptureTarget::Kind::window ? "window"
                                                                            : "display";
    std::optional<std::uint32_t> window;
    if (options.target.kind == CaptureTarget::Kind::window) window = options.target.window;
    Geometry geometry = Geometry::make(mode, display, bounds, inputs_.displayScale(display), rect, window);

    ActivityLog::Signals signals;
    signals.keys = inputs_.keysTrusted();
    signals.ax = inputs_.elementDetection && inputs_.axTrusted() && ax;
    signals.cursorShape = false;

    double hostT0 = inputs_.now();
    double uptimeMinusHost = systemUptime() - hostT0;
    auto header = ActivityLog::Header::make(recordingID, appVersion, std::chrono::system_clock::now(), hostT0,
                                            uptimeMinusHost, geometry, options.showsCursor, clicksBaked, signals);
    auto created = ActivityLogWriter::create(dir / ActivityLog::fileName, header, flushInterval, fsyncInterval,
                                             ceilingBytes);
    if (!created.writer) return false;
    std::shared_ptr<ActivityLogWriter> writer(std::move(created.writer));

    // The callbacks run on the writer's queue; the writer is closed before the recorder goes away.
    writer->setOnFailure([this](const std::string& reason) {
        std::lock_guard guard(lock_);
        notes_.push_back("activity log stopped: " + reason);
    });
    writer->setOnCeiling([this] {
        std::lock_guard guard(lock_);
        notes_.push_back("activity log reached " + std::to_string(ceilingBytes >> 20) +
                         " MB: cursor lines left out from here");
    });

    bool secure = inputs_.secureInput();
    {
        std::lock_guard guard(lock_);
        writer_ = writer;
        dir_ = dir;
        rect_ = rect;
        geometry_ = geometry;
        target_ = options.target;
        lastCursor_.reset();
        cursorInside_ = false;
        scrollStart_.reset();
        frontPID_.reset();
        frontBundle_.reset();
        frontFrame_.reset();
        lastTypingKey_ = -std::numeric_limits<double>::infinity();
        secureCached_ = secure;
        axEnabled_ = signals.ax;
        axDropped_ = 0;
        axQueried_ = 0;
        secureSkipped_ = 0;
        notes_.clear();
    }
    if (inputs_.live) startLive(signals.keys);
    pollApp();
    return true;
}

void ActivityRecorder::markStarted() {
    if (auto writer = currentWriter()) append(writer, Event::rec(writer->t(inputs_.now())));
}

void ActivityRecorder::markPause(bool paused) {
    if (auto writer = currentWriter()) append(writer, Event::pause(writer->t(inputs_.now()), paused));
    if (auto writer = currentWriter()) writer->sync();
}

void ActivityRecorder::close() {
    stopLive();
    flushScroll(true, std::nullopt);
    std::shared_ptr<ActivityLogWriter> writer;
    std::optional<std::filesystem::path> dir;
    std::vector<std::string> notes;
    {
        std::lock_guard guard(lock_);
        writer = std::move(writer_);
        writer_.reset();
        dir = std::move(dir_);
        dir_.reset();
    }
    if (!writer) return;
    writer->close(writer->t(inputs_.now()));
    std::int64_t skipped = 0;
    {
        // Taken after the writer closed, so a failure it reported while closing is among them.
        std::lock_guard guard(lock_);
        notes = std::move(notes_);
        notes_.clear();
        skipped = secureSkipped_;
    }
    if (skipped > 0)
        notes.push_back("activity log: " + std::to_string(skipped) + " clicks/keys left out while secure input was on");
    if (auto dropped = writer->ceilingDropped(); dropped >= 1)
        notes.push_back("activity log: " + std::to_string(dropped) + " cursor lines left out above the ceiling");
    std::error_code error;
    if (dir && std::filesystem::is_directory(*dir, error)) {
        for (const auto& note : notes) Assembler::addNote(*dir, note);
    }
}

// MARK: live capture

void ActivityRecorder::startLive(bool keys) {
    bool window = false;
    {
        std::lock_guard guard(lock_);
        window = target_.kind == CaptureTarget::Kind::window;
    }
    if (sources_.input) {
        auto token = sources_.input->addListener([this](const InputEvent& event) { handle(event); }, keys);
        std::lock_guard guard(lock_);
        inputToken_ = token;
    }
    if (sources_.desktop) {
        auto token = sources_.desktop->addListener([this](RootWindowWatch::Change change) {
            if (change == RootWindowWatch::Change::activeWindow) {
                pollQueue_->async([this] { pollApp(); });
            } else {
                pollQueue_->async([this] { refreshGeometry(); });
            }
        });
        std::lock_guard guard(lock_);
        desktopToken_ = token;
    }
    pollQueue_->sync([this, window] {
        windowTarget_ = window;
        fast_ = true;
        idleTicks_ = 0;
        lastAppPoll_ = 0;
        lastGeometryPoll_ = 0;
    });
    std::lock_guard guard(lock_);
    timerRunning_ = true;
    pollTimer_ = pollQueue_->scheduleTimer(std::chrono::steady_clock::duration::zero(), seconds(fastPollInterval),
                                           std::chrono::milliseconds(2), [this] { tick(); });
}

void ActivityRecorder::stopLive() {
    std::optional<std::uint64_t> inputToken, desktopToken;
    bool hadTimer = false;
    {
        std::lock_guard guard(lock_);
        inputToken = std::exchange(inputToken_, std::nullopt);
        desktopToken = std::exchange(desktopToken_, std::nullopt);
        hadTimer = timerRunning_;
        timerRunning_ = false;
        pollTimer_.cancel();
    }
    // Removal waits for a listener call that is running, so nothing is handled after this.
    if (inputToken && sources_.input) sources_.input->removeListener(*inputToken);
    if (desktopToken && sources_.desktop) sources_.desktop->removeListener(*desktopToken);
    if (hadTimer) {
        std::lock_guard guard(lock_);
        pollTimer_ = QueueTimer();
    }
    drainQueues();
}

void ActivityRecorder::drainQueues() {
    pollQueue_->sync([] {});
    axQueue_->sync([] {});
}

void ActivityRecorder::scheduleTimer(bool fast) {
    std::lock_guard guard(lock_);
    if (!timerRunning_) return;
    double interval = fast ? fastPollInterval : slowPollInterval;
    auto leeway = fast ? std::chrono::milliseconds(2) : std::chrono::milliseconds(10);
    pollTimer_ = pollQueue_->scheduleTimer(seconds(interval), seconds(interval), leeway, [this] { tick(); });
}

void ActivityRecorder::tick() {
    bool moved = pollCursor();
    double now = inputs_.now();
    if (now - lastAppPoll_ >= appPollSpacing) {
        lastAppPoll_ = now;
        pollApp();
    }
    if (windowTarget_ && now - lastGeometryPoll_ >= geometryPollSpacing) {
        lastGeometryPoll_ = now;
        refreshGeometry();
    }
    if (moved) {
        idleTicks_ = 0;
        if (!fast_) {
            fast_ = true;
            scheduleTimer(true);
        }
    } else {
        ++idleTicks_;
        if (fast_ && idleTicks_ >= idleTicksBeforeSlowing) {
            fast_ = false;
            scheduleTimer(false);
        }
    }
}

bool ActivityRecorder::fastPolling() const {
    return pollQueue_->sync([this] { return fast_; });
}

// MARK: events

void ActivityRecorder::handle(const InputEvent& event) {
    switch (event.kind) {
        case InputEvent::Kind::buttonDown:
        case InputEvent::Kind::buttonUp: {
            int button = event.button == 1 ? 0 : event.button == 3 ? 1 : 2;
            int clicks = event.clickCount < 2 ? 1 : event.clickCount;
            mouse(event.kind == InputEvent::Kind::buttonDown, button, clicks, {event.x, event.y}, event.time,
                  event.own);
            break;
        }
        case InputEvent::Kind::key:
            key(event.keysym, event.modifiers, false, event.time);
            break;
        case InputEvent::Kind::scroll: {
            double factor = event.precise ? 1 : lineScrollFactor;
            scroll(event.dx * factor, event.dy * factor, {event.x, event.y}, event.time);
            break;
        }
    }
}

void ActivityRecorder::mouse(bool down, int button, int clickCount, Point at, double time, bool own) {
    auto writer = currentWriter();
    if (!writer) return;
    if (inputs_.secureInput()) {
        std::lock_guard guard(lock_);
        ++secureSkipped_;
        secureCached_ = true;
        return;
    }
    Rect rect;
    {
        std::lock_guard guard(lock_);
        rect = rect_;
    }
    auto position = Geometry::normalize(at, rect);
    if (!position) return;
    auto t = writer->t(time);
    if (down) {
        append(writer, Event::down(t, position->first, position->second, button, std::max(clickCount, 1), own));
    } else {
        append(writer, Event::up(t, position->first, position->second, button, own));
    }
    if (down && button == 0 && !own) {
        auto lookup = inputs_.axElementAt;
        requestAX(t, false, [lookup, at]() -> std::optional<Element> {
            return lookup ? lookup(at) : std::nullopt;
        });
    }
}

void ActivityRecorder::key(std::uint32_t keysym, std::uint32_t x11Modifiers, bool isRepeat, double time) {
    if (isRepeat) return;
    auto writer = currentWriter();
    if (!writer) return;
    if (inputs_.secureInput()) {
        std::lock_guard guard(lock_);
        ++secureSkipped_;
        secureCached_ = true;
        return;
    }
    auto classified = ActivityLog::classifyKeysym(keysym, ActivityLog::Modifiers::fromX11State(x11Modifiers));
    auto t = writer->t(time);
    append(writer, Event::key(t, classified.cls, classified.mods));
    if (!typingKey(classified.cls)) return;
    double gap = 0;
    {
        std::lock_guard guard(lock_);
        gap = time - lastTypingKey_;
        lastTypingKey_ = time;
    }
    if (gap > typingPause) {
        auto lookup = inputs_.axFocused;
        requestAX(t, true, [lookup]() -> std::optional<Element> { return lookup ? lookup() : std::nullopt; });
    }
}

void ActivityRecorder::scroll(double dx, double dy, Point at, double time) {
    Rect rect;
    {
        std::lock_guard guard(lock_);
        if (!writer_ || secureCached_) return;
        rect = rect_;
    }
    if (!Geometry::normalize(at, rect)) return;
    flushScroll(false, time);
    std::lock_guard guard(lock_);
    if (!scrollStart_) {
        scrollStart_ = time;
        scrollDX_ = 0;
        scrollDY_ = 0;
    }
    scrollDX_ += dx;
    scrollDY_ += dy;
}

void ActivityRecorder::flushScroll(bool force, std::optional<double> now) {
    double current = now ? *now : inputs_.now();
    double start = 0;
    std::int64_t dx = 0, dy = 0;
    std::shared_ptr<ActivityLogWriter> writer;
    {
        std::lock_guard guard(lock_);
        if (!scrollStart_ || !(force || current - *scrollStart_ >= scrollBurst)) return;
        start = *scrollStart_;
        scrollStart_.reset();
        dx = roundedDelta(scrollDX_);
        dy = roundedDelta(scrollDY_);
        writer = writer_;
    }
    if ((dx == 0 && dy == 0) || !writer) return;
    append(writer, Event::scroll(writer->t(start), dx, dy));
}

bool ActivityRecorder::pollCursor() {
    if (!currentWriter()) return false;
    flushScroll(false, std::nullopt);
    {
        std::lock_guard guard(lock_);
        if (secureCached_) return false;
    }
    auto position = inputs_.cursor ? inputs_.cursor() : std::nullopt;
    if (!position) return false;
    double now = inputs_.now();
    std::shared_ptr<ActivityLogWriter> writer;
    std::optional<Event> event;
    {
        std::lock_guard guard(lock_);
        if (lastCursor_ && std::fabs(position->x - lastCursor_->x) < 1 && std::fabs(position->y - lastCursor_->y) < 1)
            return false;
        lastCursor_ = position;
        writer = writer_;
        if (!writer) return false;
        auto normalized = Geometry::normalize(*position, rect_);
        if (!normalized) {
            if (cursorInside_) {
                cursorInside_ = false;
                event = Event::moveOut(writer->t(now));
            }
        } else {
            cursorInside_ = true;
            event = Event::move(writer->t(now), normalized->first, normalized->second);
        }
    }
    if (!event) return false;
    append(writer, *event);
    return event->kind == Event::Kind::move;
}

void ActivityRecorder::pollApp() {
    if (!currentWriter()) return;
    bool secure = inputs_.secureInput();
    {
        std::lock_guard guard(lock_);
        secureCached_ = secure;
    }
    if (secure) return;
    auto app = inputs_.frontApp ? inputs_.frontApp() : std::nullopt;
    if (!app) return;
    auto frame = inputs_.frontWindowFrame ? inputs_.frontWindowFrame(app->pid) : std::nullopt;
    std::shared_ptr<ActivityLogWriter> writer;
    Rect rect;
    {
        std::lock_guard guard(lock_);
        if (frontBundle_ == app->bundle && frontPID_ == app->pid && frontFrame_ == frame) return;
        frontBundle_ = app->bundle;
        frontPID_ = app->pid;
        frontFrame_ = frame;
        writer = writer_;
        rect = rect_;
    }
    if (!writer) return;
    std::optional<std::vector<std::int64_t>> normalized;
    if (frame) normalized = Geometry::normalize(*frame, rect);
    append(writer, Event::app(writer->t(inputs_.now()), app->bundle, normalized));
}

void ActivityRecorder::refreshGeometry() {
    std::optional<Geometry> old;
    CaptureTarget target;
    {
        std::lock_guard guard(lock_);
        if (!writer_ || !geometry_) return;
        old = geometry_;
        target = target_;
    }
    Rect bounds = inputs_.displayBounds(old->display);
    std::optional<Rect> windowFrame;
    if (old->window) windowFrame = inputs_.windowFrame(*old->window);
    Rect rect = Geometry::captureRect(target, bounds, windowFrame);
    if (rect == Rect{}) return;
    if (rect == old->rectValue() && bounds == old->displayBoundsValue()) return;
    Geometry geometry = Geometry::make(old->mode, old->display, bounds, inputs_.displayScale(old->display), rect,
                                       old->window);
    std::shared_ptr<ActivityLogWriter> writer;
    {
        std::lock_guard guard(lock_);
        geometry_ = geometry;
        rect_ = rect;
        writer = writer_;
    }
    if (writer) append(writer, Event::geometryChange(writer->t(inputs_.now()), geometry));
}

// MARK: accessibility

void ActivityRecorder::requestAX(std::int64_t t, bool focus, std::function<std::optional<Element>()> lookup) {
    {
        std::lock_guard guard(lock_);
        if (!axEnabled_) return;
        if (axBusy_) {
            ++axDropped_;
            return;
        }
        axBusy_ = true;
        ++axQueried_;
    }
    axQueue_->async([this, t, focus, lookup = std::move(lookup)] {
        auto element = lookup();
        std::shared_ptr<ActivityLogWriter> writer;
        Rect rect;
        bool secure = false;
        {
            std::lock_guard guard(lock_);
            writer = writer_;
            rect = rect_;
            secure = secureCached_;
        }
        if (writer && element && !secure) {
            auto role = ActivityLog::safeRole(element->role);
            auto frame = Geometry::normalize(element->frame, rect);
            if (!frame.empty())
                append(writer, focus ? Event::focus(t, role, frame) : Event::element(t, role, frame));
        }
        std::lock_guard guard(lock_);
        axBusy_ = false;
    });
}

// MARK: helpers

void ActivityRecorder::append(const std::shared_ptr<ActivityLogWriter>& writer, const ActivityLog::Event& event) {
    writer->append(event);
}

std::shared_ptr<ActivityLogWriter> ActivityRecorder::currentWriter() const {
    std::lock_guard guard(lock_);
    return writer_;
}

bool ActivityRecorder::isOpen() const { return currentWriter() != nullptr; }

std::optional<std::filesystem::path> ActivityRecorder::dir() const {
    std::lock_guard guard(lock_);
    return dir_;
}

std::int64_t ActivityRecorder::axDropped() const {
    std::lock_guard guard(lock_);
    return axDropped_;
}

std::int64_t ActivityRecorder::axQueried() const {
    std::lock_guard guard(lock_);
    return axQueried_;
}

std::int64_t ActivityRecorder::secureSkipped() const {
    std::lock_guard guard(lock_);
    return secureSkipped_;
}

}  // namespace korvanto
