#pragma once
// The redaction editor's suggestions: a search for sensitive text in the edited file on a background
// thread, its progress, the suggestions found (nothing is hidden until one is accepted), and accepting
// (a new region through the editor's own add operation) or dismissing them.
//
// The editor model owns one and lends it what it needs through `Editor`: whether it is ready, the file it
// searches (the original of a zoomed copy, so that suggestions share the regions' coordinates), whether
// that is a picture, its duration, the rectangles of its regions, and its add operation.
//
// Main thread only. The search runs `SensitiveText::scan` on a detached thread of its own, which shares
// only its `ZoomCancel` with the model; progress and the result come back through the main executor and
// are dropped when the model is gone. A search's own token decides whether its result is used, so the
// result of a cancelled search is discarded even when a newer one has started meanwhile.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/redaction/SensitiveText.h"
#include "core/zoom/ZoomExporter.h"

namespace korvanto {

class RedactSuggestions final : public ObservableModel {
    Q_OBJECT
public:
    using Path = std::filesystem::path;

    struct Finding {
        enum class Kind { running, done, idle, failed };
        Kind kind = Kind::idle;
        double progress = 0;  // running: 0…1
        int more = 0;         // done: hits found but not offered

        static Finding running(double progress) { return {Kind::running, progress, 0}; }
        static Finding done(int more) { return {Kind::done, 0, more}; }
        static Finding idle() { return {}; }
        // No text-recognition engine could be started (no language data): a search that could not run,
        // never shown as "nothing found".
        static Finding failed() { return {Kind::failed, 0, 0}; }
        bool operator==(const Finding&) const = default;
    };

    // What accepting a suggestion asks the editor to add: the suggestion's rectangle, its times for a
    // video; start 0 and no end (the editor's end of time) for a picture; the editor's default style.
    struct RegionRequest {
        Rect rect;
        double start = 0;
        std::optional<double> end;
        bool operator==(const RegionRequest&) const = default;
    };
    static RegionRequest regionFor(const SensitiveHit& hit, bool isPicture);

    // The editor model's side (all called on the main thread).
    struct Editor {
        std::function<bool()> ready;                     // its phase is ready
        std::function<Path()> source;                    // the file searched
        std::function<bool()> isPicture;
        std::function<double()> duration;                // seconds
        std::function<std::vector<Rect>()> regionRects;  // the regions' rectangles
        // Its `add(rect, no style, start, end)`; the answer (too small to add) is not used.
        std::function<void(const RegionRequest&)> add;
    };

    // Runs one search to its end on the calling (worker) thread; `recognizerFailed` set when no engine
    // could be started.
    using Scanner = std::function<SensitiveText::Found(const Path& file, bool isPicture,
                                                       const std::function<bool()>& cancelled,
                                                       const std::function<void(double)>& progress,
                                                       bool* recognizerFailed)>;

    // `scanner` defaults to `SensitiveText::scan` on the process's Tesseract engines.
    explicit RedactSuggestions(Editor editor, Scanner scanner = {}, QObject* parent = nullptr);
    ~RedactSuggestions() override;

    // ---- Published ----
    ModelField<std::vector<SensitiveHit>> suggestions{this, "suggestions", {}};
    ModelField<Finding> finding{this, "finding", Finding::idle()};

    // The token of the latest search (kept after it ends, until the next search or `cancelFinding`).
    const std::shared_ptr<ZoomCancel>& findCancel() const { return findCancel_; }

    // Starts a search unless one runs or the editor is not ready.
    void findSensitive();
    // Cancels the latest search; a running one returns `finding` to idle (its result is discarded).
    void cancelFinding();
    // Adds a region for the suggestion with this id and removes it from the list; unknown ids do nothing.
    void accept(const std::string& id);
    void acceptAll();
    // Removes the suggestion without adding anything.
    void dismiss(const std::string& id);
    // Empties the list and returns to idle; a running search is not cancelled and still delivers.
    void dismissSuggestions();

    // The editor's name of a kind: "e-post", "number", "parool või võti" (localized).
    static std::string kindName(SensitiveKind kind);
    // The editor's clock with hundredths: "0:01,23" ("." in English); milliseconds rounded first, then
    // hundredths cut; negative and NaN as 0.
    static std::string clock(double seconds);
    // A suggestion's time as its row shows it: the clock of its start, "–", the clock of its end cut at
    // `duration`.
    static std::string timeText(const SensitiveHit& hit, double duration);
    // The target of a click on a suggestion's row: just after its start, never past `duration`.
    static double seekTime(const SensitiveHit& hit, double duration);

private:
    void complete(const std::shared_ptr<ZoomCancel>& token, SensitiveText::Found found, bool recognizerFailed);

    Editor editor_;
    Scanner scanner_;
    std::shared_ptr<ZoomCancel> findCancel_;
    std::shared_ptr<RedactSuggestions*> self_;
};

}  // namespace korvanto
