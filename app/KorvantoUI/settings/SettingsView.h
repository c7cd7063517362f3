#pragma once
// The settings window's content: a bar of four tab buttons ("tab." + the tab's raw value) above a
// scrolling area that holds the shown tab. Only the shown tab exists: switching builds the new one and
// drops the old (a shortcut row listening there stops, so the global shortcuts come back). A tab asked
// for through the bridge object's `requestedSettingsTab` is taken at construction and on every later
// change, and the request is set back to none. After each layout the height the tab needs beyond the
// visible area goes to `onNeededHeight` (the shell grows the window once); the first of these is told
// while the window is being shown, before it is on screen, so that it appears at its final height,
// laid out and painted once. A theme change that changes
// the colour set repaints the bar and builds the shown tab anew in the new colours.
//
// Every control writes its preference at once and follows changes made elsewhere. The tabs' dialogs go
// through `SettingsDialogs`, which tests replace.
//
// Main thread.

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/KorvantoApp/settings/SettingsTab.h"
#include "app/KorvantoUI/kit/Palette.h"

class QScrollArea;
class QVBoxLayout;

namespace korvanto {

class AppSettings;
class HotKeyCenter;
class RecorderModel;
class SegmentButton;
class Shell;
class SettingRow;

struct SettingsDialogs {
    // A folder chosen by the user, starting in `start`; none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& message,
                                                       const std::filesystem::path& start)>
        chooseFolder;
    // A question answered with the first button (true) or the second.
    std::function<bool(QWidget* parent, const QString& message, const QString& informative, const QString& yes,
                       const QString& no)>
        confirm;
    // A message with one button.
    std::function<void(QWidget* parent, const QString& message)> alert;

    // The desktop's own dialogs.
    static SettingsDialogs desktop();
};

struct SettingsDeps {
    AppSettings& settings;
    Shell& shell;
    std::shared_ptr<RecorderModel> model;  // may be null: the tabs then leave out what needs it
    HotKeyCenter* hotkeys = nullptr;       // the global shortcuts released while a row listens
    std::function<void()> applyHotkeys;    // registers the global shortcuts again from the preferences
    std::function<void(double extra)> onNeededHeight;
    // The camera-latency section of the Recording tab; none leaves its place empty.
    std::function<QWidget*(const Palette&)> cameraLatencySection;
    SettingsDialogs dialogs = SettingsDialogs::desktop();
    std::string programPath;  // the program started at login
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(const Palette& p, SettingsDeps deps, SettingsTab initial = SettingsTab::general,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsTab tab() const { return tab_; }
    void showTab(SettingsTab tab);
    const Palette& palette() const { return p_; }
    QWidget* tabContent() const { return content_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void takeRequest();
    void fitWidth();
    void measure();
    void build(SettingsTab tab);
    void followTheme();

    Palette p_;
    std::shared_ptr<SettingsDeps> deps_;
    SettingsTab tab_;
    std::vector<SegmentButton*> buttons_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> content_;
    bool measureQueued_ = false;
    bool shown_ = false;
};

// The four tabs and their parts; each reads and writes through `deps`, which outlives them.
// A tab's column of rows: a vertical list on `tab` without margins or spacing.
QVBoxLayout* makeTabColumn(QWidget* tab);
// A row made under its object name and added at the end of a tab's column.
SettingRow* addSettingRow(const Palette& p, QVBoxLayout* column, const QString& id, const QString& title,
                          std::optional<QString> why, QWidget* control);
QWidget* makeGeneralTab(const Palette& p, SettingsDeps& deps);
QWidget* makeRecordingTab(const Palette& p, SettingsDeps& deps);
QWidget* makeHotkeysTab(const Palette& p, SettingsDeps& deps);
QWidget* makeAboutTab(const Palette& p, SettingsDeps& deps);
QWidget* makeSizeTable(const Palette& p, SettingsDeps& deps);
QWidget* makeBackupRow(const Palette& p, SettingsDeps& deps);

}  // namespace korvanto
