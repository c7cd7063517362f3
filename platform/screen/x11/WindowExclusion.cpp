#include "platform/screen/x11/WindowExclusion.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <xcb/damage.h>

#include <xcb/composite.h>
#include <xcb/shape.h>

namespace korvanto::x11 {
namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

ScreenRect boxAround(const std::vector<ScreenRect>& rects) {
    ScreenRect box = rects.front();
    for (const ScreenRect& r : rects) {
        const int right = std::max(box.x + box.width, r.x + r.width), bottom = std::max(box.y + box.height, r.y + r.height);
        box.x = std::min(box.x, r.x);
        box.y = std::min(box.y, r.y);
        box.width = right - box.x;
        box.height = bottom - box.y;
    }
    return box;
}

// What a window's mark says: never recorded or not; nothing when the window is gone.
std::optional<bool> readMark(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &rawError));
    Reply<xcb_generic_error_t> error(rawError);
    if (!reply) return std::nullopt;
    if (reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
        return false;
    std::uint32_t value = 1;
    std::memcpy(&value, xcb_get_property_value(reply.get()), 4);
    return value == 0;
}

bool isNeverMark(xcb_connection_t* c, xcb_get_property_cookie_t cookie) { return readMark(c, cookie).value_or(false); }

xcb_get_property_cookie_t askMark(xcb_connection_t* c, xcb_window_t window, xcb_atom_t mark) {
    return xcb_get_property(c, 0, window, mark, XCB_ATOM_CARDINAL, 0, 2);
}

// `from` without `cut`: up to four rectangles.
void subtractRect(const ScreenRect& from, const ScreenRect& cut, std::vector<ScreenRect>& out) {
    const ScreenRect common = from.intersection(cut);
    if (common.isEmpty()) {
        out.push_back(from);
        return;
    }
    const int right = from.x + from.width, bottom = from.y + from.height;
    const int commonRight = common.x + common.width, commonBottom = common.y + common.height;
    if (common.y > from.y) out.push_back({from.x, from.y, from.width, common.y - from.y});
    if (commonBottom < bottom) out.push_back({from.x, commonBottom, from.width, bottom - commonBottom});
    if (common.x > from.x) out.push_back({from.x, common.y, common.x - from.x, common.height});
    if (commonRight < right) out.push_back({commonRight, common.y, right - commonRight, common.height});
}

// Premultiplied "over": `top` on `bottom`, both 0xAARRGGBB.
std::uint32_t over(std::uint32_t top, std::uint32_t bottom) {
    const std::uint32_t a = top >> 24;
    if (a == 0xFF) return top;
    if (a == 0 && (top & 0xFFFFFF) == 0) return bottom;
    const std::uint32_t keep = 255 - a;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t t = (top >> shift) & 0xFF;
        const std::uint32_t b = (bottom >> shift) & 0xFF;
        out |= std::min<std::uint32_t>(255, t + (b * keep + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

WindowExclusion::WindowExclusion(Connection& connection, ScreenRect source)
    : connection_(connection), c_(connection.get()), source_(source) {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(captureMarkProperty)), captureMarkProperty),
        nullptr));
    markAtom_ = atom ? atom->atom : 0;
    haveComposite_ = connection_.initComposite();
    {
        // A compositing manager owns this selection (EWMH) while it runs.
        int screen = 0;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem && it.data->root != connection_.root();
             xcb_screen_next(&it))
            ++screen;
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
        Reply<xcb_intern_atom_reply_t> cm(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
        compositorSelection_ = cm ? cm->atom : 0;
    }
    if (connection_.initDamage()) {
        haveDamage_ = true;
        damageEvent_ = static_cast<std::uint8_t>(xcb_get_extension_data(c_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY);
    }
    followCompositor();
    const auto* shape = xcb_get_extension_data(c_, &xcb_shape_id);
    if (shape && shape->present) {
        haveShape_ = true;
        shapeEvent_ = static_cast<std::uint8_t>(shape->first_event + XCB_SHAPE_NOTIFY);
    }
    // Other clients may select these too; only the redirection of the root's structure is exclusive.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, connection_.root(), XCB_CW_EVENT_MASK, &mask);
    scanAll();
}

WindowExclusion::~WindowExclusion() {
    if (rootDamage_) xcb_damage_destroy(c_, rootDamage_);
    while (!watched_.empty()) unwatch(watched_.begin()->first);
    redirect(false);
    xcb_flush(c_);
}

void WindowExclusion::scanAll() {
    marked_.clear();
    tops_.clear();
    inside_.clear();
    if (!markAtom_) return;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, connection_.root()), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
    for (int i = 0; i < count; ++i) {
        follow(children[i]);
        asked.emplace_back(xcb_get_window_attributes(c_, children[i]), xcb_get_geometry(c_, children[i]));
    }
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c_, asked[std::size_t(i)].first, nullptr));
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, asked[std::size_t(i)].second, nullptr));
        if (!a || !g) continue;
        tops_[children[i]] = {{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width},
                              a->map_state != XCB_MAP_STATE_UNMAPPED};
    }
    for (int i = 0; i < count; ++i)
        if (auto top = tops_.find(children[i]); top != tops_.end() && top->second.mapped) examine(children[i]);
}

