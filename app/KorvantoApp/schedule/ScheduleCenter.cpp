#include "app/KorvantoApp/schedule/ScheduleCenter.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/schedule/ScheduleMath.h"
#include "app/KorvantoApp/schedule/SchedulePower.h"

namespace korvanto {
namespace {

constexpr double settleSeconds = 10;
constexpr int settleMisses = 2;

double secondsFrom(ScheduleCenter::Date from, ScheduleCenter::Date to) {
    return std::chrono::duration<double>(to - from).count();
}

ScheduleCenter::Date plusSeconds(ScheduleCenter::Date date, double seconds) {
    return date + std::chrono::duration_cast<ScheduleCenter::Date::duration>(std::chrono::duration<double>(seconds));
}

LText joined(std::vector<LText> parts) {
    return LText::deferred([parts = std::move(parts)] {
        std::string text;
        for (const LText& part : parts) {
            const std::string piece = part.text();
            if (piece.empty()) continue;
            if (!text.empty()) text += ' ';
            text += piece;
        }
        return text;
    });
}

void logLine(const std::string& line) { std::fprintf(stderr, "Lumbrevix schedule: %s\n", line.c_str()); }

bool present(const std::vector<WindowInfo>& list, std::uint32_t id) {
    return std::any_of(list.begin(), list.end(),
                       [id](const WindowInfo& w) { return w.id == id && w.onDisplay.value_or(true); });
}

}  // namespace

ScheduleCenter& ScheduleCenter::shared() {
    static ScheduleCenter* center = new ScheduleCenter();  // lives as long as the process
    return *center;
}

ScheduleCenter::ScheduleCenter()
    : at(this, "at", std::nullopt),
      endAt(this, "endAt", std::nullopt),
      plan(this, "plan", std::nullopt),
      openedAt(this, "openedAt", std::nullopt),
      noteText(this, "noteText", std::nullopt) {
    now = [] { return std::chrono::system_clock::now(); };
    keepAwake = [] { return SchedulePower::keepAwake("Ajastatud salvestus"); };
    wakeDisplay = [] { SchedulePower::wakeDisplay(); };
    opener = [](ScheduleTarget target) -> Task<ScheduleOpened> { co_return co_await SchedulePower::open(target); };
    windowLister = [this]() -> Task<std::optional<std::vector<WindowInfo>>> {
        auto model = model_.lock();
        if (!model) co_return std::nullopt;
        RecorderEnvironment* env = &model->env();
        std::function<RecorderEnvironment::WindowsResult()> work = [model, env] { return env->windows(); };
        auto listing = runDetached(std::move(work));
        RecorderEnvironment::WindowsResult result = co_await listing;
        if (result.error) co_return std::nullopt;
        co_return result.windows;
    };
    desktopEntries = []() -> Task<std::shared_ptr<const DesktopEntryIndex>> {
        std::function<std::shared_ptr<const DesktopEntryIndex>()> work = [] {
            return std::make_shared<const DesktopEntryIndex>(DesktopEntryIndex::loadForUser());
        };
        auto loading = runDetached(std::move(work));
        co_return co_await loading;
    };
}

ScheduleCenter::~ScheduleCenter() { timer_.cancel(); }

std::optional<std::string> ScheduleCenter::note() const {
    if (!noteText()) return std::nullopt;
    return noteText()->text();
}

std::optional<ScheduleCenter::Date> ScheduleCenter::openTime() const {
    if (!at() || !plan()) return std::nullopt;
    return plusSeconds(*at(), -plan()->lead);
}

std::string ScheduleCenter::hm(Date instant) { return ScheduleMath::hm(instant, localScheduleZone()); }

void ScheduleCenter::attach(std::weak_ptr<RecorderModel> model) { model_ = std::move(model); }

void ScheduleCenter::setNote(std::optional<LText> note, bool missed) {
    noteIsMissed_ = missed;
    noteText.set(std::move(note));
}

bool ScheduleCenter::schedule(Date start, std::optional<SchedulePlan> newPlan, std::optional<Date> end) {
    if (end && *end <= start) return false;
    cancel(true);
    at.set(start);
    plan.set(std::move(newPlan));
    endAt.set(end);
    noteText.set(std::nullopt);
    if (manualTicks) return true;
    if (keepAwake) activity_ = keepAwake();
    startTicking();
    return true;
}

void ScheduleCenter::cancel(bool silently) {
    timer_.cancel();
    timer_ = {};
    activity_.reset();
    if (at() && !silently) noteText.set(std::nullopt);
    at.set(std::nullopt);
    plan.set(std::nullopt);
    endAt.set(std::nullopt);
    openedAt.set(std::nullopt);
    opening_ = searching_ = settling_ = false;
    openResult_.reset();
    windowsBefore_.clear();
    entries_.reset();
    seen_.clear();
    rejected_.clear();
    savedChoices_.reset();
    carriedNotes_.clear();
    settle_.reset();
    // A task in flight finds its flag cleared (or the plan changed) after its wait and ends there.
    life_ = std::make_shared<int>(0);
}

void ScheduleCenter::dismissNote() { noteText.set(std::nullopt); }

void ScheduleCenter::startTicking() {
    if (manualTicks || timer_.isActive()) return;
    auto executor = MainExecutor::get();
    if (!executor) return;
    // Phased on the start: the remainder of (start − now) in whole seconds comes first, so a tick falls
    // on the start itself and, for a lead of whole seconds, on the open time.
    // Without a start (the settle phase) the first tick comes a second from now.
    Clock::Duration first = std::chrono::seconds(1);
    if (at()) {
        first = Clock::Duration::zero();
        const auto ahead = std::chrono::duration_cast<Clock::Duration>(*at() - now());
        if (ahead > Clock::Duration::zero()) first = ahead % std::chrono::seconds(1);
    }
    QPointer<ScheduleCenter> self(this);
    timer_ = executor->postEvery(first, std::chrono::seconds(1), [self] {
        if (self) self->tick();
    });
}

void ScheduleCenter::tick() {
    if (!at()) {
        if (settle_) settleTick();
        return;
    }
    const Date current = now();
    if (plan()) {
        tickWithPlan(*plan(), *at(), current);
        return;
    }
    if (current < *at()) return;
    const Date start = *at();
    const double late = secondsFrom(start, current);
    const auto end = endAt();
    cancel(true);
    auto model = model_.lock();
    if (!model) return;
    if (late > ScheduleMath::lateLimit) {
        setNote(LT("Ajastatud salvestus (%@) jäi alustamata: Mac oli sel ajal unerežiimis.", hm(start)), true);
        return;
    }
    if (!startChecks(*model, start, end)) return;
    spawn(startPlain(std::move(model), start, end));
}

Task<void> ScheduleCenter::startPlain(std::shared_ptr<RecorderModel> model, Date start, std::optional<Date> end) {
    std::weak_ptr<void> alive = life_;
    QPointer<ScheduleCenter> self(this);
    co_await model->record();
    if (self) announce(*model, start, end, {});
}

bool ScheduleCenter::startChecks(RecorderModel& model, Date start, std::optional<Date> end) {
    if (!model.canRecord()) {
        setNote(LT("Ajastatud salvestus (%@) jäi alustamata: teine salvestus juba käis.", hm(start)), true);
        return false;
    }
    if (end && now() >= *end) {
        setNote(LT("Ajastatud salvestus (%1$@) jäi alustamata: lõpuaeg %2$@ oli juba käes.", hm(start), hm(*end)), true);
        return false;
    }
    return true;
}

void ScheduleCenter::announce(RecorderModel& model, Date start, std::optional<Date> end, std::vector<LText> details) {
    if (model.phase().kind == Phase::Kind::idle) {
        const auto notice = model.errorNotice();
        if (!notice) {
            setNote(std::nullopt, false);
            return;
        }
        logLine("the start at " + hm(start) + " did not happen (" + notice->text() + ")");
        if (model.startFailedScreenLocked)
            setNote(LT("Ajastatud salvestus (%@) jäi alustamata: ekraan oli lukus või kuvar oli unerežiimis.", hm(start)), true);
        else
            setNote(LT("Ajastatud salvestus (%1$@) jäi alustamata: %2$@", hm(start), *notice), true);
        return;
    }
    std::vector<LText> parts;
    parts.push_back(LT("Ajastatud salvestus algas kell %@.", hm(now())));
    for (auto& detail : details) parts.push_back(std::move(detail));
    if (end) {
        model.stopAt.set(*end);
        parts.push_back(LT("Lõpetab ise kell %@.", hm(*end)));
        logLine("the recording ends at " + hm(*end));
    }
    setNote(joined(std::move(parts)), false);
}

// ---- A plan: opening the target ahead and starting in its window ----

void ScheduleCenter::tickWithPlan(const SchedulePlan& thePlan, Date start, Date current) {
    if (current < plusSeconds(start, -thePlan.lead)) return;
    if (!openedAt()) {
        if (!opening_ && secondsFrom(start, current) > ScheduleMath::lateLimit) {
            cancel(true);
            setNote(LT("Ajastatud salvestus (%@) jäi alustamata: Mac oli sel ajal unerežiimis.", hm(start)), true);
            return;
        }
        if (opening_) return;
        opening_ = true;
        spawn(open(thePlan));
        return;
    }
    if (searching_ || opening_) return;
    if (thePlan.recordWindow && openResult_ && openResult_->ok) {
        searching_ = true;
        spawn(search(thePlan, start));
        return;
    }
    if (current >= start) fire(start, thePlan, std::nullopt, false, 0);
}

Task<void> ScheduleCenter::open(SchedulePlan thePlan) {
    std::weak_ptr<void> alive = life_;
    if (!manualTicks && wakeDisplay) wakeDisplay();
    auto listed = co_await windowLister();
    if (alive.expired() || plan() != thePlan || !opening_) co_return;
    windowsBefore_.clear();
    for (const WindowInfo& w : listed.value_or(std::vector<WindowInfo>{})) windowsBefore_.emplace(w.id, w.title);
    if (thePlan.recordWindow) {
        auto entries = co_await desktopEntries();
        if (alive.expired() || plan() != thePlan || !opening_) co_return;
        entries_ = std::move(entries);
    }
    ScheduleOpened result = co_await opener(thePlan.target);
    if (alive.expired() || plan() != thePlan || !opening_) co_return;
    logLine("opened " + ScheduleOpen::describe(thePlan.target) + " ok=" + (result.ok ? "1" : "0") + " via " +
            result.handler.value_or("\u2014"));
    openResult_ = result;
    opening_ = false;
    openedAt.set(now());
}

Task<void> ScheduleCenter::search(SchedulePlan thePlan, Date start) {
    std::weak_ptr<void> alive = life_;
    auto listed = co_await windowLister();
    if (alive.expired() || plan() != thePlan || !searching_) co_return;
    const Date current = now();
    const double wait = ScheduleOpen::windowWait(thePlan.lead);
    const Date deadline = plusSeconds(openedAt().value_or(start), wait);
    const Date limit = std::max(deadline, start);
    const bool started = current >= start;
    const bool limitPassed = current >= limit;
    if (listed) {
        seen_ = ScheduleOpen::track(seen_, *listed, current, windowsBefore_);
        if (started) {
            const auto handler = openResult_ ? openResult_->handler : std::nullopt;
            const auto named = ScheduleOpen::namedByDesktopEntry(*listed, entries_ ? *entries_ : DesktopEntryIndex());
            if (auto window = ScheduleOpen::choose(windowsBefore_, named, seen_, rejected_,
                                                   ScheduleOpen::expectedApps(thePlan.target, handler),
                                                   thePlan.target, current, limitPassed)) {
                // Recorded with the sound of the application as the window names it.
                const auto listedWindow = std::find_if(listed->begin(), listed->end(),
                                                       [&](const WindowInfo& w) { return w.id == window->id; });
                fire(start, thePlan, *listedWindow, false, 0);
                co_return;
            }
        }
    }
    if (started && limitPassed) {
        fire(start, thePlan, std::nullopt, true, wait);
        co_return;
    }
    searching_ = false;
}

std::optional<std::string> ScheduleCenter::displayName(RecorderModel& model) const {
    const auto& displays = model.displays();
    const DisplayInfo* chosen = nullptr;
    if (model.selectedDisplay())
        for (const auto& d : displays)
            if (d.id == *model.selectedDisplay()) chosen = &d;
    if (!chosen)
        for (const auto& d : displays)
            if (d.isMain && !chosen) chosen = &d;
    if (!chosen && !displays.empty()) chosen = &displays.front();
    if (!chosen || chosen->name.empty()) return std::nullopt;
    return chosen->name;
}

void ScheduleCenter::fire(Date start, SchedulePlan thePlan, std::optional<WindowInfo> window, bool windowMissing,
                          double waited) {
    SearchContext context{thePlan,  start,     openedAt(),    openResult_, windowsBefore_,
                          entries_, rejected_, carriedNotes_, endAt()};
    const auto result = openResult_;
    const auto end = endAt();
    const auto kept = savedChoices_;
    cancel(true);
    auto model = model_.lock();
    if (!model || !startChecks(*model, start, end)) return;
    if (!manualTicks && wakeDisplay) wakeDisplay();
    AppSettings& settings = model->settings();
    SavedChoices saved = kept.value_or(SavedChoices{settings.mode(), model->windowID(), model->systemAudio(),
                                                     model->systemAudioApps()});
    bool overridden = kept.has_value();
    std::vector<LText> notes = context.notes;
    if (result && !result->ok) notes.push_back(LT("Ei õnnestunud avada: „%@“. Salvestan ikkagi.", ScheduleOpen::name(thePlan.target)));
    if (window) {
        settings.mode.set(RecordMode::window);
        model->windowID.set(window->id);
        if (window->bundleID) {
            model->temporaryAudioChoice = true;
            model->systemAudio.set(true);
            model->systemAudioApps.set({*window->bundleID});
        }
        notes.push_back(LT("Salvestan akent „%@“.", ScheduleOpen::label(*window)));
        overridden = true;
    } else if (windowMissing || (thePlan.recordWindow && result && !result->ok)) {
        if (settings.mode() != RecordMode::display && settings.mode() != RecordMode::area) {
            settings.mode.set(RecordMode::display);
            overridden = true;
        }
        if (windowMissing) {
            if (!context.rejected.empty())
                notes.push_back(LT("Akna salvestamine ei õnnestunud — salvestan kogu ekraani."));
            else
                notes.push_back(LT("Akent ei ilmunud %@ sekundi jooksul — salvestan kogu ekraani.",
                                   static_cast<std::int64_t>(std::llround(waited))));
        }
        if (settings.mode() == RecordMode::display)
            if (auto name = displayName(*model)) notes.push_back(LT("Salvestatav ekraan: %@.", *name));
    }
    if (window)
        logLine("start, window " + std::to_string(window->id) + " " + window->app + " \u201c" + window->title + "\u201d");
    else
        logLine(std::string("start, window none (missing=") + (windowMissing ? "true" : "false") + ")");
    spawn(startInWindow(std::move(model), std::move(window), std::move(saved), overridden, std::move(context), start,
                        end, std::move(notes)));
}

Task<void> ScheduleCenter::startInWindow(std::shared_ptr<RecorderModel> model, std::optional<WindowInfo> window,
                                         SavedChoices saved, bool overridden, SearchContext context, Date start,
                                         std::optional<Date> end, std::vector<LText> notes) {
    QPointer<ScheduleCenter> self(this);
    if (window) {
        co_await model->loadWindows();
        model->windowID.set(window->id);
    }
    co_await model->record();
    if (window && overridden && model->phase().kind == Phase::Kind::idle && !model->startFailedScreenLocked &&
        model->errorMessage()) {
        const std::string error = *model->errorMessage();
        std::optional<std::vector<WindowInfo>> listed;
        if (self) listed = co_await windowLister();
        if (self && listed && !present(*listed, window->id)) {
            logLine("window " + std::to_string(window->id) + " closed at its start (" + error + "), searching again");
            restoreChoices(saved, *model);
            model->clearStartError();
            context.notes.push_back(LT("Aken „%@“ sulgus enne salvestuse algust — otsin uut akent.", ScheduleOpen::label(*window)));
            searchAgain(std::move(context), window->id, std::move(saved));
            co_return;
        }
        logLine("window start failed (" + error + "), recording the screen");
        model->settings().mode.set(RecordMode::display);
        std::vector<LText> extra{LT("Akna salvestamine ei õnnestunud — salvestan kogu ekraani.")};
        if (self)
            if (auto name = displayName(*model)) extra.push_back(LT("Salvestatav ekraan: %@.", *name));
        model->clearStartError();
        co_await model->record();
        if (self) {
            std::vector<LText> all = notes;
            all.insert(all.end(), extra.begin(), extra.end());
            announce(*model, start, end, std::move(all));
        }
    } else if (self) {
        announce(*model, start, end, notes);
    }
    if (!overridden || !self) co_return;
    const auto phase = model->phase().kind;
    if (phase == Phase::Kind::done || phase == Phase::Kind::idle) {
        restoreChoices(saved, *model);
        co_return;
    }
    watchForRestore(model, saved);
    if (window && model->settings().mode() == RecordMode::window) {
        settle_ = Settle{window->id, ScheduleOpen::label(*window), plusSeconds(now(), settleSeconds), 0,
                         std::move(context), saved};
        startTicking();
    }
}

void ScheduleCenter::searchAgain(SearchContext context, std::uint32_t rejecting, SavedChoices saved) {
    cancel(true);
    at.set(context.at);
    plan.set(context.plan);
    endAt.set(context.endAt);
    openedAt.set(context.openedAt);
    openResult_ = context.openResult;
    windowsBefore_ = context.windowsBefore;
    entries_ = context.entries;
    rejected_ = context.rejected;
    rejected_.insert(rejecting);
    savedChoices_ = std::move(saved);
    carriedNotes_ = context.notes;
    setNote(joined(context.notes), false);
    startTicking();
}

// ---- The settle phase and restoring the choices ----

void ScheduleCenter::settleTick() {
    if (!settle_ || settling_) return;
    auto model = model_.lock();
    if (!model) return;
    const auto phase = model->phase().kind;
    if ((phase != Phase::Kind::recording && phase != Phase::Kind::paused) || now() >= settle_->until) {
        settle_.reset();
        timer_.cancel();
        timer_ = {};
        return;
    }
    settling_ = true;
    spawn(settleCheck(settle_->id));
}

Task<void> ScheduleCenter::settleCheck(std::uint32_t id) {
    std::weak_ptr<void> alive = life_;
    auto listed = co_await windowLister();
    if (alive.expired()) co_return;
    settling_ = false;
    if (!settle_ || settle_->id != id || !listed) co_return;
    if (present(*listed, id)) {
        settle_->misses = 0;
        co_return;
    }
    if (++settle_->misses < settleMisses) co_return;
    Settle gone = std::move(*settle_);
    settle_.reset();
    restoreWatch_.reset();
    auto model = model_.lock();
    if (!model) co_return;
    logLine("window " + std::to_string(id) + " gone " + std::to_string(gone.misses) +
            " looks after the start, stopping and searching again");
    QPointer<ScheduleCenter> self(this);
    co_await model->stop();
    restoreChoices(gone.saved, *model);
    if (!self) co_return;
    gone.context.notes.push_back(
        LT("Aken „%@“ sulgus kohe pärast salvestuse algust (see lühike fail jääb salvestustesse) — otsin uut akent.", gone.name));
    searchAgain(std::move(gone.context), id, std::move(gone.saved));
}

void ScheduleCenter::watchForRestore(const std::shared_ptr<RecorderModel>& model, SavedChoices saved) {
    auto watcher = std::make_shared<QObject>();
    QObject* context = watcher.get();
    const int phaseField = model->phase.id();
    std::weak_ptr<RecorderModel> weakModel = model;
    QPointer<ScheduleCenter> self(this);
    QObject::connect(model.get(), &ObservableModel::changed, context,
                     [self, weakModel, saved = saved, phaseField, context](int field) {
                         if (field != phaseField || !self) return;
                         auto m = weakModel.lock();
                         if (!m) return;
                         const auto kind = m->phase().kind;
                         if (kind != Phase::Kind::idle && kind != Phase::Kind::done) return;
                         if (!self->restoreWatch_ || self->restoreWatch_.get() != context) return;
                         // After the code that changed the phase has finished.
                         auto executor = MainExecutor::get();
                         if (!executor) return;
                         executor->post([self, weakModel, saved, context] {
                             if (!self || !self->restoreWatch_ || self->restoreWatch_.get() != context) return;
                             if (auto m = weakModel.lock()) restoreChoices(saved, *m);
                             self->restoreWatch_.reset();
                         });
                     });
    restoreWatch_ = std::move(watcher);
    restoreSaved_ = std::move(saved);
    restoreModel_ = model;
}

void ScheduleCenter::restoreNow() {
    if (!restoreWatch_) return;
    restoreWatch_.reset();
    if (auto model = restoreModel_.lock(); model && restoreSaved_) restoreChoices(*restoreSaved_, *model);
}

void ScheduleCenter::restoreChoices(const SavedChoices& saved, RecorderModel& model) {
    model.settings().mode.set(saved.mode);
    model.windowID.set(saved.windowID);
    model.systemAudio.set(saved.systemAudio);
    model.systemAudioApps.set(saved.apps);
    model.temporaryAudioChoice = false;
    if (saved.mode == RecordMode::window) spawn(model.loadWindows(), whileAlive(model.weak()));
}

}  // namespace korvanto
