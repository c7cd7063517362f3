#include "platform/desktop/DisplayWake.h"

#include <xcb/xcb.h>

#include <fstream>
#include <string>

namespace korvanto::DisplayWake {
namespace {

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

void wake() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c) return;
    if (!xcb_connection_has_error(c)) {
        xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
}

bool onBattery(const std::filesystem::path& powerSupplies) {
    std::error_code ec;
    bool discharging = false;
    for (std::filesystem::directory_iterator it(powerSupplies, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& dir = it->path();
        const std::string type = firstLine(dir / "type");
        if (type == "Mains" && firstLine(dir / "online") == "1") return false;
        if (type == "Battery" && firstLine(dir / "status") == "Discharging") discharging = true;
    }
    return discharging;
}

}  // namespace korvanto::DisplayWake
