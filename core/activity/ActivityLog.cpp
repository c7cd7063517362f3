#include "core/activity/ActivityLog.h"

#include <cmath>
#include <cstdio>

#include "platform/system/Files.h"

namespace korvanto::ActivityLog {

namespace {

// Rounded half away from zero; nullopt for a non-finite value or one outside the 64-bit range.
std::optional<std::int64_t> roundedInt(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    double r = std::round(v);
    if (r < -9.223372036854775e18 || r >= 9.223372036854775e18) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

// A JSON number cut towards zero; nullopt for anything else or a value outside the 64-bit range.
std::optional<std::int64_t> truncatedNumber(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return jsonAsInt64(v);
    if (!v.is_number_float()) return std::nullopt;
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d < -9.223372036854775e18 || d >= 9.223372036854775e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

bool numberEqualsOne(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() && it->get<double>() == 1.0;
}

// The number elements of an array as integers (others skipped); nullopt when the value is no array.
std::optional<std::vector<std::int64_t>> intArray(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const Json& element : v)
        if (auto n = truncatedNumber(element)) out.push_back(*n);
    return out;
}

std::string ints(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    out += ']';
    return out;
}

std::optional<std::vector<double>> doubles(const Json& object, const char* key) {
    const Json* member = jsonMember(object, key);
    if (!member || !member->is_array()) return std::nullopt;
    std::vector<double> out;
    for (const Json& e : *member) {
        if (!e.is_number()) return std::nullopt;
        out.push_back(e.get<double>());
    }
    return out;
}

bool allFinite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

Rect rectOf(const std::vector<double>& v) {
    if (v.size() != 4) return {};
    return {v[0], v[1], v[2], v[3]};
}

// Geometry fields of an object, shared by the geometry record and the flattened header.
std::optional<Geometry> geometryFields(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Geometry g;
    auto mode = jsonString(json, "mode");
    auto display = jsonUInt32(json, "display");
    auto bounds = doubles(json, "displayBounds");
    auto scale = jsonDouble(json, "scale");
    auto rect = doubles(json, "rect");
    if (!mode || !display || !bounds || !scale || !rect) return std::nullopt;
    g.mode = *mode;
    g.display = *display;
    g.displayBounds = *bounds;
    g.scale = *scale;
    g.rect = *rect;
    if (jsonMember(json, "window")) {
        g.window = jsonUInt32(json, "window");
        if (!g.window) return std::nullopt;
    }
    return g;
}

Event eventOf(Event::Kind kind, std::int64_t t) {
    Event e;
    e.kind = kind;
    e.t = t;
    return e;
}

// An event from a parsed object line; nullopt when the line holds no known event.
std::optional<Event> event(const Json& o) {
    auto tv = o.find("t");
    if (tv == o.end()) return std::nullopt;
    auto t = truncatedNumber(*tv);
    if (!t) return std::nullopt;
    bool own = false;
    if (auto it = o.find("o"); it != o.end() && it->is_number()) own = it->get<double>() == 1.0;

    if (auto it = o.find("m"); it != o.end()) {
        if (it->is_null()) return Event::moveOut(*t);
        auto v = intArray(*it);
        if (v && v->size() >= 2) return Event::move(*t, (*v)[0], (*v)[1]);
        return std::nullopt;
    }
    if (auto it = o.find("d"); it != o.end())
        if (auto v = intArray(*it); v && v->size() >= 4) return Event::down(*t, (*v)[0], (*v)[1], (*v)[2], (*v)[3], own);
    if (auto it = o.find("u"); it != o.end())
        if (auto v = intArray(*it); v && v->size() >= 3) return Event::up(*t, (*v)[0], (*v)[1], (*v)[2], own);
    if (auto it = o.find("k"); it != o.end() && it->is_string())
        if (auto cls = keyClassFromRaw(it->get_ref<const std::string&>())) {
            std::optional<Modifiers> mods;
            if (carriesModifiers(*cls))
                if (auto f = o.find("f"); f != o.end())
                    if (auto raw = truncatedNumber(*f)) mods = Modifiers{*raw};
            return Event::key(*t, *cls, mods);
        }
    if (auto it = o.find("s"); it != o.end())
        if (auto v = intArray(*it); v && v->size() >= 2) return Event::scroll(*t, (*v)[0], (*v)[1]);
    if (auto it = o.find("a"); it != o.end() && it->is_string()) {
        std::optional<std::vector<std::int64_t>> frame;
        if (auto w = o.find("w"); w != o.end()) frame = intArray(*w);
        Event e = eventOf(Event::Kind::app, *t);
        e.text = it->get<std::string>();
        e.frame = std::move(frame);
        return e;
    }
    if (auto it = o.find("g"); it != o.end())
        if (auto g = geometryFromJson(*it)) return Event::geometryChange(*t, std::move(*g));
    if (auto it = o.find("p"); it != o.end() && it->is_number()) return Event::pause(*t, it->get<double>() == 1.0);
    if (numberEqualsOne(o, "rec")) return Event::rec(*t);
    for (const char* key : {"e", "x"}) {
        auto it = o.find(key);
        if (it == o.end() || !it->is_object()) continue;
        auto f = it->find("f");
        if (f == it->end()) continue;
        auto frame = intArray(*f);
        if (!frame || frame->size() != 4) continue;
        std::optional<std::string> role;
        if (auto r = it->find("r"); r != it->end() && r->is_string()) role = r->get<std::string>();
        std::string safe = safeRole(role);
        return key[0] == 'e' ? Event::element(*t, safe, *frame) : Event::focus(*t, safe, *frame);
    }
    if (numberEqualsOne(o, "end")) return Event::end(*t);
    return std::nullopt;
}

}  // namespace

// MARK: geometry

Geometry Geometry::make(std::string mode, std::uint32_t display, const Rect& displayBounds, double scale,
                        const Rect& rect, std::optional<std::uint32_t> window) {
    return {std::move(mode), display, arr(displayBounds), scale, arr(rect), window};
}

Rect Geometry::rectValue() const { return rectOf(rect); }
Rect Geometry::displayBoundsValue() const { return rectOf(displayBounds); }

std::vector<double> Geometry::arr(const Rect& r) { return {r.x, r.y, r.absWidth(), r.absHeight()}; }

Rect Geometry::captureRect(const CaptureTarget& target, const Rect& displayBounds, std::optional<Rect> windowFrame) {
    switch (target.kind) {
        case CaptureTarget::Kind::display: return displayBounds;
        case CaptureTarget::Kind::window: return windowFrame.value_or(Rect{});
        case CaptureTarget::Kind::area: {
            Rect onDisplay{0, 0, displayBounds.absWidth(), displayBounds.absHeight()};
            auto common = target.area.integral().intersection(onDisplay);
            if (!common || common->isEmpty()) return {};
            return {common->x + displayBounds.minX(), common->y + displayBounds.minY(), common->width,
                    common->height};
        }
    }
    return {};
}

std::optional<std::pair<std::int64_t, std::int64_t>> Geometry::normalize(Point p, const Rect& in) {
    if (!(in.absWidth() > 0) || !(in.absHeight() > 0) || !in.contains(p)) return std::nullopt;
    auto x = roundedInt((p.x - in.minX()) / in.absWidth() * ActivityLog::scale);
    auto y = roundedInt((p.y - in.minY()) / in.absHeight() * ActivityLog::scale);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

std::vector<std::int64_t> Geometry::normalize(const Rect& frame, const Rect& in) {
    if (!(in.absWidth() > 0) || !(in.absHeight() > 0)) return {};
    double kx = ActivityLog::scale / in.absWidth(), ky = ActivityLog::scale / in.absHeight();
    auto x = roundedInt((frame.minX() - in.minX()) * kx);
    auto y = roundedInt((frame.minY() - in.minY()) * ky);
    auto w = roundedInt(kx * frame.absWidth());
    auto h = roundedInt(ky * frame.absHeight());
    if (!x || !y || !w || !h) return {};
    return {*x, *y, *w, *h};
}

Json toJson(const Geometry& g) {
    Json j = {{"mode", g.mode}, {"display", g.display}, {"displayBounds", g.displayBounds},
              {"scale", g.scale}, {"rect", g.rect}};
    if (g.window) j["window"] = *g.window;
    return j;
}

std::optional<Geometry> geometryFromJson(const Json& json) { return geometryFields(json); }

// MARK: header

Header Header::make(std::string id, std::string app, SystemTime created, double hostT0, double uptimeMinusHost,
                    const Geometry& geometry, bool cursorBaked, bool clicksBaked, Signals signals) {
    Header h;
    h.id = std::move(id);
    h.app = std::move(app);
    h.created = std::chrono::floor<std::chrono::seconds>(created);
    h.hostT0 = hostT0;
    h.uptimeMinusHost = uptimeMinusHost;
    h.mode = geometry.mode;
    h.display = geometry.display;
    h.displayBounds = geometry.displayBounds;
    h.scale = geometry.scale;
    h.rect = geometry.rect;
    h.window = geometry.window;
    h.cursorBaked = cursorBaked;
    h.clicksBaked = clicksBaked;
    h.signals = signals;
    return h;
}

Geometry Header::geometry() const { return {mode, display, displayBounds, scale, rect, window}; }

std::optional<Json> toJson(const Header& h) {
    if (!std::isfinite(h.hostT0) || !std::isfinite(h.uptimeMinusHost) || !std::isfinite(h.scale) ||
        !allFinite(h.displayBounds) || !allFinite(h.rect))
        return std::nullopt;
    Json j = {{"v", h.v},
              {"kind", h.kind},
              {"id", h.id},
              {"app", h.app},
              {"created", iso8601(h.created)},
              {"hostT0", h.hostT0},
              {"uptimeMinusHost", h.uptimeMinusHost},
              {"mode", h.mode},
              {"display", h.display},
              {"displayBounds", h.displayBounds},
              {"scale", h.scale},
              {"rect", h.rect},
              {"cursorBaked", h.cursorBaked},
              {"clicksBaked", h.clicksBaked},
              {"signals",
               {{"keys", h.signals.keys}, {"ax", h.signals.ax}, {"cursorShape", h.signals.cursorShape}}}};
    if (h.window) j["window"] = *h.window;
    return j;
}

std::optional<Header> headerFromJson(const Json& json) {
    auto g = geometryFields(json);
    if (!g) return std::nullopt;
    auto v = jsonInt64(json, "v");
    auto kindText = jsonString(json, "kind");
    auto id = jsonString(json, "id");
    auto app = jsonString(json, "app");
    auto createdText = jsonString(json, "created");
    auto created = createdText ? parseIso8601(*createdText) : std::nullopt;
    auto hostT0 = jsonDouble(json, "hostT0");
    auto uptime = jsonDouble(json, "uptimeMinusHost");
    auto cursorBaked = jsonBool(json, "cursorBaked");
    auto clicksBaked = jsonBool(json, "clicksBaked");
    const Json* signals = jsonMember(json, "signals");
    if (!v || !kindText || !id || !app || !created || !hostT0 || !uptime || !cursorBaked || !clicksBaked ||
        !signals || !signals->is_object())
        return std::nullopt;
    auto keys = jsonBool(*signals, "keys");
    auto ax = jsonBool(*signals, "ax");
    auto shape = jsonBool(*signals, "cursorShape");
    if (!keys || !ax || !shape) return std::nullopt;
    Header h = Header::make(*id, *app, *created, *hostT0, *uptime, *g, *cursorBaked, *clicksBaked,
                            {*keys, *ax, *shape});
    h.v = *v;
    h.kind = *kindText;
    return h;
}

// MARK: keys

std::string_view keyClassRaw(KeyClass cls) {
    switch (cls) {
        case KeyClass::character: return "c";
        case KeyClass::ret: return "r";
        case KeyClass::tab: return "t";
        case KeyClass::back: return "b";
        case KeyClass::arrow: return "a";
        case KeyClass::esc: return "e";
        case KeyClass::shortcut: return "s";
    }
    return "c";
}

std::optional<KeyClass> keyClassFromRaw(std::string_view raw) {
    for (KeyClass c : {KeyClass::character, KeyClass::ret, KeyClass::tab, KeyClass::back, KeyClass::arrow,
                       KeyClass::esc, KeyClass::shortcut})
        if (keyClassRaw(c) == raw) return c;
    return std::nullopt;
}

bool carriesModifiers(KeyClass cls) { return cls == KeyClass::arrow || cls == KeyClass::shortcut; }

Modifiers Modifiers::fromX11State(std::uint32_t state) {
    constexpr std::uint32_t shiftMask = 1 << 0, controlMask = 1 << 2, mod1Mask = 1 << 3, mod4Mask = 1 << 6;
    Modifiers m;
    if (state & controlMask) m.rawValue |= ctrl;
    if (state & mod1Mask) m.rawValue |= opt;
    if (state & shiftMask) m.rawValue |= shift;
    if (state & mod4Mask) m.rawValue |= cmd;
    return m;
}

Classified classify(std::uint16_t keyCode, Modifiers modifiers) {
    switch (keyCode) {
        case 123: case 124: case 125: case 126: return {KeyClass::arrow, modifiers};
        case 64: case 79: case 80: case 90: case 96: case 97: case 98: case 99: case 100: case 101:
        case 103: case 105: case 106: case 107: case 109: case 111: case 113: case 118: case 120: case 122:
        case 114: case 115: case 116: case 119: case 121:
            return {KeyClass::shortcut, modifiers};
        case 53: return {KeyClass::esc, std::nullopt};
        default: break;
    }
    if (modifiers.has(Modifiers::ctrl) || modifiers.has(Modifiers::cmd)) return {KeyClass::shortcut, modifiers};
    switch (keyCode) {
        case 36: case 76: return {KeyClass::ret, std::nullopt};
        case 48: return {KeyClass::tab, std::nullopt};
        case 51: case 117: return {KeyClass::back, std::nullopt};
        default: return {KeyClass::character, std::nullopt};
    }
}

// MARK: text reduction

std::string safeRole(const std::optional<std::string>& role) {
    if (!role || role->size() < 2 || role->compare(0, 2, "AX") != 0 || role->size() > 42) return "AXOther";
    for (std::size_t i = 2; i < role->size(); ++i) {
        char c = (*role)[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "AXOther";
    }
    return *role;
}

std::string safeBundle(std::string_view bundle) {
    std::string out;
    for (char c : bundle) {
        if (out.size() == 120) break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_')
            out += c;
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 32) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// MARK: events

Event Event::move(std::int64_t t, std::int64_t x, std::int64_t y) {
    Event e = eventOf(Kind::move, t);
    e.x = x;
    e.y = y;
    return e;
}
Event Event::moveOut(std::int64_t t) { return eventOf(Kind::moveOut, t); }
Event Event::down(std::int64_t t, std::int64_t x, std::int64_t y, std::int64_t b, std::int64_t n, bool own) {
    Event e = eventOf(Kind::down, t);
    e.x = x, e.y = y, e.b = b, e.n = n, e.own = own;
    return e;
}
Event Event::up(std::int64_t t, std::int64_t x, std::int64_t y, std::int64_t b, bool own) {
    Event e = eventOf(Kind::up, t);
    e.x = x, e.y = y, e.b = b, e.own = own;
    return e;
}
Event Event::key(std::int64_t t, KeyClass cls, std::optional<Modifiers> mods) {
    Event e = eventOf(Kind::key, t);
    e.cls = cls;
    e.mods = mods;
    return e;
}
Event Event::scroll(std::int64_t t, std::int64_t dx, std::int64_t dy) {
    Event e = eventOf(Kind::scroll, t);
    e.dx = dx, e.dy = dy;
    return e;
}
Event Event::app(std::int64_t t, std::string bundle, std::optional<std::vector<std::int64_t>> frame) {
    Event e = eventOf(Kind::app, t);
    e.text = std::move(bundle);
    e.frame = std::move(frame);
    return e;
}
Event Event::geometryChange(std::int64_t t, Geometry g) {
    Event e = eventOf(Kind::geometry, t);
    e.geometry = std::move(g);
    return e;
}
Event Event::pause(std::int64_t t, bool on) {
    Event e = eventOf(Kind::pause, t);
    e.on = on;
    return e;
}
Event Event::rec(std::int64_t t) { return eventOf(Kind::rec, t); }
Event Event::element(std::int64_t t, std::string role, std::vector<std::int64_t> frame) {
    Event e = eventOf(Kind::element, t);
    e.text = std::move(role);
    e.frame = std::move(frame);
    return e;
}
Event Event::focus(std::int64_t t, std::string role, std::vector<std::int64_t> frame) {
    Event e = element(t, std::move(role), std::move(frame));
    e.kind = Kind::focus;
    return e;
}
Event Event::end(std::int64_t t) { return eventOf(Kind::end, t); }

std::string_view Event::type() const {
    switch (kind) {
        case Kind::move: case Kind::moveOut: return "m";
        case Kind::down: return "d";
        case Kind::up: return "u";
        case Kind::key: return "k";
        case Kind::scroll: return "s";
        case Kind::app: return "a";
        case Kind::geometry: return "g";
        case Kind::pause: return "p";
        case Kind::rec: return "rec";
        case Kind::element: return "e";
        case Kind::focus: return "x";
        case Kind::end: return "end";
    }
    return "";
}

std::string line(const Event& e) {
    std::string out = "{\"t\":" + std::to_string(e.t) + ",";
    switch (e.kind) {
        case Event::Kind::move: out += "\"m\":" + ints({e.x, e.y}); break;
        case Event::Kind::moveOut: out += "\"m\":null"; break;
        case Event::Kind::down:
            out += "\"d\":" + ints({e.x, e.y, e.b, e.n});
            if (e.own) out += ",\"o\":1";
            break;
        case Event::Kind::up:
            out += "\"u\":" + ints({e.x, e.y, e.b});
            if (e.own) out += ",\"o\":1";
            break;
        case Event::Kind::key:
            out += "\"k\":" + ActivityLog::quoted(keyClassRaw(e.cls));
            if (carriesModifiers(e.cls) && e.mods) out += ",\"f\":" + std::to_string(e.mods->rawValue);
            break;
        case Event::Kind::scroll: out += "\"s\":" + ints({e.dx, e.dy}); break;
        case Event::Kind::app:
            out += "\"a\":" + ActivityLog::quoted(safeBundle(e.text));
            if (e.frame) out += ",\"w\":" + ints(*e.frame);
            break;
        case Event::Kind::geometry: {
            const Geometry& g = e.geometry;
            bool finite = std::isfinite(g.scale) && allFinite(g.displayBounds) && allFinite(g.rect);
            out += "\"g\":" + (finite ? jsonText(toJson(g)) : std::string("{}"));
            break;
        }
        case Event::Kind::pause: out += e.on ? "\"p\":1" : "\"p\":0"; break;
        case Event::Kind::rec: out += "\"rec\":1"; break;
        case Event::Kind::element:
        case Event::Kind::focus:
            out += e.kind == Event::Kind::element ? "\"e\":" : "\"x\":";
            out += "{\"r\":" + ActivityLog::quoted(safeRole(e.text)) + ",\"f\":" + ints(e.frame.value_or(std::vector<std::int64_t>{})) + "}";
            break;
        case Event::Kind::end: out += "\"end\":1"; break;
    }
    out += '}';
    return out;
}

std::string headerLine(const Header& header) {
    auto json = toJson(header);
    return json ? jsonText(*json) : "{}";
}

// MARK: parsing

ReadResult parse(std::string_view bytes) {
    ReadResult result;
    result.bytes = static_cast<std::int64_t>(bytes.size());
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, lf - start));
        start = lf + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();

    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool last = i + 1 == lines.size();
        std::optional<Json> parsed = lines[i].empty() ? std::nullopt : parseJson(lines[i]);
        if (!parsed || !parsed->is_object()) {
            if (last) result.truncatedTail = true;
            else if (!lines[i].empty()) ++result.garbageLines;
            continue;
        }
        const Json& object = *parsed;
        if (!result.header) {
            auto kindText = jsonString(object, "kind");
            if (kindText && *kindText == kind) {
                auto v = jsonInt64(object, "v");
                if (v && *v >= 2) {
                    result.unsupportedVersion = *v;
                    return result;
                }
                if (auto header = headerFromJson(object)) result.header = std::move(*header);
                else ++result.garbageLines;
                continue;
            }
            if (i == 0) {
                ++result.garbageLines;
                continue;
            }
        }
        if (auto e = event(object)) {
            result.events.push_back(std::move(*e));
        } else if (auto t = object.find("t"); t != object.end() && jsonAsInt64(*t)) {
            ++result.unknownLines;
        } else if (last) {
            result.truncatedTail = true;
        } else {
            ++result.garbageLines;
        }
    }
    return result;
}

std::optional<ReadResult> read(const std::filesystem::path& file) {
    auto bytes = readFile(file, maxReadBytes);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

}  // namespace korvanto::ActivityLog
