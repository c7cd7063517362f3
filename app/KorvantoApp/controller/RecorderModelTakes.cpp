// The controller's multi-file takes (the list of files, the cards' edits, the preparation and the
// common start of a take) and the separate camera file of a recording.
#include "app/KorvantoApp/controller/RecorderModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

#include "app/KorvantoApp/takes/TakeTexts.h"
#include "core/assembly/Assembler.h"
#include "core/session/SessionBusy.h"
#include "platform/media/MediaTime.h"

namespace korvanto {
namespace {

constexpr double kMinTakeAreaSide = 4;

std::string upperUUID() {
    std::string id = newUUID();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return id;
}

std::string numberLabel(const std::optional<int>& number, const char* without) {
    return number ? std::to_string(*number) : std::string(without);
}

}  // namespace

// ---- The files of a take ----

bool RecorderModel::takeModeAllowed() const {
    const RecordMode mode = settings_->mode();
    return mode == RecordMode::display || mode == RecordMode::area || mode == RecordMode::window;
}

bool RecorderModel::canAddTakeSource() const { return takeModeAllowed() && takeSources().size() < MultiTake::maxSources; }

std::optional<TakeSource> RecorderModel::mainTakeSource() const {
    TakeAudio audio = !systemAudio()                ? TakeAudio::none()
                      : !systemAudioApps().empty() ? TakeAudio::only(systemAudioApps())
                                                   : TakeAudio::automatic();
    TakeSourceKind kind;
    switch (settings_->mode()) {
        case RecordMode::display: kind = TakeSourceKind::display(selectedDisplay()); break;
        case RecordMode::area:
            if (!area()) return std::nullopt;
            kind = TakeSourceKind::area(*area());
            break;
        case RecordMode::window: {
            if (!windowID()) return std::nullopt;
            std::string app;
            std::optional<std::string> bundleID;
            for (const WindowInfo& w : windows())
                if (w.id == *windowID()) {
                    app = w.app;
                    bundleID = w.bundleID;
                    break;
                }
            kind = TakeSourceKind::window(*windowID(), app, bundleID);
            break;
        }
        case RecordMode::camera:
        case RecordMode::audio: return std::nullopt;
    }
    return TakeSource{fileOneSourceID, kind, audio, fileOneMic()};
}

std::vector<TakeSource> RecorderModel::takeSources() const {
    auto first = mainTakeSource();
    if (!first) return {};
    std::vector<TakeSource> list{*first};
    if (takeModeAllowed()) {
        int extra = 0;
        for (const TakeSource& s : extraSources()) {
            if (s.isCamera()) continue;
            if (extra++ == 2) break;
            list.push_back(s);
        }
    }
    // Only a camera that runs makes a file: the test pattern and a closed bubble add no card.
    if (settings_->wantsCameraFile() && cameraFrames && cameraFrames->canAttach() && list.size() < MultiTake::maxSources)
        list.push_back(TakeSource{cameraSourceID, TakeSourceKind::camera(), TakeAudio::none(),
                                  settings_->cameraFileMic() && micChoice().kind != MicChoice::Kind::none});
    return list;
}

bool RecorderModel::takeReady() const {
    const auto sources = takeSources();
    return std::none_of(sources.begin(), sources.end(),
                        [](const TakeSource& s) { return s.kind.as<TakeSourceKind::Unchosen>() != nullptr; });
}

bool RecorderModel::addTakeSource(const TakeSourceKind& kind) {
    if (!takeModeAllowed() || takeSources().size() > 2) return false;
    auto list = extraSources();
    list.push_back(TakeSource{upperUUID(), kind, TakeAudio::automatic(), std::nullopt});
    extraSources.set(list);
    return true;
}

void RecorderModel::removeTakeSource(const std::string& id) {
    auto list = extraSources();
    if (std::erase_if(list, [&](const TakeSource& s) { return s.id == id; }) > 0) extraSources.set(list);
}

namespace {
// The first card with that id, changed by `edit`; false when there is none.
template <class Edit>
bool editCard(ModelField<std::vector<TakeSource>>& field, const std::string& id, Edit edit) {
    auto list = field();
    auto card = std::find_if(list.begin(), list.end(), [&](const TakeSource& s) { return s.id == id; });
    if (card == list.end()) return false;
    edit(*card);
    field.set(list);
    return true;
}
}  // namespace

void RecorderModel::setTakeSource(const std::string& id, const TakeSourceKind& kind) {
    editCard(extraSources, id, [&](TakeSource& s) { s.kind = kind; });
}

bool RecorderModel::setTakeArea(const std::string& id, const SavedArea& chosen) {
    const auto& list = extraSources();
    if (std::none_of(list.begin(), list.end(), [&](const TakeSource& s) { return s.id == id; })) return false;
    const AreaRect& r = chosen.rect;
    if (r.width < kMinTakeAreaSide || r.height < kMinTakeAreaSide) return false;
    for (const DisplayInfo& d : displays())
        if (d.id == chosen.displayID) {
            if (r.x < -1 || r.y < -1 || r.x + r.width > double(d.width) + 1 || r.y + r.height > double(d.height) + 1)
                return false;
            break;
        }
    return editCard(extraSources, id, [&](TakeSource& s) { s.kind = TakeSourceKind::area(chosen); });
}

void RecorderModel::setTakeAudio(const std::string& id, const TakeAudio& audio) {
    editCard(extraSources, id, [&](TakeSource& s) { s.audio = audio; });
}

void RecorderModel::toggleTakeApp(const std::string& id, const std::string& bundleID) {
    editCard(extraSources, id, [&](TakeSource& s) {
        std::vector<std::string> apps = s.audio.kind == TakeAudio::Kind::apps ? s.audio.apps : std::vector<std::string>{};
        if (std::find(apps.begin(), apps.end(), bundleID) != apps.end()) {
            std::erase(apps, bundleID);
            s.audio = apps.empty() ? TakeAudio::automatic() : TakeAudio::only(apps);
        } else {
            apps.push_back(bundleID);
            s.audio = TakeAudio::only(apps);
        }
    });
}

void RecorderModel::setTakeMic(const std::string& id, bool on) {
    editCard(extraSources, id, [&](TakeSource& s) { s.mic = on; });
}

RecorderModel::TakePlan RecorderModel::takePlan() {
    TakePlan plan;
    plan.sources = takeSources();
    auto routed = MultiTake::routes(plan.sources, [this](const std::string& id) { return appName(id); });
    plan.routes = std::move(routed.routes);
    plan.notices = std::move(routed.notices);
    return plan;
}

void RecorderModel::micOff(std::size_t takeFile) {
    const auto sources = takeSources();
    if (takeFile >= sources.size()) return;
    if (takeFile >= 1) {
        setTakeMic(sources[takeFile].id, false);  // the camera file is no card: it stays as it is
    } else if (sources.size() < 2) {
        micChoice.set(MicChoice::none());
    } else {
        fileOneMic.set(false);
    }
}

std::vector<std::size_t> RecorderModel::echoRiskFiles() {
    std::vector<std::size_t> files;
    // Without a microphone to record (none chosen, none found, the chosen one gone) nothing records the
    // speakers again.
    if (outputKind() != OutputKind::speakers || !effectiveMic()) return files;
    const TakePlan plan = takePlan();
    for (std::size_t i = 0; i < plan.routes.size(); ++i) {
        const TakeRoute& r = plan.routes[i];
        if (r.mic && r.systemAudio && (r.apps || plan.sources.size() >= 2)) files.push_back(i);
    }
    return files;
}

bool RecorderModel::takeFileUnheard(std::size_t takeFile) {
    if (!unheardActive()) return false;
    const auto routes = MultiTake::routes(takeSources()).routes;
    return takeFile < routes.size() && routes[takeFile].systemAudio && routes[takeFile].apps.has_value();
}

std::int64_t RecorderModel::takeExtraBytes(double seconds) const {
    const auto sources = takeSources();
    if (sources.size() <= 1) return 0;
    const auto routes = MultiTake::routes(sources).routes;
    const std::int64_t fps = settings_->fps();
    const Quality quality = settings_->quality();
    std::int64_t total = 0;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        const auto [w, h] = outputSize(sources[i].kind);
        const bool audio = routes[i].systemAudio || routes[i].mic;
        total += SizeEstimate::bytes(seconds, videoBitrate(quality, w, h, fps), audio);
    }
    return total;
}