void WindowExclusion::follow(xcb_window_t window) {
    // Our own selection on another client's window: it does not change what that client gets.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
}

// A top-level window counts as marked when it carries the mark itself or, being a window manager's
// frame, a window inside it does, at whatever depth the window manager puts its client (openbox and
// mutter hold it in the frame, KWin in a wrapper inside the frame). Only what the mark says is read
// from the server now; where the window is comes from its events (`tops_`), which may be behind the
// server: the picture being judged is of the events' instant.
void WindowExclusion::examine(xcb_window_t window) {
    marked_.erase(window);
    if (!markAtom_) return;
    const auto top = tops_.find(window);
    const auto attributesCookie = xcb_get_window_attributes(c_, window);
    const auto geometryCookie = xcb_get_geometry(c_, window);
    const auto markCookie = askMark(c_, window, markAtom_);
    const auto treeCookie = xcb_query_tree(c_, window);
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c_, attributesCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, geometryCookie, nullptr));
    const bool own = isNeverMark(c_, markCookie);
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, treeCookie, nullptr));
    ScreenRect place;
    if (top != tops_.end() && !top->second.place.isEmpty()) {
        place = top->second.place;
    } else if (geometry) {
        place = {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                 geometry->height + 2 * geometry->border_width};
        if (top != tops_.end()) top->second.place = place;
    } else {
        return;  // never seen and gone: nothing tells where it was
    }
    if (!attributes || !geometry) {
        // Gone before its mark could be read, but drawn meanwhile (its events say it is mapped): marked
        // or not, it is kept out as a marked window would be, at every place its later events name, until
        // they say it left.
        marked_[window] = {place, {}};
        return;
    }
    bool inner = !own && tree && markedInside(window, *tree);
    if (!own && !inner) {
        if (const auto framed = framedMarks_.find(window); framed != framedMarks_.end())
            inner = std::any_of(framed->second.begin(), framed->second.end(), [&](xcb_window_t client) {
                const auto in = inside_.find(client);
                return in == inside_.end() || in->second != window;
            });
    }
    if (!own && !inner) {
        taint(window, place);
        // A new pixmap (a map, a resize) starts with what the screen showed there.
        if (attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            scrub(window, {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                           geometry->height + 2 * geometry->border_width},
                  geometry->border_width);
        return;
    }
    Marked m;
    m.outer = place;
    // A frame around a marked window is left out whole; a marked window of its own keeps its shape (read
    // now, placed where its events put it).
    if (own && haveShape_) {
        xcb_shape_select_input(c_, window, 1);
        readShape(window, m.outer, m.shape);
    }
    marked_[window] = std::move(m);
}

bool WindowExclusion::markedInside(xcb_window_t top, const xcb_query_tree_reply_t& tree) {
    std::erase_if(inside_, [&](const auto& entry) { return entry.second == top; });
    // Level by level, each level's questions asked at once: one round trip per level. A client sits two
    // levels down at most in the window managers known; the bounds only keep a deep program's own
    // windows from costing much.
    constexpr int kDeepest = 4;
    constexpr std::size_t kMostWindows = 64;
    const xcb_window_t* children = xcb_query_tree_children(&tree);
    std::vector<xcb_window_t> level(children, children + xcb_query_tree_children_length(&tree));
    bool marked = false;
    std::size_t seen = 0;
    for (int depth = 1; depth <= kDeepest && !level.empty() && !marked; ++depth) {
        if (level.size() > kMostWindows - seen) level.resize(kMostWindows - seen);
        seen += level.size();
        std::vector<xcb_get_property_cookie_t> marks;
        std::vector<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t w : level) {
            // Its mark may change while it is shown (the camera bubble's does).
            follow(w);
            inside_[w] = top;
            marks.push_back(askMark(c_, w, markAtom_));
            if (depth < kDeepest && seen < kMostWindows) trees.push_back(xcb_query_tree(c_, w));
        }
        for (auto cookie : marks) marked = isNeverMark(c_, cookie) || marked;
        std::vector<xcb_window_t> next;
        for (auto cookie : trees) {
            Reply<xcb_query_tree_reply_t> below(xcb_query_tree_reply(c_, cookie, nullptr));
            if (!below) continue;
            const xcb_window_t* kids = xcb_query_tree_children(below.get());
            next.insert(next.end(), kids, kids + xcb_query_tree_children_length(below.get()));
        }
        level = std::move(next);
    }
    return marked;
}

xcb_window_t WindowExclusion::topLevelOf(xcb_window_t window) {
    for (int depth = 0; depth < 8 && window; ++depth) {
        if (tops_.count(window)) return window;
        if (const auto in = inside_.find(window); in != inside_.end()) return in->second;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
        if (!tree) return 0;
        if (tree->parent == connection_.root()) return window;
        window = tree->parent;
    }
    return 0;
}

