#include "app/KorvantoUI/shell/LaunchPrework.h"

#include <fontconfig/fontconfig.h>

#include <QDBusConnection>
#include <QFontDatabase>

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
    for (std::thread* thread : {&bus_, &fonts_})
        if (thread->joinable()) thread->join();
}

void LaunchPrework::afterApplication() {
    if (bus_.joinable() || fonts_.joinable()) return;
    // Qt's bus connections and its font database are shared by every thread.
    bus_ = std::thread([] { QDBusConnection::sessionBus(); });
    fonts_ = std::thread([] { QFontDatabase::families(); });
}

void LaunchPrework::finish() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvanto
