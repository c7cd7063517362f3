#pragma once
// The zoom editor sheet over the recordings window (window-modal, 620 px wide): the header, the loading or
// unavailable line, or the editor (the live preview, the density row, the sharpness caption with its
// notes, the block rows), and the export footer. It owns its model for its lifetime, loads it when first
// shown, swaps the preview's zoom transform whenever the blocks change, calls `onExported` once for each
// finished copy, and on closing pauses the preview and cancels a running export.
//
// Escape and Return go through the footer: Escape cancels a running export and otherwise closes; Return
// exports only while the export button is shown and enabled. The export format is the preference
// "zoomExportFormat" ("mp4" or "mov"; anything else reads as "mp4"). Main thread.

#include <QDialog>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "app/KorvantoUI/kit/Palette.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvanto {

class DefaultsStore;
class InfoDot;
class PillButton;
class Segmented;
class VideoPlayerWidget;
class ZoomBlockRow;
class ZoomExportFooter;

class ZoomEditorView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 620;
    static constexpr int rowHeight = 41;
    static constexpr int listMaxHeight = 205;
    static constexpr const char* formatKey = "zoomExportFormat";

    using Exported = std::function<void(const std::filesystem::path&)>;

    ZoomEditorView(const Palette& p, const QString& name, std::unique_ptr<ZoomEditorModel> model,
                   DefaultsStore& preferences, Exported onExported, QWidget* parent = nullptr);
    ~ZoomEditorView() override;

    ZoomEditorModel& model() const { return *model_; }
    const Palette& colours() const { return p_; }
    VideoPlayerWidget* preview() const { return player_; }

    // The stored format: "mp4" or "mov".
    static std::string exportFormat(const DefaultsStore& preferences);
    std::string exportFormat() const { return exportFormat(preferences_); }
    void setExportFormat(const std::string& format);

    // The block whose start/end popover is open.
    const std::optional<std::string>& timesFor() const { return timesFor_; }
    void openTimes(const std::string& id, QWidget* anchor);
    // Pauses the preview and shows the exact frame at `seconds`.
    void seek(double seconds);
    void pausePreview();

    // Footer actions (also the keys').
    void escape();
    void returnPressed();

protected:
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void done(int result) override;

private:
    void modelChanged(int field);
    void refreshPhase();
    void refreshBlocks();
    void refreshSharpness();
    void refreshNotes();
    void refreshExporting();
    void recompose();
    void refreshTimes();

    Palette p_;
    std::unique_ptr<ZoomEditorModel> model_;
    DefaultsStore& preferences_;
    Exported onExported_;
    bool loaded_ = false;
    std::optional<std::filesystem::path> lastDone_;
    std::optional<std::string> timesFor_;

    QLabel* loading_ = nullptr;
    QWidget* unavailable_ = nullptr;
    QLabel* unavailableText_ = nullptr;
    QWidget* editor_ = nullptr;
    VideoPlayerWidget* player_ = nullptr;
    Segmented* density_ = nullptr;
    PillButton* regenerate_ = nullptr;
    PillButton* removeAll_ = nullptr;
    QLabel* caption_ = nullptr;
    InfoDot* hint4k_ = nullptr;
    QVBoxLayout* notesBox_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* canvas_ = nullptr;
    QVBoxLayout* rowsBox_ = nullptr;
    QLabel* empty_ = nullptr;
    std::map<std::string, ZoomBlockRow*> rows_;
    QPointer<QWidget> timesPopover_;
    QWidget* timesSteppers_[2] = {nullptr, nullptr};
    QLabel* timesValues_[2] = {nullptr, nullptr};
    QLabel* timesLength_ = nullptr;
    ZoomExportFooter* footer_ = nullptr;
};

}  // namespace korvanto
