#include "app/KorvantoApp/redaction/RedactEditorModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <variant>

#include <QUuid>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/redaction/RedactEdits.h"
#include "app/KorvantoApp/redaction/RedactExport.h"
#include "app/KorvantoApp/redaction/RedactPreview.h"
#include "app/KorvantoApp/zoom/ZoomEdits.h"
#include "app/KorvantoApp/zoom/ZoomExportJob.h"
#include "core/activity/RecordingLink.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"
#include "platform/exec/Task.h"
#include "platform/media/FrameReader.h"
#include "platform/media/Picture.h"

namespace korvanto {

namespace fs = std::filesystem;

// A zoomed copy resolved to its original.
struct RedactZoomSource {
    fs::path original;
    std::vector<ZoomBlock> blocks;
    std::optional<ZoomRecord> record;
    std::optional<LText> note;
};

struct RedactEditorModel::Loaded {
    std::optional<media::PictureInfo> picture;
    std::optional<ZoomExporter::Plan> itemPlan;
    std::optional<std::variant<RedactZoomSource, LText>> zoom;
    std::optional<ZoomExporter::Plan> sourcePlan;
    std::optional<std::int64_t> recordedFps;
    int quarterTurns = 0;
};

namespace {

using RedactWeak = std::weak_ptr<RedactEditorModel*>;

LText redactOpenFailed() { return LT("Seda faili ei õnnestunud avada."); }

std::variant<RedactZoomSource, LText> zoomSourceOf(const fs::path& item, const std::optional<fs::path>& sessionsRoot) {
    const auto record = ZoomRecord::read(item);
    std::optional<fs::path> original;
    if (record && record->sourcePath && !record->sourcePath->empty()) {
        const fs::path candidate(*record->sourcePath);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && !ZoomExporter::isZoomed(candidate) &&
            RecordingLink::readID(candidate) == RecordingLink::readID(item))
            original = candidate;
    }
    if (!original) original = ZoomEditorModel::original(item);
    if (!original)
        return LT("See video on suumitud ja selle originaali ei leitud samast kaustast. Udusta originaal ja lisa "
                  "suumid siis uuesti: nii liigub peidetud koht suumiga kaasa.");
    if (record) return RedactZoomSource{*original, record->blocks, record, std::nullopt};
    if (sessionsRoot) {
        if (const auto found = RecordingLink::findSession(*original, *sessionsRoot)) {
            if (auto edits = ZoomEdits::load(found->dir))
                return RedactZoomSource{*original, edits->blocks, std::nullopt,
                                        LT("Selle koopia täpset suumiplaani ei leitud: kasutan salvestuse praegust "
                                           "suumiplaani. Suumid võivad vanast koopiast veidi erineda.")};
        }
    }
    return LT("Selle suumitud video suumiplaani ei leitud. Udusta originaal ja lisa suumid siis uuesti: nii liigub "
              "peidetud koht suumiga kaasa.");
}

std::string redactLowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

double redactRound(double x) { return std::round(x); }

}  // namespace

std::string RedactEditing::fileSuffix() { return " " + L("(udustatud)"); }

Task<void> redactEditorLoading(RedactWeak weak, fs::path item, bool isPicture, std::optional<fs::path> sessionsRoot,
                               std::function<void(RedactEditorModel&, RedactEditorModel::Loaded)> apply) {
    auto work = [item, isPicture, sessionsRoot] {
        RedactEditorModel::Loaded loaded;
        if (isPicture) {
            loaded.picture = media::Picture::info(item);
            return loaded;
        }
        loaded.itemPlan = ZoomExporter::plan(item);
        if (!loaded.itemPlan) return loaded;
        fs::path source = item;
        if (ZoomExporter::isZoomed(item)) {
            loaded.zoom = zoomSourceOf(item, sessionsRoot);
            if (auto* resolved = std::get_if<RedactZoomSource>(&*loaded.zoom)) source = resolved->original;
            else return loaded;
        }
        loaded.sourcePlan = source == item ? loaded.itemPlan : ZoomExporter::plan(source);
        if (loaded.sourcePlan) {
            if (auto reader = media::FrameReader::open(source, {}, false)) loaded.quarterTurns = reader->quarterTurns();
        }
        if (loaded.sourcePlan && sessionsRoot) {
            if (const auto found = RecordingLink::findSession(source, *sessionsRoot)) {
                if (const auto manifest = Manifest::load(found->dir))
                    loaded.recordedFps = ZoomExporter::recordedFps(manifest->notes);
            }
        }
        return loaded;
    };
    auto reading = runDetached(std::move(work));
    RedactEditorModel::Loaded loaded = co_await reading;
    if (auto self = weak.lock()) apply(**self, std::move(loaded));
}

