#pragma once
// The sheet in which the user makes subtitles for one recording of the library: what happens, the
// spoken language, the model's installation when it is missing, the plain-text option, a warning when
// subtitles exist, the running job's progress with its cancel, and the start. All work goes through
// `SubtitleCenter`; the sheet keeps only the chosen language and the text-file option. A window-modal
// dialog of the recordings window, 480 px wide. Main thread.

#include <QDialog>
#include <filesystem>
#include <string>

#include "app/KorvantoUI/kit/Palette.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QWidget;

namespace korvanto {

class InfoDot;

class PillButton;

class SubtitleSheet : public QDialog {
    Q_OBJECT
public:
    SubtitleSheet(const Palette& p, std::filesystem::path video, const QString& name, QWidget* parent);

    // The chosen language's id (empty: none).
    const std::string& chosen() const { return chosen_; }

private:
    void refresh();
    void start();

    Palette p_;
    std::filesystem::path video_;
    std::string chosen_;
    QStackedLayout* main_ = nullptr;
    QLabel* notice_ = nullptr;
    InfoDot* noticeDot_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* downloadBlock_ = nullptr;
    QLabel* downloadText_ = nullptr;
    QWidget* downloadRow_ = nullptr;
    QProgressBar* downloadBar_ = nullptr;
    QLabel* downloadPercent_ = nullptr;
    PillButton* downloadButton_ = nullptr;
    QLabel* downloadError_ = nullptr;
    QCheckBox* transcript_ = nullptr;
    QLabel* overwrite_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* percent_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* start_ = nullptr;
};

}  // namespace korvanto
