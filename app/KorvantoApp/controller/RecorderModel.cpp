#include "app/KorvantoApp/controller/RecorderModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/KorvantoApp/controller/EphemeralDefaults.h"
#include "app/KorvantoApp/engines/AppChoiceText.h"
#include "app/KorvantoApp/latency/CameraLatencyStore.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "app/KorvantoApp/takes/TakeTexts.h"
#include "app/KorvantoApp/text/Product.h"
#include "core/assembly/Assembler.h"
#include "core/session/Manifest.h"
#include "core/session/SessionBusy.h"
#include "platform/desktop/Inhibitor.h"
#include "platform/media/MediaTime.h"
#include "platform/system/ExternalVolume.h"

namespace korvanto {
namespace {

// A text ending in a full stop, to stand as a sentence of its own.
std::string endedAsSentence(std::string text) {
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

constexpr double kTickSeconds = 0.1;
constexpr double kProgressPollSeconds = 0.5;
constexpr double kLevelHeard = 0.001;

// Session folders are compared by their path with symbolic links resolved.
std::filesystem::path canonicalOrSame(const std::filesystem::path& p) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : resolved;
}

void removeFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool isCaptureError(const std::exception_ptr& error, CaptureError::Kind kind) {
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& e) {
        return e.captureError() && e.captureError()->kind == kind;
    } catch (const CaptureError& e) {
        return e.kind == kind;
    } catch (...) {
    }
    return false;
}

double secondsBetween(RecorderModel::Date from, RecorderModel::Date to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// ---- Construction ----

std::shared_ptr<RecorderModel> RecorderModel::make(std::shared_ptr<RecorderEnvironment> env, Storage storage,
                                                   AppSettings* settings, bool autoTick) {
    std::shared_ptr<RecorderModel> model(new RecorderModel(std::move(env), std::move(storage), settings, autoTick));
    {
        // The restored choices are written back as one change of the defaults file.
        std::optional<AppSettings::WriteBatch> batch;
        if (settings) batch.emplace(*settings);
        model->restoreChoices();
    }
    return model;
}

RecorderModel::RecorderModel(std::shared_ptr<RecorderEnvironment> env, Storage storage, AppSettings* settings,
                             bool autoTick)
    : displays(this, "displays", {}),
      selectedDisplay(this, "selectedDisplay", std::nullopt,
                      [this](const auto&) {
                          if (!selectedDisplay()) return;
                          for (const DisplayInfo& d : displays())
                              if (d.id == *selectedDisplay()) {
                                  if (d.monitorKey) setSelectedMonitor(d.monitorKey);
                                  return;
                              }
                      }),
      systemAudio(this, "systemAudio", true,
                  [this](const bool&) {
                      if (settings_->rememberAudioSource() && !temporaryAudioChoice)
                          settings_->lastSystemAudio.set(systemAudio());
                  }),
      micChoice(this, "micChoice", MicChoice::automatic(),
                [this](const MicChoice& old) {
                    if (settings_->rememberAudioSource()) settings_->lastMic.set(micChoice().stored());
                    if (old.kind == MicChoice::Kind::none && micChoice().kind != MicChoice::Kind::none &&
                        !autoPickProbed_ && !autoPickRunning() && phase().kind == Phase::Kind::idle)
                        startTask(runAutoPick());
                }),
      systemAudioApps(this, "systemAudioApps", {},
                      [this](const auto&) {
                          if (settings_->rememberAudioSource() && !temporaryAudioChoice)
                              settings_->lastSystemAudioApps.set(systemAudioApps());
                      }),
      audioApps(this, "audioApps", {}),
      audioAppsLoaded(this, "audioAppsLoaded", false),
      outputDeviceName(this, "outputDeviceName", std::nullopt),
      microphones(this, "microphones", {}),
      autoChoice(this, "autoChoice", std::nullopt),
      autoPickRunning(this, "autoPickRunning", false),
      micAuthorized(this, "micAuthorized", false),
      area(this, "area", std::nullopt,
           [this](const std::optional<SavedArea>& old) {
               if (settings_->rememberArea()) settings_->lastArea.set(area());
               if (old != area()) refreshAppsInPicture();
           }),
      windowID(this, "windowID", std::nullopt,
               [this](const std::optional<std::uint32_t>& old) {
                   if (old != windowID()) refreshAppsInPicture();
               }),
      windows(this, "windows", {},
              [this](const auto&) {
                  for (const WindowInfo& w : windows()) {
                      Size& seen = largestSeen_[w.id];
                      seen.width = std::max(seen.width, double(w.width));
                      seen.height = std::max(seen.height, double(w.height));
                  }
              }),
      windowsNotice(this, "windowsNotice", std::nullopt),
      stopNotice(this, "stopNotice", std::nullopt),
      diskNotice(this, "diskNotice", std::nullopt),
      recordedBytes(this, "recordedBytes", 0),
      autoStopped(this, "autoStopped", false),
      stopAt(this, "stopAt", std::nullopt,
             [this](const std::optional<Date>& old) {
                 if (old == stopAt()) return;
                 if (stopAt() && !stayAwake_)
                     stayAwake_ = std::make_unique<Inhibitor>(std::string(Product::name),
                                                              "Lumbrevix: recording ends at the time the user set");
                 else if (!stopAt())
                     stayAwake_.reset();
             }),
      assemblyProgress(this, "assemblyProgress", std::nullopt),
      phase(this, "phase", Phase::idle()),
      elapsed(this, "elapsed", 0),
      warnings(this, "warnings", {}),
      errorNotice(this, "errorNotice", std::nullopt),
      needsScreenPermission(this, "needsScreenPermission", false),
      screenAccess(this, "screenAccess", ScreenAccess::unknown),
      diskAge(this, "diskAge", std::nullopt),
      recoveryNotices(this, "recoveryNotices", {}),
      settingsNotices(this, "settingsNotices", {}),
      recovered(this, "recovered", {}),
      recovering(this, "recovering", false),
      keptParts(this, "keptParts", {}),
      pendingRepair(this, "pendingRepair", std::nullopt),
      durationNotice(this, "durationNotice", std::nullopt),
      micNotice(this, "micNotice", std::nullopt),
      backupNotice(this, "backupNotice", std::nullopt),
      saveFolderReady(this, "saveFolderReady", false),
      takeWarnings(this, "takeWarnings", {}),
      startWaitText(this, "startWaitText", std::nullopt),
      hiddenWindowNames(this, "hiddenWindowNames", {}),
      outputKind(this, "outputKind", OutputKind::unknown),
      fileOneMic(this, "fileOneMic", true),
      appsInPicture(this, "appsInPicture", {}),
      allAppsOffer(this, "allAppsOffer", false),
      otherAppsPlaying(this, "otherAppsPlaying", {}),
      unheardPermission(this, "unheardPermission", AudioCapturePermission::unknown),
      pictureSeriesRunning(this, "pictureSeriesRunning", false),
      startQueued(this, "startQueued", false),
      lastBackup(this, "lastBackup", std::nullopt),
      extraSources(this, "extraSources", {}),
      env_(std::move(env)),
      storage_(std::move(storage)),
      settings_(settings),
      autoTick_(autoTick),
      levelFeed_(std::make_unique<LevelFeed>()) {
    if (!settings_) {
        ownDefaults_ = ephemeralDefaults();
        ownSettings_ = std::make_unique<AppSettings>(*ownDefaults_);
        settings_ = ownSettings_.get();
    }
    std::error_code ec;
    appPath = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    sleeper = [](double seconds) -> Task<void> { co_await sleepForSeconds(std::max(0.0, seconds)); };
    clock = [] { return std::chrono::system_clock::now(); };
    readAudioCapturePermission = [] { return currentAudioCapturePermission(); };
    folderIsExternal = [](const std::filesystem::path& folder) { return isExternalVolume(folder); };
    requestAudioCapturePermission = [](std::function<void(bool)> done) { korvanto::requestAudioCapturePermission(done); };
    muteBridgeFactory = [](const std::vector<std::string>& apps) { return MuteBridge::start(apps); };
    startTimeoutReason = [this] {
        if (env_->hasScreenPermission())
            return LT("Salvestus ei käivitunud 20 sekundi jooksul: salvestusprotsess ei vastanud ja suleti. Proovi uuesti. Kui Mac on väga koormatud (mälu otsas), sulge enne mõni suur rakendus.");
        return LT("Salvestus ei käivitunud 20 sekundi jooksul: ekraani salvestamise luba ootab. Vasta süsteemi küsimusele või luba see rakendus süsteemiseadetes ja proovi uuesti.");
    };
}

RecorderModel::~RecorderModel() {
    timer_.cancel();
    if (sessionDir_) SessionBusy::end(*sessionDir_);
}

void RecorderModel::restoreChoices() {
    if (settings_->rememberAudioSource()) {
        micChoice.set(MicChoice::fromStored(settings_->lastMic()));
        systemAudio.set(settings_->lastSystemAudio());
        systemAudioApps.set(settings_->lastSystemAudioApps());
    }
    if (settings_->rememberArea()) area.set(settings_->lastArea());
    const AppSettings::ReadProblems& problems = settings_->readProblems();
    std::vector<LText> notices;
    // One notice per problem, each translated when shown.
    std::vector<AppSettings::ReadProblems> each = {AppSettings::ReadProblems{problems.damagedFileKept, std::nullopt, {}},
                                                   AppSettings::ReadProblems{std::nullopt, problems.unusableSaveFolder, {}}};
    for (const AppSettings::RefusedShortcut& refused : problems.refusedShortcuts)
        each.push_back(AppSettings::ReadProblems{std::nullopt, std::nullopt, {refused}});
    for (const AppSettings::ReadProblems& one : each)
        if (one != AppSettings::ReadProblems{})
            notices.push_back(LText::deferred([one] { return AppSettings::readProblemTexts(one).front(); }));
    settingsNotices.set(std::move(notices));
}

void RecorderModel::setSelectedMonitor(std::optional<std::string> key) {
    const auto old = std::exchange(selectedMonitor_, std::move(key));
    if (selectedMonitor_ && old != selectedMonitor_) settings_->defaults().set("lastDisplayMonitor", *selectedMonitor_);
    else if (!selectedMonitor_ && old) settings_->defaults().remove("lastDisplayMonitor");
}

void RecorderModel::setSessionDir(std::optional<std::filesystem::path> dir) {
    const auto old = std::exchange(sessionDir_, std::move(dir));
    if (!old && !sessionDir_) return;
    if (old && sessionDir_ && canonicalOrSame(*old) == canonicalOrSame(*sessionDir_)) return;
    if (old) SessionBusy::end(*old);
    if (sessionDir_) SessionBusy::begin(*sessionDir_);
}

void RecorderModel::startTask(Task<void> task) {
    auto executor = MainExecutor::get();
    if (!executor) return;
    auto holder = std::make_shared<Task<void>>(std::move(task));
    std::weak_ptr<RecorderModel> owner = weak_from_this();
    executor->post([holder, owner] {
        if (owner.expired()) return;
        spawn(std::move(*holder), whileAlive(owner));
    });
}

std::optional<std::int64_t> RecorderModel::autoStopMinutes() const { return settings_->autoStopMinutes(); }

void RecorderModel::setAutoStopMinutes(std::optional<std::int64_t> minutes) {
    announceChange();
    settings_->autoStopMinutes.set(minutes);
}

// ---- Readiness and texts ----

bool RecorderModel::canRecord() const {
    if (pictureSeriesRunning()) return false;
    return phase().kind == Phase::Kind::idle || phase().kind == Phase::Kind::done;
}

bool RecorderModel::areaUsable() const {
    if (!area()) return false;
    const auto& list = displays();
    auto display = std::find_if(list.begin(), list.end(), [&](const DisplayInfo& d) { return d.id == area()->displayID; });
    if (display == list.end()) return false;
    const AreaRect& r = area()->rect;
    if (r.width < minAreaSide || r.height < minAreaSide) return false;
    const double minX = -1, minY = -1;
    const double maxX = double(display->width) + 1, maxY = double(display->height) + 1;
    return r.x >= minX && r.y >= minY && r.x + r.width <= maxX && r.y + r.height <= maxY;
}

bool RecorderModel::windowChosen() const {
    if (!windowID()) return false;
    return std::any_of(windows().begin(), windows().end(), [&](const WindowInfo& w) { return w.id == *windowID(); });
}

bool RecorderModel::recordButtonEnabled() const {
    if (!canRecord() || displays().empty() || !takeReady()) return false;
    if (settings_->mode() == RecordMode::window) return windowChosen();
    return true;
}

std::optional<std::string> RecorderModel::recordButtonHint() const {
    if (settings_->mode() == RecordMode::window && !windowChosen() && canRecord())
        return L("Vali enne aken, mida salvestada.");
    return std::nullopt;
}

std::optional<std::string> RecorderModel::errorMessage() const {
    if (!errorNotice()) return std::nullopt;
    return errorNotice()->text();
}
std::optional<std::string> RecorderModel::stopReason() const {
    if (!stopNotice()) return std::nullopt;
    return stopNotice()->text();
}
std::optional<std::string> RecorderModel::diskWarning() const {
    if (!diskNotice()) return std::nullopt;
    return diskNotice()->text();
}
std::optional<std::string> RecorderModel::durationWarning() const {
    if (!durationNotice()) return std::nullopt;
    return durationNotice()->text();
}
std::vector<std::string> RecorderModel::recoveryMessages() const {
    std::vector<std::string> texts;
    for (const LText& t : settingsNotices()) texts.push_back(t.text());
    for (const LText& t : recoveryNotices()) texts.push_back(t.text());
    return texts;
}

LText RecorderModel::permissionNotice() const {
    const std::string name(Product::name);
    return LT("%@ ei saa ekraani salvestada, sest luba puudub. Lülita %@ sisse: System Settings → Privacy & Security → Screen & System Audio Recording (Süsteemiseaded → Privaatsus ja turvalisus → Ekraani ja süsteemiheli salvestamine). Kui %@ loendis puudub, vajuta „+“ ja vali %@. Seejärel sulge %@ ja ava uuesti.",
              name, name, name, appPath, name);
}

Resolution RecorderModel::effectiveResolution() const { return settings_->resolution(); }
std::int64_t RecorderModel::effectiveFps() const { return settings_->fps(); }
bool RecorderModel::keepsSeparateTracks() const { return settings_->keepSeparateTracks(); }

void RecorderModel::clearStartError() {
    const auto message = errorMessage();
    if (!message || *message == permissionText()) return;
    errorNotice.set(std::nullopt);
}

// ---- Capture options and estimates ----

std::optional<MicCandidate> RecorderModel::effectiveMic() const {
    switch (micChoice().kind) {
        case MicChoice::Kind::device:
            for (const MicCandidate& m : microphones())
                if (m.uid == micChoice().uid) return m;
            return std::nullopt;
        case MicChoice::Kind::none: return std::nullopt;
        case MicChoice::Kind::automatic:
            if (autoChoice()) return autoChoice();
            for (const MicCandidate& m : microphones())
                if (m.score > 0) return m;
            return std::nullopt;
    }
    return std::nullopt;
}

CaptureOptions RecorderModel::captureOptions() const {
    CaptureOptions o;
    o.displayID = selectedDisplay();
    o.systemAudio = systemAudio();
    std::optional<std::vector<std::string>> apps = systemAudioApps();
    if (!systemAudio() || apps->empty()) apps.reset();
    o.systemAudioApps = apps;
    if (apps && unheardActive()) o.systemAudioUnheard = true;
    if (micChoice().kind != MicChoice::Kind::none) {
        if (auto mic = effectiveMic()) o.microphoneUID = mic->uid;
    }
    o.fps = effectiveFps();
    o.hevc = settings_->hevc();
    o.showsCursor = settings_->showCursor();
    o.assembleTracksFile = false;
    const ResolutionLimits lim = limits(effectiveResolution());
    o.maxHeight = lim.maxHeight;
    o.maxWidth = lim.maxWidth;
    const RecordMode mode = settings_->mode();
    if (mode != RecordMode::audio) {
        const auto [w, h] = expectedOutputSize();
        o.videoBitrate = videoBitrate(settings_->quality(), w, h, effectiveFps());
    }
    switch (mode) {
        case RecordMode::display: o.target = CaptureTarget::display(); break;
        case RecordMode::area:
            if (!area() || area()->rect.width < minAreaSide || area()->rect.height < minAreaSide)
                throw SetupError{SetupError::Kind::noArea};
            o.target = CaptureTarget::ofArea({area()->rect.x, area()->rect.y, area()->rect.width, area()->rect.height});
            o.displayID = area()->displayID;
            break;
        case RecordMode::window:
            if (!windowID()) throw SetupError{SetupError::Kind::noWindow};
            o.target = CaptureTarget::ofWindow(*windowID());
            break;
        case RecordMode::camera: {
            std::optional<std::uint32_t> bubble;
            if (settings_->cameraModeUID() && cameraWindowID) bubble = cameraWindowID();
            if (!bubble) throw SetupError{SetupError::Kind::noCamera};
            o.target = CaptureTarget::ofWindow(*bubble);
            o.showsCursor = false;
            o.systemAudioFromAllApps = true;
            break;
        }
        case RecordMode::audio:
            if (!o.microphoneUID && !(systemAudio() && !noSelectedAppRuns()))
                throw SetupError{SetupError::Kind::noAudioSource};
            o.target = CaptureTarget::ofArea({0, 0, 64, 64});
            o.fps = 30;
            o.maxHeight = 128;
            o.maxWidth = 128;
            o.hevc = false;
            o.showsCursor = false;
            o.videoBitrate.reset();
            break;
    }
    // The camera in the picture delays the microphone by the camera's measured latency.
    const auto camera = settings_->activeCameraUID();
    bool inPicture = camera && (mode == RecordMode::display || mode == RecordMode::area || mode == RecordMode::camera);
    if (settings_->wantsCameraFile()) inPicture = false;
    if (o.microphoneUID)
        o.micDelaySeconds = CameraLatencyStore(settings_->defaults()).micDelaySeconds(camera, inPicture);
    return o;
}

bool RecorderModel::hasAudio() const { return systemAudio() || micChoice().kind != MicChoice::Kind::none; }

std::pair<std::int64_t, std::int64_t> RecorderModel::expectedOutputSize(std::optional<Resolution> resolution) const {
    const ResolutionLimits lim = limits(resolution.value_or(effectiveResolution()));
    const double maxW = double(lim.maxWidth);
    const double maxH = double(lim.maxHeight.value_or(0));
    const RecordMode mode = settings_->mode();
    if (mode == RecordMode::audio) return {128, 128};
    std::optional<std::uint32_t> id = (mode == RecordMode::area && area()) ? std::optional(area()->displayID) : selectedDisplay();
    const DisplayInfo* display = nullptr;
    for (const DisplayInfo& d : displays())
        if (id && d.id == *id) {
            display = &d;
            break;
        }
    if (!display && !displays().empty()) display = &displays().front();
    double scale = display ? double(display->pixelWidth) / double(std::max<std::int64_t>(display->width, 1)) : 2;
    double width = 1920, height = 1080;
    switch (mode) {
        case RecordMode::area:
            if (area()) {
                width = area()->rect.width, height = area()->rect.height;
                break;
            }
            [[fallthrough]];
        case RecordMode::display:
            if (display) width = double(display->width), height = double(display->height);
            break;
        case RecordMode::window: {
            auto w = std::find_if(windows().begin(), windows().end(),
                                  [&](const WindowInfo& x) { return windowID() && x.id == *windowID(); });
            if (w != windows().end()) {
                width = double(w->width), height = double(w->height);
                scale = std::max(w->scale, 1.0);
            } else {
                width = 1280, height = 800;
            }
            break;
        }
        case RecordMode::camera: width = 640, height = 360; break;
        case RecordMode::audio: break;
    }
    const double w = width * scale, h = height * scale;
    if (w <= 0 || h <= 0) return {0, 0};
    const double f = std::min({maxW / w, maxH / h, 1.0});
    const auto even = [](double v) { return std::max<std::int64_t>(2, 2 * std::int64_t(std::floor(v / 2))); };
    return {even(w * f), even(h * f)};
}

std::int64_t RecorderModel::estimatedBytes(double seconds, std::optional<Resolution> resolution,
                                           std::optional<Quality> quality) const {
    if (settings_->mode() == RecordMode::audio) return std::int64_t(seconds * 24240);
    const auto [w, h] = expectedOutputSize(resolution);
    const std::int64_t bitrate = videoBitrate(quality.value_or(settings_->quality()), w, h, settings_->fps());
    return SizeEstimate::bytes(seconds, bitrate, hasAudio());
}

std::string RecorderModel::per10MinText(std::optional<Resolution> resolution, std::optional<Quality> quality) const {
    return Lf("kuni %@ / 10 min", SizeEstimate::text(estimatedBytes(600, resolution, quality)));
}

void RecorderModel::refreshDiskCheck() {
    const double seconds = autoStopMinutes() ? double(*autoStopMinutes()) * 60 : DiskGuard::assumedSeconds;
    // The extra files of a take need room of their own.
    const std::int64_t estimate = estimatedBytes(seconds) + takeExtraBytes(seconds);
    std::vector<DiskGuard::Volume> volumes;
    std::vector<std::string> seen;
    for (const auto& [folder, holdsParts] :
         {std::pair{storage_.sessionsRoot, true}, std::pair{storage_.root, false}}) {
        const auto identity = env_->volume(folder);
        const std::string id = identity ? identity->id : folder.string();
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        const auto free = env_->freeBytes(folder);
        if (!free) continue;
        seen.push_back(id);
        volumes.push_back({identity ? identity->name : folder.string(), *free, holdsParts});
    }
    const bool separate = settings_->keepSeparateTracks() && settings_->mode() != RecordMode::audio;
    const std::string warning = DiskGuard::preStartWarning(estimate, seconds, volumes, separate);
    if (warning.empty()) {
        if (diskNotice()) diskNotice.set(std::nullopt);
        return;
    }
    if (diskWarning() == warning) return;
    diskNotice.set(LText::deferred([estimate, seconds, volumes, separate] {
        return DiskGuard::preStartWarning(estimate, seconds, volumes, separate);
    }));
}

std::vector<std::string> RecorderModel::preStartWarnings() const {
    std::vector<std::string> list;
    if (micChoice().kind == MicChoice::Kind::none && !systemAudio()) list.push_back(silentVideoText());
    // Under a start refused for lack of room, the promise to stop at the limit would contradict it.
    const auto error = errorMessage();
    const bool refusedForRoom = error && error->starts_with(lowDiskStartText());
    if (auto disk = diskWarning(); disk && !refusedForRoom) list.push_back(*disk);
    return list;
}

// ---- Launch, devices and permissions ----

Task<void> RecorderModel::launch() {
    refreshDevices();
    startOutputWatch();
    startTask(refreshAudioApps());
    checkScreenAccess(true);
    refreshUnheardPermission();
    // The automatic microphone pick and the recovery of unfinished sessions run together.
    auto recovered = std::make_shared<Completion<>>();
    spawn(recoverThenSignal(recovered), whileAlive(weak()));
    co_await runAutoPick();
    auto recovery = recovered->wait();
    co_await recovery;
}

Task<void> RecorderModel::recoverThenSignal(std::shared_ptr<Completion<>> done) {
    Task<void> recovering = recoverUnfinished();
    co_await recovering;
    done->complete();
}

void RecorderModel::refreshDisplays() {
    const std::vector<DisplayInfo> old = displays();
    std::vector<DisplayInfo> list = env_->displays();
    std::optional<std::string> key = selectedMonitor_;
    if (!key) {
        if (auto stored = settings_->defaults().text("lastDisplayMonitor")) {
            selectedMonitor_ = *stored;
            key = stored;
        }
    }
    if (!key && selectedDisplay()) {
        for (const DisplayInfo& d : old)
            if (d.id == *selectedDisplay()) key = d.monitorKey;
    }
    const std::optional<std::string> remembered = selectedMonitor_;
    const DisplayInfo* keyed = nullptr;
    int carriers = 0;
    for (const DisplayInfo& d : list)
        if (key && d.monitorKey == key) {
            keyed = &d;
            ++carriers;
        }
    displays.set(list);
    const auto& now = displays();
    if (carriers == 1) {
        const std::uint32_t id = keyed->id;
        if (selectedDisplay() != id) selectedDisplay.set(id);
        return;
    }
    if (selectedDisplay() &&
        std::any_of(now.begin(), now.end(), [&](const DisplayInfo& d) { return d.id == *selectedDisplay(); }))
        return;
    std::optional<std::uint32_t> choice;
    for (const DisplayInfo& d : now)
        if (d.isMain) {
            choice = d.id;
            break;
        }
    if (!choice && !now.empty()) choice = now.front().id;
    selectedDisplay.set(choice);
    if (remembered && carriers == 0) setSelectedMonitor(remembered);
}

void RecorderModel::refreshDevices() {
    refreshDisplays();
    microphones.set(env_->rankedMicrophones());
    micAuthorized.set(env_->microphoneAuthorized());
    // Without access (on Linux: no sound server yet) nothing is listed: the chosen microphone is kept for
    // when the devices can be read.
    if (micAuthorized() && micChoice().kind == MicChoice::Kind::device &&
        std::none_of(microphones().begin(), microphones().end(),
                     [&](const MicCandidate& m) { return m.uid == micChoice().uid; }))
        micChoice.set(MicChoice::automatic());
}

void RecorderModel::refreshOutputDevice() {
    outputDeviceName.setIfChanged(env_->defaultOutputName());
    outputKind.setIfChanged(env_->defaultOutputKind());
}

void RecorderModel::startOutputWatch() {
    refreshOutputDevice();
    if (outputWatch_) return;
    std::weak_ptr<RecorderModel> owner = weak_from_this();
    auto executor = MainExecutor::get();
    auto onMain = [owner, executor](void (RecorderModel::*action)()) {
        return [owner, executor, action] {
            if (!executor) return;
            executor->post([owner, action] {
                if (auto model = owner.lock()) (model.get()->*action)();
            });
        };
    };
    outputWatch_ = env_->watchDefaultOutput(onMain(&RecorderModel::refreshOutputDevice),
                                            onMain(&RecorderModel::soundServerLost));
    if (outputWatch_) {
        soundRetry_.cancel();
        soundRetryDelay_ = 0.5;
        if (soundServerMissed_) {
            soundServerMissed_ = false;
            startTask(soundServerReturned());
        }
        return;
    }
    if (!env_->soundServerMayReturn() || !executor) return;
    soundServerMissed_ = true;
    if (soundRetry_.isActive()) return;
    const double delay = soundRetryDelay_;
    soundRetryDelay_ = std::min(5.0, soundRetryDelay_ * 2);
    soundRetry_ = executor->postAfter(clockSeconds(delay), [owner] {
        if (auto model = owner.lock()) model->retryOutputWatch();
    });
}

void RecorderModel::retryOutputWatch() {
    soundRetry_ = ClockTimer();
    startOutputWatch();
}

void RecorderModel::soundServerLost() {
    outputWatch_.reset();
    soundServerMissed_ = true;  // however soon it answers again, its devices are read anew
    refreshOutputDevice();
    startTask(refreshMicPermission());
    startOutputWatch();
}

Task<void> RecorderModel::soundServerReturned() {
    refreshDevices();
    if (micAuthorized() && phase().kind == Phase::Kind::idle) {
        Task<void> picking = runAutoPick();
        co_await picking;
    }
    Task<void> apps = refreshAudioApps();
    co_await apps;
}

Task<void> RecorderModel::runAutoPick() {
    autoPickRunning.set(true);
    const bool probe = env_->microphoneAuthorized() && micChoice().kind != MicChoice::Kind::none;
    autoPickProbed_ = probe;
    auto env = env_;
    std::function<AutoPick()> work = [env, probe] { return env->autoPick(probe); };
    auto picking = runDetached(std::move(work));
    AutoPick pick = co_await picking;
    autoChoice.set(pick.choice);
    microphones.set(pick.all);
    autoPickRunning.set(false);
}

Task<void> RecorderModel::openSaveFolder() {
    if (saveFolderReady()) co_return;
    if (openingDone_) {
        // Another caller is opening it: wait for that one.
        std::shared_ptr<bool> other = openingDone_;
        while (!*other) co_await yieldToMain();
        co_return;
    }
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    openingDone_ = done;
    std::function<void()> list = [root = storage_.root, sessions = storage_.sessionsRoot] {
        for (const std::filesystem::path* folder : {&root, &sessions}) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            }
        }
    };
    auto listing = runDetached(std::move(list));
    co_await listing;
    *done = true;
    saveFolderReady.set(true);
    openingDone_.reset();
}

