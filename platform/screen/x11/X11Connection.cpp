#include "platform/screen/x11/X11Connection.h"
#include "platform/system/Utf8Text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/dpms.h>
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace korvanto::x11 {
namespace {

constexpr const char* kShellTypeNames[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",         "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_SPLASH",       "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",    "_NET_WM_WINDOW_TYPE_TOOLTIP",      "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND",
};
constexpr const char* kUserTypeNames[] = {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                                          "_NET_WM_WINDOW_TYPE_UTILITY"};

// WM_STATE's state field of an iconified (minimised) window (ICCCM 4.1.3.1).
constexpr std::uint32_t kIconicState = 3;

// Longest EDID read, in 32-bit units: the base block and up to seven extension blocks.
constexpr std::uint32_t kMaxEdidLongs = 256;

// Longest property read, in 32-bit units (titles above 64 KiB are cut).
constexpr std::uint32_t kMaxPropertyLongs = 16384;

std::vector<xcb_atom_t> internAll(xcb_connection_t* c, const std::vector<const char*>& names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const char* name : names)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    atoms.reserve(names.size());
    for (auto cookie : cookies) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
        atoms.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
    }
    return atoms;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    return xcb_get_property(c, 0, w, property, type, 0, kMaxPropertyLongs);
}

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 0;
    std::string bytes;

    std::vector<std::uint32_t> longs() const {
        std::vector<std::uint32_t> out;
        if (format != 32) return out;
        out.resize(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
};

Property takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    Property p;
    if (!reply || reply->type == XCB_ATOM_NONE) return p;
    p.type = reply->type;
    p.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    if (length > 0) p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), std::size_t(length));
    return p;
}

// Minimised by the window manager: the ICCCM iconic state or _NET_WM_STATE_HIDDEN.
bool isMinimised(const Atoms& atoms, const Property& netState, const Property& wmState) {
    const auto states = netState.longs();
    const auto icccmState = wmState.longs();
    return std::find(states.begin(), states.end(), atoms.netWmStateHidden) != states.end() ||
           (!icccmState.empty() && icccmState[0] == kIconicState);
}

// On a desktop other than the current one (0xFFFFFFFF: shown on every desktop). Without a window
// manager's desktops every window is on the one desktop there is.
bool onOtherDesktop(const Property& desktop, std::optional<std::uint32_t> currentDesktop) {
    const auto d = desktop.longs();
    return !d.empty() && currentDesktop && d[0] != 0xFFFFFFFFu && d[0] != *currentDesktop;
}

std::optional<std::uint32_t> firstLong(const Property& p) {
    const auto values = p.longs();
    if (values.empty()) return std::nullopt;
    return values[0];
}

// The one rule for a window the window manager keeps away: minimised or on another desktop, whether it
// unmaps such a window (openbox, xfwm4) or keeps it mapped (mutter; KWin with its compositor, for another
// desktop). The window's visibility (the panel's notice) and the window stream's black picture follow it.
bool keptAway(const Atoms& atoms, const Property& netState, const Property& wmState, const Property& desktop,
              std::optional<std::uint32_t> currentDesktop) {
    return isMinimised(atoms, netState, wmState) || onOtherDesktop(desktop, currentDesktop);
}

// The text of a title property by its type: UTF8_STRING as given, STRING as Latin-1; compound text
// is read as UTF-8 (its ASCII part, the common case, is the same).
std::string titleText(const Property& p) {
    if (p.format != 8 || p.bytes.empty()) return {};
    std::string_view bytes = p.bytes;
    // Some clients include the terminator in the length.
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    if (p.type == XCB_ATOM_STRING) return latin1ToUtf8(bytes);
    return validUtf8(bytes);
}

