#include "app/KorvantoUI/panel/AppIcons.h"

#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <xcb/xcb.h>

#include "app/KorvantoUI/kit/X11.h"

namespace korvanto::AppIcons {
namespace {

std::vector<std::uint32_t> wmIconOf(std::uint32_t window) {
    xcb_connection_t* c = X11::connection();
    std::vector<std::uint32_t> items;
    if (!c) return items;
    // At most 4 MB of icon data, read in one request.
    auto cookie = xcb_get_property(c, 0, window, X11::atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 1u << 20);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return items;
    if (reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        items.assign(data, data + std::max(0, count));
    }
    std::free(reply);
    return items;
}

std::optional<std::uint32_t> windowOf(std::int32_t pid) {
    for (std::uint32_t window : X11::idList(X11::rootWindow(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
        if (X11::cardinal(window, "_NET_WM_PID") == static_cast<std::uint32_t>(pid)) return window;
    return std::nullopt;
}

}  // namespace

QImage fromWmIcon(const std::vector<std::uint32_t>& items) {
    QImage best;
    std::size_t at = 0;
    while (at + 2 <= items.size()) {
        const std::uint64_t w = items[at], h = items[at + 1];
        if (w == 0 || h == 0 || w > 1024 || h > 1024) break;
        const std::uint64_t pixels = w * h;
        if (items.size() - at - 2 < pixels) break;  // cut short: this picture and any after it are broken
        const bool better = best.isNull() || (best.width() < 16 ? int(w) > best.width() : (int(w) >= 16 && int(w) < best.width()));
        if (better) {
            QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x)
                    image.setPixel(static_cast<int>(x), static_cast<int>(y), items[at + 2 + y * w + x]);
            best = image;
        }
        at += 2 + pixels;
    }
    return best;
}

std::string desktopEntryIcon(const std::string& appId) {
    if (appId.empty() || appId.find('/') != std::string::npos || appId.starts_with(".")) return {};
    std::vector<std::filesystem::path> roots;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        roots.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user)
        roots.emplace_back(std::filesystem::path(user) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = list.find(':', start);
        const std::string piece = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) roots.emplace_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const auto& root : roots) {
        std::ifstream entry(root / "applications" / (appId + ".desktop"));
        if (!entry) continue;
        std::string line;
        bool inEntry = false;
        while (std::getline(entry, line)) {
            if (!line.empty() && line.front() == '[') inEntry = line == "[Desktop Entry]";
            else if (inEntry && line.starts_with("Icon=")) return line.substr(5);
        }
    }
    return {};
}

QIcon icon(const std::string& appId, std::optional<std::int32_t> pid) {
    if (pid && *pid > 0)
        if (const auto window = windowOf(*pid)) {
            const QImage image = fromWmIcon(wmIconOf(*window));
            if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
        }
    const std::string name = desktopEntryIcon(appId);
    if (name.empty()) return {};
    if (name.starts_with("/")) return QIcon(QString::fromStdString(name));
    return QIcon::fromTheme(QString::fromStdString(name));
}

}  // namespace korvanto::AppIcons
