#pragma once
// The marks of an area recording on screen: a thin frame just outside the area (a ring-shaped window
// that takes no input) and a small control bar beside it, with the record and hide-frame buttons before
// a recording and the elapsed time, pause and stop during one. Both are marked never to be recorded.
//
// The HUD keeps no recording state: the delegate decides on each tick of its level timer which look the
// frame has and whether the bar shows, and calls these operations (globalRect, showFrame, then showBar or
// hideBar; hide when there is nothing to show). The bar's buttons call the four action closures.
// Rectangles are in the global space of the area geometry (points, y up, origin at the primary
// display's bottom-left); `ScreenMap` turns them into the toolkit's.
//
// Main thread; one per application.

#include <QPointer>
#include <functional>
#include <optional>
#include <utility>

#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/tools/ScreenMap.h"

class QLabel;
class QWidget;

namespace korvanto {

class OverlayWindow;
class PillButton;

class AreaRecordHUD {
public:
    enum class Look { preview, recording, paused };

    AreaRecordHUD() = default;
    ~AreaRecordHUD();
    AreaRecordHUD(const AreaRecordHUD&) = delete;
    AreaRecordHUD& operator=(const AreaRecordHUD&) = delete;

    // The area in global points with its display; nothing when no connected display has its id (or the
    // area does not fit it).
    static std::optional<std::pair<RectD, ScreenMap::Display>> globalRect(const SavedArea& area, const ScreenMap& map);

    // Shows, moves or restyles the frame around `area` (global points).
    void showFrame(const RectD& area, Look look, const ScreenMap& map);
    // Shows, refreshes and places the bar beside `area` on `display`; a bar the user dragged keeps its
    // place and is only resized.
    void showBar(const RectD& area, const ScreenMap::Display& display, bool armed, double elapsed, bool paused,
                 const ScreenMap& map);
    void hideBar();
    // Removes the frame, then the bar.
    void hide();

    std::function<void()> onPause = [] {}, onStop = [] {}, onRecord = [] {}, onDismiss = [] {};

    OverlayWindow* frameWindow() const { return frame_; }
    OverlayWindow* bar() const { return bar_; }
    bool userMovedBar() const { return userMovedBar_; }
    std::optional<Look> frameLook() const;

private:
    void barMoved();

    QPointer<OverlayWindow> frame_;
    QPointer<OverlayWindow> bar_;
    bool userMovedBar_ = false;
    bool placingBar_ = false;
    friend class AreaBarWindow;
};

}  // namespace korvanto