bool WindowExclusion::readShape(xcb_window_t window, const ScreenRect& outer, std::vector<ScreenRect>& shape) {
    shape.clear();
    Reply<xcb_shape_query_extents_reply_t> extents(
        xcb_shape_query_extents_reply(c_, xcb_shape_query_extents(c_, window), nullptr));
    if (!extents || !extents->bounding_shaped) return false;
    Reply<xcb_shape_get_rectangles_reply_t> rects(xcb_shape_get_rectangles_reply(
        c_, xcb_shape_get_rectangles(c_, window, XCB_SHAPE_SK_BOUNDING), nullptr));
    if (!rects) return false;
    // Shape rectangles are relative to the window's inside corner; `outer` starts at the border.
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    const int border = geometry ? geometry->border_width : 0;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(rects.get());
    const int count = xcb_shape_get_rectangles_rectangles_length(rects.get());
    for (int i = 0; i < count; ++i) {
        const ScreenRect inRoot =
            ScreenRect{outer.x + border + r[i].x, outer.y + border + r[i].y, r[i].width, r[i].height}.intersection(outer);
        if (!inRoot.isEmpty()) shape.push_back(inRoot);
    }
    // A window shaped to nothing shows nothing: one empty rectangle says so.
    if (shape.empty()) shape.push_back({});
    return true;
}

bool WindowExclusion::handleEvent(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    const xcb_window_t root = connection_.root();
    // Conservative: any change of the windows' places or shapes may change what is left out.
    if ((type >= XCB_CREATE_NOTIFY && type <= XCB_CIRCULATE_REQUEST) || (shapeEvent_ && type == shapeEvent_))
        changed_ = true;
    switch (type) {
        case XCB_MAP_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (e->event != root) return false;
            tops_[e->window].mapped = true;
            examine(e->window);
            return true;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            if (e->event != root) return false;
            if (auto top = tops_.find(e->window); top != tops_.end()) top->second.mapped = false;
            taints_.erase(e->window);  // its pixels went with it
            framedMarks_.erase(e->window);
            unwatch(e->window);
            leave(e->window);
            return true;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (e->event != root) return false;
            leave(e->window);
            tops_.erase(e->window);
            taints_.erase(e->window);
            framedMarks_.erase(e->window);
            unwatch(e->window);
            std::erase_if(inside_, [&](const auto& entry) { return entry.second == e->window; });
            return true;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (e->event != root) return false;
            if (e->parent == root) {
                // Its size is not in the notice: read now, as its state is.
                follow(e->window);
                Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, e->window), nullptr));
                Reply<xcb_get_window_attributes_reply_t> a(
                    xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, e->window), nullptr));
                if (!g || !a) return true;
                tops_[e->window] = {{e->x, e->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width},
                                    a->map_state == XCB_MAP_STATE_VIEWABLE};
                if (tops_[e->window].mapped) examine(e->window);
            } else {
                leave(e->window);
                tops_.erase(e->window);
                // Into a frame (or a wrapper inside one) that may be shown already: its mark counts there.
                if (const xcb_window_t top = topLevelOf(e->parent); top) {
                    // Gone already, it may have been shown inside the frame meanwhile: counted as marked.
                    if (markAtom_ && readMark(c_, askMark(c_, e->window, markAtom_)).value_or(true))
                        framedMarks_[top].push_back(e->window);
                    if (auto t = tops_.find(top); t != tops_.end() && t->second.mapped) examine(top);
                }
            }
            return true;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (e->event != root) return false;
            const ScreenRect place{e->x, e->y, e->width + 2 * e->border_width, e->height + 2 * e->border_width};
            Top& top = tops_[e->window];
            if (auto m = marked_.find(e->window); m != marked_.end()) {
                top.place = place;
                // Out of the old place, into the new one; a shape moves with the window.
                if (place == m->second.outer) return true;  // restacked only
                for (const ScreenRect& r : shownParts(m->second)) stale(r);
                const int dx = place.x - m->second.outer.x, dy = place.y - m->second.outer.y;
                const bool resized = place.width != m->second.outer.width || place.height != m->second.outer.height;
                m->second.outer = place;
                if (resized && !m->second.shape.empty()) {
                    readShape(e->window, place, m->second.shape);
                } else {
                    for (ScreenRect& r : m->second.shape)
                        if (!r.isEmpty()) r.x += dx, r.y += dy;
                }
                return true;
            }
            // A resized window gets a new pixmap, filled from the screen; a window moved or raised keeps
            // its own. (One raised over a marked window while nothing was redirected took the marked
            // pixels where it has no background: cleared when the redirection starts.)
            const ScreenRect before = top.place;
            top.place = place;
            if (top.mapped) taint(e->window, place);
            if ((!marked_.empty() || !dirty_.empty()) && (before.width != place.width || before.height != place.height))
                scrub(e->window, place, e->border_width);
            return true;
        }
        case XCB_CREATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (e->parent != root) return false;
            tops_[e->window] = {{e->x, e->y, e->width + 2 * e->border_width, e->height + 2 * e->border_width}, false};
            follow(e->window);
            return true;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            auto top = tops_.find(e->window);
            if (top == tops_.end()) {
                // A window inside a frame: its mark is the frame's.
                const auto in = inside_.find(e->window);
                if (in == inside_.end() || e->atom != markAtom_) return false;
                top = tops_.find(in->second);
                if (top == tops_.end()) return false;
                changed_ = true;
                if (top->second.mapped) examine(top->first);
                return true;
            }
            // A mapped window marked or unmarked: marked from now on, or shown from now on.
            if (e->atom == markAtom_) changed_ = true;
            if (e->atom == markAtom_ && top->second.mapped) examine(e->window);
            return true;
        }
        case XCB_GRAVITY_NOTIFY:
        case XCB_CIRCULATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            return e->parent == root;
        }
        default: break;
    }
    if (shapeEvent_ && type == shapeEvent_) {
        const auto* e = reinterpret_cast<const xcb_shape_notify_event_t*>(event);
        if (auto m = marked_.find(e->affected_window); m != marked_.end()) {
            const ScreenRect outer = m->second.outer;
            leave(e->affected_window);
            if (haveShape_) readShape(e->affected_window, outer, marked_[e->affected_window].shape);
            marked_[e->affected_window].outer = outer;
        }
        return true;
    }
    if (haveDamage_ && type == damageEvent_) {
        const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
        if (auto w = watched_.find(e->drawable); w != watched_.end() && w->second.damage == e->damage) {
            changed_ = true;
            w->second.reported = true;
            return true;
        }
        if (!rootDamage_ || e->damage != rootDamage_) return false;  // the stream's own
        // Events come in the order they happened: this paint came after every change handled so far.
        const ScreenRect drawn{e->area.x, e->area.y, e->area.width, e->area.height};
        const std::uint64_t paint = paints_;
        const auto now = std::chrono::steady_clock::now();
        std::vector<Dirty> left;
        for (const Dirty& d : dirty_) {
            const ScreenRect common = d.rect.intersection(drawn);
            if (common.isEmpty()) {
                left.push_back(d);
                continue;
            }
            std::vector<ScreenRect> outside;
            subtractRect(d.rect, drawn, outside);
            for (const ScreenRect& r : outside) left.push_back({r, d.since, d.coveredAt});
            // The first paint after the change may show the compositor's older view.
            if (paint == d.since) left.push_back({common, d.since, d.coveredAt ? d.coveredAt : now});
        }
        dirty_ = std::move(left);
        if (!(e->level & 0x80)) {
            ++paints_;
            // Covered by the first paint after the change, and the compositor painted once more since:
            // that first paint was of the changed windows, or this one repainted the place.
            std::erase_if(dirty_, [&](const Dirty& d) { return d.coveredAt && paints_ >= d.since + 2; });
        }
        xcb_damage_subtract(c_, rootDamage_, XCB_NONE, XCB_NONE);
        return true;
    }
    return false;
}

