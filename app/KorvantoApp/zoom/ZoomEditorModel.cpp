#include "app/KorvantoApp/zoom/ZoomEditorModel.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoApp/zoom/ZoomEdits.h"
#include "app/KorvantoApp/zoom/ZoomExportJob.h"
#include "core/activity/ActivityLog.h"
#include "core/activity/ActivityTimeline.h"
#include "core/activity/RecordingLink.h"
#include "core/session/JsonText.h"
#include "core/session/Manifest.h"
#include "core/zoom/Redaction.h"
#include "platform/exec/Executor.h"
#include "platform/exec/Task.h"
#include "platform/system/Files.h"

namespace korvanto {

namespace fs = std::filesystem;

// What the loading worker read: the plan, the session folder with its log and manifest.
struct ZoomEditorModel::Loaded {
    std::optional<ZoomExporter::Plan> plan;
    std::optional<Path> dir;
    std::optional<ActivityLog::ReadResult> log;
    std::optional<Manifest> manifest;
};

namespace {

using Weak = std::weak_ptr<ZoomEditorModel*>;

// Posts to the main executor; without one (a program that installed none) runs in place.
void zoomToMain(const std::shared_ptr<Executor>& main, std::function<void()> work) {
    if (main)
        main->post(std::move(work));
    else
        work();
}

LText zoomNoLogText() { return LT("Selle faili kohta pole tegevuste logi, nii et suumikohti ei saa leida."); }
LText zoomBadLogText() { return LT("Selle faili tegevuste logi ei saa lugeda."); }

bool zoomEnglish() { return Localizer::shared().language() == "en"; }

}  // namespace

// The coroutine of `load`: reads on a worker, applies on the main thread while the model lives.
Task<void> zoomEditorLoading(Weak weak, fs::path source, fs::path sessionsRoot,
                             std::function<void(ZoomEditorModel&, ZoomEditorModel::Loaded)> apply);

ZoomEditorModel::ZoomEditorModel(Path item, Path sessionsRoot, FreeBytes freeBytes, Exporter exporter, QObject* parent)
    : ObservableModel(parent), item_(item), source_(std::move(item)), sessionsRoot_(std::move(sessionsRoot)),
      freeBytes_(freeBytes ? std::move(freeBytes) : FreeBytes(&Library::freeBytes)),
      exporter_(exporter ? std::move(exporter) : Exporter(&exportZoomedCopy)),
      self_(std::make_shared<ZoomEditorModel*>(this)) {}

ZoomEditorModel::~ZoomEditorModel() = default;

std::optional<fs::path> ZoomEditorModel::original(const Path& zoomedCopy) {
    const auto id = RecordingLink::readID(zoomedCopy);
    if (!id) return std::nullopt;
    const bool redacted = RedactNames::isRedacted(zoomedCopy);
    std::vector<Path> kept;
    std::error_code ec;
    fs::directory_iterator it(zoomedCopy.parent_path().empty() ? Path(".") : zoomedCopy.parent_path(), ec);
    const fs::directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        const Path candidate = it->path();
        const std::string name = candidate.filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code same;
        if (candidate.filename() == zoomedCopy.filename() || fs::equivalent(candidate, zoomedCopy, same)) continue;
        if (ZoomExporter::isZoomed(candidate)) continue;
        const auto other = RecordingLink::readID(candidate);
        if (!other || *other != *id) continue;
        if (RedactNames::isRedacted(candidate) != redacted) continue;
        kept.push_back(candidate);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Path& a, const Path& b) { return a.filename().string() < b.filename().string(); });
    if (kept.empty()) return std::nullopt;
    return kept.front();
}

Task<void> zoomEditorLoading(Weak weak, fs::path source, fs::path sessionsRoot,
                             std::function<void(ZoomEditorModel&, ZoomEditorModel::Loaded)> apply) {
    auto work = [source, sessionsRoot] {
        ZoomEditorModel::Loaded loaded;
        loaded.plan = ZoomExporter::plan(source);
        if (!loaded.plan) return loaded;
        const auto found = RecordingLink::findSession(source, sessionsRoot);
        if (!found) return loaded;
        loaded.dir = found->dir;
        loaded.log = ActivityLog::read(found->dir / ActivityLog::fileName);
        loaded.manifest = Manifest::load(found->dir);
        return loaded;
    };
    auto reading = runDetached(std::move(work));
    ZoomEditorModel::Loaded loaded = co_await reading;
    if (auto self = weak.lock()) apply(**self, std::move(loaded));
}

void ZoomEditorModel::load() {
    phase.set(Phase::loading());
    if (ZoomExporter::isZoomed(item_)) {
        const auto found = original(item_);
        if (!found) {
            phase.set(Phase::unavailable(LT("See fail on juba suumitud. Ava originaal ja lisa suumid sellele.")));
            return;
        }
        source_ = *found;
    }
    spawn(zoomEditorLoading(self_, source_, sessionsRoot_,
                            [](ZoomEditorModel& model, Loaded loaded) { model.applyLoaded(std::move(loaded)); }),
          whileAlive(Weak(self_)));
}

void ZoomEditorModel::applyLoaded(Loaded loaded) {
    if (!loaded.plan) {
        phase.set(Phase::unavailable(LT("Seda faili ei õnnestunud avada.")));
        return;
    }
    plan_ = loaded.plan;
    if (!loaded.dir || !loaded.log || !loaded.log->header) {
        phase.set(Phase::unavailable(zoomNoLogText()));
        return;
    }
    sessionDir_ = loaded.dir;
    const Manifest* manifest = loaded.manifest ? &*loaded.manifest : nullptr;
    if (manifest) {
        if (const auto fps = ZoomExporter::recordedFps(manifest->notes)) plan_ = plan_->following(*fps);
    }
    if (!loaded.log->usable()) {
        phase.set(Phase::unavailable(zoomBadLogText()));
        return;
    }
    const auto timeline = ActivityTimeline::make(manifest, &*loaded.log);
    if (!timeline) {
        phase.set(Phase::unavailable(zoomBadLogText()));
        return;
    }
    auto made = ZoomPlanner::input(*loaded.log, *timeline, plan_->sourceSeconds);
    if (!std::holds_alternative<ZoomPlanner::Input>(made)) {
        phase.set(Phase::unavailable(zoomBadLogText()));
        return;
    }
    input_ = std::get<ZoomPlanner::Input>(std::move(made));

    std::vector<LText> found;
    if (timeline->source == ActivityTimeline::Source::appMarkers)
        found.push_back(LT("Vanem salvestus: suumide ajastus võib olla veidi nihkes."));
    if (input_->resizedClicks > 0)
        found.push_back(LT("Aken muutis salvestamise ajal suurust. Klikkidele, mis tehti teises suuruses, suume ei loodud."));
    auto saved = ZoomEdits::read(*sessionDir_);
    if (auto trouble = storeTrouble(saved.found, *sessionDir_ / ZoomEdits::fileName, true)) {
        found.push_back(trouble->note);
        keepStore_ = trouble->keep;
    }
    notes.set(std::move(found));

    if (saved.edits) {
        density.set(saved.edits->density);
        blocks.set(std::move(saved.edits->blocks));
    } else {
        blocks.set(planned());
    }
    phase.set(Phase::ready());
}

std::vector<ZoomBlock> ZoomEditorModel::planned() const {
    return ZoomPlanner::plan(*input_, density(), planLevel, planMaxLevel, planRamp);
}

void ZoomEditorModel::regenerate(bool save) {
    if (!input_) return;
    blocks.set(planned());
    if (save) persist();
}

void ZoomEditorModel::setDensity(Density value) {
    if (value == density()) return;
    density.set(value);
    if (!input_) return;
    blocks.set(planned());
    persist();
}

double ZoomEditorModel::sharpLimit() const {
    if (!plan_ || plan_->outHeight <= 0) return 1;
    return std::max(1.0, static_cast<double>(plan_->sourceHeight) / static_cast<double>(plan_->outHeight));
}

