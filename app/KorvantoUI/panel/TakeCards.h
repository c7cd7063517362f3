#pragma once
// The take's section of the setup view and its rows in the recording view.
//
// `TakeCardsView`: one card per file of the next take (file 1, the extra files, the separate camera
// file), the size line, the external-disk note, the routing notices, the microphone permission row, the
// echo warning and the row that adds a file. Cards are keyed by their source's id and refreshed in
// place; a card is made or removed only when its source comes or goes, so an open menu survives every
// refresh. It reads the recording controller and the preferences `cameraFileMic` and `recordUnheard`, and
// acts only through the controller's take operations, `fileOneMic` and those preferences.
//
// `TakeRecordingRows`: while a take records, one row per file (file 1, the runner's members keyed by
// their session folder, the camera file) with its state, "salvestab" or "peatus". Reads only.
//
// Texts from other programs (window titles, application and device names) are plain text; menu titles
// have "&" escaped by the menu kit. Main thread.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoUI/kit/MenuPopper.h"
#include "app/KorvantoUI/kit/Palette.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace korvanto {

class AppSettings;
class Shell;
class TakeCard;

class TakeCardsView : public QWidget {
    Q_OBJECT
public:
    TakeCardsView(const Palette& p, RecorderModel& model, AppSettings& settings, Shell& shell, QWidget* parent = nullptr);
    ~TakeCardsView() override;
    void refresh();

    // The pop-up menus of a card, built from the controller's lists at hand.
    std::vector<MenuEntry> windowEntries(const TakeSource& source, bool header);
    std::vector<MenuEntry> displayEntries(const TakeSource& source, bool header);
    std::vector<MenuEntry> sourceMenu(const TakeSource& source);
    // Also starts a reload of the applications that play sound: the next opening shows it.
    std::vector<MenuEntry> soundMenu(const TakeSource& source);
    // The sound line of file `index` of the plan.
    QString soundText(const RecorderModel::TakePlan& plan, std::size_t index);
    // The first eight characters of the id's upper-case text: the end of a card's control names.
    static QString shortID(const std::string& id);

    // Actions of the card controls (the tiles' and buttons' clicks).
    void pickArea(const std::string& id, std::optional<SavedArea> initial);
    void pickWindow(const std::string& id, QWidget* anchor);
    void pickDisplay(const std::string& id, QWidget* anchor);

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class TakeCard;
    void scheduleRefresh();
    void onModelField(int field);
    // The source in the current take with that id.
    std::optional<TakeSource> sourceWithID(const std::string& id) const;

    Palette p_;
    RecorderModel& model_;
    AppSettings& settings_;
    Shell& shell_;
    std::set<int> fields_;
    std::uint64_t observer_ = 0;
    bool queued_ = false;

    QWidget* cardsBlock_;
    QVBoxLayout* cardsLayout_;
    std::map<std::string, TakeCard*> cards_;  // by source id
    QLabel* size_;
    QLabel* external_;
    QWidget* noticesBox_;
    QVBoxLayout* noticesLayout_;
    std::vector<std::string> noticeTexts_;
    QWidget* micPermission_;
    QWidget* echo_;
    QLabel* echoText_;
    QWidget* echoButtons_;
    std::vector<std::size_t> echoFiles_;
    int echoCount_ = -1;
    QWidget* add_;
};

class TakeRecordingRows : public QWidget {
    Q_OBJECT
public:
    TakeRecordingRows(const Palette& p, RecorderModel& model, QWidget* parent = nullptr);
    void refresh();

private:
    struct Row {
        QWidget* widget;
        QLabel* mark;
        QLabel* title;
        QLabel* state;
        int ok = -1;
    };
    Row makeRow();
    void showRow(Row& row, std::optional<int> number, const std::string& title, bool ok);

    Palette p_;
    RecorderModel& model_;
    std::set<int> fields_;
    QVBoxLayout* layout_;
    Row fileOne_;
    std::map<std::string, Row> members_;  // by session folder
    Row camera_;
};

}  // namespace korvanto
