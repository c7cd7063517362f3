#pragma once
// The model behind the redaction editor of one file (a video or a picture of the recordings library):
// loading (the picture's size, or the video's export plan, the original and zoom plan of a zoomed copy,
// the session's recorded frame rate, the saved edits), the regions with their selection, editing and
// undo (every change of the regions or of the sound choice saved at once to the edits store), frame
// stepping, the redacted export and the texts the editor shows.
//
// Main thread only. `load` does its file work (probing the file, resolving a zoomed copy, the session
// lookup, which may hash 8 MiB, the manifest) on a worker thread and applies the result on the main
// executor. A video export runs on a worker thread of its own, sharing only the `ZoomCancel` with the
// model; its progress and outcome come back through the main executor. The worker keeps the model's
// state alive until it has delivered the outcome. A picture export runs synchronously, in place.
//
// The sensitive-text search fields and operations are added by the text finder; the model keeps no
// recognised text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "core/zoom/Redaction.h"
#include "core/zoom/RedactZoom.h"
#include "core/zoom/ZoomExporter.h"

namespace korvanto {

struct RedactEditing {
    // " " + the localized "(udustatud)".
    static std::string fileSuffix();
};

class RedactEditorModel final : public ObservableModel {
    Q_OBJECT
public:
    using Path = std::filesystem::path;
    using Phase = ZoomEditorModel::Phase;
    using Export = ZoomEditorModel::Export;
    using FreeBytes = ZoomEditorModel::FreeBytes;
    using Exporter = ZoomEditorModel::Exporter;

    static constexpr std::size_t historyLimit = 200;
    static constexpr double zoomRamp = 0.6;
    static constexpr double partialAge = 60;
    static constexpr double epsilon = 0.000001;

    // No file access. `freeBytes` defaults to `Library::freeBytes`, `exporter` to `exportZoomedCopy`.
    RedactEditorModel(Path item, std::optional<Path> sessionsRoot, Path editsFolder, FreeBytes freeBytes = {},
                      Exporter exporter = {}, QObject* parent = nullptr);
    ~RedactEditorModel() override;

    // ---- Published ----
    ModelField<Phase> phase{this, "phase", Phase::loading()};
    ModelField<std::vector<RedactRegion>> regions{this, "regions", {}, [this](const std::vector<RedactRegion>& old) {
                                                      if (old != regions()) editedAfterExport();
                                                  }};
    ModelField<std::optional<std::string>> selected{this, "selected", std::nullopt};
    ModelField<double> playhead{this, "playhead", 0.0};
    ModelField<bool> dropAudio{this, "dropAudio", false, [this](const bool& old) {
                                   if (old == dropAudio()) return;
                                   persist();
                                   editedAfterExport();
                               }};
    ModelField<Export> exportState{this, "export", Export::idle()};
    ModelField<bool> saveFailed{this, "saveFailed", false};
    ModelField<std::vector<LText>> notes{this, "notes", {}};

    const Path& item() const { return item_; }
    const Path& source() const { return source_; }
    const std::optional<std::vector<ZoomBlock>>& zoomBlocks() const { return zoomBlocks_; }
    bool isPicture() const { return isPicture_; }
    double duration() const { return duration_; }
    bool hasAudio() const { return hasAudio_; }
    const std::optional<ZoomExporter::Plan>& plan() const { return plan_; }
    Size pixelSize() const { return pixelSize_; }
    double frameStep() const { return frameStep_; }
    // Clockwise quarter turns that make the source's stored frames upright (its display matrix).
    int quarterTurns() const { return quarterTurns_; }
    const Path& editsFolder() const { return editsFolder_; }

    // One frame's length at a frame rate: 1 s below 2 frames a second.
    static double frameStepFor(std::int64_t fps) { return fps < 2 ? 1.0 : 1.0 / static_cast<double>(fps); }

    // Starts loading (phase `loading` until `ready` or `unavailable`). Needs the main executor.
    void load();

    // ---- Editing ----
    // The end of the time line: the largest finite double for a picture, else `duration`.
    double end() const { return isPicture_ ? std::numeric_limits<double>::max() : duration_; }
    bool canUndo() const { return !history_.empty(); }
    std::size_t historySize() const { return history_.size(); }
    std::optional<RedactRegion> selectedRegion() const;
    double shownTime() const { return frameTime(playhead()); }
    RedactRegion clampTimes(RedactRegion region) const;

    bool add(Rect rect, std::optional<RedactStyle> style, double start, std::optional<double> end);
    void addCentred();
    void select(std::optional<std::string> id) { selected.set(std::move(id)); }
    void move(std::optional<std::string> id, double dxPx, double dyPx, bool undoable);
    void resize(std::optional<std::string> id, double dwPx, double dhPx, bool undoable);
    void setRect(const std::string& id, Rect rect, bool undoable);
    bool setStyle(const std::string& id, RedactStyle style);
    void setStart(std::optional<std::string> id = std::nullopt);
    void setEnd(std::optional<std::string> id = std::nullopt);
    void wholeVideo(std::optional<std::string> id = std::nullopt);
    void remove(std::optional<std::string> id = std::nullopt);  // named so because `delete` is a keyword
    void checkpoint();
    void undo();
    std::int64_t frameIndex(double t) const;
    double frameTime(double t) const;
    void stepFrames(std::int64_t n);

    // ---- Export ----
    bool isExporting() const { return exportState().kind == Export::Kind::running; }
    bool canExport() const;
    void startExport();
    void cancelExport();
    void exportAgain();
    // The extension a video export writes for `item`: "mov" for ".mov" in any case, else "mp4"; empty for
    // a picture (it keeps its own).
    std::string exportExtension() const;
    // The copy's name as it would be now (for the footer's "Uus fail" line).
    Path plannedDestination() const;

    // ---- Texts ----
    // Seconds with hundredths ("0:01,23"; "." in English).
    static std::string clock(double seconds);
    std::string rangeText(const RedactRegion& region) const;
    static std::string styleName(RedactStyle style);
    std::string accessibilityText(const RedactRegion& region, std::size_t index) const;

    struct Loaded;  // what loading's worker read

private:
    void applyLoaded(Loaded loaded);
    void persist();
    void editedAfterExport();
    void update(const std::optional<std::string>& id, bool undoable, const std::function<void(RedactRegion&)>& change);
    void finish(const ZoomExporter::Outcome& outcome);
    void commit(std::vector<RedactRegion> list);

    Path item_;
    Path source_;
    std::optional<Path> sessionsRoot_;
    Path editsFolder_;
    bool keepStore_ = false;  // the saved file is not this version's to replace
    FreeBytes freeBytes_;
    Exporter exporter_;
    bool isPicture_ = false;
    std::optional<std::vector<ZoomBlock>> zoomBlocks_;
    double duration_ = 0;
    bool hasAudio_ = false;
    std::optional<ZoomExporter::Plan> plan_;
    Size pixelSize_{1, 1};
    double frameStep_ = 1.0 / 30;
    int quarterTurns_ = 0;  // of the source's display matrix
    std::vector<std::vector<RedactRegion>> history_;
    std::shared_ptr<ZoomCancel> cancel_;
    std::shared_ptr<RedactEditorModel*> self_;
};

}  // namespace korvanto
