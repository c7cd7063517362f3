#pragma once
// Keeps the windows marked `_LUMBREVIX_CAPTURE` = 0 out of the pictures of a display or area stream.
//
// While no marked window overlaps the captured rectangle nothing is done beyond following the root
// window's children through structure events: the stream reads the root window as before, at the same
// cost. While one does, the top-level windows are redirected (XComposite, automatic: the screen looks
// the same) and the part of each picture the marked windows cover is painted again from the other
// windows' own pixmaps in stacking order, bottom to top, ARGB windows blended over what lies below.
// What a marked window covers and no window fills (the root's own background) is black.
//
// Redirecting a window gives it a pixmap that first holds the screen's pixels, marked window included,
// until its program repaints it: for a short while after each redirection the covered part is black.
// Without the Composite extension the covered part stays black.
//
// Used on the stream's capture thread only, on the stream's connection.

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include <xcb/xcb.h>

#include "platform/screen/ScreenTypes.h"
#include "platform/screen/x11/X11Connection.h"

namespace korvanto::x11 {

class WindowExclusion {
public:
    // `source`: the captured rectangle in root coordinates. Selects the root's structure events on the
    // connection and finds the marked windows already mapped.
    WindowExclusion(Connection& connection, ScreenRect source);
    ~WindowExclusion();  // ends the redirection, if any
    WindowExclusion(const WindowExclusion&) = delete;
    WindowExclusion& operator=(const WindowExclusion&) = delete;

    // Follows one event of the connection; true when it was a structure or shape event of ours.
    bool handleEvent(const xcb_generic_event_t* event);

    // True while a marked window covers part of the captured rectangle: every picture must then be read
    // and handed to `apply` (changes under a marked window do not show as damage of the root window).
    bool active() const;
    // False during the short while after a redirection in which the covered part is painted black.
    bool settled() const;

    // Repaints the covered part of a picture of the captured rectangle (32 bits per pixel, `stride`
    // bytes per row, `width` × `height` pixels read at the rectangle's top left corner). Starts or ends
    // the redirection as windows come and go.
    void apply(std::uint8_t* pixels, int stride, int width, int height);

private:
    struct Marked {
        ScreenRect outer;                 // root coordinates, border included
        std::vector<ScreenRect> shape;    // root coordinates; empty: the whole outer rectangle
    };

    void scanAll();
    void examine(xcb_window_t window);
    bool readShape(xcb_window_t window, const ScreenRect& outer, std::vector<ScreenRect>& shape);
    std::vector<ScreenRect> coveredRects() const;
    void redirect(bool on);
    void paintBelow(std::uint32_t* buffer, const std::vector<std::uint8_t>& mask, const ScreenRect& box);

    Connection& connection_;
    xcb_connection_t* c_;
    ScreenRect source_;
    xcb_atom_t markAtom_ = 0;
    bool haveComposite_ = false;
    bool haveShape_ = false;
    std::uint8_t shapeEvent_ = 0;
    std::map<xcb_window_t, Marked> marked_;
    bool redirected_ = false;
    std::chrono::steady_clock::time_point settledAt_{};
    std::vector<std::uint32_t> buffer_;
    std::vector<std::uint8_t> mask_;
};

}  // namespace korvanto::x11
