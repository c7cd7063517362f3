#include "app/KorvantoApp/settings/PanelPlacement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/session/JsonText.h"

namespace korvanto {
namespace {

std::optional<Json> spotJson(const PanelSpot& spot) {
    if (!std::isfinite(spot.dx) || !std::isfinite(spot.dy)) return std::nullopt;
    return Json{{"screenID", spot.screenID}, {"dx", spot.dx}, {"dy", spot.dy}};
}

std::optional<PanelSpot> spotFrom(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto screenID = jsonString(json, "screenID");
    auto dx = jsonDouble(json, "dx");
    auto dy = jsonDouble(json, "dy");
    if (!screenID || !dx || !dy || !std::isfinite(*dx) || !std::isfinite(*dy)) return std::nullopt;
    return PanelSpot{*screenID, *dx, *dy};
}

}  // namespace

std::string PanelPlacementStore::encoded() const {
    Json arrangements = Json::object();
    for (const auto& [key, spot] : byArrangement) {
        auto json = spotJson(spot);
        if (!json) return {};
        arrangements[key] = *json;
    }
    Json object{{"byArrangement", arrangements}};
    if (last) {
        auto json = spotJson(*last);
        if (!json) return {};
        object["last"] = *json;
    }
    return jsonText(object);
}

std::optional<PanelPlacementStore> PanelPlacementStore::decode(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto json = parseJson(*text);
    if (!json || !json->is_object()) return std::nullopt;
    PanelPlacementStore store;
    auto arrangements = json->find("byArrangement");
    if (arrangements == json->end() || !arrangements->is_object()) return std::nullopt;
    for (const auto& [key, item] : arrangements->items()) {
        auto spot = spotFrom(item);
        if (!spot) return std::nullopt;
        store.byArrangement.emplace(key, *spot);
    }
    if (const Json* last = jsonMember(*json, "last")) {
        auto spot = spotFrom(*last);
        if (!spot) return std::nullopt;
        store.last = *spot;
    }
    return store;
}

namespace PanelPlacement {
namespace {

long long whole(double v) { return static_cast<long long>(std::trunc(v)); }

double overlapArea(const PlacementRect& a, const PlacementRect& b) {
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return (w > 0 && h > 0) ? w * h : 0;
}

const PlacementScreen* byID(const std::string& id, const std::vector<PlacementScreen>& screens) {
    for (const auto& s : screens)
        if (s.id == id) return &s;
    return nullptr;
}

}  // namespace

std::string arrangementKey(const std::vector<PlacementScreen>& screens) {
    std::vector<std::string> parts;
    for (const auto& s : screens)
        parts.push_back(s.id + "@" + std::to_string(whole(s.frame.x)) + "," + std::to_string(whole(s.frame.y)) + "," +
                        std::to_string(whole(s.frame.width)) + "x" + std::to_string(whole(s.frame.height)));
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) key += (i ? "|" : "") + parts[i];
    return key;
}

std::optional<PlacementScreen> screen(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens) {
    const PlacementPoint probe{top.x + size.width / 2, top.y - 10};
    for (const auto& s : screens)
        if (s.frame.contains(probe)) return s;
    const PlacementRect panel{top.x, top.y - size.height, size.width, size.height};
    const PlacementScreen* best = nullptr;
    double bestArea = 0;
    for (const auto& s : screens) {
        const double area = overlapArea(panel, s.frame);
        if (area > bestArea) {
            best = &s;
            bestArea = area;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<PanelSpot> spot(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens) {
    auto s = screen(top, size, screens);
    if (!s) return std::nullopt;
    return PanelSpot{s->id, top.x - s->frame.minX(), s->frame.maxY() - top.y};
}

std::optional<PlacementPoint> top(const PanelSpot& spot, PlacementSize size, const std::vector<PlacementScreen>& screens) {
    const PlacementScreen* s = byID(spot.screenID, screens);
    if (!s) return std::nullopt;
    return clamp({s->frame.minX() + spot.dx, s->frame.maxY() - spot.dy}, size, s->visible);
}

PlacementPoint clamp(PlacementPoint top, PlacementSize size, const PlacementRect& r) {
    const double x = std::min(std::max(top.x, r.minX()), std::max(r.minX(), r.maxX() - size.width));
    const double y = std::min(std::max(top.y, r.minY() + std::min(r.height, size.height)), r.maxY());
    return {x, y};
}

std::optional<PlacementPoint> restore(const PanelPlacementStore& store, PlacementSize size,
                                      const std::vector<PlacementScreen>& screens) {
    auto it = store.byArrangement.find(arrangementKey(screens));
    if (it != store.byArrangement.end())
        if (auto t = top(it->second, size, screens)) return t;
    if (store.last)
        if (auto t = top(*store.last, size, screens)) return t;
    return std::nullopt;
}

PanelPlacementStore remember(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens,
                             PanelPlacementStore store) {
    auto where = spot(top, size, screens);
    if (!where) return store;
    const std::string key = arrangementKey(screens);
    store.byArrangement[key] = *where;
    // Oldest by name among the others: the place just recorded always stays.
    for (auto it = store.byArrangement.begin(); store.byArrangement.size() > maxArrangements;) {
        if (it->first == key)
            ++it;
        else
            it = store.byArrangement.erase(it);
    }
    store.last = *where;
    return store;
}

bool isOnScreen(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens) {
    const PlacementRect strip{top.x + 20, top.y - 24, std::max(size.width - 40, 1.0), 20};
    return std::any_of(screens.begin(), screens.end(), [&](const auto& s) { return strip.intersects(s.visible); });
}

std::optional<PlacementPoint> iconAnchor(const PlacementRect& icon, double panelWidth,
                                         const std::vector<PlacementScreen>& screens) {
    if (!(icon.width > 4 && icon.height > 4)) return std::nullopt;
    for (const auto& s : screens) {
        if (s.frame.minX() <= icon.midX() && icon.midX() <= s.frame.maxX() &&
            std::abs(s.frame.maxY() - icon.maxY()) < 60) {
            const PlacementRect& v = s.visible;
            const double x = std::min(v.maxX() - panelWidth - 8, std::max(v.minX() + 8, icon.midX() - panelWidth / 2));
            return PlacementPoint{x, icon.minY() - 6};
        }
    }
    return std::nullopt;
}

std::optional<PlacementPoint> fallbackAnchor(double panelWidth, const std::vector<PlacementScreen>& screens,
                                             std::size_t primary) {
    if (screens.empty()) return std::nullopt;
    const PlacementRect& v = screens[primary < screens.size() ? primary : 0].visible;
    return PlacementPoint{v.maxX() - panelWidth - 12, v.maxY() - 6};
}

std::optional<double> fittedHeight(double current, double content) {
    const double target = std::max(std::ceil(content), 120.0);
    if (std::abs(current - target) <= 0.5) return std::nullopt;
    return target;
}

PlacementPoint besidePanel(PlacementSize size, const PlacementRect& v, const std::optional<PlacementRect>& panel) {
    const double w = size.width;
    const double h = size.height;
    double x = v.midX() - w / 2;
    double y = v.y + v.height / 2 - h / 2;
    if (panel) {
        const PlacementRect& p = *panel;
        const PlacementRect grown{p.x - 16, p.y - 16, p.width + 32, p.height + 32};
        if (grown.intersects({x, y, w, h})) {
            if (p.minX() - v.minX() >= w + 16)
                x = p.minX() - w - 16;
            else if (v.maxX() - p.maxX() >= w + 16)
                x = p.maxX() + 16;
            else if (p.minY() - v.minY() >= h + 16)
                y = p.minY() - h - 16;
            else if (v.maxY() - p.maxY() >= h + 16)
                y = p.maxY() + 16;
        }
    }
    x = std::min(std::max(x, v.minX()), v.maxX() - w);
    y = std::min(std::max(y, v.minY()), v.maxY() - h);
    return {x, y};
}

}  // namespace PanelPlacement

std::string screenIdentity(const std::string& connector, const std::vector<std::uint8_t>& edid) {
    for (const char* builtin : {"eDP", "LVDS", "DSI"})
        if (connector.rfind(builtin, 0) == 0) return "builtin";
    static constexpr std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (edid.size() < 128 || !std::equal(std::begin(header), std::end(header), edid.begin())) return connector;
    const unsigned vendor = (unsigned(edid[8]) << 8) | edid[9];
    const unsigned model = unsigned(edid[10]) | (unsigned(edid[11]) << 8);
    const unsigned serial = unsigned(edid[12]) | (unsigned(edid[13]) << 8) | (unsigned(edid[14]) << 16) |
                            (unsigned(edid[15]) << 24);
    char text[40];
    std::snprintf(text, sizeof text, "%x-%x-%x", vendor, model, serial);
    return text;
}

}  // namespace korvanto