bool RecorderModel::saveFolderIsExternal() const { return folderIsExternal && folderIsExternal(storage_.root); }

std::pair<std::int64_t, std::int64_t> RecorderModel::outputSize(const TakeSourceKind& kind) const {
    auto displayFor = [&](std::optional<std::uint32_t> id) -> const DisplayInfo* {
        const auto& list = displays();
        for (const DisplayInfo& d : list)
            if (id && d.id == *id) return &d;
        for (const DisplayInfo& d : list)
            if (d.isMain) return &d;
        return list.empty() ? nullptr : &list.front();
    };
    auto factorOf = [](const DisplayInfo& d) { return double(d.pixelWidth) / double(std::max<std::int64_t>(d.width, 1)); };
    double w = 0, h = 0;
    if (kind.isCamera()) return {1280, 720};
    if (const auto* a = kind.as<TakeSourceKind::Area>()) {
        const DisplayInfo* d = displayFor(a->area.displayID);
        const double f = d ? factorOf(*d) : 2;
        w = a->area.rect.width * f, h = a->area.rect.height * f;
    } else if (const auto* win = kind.as<TakeSourceKind::Window>()) {
        w = 1280 * 2.0, h = 800 * 2.0;
        for (const WindowInfo& x : windows())
            if (x.id == win->id) {
                const double scale = std::max(x.scale, 1.0);
                w = double(x.width) * scale, h = double(x.height) * scale;
                break;
            }
    } else {
        const auto* shown = kind.as<TakeSourceKind::Display>();
        const DisplayInfo* d = displayFor(shown ? shown->id : std::nullopt);
        if (d) w = double(d->width) * factorOf(*d), h = double(d->height) * factorOf(*d);
        else w = 1920 * 2.0, h = 1080 * 2.0;
    }
    if (!(w > 0) || !(h > 0)) return {0, 0};
    const ResolutionLimits lim = limits(effectiveResolution());
    const double factor = std::min({1.0, double(lim.maxWidth) / w, double(lim.maxHeight.value_or(2160)) / h});
    const auto even = [](double v) { return std::max<std::int64_t>(2, 2 * std::int64_t(std::floor(v / 2))); };
    return {even(w * factor), even(h * factor)};
}

