#pragma once
// The remembered places of the main panel, stored by the preferences as one JSON text.

#include <map>
#include <optional>
#include <string>

namespace korvanto {

struct PanelSpot {
    std::string screenID;
    double dx = 0;
    double dy = 0;
    bool operator==(const PanelSpot&) const = default;
};

struct PanelPlacementStore {
    std::map<std::string, PanelSpot> byArrangement;  // by screen-arrangement key
    std::optional<PanelSpot> last;                   // the most recent place

    bool operator==(const PanelPlacementStore&) const = default;

    // {"byArrangement": {key: {"screenID", "dx", "dy"}}, "last": {...}} ("last" left out when none);
    // the empty text when a number is not finite.
    std::string encoded() const;
    // nullopt for a missing text or one that does not decode.
    static std::optional<PanelPlacementStore> decode(const std::optional<std::string>& text);
};

}  // namespace korvanto
