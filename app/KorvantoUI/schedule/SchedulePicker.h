#pragma once
// The "Ajastamine" section of the tools popover. With nothing pending it is a form: today or tomorrow,
// a start time, an optional end time and, in a disclosure, something to open before the start (a
// meeting or web link, a file or an application), how early, and whether only the window it opens is
// recorded; "Ajasta" hands the choice to the schedule center. With a schedule pending it shows when the
// recording starts (redrawn every 10 s), what opens when, how it ends, the cancel button and the
// warnings for the target. The center's note shows in both states with its dismiss button.
//
// The lead time and the window choice are preferences ("scheduleOpenLead", "scheduleRecordWindow");
// everything else lives as long as the view. Main thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/schedule/ScheduleCenter.h"
#include "app/KorvantoApp/schedule/ScheduleMath.h"
#include "app/KorvantoUI/kit/Palette.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QVBoxLayout;

namespace korvanto {

class AppSettings;
class PillButton;
class Segmented;
class Switch;

class SchedulePicker : public QWidget {
    Q_OBJECT
public:
    // The least width the tools popover gives the picker; the time row is laid out for it.
    static constexpr int layoutWidth = 330;
    // The desktop's answers, replaceable by tests.
    struct Desktop {
        std::function<ScheduleDate()> now = [] { return std::chrono::system_clock::now(); };
        std::function<QTimeZone()> zone = [] { return localScheduleZone(); };
        std::function<std::optional<QString>()> clipboardText;
        // An application's desktop entry, or any file, chosen by the user (a file path; none: cancelled).
        std::function<std::optional<QString>(QWidget* parent)> chooseApp;
        std::function<std::optional<QString>(QWidget* parent)> chooseFile;
        std::function<bool()> onBattery;
        std::function<bool()> zoomInstalled;
        // Opens the longer guide (a file URL of an installed help page) with the desktop's handler.
        std::function<void(const std::string& url)> openGuide;
    };

    SchedulePicker(const Palette& p, AppSettings& settings, ScheduleCenter& center, QWidget* parent = nullptr);
    ~SchedulePicker() override;

    // Replaces the desktop's answers; the form is offered again for the new clock.
    void setDesktop(Desktop desktop);
    // Validates the form and schedules (the "Ajasta" button, Return in the time field).
    void submit();
    // The lead (seconds, within 0–300) and the window choice as stored; a stored value of another kind
    // or out of range reads as the default or the nearest bound.
    double lead() const;
    bool recordWindow() const;
    const std::optional<ScheduleTarget>& target() const { return target_; }
    ScheduleDay day() const { return day_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildOpenSection(QWidget* parent);
    QWidget* buildGuide(QWidget* parent);
    // The warnings for a target; `prefix` names them ("schedule.open" in the form, "schedule.pending" under
    // a pending schedule).
    QWidget* buildPreflight(QWidget* parent, QLabel** battery, QLabel** kindLine, const char* prefix);
    void refresh();
    void refreshStatus();
    void refreshOpen();
    void refreshPreflight(QWidget* box, QLabel* battery, QLabel* kindLine, std::optional<ScheduleOpen::Kind> kind);
    void offerFresh();
    void setTimeQuietly(QTimeEdit* edit, ScheduleDate instant);
    ScheduleDate instantOf(QTimeEdit* edit) const;
    void timeEdited();
    void applyLink(bool final);
    void chooseTarget(bool app);
    void setProblem(std::optional<LText> problem);
    void setLead(double seconds);
    void setRecordWindow(bool on);

    Palette p_;
    AppSettings& settings_;
    ScheduleCenter& center_;
    Desktop desktop_;

    ScheduleDay day_ = ScheduleDay::today;
    std::optional<LText> problem_;
    std::optional<ScheduleTarget> target_;
    std::optional<LText> linkProblem_;
    bool showOpen_ = false;
    bool showHow_ = false;
    bool quiet_ = false;

    QLabel* subtitle_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* openStatus_ = nullptr;
    QLabel* openDetail_ = nullptr;
    QLabel* endStatus_ = nullptr;
    QLabel* awake_ = nullptr;
    // The editing form and the pending lines, one shown at a time: the picker is as tall as the one shown
    // (a stack would ask the height of its tallest page for a width, and spread the pending lines apart).
    QWidget* editingPage_ = nullptr;
    QWidget* pendingPage_ = nullptr;
    Segmented* days_ = nullptr;
    QTimeEdit* time_ = nullptr;
    PillButton* set_ = nullptr;
    QCheckBox* endOn_ = nullptr;
    QTimeEdit* endTime_ = nullptr;
    QPushButton* openToggle_ = nullptr;
    QWidget* openContent_ = nullptr;
    QLineEdit* link_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* linkProblemLabel_ = nullptr;
    QWidget* targetRows_ = nullptr;
    Segmented* leads_ = nullptr;
    Switch* window_ = nullptr;
    QLabel* windowDetail_ = nullptr;
    QWidget* preflight_ = nullptr;
    QLabel* battery_ = nullptr;
    QLabel* kindLine_ = nullptr;
    QWidget* pendingPreflight_ = nullptr;
    QLabel* pendingBattery_ = nullptr;
    QLabel* pendingKindLine_ = nullptr;
    std::vector<QPushButton*> howToggles_;
    std::vector<QWidget*> guides_;
    QWidget* pendingGuide_ = nullptr;
    QLabel* problemLabel_ = nullptr;
    QWidget* noteRow_ = nullptr;
    QLabel* note_ = nullptr;
    QTimer statusTimer_;
    std::vector<Watch> watches_;
    std::uint64_t settingsObserver_ = 0;
};

}  // namespace korvanto
