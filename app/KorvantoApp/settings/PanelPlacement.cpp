#include "app/KorvantoApp/settings/PanelPlacement.h"

#include <cmath>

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
    if (!screenID || !dx || !dy) return std::nullopt;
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

}  // namespace korvanto
