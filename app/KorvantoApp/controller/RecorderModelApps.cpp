// The controller's window list, the checks of chosen windows before a start and the watch of recorded
// windows, and the per-application sound choice with its warnings.
#include "app/KorvantoApp/controller/RecorderModel.h"

#include <algorithm>
#include <functional>

#include "app/KorvantoApp/engines/AppChoiceText.h"

namespace korvanto {

// ---- The window list ----

Task<void> RecorderModel::loadWindows() {
    const auto env = env_;
    std::function<RecorderEnvironment::WindowsResult()> work = [env] { return env->windows(); };
    auto listing = runDetached(std::move(work));
    RecorderEnvironment::WindowsResult result = co_await listing;
    if (result.error) {
        windows.set({});
        // X11 asks no permission: there the display server did not answer.
        windowsNotice.set(env_->hasScreenPermission()
                              ? LT("Akende loendit ei saa lugeda: X-server ei vasta.")
                              : LT("Akende loendit ei saa lugeda: ekraani salvestamise luba puudub."));
        co_return;
    }
    windows.set(result.windows);
    windowsNotice.set(std::nullopt);
    if (windowID() && std::none_of(result.windows.begin(), result.windows.end(),
                                   [&](const WindowInfo& w) { return w.id == *windowID(); }))
        windowID.set(std::nullopt);
}

Task<void> RecorderModel::refreshWindowsIfShown() {
    if (settings_->mode() != RecordMode::window || !canRecord() || windowsNotice()) co_return;
    const auto env = env_;
    std::function<RecorderEnvironment::WindowsResult()> work = [env] { return env->windows(); };
    auto listing = runDetached(std::move(work));
    RecorderEnvironment::WindowsResult result = co_await listing;
    if (result.error || settings_->mode() != RecordMode::window || !canRecord()) co_return;
    std::vector<WindowInfo> fresh = result.windows;
    if (windowID() && std::none_of(fresh.begin(), fresh.end(), [&](const WindowInfo& w) { return w.id == *windowID(); })) {
        for (const WindowInfo& w : windows())
            if (w.id == *windowID()) fresh.push_back(w);
    }
    const auto& current = windows();
    const bool same = fresh.size() == current.size() &&
                      std::equal(fresh.begin(), fresh.end(), current.begin(), [](const WindowInfo& a, const WindowInfo& b) {
                          return a.id == b.id && a.width == b.width && a.height == b.height && a.title == b.title &&
                                 a.scale == b.scale;
                      });
    if (!same) windows.set(fresh);
}

// ---- Chosen-window checks and the watch of recorded windows ----

WindowChecks::Input RecorderModel::windowCheckInput() const {
    WindowChecks::Input input;
    input.mode = settings_->mode();
    input.windowID = windowID();
    input.windows = windows();
    input.largestSeen = largestSeen_;
    return input;
}

Task<std::optional<WindowChecks::Problem>> RecorderModel::chosenWindowProblem() {
    const WindowChecks::Input input = windowCheckInput();
    const auto env = env_;
    std::function<WindowChecks::Outcome()> work = [env, input] {
        WindowChecks::Queries queries{
            [env](std::uint32_t id, std::optional<Size> size) { return env->windowState(id, size); },
            [env]() -> std::optional<std::vector<WindowInfo>> {
                auto result = env->windows();
                if (result.error) return std::nullopt;
                return result.windows;
            }};
        return WindowChecks::chosenWindowProblem(input, queries);
    };
    auto checking = runDetached(std::move(work));
    WindowChecks::Outcome outcome = co_await checking;
    if (outcome.clearWindowID) windowID.set(std::nullopt);
    co_return outcome.problem;
}

void RecorderModel::watchRecordedWindows() {
    if (recordedWindows_.empty() || windowWatchBusy_) return;
    const Date now = clock();
    if (lastWindowWatch_ &&
        std::chrono::duration<double>(now - *lastWindowWatch_).count() < windowWatchInterval)
        return;
    lastWindowWatch_ = now;
    windowWatchBusy_ = true;
    std::vector<WindowChecks::RecordedWindow> copy;
    for (const auto& w : recordedWindows_) copy.push_back({w.id, w.name, w.size});
    startTask(watchOnce(std::move(copy)));
}

Task<void> RecorderModel::watchOnce(std::vector<WindowChecks::RecordedWindow> copy) {
    const auto env = env_;
    std::function<std::vector<std::optional<WindowState>>()> work = [env, copy] {
        std::vector<std::optional<WindowState>> out;
        for (const auto& w : copy) out.push_back(env->windowState(w.id, w.size));
        return out;
    };
    auto asking = runDetached(std::move(work));
    std::vector<std::optional<WindowState>> states = co_await asking;
    WindowChecks::HiddenTime hidden{hiddenSince_, hiddenTotal_};
    const auto names = WindowChecks::watchStep(copy, states, elapsed(), hidden);
    hiddenSince_ = hidden.since;
    hiddenTotal_ = hidden.total;
    windowWatchBusy_ = false;
    const auto kind = phase().kind;
    if (kind == Phase::Kind::recording || kind == Phase::Kind::paused) hiddenWindowNames.setIfChanged(names);
}

// ---- Per-application sound ----

Task<void> RecorderModel::refreshAudioApps() {
    const auto env = env_;
    std::function<std::vector<AudioApp>()> work = [env] { return env->audioApps(); };
    auto listing = runDetached(std::move(work));
    std::vector<AudioApp> listed = co_await listing;
    audioApps.setIfChanged(listed);
    if (!audioAppsLoaded()) audioAppsLoaded.set(true);
    rememberNames(systemAudioApps());
    refreshAppsInPicture();
}

void RecorderModel::rememberNames(const std::vector<std::string>& ids) {
    auto names = settings_->lastSystemAudioAppNames();
    const auto before = names;
    for (const std::string& id : ids)
        for (const AudioApp& a : audioApps())
            if (a.bundleID == id) names[id] = a.name;
    std::erase_if(names, [&](const auto& entry) { return std::find(ids.begin(), ids.end(), entry.first) == ids.end(); });
    if (names != before) settings_->setLastSystemAudioAppNames(names);
}

std::string RecorderModel::appName(const std::string& bundleID) {
    for (const AudioApp& a : audioApps())
        if (a.bundleID == bundleID) return a.name;
    const auto stored = settings_->lastSystemAudioAppNames();
    if (auto found = stored.find(bundleID); found != stored.end() && !found->second.empty()) return found->second;
    if (auto installed = env_->appName(bundleID)) return *installed;
    return AppChoiceText::nameFromBundleID(bundleID);
}

std::string RecorderModel::appNames(const std::vector<std::string>& bundleIDs) {
    std::vector<std::string> names;
    for (const auto& id : bundleIDs) names.push_back(appName(id));
    return TextList::join(names, Localizer::shared().language());
}

std::vector<std::string> RecorderModel::selectedAppsNotRunning() const {
    return AppChoiceText::selectedAppsNotRunning(audioAppsLoaded(), systemAudioApps(), audioApps());
}

bool RecorderModel::noSelectedAppRuns() const {
    if (!systemAudio() || systemAudioApps().empty() || !audioAppsLoaded()) return false;
    return selectedAppsNotRunning().size() == systemAudioApps().size();
}

std::string RecorderModel::systemAudioValue() {
    // In a take of two or more files, file 1 records the sound of every application but those the other
    // files take: the value names them.
    if (systemAudio() && systemAudioApps().empty() && takeSources().size() >= 2) {
        const TakePlan plan = takePlan();
        if (!plan.routes.empty() && plan.routes[0].systemAudio && plan.routes[0].excludedApps &&
            !plan.routes[0].excludedApps->empty()) {
            std::string names;
            for (const std::string& id : *plan.routes[0].excludedApps) names += (names.empty() ? "" : ", ") + appName(id);
            return Lf("kõik, v.a %@", names);
        }
    }
    return AppChoiceText::systemAudioValue(systemAudio(), systemAudioApps(), [this](const std::string& id) { return appName(id); });
}

std::vector<std::string> RecorderModel::shownApps() const {
    switch (settings_->mode()) {
        case RecordMode::area: return appsInPicture();
        case RecordMode::window:
            // The window's process names its application as its sound does; the window's class only
            // where that is not known.
            if (!appsInPicture().empty()) return appsInPicture();
            for (const WindowInfo& w : windows())
                if (windowID() && w.id == *windowID() && w.bundleID) return {*w.bundleID};
            return {};
        default: return {};
    }
}

std::optional<AppSoundIssue> RecorderModel::appSoundIssue() const {
    std::vector<std::string> running;
    for (const AudioApp& a : audioApps()) running.push_back(a.bundleID);
    return AppSoundCheck::issue(systemAudio(), systemAudioApps(), audioAppsLoaded(), running, settings_->mode(), shownApps());
}

std::optional<std::string> RecorderModel::appSoundWarning() {
    const auto issue = appSoundIssue();
    if (!issue || issue == keptAppSoundIssue_) return std::nullopt;
    return AppChoiceText::appSoundIssueText(
        *issue, [this](const std::vector<std::string>& ids) { return appNames(ids); },
        [this](const std::string& id) { return appName(id); });
}

void RecorderModel::keepAppSoundChoice() { keptAppSoundIssue_ = appSoundIssue(); }

std::vector<AppChoiceText::AppMenuRow> RecorderModel::appMenuRows() {
    return AppChoiceText::appMenuRows(audioApps(), systemAudioApps(), systemAudio(),
                                      [this](const std::string& id) { return appName(id); });
}

void RecorderModel::toggleApp(const std::string& bundleID) {
    auto list = systemAudioApps();
    if (std::find(list.begin(), list.end(), bundleID) != list.end()) std::erase(list, bundleID);
    else list.push_back(bundleID);
    systemAudioApps.set(list);
    rememberNames(systemAudioApps());
    systemAudio.set(true);
}

void RecorderModel::chooseAllApps() {
    systemAudio.set(true);
    if (!systemAudioApps().empty()) systemAudioApps.set({});
}

void RecorderModel::turnSystemAudioOff() { systemAudio.set(false); }

void RecorderModel::chooseMacAudioOnly() {
    micChoice.set(MicChoice::none());
    systemAudio.set(true);
}

void RecorderModel::recordAllAppsFromNow() {
    chooseAllApps();
    allAppsOffer.set(false);
    keptAppSoundIssue_.reset();
}

void RecorderModel::lookForOtherPlaying(const std::vector<std::string>& chosen) {
    const Date now = clock();
    if (playingLookBusy_) return;
    if (lastPlayingLook_ && std::chrono::duration<double>(now - *lastPlayingLook_).count() < playingLookInterval) return;
    lastPlayingLook_ = now;
    playingLookBusy_ = true;
    auto look = [](std::shared_ptr<RecorderEnvironment> env, std::weak_ptr<RecorderModel> owner,
                   std::vector<std::string> chosen) -> Task<void> {
        std::function<std::optional<std::vector<std::string>>()> work = [env] { return env->appsPlayingSound(); };
        auto asking = runDetached(std::move(work));
        const std::optional<std::vector<std::string>> playing = co_await asking;
        auto model = owner.lock();
        if (!model) co_return;
        model->playingLookBusy_ = false;
        if (model->phase().kind != Phase::Kind::recording || !playing) co_return;
        std::vector<std::string> known;
        for (const AudioApp& a : model->audioApps()) known.push_back(a.bundleID);
        const auto other = AppSoundCheck::unrecordedPlaying(chosen, *playing, known);
        model->otherAppsPlaying.setIfChanged(other);
        for (const std::string& id : other)
            if (std::find(model->otherPlayedInTake_.begin(), model->otherPlayedInTake_.end(), id) ==
                model->otherPlayedInTake_.end())
                model->otherPlayedInTake_.push_back(id);
    };
    startTask(look(env_, weak_from_this(), chosen));
}

std::string RecorderModel::otherAppPlayingText(const std::string& chosenNames, int count, const std::string& playingNames) {
    return AppChoiceText::otherAppPlayingText(chosenNames, count, playingNames);
}

}  // namespace korvanto
