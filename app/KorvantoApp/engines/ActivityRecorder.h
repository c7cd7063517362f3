#pragma once
// The activity recorder: writes, next to a screen recording, the activity log "activity.jsonl" of what
// the user did while recording — cursor positions, clicks, key classes (never characters), scrolls, the
// front application and its window, changes of the capture geometry, the accessibility elements under
// clicks and under the keyboard focus, and the start, pause and end markers. The log feeds the automatic
// zoom.
//
// One recorder lives for the whole run of the application. Its owner opens a log for a session folder
// (`open`), marks the start and pauses, and closes it (`close`), which files the recorder's diagnostic
// notes in the session's manifest. Everything the recorder samples from the live system goes through
// `Inputs`, a set of replaceable probes, and the live event sources in `Sources`, so that it can be
// driven without a desktop; `liveInputs` and `liveSources` wire both to the desktop.
//
// Threads: every public operation may be called from any thread, except `close` and `open` (which may
// close), which must not be called from the recorder's own queues. One lock guards all state and is held
// only for short sections; the log writer is called outside it. The cursor poll runs on the serial queue
// "korvanto.activity.poll", accessibility lookups one at a time on "korvanto.activity.ax", input events
// on the input monitor's thread, front-application and display notifications on the root watch's thread
// (they only queue work on the poll queue).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "core/activity/ActivityLog.h"
#include "core/activity/ActivityLogWriter.h"
#include "core/capture/CaptureOptions.h"
#include "platform/exec/SerialQueue.h"

namespace korvanto {

class A11yClient;
class InputMonitor;
class RootWindowWatch;
class ScreenSource;
class SecureInputProbe;
class WindowFrames;
struct InputEvent;

class ActivityRecorder {
public:
    // An accessibility element: its role as the application gives it (reduced to a safe name when
    // written) and its frame in global points.
    struct Element {
        std::optional<std::string> role;
        Rect frame;
    };
    struct FrontApp {
        std::string bundle;  // the application id, "pid" when it has none
        std::int32_t pid = 0;
    };

    // The probes of the live system, fixed at construction; every one must be set. Rectangles and points
    // are global points (root-window pixels), origin at the top left, y downwards; times host-clock
    // seconds. Nothing keeps the process awake for the poll: Linux does not nap background processes.
    struct Inputs {
        std::function<double()> now;
        std::function<std::optional<Point>()> cursor;
        std::function<bool()> secureInput;      // a password field, a keyboard grab or a terminal without echo
        std::function<bool()> axTrusted;        // element lookups can be made
        std::function<bool()> keysTrusted;      // other applications' keys are received
        bool elementDetection = true;
        std::function<Rect(std::uint32_t display)> displayBounds;
        std::function<double(std::uint32_t display)> displayScale;
        std::function<std::optional<Rect>(std::uint32_t window)> windowFrame;
        std::function<std::optional<FrontApp>()> frontApp;
        std::function<std::optional<Rect>(std::int32_t pid)> frontWindowFrame;
        std::function<std::optional<Element>(Point)> axElementAt;
        std::function<std::optional<Element>()> axFocused;
        bool live = true;  // false: `open` starts no live capture (no listeners, no poll timer)
        // The display a recording without a display id records (the primary one).
        std::function<std::uint32_t()> mainDisplay;
    };

    // Where live events come from while a log is open; a missing source is skipped.
    struct Sources {
        std::shared_ptr<InputMonitor> input;     // buttons, keys, scrolls of every application
        std::shared_ptr<RootWindowWatch> desktop; // front-application and display changes
    };

    // The live facilities the default probes and sources use, opened once and shared.
    struct LiveSystem {
        std::shared_ptr<InputMonitor> input;
        std::shared_ptr<RootWindowWatch> desktop;
        std::shared_ptr<WindowFrames> frames;
        std::shared_ptr<ScreenSource> screens;
        std::shared_ptr<A11yClient> a11y;  // null without an accessibility bus
        std::shared_ptr<SecureInputProbe> secure;  // keyboard grabs and terminals without echo
        // Opens what can be opened on the given X display ("" = $DISPLAY); missing parts stay null.
        static LiveSystem open(const std::string& displayName = "");
    };
    static Inputs liveInputs(const LiveSystem& system);
    static Sources liveSources(const LiveSystem& system);

    // Timing of the live capture.
    static constexpr double fastPollInterval = 1.0 / 60, slowPollInterval = 0.1;
    static constexpr int idleTicksBeforeSlowing = 60;
    static constexpr double appPollSpacing = 0.5, geometryPollSpacing = 0.1, scrollBurst = 0.1;
    static constexpr double lineScrollFactor = 10, typingPause = 1.5;
    static constexpr double flushInterval = 1.0, fsyncInterval = 10.0;
    static constexpr std::int64_t ceilingBytes = std::int64_t{64} << 20;