void RecorderModel::refreshAppsInPicture() {
    std::vector<std::string> list;
    if (settings_->mode() == RecordMode::area && area()) list = env_->appsShown(*area());
    if (settings_->mode() == RecordMode::window && windowID())
        if (auto app = env_->appOfWindow(*windowID())) list = {*app};
    appsInPicture.setIfChanged(list);
}

void RecorderModel::checkScreenAccess(bool request) {
    if (env_->hasScreenPermission()) {
        screenAccess.set(ScreenAccess::granted);
        if (needsScreenPermission() && errorMessage() == permissionText()) errorNotice.set(std::nullopt);
        needsScreenPermission.set(false);
        return;
    }
    if (request && !requestedThisRun_) {
        requestedThisRun_ = true;
        env_->requestScreenPermission();
    }
    screenAccess.set(ScreenAccess::requested);
    needsScreenPermission.set(true);
}

Task<void> RecorderModel::refreshMicPermission() {
    const bool now = env_->microphoneAuthorized();
    if (now == micAuthorized()) co_return;
    micAuthorized.set(now);
    if (now && phase().kind == Phase::Kind::idle) co_await runAutoPick();
}

Task<void> RecorderModel::requestMicrophone() {
    auto env = env_;
    std::function<bool()> work = [env] { return env->requestMicrophoneAccess(); };
    auto asking = runDetached(std::move(work));
    co_await asking;
    micAuthorized.set(env_->microphoneAuthorized());
    if (micAuthorized()) co_await runAutoPick();
}