bool ZoomEditorModel::suggestsFourK() const { return plan_ && plan_->sourceHeight < 2160; }

std::string ZoomEditorModel::densityLabel(Density value) {
    switch (value) {
        case Density::few: return L("Vähe");
        case Density::some: return L("Keskmine");
        case Density::many: return L("Palju");
    }
    return {};
}

std::string ZoomEditorModel::noPointsText(Density value) {
    return value == Density::many ? L("Suumikohti ei leitud.") : L("Suumikohti ei leitud. Proovi valikut „Palju“.");
}

std::optional<ZoomEditorModel::StoreTrouble> ZoomEditorModel::storeTrouble(StoreFound found, const Path& file,
                                                                            bool zoom) {
    using Found = StoreFound;
    if (found == Found::newer) {
        return StoreTrouble{zoom ? LT("Suumid on salvestatud %1$@ uuema versiooniga ja neid ei saa siin lugeda. Fail "
                                      "„%2$@“ jääb puutumata; siin tehtud muudatusi ei salvestata.",
                                      std::string(Product::name), file)
                                 : LT("Udustusalad on salvestatud %1$@ uuema versiooniga ja neid ei saa siin lugeda. "
                                      "Fail „%2$@“ jääb puutumata; siin tehtud muudatusi ei salvestata.",
                                      std::string(Product::name), file),
                            true};
    }
    if (found != Found::damaged) return std::nullopt;
    if (const auto kept = keepAside(file, "unreadable")) {
        return StoreTrouble{zoom ? LT("Salvestatud suume ei saanud lugeda. Fail jäeti alles nimega „%@“; siin on "
                                      "automaatne plaan.",
                                      *kept)
                                 : LT("Salvestatud udustusalasid ei saanud lugeda. Fail jäeti alles nimega „%@“; "
                                      "siin pole veel ühtki ala.",
                                      *kept),
                            false};
    }
    return StoreTrouble{zoom ? LT("Salvestatud suume ei saanud lugeda ega kõrvale panna. Fail „%@“ jääb "
                                  "puutumata; siin tehtud muudatusi ei salvestata.",
                                  file)
                             : LT("Salvestatud udustusalasid ei saanud lugeda ega kõrvale panna. Fail „%@“ jääb "
                                  "puutumata; siin tehtud muudatusi ei salvestata.",
                                  file),
                        true};
}

void ZoomEditorModel::persist() {
    if (!sessionDir_ || keepStore_) return;
    (void)ZoomEdits(density(), blocks()).save(*sessionDir_);
}

// ---- Editing ----

void ZoomEditorModel::setEnabled(const std::string& id, bool enabled) {
    auto list = blocks();
    auto it = std::find_if(list.begin(), list.end(), [&](const ZoomBlock& b) { return b.id == id; });
    if (it == list.end()) return;
    it->enabled = enabled;
    blocks.set(std::move(list));
    persist();
}

void ZoomEditorModel::setLevel(const std::string& id, double level) {
    if (blocks().empty()) return;
    const double clamped = std::isnan(level) ? 1.0 : std::clamp(level, 1.0, 2.0);
    auto list = blocks();
    auto it = std::find_if(list.begin(), list.end(), [&](const ZoomBlock& b) { return b.id == id; });
    if (it == list.end()) return;
    it->level = clamped;
    it->centre = ZoomCamera::clampCentre(it->centre, clamped);
    it->source = ZoomBlock::Source::manual;
    blocks.set(std::move(list));
    persist();
}

