#pragma once
// The bottom of the setup view: the one control that starts things (record, picture, area, or the
// cancel button of a countdown or self-timer; the series footer while a series is chosen or running)
// with its caption, and the links to the tools, the recordings and the settings. Every control is built
// once; a refresh shows the control `footerLook` chooses and updates its texts in place.
//
// Main thread.

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/KorvantoApp/panel/PanelLogic.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/panel/DoneView.h"
#include "app/KorvantoUI/panel/PanelModel.h"

class QLabel;

namespace korvanto {

class PanelPopover;
class SeriesFooter;

class Footer : public QWidget {
    Q_OBJECT
public:
    Footer(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files = {},
           QWidget* parent = nullptr);
    ~Footer() override;
    void refresh();
    // What the footer reads now.
    FooterInput input() const;
    // The main control the panel's default action (Return) presses: shown and enabled, else nullptr.
    QAbstractButton* defaultButton() const;
    // Whether Escape cancels something here (the picture self-timer's cancel button is shown).
    bool escapeCancels() const;
    // The series footer (shown in place of the picture button while a series is chosen or running).
    SeriesFooter* seriesFooter() const { return series_; }
    // How the tools popover's share menu shows a file in the file manager.
    void setReveal(std::function<void(const std::vector<std::filesystem::path>&)> reveal) { reveal_ = std::move(reveal); }
    // The open tools popover, or nullptr.
    PanelPopover* toolsPopover() const { return toolsPopover_; }

private:
    void openTools();
    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    Shell& shell_;
    PillButton* countdown_;
    PillButton* timer_;
    PillButton* picture_;
    PillButton* record_;
    PillButton* newArea_;
    PillButton* area_;
    SeriesFooter* series_;
    QLabel* caption_;
    FooterLink* tools_;
    QPointer<PanelPopover> toolsPopover_;
    std::function<void(const std::vector<std::filesystem::path>&)> reveal_;
    FooterLook look_;
    std::uint64_t observer_ = 0;
};

}  // namespace korvanto
