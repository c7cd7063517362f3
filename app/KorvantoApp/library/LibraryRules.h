#pragma once
// What the recordings window decides about its entries, kept apart from the widgets so it can be
// checked headless: the visible list of a tab, the tab counts, which actions an entry offers, which
// entry heads its take, the texts of an entry's second line and progress groups, and the actions menu.
//
// Pure functions of their arguments (texts in the current interface language); main thread, as the window.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/KorvantoApp/library/RecordingItem.h"

namespace korvanto::LibraryRules {

// The store's items the tab includes, with takes folded unless their folder is in `expanded`.
std::vector<RecordingItem> visible(const std::vector<RecordingItem>& items, LibraryTab tab,
                                   const std::set<std::string>& expanded);
// Entries of every kind the tab includes, before folding.
int count(const std::vector<RecordingItem>& items, LibraryTab tab);
// "Kõik 3": the tab's title, a space and its count.
std::string tabTitle(const std::vector<RecordingItem>& items, LibraryTab tab);

bool canSubtitle(const RecordingItem& item);
bool canRedact(const RecordingItem& item);
// A video that needs no repair, has no embedding running (`embedJobs`) and whose subtitles can go into a
// copy (the only test that reads the file system).
bool canEmbed(const RecordingItem& item, const std::map<std::string, double>& embedJobs);
// The number of files of the entry's take when the entry heads it (first in file-browser order over all
// of `items`), nothing otherwise.
std::optional<int> takeHead(const RecordingItem& item, const std::vector<RecordingItem>& items);

// "katkenud – vajab parandamist", "kuvatõmmis" (a damaged picture: "vigane pilt – ei avane"), "mõõdan…",
// "ei avane – vajab parandamist" or the length.
std::string durationText(const RecordingItem& item);
// A progress fraction as a whole percentage, truncated (0.999 → 99); 0 for what is not a number.
int percent(double fraction);

enum class Action { open, reveal, share, rename, subtitles, embed, zoom, redact, trash, trashTake };
// The actions menu of an entry, in order; a nothing stands for the separator.
std::vector<std::optional<Action>> menu(const RecordingItem& item, const std::vector<RecordingItem>& items,
                                        const std::map<std::string, double>& embedJobs);
// The menu title of an action ("Nimeta ümber…").
std::string menuTitle(Action action);
// The accessibility actions of the actions button, in order, and their names (no ellipsis).
std::vector<Action> namedActions();
std::string actionName(Action action);
// Whether a named accessibility action does something for this entry now (those that are absent from
// the menu do nothing).
bool namedActionApplies(Action action, const RecordingItem& item, const std::map<std::string, double>& embedJobs);

}  // namespace korvanto::LibraryRules
