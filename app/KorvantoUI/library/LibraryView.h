#pragma once
// The content of the recordings window: the tab bar with counts, the trash button of the ticked entries
// and the refresh button, the save folder's path, the store's message, and the list of entries (or
// "Siin pole veel midagi."). The window frame that hosts it (820 × 560, excluded from captures) belongs to
// the application shell; this widget is self-contained.
//
// The list is virtual: every row has the same height and rows are built only as they scroll into view;
// a built row is updated in place when its entry changes and removed when it leaves the list. Each row is
// a real widget whose controls carry their identifiers as object names ("select.<name>", "more.<name>",
// "repair.<name>", "take.expand.<folder>", "rename.field", "rename.save", …).
//
// Main thread.

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/KorvantoApp/library/LibraryRules.h"
#include "app/KorvantoApp/library/LibraryStore.h"
#include "app/KorvantoUI/kit/Palette.h"

class QDialog;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QHBoxLayout;

namespace korvanto {

class DefaultsStore;
class LibraryRow;
class PillButton;
class Segmented;

class LibraryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 71;  // 8 + 54 + 8 and the 1 px separator

    LibraryView(LibraryStore& store, const Palette& p, std::set<std::string> expanded = {},
                std::set<std::string> selected = {}, QWidget* parent = nullptr);
    ~LibraryView() override;

    LibraryStore& store() const { return *store_; }
    const Palette& palette() const { return p_; }

    // ---- The window's state (the rows read and write it) ----
    LibraryTab tab() const { return tab_; }
    void setTab(LibraryTab tab);
    const std::set<std::string>& selected() const { return selected_; }
    void setSelected(const std::string& id, bool on);
    const std::optional<std::string>& renaming() const { return renaming_; }
    // Starts renaming the entry (another row's edit is abandoned) with the field holding its name.
    void startRename(const RecordingItem& item);
    void cancelRename();
    void commitRename(const RecordingItem& item, const std::string& newName);
    const std::set<std::string>& expandedTakes() const { return expanded_; }
    void toggleTake(const std::string& folder);

    // ---- What the rows do ----
    void perform(LibraryRules::Action action, const RecordingItem& item, QWidget* anchor = nullptr);
    // The preferences the sheets remember choices in (the zoom export format); without them the user's
    // defaults file is opened when a sheet first needs it.
    void setPreferences(DefaultsStore* preferences) { preferences_ = preferences; }
    // The sheet open now: "subtitles", "zoom", "redact" with the entry's id; nothing without one.
    std::optional<std::pair<std::string, std::string>> openSheet() const { return sheet_; }

    // The visible list as shown now.
    const std::vector<RecordingItem>& shown() const { return shown_; }
    // The row of an id when it is built.
    LibraryRow* row(const std::string& id) const;
    int builtRows() const { return static_cast<int>(rows_.size()); }
    // The cached tooltip of the show-in-folder buttons (names the file manager).
    const QString& revealHelp() const { return revealHelp_; }

Q_SIGNALS:
    // The list's viewport was painted (after the entries changed: the first paint of what `reload` found).
    void listPainted();

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // A refresh on the event loop's next turn (at most one queued): actions started from a row never
    // rebuild the list under that row's own event handler.
    void scheduleRefresh();
    void refreshTabs();
    void refreshMessage();
    void refreshTrashButton();
    void placeRows();
    void refreshRows();
    void present(QDialog* sheet);
    void openSheet(const std::string& kind, const RecordingItem& item);

    QPointer<LibraryStore> store_;
    Palette p_;
    LibraryTab tab_ = LibraryTab::all;
    std::set<std::string> selected_;
    std::optional<std::string> renaming_;
    std::string newName_;
    std::set<std::string> expanded_;
    std::optional<std::pair<std::string, std::string>> sheet_;
    DefaultsStore* preferences_ = nullptr;
    std::unique_ptr<DefaultsStore> ownPreferences_;
    std::vector<RecordingItem> shown_;
    std::map<std::string, LibraryRow*> rows_;
    QString revealHelp_;

    QHBoxLayout* tabRow_ = nullptr;
    Segmented* tabs_ = nullptr;
    PillButton* trashButton_ = nullptr;
    QLabel* folderLine_ = nullptr;
    QLabel* message_ = nullptr;
    QStackedWidget* listOrEmpty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* canvas_ = nullptr;
    bool paintPending_ = false;
    bool refreshQueued_ = false;
    bool sinkInstalled_ = false;
};

}  // namespace korvanto