RedactEditorModel::RedactEditorModel(Path item, std::optional<Path> sessionsRoot, Path editsFolder,
                                     FreeBytes freeBytes, Exporter exporter, QObject* parent)
    : ObservableModel(parent), item_(item), source_(std::move(item)), sessionsRoot_(std::move(sessionsRoot)),
      editsFolder_(std::move(editsFolder)),
      freeBytes_(freeBytes ? std::move(freeBytes) : FreeBytes(&Library::freeBytes)),
      exporter_(exporter ? std::move(exporter) : Exporter(&exportZoomedCopy)),
      self_(std::make_shared<RedactEditorModel*>(this)) {
    isPicture_ = Library::kind(item_) == RecordingItem::Kind::screenshot;
}

RedactEditorModel::~RedactEditorModel() = default;

void RedactEditorModel::load() {
    phase.set(Phase::loading());
    spawn(redactEditorLoading(self_, item_, isPicture_, sessionsRoot_,
                              [](RedactEditorModel& model, Loaded loaded) { model.applyLoaded(std::move(loaded)); }),
          whileAlive(RedactWeak(self_)));
}

void RedactEditorModel::applyLoaded(Loaded loaded) {
    std::optional<ZoomRecord> record;
    if (isPicture_) {
        if (!loaded.picture || loaded.picture->width <= 0 || loaded.picture->height <= 0) {
            phase.set(Phase::unavailable(redactOpenFailed()));
            return;
        }
        pixelSize_ = Size{static_cast<double>(loaded.picture->width), static_cast<double>(loaded.picture->height)};
    } else {
        if (!loaded.itemPlan) {
            phase.set(Phase::unavailable(redactOpenFailed()));
            return;
        }
        if (loaded.zoom) {
            if (const auto* failure = std::get_if<LText>(&*loaded.zoom)) {
                phase.set(Phase::unavailable(*failure));
                return;
            }
            auto& resolved = std::get<RedactZoomSource>(*loaded.zoom);
            source_ = resolved.original;
            zoomBlocks_ = resolved.blocks;
            if (resolved.note) {
                auto list = notes();
                list.push_back(*resolved.note);
                notes.set(std::move(list));
            }
            record = resolved.record;
        }
        if (!loaded.sourcePlan) {
            phase.set(Phase::unavailable(redactOpenFailed()));
            return;
        }
        ZoomExporter::Plan p = *loaded.sourcePlan;
        if (loaded.recordedFps) p = p.following(*loaded.recordedFps);
        p.outHeight = p.sourceHeight - p.sourceHeight % 2;
        if (zoomBlocks_) {
            p.outWidth = p.sourceWidth - p.sourceWidth % 2;
        } else if (const auto size = ZoomExporter::outSize(static_cast<double>(p.sourceWidth),
                                                           static_cast<double>(p.sourceHeight), p.outHeight)) {
            p.outWidth = size->first;
        }
        p.videoBitrate = ZoomExporter::bitrate(p.sourceVideoBitrate, p.outWidth, p.outHeight, p.fps, p.hevc);
        plan_ = p;
        if (zoomBlocks_) {
            auto list = notes();
            list.insert(list.begin(), LT("Suumitud video: märgi alad originaalpildile. Eksportimisel tehakse samad "
                                         "suumid uuesti ja peidetud koht liigub suumiga kaasa."));
            notes.set(std::move(list));
        }
        duration_ = p.sourceSeconds;
        hasAudio_ = p.hasAudio;
        // Regions are marked on the picture as shown: upright.
        quarterTurns_ = loaded.quarterTurns;
        pixelSize_ = quarterTurns_ % 2 == 1
                         ? Size{static_cast<double>(p.sourceHeight), static_cast<double>(p.sourceWidth)}
                         : Size{static_cast<double>(p.sourceWidth), static_cast<double>(p.sourceHeight)};
        frameStep_ = frameStepFor(p.fps);
    }

    auto read = RedactEdits::read(item_, editsFolder_);
    if (auto trouble = ZoomEditorModel::storeTrouble(read.found, RedactEdits::file(item_, editsFolder_), false)) {
        auto list = notes();
        list.push_back(trouble->note);
        notes.set(std::move(list));
        keepStore_ = trouble->keep;
    }
    auto& saved = read.edits;
    std::vector<RedactRegion> current;
    if (record && !record->regions.empty() && !saved) {
        current = record->regions;
        auto list = notes();
        list.push_back(LT("Selles koopias juba peidetud alad on nimekirjas. Kui need peavad peidus jääma, ära neid kustuta."));
        notes.set(std::move(list));
    }
    bool moved = false;
    if (saved) {
        current = saved->regions;
        if (!saved->space && zoomBlocks_) {
            const ZoomCamera camera(*zoomBlocks_, zoomRamp);
            current = RedactZoomMap::regionsToSource(current, camera, pixelSize_, plan_ ? plan_->fps : 30, duration_);
            auto list = notes();
            list.push_back(LT("Varem suumitud pildile märgitud alad viidi originaalpildile. Need katavad kõike, mis "
                              "suumides nende all oli; vaata üle."));
            notes.set(std::move(list));
            moved = true;
        }
    }
    for (auto& region : current) region = clampTimes(std::move(region));
    regions.set(std::move(current));
    if (saved) {
        dropAudio.set(saved->dropAudio);
        if (moved) persist();
    }
    if (regions().empty())
        selected.set(std::nullopt);
    else
        selected.set(regions().back().id);
    phase.set(Phase::ready());
}