void WindowExclusion::leave(xcb_window_t window) {
    auto found = marked_.find(window);
    if (found == marked_.end()) return;
    // Where it was, the screen may still show it: until the next picture has it left out and the pixmaps
    // filled from it are cleared, or, under a compositing manager, until that one has painted the place
    // again. Also while redirected by us: its notice may be of a time before the redirection.
    for (const ScreenRect& r : shownParts(found->second)) stale(r);
    marked_.erase(found);
}

std::vector<ScreenRect> WindowExclusion::shownParts(const Marked& m) {
    if (m.shape.empty()) return {m.outer};
    std::vector<ScreenRect> parts;
    for (const ScreenRect& r : m.shape)
        if (!r.isEmpty()) parts.push_back(r);
    // A rounded shape is many thin rows: the box around them is almost all shown anyway. A few
    // rectangles (a frame's four sides) are kept as they are, not the inside they surround.
    constexpr std::size_t kMostParts = 8;
    if (parts.size() > kMostParts) parts.assign(1, boxAround(parts));
    return parts;
}

void WindowExclusion::stale(const ScreenRect& place) {
    const ScreenRect inside = place.intersection(source_);
    if (!inside.isEmpty()) dirty_.push_back({inside, paints_, std::nullopt});
}

void WindowExclusion::taint(xcb_window_t window, const ScreenRect& place) {
    if (redirected_ || compositor_ || (marked_.empty() && dirty_.empty())) return;
    std::vector<ScreenRect>& parts = taints_[window];
    auto add = [&](const ScreenRect& r) {
        const ScreenRect common = r.intersection(place);
        if (common.isEmpty()) return;
        const ScreenRect part{common.x - place.x, common.y - place.y, common.width, common.height};
        // Raised again at the same place (some windows are, over and over): nothing new is taken.
        if (std::none_of(parts.begin(), parts.end(), [&](const ScreenRect& known) { return known.intersection(part) == part; }))
            parts.push_back(part);
    };
    for (const auto& [w, m] : marked_)
        if (w != window)
            for (const ScreenRect& r : shownParts(m)) add(r);
    for (const Dirty& d : dirty_) add(d.rect);
    if (parts.size() > 16) parts.assign(1, boxAround(parts));  // kept small
    if (parts.empty()) taints_.erase(window);
}

std::vector<ScreenRect> WindowExclusion::coveredRects() const {
    std::vector<ScreenRect> covered;
    for (const Dirty& d : dirty_) covered.push_back(d.rect);
    for (const auto& [window, parts] : taints_) {
        const auto top = tops_.find(window);
        if (top == tops_.end()) continue;
        for (const ScreenRect& r : parts) {
            const ScreenRect inRoot =
                ScreenRect{top->second.place.x + r.x, top->second.place.y + r.y, r.width, r.height}.intersection(source_);
            if (!inRoot.isEmpty()) covered.push_back(inRoot);
        }
    }
    for (const auto& [window, w] : watched_) {
        const auto top = tops_.find(window);
        if (top == tops_.end()) continue;
        for (const Suspect& k : w.suspect) {
            const ScreenRect& r = k.rect;
            const ScreenRect inRoot =
                ScreenRect{top->second.place.x + r.x, top->second.place.y + r.y, r.width, r.height}.intersection(source_);
            if (!inRoot.isEmpty()) covered.push_back(inRoot);
        }
    }
    for (const auto& [window, m] : marked_) {
        if (m.shape.empty()) {
            const ScreenRect r = m.outer.intersection(source_);
            if (!r.isEmpty()) covered.push_back(r);
            continue;
        }
        for (const ScreenRect& s : m.shape) {
            const ScreenRect r = s.intersection(source_);
            if (!r.isEmpty()) covered.push_back(r);
        }
    }
    return covered;
}

