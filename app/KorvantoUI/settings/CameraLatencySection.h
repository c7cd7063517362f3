#pragma once
// The Recording tab's camera-latency block: the stored delay of the camera, a camera picker when there
// are several, the two measurements (screen flashes, claps) and their cancel button, a stepper that moves
// the stored value by 10 ms within 0…600, a reset, and the runner's status line.
//
// The camera shown is the one picked here, else the active camera of the settings, else their camera or
// camera-mode choice, else the first camera listed. The list is read when the section is shown (the test
// pattern left out). The section owns a runner for its lifetime; a measurement running when it goes
// away still ends cleanly (the runner's task holds it).
//
// Main thread.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/KorvantoApp/latency/CameraLatencyRunner.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "platform/camera/Cameras.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace korvanto {

class AppSettings;
class PillButton;
class SettingRow;

class CameraLatencySection : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        AppSettings& settings;
        std::function<std::vector<CameraDevice>()> cameras;
        std::shared_ptr<CameraLatencyRunner> runner;
    };

    CameraLatencySection(const Palette& p, Deps deps, QWidget* parent = nullptr);
    ~CameraLatencySection() override;

    CameraLatencyRunner& runner() { return *deps_.runner; }
    // The camera whose value is shown and measured; empty when there is none.
    std::string camera() const;
    bool canMeasure(const std::string& uid) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void step(int direction);

    Palette p_;
    Deps deps_;
    std::vector<CameraDevice> cameras_;
    std::string chosen_;
    QLabel* value_ = nullptr;
    SettingRow* cameraRow_ = nullptr;
    QComboBox* picker_ = nullptr;
    PillButton* flash_ = nullptr;
    PillButton* clap_ = nullptr;
    PillButton* cancel_ = nullptr;
    QWidget* manual_ = nullptr;
    QLabel* manualValue_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    PillButton* reset_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* status_ = nullptr;
};

// A runner on the desktop's facilities: the cameras (through `open`, which may hand out a stream another
// reader already has), the user's sound server, the windows above every screen, the global Escape and the
// preferences of `settings`.
std::shared_ptr<CameraLatencyRunner> makeCameraLatencyRunner(
    AppSettings& settings, std::function<CameraOpenResult(const std::string& uid)> open = openCamera);

}  // namespace korvanto