// The file name of a process's executable ("gedit"); empty when it cannot be read (another user's
// process, a process that ended, a pid from another host).
std::string executableName(std::int32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return {};
    std::string_view full(target, std::size_t(n));
    if (full.ends_with(" (deleted)")) full.remove_suffix(10);
    const std::size_t slash = full.rfind('/');
    return validUtf8(slash == std::string_view::npos ? full : full.substr(slash + 1));
}

// The mapped input-output children of the root window, bottom to top (the order XQueryTree gives).
std::vector<xcb_window_t> rootChildrenMapped(Connection& connection) {
    xcb_connection_t* c = connection.get();
    std::vector<xcb_window_t> ids;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    if (!tree) return ids;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            ids.push_back(children[i]);
    }
    return ids;
}

}  // namespace

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::unique_ptr<Connection> Connection::open(const std::string& displayName) {
    int screenNumber = 0;
    // xcb_connect reads the authority file through libXau, whose file-name lookup writes a static
    // buffer: two connections opened at once on different threads would race on it.
    static std::mutex connectLock;
    xcb_connection_t* c = nullptr;
    {
        std::lock_guard guard(connectLock);
        c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    }
    if (!c) return nullptr;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(c, it.data));
}

Connection::Connection(xcb_connection_t* connection, xcb_screen_t* screen) : connection_(connection), screen_(screen) {
    std::vector<const char*> names = {"_NET_CLIENT_LIST",     "_NET_WM_NAME",     "UTF8_STRING",
                                      "_NET_WM_PID",          "_NET_FRAME_EXTENTS", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "WM_STATE",
                                      "_NET_CLIENT_LIST_STACKING", "_NET_WM_WINDOW_OPACITY", "_NET_WM_DESKTOP",
                                      "_NET_CURRENT_DESKTOP"};
    const std::size_t fixed = names.size();
    for (const char* n : kShellTypeNames) names.push_back(n);
    for (const char* n : kUserTypeNames) names.push_back(n);
    const auto atoms = internAll(connection_, names);
    atoms_.netClientList = atoms[0];
    atoms_.netWmName = atoms[1];
    atoms_.utf8String = atoms[2];
    atoms_.netWmPid = atoms[3];
    atoms_.netFrameExtents = atoms[4];
    atoms_.netWmState = atoms[5];
    atoms_.netWmStateHidden = atoms[6];
    atoms_.netWmWindowType = atoms[7];
    atoms_.wmState = atoms[8];
    atoms_.netClientListStacking = atoms[9];
    atoms_.netWmWindowOpacity = atoms[10];
    atoms_.netWmDesktop = atoms[11];
    atoms_.netCurrentDesktop = atoms[12];
    const std::size_t shellCount = std::size(kShellTypeNames);
    atoms_.shellTypes.assign(atoms.begin() + fixed, atoms.begin() + fixed + shellCount);
    atoms_.userTypes.assign(atoms.begin() + fixed + shellCount, atoms.end());
}

Connection::~Connection() { xcb_disconnect(connection_); }

int Connection::bitsPerPixel(int depth) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