void ZoomEditorModel::setRange(const std::string& id, std::optional<double> start, std::optional<double> end) {
    std::vector<ZoomBlock> sorted = blocks();
    std::stable_sort(sorted.begin(), sorted.end(), [](const ZoomBlock& a, const ZoomBlock& b) { return a.start < b.start; });
    auto at = std::find_if(sorted.begin(), sorted.end(), [&](const ZoomBlock& b) { return b.id == id; });
    if (at == sorted.end()) return;
    const double previousEnd = at == sorted.begin() ? 0.0 : std::prev(at)->end;
    const double limit = plan_ ? plan_->sourceSeconds : std::numeric_limits<double>::infinity();
    const double nextStart = std::next(at) == sorted.end() ? limit : std::next(at)->start;
    const double maxEnd = std::min(limit, nextStart);

    auto list = blocks();
    auto it = std::find_if(list.begin(), list.end(), [&](const ZoomBlock& b) { return b.id == id; });
    if (it == list.end()) return;
    if (start && std::isfinite(*start))
        it->start = std::min(std::max(*start, previousEnd), it->end - minBlockSeconds);
    if (end && std::isfinite(*end)) it->end = std::max(std::min(*end, maxEnd), it->start + minBlockSeconds);
    it->source = ZoomBlock::Source::manual;
    blocks.set(std::move(list));
    persist();
}

void ZoomEditorModel::deleteBlock(const std::string& id) {
    auto list = blocks();
    std::erase_if(list, [&](const ZoomBlock& b) { return b.id == id; });
    blocks.set(std::move(list));
    persist();
}

void ZoomEditorModel::removeAll() {
    blocks.set({});
    persist();
}

ZoomCamera ZoomEditorModel::camera() const { return ZoomCamera(blocks(), planRamp); }

int ZoomEditorModel::enabledCount() const {
    return static_cast<int>(std::count_if(blocks().begin(), blocks().end(), [](const ZoomBlock& b) { return b.enabled; }));
}

std::string ZoomEditorModel::clock(double seconds) {
    const double clamped = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    const auto s = static_cast<long long>(std::floor(std::min(clamped, 1e15)));
    if (s < 3600) return formatC("%lld:%02lld", s / 60, s % 60);
    return formatC("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

std::string ZoomEditorModel::preciseClock(double seconds) {
    const double clamped = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    const double x = std::round(clamped * 1000) / 1000;
    const double whole = std::floor(x);
    const int tenths = std::clamp(static_cast<int>(std::floor((x - whole) * 10)), 0, 9);
    return clock(whole) + (zoomEnglish() ? "." : ",") + std::to_string(tenths);
}

std::string ZoomEditorModel::levelText(double level) {
    const double hundredfold = 100 * level;
    const bool twoDigits = std::isfinite(hundredfold) && hundredfold == std::floor(hundredfold) &&
                           std::fmod(hundredfold, 10) != 0;
    return Localizer::decimal(level, twoDigits ? 2 : 1) + "\u00d7";
}

std::string ZoomEditorModel::rangeText(const ZoomBlock& block) {
    return clock(block.start) + "\u2013" + clock(block.end);
}

// ---- Export ----

std::string ZoomEditorModel::fileSuffix() { return " " + L("(suumiga)"); }

std::string ZoomEditorModel::remainingText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 10) {
        const double s = std::isfinite(seconds) ? std::ceil(seconds) : 1;
        return Lf("umbes %@ s", static_cast<long long>(std::max(1.0, s)));
    }
    if (seconds < 60) return Lf("umbes %@ s", static_cast<long long>(std::ceil(seconds / 5) * 5));
    return Lf("umbes %@ min", static_cast<long long>(std::ceil(std::min(seconds, 1e12) / 60)));
}

std::string ZoomEditorModel::etaText(std::optional<double> remaining, bool finishing, int pass) {
    if (finishing) return L("Lõpetan faili…");
    if (!remaining) return pass == 2 ? L("Teen faili väiksemaks…") : L("Arvutan, kui kaua läheb…");
    if (*remaining >= 0.5) {
        if (pass == 2) return Lf("Teen faili väiksemaks, jäänud %@", remainingText(*remaining));
        return Lf("Jäänud %@", remainingText(*remaining));
    }
    return L("Lõpetan faili…");
}