void RedactEditorModel::persist() {
    if (keepStore_) return;
    RedactEdits edits;
    edits.regions = regions();
    edits.dropAudio = dropAudio();
    edits.space = std::string("source");
    saveFailed.setIfChanged(!edits.save(item_, editsFolder_));
}

void RedactEditorModel::editedAfterExport() {
    const auto kind = exportState().kind;
    if (kind == Export::Kind::done || kind == Export::Kind::failed || kind == Export::Kind::cancelled)
        exportState.set(Export::idle());
}

// ---- Editing ----

std::optional<RedactRegion> RedactEditorModel::selectedRegion() const {
    if (!selected()) return std::nullopt;
    for (const auto& region : regions()) {
        if (region.id == *selected()) return region;
    }
    return std::nullopt;
}

RedactRegion RedactEditorModel::clampTimes(RedactRegion region) const {
    if (isPicture_) return region;
    const double d = duration_, s = frameStep_;
    region.start = std::max(std::min(region.start, std::max(d - s, 0.0)), 0.0);
    region.end = std::min(std::max(region.end, region.start + s), d);
    return region;
}

void RedactEditorModel::commit(std::vector<RedactRegion> list) {
    regions.set(std::move(list));
    persist();
}

bool RedactEditorModel::add(Rect rect, std::optional<RedactStyle> style, double start, std::optional<double> end) {
    Rect r{rect.minX(), rect.minY(), rect.absWidth(), rect.absHeight()};
    if (std::isnan(r.width) || std::isnan(r.height) || r.width < 0.01 || r.height < 0.01) return false;
    checkpoint();
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    RedactRegion region = RedactRegion::make(id, r, start, end ? *end : this->end(), style ? *style : RedactStyle::blur);
    region = clampTimes(std::move(region));
    auto list = regions();
    list.push_back(region);
    regions.set(std::move(list));
    selected.set(id);
    persist();
    return true;
}

void RedactEditorModel::addCentred() {
    checkpoint();
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    RedactRegion region = clampTimes(RedactRegion::make(id, Rect{0.375, 0.45, 0.25, 0.1}, 0, end(), RedactStyle::blur));
    auto list = regions();
    list.push_back(region);
    regions.set(std::move(list));
    selected.set(id);
    persist();
}

void RedactEditorModel::update(const std::optional<std::string>& id, bool undoable,
                               const std::function<void(RedactRegion&)>& change) {
    if (!id) return;
    auto list = regions();
    auto it = std::find_if(list.begin(), list.end(), [&](const RedactRegion& r) { return r.id == *id; });
    if (it == list.end()) return;
    RedactRegion copy = *it;
    change(copy);
    copy.rect = RedactRegion::clamp(copy.rect);
    copy = clampTimes(std::move(copy));
    if (copy == *it) return;
    if (undoable) checkpoint();
    *it = std::move(copy);
    commit(std::move(list));
}

void RedactEditorModel::move(std::optional<std::string> id, double dxPx, double dyPx, bool undoable) {
    if (!id) id = selected();
    update(id, undoable, [&](RedactRegion& r) {
        r.rect.x += dxPx / pixelSize_.width;
        r.rect.y += dyPx / pixelSize_.height;
    });
}

