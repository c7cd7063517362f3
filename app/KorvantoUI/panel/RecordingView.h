#pragma once
// What the panel shows while a recording runs or is paused: the status line with the size and the
// clock, the waveform, the microphone and computer sound lines with their meters, the end time row, the
// overlay chips, pause and stop, the live warnings and the protection line; and the end time row with
// its picker. Built once; each reading refreshes only the controls it feeds, so an open end time picker
// survives the ten refreshes a second.
//
// Main thread.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Levels.h"
#include "app/KorvantoUI/panel/PanelModel.h"

class QLabel;
class QTimeEdit;
class QVBoxLayout;

namespace korvanto {

class DigitLabel;
class ElidedLabel;
class PanelPopover;

// The end time picker's content: quick choices, a clock field and the removal of the end time.
class EndTimePicker : public QWidget {
    Q_OBJECT
public:
    // `close` closes the popover holding the picker.
    EndTimePicker(const Palette& p, PanelModel& model, std::function<void()> close, QWidget* parent = nullptr);
    // Whether the quick choices stand in one line.
    bool quickInOneLine() const { return oneLine_; }
    // The width the picker lays out its quick choices for (330 less the padding), for tests.
    static constexpr int contentWidth = 330 - 28;

private:
    PanelModel& model_;
    std::function<void()> close_;
    QTimeEdit* time_;
    bool oneLine_ = true;
};

// "Lõpetan", when the recording stops by itself, and the button that opens the picker.
class EndTimeRow : public QWidget {
    Q_OBJECT
public:
    EndTimeRow(const Palette& p, PanelModel& model, AppSettings& settings, QWidget* parent = nullptr);
    ~EndTimeRow() override;
    void refresh();
    // The open picker's popover, or nullptr.
    PanelPopover* popover() const { return popover_; }

private:
    void pressed();
    void open();
    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    QLabel* value_;
    PillButton* button_;
    QPointer<PanelPopover> popover_;
    std::uint64_t observer_ = 0;
};

// A capsule switch of one overlay preference.
class ToolChip : public QAbstractButton {
    Q_OBJECT
public:
    ToolChip(const Palette& p, QString symbol, QString title, QString id, QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    QString symbol_;
    bool on_ = false;
};

// One source line: hairline, name, value and meter.
class LevelLine : public QWidget {
    Q_OBJECT
public:
    LevelLine(const Palette& p, const QString& name, LevelBar::Source source, QWidget* parent = nullptr);
    void set(const QString& text, bool on);
    void showLevels(const MeterLevels& levels);
    QString text() const;
    LevelBar* bar() const { return bar_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    ElidedLabel* text_;
    LevelBar* bar_;
    bool on_ = true;
};

class RecordingView : public QWidget {
    Q_OBJECT
public:
    RecordingView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, QWidget* parent = nullptr);
    ~RecordingView() override;
    void refresh();

private:
    void refreshPhase();
    void refreshClock();
    void refreshLive();
    void refreshLevels();
    void refreshSettings();
    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    QWidget* dot_;
    QLabel* status_;
    QLabel* modeName_;
    DigitLabel* size_;
    DigitLabel* clock_;
    Waveform* waveform_;
    LevelLine* mic_;
    LevelLine* system_;
    EndTimeRow* endTime_;
    QWidget* chips_;
    ToolChip* clicks_;
    ToolChip* keys_;
    ToolChip* drawing_;
    PillButton* pause_;
    PillButton* stop_;
    QVBoxLayout* warnings_;
    std::vector<std::string> shownWarnings_;
    QWidget* micNotice_;
    QLabel* micNoticeText_;
    QLabel* protection_;
    std::uint64_t observer_ = 0;
};

}  // namespace korvanto