// ---- Preparing and starting a take ----

CaptureOptions RecorderModel::takeOptions(const TakeSource& source, const TakeRoute& route,
                                          const CaptureOptions& fileOne) const {
    CaptureOptions o = fileOne;
    o.recordingID = newUUID();
    o.systemAudioFromAllApps = false;
    o.micDelaySeconds = 0;
    if (const auto* d = source.kind.as<TakeSourceKind::Display>()) {
        o.target = CaptureTarget::display();
        o.displayID = d->id;
    } else if (const auto* a = source.kind.as<TakeSourceKind::Area>()) {
        const AreaRect& r = a->area.rect;
        if (r.width < kMinTakeAreaSide || r.height < kMinTakeAreaSide) throw SetupError{SetupError::Kind::noArea};
        o.target = CaptureTarget::ofArea({r.x, r.y, r.width, r.height});
        o.displayID = a->area.displayID;
    } else if (const auto* w = source.kind.as<TakeSourceKind::Window>()) {
        o.target = CaptureTarget::ofWindow(w->id);
    } else if (source.isCamera()) {
        throw SetupError{SetupError::Kind::noCamera};
    } else {
        throw SetupError{SetupError::Kind::takeSourceUnchosen};
    }
    const auto [width, height] = outputSize(source.kind);
    o.videoBitrate = videoBitrate(settings_->quality(), width, height, o.fps);
    o.systemAudio = route.systemAudio;
    o.systemAudioApps = route.systemAudio ? route.apps : std::nullopt;
    o.systemAudioExcludedApps = route.systemAudio && !route.apps ? route.excludedApps : std::nullopt;
    o.systemAudioUnheard.reset();
    if (unheardActive() && route.systemAudio && route.apps) o.systemAudioUnheard = true;
    if (!route.mic) o.microphoneUID.reset();
    return o;
}

