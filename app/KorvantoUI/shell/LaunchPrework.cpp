#include "app/KorvantoUI/shell/LaunchPrework.h"

#include <fontconfig/fontconfig.h>

#include <QDBusConnection>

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

LaunchPrework::~LaunchPrework() {
    finish();
    if (bus_.joinable()) bus_.join();
}

void LaunchPrework::connectSessionBus() {
    if (bus_.joinable()) return;
    // Qt's connections are shared by every thread; the one made here is the application's.
    bus_ = std::thread([] { QDBusConnection::sessionBus(); });
}

void LaunchPrework::finish() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvanto
