#pragma once
// The activity log "activity.jsonl" of a session folder: its records, line encoders, the tolerant parser
// and the helpers a recorder needs to produce conforming values.
//
// The file is JSON Lines: a header line, then one compact line per event ({"t":…,<type key>:…}). The log
// never holds typed text: keys are stored as one of seven classes, accessibility roles and application
// identifiers are reduced to safe character sets, positions are integers relative to the capture
// rectangle (0…65535). Everything here is pure and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/capture/CaptureOptions.h"
#include "core/session/JsonText.h"
#include "platform/input/KeyCodes.h"

namespace korvanto::ActivityLog {

inline constexpr const char* fileName = "activity.jsonl";
inline constexpr std::int64_t version = 1;
inline constexpr const char* kind = "korvanto-activity";
inline constexpr double scale = 65535;
// Largest log `read` loads; a bigger file is reported unreadable instead of exhausting memory.
inline constexpr std::uint64_t maxReadBytes = std::uint64_t{256} << 20;

// The captured area of a recording, in global points (X11: root-window pixels).
struct Geometry {
    std::string mode;                    // "display", "window" or "area"
    std::uint32_t display = 0;           // RandR output id of the captured display
    std::vector<double> displayBounds;   // [x, y, width, height]
    double scale = 1;                    // pixels per point
    std::vector<double> rect;            // capture rectangle [x, y, width, height]
    std::optional<std::uint32_t> window; // X window id of a captured window

    bool operator==(const Geometry&) const = default;

    static Geometry make(std::string mode, std::uint32_t display, const Rect& displayBounds, double scale,
                         const Rect& rect, std::optional<std::uint32_t> window);
    // The stored lists as rectangles when they hold exactly four numbers, else the zero rectangle.
    Rect rectValue() const;
    Rect displayBoundsValue() const;

    // [origin x, origin y, |width|, |height|].
    static std::vector<double> arr(const Rect& r);
    // The rectangle a target records, in global points: the display, the window frame (zero without
    // one), or the area made integral, clipped to the display and moved to global points.
    static Rect captureRect(const CaptureTarget& target, const Rect& displayBounds,
                            std::optional<Rect> windowFrame);
    // A point inside the capture rectangle (maximum edges excluded) as 0…65535 integers.
    static std::optional<std::pair<std::int64_t, std::int64_t>> normalize(Point p, const Rect& in);
    // A frame relative to the capture rectangle, not clamped; empty for an unusable rectangle.
    static std::vector<std::int64_t> normalize(const Rect& frame, const Rect& in);
};

Json toJson(const Geometry& g);
std::optional<Geometry> geometryFromJson(const Json& json);

struct Signals {
    bool keys = false;
    bool ax = false;
    bool cursorShape = false;
    bool operator==(const Signals&) const = default;
};

struct Header {
    std::int64_t v = version;
    std::string kind = ActivityLog::kind;
    std::string id;
    std::string app;
    SystemTime created;
    double hostT0 = 0;
    double uptimeMinusHost = 0;
    std::string mode;
    std::uint32_t display = 0;
    std::vector<double> displayBounds;
    double scale = 1;
    std::vector<double> rect;
    std::optional<std::uint32_t> window;
    bool cursorBaked = false;
    bool clicksBaked = false;
    Signals signals;

    bool operator==(const Header&) const = default;

    static Header make(std::string id, std::string app, SystemTime created, double hostT0, double uptimeMinusHost,
                       const Geometry& geometry, bool cursorBaked, bool clicksBaked, Signals signals);
    Geometry geometry() const;
};

// nullopt when a value cannot be written as JSON (a non-finite number).
std::optional<Json> toJson(const Header& h);
// Strict: every required key with its type.
std::optional<Header> headerFromJson(const Json& json);

enum class KeyClass { character, ret, tab, back, arrow, esc, shortcut };
// "c", "r", "t", "b", "a", "e", "s".
std::string_view keyClassRaw(KeyClass cls);
std::optional<KeyClass> keyClassFromRaw(std::string_view raw);
// Only arrow and shortcut events carry the modifier set.
bool carriesModifiers(KeyClass cls);

struct Modifiers {
    static constexpr std::int64_t ctrl = 1, opt = 2, shift = 4, cmd = 8;
    std::int64_t rawValue = 0;
    bool has(std::int64_t member) const { return (rawValue & member) != 0; }
    bool operator==(const Modifiers&) const = default;
    // From an X11 key event's state: Control, Mod1 (Alt) as opt, Shift, Mod4 (Super) as cmd; Lock,
    // Mod2 (Num Lock) and the rest are ignored.
    static Modifiers fromX11State(std::uint32_t state);
};

struct Classified {
    KeyClass cls;
    std::optional<Modifiers> mods;
    bool operator==(const Classified&) const = default;
};
// Classes are defined on the application's key codes (platform/input/KeyCodes.h); a key without one
// (0) and Space are character keys. Never depends on which character a key produces.
Classified classify(std::uint16_t keyCode, Modifiers modifiers);
inline Classified classifyKeysym(std::uint32_t keysym, Modifiers modifiers) {
    return classify(keyCodeForKeysym(keysym), modifiers);
}

// "AX" + ASCII letters, at most 42 characters, unchanged; anything else "AXOther".
std::string safeRole(const std::optional<std::string>& role);
// Only ASCII letters, digits, ".", "-", "_", at most 120 characters.
std::string safeBundle(std::string_view bundle);

struct Event {
    enum class Kind { move, moveOut, down, up, key, scroll, app, geometry, pause, rec, element, focus, end };

    Kind kind = Kind::rec;
    std::int64_t t = 0;  // milliseconds since the header's hostT0
    std::int64_t x = 0, y = 0, b = 0, n = 0;  // move, down, up
    bool own = false;                          // down, up
    KeyClass cls = KeyClass::character;        // key
    std::optional<Modifiers> mods;             // key
    std::int64_t dx = 0, dy = 0;               // scroll
    std::string text;                          // app: bundle id; element, focus: role
    std::optional<std::vector<std::int64_t>> frame;  // app (optional), element, focus
    Geometry geometry;                         // geometry
    bool on = false;                           // pause

    bool operator==(const Event&) const = default;

    static Event move(std::int64_t t, std::int64_t x, std::int64_t y);
    static Event moveOut(std::int64_t t);
    static Event down(std::int64_t t, std::int64_t x, std::int64_t y, std::int64_t b, std::int64_t n, bool own);
    static Event up(std::int64_t t, std::int64_t x, std::int64_t y, std::int64_t b, bool own);
    static Event key(std::int64_t t, KeyClass cls, std::optional<Modifiers> mods);
    static Event scroll(std::int64_t t, std::int64_t dx, std::int64_t dy);
    static Event app(std::int64_t t, std::string bundle, std::optional<std::vector<std::int64_t>> frame);
    static Event geometryChange(std::int64_t t, Geometry g);
    static Event pause(std::int64_t t, bool on);
    static Event rec(std::int64_t t);
    static Event element(std::int64_t t, std::string role, std::vector<std::int64_t> frame);
    static Event focus(std::int64_t t, std::string role, std::vector<std::int64_t> frame);
    static Event end(std::int64_t t);

    // "m", "d", "u", "k", "s", "a", "g", "p", "rec", "e", "x", "end" (both move kinds give "m").
    std::string_view type() const;
};

struct ReadResult {
    std::optional<Header> header;
    std::vector<Event> events;
    std::int64_t garbageLines = 0;
    bool truncatedTail = false;
    std::int64_t unknownLines = 0;
    std::optional<std::int64_t> unsupportedVersion;
    std::int64_t bytes = 0;

    bool usable() const { return header.has_value() && !unsupportedVersion.has_value(); }
    bool ended() const { return !events.empty() && events.back().kind == Event::Kind::end; }
};

// The event line without its line feed.
std::string line(const Event& event);
// The header line without its line feed: sorted keys, slashes unescaped; "{}" when it cannot be encoded.
std::string headerLine(const Header& header);
// A string as JSON text: backslash, double quote and control characters escaped, everything else as is.
std::string quoted(std::string_view text);
// Parses the whole log; every defect is counted, never fatal.
ReadResult parse(std::string_view bytes);
// Reads and parses a file; nullopt when it cannot be read or is larger than maxReadBytes.
std::optional<ReadResult> read(const std::filesystem::path& file);

}  // namespace korvanto::ActivityLog