void RecorderModel::refreshUnheardPermission() {
    if (!readAudioCapturePermission) return;
    unheardPermission.setIfChanged(readAudioCapturePermission());
}

void RecorderModel::askUnheardPermission() {
    refreshUnheardPermission();
    if (unheardPermission() == AudioCapturePermission::granted || !requestAudioCapturePermission) return;
    std::weak_ptr<RecorderModel> owner = weak_from_this();
    auto executor = MainExecutor::get();
    requestAudioCapturePermission([owner, executor](bool) {
        if (!executor) return;
        executor->post([owner] {
            if (auto model = owner.lock()) model->refreshUnheardPermission();
        });
    });
}

bool RecorderModel::unheardWanted() const { return settings_->recordUnheard(); }
bool RecorderModel::unheardActive() const {
    return settings_->recordUnheard() && unheardPermission() == AudioCapturePermission::granted;
}

// ---- Starting ----

Task<void> RecorderModel::record() {
    switch (phase().kind) {
        case Phase::Kind::countdown: phase.set(Phase::idle()); co_return;
        case Phase::Kind::stopping: startQueued.set(true); co_return;
        default:
            if (!canRecord()) co_return;
    }
    refreshUnheardPermission();
    // The bridge goes back however this start ends, also when the controller is gone meanwhile.
    struct BridgeHandOver {
        std::weak_ptr<RecorderModel> owner;
        std::shared_ptr<MuteBridge> bridge;
        ~BridgeHandOver() {
            if (bridge) handOverMuteBridge(owner, std::move(bridge));
        }
    } handOver{weak_from_this(), nullptr};
    if (unheardActive() && muteBridgeFactory) {
        if (auto apps = muteBridgeApps(); !apps.empty()) handOver.bridge = muteBridgeFactory(apps);
    }

    co_await openSaveFolder();
    if (beforeRecord) beforeRecord();
    // Below the stop limit a recording would be stopped by the first free-space check, leaving a file
    // of nothing: it is not started at all. An unfinished recording waiting for "Taasta kohe" keeps its
    // notice and its button under the refusal.
    if (auto free = env_->freeBytes(storage_.sessionsRoot); free && *free <= DiskGuard::stopBelow - 1) {
        if (pendingRepair() && repairNotice_) {
            errorNotice.set(LText::deferred([kept = *repairNotice_] { return lowDiskStartText() + "\n\n" + kept.text(); }));
        } else {
            errorNotice.set(LText::deferred([] { return lowDiskStartText(); }));
        }
        phase.set(Phase::idle());
        co_return;
    }
    errorNotice.set(std::nullopt);
    startFailedScreenLocked = false;
    warnings.set({});
    elapsed.set(0);
    autoStopped.set(false);
    stopAt.set(std::nullopt);
    diskAge.set(std::nullopt);
    lowDisk_ = false;
    lastDiskCheck_.reset();
    lastSizeCheck_.reset();
    stopNotice.set(std::nullopt);
    durationNotice.set(std::nullopt);
    pendingRepair.set(std::nullopt);
    clearDeliveredRecoveryNotices();
    micNotice.set(std::nullopt);
    recordedBytes.set(0);
    refreshDiskCheck();
    levelFeed_->set(EngineLevels{});
    checkScreenAccess(true);
    refreshUnheardPermission();
    if (systemAudio() && !systemAudioApps().empty()) {
        Task<void> listing = refreshAudioApps();
        co_await listing;
    }
    refreshDisplays();

    CaptureOptions options;
    try {
        if (!takeReady()) throw SetupError{SetupError::Kind::takeSourceUnchosen};
        options = captureOptions();
    } catch (...) {
        errorNotice.set(notice(std::current_exception(), false));
        phase.set(Phase::idle());
        co_return;
    }
    const std::int64_t countdown = settings_->countdown();
    for (std::int64_t n = countdown; n >= 1; --n) {
        phase.set(Phase::countdown(n));
        Task<void> step = sleeper(1.0);
        co_await step;
        if (phase() != Phase::countdown(n)) co_return;  // a second press cancelled the countdown
    }

    {
        Task<std::optional<WindowChecks::Problem>> checking = chosenWindowProblem();
        std::optional<WindowChecks::Problem> problem = co_await checking;
        if (problem) {
            errorNotice.set(problem->text);
            phase.set(Phase::idle());
            if (problem->reload) startTask(loadWindows());
            co_return;
        }
    }
    const FolderResult folder = storage_.newSessionDir(std::chrono::system_clock::now());
    if (folder.error != 0) {
        errorNotice.set(LText::deferred([folder] {
            return Lf("Salvestuste kausta ei saa luua: %@",
                      SystemErrorText::errnoText(folder.error) + " (" + folder.path.string() + ")");
        }));
        phase.set(Phase::idle());
        co_return;
    }
    const std::filesystem::path dir = folder.path;
    options.recordingID = newUUID();
    std::shared_ptr<RecorderEngine> engine = env_->makeEngine();
    engine_ = engine;
    setSessionDir(dir);
    takeWarnings.set({});
    allAppsOffer.set(false);
    otherAppsPlaying.set({});
    otherPlayedInTake_.clear();
    lastPlayingLook_.reset();
    if (settings_->recordUnheard() && !unheardActive() && options.systemAudio) {
        auto list = takeWarnings();
        list.push_back(L("„Salvesta heli kuulmata“ vajab luba „Süsteemi heli salvestamine“. Ilma selleta salvestan rakenduste heli tavapäraselt ja seda on kuulda."));
        takeWarnings.set(list);
        if (unheardPermission() == AudioCapturePermission::notAsked) askUnheardPermission();
    }
    beginCameraFile(dir, options.microphoneUID);
    takeRunner_.reset();
    takeFileOne_.reset();
    if (takeSources().size() >= 2) {
        std::exception_ptr takeError;
        try {
            prepareTake(options, dir);
        } catch (...) {
            takeError = std::current_exception();
        }
        if (takeError) {
            endCameraFile(true);
            removeFolder(dir);
            engine_.reset();
            setSessionDir(std::nullopt);
            takeRunner_.reset();
            takeFileOne_.reset();
            errorNotice.set(notice(takeError, false));
            phase.set(Phase::idle());
            co_return;
        }
    }

    phase.set(Phase::starting());
    if (onWillStart) onWillStart();
    if (onSessionWillStart) onSessionWillStart(dir, *options.recordingID, options);
    const std::string token = newUUID();
    startToken_ = token;
    ClockTimer timeout;
    if (auto executor = MainExecutor::get()) {
        std::weak_ptr<RecorderModel> owner = weak_from_this();
        timeout = executor->postAfter(clockSeconds(std::max(0.0, startTimeout)), [owner, token] {
            if (auto model = owner.lock()) model->abandonStart(token, true);
        });
    }
    // The extra files of a take start alongside file 1; a gated take is released when all are ready.
    const std::shared_ptr<TakeRunner> runner = takeRunner_;
    auto takeStarted = std::make_shared<Completion<>>();
    if (runner) {
        auto startTake = [](std::shared_ptr<TakeRunner> runner, std::shared_ptr<Completion<>> done) -> Task<void> {
            Task<void> starting = runner->start();
            co_await starting;
            done->complete();
        };
        spawn(startTake(runner, takeStarted), whileAlive(weak()));
    } else {
        takeStarted->complete();
    }
    startWaitText.set(std::nullopt);
    if (options.startGated.value_or(false)) spawn(releaseTakeWhenReady(engine, runner, token), whileAlive(weak()));

    std::exception_ptr failure;
    try {
        Task<void> starting = engine->start(dir, options);
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    timeout.cancel();
    if (!failure) {
        auto takeDone = takeStarted->wait();
        co_await takeDone;
    }
    startWaitText.set(std::nullopt);
    if (failure) {
        if (startToken_ != token) co_return;  // abandoned already: phase and notice are set
        Task<void> failing = failStart(failure, dir);
        co_await failing;
        co_return;
    }
    if (startToken_ != token) {
        co_await lateSuccess(engine, dir);
        co_return;
    }
    startToken_.reset();

    if (runner) {
        auto list = takeWarnings();
        for (const TakeRunner::Member& m : runner->members) {
            if (!m.startError) continue;
            const bool windowMode = m.options.target.kind == CaptureTarget::Kind::window;
            const std::string reason = SystemErrorText::start(*m.startError, windowMode).value_or(*m.startError);
            list.push_back(TakeTexts::startFailedText(m.take.number ? std::to_string(*m.take.number) : std::string("?"),
                                                      reason));
        }
        takeWarnings.setIfChanged(list);
    }
    recordingMic_ = options.microphoneUID;
    recordingSystem_ = options.systemAudio;
    recordingApps_ = options.systemAudioApps;
    recordingSound_ = AppChoiceText::fileSoundText(options, [this](const std::string& id) { return appName(id); });
    // A chosen application counts as not open only when no window of it is open either: one whose window
    // was open and that played nothing was silent, not missing.
    recordingAppsNotRunning_ = noSelectedAppRuns() && std::none_of(windows().begin(), windows().end(), [this](const WindowInfo& w) {
        const auto& chosen = systemAudioApps();
        return w.bundleID && std::find(chosen.begin(), chosen.end(), *w.bundleID) != chosen.end();
    });
    recordingMode_ = settings_->mode();
    micWatch_ = MicWatch();
    systemLastHeard_ = 0;
    micNotice.set(std::nullopt);
    systemEverHeard_ = false;
    hiddenWindowNames.set({});
    hiddenSince_.clear();
    hiddenTotal_.clear();
    lastWindowWatch_.reset();
    windowWatchBusy_ = false;
    recordedWindows_.clear();
    extraLastHeard_.clear();
    extraEverHeard_.clear();
    recordedExtras_.clear();
    fileOneLostAt_.reset();
    auto watchWindow = [this](std::uint32_t id) {
        std::string name;
        for (const WindowInfo& w : windows())
            if (w.id == id) {
                name = !w.title.empty() ? w.title : w.app;
                break;
            }
        if (name.empty()) name = "#" + std::to_string(id);
        std::optional<Size> size;
        if (auto it = largestSeen_.find(id); it != largestSeen_.end()) size = it->second;
        recordedWindows_.push_back({id, name, size});
    };
    if (options.target.kind == CaptureTarget::Kind::window && recordingMode_ == RecordMode::window)
        watchWindow(options.target.window);
    if (runner)
        for (const TakeRunner::Member& m : runner->members) {
            if (m.startError) continue;
            if (m.options.systemAudio) recordedExtras_.push_back({m.take.number.value_or(0), m.options.systemAudioApps});
            if (m.options.target.kind == CaptureTarget::Kind::window) watchWindow(m.options.target.window);
        }
    phase.set(Phase::recording());
    if (cameraFile_) {
        MediaTime origin = hostNow();
        if (auto manifest = Manifest::load(dir); manifest && manifest->hostOrigin) origin = manifest->hostOrigin->mediaTime();
        cameraFile_->start(origin);
    }
    if (onSessionStarted) onSessionStarted();
    startTimer();
}

std::vector<std::string> RecorderModel::muteBridgeApps() const {
    const auto sources = takeSources();
    if (sources.size() < 2) return systemAudio() ? systemAudioApps() : std::vector<std::string>{};
    std::vector<std::string> apps;
    for (const TakeRoute& route : MultiTake::routes(sources).routes) {
        if (!route.systemAudio || !route.apps) continue;
        for (const std::string& id : *route.apps)
            if (std::find(apps.begin(), apps.end(), id) == apps.end()) apps.push_back(id);
    }
    return apps;
}

void RecorderModel::handOverMuteBridge(std::weak_ptr<RecorderModel> owner, std::shared_ptr<MuteBridge> bridge) {
    const auto model = owner.lock();
    const Phase::Kind kind = model ? model->phase().kind : Phase::Kind::idle;
    const bool running = kind == Phase::Kind::recording || kind == Phase::Kind::paused;
    const double now = hostNowSeconds();
    std::string since = "\xE2\x80\x94";
    if (auto muted = bridge->mutedAt()) {
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.0f", (*muted - bridge->clickAt()) * 1000);
        since = ms;
    }
    std::fprintf(stderr, "Lumbrevix mute bridge: recording %s %.0f ms after the click (bridge muting since %s ms)\n",
                 running ? "started" : "not started", (now - bridge->clickAt()) * 1000, since.c_str());
    // Giving the streams back talks to the sound server: never on the main thread.
    auto stopAside = [bridge] { std::thread([bridge] { bridge->stop(); }).detach(); };
    auto executor = MainExecutor::get();
    if (running && executor)
        executor->postAfter(clockSeconds(std::max(0.0, model->muteBridgeLinger)), stopAside);
    else
        stopAside();
}

Task<void> RecorderModel::failStart(std::exception_ptr error, std::filesystem::path dir) {
    if (onSessionEnded) onSessionEnded(dir);
    removeFolder(dir);
    engine_.reset();
    setSessionDir(std::nullopt);
    discardTake();
    if (isCaptureError(error, CaptureError::Kind::noScreenPermission)) {
        needsScreenPermission.set(true);
        screenAccess.set(ScreenAccess::requested);
        errorNotice.set(permissionNotice());
    } else {
        std::fprintf(stderr, "Lumbrevix start failed: %s\n", rawText(error).c_str());
        if (isCaptureError(error, CaptureError::Kind::screenLockedOrAsleep)) startFailedScreenLocked = true;
        const bool windowMode = settings_->mode() == RecordMode::window;
        errorNotice.set(notice(error, windowMode));
        // The chosen window may be gone: the list is read again before another start can be asked for.
        if (windowMode && (isCaptureError(error, CaptureError::Kind::noWindow) ||
                           isCaptureError(error, CaptureError::Kind::captureFailed) ||
                           SystemErrorText::parse(rawText(error)))) {
            Task<void> loading = loadWindows();
            co_await loading;
        }
    }
    phase.set(Phase::idle());
}

Task<void> RecorderModel::lateSuccess(std::shared_ptr<RecorderEngine> engine, std::filesystem::path dir) {
    Task<EngineFiles> stopping = engine->stop();
    co_await stopping;
    // The abandoning removed the folder already; a newer attempt started within the same second may
    // have been given the same name since, and its folder is busy.
    if (!SessionBusy::contains(dir)) removeFolder(dir);
}

void RecorderModel::discardTake() {
    endCameraFile(true);
    if (takeRunner_) startTask(takeRunner_->discard());
    takeRunner_.reset();
    takeFileOne_.reset();
}

void RecorderModel::cancelStart() {
    if (startToken_) abandonStart(*startToken_, false);
}

void RecorderModel::abandonStart(const std::string& token, bool timedOut) {
    if (startToken_ != token || phase().kind != Phase::Kind::starting) return;
    startToken_.reset();
    if (engine_) {
        engine_->cancelStart();
        engine_.reset();
    }
    if (sessionDir_) {
        if (onSessionEnded) onSessionEnded(*sessionDir_);
        removeFolder(*sessionDir_);
    }
    setSessionDir(std::nullopt);
    discardTake();
    phase.set(Phase::idle());
    if (timedOut && startTimeoutReason) errorNotice.set(startTimeoutReason());
}

// ---- While recording ----

void RecorderModel::startTimer() {
    if (!autoTick_) return;
    timer_.cancel();
    auto executor = MainExecutor::get();
    if (!executor) return;
    std::weak_ptr<RecorderModel> owner = weak_from_this();
    timer_ = executor->postEvery(clockSeconds(kTickSeconds), clockSeconds(kTickSeconds), [owner] {
        if (auto model = owner.lock()) model->tick();
    });
}

void RecorderModel::setPreviewLevels(const EngineLevels& levels) {
    switch (phase().kind) {
        case Phase::Kind::idle:
        case Phase::Kind::countdown:
        case Phase::Kind::done: levelFeed_->set(levels); break;
        default: break;
    }
}

std::optional<std::string> RecorderModel::names(const std::optional<std::vector<std::string>>& bundleIDs) {
    if (!bundleIDs || bundleIDs->empty()) return std::nullopt;
    std::vector<std::string> list;
    for (const std::string& id : *bundleIDs) list.push_back(appName(id));
    return TextList::join(list, Localizer::shared().language());
}

void RecorderModel::tick() {
    const Phase::Kind kind = phase().kind;
    if (!engine_ || (kind != Phase::Kind::recording && kind != Phase::Kind::paused)) return;
    const bool lost = engine_->recorderLost();
    auto lostFileText = [](const std::optional<int>& number, double at) {
        return Lf("Faili %1$@ salvestamine peatus %2$@ pärast salvestuse algust (korvanto protsess katkes). Teised failid salvestuvad edasi; selle faili osad parandatakse.",
                  number ? std::to_string(*number) : std::string("?"), clockText(at));
    };
    std::vector<std::string> newTakeWarnings;
    if (takeRunner_) {
        // An extra file whose recorder ended: the other files go on; its parts are repaired later.
        for (const TakeRunner::Member& m : takeRunner_->checkLost(elapsed()))
            newTakeWarnings.push_back(lostFileText(m.take.number, m.lostAt.value_or(elapsed())));
    }
    // File 1's recorder ended: while another file of the take still records, the take goes on like after
    // the loss of any other file, its clock read from a recording file; else the recording stops.
    const std::shared_ptr<RecorderEngine> goingOn = takeRunner_ ? takeRunner_->stillRecording() : nullptr;
    if (lost && goingOn) {
        if (!fileOneLostAt_) {
            fileOneLostAt_ = elapsed();
            newTakeWarnings.push_back(lostFileText(takeFileOne_ ? takeFileOne_->number : std::optional<int>(1), elapsed()));
        }
    } else if (lost && !stopReason()) {
        stopNotice.set(LText::deferred([] { return recorderLostText(); }));
        startTask(stop());
    }
    if (!newTakeWarnings.empty()) {
        auto list = takeWarnings();
        list.insert(list.end(), newTakeWarnings.begin(), newTakeWarnings.end());
        takeWarnings.set(list);
    }
    elapsed.set(lost && goingOn ? goingOn->elapsedSeconds() : engine_->elapsedSeconds());
    const EngineLevels levels = engine_->levels();
    levelFeed_->set(levels);
    if (auto written = engine_->lastDiskWrite())
        diskAge.set(std::max(0.0, secondsBetween(*written, std::chrono::system_clock::now())));
    else
        diskAge.set(std::nullopt);
    const MicSignal signal = micSignalOf(*engine_);
    std::optional<std::string> newMicNotice;
    if (recordingMic_ && micWatch_.update(elapsed(), levels.mic, signal, clock()))
        newMicNotice = micBackText();
    if (micNotice() != newMicNotice) micNotice.set(newMicNotice);
    if (levels.system > float(kLevelHeard)) {
        systemLastHeard_ = elapsed();
        systemEverHeard_ = true;
    }
    const Date now = clock();
    if ((!lastSizeCheck_ || secondsBetween(*lastSizeCheck_, now) >= 1.0) && sessionDir_) {
        lastSizeCheck_ = now;
        recordedBytes.set(partBytes(*sessionDir_));
    }
    if (!lastDiskCheck_ || secondsBetween(*lastDiskCheck_, now) >= 10.0) {
        lastDiskCheck_ = now;
        if (auto free = env_->freeBytes(storage_.sessionsRoot)) {
            lowDisk_ = *free < lowDiskBytes;
            if (*free <= DiskGuard::stopBelow - 1 && !stopReason()) {
                stopNotice.set(LText::deferred([] { return diskFullStopText(); }));
                startTask(stop());
            }
        }
    }

    watchRecordedWindows();
    std::vector<std::string> list;
    if (auto error = engine_->streamError(); error && !lost && isDiskFullText(*error)) {
        list.push_back(diskFullWarningText());
    } else if (error && !lost) {
        if (loggedStreamError_ != error) {
            std::fprintf(stderr, "%s: the recording's stream stopped: %s\n", std::string(Product::name).c_str(),
                         error->c_str());
            loggedStreamError_ = error;
        }
        list.push_back(streamStoppedText(*error, recordingMode_ == RecordMode::window));
    }
    for (const std::string& name : hiddenWindowNames())
        list.push_back(Lf("Aken „%@“ on minimeeritud või külgribal: failis on praegu must pilt. Too aken ette.", name));
    if (recordingMic_) {
        switch (micWatch_.state) {
            case MicWatch::State::quiet: list.push_back(micSilentText()); break;
            case MicWatch::State::digitalSilence: list.push_back(micZerosText()); break;
            case MicWatch::State::noInput: list.push_back(micNoInputText()); break;
            case MicWatch::State::ok: break;
        }
    }
    // The extra files that record system sound, each heard on its own engine's level.
    std::vector<const TakeRunner::Member*> extraAudio;
    if (takeRunner_)
        for (const TakeRunner::Member& m : takeRunner_->members)
            if (!m.startError && m.options.systemAudio) extraAudio.push_back(&m);
    for (const TakeRunner::Member* m : extraAudio) {
        const std::int64_t n = m->take.number.value_or(0);
        if (m->engine && m->engine->levels().system > float(kLevelHeard)) {
            extraEverHeard_.insert(n);
            extraLastHeard_[n] = elapsed();
        } else {
            extraLastHeard_.try_emplace(n, elapsed());
        }
    }
    bool lookedForOthers = false;
    if (recordingSystem_ && elapsed() - systemLastHeard_ >= silentWarningSeconds) {
        const auto chosenNames = names(recordingApps_);
        if (!extraAudio.empty()) {
            list.push_back(silentFileText(1, chosenNames));
        } else if (chosenNames) {
            lookedForOthers = true;
            // The chosen applications are silent: tell whether the sound comes from elsewhere.
            lookForOtherPlaying(*recordingApps_);
            if (!otherAppsPlaying().empty())
                list.push_back(otherAppPlayingText(*chosenNames, int(recordingApps_->size()),
                                                   names(otherAppsPlaying()).value_or("")));
            else
                list.push_back(silentFileText(std::nullopt, chosenNames));
        } else {
            list.push_back(silentFileText(std::nullopt, std::nullopt));
        }
    } else if (!otherAppsPlaying().empty()) {
        otherAppsPlaying.set({});
    }
    if (!lookedForOthers)
        for (const TakeRunner::Member* m : extraAudio) {
            const std::int64_t n = m->take.number.value_or(0);
            const auto heard = extraLastHeard_.find(n);
            if (heard != extraLastHeard_.end() && elapsed() - heard->second >= silentWarningSeconds)
                list.push_back(silentFileText(n, names(m->options.systemAudioApps)));
        }
    if (lowDisk_) list.push_back(lowDiskText());
    warnings.setIfChanged(list);

    if (auto minutes = autoStopMinutes(); minutes && *minutes > 0 && phase().kind == Phase::Kind::recording &&
                                          elapsed() >= double(*minutes) * 60) {
        if (!autoStopped() && !stopReason()) {
            autoStopped.set(true);
            startTask(stop());
        }
    }
    if (stopAt() && clock() >= *stopAt()) {
        if (!autoStopped() && !stopReason()) {
            autoStopped.set(true);
            startTask(stop());
        }
    }
}

// ---- Pause, stop and delivery ----

void RecorderModel::togglePause() {
    if (!engine_) return;
    const MediaTime now = hostNow();
    if (phase().kind == Phase::Kind::paused) {
        engine_->resume(now);
        if (cameraFile_) cameraFile_->click(false, now);
        if (takeRunner_) takeRunner_->resume(now);
        phase.set(Phase::recording());
        if (onSessionPause) onSessionPause(false);
    } else if (phase().kind == Phase::Kind::recording) {
        engine_->pause(now);
        if (cameraFile_) cameraFile_->click(true, now);
        if (takeRunner_) takeRunner_->pause(now);
        phase.set(Phase::paused());
        if (onSessionPause) onSessionPause(true);
    } else {
        return;
    }
    tick();
}

Task<void> RecorderModel::toggleRecord() {
    switch (phase().kind) {
        case Phase::Kind::starting: co_return;
        case Phase::Kind::recording:
        case Phase::Kind::paused: co_await stop(); co_return;
        default: co_await record(); co_return;
    }
}

Task<void> RecorderModel::stop() {
    if (!engine_ || !sessionDir_) co_return;
    if (phase().kind != Phase::Kind::recording && phase().kind != Phase::Kind::paused) co_return;
    stopAt.set(std::nullopt);
    tick();
    timer_.cancel();
    timer_ = {};
    phase.set(Phase::stopping());
    assemblyProgress.set(std::nullopt);

    std::shared_ptr<RecorderEngine> engine = engine_;
    const std::filesystem::path dir = *sessionDir_;
    auto progressRunning = std::make_shared<bool>(true);
    {
        std::weak_ptr<RecorderModel> owner = weak_from_this();
        auto poll = [](std::weak_ptr<RecorderModel> owner, std::shared_ptr<RecorderEngine> engine,
                       std::shared_ptr<bool> running) -> Task<void> {
            for (;;) {
                co_await sleepForSeconds(kProgressPollSeconds);
                auto model = owner.lock();
                if (!*running || !model || model->phase().kind != Phase::Kind::stopping) co_return;
                model->assemblyProgress.setIfChanged(engine->assemblyProgress());
            }
        };
        spawn(poll(owner, engine, progressRunning), whileAlive(owner));
    }
    const double elapsedAtStop = engine->elapsedSeconds();
    // Every file of the take, the camera file included, ends at the same instant.
    const MediaTime click = hostNow();
    const std::shared_ptr<CameraFileRecorder> camera = cameraFile_;
    if (camera) camera->click(true, click);
    const std::shared_ptr<TakeRunner> runner = takeRunner_;
    const std::optional<TakeFile> takeFile = takeFileOne_;
    auto takeResults = std::make_shared<std::vector<TakeRunner::StopResult>>();
    auto takeStopped = std::make_shared<Completion<>>();
    if (runner) {
        engine->stopClick(click);
        runner->stopClick(click);
        auto stopTake = [](std::shared_ptr<TakeRunner> runner, MediaTime click,
                           std::shared_ptr<std::vector<TakeRunner::StopResult>> results,
                           std::shared_ptr<Completion<>> done) -> Task<void> {
            Task<std::vector<TakeRunner::StopResult>> stopping = runner->stop(click);
            *results = co_await stopping;
            done->complete();
        };
        spawn(stopTake(runner, click, takeResults, takeStopped), whileAlive(weak()));
    } else {
        takeStopped->complete();
    }
    Task<EngineFiles> stopping = engine->stop();
    const EngineFiles result = co_await stopping;
    {
        auto takeDone = takeStopped->wait();
        co_await takeDone;
    }
    std::optional<std::filesystem::path> cameraResult;
    if (camera) {
        if (cameraFrames) cameraFrames->detach();
        if (cameraMic_) cameraMic_->stop();
        MediaTime end = click;
        if (auto manifest = Manifest::load(dir); manifest && manifest->hostEnd) end = manifest->hostEnd->mediaTime();
        Task<std::optional<std::filesystem::path>> finishing = camera->finish(end);
        cameraResult = co_await finishing;
    }
    endCameraFile(false);

    if (onSessionEnded) onSessionEnded(dir);
    const std::optional<double> secondsAtStop = engine->recordedSecondsAtStop();
    const std::optional<std::string> stopFailure = engine->stopFailure();
    const std::optional<std::string> streamErrorAtStop = engine->streamError();
    const bool diskFull = (stopFailure && isDiskFullText(*stopFailure)) ||
                          (streamErrorAtStop && isDiskFullText(*streamErrorAtStop));
    *progressRunning = false;
    assemblyProgress.set(std::nullopt);
    engine_.reset();
    levelFeed_->set(EngineLevels{});
    diskAge.set(std::nullopt);

    const std::string name = takeFile ? takeFile->name : settings_->recordingFileName(dir.filename().string());
    const std::optional<std::string> folder = takeFile ? std::optional(takeFile->folder) : std::nullopt;
    const bool audioOnly = recordingMode_ == RecordMode::audio;
    const DeliveryFormat format = audioOnly ? DeliveryFormat::m4a
                                  : settings_->format() == VideoFormat::mov ? DeliveryFormat::mov
                                                                            : DeliveryFormat::mp4;
    const bool keepTracks = settings_->keepSeparateTracks() && !audioOnly;
    if (runner) {
        Task<void> deliveringTake = runner->deliver(*takeResults, storage_, format, keepTracks);
        co_await deliveringTake;
    }
    takeRunner_.reset();
    takeFileOne_.reset();

    Storage::DeliveryRequest request;
    request.mixed = result.mixed;
    request.tracks = result.tracks;
    request.sessionDir = dir;
    request.name = name;
    request.recovered = false;
    request.cleanUp = true;
    request.format = format;
    request.keepTracks = keepTracks;
    request.folder = folder;
    const Storage storage = storage_;
    std::function<StorageResult<Delivered>()> deliver = [storage, request] { return storage.deliver(request); };
    auto delivering = runDetached(std::move(deliver));
    const StorageResult<Delivered> delivery = co_await delivering;

    if (delivery) {
        setSessionDir(std::nullopt);
        Delivered delivered = *delivery.value;
        if (camera) {
            Task<std::optional<std::filesystem::path>> deliveringCamera =
                deliverCameraFile(camera, cameraResult, delivered, format);
            delivered.cameraURL = co_await deliveringCamera;
        }
        if (runner) {
            auto list = takeWarnings();
            delivered.takeSounds.push_back(recordingSound_);
            for (const TakeRunner::Member& m : runner->members) {
                if (m.delivered) {
                    delivered.takeFiles.push_back(m.delivered->url);
                    delivered.takeSounds.push_back(
                        AppChoiceText::fileSoundText(m.options, [this](const std::string& id) { return appName(id); }));
                }
                if (m.deliveryError)
                    list.push_back(Lf("Fail %1$@ jäi salvestuste kausta jõudmata. %2$@ Selle osad on alles ja „Paranda“ paneb selle samasse kausta kokku.",
                                      m.take.number ? std::to_string(*m.take.number) : std::string("?"),
                                      endedAsSentence(*m.deliveryError)));
            }
            takeWarnings.setIfChanged(list);
        }
        if (folder) delivered.takeFolder = storage_.root / *folder;
        const double endClock = secondsAtStop.value_or(elapsedAtStop);
        auto measure = trackLengthsOverride;
        const auto file = delivered.url;
        std::function<std::vector<TrackLength>()> measuring = [measure, file] {
            return measure ? measure(file) : DurationCheck::measureNow(file);
        };
        auto measured = runDetached(std::move(measuring));
        std::vector<TrackLength> tracks = co_await measured;
        finishDelivery(dir, delivered, endClock, std::move(tracks));
        if (startQueued()) {
            startQueued.set(false);
            co_await record();
        }
        co_return;
    }

    const StorageError error = delivery.error.value_or(StorageError{});
    // The recorder ended before anything reached its parts: there is nothing to put together or to
    // recover. Said as it is, without "Taasta kohe"; the folder waits for the recovery, which removes it.
    if (error.kind == StorageError::Kind::noFile && !camera && !runner && Assembler::holdsNoRecording(dir)) {
        Assembler::markUnfinished(dir, "nothing recorded: no part holds a sample");
        if (stopFailure)
            std::fprintf(stderr, "%s: nothing recorded: %s\n", std::string(Product::name).c_str(), stopFailure->c_str());
        setSessionDir(std::nullopt);
        stopNotice.set(std::nullopt);
        errorNotice.set(LText::deferred([] { return nothingRecordedText(); }));
        phase.set(Phase::idle());
        recordedBytes.set(0);
        startQueued.set(false);
        co_return;
    }
    if (camera && cameraResult) Assembler::markUnfinished(camera->dir(), "screen delivery failed; camera kept for repair");
    if (!Assembler::markUnfinished(dir, "delivery failed: " + error.description()))
        std::fprintf(stderr,
                     "Lumbrevix: could not mark %s unfinished (manifest not writable); its parts stay listed for repair\n",
                     dir.c_str());
    setSessionDir(std::nullopt);
    const std::optional<std::int64_t> free = assemblyFreeBytes();
    // The recorder's own reason for making no file is English: the log keeps it.
    if (error.kind == StorageError::Kind::noFile && stopFailure)
        std::fprintf(stderr, "%s: no file to deliver: %s\n", std::string(Product::name).c_str(), stopFailure->c_str());
    if (diskFull && error.kind == StorageError::Kind::noFile) {
        errorNotice.set(LText::deferred([free, dir] {
            return diskFullNoFileText(free ? " " + Lf("Vaba ruumi on %@.", SizeEstimate::text(*free)) : std::string(), dir);
        }));
    } else {
        errorNotice.set(LText::deferred([error, dir, free] { return deliveryFailureText(error, dir, free); }));
    }
    repairNotice_ = errorNotice();
    pendingRepair.set(dir);
    phase.set(Phase::idle());
    recordedBytes.set(0);
    startQueued.set(false);
}

void RecorderModel::finishDelivery(const std::filesystem::path& dir, const Delivered& delivered, double endClock,
                                   std::vector<TrackLength> tracks) {
    if (auto note = hiddenWindowsNote(endClock)) {
        Assembler::addNote(dir, *note);
        auto list = takeWarnings();
        list.push_back(L("Salvestatav aken oli vahepeal minimeeritud või külgribal: neis kohtades on pilt failis must."));
        takeWarnings.set(list);
    }
    hiddenWindowNames.set({});
    if (auto lines = silentAppLines(); !lines.empty()) {
        auto list = takeWarnings();
        list.insert(list.end(), lines.begin(), lines.end());
        takeWarnings.set(list);
    }
    Assembler::addNote(dir, DurationCheck::note(endClock, tracks, effectiveFps()));
    const bool expectAudio = recordingMic_.has_value() || recordingSystem_;
    const std::int64_t fps = effectiveFps();
    if (auto audio = DurationCheck::audioMessage(expectAudio, tracks, micWatch_.noInputSeconds)) {
        const bool hasAudioTrack = std::any_of(tracks.begin(), tracks.end(),
                                               [](const TrackLength& t) { return t.kind == TrackLength::Kind::audio; });
        char note[128];
        if (hasAudioTrack)
            std::snprintf(note, sizeof note, "sound check: microphone sent nothing for %.1f s", micWatch_.noInputSeconds);
        else
            std::snprintf(note, sizeof note, "sound check: NO AUDIO TRACK although audio was on");
        Assembler::addNote(dir, note);
        const std::string text = *audio;
        durationNotice.set(LText::deferred([text] { return text; }));
    } else if (auto message = DurationCheck::message(endClock, tracks, fps)) {
        const std::string text = *message;
        durationNotice.set(LText::deferred([text] { return text; }));
    } else {
        durationNotice.set(std::nullopt);
    }
    phase.set(Phase::done(delivered));
    recordedBytes.set(0);
}

std::optional<std::string> RecorderModel::hiddenWindowsNote(double clockAtEnd) const {
    std::string parts;
    for (const RecordedWindow& w : recordedWindows_) {
        const auto since = hiddenSince_.find(w.id);
        const double spell = since != hiddenSince_.end() ? std::max(0.0, clockAtEnd - since->second) : 0;
        const auto earlier = hiddenTotal_.find(w.id);
        const double total = spell + (earlier != hiddenTotal_.end() ? earlier->second : 0);
        if (total <= 0 && since == hiddenSince_.end()) continue;
        char text[512];
        std::snprintf(text, sizeof text, "window %u (%s) hidden for %.1f s", w.id, w.name.c_str(), total);
        if (!parts.empty()) parts += "; ";
        parts += text;
    }
    if (parts.empty()) return std::nullopt;
    return "window watch: " + parts + " (minimised / off screen: those seconds are black)";
}

std::vector<std::string> RecorderModel::silentAppLines() {
    std::vector<std::string> lines;
    if (elapsed() < 3.0) return lines;
    if (recordingSystem_ && !systemEverHeard_ && recordingApps_ && !recordingApps_->empty()) {
        const std::string apps = names(recordingApps_).value_or("");
        const std::size_t count = recordingApps_->size();
        // In a take the line names file 1.
        const std::optional<std::int64_t> file = recordedExtras_.empty() ? std::nullopt : std::optional<std::int64_t>(1);
        std::string line = recordingAppsNotRunning_ ? appNotRunningDoneText(file, apps, count)
                                                    : silentAppDoneText(file, apps, count);
        if (!otherPlayedInTake_.empty())
            line += " " + Lf("Samal ajal tuli heli mujalt (%@), aga seda ei salvestatud.",
                             appNames(otherPlayedInTake_));
        lines.push_back(line);
        if (!systemAudioApps().empty()) allAppsOffer.set(true);
    }
    for (const RecordedExtra& extra : recordedExtras_) {
        if (extraEverHeard_.count(extra.number) || !extra.apps || extra.apps->empty()) continue;
        lines.push_back(silentAppDoneText(extra.number, names(extra.apps).value_or(""), extra.apps->size()));
    }
    return lines;
}

std::optional<std::int64_t> RecorderModel::assemblyFreeBytes() {
    std::optional<std::int64_t> smallest;
    for (const auto& folder : {storage_.sessionsRoot, storage_.root})
        if (auto free = env_->freeBytes(folder)) smallest = smallest ? std::min(*smallest, *free) : *free;
    return smallest;
}

void RecorderModel::newRecording() {
    if (phase().kind == Phase::Kind::done) phase.set(Phase::idle());
    errorNotice.set(std::nullopt);
    durationNotice.set(std::nullopt);
    warnings.set({});
    elapsed.set(0);
}

}  // namespace korvanto
