#pragma once
// The source rows of the setup view, each one `SourceRow` kept for the view's life and refreshed in place
// (so an open popover survives every refresh): `TargetRow` (display, area, window, camera or sound only),
// `MicRow` with its live level, `SystemAudioRow` with the per-application popover `AppAudioPopover` and
// its `UnheardToggle`, `CameraRow`, and the video row `PictureRow` with `VideoSettingsPopover`.
//
// Every choice is written straight into the recording controller or the preferences, or handed to the
// application through the bridge object; the rows keep nothing of their own. Texts from other programs
// (window titles, application and device names) are plain text, "&" escaped in menus.
//
// Main thread.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Palette.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace korvanto {

class AppSettings;
class LevelBar;
class RecorderModel;
class SegmentButton;
class Shell;
class Switch;

// The base of a row: follows the controller, the preferences and the bridge object and refreshes once
// per turn of the event loop after any of them changed.
class FollowingRow : public QWidget {
    Q_OBJECT
public:
    FollowingRow(RecorderModel* model, AppSettings* settings, Shell* shell, QWidget* parent);
    ~FollowingRow() override;
    virtual void refresh() = 0;

protected:
    void scheduleRefresh();

private:
    AppSettings* settings_;
    std::uint64_t observer_ = 0;
    bool queued_ = false;
};

class TargetRow : public FollowingRow {
    Q_OBJECT
public:
    TargetRow(const Palette& p, RecorderModel& model, AppSettings& settings, Shell& shell, QWidget* parent = nullptr);
    void refresh() override;
    std::vector<MenuEntry> menu();
    SourceRow* row() const { return row_; }

private:
    Palette p_;
    RecorderModel& model_;
    AppSettings& settings_;
    Shell& shell_;
    SourceRow* row_;
};

class MicRow : public FollowingRow {
    Q_OBJECT
public:
    MicRow(const Palette& p, RecorderModel& model, QWidget* parent = nullptr);
    void refresh() override;
    QString value() const;
    std::optional<QString> why() const;
    std::vector<MenuEntry> menu();
    SourceRow* row() const { return row_; }
    LevelBar* bar() const { return bar_; }

private:
    Palette p_;
    RecorderModel& model_;
    SourceRow* row_;
    LevelBar* bar_;
};

class SystemAudioRow : public FollowingRow {
    Q_OBJECT
public:
    SystemAudioRow(const Palette& p, RecorderModel& model, AppSettings& settings, QWidget* parent = nullptr);
    void refresh() override;
    // The reason text and whether it is a warning.
    std::optional<std::pair<QString, bool>> why() const;
    SourceRow* row() const { return row_; }
    LevelBar* bar() const { return bar_; }
    // An application's icon: its window's icon by process id, else its desktop entry's or sound
    // stream's icon name in the icon theme; null when none is found.
    static QIcon icon(const std::string& bundleID, std::optional<std::int32_t> pid);

private:
    Palette p_;
    RecorderModel& model_;
    SourceRow* row_;
    LevelBar* bar_;
};

// The block of the application popover that records chosen applications without hearing them.
class UnheardToggle : public FollowingRow {
    Q_OBJECT
public:
    UnheardToggle(const Palette& p, RecorderModel& model, AppSettings& settings, QWidget* parent = nullptr);
    void refresh() override;

private:
    Palette p_;
    RecorderModel& model_;
    AppSettings& settings_;
    QCheckBox* box_;
    QLabel* hint_;
    QLabel* permission_;
    QAbstractButton* allow_;
    bool lastOn_ = false;
};

class AppAudioPopover : public FollowingRow {
    Q_OBJECT
public:
    AppAudioPopover(const Palette& p, RecorderModel& model, std::function<void()> close, QWidget* parent = nullptr);
    void refresh() override;

private:
    Palette p_;
    RecorderModel& model_;
    QAbstractButton* all_;
    QAbstractButton* off_;
    QLabel* none_;
    QWidget* scroll_;
    QVBoxLayout* apps_;
    std::vector<std::pair<std::string, QAbstractButton*>> appButtons_;
};

class CameraRow : public FollowingRow {
    Q_OBJECT
public:
    CameraRow(const Palette& p, AppSettings& settings, Shell& shell, QWidget* parent = nullptr);
    void refresh() override;
    std::vector<MenuEntry> menu();
    SourceRow* row() const { return row_; }

private:
    Palette p_;
    AppSettings& settings_;
    Shell& shell_;
    SourceRow* row_;
};

class PictureRow : public FollowingRow {
    Q_OBJECT
public:
    PictureRow(const Palette& p, AppSettings& settings, RecorderModel& model, QWidget* parent = nullptr);
    void refresh() override;
    SourceRow* row() const { return row_; }

private:
    Palette p_;
    AppSettings& settings_;
    RecorderModel& model_;
    SourceRow* row_;
};

class VideoSettingsPopover : public FollowingRow {
    Q_OBJECT
public:
    VideoSettingsPopover(const Palette& p, AppSettings& settings, RecorderModel& model, std::function<void()> close,
                         QWidget* parent = nullptr);
    void refresh() override;

private:
    struct Chip {
        SegmentButton* button;
        std::function<bool()> on;
        std::function<QString()> tip;
    };
    struct Section {
        QLabel* value;
        std::function<QString()> text;
    };
    SegmentButton* chip(const QString& title, const QString& id, std::function<bool()> on, std::function<void()> action,
                        std::function<QString()> tip = {});
    QWidget* section(const QString& title, std::function<QString()> value, const std::vector<SegmentButton*>& chips);
    Palette p_;
    AppSettings& settings_;
    RecorderModel& model_;
    std::vector<Chip> chips_;
    std::vector<Section> sections_;
    Switch* cursor_;
    QLabel* size_;
};

}  // namespace korvanto