void RedactEditorModel::resize(std::optional<std::string> id, double dwPx, double dhPx, bool undoable) {
    if (!id) id = selected();
    update(id, undoable, [&](RedactRegion& r) {
        r.rect.width += dwPx / pixelSize_.width;
        r.rect.height += dhPx / pixelSize_.height;
    });
}

void RedactEditorModel::setRect(const std::string& id, Rect rect, bool undoable) {
    update(id, undoable, [&](RedactRegion& r) { r.rect = rect; });
}

bool RedactEditorModel::setStyle(const std::string& id, RedactStyle style) {
    update(id, true, [&](RedactRegion& r) { r.style = style; });
    return true;
}

void RedactEditorModel::setStart(std::optional<std::string> id) {
    const double t = shownTime();
    if (!id) id = selected();
    const double s = frameStep_;
    update(id, true, [&](RedactRegion& r) { r.start = std::max(0.0, std::min(t, r.end - s)); });
}

void RedactEditorModel::setEnd(std::optional<std::string> id) {
    const double t = shownTime();
    if (!id) id = selected();
    const double s = frameStep_, d = duration_;
    update(id, true, [&](RedactRegion& r) { r.end = std::min(std::max(t, r.start + s), d); });
}

void RedactEditorModel::wholeVideo(std::optional<std::string> id) {
    if (!id) id = selected();
    const double e = end();
    update(id, true, [&](RedactRegion& r) {
        r.start = 0;
        r.end = e;
    });
}

void RedactEditorModel::remove(std::optional<std::string> id) {
    if (!id) id = selected();
    if (!id) return;
    auto list = regions();
    auto it = std::find_if(list.begin(), list.end(), [&](const RedactRegion& r) { return r.id == *id; });
    if (it == list.end()) return;
    checkpoint();
    const auto i = static_cast<std::size_t>(it - list.begin());
    list.erase(it);
    if (list.empty())
        selected.set(std::nullopt);
    else
        selected.set(list[std::min(i, list.size() - 1)].id);
    commit(std::move(list));
}

void RedactEditorModel::checkpoint() {
    if (history_.size() >= historyLimit) history_.erase(history_.begin());
    history_.push_back(regions());
}

void RedactEditorModel::undo() {
    if (history_.empty()) return;
    auto restored = std::move(history_.back());
    history_.pop_back();
    const bool keeps = selected() && std::any_of(restored.begin(), restored.end(),
                                                 [&](const RedactRegion& r) { return r.id == *selected(); });
    std::optional<std::string> nextSelected = keeps ? selected()
                                              : restored.empty() ? std::nullopt
                                                                 : std::optional<std::string>(restored.back().id);
    regions.set(std::move(restored));
    if (nextSelected != selected()) selected.set(nextSelected);
    persist();
}

std::int64_t RedactEditorModel::frameIndex(double t) const {
    if (isPicture_) return 0;
    return static_cast<std::int64_t>(std::floor(std::max(t, 0.0) / frameStep_ + epsilon));
}

double RedactEditorModel::frameTime(double t) const {
    if (isPicture_) return 0;
    return std::min(frameStep_ * static_cast<double>(frameIndex(t)), duration_);
}

void RedactEditorModel::stepFrames(std::int64_t n) {
    if (isPicture_) return;
    const auto count = static_cast<std::int64_t>(std::ceil(duration_ / frameStep_ - epsilon));
    const std::int64_t last = std::max<std::int64_t>(count - 1, 0);
    const std::int64_t target = std::clamp<std::int64_t>(frameIndex(playhead()) + n, 0, last);
    playhead.set(frameStep_ * static_cast<double>(target));
}

// ---- Export ----

bool RedactEditorModel::canExport() const {
    return !regions().empty() && !isExporting() && phase().kind == Phase::Kind::ready;
}

std::string RedactEditorModel::exportExtension() const {
    if (isPicture_) return {};
    return redactLowerExtension(item_) == "mov" ? "mov" : "mp4";
}

RedactEditorModel::Path RedactEditorModel::plannedDestination() const {
    return RedactNames::destination(item_, RedactEditing::fileSuffix(), exportExtension());
}

