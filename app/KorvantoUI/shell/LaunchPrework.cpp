#include "app/KorvantoUI/shell/LaunchPrework.h"

#include <fontconfig/fontconfig.h>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

LaunchPrework::LaunchPrework() {
    thread_ = std::thread([] {
        // fontconfig is thread-safe: Qt's font database finds the configuration made here and reads no
        // files of its own for it.
        FcInit();
        Localizer::shared().loadBundledCatalog();
    });
}

LaunchPrework::~LaunchPrework() { finish(); }

void LaunchPrework::finish() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvanto
