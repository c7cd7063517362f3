#pragma once
// Keeps the windows marked `_LUMBREVIX_CAPTURE` = 0 out of the pictures of a display or area stream.
//
// While no marked window is mapped nothing is done beyond following the root window's children through
// structure events: the stream reads the root window as before, at the same cost. While one overlaps the
// captured rectangle, the top-level windows are redirected (XComposite, automatic: the screen looks the
// same) and the part of each picture the marked windows cover is painted again from the other windows'
// own pixmaps in stacking order, bottom to top, ARGB windows blended over what lies below. What a marked
// window covers and no window fills (the root's own background) is black.
//
// A window's pixmap does not always hold only its own pixels: the server fills a new pixmap (at the
// redirection, at a map or a resize) with what the screen shows there, a marked window above it included,
// and its program repaints it when it gets to it, or never. Another program's window is never drawn into:
// those parts are kept out of our pictures (black) until the window draws there again (its Damage says
// so), and its program is asked to paint them again (an exposure of the window and of every window
// inside it), so no marked pixel stays behind when the marked window leaves.
//
// A still screen costs no more with a marked window than without: a picture is read and composed again
// only when the windows' places or marks changed, or a window reaching under what is left out drew
// (Damage on each of them), or the screen's own damage says so. A marked window that keeps drawing (the
// panel's clock) costs nothing either: damage lying wholly where marked windows show is no change (`hides`).
//
// The picture and the window tree it is judged by must be of one instant: while a marked window is
// mapped, the stream reads both under a server grab (`consistentReadNeeded`). Places and map states are
// taken from the structure events in their order, never from a later look at the server: a window that
// moved, was unmapped or was destroyed before its notice was handled was drawn at every place its
// events name, and each of them is kept out (a window gone before its mark could be read counts as
// marked).
//
// Under a compositing manager the root window shows what that one painted last, possibly from its own
// older view of the windows: its first paint after a marked window left a place may still show it
// there. A place left stays out until a later paint of the compositor covers it (see `Dirty`).
// Without the Composite extension the covered part stays black.
//
// Used on the stream's capture thread only, on the stream's connection.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <xcb/damage.h>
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

    // True while a marked window covers part of the captured rectangle: every picture must
    // then be read and handed to `apply` (changes under a marked window do not show as damage of the
    // root window).
    bool active() const;
    // True: what is left out is painted from pixmaps cleared of marked pixels at once.
    bool settled() const;
    // True while a marked window is mapped anywhere: the picture, the events before it and `apply` then
    // belong under one server grab.
    bool consistentReadNeeded() const;
    // True while something is left out and a picture may differ from the last one read: a structure,
    // mark or shape change, a window below drawing, a place left that the compositor has not painted yet.
    // Changes elsewhere show as damage of the root window.
    bool readNeeded() const;
    // True when drawing in `area` (root coordinates) changes no picture: what of it lies inside the
    // captured rectangle lies wholly where marked windows show. Windows stacked over a marked window are
    // not taken off it here: while one is left out, each window reaching into it has its own Damage,
    // whose drawing asks for a picture (`readNeeded`).
    bool hides(const ScreenRect& area) const;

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
    // Reads the mark of a top-level window its events say is mapped, and records it as marked (at the
    // place its events give) or not.
    void examine(xcb_window_t window);
    // Whether a window inside the top-level window `top` (its children `tree`, at any depth) carries the
    // mark; follows their marks from now on.
    bool markedInside(xcb_window_t top, const xcb_query_tree_reply_t& tree);
    // The top-level window `window` is or lies in (0: none known, or gone).
    xcb_window_t topLevelOf(xcb_window_t window);
    // Selects the property notices of a window (its mark may change while it is mapped).
    void follow(xcb_window_t window);
    // Paints black the parts of `window`'s pixmap (an unmarked top-level window at `outer`) under marked
    // windows stacked above it, and asks its program (and its children's) to paint them again. Nothing
    // without pixmaps (no redirection, ours or a compositor's): drawing would then reach the screen.
    void scrub(xcb_window_t window, const ScreenRect& outer, int border);
    // Asks the program of `window` and of every window inside it to paint `parts` (relative to the outer
    // corner) again: an exposure, the background painted by the server as for any exposure.
    void expose(xcb_window_t window, int border, const std::vector<ScreenRect>& parts);
    // Follows the drawing of an unmarked top-level window (Damage).
    struct Watch;
    Watch& watch(xcb_window_t window);
    void unwatch(xcb_window_t window);
    // A marked window leaves its place (unmapped, moved, reshaped, gone); `stale` keeps a place that may
    // still show it on the screen left out.
    void leave(xcb_window_t window);
    void stale(const ScreenRect& place);
    // Where a marked window shows on the screen, the only places its pixels can be: its outer rectangle,
    // or its shape's rectangles (the box around them when they are many).
    static std::vector<ScreenRect> shownParts(const Marked& m);
    // An unmarked window at `place` shown over marked windows (or places they left) while nothing is
    // redirected: where it has no background it took their pixels, and carries them when it moves.
    void taint(xcb_window_t window, const ScreenRect& place);
    // Whether a compositing manager runs (asked at most twice a second), with the root's Damage object
    // while one does.
    void followCompositor();
    bool readShape(xcb_window_t window, const ScreenRect& outer, std::vector<ScreenRect>& shape);
    std::vector<ScreenRect> coveredRects() const;
    void redirect(bool on);
    // Returns the windows it painted from.
    std::vector<xcb_window_t> paintBelow(std::uint32_t* buffer, const std::vector<std::uint8_t>& mask, const ScreenRect& box);

    Connection& connection_;
    xcb_connection_t* c_;
    ScreenRect source_;
    xcb_atom_t markAtom_ = 0;
    bool haveComposite_ = false;
    bool haveShape_ = false;
    std::uint8_t shapeEvent_ = 0;
    std::map<xcb_window_t, Marked> marked_;
    // Each top-level window as its structure events so far say (root coordinates, border included):
    // a window gone before it could be examined is known by it, and a marked window's place in a
    // picture is the one its events had reached when the picture was read.
    struct Top {
        ScreenRect place;
        bool mapped = false;
    };
    std::map<xcb_window_t, Top> tops_;
    // The windows inside top-level windows whose marks are followed, with the top-level window of each.
    std::map<xcb_window_t, xcb_window_t> inside_;
    // Per top-level window (a window manager's frame), the windows put into it that were marked then, or
    // gone before their mark could be read. The window manager shows the frame with its client before
    // the frame's notice is handled here; a client destroyed or taken out of the frame in between is no
    // longer found inside it, though a picture read meanwhile shows it: such a frame is left out whole
    // until it is unmapped.
    std::map<xcb_window_t, std::vector<xcb_window_t>> framedMarks_;
    xcb_atom_t compositorSelection_ = 0;
    bool compositor_ = false;
    std::chrono::steady_clock::time_point compositorCheckedAt_{};
    bool haveDamage_ = false;
    std::uint8_t damageEvent_ = 0;
    xcb_damage_damage_t rootDamage_ = 0;
    // A place a marked window left, root coordinates inside the captured rectangle. Without a compositing
    // manager it is left out of the next picture (and cleared from the pixmaps when the redirection
    // starts). Under one it is left out until the compositor has surely painted it again: a paint of the
    // root is one damage report (its last rectangle without the "more" flag); the first report after the
    // change may come from a paint issued before the compositor read the change, the ones after it
    // cannot (it reads every queued event between two paints). So a place is released once covered by a
    // report after the first, or once covered by the first and a second report has ended (it was painted
    // right then, or the compositor would have painted it again), or 2 s after a first cover.
    struct Dirty {
        ScreenRect rect;
        std::uint64_t since = 0;  // `paints_` when it was left: the index of the first report after that
        std::optional<std::chrono::steady_clock::time_point> coveredAt;  // by that first report
    };
    std::vector<Dirty> dirty_;
    std::uint64_t paints_ = 0;  // root damage reports ended so far
    // Parts of unmarked windows that may hold marked pixels, relative to their outer top left corner:
    // cleared from their pixmaps when the redirection starts.
    std::map<xcb_window_t, std::vector<ScreenRect>> taints_;
    // Unmarked top-level windows that reach under what is left out (or hold suspect parts): their drawing
    // is a change of the picture, and repaints the suspect parts.
    // A part of a window whose pixels may be a marked window's (the pixmap was filled from the screen and
    // the exposure painted nothing there), relative to the outer corner, with the pixels it held then:
    // black in our pictures until the window draws there.
    struct Suspect {
        ScreenRect rect;
        std::vector<std::uint32_t> pixels;
    };
    struct Watch {
        xcb_damage_damage_t damage = 0;
        bool reported = false;  // drew since the last picture (its damage is subtracted then)
        std::vector<Suspect> suspect;
    };
    std::map<xcb_window_t, Watch> watched_;
    bool changed_ = true;  // since the last picture
    bool redirected_ = false;
    std::vector<std::uint32_t> buffer_;
    std::vector<std::uint8_t> mask_;
};

}  // namespace korvanto::x11
