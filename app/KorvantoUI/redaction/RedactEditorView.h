#pragma once
// The redaction editor sheet over the recordings window (window-modal, 980 × 660): the title, the
// loading or unavailable line, or the editing row (the preview canvas with its region overlay and, for
// videos, the transport; beside it the region column) with the hints below, and the export footer. It
// owns its model and preview renderer, loads the model when first shown, refreshes the preview when the
// playhead or the regions change, plays the video as a 0.1 s stepped preview, asks before closing with
// regions never exported, and calls `onExported` once for each finished copy.
//
// Keys: the canvas takes the editor's keys (`key`); Escape, Ctrl+Return and Ctrl+Z act only while their
// button is shown and enabled. An export still running when the sheet closes is not cancelled: the model
// lives on until it ends, then reports its copy like any other.
//
// The text finder plugs in through `setSuggestionsPanel` (the finder panel, placed under the empty-list
// sentence) and `setSuggestionRows` (the suggestion rows, above the region rows in the scrolled list);
// the canvas draws `setSuggestionOutlines`. Main thread.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/KorvantoApp/redaction/RedactEditorModel.h"
#include "app/KorvantoApp/redaction/RedactPreview.h"
#include "app/KorvantoUI/kit/Palette.h"

class QKeyEvent;
class QLabel;

class QScrollArea;
class QSlider;
class QTimer;
class QVBoxLayout;

namespace korvanto {

class RedactCanvas;
class RedactFooter;
class RedactSuggestions;
class PillButton;
class SuggestionFinderPanel;

class RedactEditorView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 980;
    static constexpr int sheetHeight = 660;
    static constexpr int inset = 18;
    static constexpr int columnWidth = 300;
    static constexpr double tick = 0.1;

    using Exported = std::function<void(const std::filesystem::path&)>;

    RedactEditorView(const Palette& p, const QString& name, std::unique_ptr<RedactEditorModel> model,
                     Exported onExported, QWidget* parent = nullptr);
    ~RedactEditorView() override;

    // The model the library makes for an item: the store under the support folder, the library's probe.
    static std::unique_ptr<RedactEditorModel> makeModel(const std::filesystem::path& item,
                                                        std::optional<std::filesystem::path> sessionsRoot);

    RedactEditorModel& model() const { return *model_; }
    // The sensitive-text search of this editor (its panel and rows sit in the places below).
    RedactSuggestions& suggestions() const { return *suggestions_; }
    RedactPreview& preview() const { return *preview_; }
    const Palette& colours() const { return p_; }
    RedactCanvas* canvas() const { return canvas_; }

    // The text finder's places (see above); the view takes ownership.
    void setSuggestionsPanel(QWidget* panel);
    void setSuggestionRows(QWidget* rows);
    // Outlines the canvas draws in orange (normalised rectangles with their times).
    struct Outline {
        Rect rect;
        double start = 0;
        double end = 0;
    };
    void setSuggestionOutlines(std::vector<Outline> outlines);
    const std::vector<Outline>& suggestionOutlines() const { return outlines_; }

    // The canvas keys; true when handled.
    bool key(QKeyEvent* event);
    bool playing() const { return playTimer_ != nullptr; }
    void startPlaying();
    void stopPlaying();
    void focusCanvas();

    // Footer actions, also the keys'.
    void escape();
    void requestClose();
    QMessageBox* closeQuestion() const { return question_; }

protected:
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void done(int result) override;

private:
    void modelChanged(int field);
    void refreshPhase();
    void refreshRegions();
    void refreshTransport();
    void refreshHints();
    void refreshPreview();
    void playTick();
    void attachFinder();

    Palette p_;
    std::unique_ptr<RedactEditorModel> model_;
    std::unique_ptr<RedactPreview> preview_;
    Exported onExported_;
    bool started_ = false;
    RedactEditorModel::Export::Kind lastExport_ = RedactEditorModel::Export::Kind::idle;
    std::vector<Outline> outlines_;
    std::unique_ptr<RedactSuggestions> suggestions_;
    SuggestionFinderPanel* finder_ = nullptr;

    QWidget* loading_ = nullptr;
    QWidget* unavailable_ = nullptr;
    QLabel* unavailableText_ = nullptr;
    QWidget* editor_ = nullptr;
    RedactCanvas* canvas_ = nullptr;
    QWidget* transport_ = nullptr;
    PillButton* play_ = nullptr;
    QSlider* scrubber_ = nullptr;
    QLabel* time_ = nullptr;
    PillButton* undo_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QVBoxLayout* finderSlot_ = nullptr;
    QVBoxLayout* suggestionSlot_ = nullptr;
    QVBoxLayout* rowsBox_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* hints_ = nullptr;
    QVBoxLayout* hintsBox_ = nullptr;
    RedactFooter* footer_ = nullptr;
    QTimer* playTimer_ = nullptr;
    QPointer<QMessageBox> question_;
};

}  // namespace korvanto