bool WindowExclusion::active() const { return !coveredRects().empty(); }

bool WindowExclusion::settled() const { return true; }

bool WindowExclusion::consistentReadNeeded() const {
    return !marked_.empty() || !dirty_.empty() || !taints_.empty() ||
           std::any_of(watched_.begin(), watched_.end(), [](const auto& w) { return !w.second.suspect.empty(); });
}

bool WindowExclusion::hides(const ScreenRect& area) const {
    if (area.isEmpty()) return false;
    // What of `area` a picture holds, less each part a marked window shows in: drawing that straddles the
    // edge of one keeps the part outside, and counts; one spread over several marked windows side by side
    // is hidden by all of them together.
    std::vector<ScreenRect> seen{area.intersection(source_)};
    std::erase_if(seen, [](const ScreenRect& r) { return r.isEmpty(); });
    std::vector<ScreenRect> rest;
    auto cut = [&](const ScreenRect& shown) {
        rest.clear();
        for (const ScreenRect& r : seen) subtractRect(r, shown, rest);
        seen.swap(rest);
    };
    for (const auto& [window, m] : marked_) {
        if (seen.empty()) break;
        if (m.shape.empty()) {
            cut(m.outer);
            continue;
        }
        for (const ScreenRect& r : m.shape)
            if (!r.isEmpty()) cut(r);
    }
    return seen.empty();
}

bool WindowExclusion::readNeeded() const { return (changed_ || !dirty_.empty()) && active(); }

void WindowExclusion::followCompositor() {
    const auto now = std::chrono::steady_clock::now();
    if (now < compositorCheckedAt_ + std::chrono::milliseconds(500)) return;
    compositorCheckedAt_ = now;
    bool runs = false;
    if (compositorSelection_) {
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, compositorSelection_), nullptr));
        runs = owner && owner->owner != XCB_NONE;
    }
    if (runs == compositor_) return;
    compositor_ = runs;
    if (!haveDamage_) return;
    if (runs) {
        // What it paints on the root tells when a place a marked window left shows it no more.
        rootDamage_ = xcb_generate_id(c_);
        xcb_damage_create(c_, rootDamage_, connection_.root(), XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
        xcb_damage_subtract(c_, rootDamage_, XCB_NONE, XCB_NONE);
    } else if (rootDamage_) {
        xcb_damage_destroy(c_, rootDamage_);
        rootDamage_ = 0;
    }
}