void RecorderModel::prepareTake(CaptureOptions& fileOne, const std::filesystem::path& dir) {
    const std::vector<TakeSource> sources = takeSources();
    if (sources.size() < 2) return;
    const auto plan = MultiTake::routes(sources, [this](const std::string& id) { return appName(id); });
    const std::string base = settings_->recordingFileName(dir.filename().string());
    const std::string folder = TakeTexts::freeFolderName(storage_.root, base);
    const auto names = MultiTake::fileNames(base, sources, [](const TakeSource& s) { return MultiTake::label(s.kind); });
    const auto numbers = MultiTake::fileNumbers(sources);
    const std::string takeID = upperUUID();

    // The extra files start from file 1's request as it was asked for: file 1's own routing below must
    // not take the microphone from a file that records it.
    const CaptureOptions asked = fileOne;
    // File 1 records the sound of the first route.
    const TakeRoute& first = plan.routes.front();
    fileOne.systemAudio = first.systemAudio;
    fileOne.systemAudioApps = first.systemAudio ? first.apps : std::nullopt;
    fileOne.systemAudioExcludedApps = first.systemAudio && !first.apps ? first.excludedApps : std::nullopt;
    fileOne.systemAudioUnheard.reset();
    if (unheardActive() && first.systemAudio && first.apps) fileOne.systemAudioUnheard = true;
    if (!first.mic) fileOne.microphoneUID.reset();

    const TakeFile fileOneRecord{takeID, folder, names.front(), numbers.front()};
    fileOneRecord.write(dir);  // best effort: the take records without it

    std::vector<TakeRunner::Item> members;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        const TakeFile record{takeID, folder, names[i], numbers[i]};
        if (sources[i].isCamera()) {
            if (cameraFile_) {
                std::error_code ec;
                std::filesystem::create_directories(cameraFile_->dir(), ec);
                record.write(cameraFile_->dir());
            }
            continue;
        }
        members.push_back({sources[i], record, takeOptions(sources[i], plan.routes[i], asked)});
    }
    if (!members.empty()) {
        const double start = hostNowSeconds() + takeStartLead;
        fileOne.startAtHost = start;
        for (auto& m : members) m.options.startAtHost = start;
    }
    auto runner = TakeRunner::create();
    try {
        runner->prepare(members, *env_, storage_);
    } catch (...) {
        // The files prepared before the failure go again: nothing of the take is kept.
        if (!runner->members.empty()) startTask(runner->discard());
        throw;
    }
    if (engine_ && engine_->supportsStartGate() && !runner->members.empty() && runner->supportsStartGate()) {
        fileOne.startAtHost.reset();
        fileOne.startGated = true;
        runner->useStartGate();
    }
    takeRunner_ = runner;
    takeFileOne_ = fileOneRecord;
}

Task<void> RecorderModel::releaseTakeWhenReady(std::shared_ptr<RecorderEngine> fileOne,
                                               std::shared_ptr<TakeRunner> runner, std::string token) {
    // Waiting is measured on the main executor's clock, so tests drive it with their fake clock.
    const Clock::Time started = MainExecutor::get()->clock().now();
    auto elapsedSince = [started] {
        return std::chrono::duration<double>(MainExecutor::get()->clock().now() - started).count();
    };
    std::vector<std::string> late;
    for (;;) {
        if (startToken_ != token) co_return;
        std::vector<std::string> waiting;
        if (!fileOne->startReadyAt())
            waiting.push_back(takeFileOne_ ? numberLabel(takeFileOne_->number, "1") : std::string("1"));
        if (runner)
            for (std::size_t index : runner->notReady())
                waiting.push_back(numberLabel(runner->members[index].take.number, "?"));
        if (waiting.empty()) break;
        const double elapsed = elapsedSince();
        if (elapsed >= takeReadyTimeout) {
            late = waiting;
            break;
        }
        if (elapsed >= takeSlowNoticeAfter) startWaitText.setIfChanged(TakeTexts::waitingText(waiting));
        co_await sleepForSeconds(0.05);
    }
    if (startToken_ != token) co_return;
    const MediaTime instant = hostTimeFromSeconds(hostNowSeconds() + takeGoMargin);
    fileOne->releaseStart(instant);
    if (runner) runner->releaseStart(instant);
    startWaitText.set(std::nullopt);
    if (!late.empty()) {
        auto list = takeWarnings();
        for (const std::string& label : late) list.push_back(TakeTexts::lateFileText(label, takeReadyTimeout));
        takeWarnings.set(list);
    }
}

