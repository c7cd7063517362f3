#pragma once
// Icons of other applications for the panel's lists: the `_NET_WM_ICON` of a top-level window of the
// process, else the icon named by the application's desktop entry in the icon theme, else none. Window
// icons come from another program: the property's length is checked against the sizes it declares and
// a broken icon is skipped.
//
// Main thread (Qt's X connection).

#include <QIcon>
#include <QImage>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanto::AppIcons {

QIcon icon(const std::string& appId, std::optional<std::int32_t> pid);

// The best picture of a `_NET_WM_ICON` value (32-bit items: width, height, width × height ARGB pixels,
// repeated) for a 16-pixel display: the smallest of at least 16, else the largest; null when no picture
// in it is whole. Pictures larger than 1024 × 1024 are skipped.
QImage fromWmIcon(const std::vector<std::uint32_t>& items);

// The Icon= key of the desktop entry "<appId>.desktop" in the XDG data folders; empty without one.
std::string desktopEntryIcon(const std::string& appId);

}  // namespace korvanto::AppIcons