void WindowExclusion::scrub(xcb_window_t window, const ScreenRect& outer, int border) {
    if ((marked_.empty() && dirty_.empty() && taints_.empty()) || marked_.count(window) || !haveComposite_) return;
    // A new pixmap is filled from the screen with every window shown there, marked windows below it
    // included; and a window raised or mapped over a marked one while nothing was redirected kept the
    // marked pixels as its own where it has no background. Either way the whole overlap is suspect.
    std::vector<ScreenRect> parts;  // relative to the outer corner
    // The marked window over each part, where one is: only pixels like its own can be its.
    std::vector<std::pair<xcb_window_t, ScreenRect>> shownBy;
    // `r` in root coordinates; `corner`: the outer corner of the marked window's pixmap.
    auto add = [&](const ScreenRect& r, xcb_window_t marked, const ScreenRect& corner) {
        const ScreenRect common = r.intersection(outer);
        if (common.isEmpty()) return;
        parts.push_back({common.x - outer.x, common.y - outer.y, common.width, common.height});
        shownBy.emplace_back(marked, ScreenRect{common.x - corner.x, common.y - corner.y, common.width, common.height});
    };
    // A marked window's pixels reach the screen only where it shows (its shape, when it has one).
    for (const auto& [marked, m] : marked_)
        for (const ScreenRect& r : shownParts(m)) add(r, marked, m.outer);
    for (const Dirty& d : dirty_) add(d.rect, XCB_NONE, d.rect);
    if (auto tainted = taints_.find(window); tainted != taints_.end())
        for (const ScreenRect& t : tainted->second) {
            const ScreenRect inRoot{outer.x + t.x, outer.y + t.y, t.width, t.height};
            bool under = false;
            for (const auto& [marked, m] : marked_)
                for (const ScreenRect& shown : shownParts(m))
                    if (const ScreenRect common = shown.intersection(inRoot); !common.isEmpty()) {
                        under = true;
                        add(common, marked, m.outer);
                    }
            if (!under) add(inRoot, XCB_NONE, inRoot);
        }
    if (parts.empty() || !(redirected_ || compositor_)) return;
    // Parts still suspect from before are read anew: a new pixmap was filled again.
    if (auto earlier = watched_.find(window); earlier != watched_.end())
        for (const Suspect& k : earlier->second.suspect) parts.push_back(k.rect);
    shownBy.resize(parts.size(), {XCB_NONE, {}});
    std::vector<std::optional<xcb_get_image_cookie_t>> marks;
    std::vector<xcb_pixmap_t> markPixmaps;
    for (const auto& [marked, r] : shownBy) {
        if (marked == XCB_NONE) {
            marks.emplace_back();
            continue;
        }
        markPixmaps.push_back(xcb_generate_id(c_));
        xcb_composite_name_window_pixmap(c_, marked, markPixmaps.back());
        marks.emplace_back(xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, markPixmaps.back(), static_cast<std::int16_t>(r.x),
                                         static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                                         static_cast<std::uint16_t>(r.height), ~0u));
    }
    // The exposure makes the server paint the windows' backgrounds there: a part whose pixels it changed
    // holds the window's own pixels from then on. A part it left as it was (a window without a
    // background) is kept out of our pictures until the window's program draws there. The exposure is
    // reported as damage also where nothing was painted: a part is known repainted by its pixels, which
    // differ from those it held after the exposure.
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_composite_name_window_pixmap(c_, window, pixmap);
    auto read = [&] {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const ScreenRect& r : parts)
            cookies.push_back(xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(r.x),
                                            static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                                            static_cast<std::uint16_t>(r.height), ~0u));
        return cookies;
    };
    const auto before = read();
    expose(window, border, parts);
    const auto after = read();
    std::vector<Suspect> unpainted;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Reply<xcb_get_image_reply_t> a(xcb_get_image_reply(c_, before[i], nullptr));
        Reply<xcb_get_image_reply_t> b(xcb_get_image_reply(c_, after[i], nullptr));
        const bool painted = a && b && xcb_get_image_data_length(a.get()) == xcb_get_image_data_length(b.get()) &&
                             std::memcmp(xcb_get_image_data(a.get()), xcb_get_image_data(b.get()),
                                         std::size_t(xcb_get_image_data_length(a.get()))) != 0;
        Reply<xcb_get_image_reply_t> mark(marks[i] ? xcb_get_image_reply(c_, *marks[i], nullptr) : nullptr);
        if (painted) continue;
        const std::size_t count = std::size_t(parts[i].width) * std::size_t(parts[i].height);
        if (mark && b && std::size_t(xcb_get_image_data_length(mark.get())) >= count * 4 &&
            std::size_t(xcb_get_image_data_length(b.get())) >= count * 4) {
            // Under a marked window seen now: a part none of whose pixels is like that window's there is
            // the window's own (it lies above the marked one, or was painted).
            const auto* ours = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(b.get()));
            const auto* theirs = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(mark.get()));
            // Only where it shows (its shape): elsewhere its pixmap holds what lay below it.
            const auto m = marked_.find(shownBy[i].first);
            const std::vector<ScreenRect> none;
            const std::vector<ScreenRect>& shape = m != marked_.end() ? m->second.shape : none;
            bool alike = false;
            for (std::size_t p = 0; p < count && !alike; ++p) {
                const int rx = outer.x + parts[i].x + int(p % std::size_t(parts[i].width));
                const int ry = outer.y + parts[i].y + int(p / std::size_t(parts[i].width));
                if (!shape.empty() &&
                    std::none_of(shape.begin(), shape.end(), [&](const ScreenRect& r) { return r.contains(rx, ry); }))
                    continue;
                alike = ((ours[p] ^ theirs[p]) & 0xFFFFFF) == 0;
            }
            if (!alike) continue;
        }
        Suspect k{parts[i], {}};
        if (b && xcb_get_image_data_length(b.get()) >= parts[i].width * parts[i].height * 4) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(b.get()));
            k.pixels.assign(p, p + std::size_t(parts[i].width) * std::size_t(parts[i].height));
        }
        unpainted.push_back(std::move(k));
    }
    xcb_free_pixmap(c_, pixmap);
    for (xcb_pixmap_t p : markPixmaps) xcb_free_pixmap(c_, p);
    watch(window).suspect = std::move(unpainted);
}

void WindowExclusion::expose(xcb_window_t window, int border, const std::vector<ScreenRect>& parts) {
    // The window and, a window manager's frame being the top-level window, the windows inside it at any
    // depth (an exposure reaches only the window it names). Each entry: a window and its inside corner
    // relative to the top-level window's outer corner.
    struct Inside {
        xcb_window_t window;
        int x, y, width, height;
    };
    std::vector<Inside> pending{{window, border, border, 0xFFFF, 0xFFFF}};
    constexpr std::size_t kMostWindows = 256;
    for (std::size_t i = 0; i < pending.size() && i < kMostWindows; ++i) {
        const Inside here = pending[i];
        const ScreenRect inside{here.x, here.y, here.width, here.height};
        for (const ScreenRect& r : parts) {
            const ScreenRect common = r.intersection(inside);
            if (common.isEmpty()) continue;
            xcb_clear_area(c_, 1, here.window, static_cast<std::int16_t>(common.x - here.x),
                           static_cast<std::int16_t>(common.y - here.y), static_cast<std::uint16_t>(common.width),
                           static_cast<std::uint16_t>(common.height));
        }
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, here.window), nullptr));
        if (!tree) continue;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_get_window_attributes_cookie_t>> asked;
        for (int k = 0; k < count; ++k) asked.emplace_back(xcb_get_geometry(c_, kids[k]), xcb_get_window_attributes(c_, kids[k]));
        for (int k = 0; k < count; ++k) {
            Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, asked[std::size_t(k)].first, nullptr));
            Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c_, asked[std::size_t(k)].second, nullptr));
            if (!g || !a || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            pending.push_back({kids[k], here.x + g->x + g->border_width, here.y + g->y + g->border_width, g->width, g->height});
        }
    }
}

