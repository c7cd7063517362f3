#pragma once
// The model behind the zoom editor of one recording: loading (the original of a zoomed copy, the export
// plan, the session folder, its activity log and manifest, the saved or a fresh plan), editing the zoom
// blocks (every change saved at once to the session's "zoom-edits.json"), and exporting a zoomed copy.
//
// Main thread only. `load` does its file work (the plan's probe, the session lookup, which may hash
// 8 MiB, the log and the manifest) on a worker thread and resumes on the main executor; `startExport`
// runs the exporter on a worker thread of its own, which shares only the `ZoomCancel` with the model and
// reports progress and its outcome through the main executor. A report reaching a model that is gone is
// dropped; a model destroyed during an export does not stop it (the window cancels first).
//
// `original`, `clock` and `etaText` are shared with the redaction editor.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/zoom/ZoomEdits.h"
#include "core/zoom/ZoomExporter.h"
#include "core/zoom/ZoomPlanner.h"

namespace korvanto {

class ZoomEditorModel final : public ObservableModel {
    Q_OBJECT
public:
    using Path = std::filesystem::path;
    using Density = ZoomPlanner::Density;

    struct Phase {
        enum class Kind { loading, ready, unavailable };
        Kind kind = Kind::loading;
        std::optional<LText> reason;  // unavailable: why

        static Phase loading() { return {}; }
        static Phase ready() { return {Kind::ready, std::nullopt}; }
        static Phase unavailable(LText why) { return {Kind::unavailable, std::move(why)}; }
        bool operator==(const Phase&) const = default;
    };

    struct Export {
        enum class Kind { idle, running, done, failed, cancelled };
        Kind kind = Kind::idle;
        double fraction = 0;               // running: of the current pass, 0…1
        std::optional<double> remaining;   // running: seconds, once estimated
        bool finishing = false;            // running: the file is being closed
        Path file;                         // done: the copy
        std::optional<LText> reason;       // failed: why

        static Export idle() { return {}; }
        static Export running(double fraction, std::optional<double> remaining, bool finishing) {
            return {Kind::running, fraction, remaining, finishing, {}, std::nullopt};
        }
        static Export done(Path file) { return {Kind::done, 0, std::nullopt, false, std::move(file), std::nullopt}; }
        static Export failed(LText why) { return {Kind::failed, 0, std::nullopt, false, {}, std::move(why)}; }
        static Export cancelled() { return {Kind::cancelled, 0, std::nullopt, false, {}, std::nullopt}; }
        bool operator==(const Export&) const = default;
    };

    // The free bytes of the volume holding a folder; nullopt when that cannot be told.
    using FreeBytes = std::function<std::optional<std::int64_t>(const Path&)>;
    // Why an export of `needed` bytes into `folder` cannot start for lack of room; nothing when it can
    // (or when the free space cannot be told). The zoom and redaction editors both refuse with it.
    static std::optional<LText> roomProblem(const FreeBytes& freeBytes, const Path& folder, std::int64_t needed);
    // What an editor does with its store `file` when reading it found `found`: a damaged file is renamed
    // aside ("<name>.unreadable", never over anything) and the editor saves afresh; a newer version's file,
    // or a damaged one that could not be moved, stays untouched and the editor must not save (`keep`).
    // `note` tells the user which, naming the kept file. Nothing for `none` and `record`. The zoom and
    // redaction editors both use it (`zoom` picks the zoom editor's words).
    struct StoreTrouble {
        LText note;
        bool keep = false;
    };
    static std::optional<StoreTrouble> storeTrouble(StoreFound found, const Path& file, bool zoom);

    // Runs one export to its end on the calling (worker) thread.
    using Exporter = std::function<ZoomExporter::Outcome(ZoomExporter::ExportRequest)>;
    // Runs `request` with `exporter` on a worker thread of its own; each progress report, then the
    // outcome, reach `onProgress` and `onOutcome` on the main thread (in place when no main executor is
    // installed). The zoom and redaction editors both export through it.
    static void runExport(Exporter exporter, ZoomExporter::ExportRequest request,
                          std::function<void(const ZoomExporter::Progress&)> onProgress,
                          std::function<void(const ZoomExporter::Outcome&)> onOutcome);
    // The export state an outcome leaves: the copy, cancelled, or failed in `failed`'s words around what
    // failed, said in the user's language (the exporter's own English reason goes to the log).
    static Export outcomeState(const ZoomExporter::Outcome& outcome,
                               const std::function<LText(const LText&)>& failed);

