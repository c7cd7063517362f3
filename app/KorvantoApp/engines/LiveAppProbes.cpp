#include "app/KorvantoApp/engines/LiveAppProbes.h"

#include <cstdio>

#include "app/KorvantoApp/engines/AppSoundCheck.h"
#include "app/KorvantoApp/engines/RecordableApps.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/screen/ScreenSource.h"
#include "platform/sound/PulseRouting.h"
#include "platform/sound/SoundServer.h"

namespace korvanto::LiveAppProbes {

std::vector<AudioApp> audioApps() {
    auto screen = openScreenSource();
    auto sound = SoundServer::connect("Lumbrevix");
    const auto entries = DesktopEntryIndex::loadForUser();
    return RecordableApps::liveAudioApps(screen.ok() ? screen.value().get() : nullptr, sound.get(), entries);
}

std::optional<std::string> appName(const std::string& bundleID) {
    return RecordableApps::installedAppName(DesktopEntryIndex::loadForUser(), bundleID);
}

std::vector<std::string> appsShown(const SavedArea& area) {
    auto screen = openScreenSource();
    if (!screen) return {};
    std::vector<DisplayBounds> bounds;
    if (auto displays = screen.value()->displays()) {
        for (const auto& d : *displays)
            bounds.push_back({d.id, Rect{double(d.bounds.x), double(d.bounds.y), double(d.bounds.width), double(d.bounds.height)}});
    }
    return AppSoundCheck::visibleApps(AppSoundCheck::liveWindows(*screen.value()), AppSoundCheck::globalRect(area, bounds),
                                      AppSoundCheck::liveGrid);
}

std::optional<std::string> appOfWindow(std::uint32_t windowID) {
    auto screen = openScreenSource();
    if (!screen) return std::nullopt;
    auto window = screen.value()->window(windowID);
    if (!window || window->pid < 1) return std::nullopt;
    std::string id = RecordableApps::appIdOfProcess(window->pid);
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<std::vector<std::string>> appsPlayingSound() {
    auto sound = SoundServer::connect("Lumbrevix");
    if (!sound) return std::nullopt;
    return AppSoundCheck::livePlaying(*sound);
}

int cleanUpLeftoverSinks() {
    auto sound = SoundServer::connect("Lumbrevix");
    if (!sound) return 0;
    return PulseRouting::cleanUpLeftovers(*sound, [](const std::string& line) {
        std::fprintf(stderr, "Lumbrevix: sound routing: %s\n", line.c_str());
    });
}

}  // namespace korvanto::LiveAppProbes