WindowExclusion::Watch& WindowExclusion::watch(xcb_window_t window) {
    auto [it, added] = watched_.try_emplace(window);
    if (added && haveDamage_) {
        it->second.damage = xcb_generate_id(c_);
        xcb_damage_create(c_, it->second.damage, window, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
    }
    return it->second;
}

void WindowExclusion::unwatch(xcb_window_t window) {
    const auto it = watched_.find(window);
    if (it == watched_.end()) return;
    // Gone with its window already when that was destroyed: the error comes back as an event, ignored.
    if (it->second.damage) xcb_damage_destroy(c_, it->second.damage);
    watched_.erase(it);
}

void WindowExclusion::redirect(bool on) {
    if (on == redirected_ || !haveComposite_) return;
    if (on) {
        // Every window gets a pixmap filled from the screen, marked windows included: cleared of them
        // before anyone reads a pixmap. Called under the stream's server grab (a marked window is mapped):
        // no program draws in between.
        Reply<xcb_generic_error_t> error(xcb_request_check(
            c_, xcb_composite_redirect_subwindows_checked(c_, connection_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
        if (!error) {
            redirected_ = true;
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, connection_.root()), nullptr));
            const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
            std::vector<std::pair<xcb_window_t, xcb_get_geometry_cookie_t>> asked;
            std::vector<xcb_get_window_attributes_cookie_t> attributes;
            for (int i = 0; i < count; ++i) {
                const xcb_window_t w = xcb_query_tree_children(tree.get())[i];
                if (marked_.count(w)) continue;
                asked.emplace_back(w, xcb_get_geometry(c_, w));
                attributes.push_back(xcb_get_window_attributes(c_, w));
            }
            for (std::size_t i = 0; i < asked.size(); ++i) {
                Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, asked[i].second, nullptr));
                Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c_, attributes[i], nullptr));
                if (!g || !a || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
                scrub(asked[i].first, {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width},
                      g->border_width);
            }
            taints_.clear();  // redirected, every window keeps its own pixels from now on
        }
        if (error) return;
    } else {
        xcb_composite_unredirect_subwindows(c_, connection_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        while (!watched_.empty()) unwatch(watched_.begin()->first);
    }
    redirected_ = on;
}

void WindowExclusion::apply(std::uint8_t* pixels, int stride, int width, int height) {
    followCompositor();
    if (compositor_) {
        // Painted once after the change and not again for 2 s: the compositor had read the change.
        const auto before = std::chrono::steady_clock::now() - std::chrono::seconds(2);
        std::erase_if(dirty_, [&](const Dirty& d) { return d.coveredAt && *d.coveredAt < before; });
    }
    changed_ = false;
    const std::vector<ScreenRect> covered = coveredRects();
    if (covered.empty()) {
        redirect(false);
        return;
    }
    redirect(true);
    // Redirected by us, the screen is painted from the pixmaps, cleared of marked pixels when they were
    // filled: stale places are gone from the next picture on. A compositing manager's own painting
    // clears them instead (root damage).
    struct Forget {
        WindowExclusion& self;
        ~Forget() {
            if (self.redirected_ && !self.compositor_) self.dirty_.clear();
        }
    } forget{*this};
    // The covered part, in picture coordinates, as a box and a mask inside it.
    ScreenRect box = boxAround(covered).intersection({source_.x, source_.y, width, height});
    if (box.isEmpty()) return;
    const std::size_t area = std::size_t(box.width) * std::size_t(box.height);
    mask_.assign(area, 0);
    for (const ScreenRect& r : covered) {
        const ScreenRect in = r.intersection(box);
        for (int y = in.y; y < in.y + in.height; ++y)
            std::memset(mask_.data() + std::size_t(y - box.y) * box.width + (in.x - box.x), 1, std::size_t(in.width));
    }
    buffer_.assign(area, kOpaqueBlack);
    std::vector<xcb_window_t> below;
    if (redirected_) below = paintBelow(buffer_.data(), mask_, box);
    // Drawing after this picture (read under the server grab) counts for the next one; the windows
    // reaching under what is left out are followed, the others only while they hold suspect parts.
    for (auto it = watched_.begin(); it != watched_.end();) {
        Watch& w = it->second;
        if (w.suspect.empty() && std::find(below.begin(), below.end(), it->first) == below.end()) {
            const xcb_window_t gone = it->first;
            ++it;
            unwatch(gone);
            continue;
        }
        if (w.reported && w.damage) xcb_damage_subtract(c_, w.damage, XCB_NONE, XCB_NONE);
        w.reported = false;
        ++it;
    }
    for (xcb_window_t window : below) watch(window);
    for (int y = 0; y < box.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(box.y - source_.y + y) * stride) +
                    (box.x - source_.x);
        const std::uint32_t* from = buffer_.data() + std::size_t(y) * box.width;
        const std::uint8_t* m = mask_.data() + std::size_t(y) * box.width;
        for (int x = 0; x < box.width; ++x)
            if (m[x]) row[x] = from[x];
    }
}

