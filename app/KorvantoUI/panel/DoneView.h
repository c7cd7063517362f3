#pragma once
// What the panel shows after a recording was delivered: "Valmis", the file's name and length, the
// recording's notices, the offer to record every application's sound, and the next steps (open, show
// in folder, share, a new recording, the recordings). Built once; a refresh fills it from the
// controller's delivered recording.
//
// Main thread.

#include <QWidget>
#include <filesystem>
#include <optional>
#include <functional>
#include <vector>

#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/panel/PanelModel.h"

class QLabel;
class QVBoxLayout;

namespace korvanto {

class ElidedLabel;
class ShareButton;

// Showing files in the user's file manager.
struct FileReveal {
    std::function<void(const std::vector<std::filesystem::path>&)> reveal;
    std::function<QString()> viewerName;
};

class DoneView : public QWidget {
    Q_OBJECT
public:
    DoneView(const Palette& p, PanelModel& model, Shell& shell, FileReveal files, QWidget* parent = nullptr);
    void refresh();

private:
    Palette p_;
    PanelModel& model_;
    FileReveal files_;
    QLabel* title_;
    QWidget* reason_;
    QLabel* reasonText_;
    QLabel* name_;
    QLabel* length_;
    QWidget* duration_;
    QLabel* durationText_;
    QVBoxLayout* takeWarnings_;
    std::vector<std::string> shownTakeWarnings_;
    PillButton* allApps_;
    ElidedLabel* tracks_;
    ElidedLabel* camera_;
    // The take's other files, one line each under file 1's name.
    QVBoxLayout* takeFiles_;
    std::vector<std::filesystem::path> shownTakeFiles_;
    std::vector<std::string> shownTakeSounds_;
    QLabel* sound_ = nullptr;
    PillButton* reveal_;
    ShareButton* share_;
    // The file the reveal tooltip was made for: asking the desktop for its file manager runs programs, so
    // it is asked once per delivered file, never while nothing is delivered.
    std::optional<std::filesystem::path> tooltipFor_;
};

}  // namespace korvanto