bool Connection::initShm() {
    const auto* ext = xcb_get_extension_data(connection_, &xcb_shm_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_shm_query_version_reply_t> r(xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    return r != nullptr;
}

bool Connection::initXFixes() {
    const auto* ext = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_xfixes_query_version_reply_t> r(
        xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
    return r && r->major_version >= 1;
}

bool Connection::initComposite() {
    const auto* ext = xcb_get_extension_data(connection_, &xcb_composite_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_composite_query_version_reply_t> r(
        xcb_composite_query_version_reply(connection_, xcb_composite_query_version(connection_, 0, 4), nullptr));
    return r && (r->major_version > 0 || r->minor_version >= 2);
}

bool Connection::initDamage() {
    const auto* ext = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_damage_query_version_reply_t> r(
        xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
    return r != nullptr;
}

bool Connection::initRandr15() {
    const auto* ext = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_randr_query_version_reply_t> r(
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    return r && (r->major_version > 1 || r->minor_version >= 5);
}

bool Connection::initScreenSaver() {
    const auto* ext = xcb_get_extension_data(connection_, &xcb_screensaver_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_screensaver_query_version_reply_t> r(
        xcb_screensaver_query_version_reply(connection_, xcb_screensaver_query_version(connection_, 1, 1), nullptr));
    return r != nullptr;
}

bool Connection::initDpms() {
    const auto* ext = xcb_get_extension_data(connection_, &xcb_dpms_id);
    if (!ext || !ext->present) return false;
    Reply<xcb_dpms_get_version_reply_t> r(
        xcb_dpms_get_version_reply(connection_, xcb_dpms_get_version(connection_, 1, 1), nullptr));
    return r != nullptr;
}

ScreenResult<std::vector<ScreenDisplay>> readDisplays(Connection& connection) {
    xcb_connection_t* c = connection.get();
    const ScreenDisplay whole{0, {0, 0, connection.screen()->width_in_pixels, connection.screen()->height_in_pixels},
                            1, "screen", true};
    if (!connection.initRandr15()) return std::vector<ScreenDisplay>{whole};
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
    if (!reply) return connection.broken() ? ScreenResult<std::vector<ScreenDisplay>>(ScreenError::captureFailed)
                                           : ScreenResult<std::vector<ScreenDisplay>>(std::vector<ScreenDisplay>{whole});
    std::vector<ScreenDisplay> displays;
    std::vector<bool> hasOutput;
    std::vector<xcb_get_atom_name_cookie_t> nameCookies;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        ScreenDisplay d;
        const int outputs = xcb_randr_monitor_info_outputs_length(m);
        d.id = outputs > 0 ? xcb_randr_monitor_info_outputs(m)[0] : m->name;
        d.bounds = {m->x, m->y, m->width, m->height};
        d.scale = 1;
        d.primary = m->primary != 0;
        displays.push_back(d);
        hasOutput.push_back(outputs > 0);
        nameCookies.push_back(xcb_get_atom_name(c, m->name));
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, nameCookies[i], nullptr));
        if (name)
            displays[i].name = validUtf8(std::string_view(xcb_get_atom_name_name(name.get()),
                                                          std::size_t(xcb_get_atom_name_name_length(name.get()))));
    }
    // The connector and the EDID of each monitor's first output, all asked for before any is read.
    Reply<xcb_intern_atom_reply_t> edidAtom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 4, "EDID"), nullptr));
    std::vector<xcb_randr_get_output_info_cookie_t> infoCookies(displays.size());
    std::vector<xcb_randr_get_output_property_cookie_t> edidCookies(displays.size());
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (!hasOutput[i]) continue;
        infoCookies[i] = xcb_randr_get_output_info(c, displays[i].id, XCB_CURRENT_TIME);
        if (edidAtom && edidAtom->atom != XCB_ATOM_NONE)
            edidCookies[i] = xcb_randr_get_output_property(c, displays[i].id, edidAtom->atom, XCB_ATOM_ANY, 0,
                                                           kMaxEdidLongs, 0, 0);
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (!hasOutput[i]) continue;
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(c, infoCookies[i], nullptr));
        if (info)
            displays[i].connector = validUtf8(std::string_view(
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                std::size_t(xcb_randr_get_output_info_name_length(info.get()))));
        if (!edidAtom || edidAtom->atom == XCB_ATOM_NONE) continue;
        Reply<xcb_randr_get_output_property_reply_t> edid(
            xcb_randr_get_output_property_reply(c, edidCookies[i], nullptr));
        if (edid && edid->format == 8)
            displays[i].edid = parseEdid(std::string_view(
                reinterpret_cast<const char*>(xcb_randr_get_output_property_data(edid.get())),
                std::size_t(xcb_randr_get_output_property_data_length(edid.get()))));
    }
    if (displays.empty()) return std::vector<ScreenDisplay>{whole};
    // With no monitor marked primary (no output chosen as primary, as under Xvfb), the first one of a
    // real output is, else the first one.
    if (std::none_of(displays.begin(), displays.end(), [](const ScreenDisplay& d) { return d.primary; })) {
        std::size_t chosen = 0;
        for (std::size_t i = 0; i < displays.size(); ++i)
            if (hasOutput[i]) {
                chosen = i;
                break;
            }
        displays[chosen].primary = true;
    }
    std::stable_partition(displays.begin(), displays.end(), [](const ScreenDisplay& d) { return d.primary; });
    return displays;
}

