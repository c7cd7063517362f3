#pragma once
// The live sound displays: `LevelBar`, a thin bar for one source that redraws only when what it shows
// would change (keyed like the level feed's meter key), and `Waveform`, a scrolling history of the louder
// source sampled every 0.1 s while it is shown. The waveform keeps its bars drawn in an image that a
// sample scrolls by one step and adds one bar to, and asks for no repaint when the scrolled picture is
// the one shown (every bar in sight alike, as in silence).
//
// Main thread.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>

#include "app/KorvantoUI/kit/Palette.h"

namespace korvanto {

struct MeterLevels {
    float system = 0;  // linear peaks, nominally 0…1
    float mic = 0;
};

// The level feed's scale and meter key (one definition for the feed and the displays).
namespace Meter {
double fraction(double linear);
int key(double linear);
}  // namespace Meter

class LevelBar : public QWidget {
    Q_OBJECT
public:
    enum class Source { mic, system };
    explicit LevelBar(const Palette& p, Source source = Source::mic, QWidget* parent = nullptr);

    // Track and fill colours of the palette; an activity change forces a redraw.
    void configure(const Palette& p, bool active);
    void setSource(Source source);
    // Shows levels (nullopt: the feed is gone, an empty fill). Redraws only when the key changes.
    void showLevels(std::optional<MeterLevels> levels);

    // How many times the bar asked to be redrawn (what equal levels must not raise).
    int redraws() const { return redraws_; }
    int shownKey() const { return shownKey_; }
    double fillFraction() const { return fraction_; }
    QSize sizeHint() const override { return {84, 8}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Palette p_;
    Source source_;
    bool active_ = true;
    int shownKey_ = -1;  // -1 nothing drawn, -2 redraw forced, -3 inactive
    double fraction_ = 0;
    std::optional<MeterLevels> last_;
    int redraws_ = 0;
};

class Waveform : public QWidget {
    Q_OBJECT
public:
    // Who calls `sample` every 0.1 s while the waveform is shown: a timer of its own, or its owner from
    // a tick it already has (so the waveform repaints with the rest of the view, in one wake-up).
    enum class Pacing { ownTimer, owner };
    // `levels` is read at every sample; empty: both 0.
    Waveform(const Palette& p, std::function<MeterLevels()> levels, QWidget* parent = nullptr,
             Pacing pacing = Pacing::ownTimer);
    void setPalette(const Palette& p);
    // Paused: every bar faded, and the samples taken meanwhile flat.
    void setPaused(bool paused);
    // One sample now (the timer's tick).
    void sample();
    const std::deque<double>& history() const { return history_; }
    // How many times the waveform asked to be repainted (what a sample that changes nothing in sight
    // must not raise).
    int redraws() const { return redraws_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    // How a bar of one sample looks, to tell equal bars apart from different ones.
    struct Look {
        int height = 0;  // 1/64 px
        int alpha = 0;   // 0…255
        bool operator==(const Look&) const = default;
    };
    Look lookOf(double v) const;
    // How many bars fit, newest at the right.
    int barSlots() const;
    void drawBar(QPainter& painter, double x, double v) const;
    // Draws every bar anew into `bars_`.
    void renderBars();
    // Moves `bars_` one step to the left and adds the newest bar; false when it must be drawn anew.
    bool scrollBars();
    void redraw();

    QColor colour_;
    std::function<MeterLevels()> levels_;
    bool paused_ = false;
    std::deque<double> history_;
    int sameLooks_ = 0;  // the newest samples that look alike
    QImage bars_;        // the bars over a transparent ground, at the device's pixel ratio
    bool barsStale_ = true;
    int redraws_ = 0;
    Pacing pacing_;
    QTimer timer_;
};

}  // namespace korvanto
