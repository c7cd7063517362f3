#include "platform/screen/ScreenTypes.h"

#include <algorithm>
#include <cstdint>

namespace korvanto {

ScreenRect ScreenRect::intersection(const ScreenRect& other) const {
    if (isEmpty() || other.isEmpty()) return {};
    // 64-bit edges: x + width of two large ints must not overflow.
    const std::int64_t left = std::max<std::int64_t>(x, other.x);
    const std::int64_t top = std::max<std::int64_t>(y, other.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, std::int64_t{other.x} + other.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{y} + height, std::int64_t{other.y} + other.height);
    if (right <= left || bottom <= top) return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

bool ScreenRect::contains(double px, double py) const {
    return !isEmpty() && px >= x && py >= y && px < double(x) + width && py < double(y) + height;
}

std::string_view windowVisibilityName(WindowVisibility visibility) {
    switch (visibility) {
        case WindowVisibility::visible: return "visible";
        case WindowVisibility::offScreen: return "offScreen";
        case WindowVisibility::gone: return "gone";
    }
    return "?";
}

std::string_view screenErrorText(ScreenError error) {
    switch (error) {
        case ScreenError::noDisplay: return "no X display";
        case ScreenError::noWindow: return "the window does not exist or is not on screen";
        case ScreenError::areaTooSmall: return "the area is smaller than 4 x 4 pixels on its display";
        case ScreenError::invalidRequest: return "frame rate or output size out of range";
        case ScreenError::missingExtension:
            return "the X server lacks an extension capture needs (MIT-SHM, XFIXES, Composite, DAMAGE, "
                   "MIT-SCREEN-SAVER)";
        case ScreenError::unsupportedFormat: return "the screen is not 24 or 32 bits deep at 32 bits per pixel";
        case ScreenError::captureFailed: return "an X request failed or the X connection broke";
    }
    return "?";
}

std::optional<EdidIdentity> parseEdid(std::string_view bytes) {
    static constexpr unsigned char kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (bytes.size() < 128) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (int i = 0; i < 8; ++i)
        if (p[i] != kHeader[i]) return std::nullopt;
    EdidIdentity id;
    id.vendor = (std::uint32_t(p[8]) << 8) | p[9];
    id.product = std::uint32_t(p[10]) | (std::uint32_t(p[11]) << 8);
    id.serial = std::uint32_t(p[12]) | (std::uint32_t(p[13]) << 8) | (std::uint32_t(p[14]) << 16) |
                (std::uint32_t(p[15]) << 24);
    // Four 18-byte descriptors; a display descriptor starts with two zero bytes, its tag at offset 3.
    for (std::size_t at = 54; at + 18 <= 126; at += 18) {
        const unsigned char* d = p + at;
        if (d[0] != 0 || d[1] != 0 || d[3] != 0xFC) continue;
        std::string name;
        for (int k = 5; k < 18 && d[k] != 0x0A; ++k)
            if (d[k] >= 0x20 && d[k] < 0x7F) name.push_back(static_cast<char>(d[k]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        id.monitorName = std::move(name);
        break;
    }
    return id;
}

bool isBuiltInConnector(std::string_view connector) {
    for (std::string_view prefix : {"eDP", "LVDS", "DSI"})
        if (connector.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace korvanto