void RedactEditorModel::startExport() {
    if (!canExport()) return;
    const auto list = regions();
    const std::string suffix = RedactEditing::fileSuffix();
    if (isPicture_) {
        auto result = RedactExport::picture(item_, list, suffix);
        if (auto* file = std::get_if<fs::path>(&result))
            exportState.set(Export::done(*file));
        else
            exportState.set(Export::failed(LT("Udustamine ebaõnnestus (%@). Originaal jäi puutumata.",
                                              std::get<LText>(result))));
        return;
    }
    if (!plan_) return;
    const Path folder = item_.parent_path();
    if (auto problem = ZoomEditorModel::roomProblem(freeBytes_, folder, plan_->neededBytes())) {
        exportState.set(Export::failed(std::move(*problem)));
        return;
    }
    ZoomExporter::sweepPartials(folder, partialAge);
    cancel_ = std::make_shared<ZoomCancel>();

    ZoomExporter::ExportRequest request;
    request.source = source_;
    request.blocks = zoomBlocks_ ? *zoomBlocks_ : std::vector<ZoomBlock>{};
    request.plan = *plan_;
    request.suffix = suffix;
    request.destination = RedactNames::destination(item_, suffix, exportExtension());
    request.cancel = cancel_;
    // The exporter works on the frames as stored: upright regions are turned back to them, so a phone's
    // rotated recording hides the place the user marked.
    request.redactions = list;
    for (auto& region : request.redactions) region.rect = RedactPreview::toStored(region.rect, quarterTurns_);
    request.dropAudio = dropAudio();

    exportState.set(Export::running(0, std::nullopt, false));

    const RedactWeak weak = self_;
    const std::shared_ptr<ZoomCancel> token = cancel_;
    ZoomEditorModel::runExport(
        exporter_, std::move(request),
        [weak, token](const ZoomExporter::Progress& p) {
            auto self = weak.lock();
            if (!self) return;
            RedactEditorModel& model = **self;
            // Reports after the outcome, or of an earlier run, are dropped.
            if (!model.isExporting() || model.cancel_ != token) return;
            model.exportState.set(Export::running(p.fraction, p.remaining, p.finishing));
        },
        [weak](const ZoomExporter::Outcome& outcome) {
            if (auto self = weak.lock()) (*self)->finish(outcome);
        });
}

void RedactEditorModel::cancelExport() {
    if (cancel_) cancel_->cancel();
}

void RedactEditorModel::exportAgain() {
    if (exportState().kind != Export::Kind::done) return;
    exportState.set(Export::idle());
    startExport();
}

void RedactEditorModel::finish(const ZoomExporter::Outcome& outcome) {
    cancel_.reset();
    exportState.set(ZoomEditorModel::outcomeState(outcome, [](const LText& why) {
        return LT("Udustamine ebaõnnestus (%@). Originaal jäi puutumata.", why);
    }));
}

// ---- Texts ----

std::string RedactEditorModel::clock(double seconds) {
    double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    t = std::min(t, 1e12);
    t = std::round(t * 1000) / 1000;
    const double whole = std::floor(t);
    const int hundredths = std::clamp(static_cast<int>(std::floor((t - whole) * 100 + epsilon)), 0, 99);
    std::string fraction = formatC("%.2f", hundredths / 100.0);
    if (Localizer::shared().language() != "en") std::replace(fraction.begin(), fraction.end(), '.', ',');
    return ZoomEditorModel::clock(whole) + fraction.substr(1);
}

std::string RedactEditorModel::rangeText(const RedactRegion& region) const {
    if (isPicture_) return {};
    const double end = std::min(region.end, duration_);
    return clock(region.start) + "\u2013" + clock(end) + " (" + clock(std::max(0.0, end - region.start)) + ")";
}

std::string RedactEditorModel::styleName(RedactStyle style) {
    switch (style) {
        case RedactStyle::blur: return L("Udusta (ala stiil)");
        case RedactStyle::pixelate: return L("Pikselda");
        case RedactStyle::box: return L("Must kast");
    }
    return {};
}

std::string RedactEditorModel::accessibilityText(const RedactRegion& region, std::size_t index) const {
    auto whole = [](double x) { return std::to_string(static_cast<long long>(redactRound(x))); };
    std::string text = Lf("Ala %1$@: vasakult %2$@ %%, ülalt %3$@ %%, %4$@ × %5$@ pikslit, %6$@",
                          std::to_string(index + 1), whole(region.rect.minX() * 100), whole(region.rect.minY() * 100),
                          whole(region.rect.absWidth() * pixelSize_.width),
                          whole(region.rect.absHeight() * pixelSize_.height), styleName(region.style));
    if (!isPicture_) text += ", " + rangeText(region);
    return text;
}

}  // namespace korvanto
