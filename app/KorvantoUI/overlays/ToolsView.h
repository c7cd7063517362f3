#pragma once
// The content of the tools popover: the automatic stop, the scheduled-recording section, the switches of
// the overlays that appear in the recording (click highlights, keystroke captions, the drawing bar), a
// one-click screenshot and sharing the newest recording. The switches only write the preferences; the
// application follows those and brings a running recording's overlays in line.
//
// When shown it looks for the newest shareable recording of the save folder on a worker thread (the
// answer fills the sharing row; it is not looked for again while the view stays shown) and has the overlay
// center check whether other applications' keys can be seen, again every second while keystroke captions
// are on.
//
// Main thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "platform/exec/Task.h"
#include "app/KorvantoUI/kit/Palette.h"

class QLabel;

namespace korvanto {

class AppSettings;
class AutoStopPicker;
class OverlayCenter;
class PanelModel;
class PillButton;
class ShareButton;
class Shell;
class Switch;

class ToolsView : public QWidget {
    Q_OBJECT
public:
    // The width of the popover it fills.
    static constexpr int popoverWidth = 360;

    // `overlay` is the process's overlay center (its key trust and the modes it draws in); `reveal` shows
    // files in the file manager (the share menu's "Näita kaustas") and may be empty.
    ToolsView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, OverlayCenter& overlay,
              std::function<void(const std::vector<std::filesystem::path>&)> reveal, QWidget* parent = nullptr);
    ~ToolsView() override;

    // Takes the height its content needs at its width, and lets the window around it follow (kept on its
    // screen). Done by itself whenever the content changes; the host calls it once before showing.
    void fitHeight();

    // The newest recording found when the view was shown, once the search has answered.
    const std::optional<std::filesystem::path>& latest() const { return latest_; }
    bool latestKnown() const { return latestKnown_; }

protected:
    bool event(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void refresh();
    void findLatest();
    Task<void> lookForLatest(std::filesystem::path folder);
    void showLatest(std::optional<std::filesystem::path> file);

    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    Shell& shell_;
    OverlayCenter& overlay_;
    AutoStopPicker* autoStop_;
    Switch* clicks_;
    Switch* keys_;
    Switch* draw_;
    QWidget* permission_;
    QLabel* modeWarning_;
    QLabel* screenshotMessage_;
    QLabel* shareDetail_;
    ShareButton* share_;
    QTimer trustTimer_;
    bool latestKnown_ = false;
    std::optional<std::filesystem::path> latest_;
    std::uint64_t observer_ = 0;
};

}  // namespace korvanto