std::int32_t windowPid(Connection& connection, xcb_window_t window) {
    auto* c = connection.get();
    auto cookie = xcb_get_property(c, 0, window, connection.atoms().netWmPid, XCB_ATOM_CARDINAL, 0, 1);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 4)
        return -1;
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), 4);
    return pid > 0x7fffffffu ? -1 : static_cast<std::int32_t>(pid);
}

std::vector<xcb_window_t> clientWindowIds(Connection& connection) {
    xcb_connection_t* c = connection.get();
    const Property list =
        takeProperty(c, askProperty(c, connection.root(), connection.atoms().netClientList, XCB_ATOM_WINDOW));
    if (list.type == XCB_ATOM_WINDOW && list.format == 32) return list.longs();
    // No window manager: the top-level windows that are mapped, bottom to top.
    return rootChildrenMapped(connection);
}

std::vector<xcb_window_t> stackedWindowIds(Connection& connection) {
    xcb_connection_t* c = connection.get();
    const Property list = takeProperty(
        c, askProperty(c, connection.root(), connection.atoms().netClientListStacking, XCB_ATOM_WINDOW));
    std::vector<xcb_window_t> ids;
    if (list.type == XCB_ATOM_WINDOW && list.format == 32) {
        ids = list.longs();
    } else {
        // No window manager's list: the root's children are in stacking order, bottom to top.
        ids = rootChildrenMapped(connection);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<ScreenWindow> describeWindows(Connection& connection, const std::vector<xcb_window_t>& ids) {
    xcb_connection_t* c = connection.get();
    const Atoms& atoms = connection.atoms();
    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t netName, name, wmClass, pid, extents, state, type, wmState, opacity, desktop;
    };
    const auto currentDesktopCookie = askProperty(c, connection.root(), atoms.netCurrentDesktop, XCB_ATOM_CARDINAL);
    // Every request goes out before the first answer is read: one round trip for the whole list.
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    for (xcb_window_t w : ids) {
        cookies.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                           xcb_translate_coordinates(c, w, connection.root(), 0, 0),
                           askProperty(c, w, atoms.netWmName, atoms.utf8String),
                           askProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY),
                           askProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                           askProperty(c, w, atoms.netWmPid, XCB_ATOM_CARDINAL),
                           askProperty(c, w, atoms.netFrameExtents, XCB_ATOM_CARDINAL),
                           askProperty(c, w, atoms.netWmState, XCB_ATOM_ATOM),
                           askProperty(c, w, atoms.netWmWindowType, XCB_ATOM_ATOM),
                           askProperty(c, w, atoms.wmState, atoms.wmState),
                           askProperty(c, w, atoms.netWmWindowOpacity, XCB_ATOM_CARDINAL),
                           askProperty(c, w, atoms.netWmDesktop, XCB_ATOM_CARDINAL)});
    }
    const std::optional<std::uint32_t> currentDesktop = firstLong(takeProperty(c, currentDesktopCookie));
    std::vector<ScreenWindow> windows;
    windows.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Cookies& k = cookies[i];
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, k.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, k.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, k.position, nullptr));
        const Property netName = takeProperty(c, k.netName);
        const Property name = takeProperty(c, k.name);
        const Property wmClass = takeProperty(c, k.wmClass);
        const Property pid = takeProperty(c, k.pid);
        const Property extents = takeProperty(c, k.extents);
        const Property state = takeProperty(c, k.state);
        const Property type = takeProperty(c, k.type);
        const Property wmState = takeProperty(c, k.wmState);
        const Property opacity = takeProperty(c, k.opacity);
        const Property desktop = takeProperty(c, k.desktop);

        ScreenWindow w;
        w.id = ids[i];
        if (!attributes || !geometry || !position) {
            w.visibility = WindowVisibility::gone;
            windows.push_back(std::move(w));
            continue;
        }
        w.title = titleText(netName);
        if (w.title.empty()) w.title = titleText(name);
        if (wmClass.format == 8) {
            // "instance\0class\0"
            const std::string& b = wmClass.bytes;
            const std::size_t end = b.find('\0');
            w.instanceName = latin1ToUtf8(b.substr(0, end));
            if (end != std::string::npos) {
                const std::size_t classEnd = b.find('\0', end + 1);
                w.appID = latin1ToUtf8(b.substr(end + 1, classEnd == std::string::npos ? std::string::npos : classEnd - end - 1));
            }
            if (w.appID.empty()) w.appID = w.instanceName;
        }
        if (const auto p = pid.longs(); !p.empty() && p[0] <= 0x7FFFFFFFu) w.pid = static_cast<std::int32_t>(p[0]);
        if (w.appID.empty() && w.pid > 0) w.appID = executableName(w.pid);
        std::int64_t left = 0, right = 0, top = 0, bottom = 0;
        if (const auto e = extents.longs(); e.size() >= 4 && e[0] < 4096 && e[1] < 4096 && e[2] < 4096 && e[3] < 4096) {
            left = e[0], right = e[1], top = e[2], bottom = e[3];
        }
        w.frame = {static_cast<int>(position->dst_x - left), static_cast<int>(position->dst_y - top),
                   static_cast<int>(geometry->width + left + right), static_cast<int>(geometry->height + top + bottom)};

        w.layer = attributes->override_redirect ? 1 : 0;
        for (xcb_atom_t t : type.longs()) {
            if (std::find(atoms.userTypes.begin(), atoms.userTypes.end(), t) != atoms.userTypes.end()) break;
            if (std::find(atoms.shellTypes.begin(), atoms.shellTypes.end(), t) != atoms.shellTypes.end()) {
                w.layer = 1;
                break;
            }
        }
        if (const auto o = opacity.longs(); !o.empty()) w.opacity = double(o[0]) / double(0xFFFFFFFFu);
        w.otherDesktop = onOtherDesktop(desktop, currentDesktop);
        w.visibility = (attributes->map_state != XCB_MAP_STATE_VIEWABLE || keptAway(atoms, state, wmState, desktop, currentDesktop))
                           ? WindowVisibility::offScreen
                           : WindowVisibility::visible;
        windows.push_back(std::move(w));
    }
    return windows;
}

bool keptAwayByWindowManager(Connection& connection, xcb_window_t window) {
    xcb_connection_t* c = connection.get();
    const Atoms& atoms = connection.atoms();
    const auto current = askProperty(c, connection.root(), atoms.netCurrentDesktop, XCB_ATOM_CARDINAL);
    const auto netState = askProperty(c, window, atoms.netWmState, XCB_ATOM_ATOM);
    const auto wmState = askProperty(c, window, atoms.wmState, atoms.wmState);
    const auto desktop = askProperty(c, window, atoms.netWmDesktop, XCB_ATOM_CARDINAL);
    const std::optional<std::uint32_t> currentDesktop = firstLong(takeProperty(c, current));
    const Property netStateValue = takeProperty(c, netState);
    const Property wmStateValue = takeProperty(c, wmState);
    return keptAway(atoms, netStateValue, wmStateValue, takeProperty(c, desktop), currentDesktop);
}

}  // namespace korvanto::x11
