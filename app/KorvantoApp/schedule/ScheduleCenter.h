#pragma once
// The one pending scheduled recording of the application: its start, its optional stop time and what
// to open before it, the note about how the last schedule went, and the 1 s tick that starts the
// recording controller when the start comes (or reports the start as missed when the computer slept
// through it). While a schedule is pending the computer and its display are kept awake.
//
// A schedule with a plan opens its target `lead` seconds early (through `opener`), watches the windows
// that appear (through `windowLister`) and records the window the target opened, with only its
// application's sound; the mode and sound it overrides are put back when that recording ends.
//
// Main thread only. The tick runs on the main executor's clock, phased so that one falls on the start
// (and on the open time of a whole-second lead). Start instants are wall-clock times (`now`, by default
// the system time); the controller is held weakly. Tasks the center starts check that it still exists
// after every wait.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/schedule/ScheduleOpen.h"
#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/capture/CaptureOptions.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/exec/Clock.h"
#include "platform/exec/Task.h"


namespace korvanto {

class RecorderModel;

class ScheduleCenter final : public ObservableModel {
    Q_OBJECT
public:
    using Date = std::chrono::system_clock::time_point;

    // The recording choices a start in a window overrides, put back when that recording ends.
    struct SavedChoices {
        RecordMode mode = RecordMode::display;
        std::optional<std::uint32_t> windowID;
        bool systemAudio = false;
        std::vector<std::string> apps;
        bool operator==(const SavedChoices&) const = default;
    };

    // The one instance of the application, made on first use on the main thread.
    static ScheduleCenter& shared();
    ScheduleCenter();
    ~ScheduleCenter() override;

    ModelField<std::optional<Date>> at;
    ModelField<std::optional<Date>> endAt;
    ModelField<std::optional<SchedulePlan>> plan;
    ModelField<std::optional<Date>> openedAt;
    ModelField<std::optional<LText>> noteText;

    // Whether the current note says that a schedule did not start.
    bool noteIsMissed() const { return noteIsMissed_; }
    // The note in the current language.
    std::optional<std::string> note() const;
    // The start minus the plan's lead, with a plan.
    std::optional<Date> openTime() const;
    // "HH:MM" of an instant in the user's local time zone.
    static std::string hm(Date instant);

    // Remembers the recording controller, weakly.
    void attach(std::weak_ptr<RecorderModel> model);
    // Makes this the pending schedule, replacing any other; false (and nothing changes) when the stop
    // time is not after the start.
    bool schedule(Date start, std::optional<SchedulePlan> plan, std::optional<Date> end);
    // Drops the pending schedule; not silent: also its note, when one was pending.
    void cancel(bool silently);
    void dismissNote();
    // One step; the timer calls it (with `manualTicks`, whoever set it does).
    void tick();

    // A task of the center is in flight (the open, search or settle check).
    bool busy() const { return opening_ || searching_ || settling_; }
    bool keepingAwake() const { return static_cast<bool>(activity_); }
    bool ticking() const { return timer_.isActive(); }
    // A restore of overridden choices waits for the end of a recording.
    bool restoreWaiting() const { return restoreWatch_ != nullptr; }
    // Puts back at once the choices a start in a window overrode, when they wait for the end of the
    // recording (the application quits: the stored mode must not stay changed for good).
    void restoreNow();

    // ---- Replaceable parts (tests) ----
    std::function<Date()> now;
    bool manualTicks = false;
    std::function<Task<ScheduleOpened>(ScheduleTarget)> opener;
    std::function<Task<std::optional<std::vector<WindowInfo>>>()> windowLister;
    // The desktop's application entries (by default read off the main thread), asked for at each opening:
    // windows are matched to the opener's handler by their entries.
    std::function<Task<std::shared_ptr<const DesktopEntryIndex>>()> desktopEntries;
    // Keeps the computer and its display awake until the returned token is dropped.
    std::function<std::shared_ptr<void>()> keepAwake;
    // Wakes a sleeping display (before an open and before a start in a window).
    std::function<void()> wakeDisplay;

private:
    struct SearchContext {
        SchedulePlan plan;
        Date at;
        std::optional<Date> openedAt;
        std::optional<ScheduleOpened> openResult;
        std::map<std::uint32_t, std::string> windowsBefore;
        std::shared_ptr<const DesktopEntryIndex> entries;
        std::set<std::uint32_t> rejected;
        std::vector<LText> notes;
        std::optional<Date> endAt;
    };
    struct Settle {
        std::uint32_t id = 0;
        std::string name;
        Date until;
        int misses = 0;
        SearchContext context;
        SavedChoices saved;
    };

    void startTicking();
    bool startChecks(RecorderModel& model, Date start, std::optional<Date> end);
    void announce(RecorderModel& model, Date start, std::optional<Date> end, std::vector<LText> details);
    void setNote(std::optional<LText> note, bool missed);
    Task<void> startPlain(std::shared_ptr<RecorderModel> model, Date start, std::optional<Date> end);

    void tickWithPlan(const SchedulePlan& plan, Date start, Date now);
    Task<void> open(SchedulePlan plan);
    Task<void> search(SchedulePlan plan, Date start);
    void fire(Date start, SchedulePlan plan, std::optional<WindowInfo> window, bool windowMissing, double waited);
    Task<void> startInWindow(std::shared_ptr<RecorderModel> model, std::optional<WindowInfo> window,
                             SavedChoices saved, bool overridden, SearchContext context, Date start,
                             std::optional<Date> end, std::vector<LText> notes);
    void searchAgain(SearchContext context, std::uint32_t rejecting, SavedChoices saved);
    void settleTick();
    Task<void> settleCheck(std::uint32_t id);
    void watchForRestore(const std::shared_ptr<RecorderModel>& model, SavedChoices saved);
    static void restoreChoices(const SavedChoices& saved, RecorderModel& model);
    std::optional<std::string> displayName(RecorderModel& model) const;

    bool noteIsMissed_ = false;
    std::weak_ptr<RecorderModel> model_;
    ClockTimer timer_;
    std::shared_ptr<void> activity_;
    bool opening_ = false;
    bool searching_ = false;
    bool settling_ = false;
    std::optional<ScheduleOpened> openResult_;
    std::map<std::uint32_t, std::string> windowsBefore_;
    std::shared_ptr<const DesktopEntryIndex> entries_;
    ScheduleOpen::SeenMap seen_;  // the windows listed since the opening, with their history
    std::set<std::uint32_t> rejected_;
    std::optional<SavedChoices> savedChoices_;
    std::vector<LText> carriedNotes_;
    std::optional<Settle> settle_;
    std::shared_ptr<QObject> restoreWatch_;
    std::optional<SavedChoices> restoreSaved_;
    std::weak_ptr<RecorderModel> restoreModel_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace korvanto
