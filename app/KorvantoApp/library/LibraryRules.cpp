#include "app/KorvantoApp/library/LibraryRules.h"

#include <algorithm>
#include <cmath>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/subtitles/SubtitleCenter.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto::LibraryRules {

using Kind = RecordingItem::Kind;

std::vector<RecordingItem> visible(const std::vector<RecordingItem>& items, LibraryTab tab,
                                   const std::set<std::string>& expanded) {
    std::vector<RecordingItem> shown;
    for (const auto& item : items)
        if (tabIncludes(tab, item.kind)) shown.push_back(item);
    return Library::groupTakes(shown, expanded);
}

int count(const std::vector<RecordingItem>& items, LibraryTab tab) {
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [&](const RecordingItem& i) { return tabIncludes(tab, i.kind); }));
}

std::string tabTitle(const std::vector<RecordingItem>& items, LibraryTab tab) {
    return tabLabel(tab) + " " + std::to_string(count(items, tab));
}

bool canSubtitle(const RecordingItem& item) {
    return (item.kind == Kind::video || item.kind == Kind::audio) && !item.needsRepair();
}

bool canRedact(const RecordingItem& item) {
    return (item.kind == Kind::screenshot && !item.pictureDamaged) || (item.kind == Kind::video && !item.needsRepair());
}

bool canEmbed(const RecordingItem& item, const std::map<std::string, double>& embedJobs) {
    if (item.kind != Kind::video || item.needsRepair()) return false;
    if (embedJobs.contains(item.url.string())) return false;
    return SubtitleEmbed::canEmbed(item.url);
}

std::optional<int> takeHead(const RecordingItem& item, const std::vector<RecordingItem>& items) {
    if (!item.takeFolder) return std::nullopt;
    std::vector<const RecordingItem*> members;
    for (const auto& other : items)
        if (other.takeFolder == item.takeFolder) members.push_back(&other);
    if (members.empty()) return std::nullopt;
    std::stable_sort(members.begin(), members.end(), [](const RecordingItem* a, const RecordingItem* b) {
        return Library::browserLess(a->name, b->name);
    });
    if (members.front()->url != item.url) return std::nullopt;
    return static_cast<int>(members.size());
}

std::string durationText(const RecordingItem& item) {
    if (item.kind == Kind::brokenSession) return L("katkenud – vajab parandamist");
    if (item.kind == Kind::screenshot) return item.pictureDamaged ? L("vigane pilt – ei avane") : L("kuvatõmmis");
    if (!item.durationKnown) return L("mõõdan…");
    if (!item.duration) return L("ei avane – vajab parandamist");
    return RecorderModel::clockText(*item.duration);
}

int percent(double fraction) {
    const double value = fraction * 100;
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(value, -1e9, 1e9));
}

std::vector<std::optional<Action>> menu(const RecordingItem& item, const std::vector<RecordingItem>& items,
                                        const std::map<std::string, double>& embedJobs) {
    std::vector<std::optional<Action>> rows = {Action::open, Action::reveal, Action::share, Action::rename};
    if (canSubtitle(item)) rows.push_back(Action::subtitles);
    if (canEmbed(item, embedJobs)) rows.push_back(Action::embed);
    if (item.kind == Kind::video && !item.needsRepair()) rows.push_back(Action::zoom);
    if (canRedact(item)) rows.push_back(Action::redact);
    rows.push_back(std::nullopt);
    rows.push_back(takeHead(item, items) ? Action::trashTake : Action::trash);
    return rows;
}

std::string menuTitle(Action action) {
    switch (action) {
        case Action::open: return L("Ava");
        case Action::reveal: return L("Näita kaustas");
        case Action::share: return L("Jaga…");
        case Action::rename: return L("Nimeta ümber…");
        case Action::subtitles: return L("Tee subtiitrid…");
        case Action::embed: return L("Põimi subtiitrid videosse");
        case Action::zoom: return L("Lisa suumid…");
        case Action::redact: return L("Udusta…");
        case Action::trash: return L("Viska prügikasti");
        case Action::trashTake: return L("Viska kogu võte prügikasti");
    }
    return {};
}

std::vector<Action> namedActions() {
    return {Action::open,   Action::reveal, Action::share,  Action::rename, Action::trash,
            Action::subtitles, Action::zoom, Action::redact, Action::embed};
}

std::string actionName(Action action) {
    switch (action) {
        case Action::open: return L("Ava");
        case Action::reveal: return L("Näita kaustas");
        case Action::share: return L("Jaga");
        case Action::rename: return L("Nimeta ümber");
        case Action::subtitles: return L("Tee subtiitrid");
        case Action::embed: return L("Põimi subtiitrid videosse");
        case Action::zoom: return L("Lisa suumid");
        case Action::redact: return L("Udusta");
        case Action::trash: return L("Viska prügikasti");
        case Action::trashTake: return L("Viska kogu võte prügikasti");
    }
    return {};
}

bool namedActionApplies(Action action, const RecordingItem& item, const std::map<std::string, double>& embedJobs) {
    switch (action) {
        case Action::subtitles: return canSubtitle(item);
        case Action::zoom: return item.kind == Kind::video && !item.needsRepair();
        case Action::redact: return canRedact(item);
        case Action::embed: return canEmbed(item, embedJobs);
        default: return true;
    }
}

}  // namespace korvanto::LibraryRules