// ---- The separate camera file ----

void RecorderModel::beginCameraFile(const std::filesystem::path& screenSession, const std::optional<std::string>& mic) {
    cameraFile_.reset();
    if (!settings_->wantsCameraFile() || !cameraFrames || !cameraFileFactory) return;
    const bool withMic = mic.has_value() && settings_->cameraFileMic();
    const std::filesystem::path folder =
        screenSession.parent_path() / (screenSession.filename().string() + " " + TakeTexts::cameraSuffix());
    const int fps = int(std::clamp<std::int64_t>(settings_->fps(), 1, 60));
    auto recorder = cameraFileFactory(folder, fps, std::nullopt, true, withMic);
    if (!recorder || !cameraFrames->attach(recorder)) return;
    cameraFrames->setBubbleInScreenRecording(false);
    SessionBusy::begin(recorder->dir());
    cameraFile_ = recorder;
    if (!withMic) return;
    std::shared_ptr<CameraMicSource> source = cameraMicFactory ? cameraMicFactory(mic) : nullptr;
    if (!source) {
        auto list = takeWarnings();
        list.push_back(TakeTexts::cameraMicNotOpenedText());
        takeWarnings.set(list);
        return;
    }
    cameraMic_ = source;
    startTask(checkCameraMic(source, recorder));
}

Task<void> RecorderModel::checkCameraMic(std::shared_ptr<CameraMicSource> source,
                                         std::shared_ptr<CameraFileRecorder> recorder) {
    Task<std::optional<std::string>> opening = source->start(recorder);
    const std::optional<std::string> error = co_await opening;
    if (error) {
        recorder->note("camera file microphone NOT opened: " + *error);
        if (cameraFile_ == recorder) {
            auto list = takeWarnings();
            list.push_back(TakeTexts::cameraMicNotOpenedText());
            takeWarnings.set(list);
        }
        co_return;
    }
    co_await sleepForSeconds(cameraMicSilenceCheck);
    if (cameraFile_ != recorder || source->received() != 0) co_return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", cameraMicSilenceCheck);
    recorder->note(std::string("camera file microphone: opened but no buffer in ") + seconds + " s");
    auto list = takeWarnings();
    list.push_back(TakeTexts::cameraMicSilentText());
    takeWarnings.set(list);
}

void RecorderModel::endCameraFile(bool discard) {
    if (cameraMic_) {
        cameraMic_->stop();
        cameraMic_.reset();
    }
    if (!cameraFile_) return;
    if (cameraFrames) {
        cameraFrames->detach();
        cameraFrames->setBubbleInScreenRecording(true);
    }
    if (discard) cameraFile_->discard();
    SessionBusy::end(cameraFile_->dir());
    cameraFile_.reset();
}

Task<std::optional<std::filesystem::path>> RecorderModel::deliverCameraFile(std::shared_ptr<CameraFileRecorder> recorder,
                                                                            std::optional<std::filesystem::path> assembled,
                                                                            Delivered screen, DeliveryFormat format) {
    if (!assembled) co_return std::nullopt;
    const auto take = TakeFile::load(recorder->dir());
    Storage::DeliveryRequest request;
    request.mixed = assembled;
    request.sessionDir = recorder->dir();
    request.name = take ? take->name : screen.url.stem().string() + " " + TakeTexts::cameraSuffix();
    request.recovered = false;
    request.cleanUp = true;
    // The camera file always has a picture.
    request.format = format == DeliveryFormat::m4a ? DeliveryFormat::mp4 : format;
    request.keepTracks = false;
    if (take) request.folder = take->folder;
    const Storage storage = storage_;
    std::function<StorageResult<Delivered>()> deliver = [storage, request] { return storage.deliver(request); };
    auto delivering = runDetached(std::move(deliver));
    const StorageResult<Delivered> delivery = co_await delivering;
    if (delivery) co_return delivery.value->url;
    const StorageError error = delivery.error.value_or(StorageError{});
    Assembler::markUnfinished(recorder->dir(), "camera delivery failed: " + error.description());
    co_return std::nullopt;
}

}  // namespace korvanto
