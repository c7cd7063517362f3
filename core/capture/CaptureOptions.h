#pragma once
// The recording request and its failures: what to capture (CaptureTarget), how (CaptureOptions), why a
// start failed (CaptureError), and the recordable windows (WindowInfo, WindowState).
//
// CaptureOptions travels as the member "options" of the recorder helper's "start" line, so its JSON form
// is a wire format shared by the application and the helper: change it only in step on both sides.
// Plain values; usable on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/session/JsonText.h"

namespace korvanto {

// Points in a display's or the desktop's coordinate space (X11: pixels of the root window).
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// An origin and a size; a negative width or height extends the rectangle towards smaller coordinates
// (minX/maxX/... account for that, like the platform rectangles the formats were designed around).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;

    double minX() const { return width < 0 ? x + width : x; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxX() const { return width < 0 ? x : x + width; }
    double maxY() const { return height < 0 ? y : y + height; }
    double absWidth() const { return width < 0 ? -width : width; }
    double absHeight() const { return height < 0 ? -height : height; }
    bool isEmpty() const { return width == 0 || height == 0; }
    // True when the rectangles share a region of non-zero area.
    bool intersects(const Rect& other) const;
    // The point lies inside, the minimum edges included and the maximum edges excluded.
    bool contains(Point p) const;
    Point center() const { return {minX() + absWidth() / 2, minY() + absHeight() / 2}; }
    // The common part; nullopt when the rectangles do not overlap (touching edges give a zero-size rect).
    std::optional<Rect> intersection(const Rect& other) const;
    // The smallest rectangle with whole-number edges that contains this one.
    Rect integral() const;
};

// Smallest width and height of an area that may be recorded, in points.
inline constexpr double minAreaSide = 4;

// What to capture.
struct CaptureTarget {
    enum class Kind { display, area, window };

    Kind kind = Kind::display;
    Rect area;                 // only for `area`: relative to the display's origin
    std::uint32_t window = 0;  // only for `window`: the X window id

    static CaptureTarget display() { return {}; }
    static CaptureTarget ofArea(Rect r) { return {Kind::area, r, 0}; }
    static CaptureTarget ofWindow(std::uint32_t id) { return {Kind::window, {}, id}; }

    // Same case and equal payloads; the unused payloads of a case are not compared.
    bool operator==(const CaptureTarget& other) const;
};

// The whole recording request. Field order is the order in which the encoder writes them.
struct CaptureOptions {
    CaptureTarget target;
    std::optional<std::int64_t> maxHeight;
    bool hevc = false;
    std::optional<std::int64_t> videoBitrate;
    std::optional<double> keyframeSeconds;
    std::optional<double> rateLimitWindowSeconds;
    std::optional<std::uint32_t> displayID;  // the RandR output id; absent: the primary output
    std::int64_t maxWidth = 1920;
    std::int64_t fps = 30;
    bool showsCursor = true;
    bool systemAudio = true;
    std::optional<std::string> microphoneUID;
    bool systemAudioFromAllApps = false;
    bool assembleTracksFile = true;
    std::optional<bool> mixFastStart;
    bool enforceSizeCeiling = true;
    double micDelaySeconds = 0;
    std::optional<std::int32_t> excludeAudioOfPID;
    std::optional<std::vector<std::string>> systemAudioApps;
    std::optional<std::string> recordingID;
    std::optional<std::vector<std::string>> systemAudioExcludedApps;
    std::optional<double> startAtHost;
    std::optional<bool> startGated;
    std::optional<bool> systemAudioUnheard;

    bool operator==(const CaptureOptions&) const = default;
};

// Why a capture could not start. The case name is the error kind of the helper protocol and
// `description()` its message; the texts are fixed and not localized here.
struct CaptureError {
    enum class Kind {
        captureFailed,
        noScreenPermission,
        noDisplay,
        alreadyRunning,
        screenLockedOrAsleep,
        noWindow,
        areaTooSmall,
    };

    Kind kind = Kind::captureFailed;
    std::string detail;  // only for captureFailed: the underlying failure's text

    static CaptureError failed(std::string why) { return {Kind::captureFailed, std::move(why)}; }

    std::string description() const;
    std::string caseName() const;
    bool operator==(const CaptureError&) const = default;
};

// One recordable window.
struct WindowInfo {
    std::uint32_t id = 0;
    std::string app;
    std::string title;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double scale = 2.0;
    std::optional<std::string> bundleID;
    std::optional<bool> onDisplay;

    bool operator==(const WindowInfo&) const = default;
};

// The state of a chosen window while it is recorded.
enum class WindowState { visible, offScreen, thumbnail, gone };

// Largest side of a window that can be a window manager's thumbnail of a shrunk window, in points.
inline constexpr double windowThumbnailMax = 320;

// Whether a window looks shrunk into a thumbnail (Stage Manager style). `knownSize` is the window's
// size when it was chosen; `stageManager` whether such a window manager mode is on.
bool isThumbnail(const Rect& frame, std::optional<Size> knownSize, const std::vector<Rect>& displays,
                 bool stageManager);

// JSON forms. Decoders are strict: every required key with its type (integers must be whole numbers in
// range); a missing or null optional key is absent; keys they do not know are ignored. On failure they
// return nullopt and, when `error` is given, a short reason.
Json toJson(const CaptureTarget& target);
std::optional<CaptureTarget> captureTargetFromJson(const Json& json, std::string* error = nullptr);

// Non-finite doubles cannot be written as JSON numbers: an absent optional stays absent and a
// non-finite one is left out; a non-finite micDelaySeconds is written as 0.
Json toJson(const CaptureOptions& options);
std::optional<CaptureOptions> captureOptionsFromJson(const Json& json, std::string* error = nullptr);

Json toJson(const WindowInfo& info);
std::optional<WindowInfo> windowInfoFromJson(const Json& json, std::string* error = nullptr);

std::string windowStateName(WindowState state);
std::optional<WindowState> windowStateFromName(std::string_view name);

// [[x, y], [width, height]]: the rectangle form of the capture request.
Json rectJson(const Rect& rect);
std::optional<Rect> rectFromJson(const Json& json);

}  // namespace korvanto