    // Planning constants, the same wherever the model plans.
    static constexpr double planLevel = 1.5;
    static constexpr double planMaxLevel = 2.0;
    static constexpr double planRamp = 0.6;
    static constexpr double minBlockSeconds = 1.0;
    static constexpr double partialAge = 60;

    // No file access. `freeBytes` defaults to `Library::freeBytes`, `exporter` to `exportZoomedCopy`.
    ZoomEditorModel(Path item, Path sessionsRoot, FreeBytes freeBytes = {}, Exporter exporter = {},
                    QObject* parent = nullptr);
    ~ZoomEditorModel() override;

    // ---- Published ----
    ModelField<Phase> phase{this, "phase", Phase::loading()};
    ModelField<std::vector<ZoomBlock>> blocks{this, "blocks", {}};  // may be assigned (not saved by itself)
    ModelField<Density> density{this, "density", Density::few};
    ModelField<Export> exportState{this, "export", Export::idle()};
    ModelField<int> exportPass{this, "exportPass", 1};
    ModelField<std::vector<LText>> notes{this, "notes", {}};

    const Path& item() const { return item_; }
    const Path& source() const { return source_; }
    const std::optional<ZoomExporter::Plan>& plan() const { return plan_; }
    const std::optional<Path>& sessionDir() const { return sessionDir_; }
    const Path& sessionsRoot() const { return sessionsRoot_; }

    // The original recording of a zoomed copy: beside it, not hidden, not zoomed, the same recording
    // identifier and the same redacted mark; of several the first by plain byte order of the name.
    static std::optional<Path> original(const Path& zoomedCopy);

    // Starts loading (phase `loading` until it ends in `ready` or `unavailable`). Needs the main executor.
    void load();
    // A fresh automatic plan at the current density; saved when `save`.
    void regenerate(bool save);
    // Changes the density and replans (and saves) when an input exists.
    void setDensity(Density value);
    // How far the export zooms before it gets softer than the source (≥ 1; 1 without a plan).
    double sharpLimit() const;
    // A plan exists and its source is less than 2160 rows high.
    bool suggestsFourK() const;
    static std::string densityLabel(Density value);
    // What the list says without zoom points: the advice to try "Palju" unless that is chosen already.
    static std::string noPointsText(Density value);

    // ---- Editing (each change is saved before it returns; unknown ids change nothing) ----
    void setEnabled(const std::string& id, bool enabled);
    void setLevel(const std::string& id, double level);
    void setRange(const std::string& id, std::optional<double> start, std::optional<double> end);
    void deleteBlock(const std::string& id);
    void removeAll();
    ZoomCamera camera() const;
    int enabledCount() const;

    // "m:ss" or "h:mm:ss" of whole seconds (negative as 0).
    static std::string clock(double seconds);
    // clock and the tenths digit cut, not rounded: "0:12.9" ("," outside English).
    static std::string preciseClock(double seconds);
    // "1.5×", "1.25×", "2.0×" ("," outside English).
    static std::string levelText(double level);
    static std::string rangeText(const ZoomBlock& block);

    // ---- Export ----
    bool isExporting() const { return exportState().kind == Export::Kind::running; }
    // Checks free space, sweeps old partial files and starts the export of the current blocks to a free
    // " (suumiga)" name with this extension. Nothing while one runs or without a plan.
    void startExport(const std::string& fileExtension);
    void cancelExport();
    // " " + the localized "(suumiga)".
    static std::string fileSuffix();
    static std::string remainingText(double seconds);
    static std::string etaText(std::optional<double> remaining, bool finishing, int pass);

    // What loading's worker read (internal to `load`).
    struct Loaded;

private:
    void applyLoaded(Loaded loaded);
    void finish(const ZoomExporter::Outcome& outcome);
    void persist();
    std::vector<ZoomBlock> planned() const;

    Path item_;
    Path source_;
    Path sessionsRoot_;
    FreeBytes freeBytes_;
    Exporter exporter_;
    std::optional<ZoomExporter::Plan> plan_;
    std::optional<Path> sessionDir_;
    std::optional<ZoomPlanner::Input> input_;
    std::shared_ptr<ZoomCancel> cancel_;
    bool keepStore_ = false;  // the saved file is not this version's to replace
    std::shared_ptr<ZoomEditorModel*> self_;
};

}  // namespace korvanto