    explicit ActivityRecorder(Inputs inputs, Sources sources = {});
    // Closes an open log (end marker and notes written).
    ~ActivityRecorder();
    ActivityRecorder(const ActivityRecorder&) = delete;
    ActivityRecorder& operator=(const ActivityRecorder&) = delete;

    // Whether a recording gets a log: logging on, a screen mode (display, area, window), and consent
    // given or not needed.
    static bool mayLog(bool enabled, bool consent, RecordMode mode, bool needsConsent);
    static bool needsConsentQuestion(bool enabled, bool consent, RecordMode mode, bool needsConsent);

    // Opens a log in the session folder (closing the previous one first); false when the file cannot be
    // created (it already exists, the folder is gone), in which case the recorder stays closed and the
    // recording goes on without a log.
    bool open(const std::filesystem::path& dir, const std::string& recordingID, const CaptureOptions& options,
              const std::string& appVersion, bool clicksBaked, bool ax);
    // The recording started.
    void markStarted();
    // The recording paused (true) or resumed (false); the marker is on disk when this returns.
    void markPause(bool paused);
    // Ends live capture (waiting for running polls and lookups), writes the end marker, closes the log
    // and appends the notes to the session's manifest when the folder still exists.
    void close();

    // Per-kind steps of the live capture, public so that tests can drive them. Positions in global
    // points, times host-clock seconds. `button`: 0 left, 1 right, 2 any other.
    void handle(const InputEvent& event);
    void mouse(bool down, int button, int clickCount, Point at, double time, bool own);
    void key(std::uint32_t keysym, std::uint32_t x11Modifiers, bool isRepeat, double time);
    void scroll(double dx, double dy, Point at, double time);
    void flushScroll(bool force, std::optional<double> now);
    bool pollCursor();
    void pollApp();
    void refreshGeometry();
    // One tick of the cursor poll (on the poll queue while live; tests with `live` off call it directly).
    void tick();
    // True while the poll runs at its fast rate.
    bool fastPolling() const;
    // Waits until the poll and accessibility queues have run everything queued so far.
    void drainQueues();

    const Inputs& inputs() const { return inputs_; }
    bool isOpen() const;
    std::optional<std::filesystem::path> dir() const;
    std::int64_t axDropped() const;
    std::int64_t axQueried() const;
    std::int64_t secureSkipped() const;

    // Asks for one accessibility lookup for the event at `t`; dropped (and counted) while one runs.
    void requestAX(std::int64_t t, bool focus, std::function<std::optional<Element>()> lookup);

private:
    void startLive(bool keys);
    void stopLive();
    void scheduleTimer(bool fast);
    void append(const std::shared_ptr<ActivityLogWriter>& writer, const ActivityLog::Event& event);
    std::shared_ptr<ActivityLogWriter> currentWriter() const;

    const Inputs inputs_;
    const Sources sources_;

    mutable std::mutex lock_;
    std::shared_ptr<ActivityLogWriter> writer_;
    std::optional<std::filesystem::path> dir_;
    std::int64_t axDropped_ = 0;
    std::int64_t axQueried_ = 0;
    std::int64_t secureSkipped_ = 0;
    Rect rect_;
    std::optional<ActivityLog::Geometry> geometry_;
    CaptureTarget target_;
    std::optional<Point> lastCursor_;
    bool cursorInside_ = false;
    std::optional<double> scrollStart_;
    double scrollDX_ = 0;
    double scrollDY_ = 0;
    double lastTypingKey_ = -std::numeric_limits<double>::infinity();
    std::optional<std::int32_t> frontPID_;
    std::optional<std::string> frontBundle_;
    std::optional<Rect> frontFrame_;
    bool secureCached_ = false;
    bool axEnabled_ = false;
    bool axBusy_ = false;
    std::vector<std::string> notes_;
    std::optional<std::uint64_t> inputToken_;
    std::optional<std::uint64_t> desktopToken_;
    QueueTimer pollTimer_;
    bool timerRunning_ = false;
    // The poll's own values (fast mode, idle ticks, last polls), set at the start of live capture.
    bool fast_ = true;
    int idleTicks_ = 0;
    double lastAppPoll_ = 0;
    double lastGeometryPoll_ = 0;
    bool windowTarget_ = false;

    // Declared last: destroyed (drained) first, while everything their work touches still exists.
    std::unique_ptr<SerialQueue> axQueue_;
    std::unique_ptr<SerialQueue> pollQueue_;
};

}  // namespace korvanto
