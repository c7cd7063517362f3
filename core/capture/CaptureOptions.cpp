#include "core/capture/CaptureOptions.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

bool Rect::intersects(const Rect& other) const {
    auto common = intersection(other);
    return common && !common->isEmpty();
}

bool Rect::contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

std::optional<Rect> Rect::intersection(const Rect& other) const {
    double x0 = std::max(minX(), other.minX());
    double y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX());
    double y1 = std::min(maxY(), other.maxY());
    if (!(x1 >= x0) || !(y1 >= y0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::integral() const {
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool CaptureTarget::operator==(const CaptureTarget& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::display: return true;
        case Kind::area: return area == other.area;
        case Kind::window: return window == other.window;
    }
    return false;
}

std::string CaptureError::description() const {
    switch (kind) {
        case Kind::captureFailed: return "Ekraani salvestamist ei saanud alustada: " + detail;
        case Kind::noScreenPermission:
            // The desktop's own settings place for screen capture (GNOME names it Sharing).
            return "Ekraani salvestamise luba puudub: Settings → Sharing → Screen Sharing (Seaded → Jagamine → "
                   "Ekraani jagamine).";
        case Kind::noDisplay: return "Ekraani ei leitud.";
        case Kind::alreadyRunning: return "Salvestus juba käib.";
        case Kind::screenLockedOrAsleep: return "Ekraan on lukus või magab. Ava arvuti ja proovi uuesti.";
        case Kind::noWindow: return "Valitud akent ei leitud. See võib olla suletud või minimeeritud.";
        case Kind::areaTooSmall: return "Valitud ala on liiga väike (vähemalt 4 × 4 punkti).";
    }
    return {};
}

std::string CaptureError::caseName() const {
    switch (kind) {
        case Kind::captureFailed: return "captureFailed";
        case Kind::noScreenPermission: return "noScreenPermission";
        case Kind::noDisplay: return "noDisplay";
        case Kind::alreadyRunning: return "alreadyRunning";
        case Kind::screenLockedOrAsleep: return "screenLockedOrAsleep";
        case Kind::noWindow: return "noWindow";
        case Kind::areaTooSmall: return "areaTooSmall";
    }
    return {};
}

bool isThumbnail(const Rect& frame, std::optional<Size> knownSize, const std::vector<Rect>& displays,
                 bool stageManager) {
    if (!(frame.absWidth() <= windowThumbnailMax) || !(frame.absHeight() <= windowThumbnailMax)) return false;
    if (knownSize && knownSize->width > 0 && knownSize->height > 0 && frame.absWidth() < knownSize->width / 2) {
        bool shrunk = frame.absHeight() < knownSize->height / 2;
        if (shrunk) return true;
        if (!stageManager) return false;
    } else if (!stageManager) {
        return false;
    }
    const Rect* display = nullptr;
    Point centre = frame.center();
    for (const Rect& d : displays)
        if (d.contains(centre)) {
            display = &d;
            break;
        }
    if (!display)
        for (const Rect& d : displays)
            if (d.intersects(frame)) {
                display = &d;
                break;
            }
    if (!display) return false;
    return frame.minX() - display->minX() <= 40 || display->maxX() - frame.maxX() <= 40;
}

namespace {

void fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
}

// A finiteOrNone double, or nullopt.
std::optional<double> finiteOrNone(std::optional<double> v) {
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Reads an optional member with `read`; absent or null: absent; present with the wrong type: failure.
template <typename T, typename Read>
bool readOptional(const Json& object, const char* key, std::optional<T>& out, Read read, std::string* error) {
    out.reset();
    if (!jsonMember(object, key)) return true;
    auto value = read(object, key);
    if (!value) {
        fail(error, std::string("wrong type for \"") + key + "\"");
        return false;
    }
    out = std::move(*value);
    return true;
}

template <typename T, typename Read>
bool readRequired(const Json& object, const char* key, T& out, Read read, std::string* error) {
    if (!jsonMember(object, key)) {
        fail(error, std::string("missing \"") + key + "\"");
        return false;
    }
    auto value = read(object, key);
    if (!value) {
        fail(error, std::string("wrong type for \"") + key + "\"");
        return false;
    }
    out = std::move(*value);
    return true;
}

std::optional<std::vector<std::string>> jsonStrings(const Json& object, std::string_view key) {
    const Json* member = jsonMember(object, key);
    if (!member || !member->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& element : *member) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace

Json rectJson(const Rect& rect) {
    return Json::array({Json::array({rect.x, rect.y}), Json::array({rect.width, rect.height})});
}

std::optional<Rect> rectFromJson(const Json& json) {
    if (!json.is_array() || json.size() != 2) return std::nullopt;
    const Json& origin = json[0];
    const Json& size = json[1];
    if (!origin.is_array() || origin.size() != 2 || !size.is_array() || size.size() != 2) return std::nullopt;
    for (const Json* v : {&origin[0], &origin[1], &size[0], &size[1]})
        if (!v->is_number()) return std::nullopt;
    return Rect{origin[0].get<double>(), origin[1].get<double>(), size[0].get<double>(), size[1].get<double>()};
}

Json toJson(const CaptureTarget& target) {
    switch (target.kind) {
        case CaptureTarget::Kind::display: return Json{{"display", Json::object()}};
        case CaptureTarget::Kind::area: return Json{{"area", Json{{"_0", rectJson(target.area)}}}};
        case CaptureTarget::Kind::window: return Json{{"window", Json{{"_0", target.window}}}};
    }
    return Json::object();
}

std::optional<CaptureTarget> captureTargetFromJson(const Json& json, std::string* error) {
    if (!json.is_object()) {
        fail(error, "target is not an object");
        return std::nullopt;
    }
    int cases = 0;
    for (const char* key : {"display", "area", "window"}) cases += json.contains(key) ? 1 : 0;
    if (cases != 1) {
        fail(error, "Invalid number of keys found, expected one.");
        return std::nullopt;
    }
    if (json.contains("display")) {
        if (!json["display"].is_object()) {
            fail(error, "display target is not an object");
            return std::nullopt;
        }
        return CaptureTarget::display();
    }
    if (json.contains("area")) {
        const Json& inner = json["area"];
        const Json* rect = inner.is_object() ? jsonMember(inner, "_0") : nullptr;
        auto value = rect ? rectFromJson(*rect) : std::nullopt;
        if (!value) {
            fail(error, "area target without a rectangle");
            return std::nullopt;
        }
        return CaptureTarget::ofArea(*value);
    }
    const Json& inner = json["window"];
    auto id = inner.is_object() ? jsonUInt32(inner, "_0") : std::nullopt;
    if (!id) {
        fail(error, "window target without a window number");
        return std::nullopt;
    }
    return CaptureTarget::ofWindow(*id);
}

Json toJson(const CaptureOptions& o) {
    Json j = Json::object();
    j["target"] = toJson(o.target);
    if (o.maxHeight) j["maxHeight"] = *o.maxHeight;
    j["hevc"] = o.hevc;
    if (o.videoBitrate) j["videoBitrate"] = *o.videoBitrate;
    if (auto v = finiteOrNone(o.keyframeSeconds)) j["keyframeSeconds"] = *v;
    if (auto v = finiteOrNone(o.rateLimitWindowSeconds)) j["rateLimitWindowSeconds"] = *v;
    if (o.displayID) j["displayID"] = *o.displayID;
    j["maxWidth"] = o.maxWidth;
    j["fps"] = o.fps;
    j["showsCursor"] = o.showsCursor;
    j["systemAudio"] = o.systemAudio;
    if (o.microphoneUID) j["microphoneUID"] = *o.microphoneUID;
    j["systemAudioFromAllApps"] = o.systemAudioFromAllApps;
    j["assembleTracksFile"] = o.assembleTracksFile;
    if (o.mixFastStart) j["mixFastStart"] = *o.mixFastStart;
    j["enforceSizeCeiling"] = o.enforceSizeCeiling;
    j["micDelaySeconds"] = std::isfinite(o.micDelaySeconds) ? o.micDelaySeconds : 0.0;
    if (o.excludeAudioOfPID) j["excludeAudioOfPID"] = *o.excludeAudioOfPID;
    if (o.systemAudioApps) j["systemAudioApps"] = *o.systemAudioApps;
    if (o.recordingID) j["recordingID"] = *o.recordingID;
    if (o.systemAudioExcludedApps) j["systemAudioExcludedApps"] = *o.systemAudioExcludedApps;
    if (auto v = finiteOrNone(o.startAtHost)) j["startAtHost"] = *v;
    if (o.startGated) j["startGated"] = *o.startGated;
    if (o.systemAudioUnheard) j["systemAudioUnheard"] = *o.systemAudioUnheard;
    return j;
}

std::optional<CaptureOptions> captureOptionsFromJson(const Json& j, std::string* error) {
    if (!j.is_object()) {
        fail(error, "options are not an object");
        return std::nullopt;
    }
    CaptureOptions o;
    if (!jsonMember(j, "target")) {
        fail(error, "missing \"target\"");
        return std::nullopt;
    }
    auto target = captureTargetFromJson(j["target"], error);
    if (!target) return std::nullopt;
    o.target = *target;
    bool ok = readOptional(j, "maxHeight", o.maxHeight, jsonInt64, error) &&
              readRequired(j, "hevc", o.hevc, jsonBool, error) &&
              readOptional(j, "videoBitrate", o.videoBitrate, jsonInt64, error) &&
              readOptional(j, "keyframeSeconds", o.keyframeSeconds, jsonDouble, error) &&
              readOptional(j, "rateLimitWindowSeconds", o.rateLimitWindowSeconds, jsonDouble, error) &&
              readOptional(j, "displayID", o.displayID, jsonUInt32, error) &&
              readRequired(j, "maxWidth", o.maxWidth, jsonInt64, error) &&
              readRequired(j, "fps", o.fps, jsonInt64, error) &&
              readRequired(j, "showsCursor", o.showsCursor, jsonBool, error) &&
              readRequired(j, "systemAudio", o.systemAudio, jsonBool, error) &&
              readOptional(j, "microphoneUID", o.microphoneUID, jsonString, error) &&
              readRequired(j, "systemAudioFromAllApps", o.systemAudioFromAllApps, jsonBool, error) &&
              readRequired(j, "assembleTracksFile", o.assembleTracksFile, jsonBool, error) &&
              readOptional(j, "mixFastStart", o.mixFastStart, jsonBool, error) &&
              readRequired(j, "enforceSizeCeiling", o.enforceSizeCeiling, jsonBool, error) &&
              readRequired(j, "micDelaySeconds", o.micDelaySeconds, jsonDouble, error) &&
              readOptional(j, "excludeAudioOfPID", o.excludeAudioOfPID, jsonInt32, error) &&
              readOptional(j, "systemAudioApps", o.systemAudioApps, jsonStrings, error) &&
              readOptional(j, "recordingID", o.recordingID, jsonString, error) &&
              readOptional(j, "systemAudioExcludedApps", o.systemAudioExcludedApps, jsonStrings, error) &&
              readOptional(j, "startAtHost", o.startAtHost, jsonDouble, error) &&
              readOptional(j, "startGated", o.startGated, jsonBool, error) &&
              readOptional(j, "systemAudioUnheard", o.systemAudioUnheard, jsonBool, error);
    if (!ok) return std::nullopt;
    return o;
}

Json toJson(const WindowInfo& w) {
    Json j = {{"id", w.id},       {"app", w.app},       {"title", w.title},
              {"width", w.width}, {"height", w.height}, {"scale", std::isfinite(w.scale) ? w.scale : 2.0}};
    if (w.bundleID) j["bundleID"] = *w.bundleID;
    if (w.onDisplay) j["onDisplay"] = *w.onDisplay;
    return j;
}

std::optional<WindowInfo> windowInfoFromJson(const Json& j, std::string* error) {
    if (!j.is_object()) {
        fail(error, "window is not an object");
        return std::nullopt;
    }
    WindowInfo w;
    bool ok = readRequired(j, "id", w.id, jsonUInt32, error) && readRequired(j, "app", w.app, jsonString, error) &&
              readRequired(j, "title", w.title, jsonString, error) &&
              readRequired(j, "width", w.width, jsonInt64, error) &&
              readRequired(j, "height", w.height, jsonInt64, error) &&
              readRequired(j, "scale", w.scale, jsonDouble, error) &&
              readOptional(j, "bundleID", w.bundleID, jsonString, error) &&
              readOptional(j, "onDisplay", w.onDisplay, jsonBool, error);
    if (!ok) return std::nullopt;
    return w;
}

std::string windowStateName(WindowState state) {
    switch (state) {
        case WindowState::visible: return "visible";
        case WindowState::offScreen: return "offScreen";
        case WindowState::thumbnail: return "thumbnail";
        case WindowState::gone: return "gone";
    }
    return {};
}

std::optional<WindowState> windowStateFromName(std::string_view name) {
    for (WindowState s : {WindowState::visible, WindowState::offScreen, WindowState::thumbnail, WindowState::gone})
        if (windowStateName(s) == name) return s;
    return std::nullopt;
}

}  // namespace korvanto
