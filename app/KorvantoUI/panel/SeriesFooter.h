#pragma once
// The footer's controls in picture mode while a picture series is chosen or running. Running: the stop
// button, the live status line ("3 pilti · järgmine 7 s pärast") and a link to the series' folder. Not
// running: the start button ("Alusta sarja", in area mode "Vali ala ja alusta") and a note that becomes
// the last series' end summary (or why it could not start), with a link to that series' folder.
//
// Follows the application's picture series (the bridge object's `series`, picked up whenever it is
// set), the preferences, the controller face and the bridge object. Built once, refreshed in place.
//
// Main thread.

#include <QPointer>
#include <QWidget>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/panel/DoneView.h"
#include "app/KorvantoUI/panel/PanelModel.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace korvanto {

class DigitLabel;
class PictureSeries;
class PillButton;

class SeriesFooter : public QWidget {
    Q_OBJECT
public:
    SeriesFooter(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files,
                 QWidget* parent = nullptr);
    ~SeriesFooter() override;
    void refresh();
    // Whether a series runs: the series object's own state, else (no series object yet) the controller's.
    bool running() const;
    // The control Return presses: the stop button while running, else the start button when enabled.
    QAbstractButton* defaultButton() const;

private:
    void followSeries();
    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    Shell& shell_;
    FileReveal files_;
    QPointer<PictureSeries> series_;
    QMetaObject::Connection seriesConnection_;
    PillButton* stop_;
    DigitLabel* status_;
    QPushButton* folder_;
    PillButton* start_;
    QWidget* noteColumn_;
    QLabel* note_;
    QPushButton* lastFolder_;
    std::uint64_t observer_ = 0;
};

}  // namespace korvanto