// Paints the unmarked top-level windows that reach into `box`, bottom to top, into `buffer`.
std::vector<xcb_window_t> WindowExclusion::paintBelow(std::uint32_t* buffer, const std::vector<std::uint8_t>& mask,
                                                     const ScreenRect& box) {
    std::vector<xcb_window_t> painted;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, connection_.root()), nullptr));
    if (!tree) return painted;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    struct Candidate {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Candidate> candidates;
    for (int i = 0; i < count; ++i) {
        if (marked_.count(children[i])) continue;
        candidates.push_back({children[i], xcb_get_window_attributes(c_, children[i]), xcb_get_geometry(c_, children[i])});
    }
    struct Layer {
        xcb_window_t window;
        ScreenRect outer;
        int depth;
        ScreenRect part;  // what of `box` it covers
    };
    std::vector<Layer> layers;
    for (const Candidate& k : candidates) {
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c_, k.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, k.geometry, nullptr));
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
        const ScreenRect outer{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
        const ScreenRect part = outer.intersection(box);
        if (part.isEmpty()) continue;
        if (connection_.bitsPerPixel(g->depth) != 32) continue;
        layers.push_back({k.window, outer, g->depth, part});
    }
    // Each window's picture over the part it covers, asked for all at once.
    struct Read {
        xcb_pixmap_t pixmap;
        xcb_get_image_cookie_t image;
        std::vector<ScreenRect> shape;
        bool shaped;
    };
    std::vector<Read> reads;
    for (const Layer& l : layers) {
        Read r{xcb_generate_id(c_), {}, {}, false};
        xcb_composite_name_window_pixmap(c_, l.window, r.pixmap);
        r.image = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, r.pixmap, static_cast<std::int16_t>(l.part.x - l.outer.x),
                                static_cast<std::int16_t>(l.part.y - l.outer.y), static_cast<std::uint16_t>(l.part.width),
                                static_cast<std::uint16_t>(l.part.height), ~0u);
        reads.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        Read& r = reads[i];
        xcb_generic_error_t* rawError = nullptr;
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(c_, r.image, &rawError));
        Reply<xcb_generic_error_t> error(rawError);
        xcb_free_pixmap(c_, r.pixmap);
        if (!image) continue;
        painted.push_back(l.window);
        if (haveShape_) r.shaped = readShape(l.window, l.outer, r.shape);
        // Parts whose pixels may still be a marked window's: black until the window draws there.
        // A suspect part the window drew in (a pixel differs from what it held after the exposure) is its
        // own again, whole.
        std::vector<ScreenRect> suspect;
        if (auto w = watched_.find(l.window); w != watched_.end()) {
            std::erase_if(w->second.suspect, [&](const Suspect& k) {
                const ScreenRect inRoot{l.outer.x + k.rect.x, l.outer.y + k.rect.y, k.rect.width, k.rect.height};
                const ScreenRect seen = inRoot.intersection(l.part);
                if (seen.isEmpty() || k.pixels.empty()) return false;
                const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
                for (int y = seen.y; y < seen.y + seen.height; ++y)
                    for (int x = seen.x; x < seen.x + seen.width; ++x)
                        if ((pixels[std::size_t(y - l.part.y) * l.part.width + (x - l.part.x)] & 0xFFFFFF) !=
                            (k.pixels[std::size_t(y - inRoot.y) * k.rect.width + (x - inRoot.x)] & 0xFFFFFF))
                            return true;
                return false;
            });
            for (const Suspect& k : w->second.suspect)
                suspect.push_back({l.outer.x + k.rect.x, l.outer.y + k.rect.y, k.rect.width, k.rect.height});
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        const int length = xcb_get_image_data_length(image.get());
        if (length < l.part.width * l.part.height * 4) continue;
        const bool argb = l.depth == 32;
        for (int y = 0; y < l.part.height; ++y) {
            const int by = l.part.y - box.y + y;
            for (int x = 0; x < l.part.width; ++x) {
                const int bx = l.part.x - box.x + x;
                const std::size_t at = std::size_t(by) * box.width + bx;
                if (!mask[at]) continue;
                if (r.shaped) {
                    const int rx = l.part.x + x, ry = l.part.y + y;
                    const bool inside = std::any_of(r.shape.begin(), r.shape.end(),
                                                    [&](const ScreenRect& s) { return s.contains(rx, ry); });
                    if (!inside) continue;
                }
                if (!suspect.empty()) {
                    const int rx = l.part.x + x, ry = l.part.y + y;
                    if (std::any_of(suspect.begin(), suspect.end(), [&](const ScreenRect& s) { return s.contains(rx, ry); })) {
                        buffer[at] = kOpaqueBlack;
                        continue;
                    }
                }
                const std::uint32_t p = data[std::size_t(y) * l.part.width + x];
                buffer[at] = argb ? over(p, buffer[at]) : (p | 0xFF000000u);
            }
        }
    }
    return painted;
}

}  // namespace korvanto::x11
