#pragma once
// The camera-latency measurement's windows on the desktop: a black full-screen flash window per screen
// (override-redirect, above everything, painted white for each flash) and a cue window per screen with
// the countdown and the clap prompt (click-through, never recorded). Neither takes focus; the runner
// grabs Escape instead.
//
// Main thread.

#include <QPointer>
#include <vector>

#include "app/KorvantoApp/latency/CameraLatencyRunner.h"

class QLabel;

namespace korvanto {

class OverlayWindow;

class LatencyScreenWindows final : public LatencyWindows {
public:
    ~LatencyScreenWindows() override;

    void openFlash(const std::string& hint) override;
    double paint(bool white) override;
    void showCue(const std::string& big, const std::string& small) override;
    void closeAll() override;

    // The open windows (flash or cue), for tests.
    std::vector<QWidget*> windows() const;

    // The colour of the cue's big text: white for a countdown digit, red otherwise.
    static QColor cueColor(const QString& text);

private:
    std::vector<QPointer<OverlayWindow>> windows_;
    std::vector<QPointer<QLabel>> cueBig_;
    std::vector<QPointer<QLabel>> cueSmall_;
};

}  // namespace korvanto