std::optional<LText> ZoomEditorModel::roomProblem(const FreeBytes& freeBytes, const Path& folder, std::int64_t needed) {
    const auto free = freeBytes ? freeBytes(folder) : std::nullopt;
    if (!free || *free >= needed) return std::nullopt;
    return LT("Kettal on vaba %@, eksport vajab umbes %@. Vabasta ruumi ja proovi uuesti.", Library::size(*free),
              Library::size(needed));
}

void ZoomEditorModel::startExport(const std::string& fileExtension) {
    if (isExporting() || !plan_) return;
    const Path folder = source_.parent_path();
    if (auto problem = roomProblem(freeBytes_, folder, plan_->neededBytes())) {
        exportState.set(Export::failed(std::move(*problem)));
        return;
    }
    ZoomExporter::sweepPartials(folder, partialAge);
    cancel_ = std::make_shared<ZoomCancel>();

    ZoomExporter::ExportRequest request;
    request.source = source_;
    request.blocks = blocks();
    request.plan = *plan_;
    request.suffix = fileSuffix();
    request.destination = ZoomExporter::destination(source_, request.suffix, fileExtension);
    request.cancel = cancel_;
    request.dropAudio = false;

    exportState.set(Export::running(0, std::nullopt, false));
    exportPass.set(1);

    const Weak weak = self_;
    const std::shared_ptr<ZoomCancel> token = cancel_;
    runExport(
        exporter_, std::move(request),
        [weak, token](const ZoomExporter::Progress& p) {
            auto self = weak.lock();
            if (!self) return;
            ZoomEditorModel& model = **self;
            // Reports of an earlier run, or after the outcome, are dropped.
            if (!model.isExporting() || model.cancel_ != token) return;
            model.exportPass.set(p.pass);
            model.exportState.set(Export::running(p.fraction, p.remaining, p.finishing));
        },
        [weak](const ZoomExporter::Outcome& outcome) {
            if (auto self = weak.lock()) (*self)->finish(outcome);
        });
}

void ZoomEditorModel::runExport(Exporter exporter, ZoomExporter::ExportRequest request,
                                std::function<void(const ZoomExporter::Progress&)> onProgress,
                                std::function<void(const ZoomExporter::Outcome&)> onOutcome) {
    const auto main = MainExecutor::get();
    request.progress = [main, onProgress = std::move(onProgress)](const ZoomExporter::Progress& p) {
        zoomToMain(main, [onProgress, p] { onProgress(p); });
    };
    std::thread([exporter = std::move(exporter), request = std::move(request), main,
                 onOutcome = std::move(onOutcome)]() mutable {
        auto outcome = std::make_shared<ZoomExporter::Outcome>(exporter(std::move(request)));
        zoomToMain(main, [onOutcome, outcome] { onOutcome(*outcome); });
    }).detach();
}

ZoomEditorModel::Export ZoomEditorModel::outcomeState(const ZoomExporter::Outcome& outcome,
                                                      const std::function<LText(const LText&)>& failed) {
    switch (outcome.kind) {
        case ZoomExporter::Outcome::Kind::done: return Export::done(outcome.file);
        case ZoomExporter::Outcome::Kind::cancelled: return Export::cancelled();
        case ZoomExporter::Outcome::Kind::failed: break;
    }
    // The exporter's own words are for the log; the user reads what failed in their language.
    std::fprintf(stderr, "Lumbrevix export failed: %s\n", outcome.failure.c_str());
    return Export::failed(failed(outcome.failed == ZoomExporter::Outcome::Failure::check
                                     ? LT("valmis koopia ei läbinud kontrolli")
                                     : LT("videot ei õnnestunud lugeda, kodeerida või kirjutada")));
}

void ZoomEditorModel::cancelExport() {
    if (cancel_) cancel_->cancel();
}

void ZoomEditorModel::finish(const ZoomExporter::Outcome& outcome) {
    cancel_.reset();
    exportState.set(outcomeState(outcome, [](const LText& why) {
        return LT("Eksport ebaõnnestus (%@). Originaal jäi puutumata.", why);
    }));
}

}  // namespace korvanto
