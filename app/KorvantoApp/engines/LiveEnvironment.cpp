#include "app/KorvantoApp/engines/LiveEnvironment.h"

#include "app/KorvantoApp/engines/LiveAppProbes.h"

#include <algorithm>
#include <unistd.h>

#include "app/KorvantoApp/text/Localizer.h"
#include "core/capture/CaptureEngine.h"
#include "core/capture/WindowCatalogue.h"
#include "platform/screen/ScreenSource.h"
#include "platform/sound/SoundServer.h"
#include "platform/system/VolumeSpace.h"
#include "platform/system/Utf8Text.h"

namespace korvanto {
namespace {

constexpr const char* kClientName = "Lumbrevix";

std::unique_ptr<SoundServer> soundServer() { return SoundServer::connect(kClientName); }

void cleanNames(std::vector<MicCandidate>& microphones) {
    for (MicCandidate& m : microphones) m.name = plainOutsideText(m.name);
}

// The sound server and the watch on it, released watch first.
struct OutputWatchHolder {
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<DefaultOutputWatch> watch;
    ~OutputWatchHolder() { watch.reset(); }
};

}  // namespace

std::string plainOutsideText(std::string_view bytes) {
    const std::string valid = validUtf8(bytes);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls (U+0080 … U+009F) are 0xC2 0x80 … 0xC2 0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out.push_back(valid[i]);
    }
    return out;
}

std::vector<DisplayInfo> LiveEnvironment::listDisplays(const std::vector<ScreenDisplay>& screens) {
    std::vector<DisplayInfo> list;
    list.reserve(screens.size());
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const ScreenDisplay& s = screens[i];
        DisplayInfo d;
        d.id = s.id;
        if (s.edid && !s.edid->monitorName.empty()) d.name = s.edid->monitorName;
        else if (isBuiltInConnector(s.connector)) d.name = L("Sisseehitatud ekraan");
        else d.name = Lf("Ekraan %@", std::int64_t(i + 1));
        d.width = s.bounds.width;
        d.height = s.bounds.height;
        d.pixelWidth = static_cast<std::int64_t>(s.bounds.width * (s.scale > 0 ? s.scale : 1));
        d.isMain = s.primary;
        const EdidIdentity edid = s.edid.value_or(EdidIdentity{});
        d.monitorKey = std::to_string(edid.vendor) + ":" + std::to_string(edid.product) + ":" + std::to_string(edid.serial);
        list.push_back(std::move(d));
    }
    // The main display first; the others keep their order.
    std::stable_partition(list.begin(), list.end(), [](const DisplayInfo& d) { return d.isMain; });
    return list;
}

std::vector<DisplayInfo> LiveEnvironment::displays() {
    auto source = openScreenSource();
    if (!source) return {};
    auto screens = (*source)->displays();
    if (!screens) return {};
    return listDisplays(*screens);
}

std::vector<MicCandidate> LiveEnvironment::rankedMicrophones() {
    auto server = soundServer();
    if (!server) return {};
    auto list = AudioDevices::rankedMicrophones(*server);
    cleanNames(list);
    return list;
}

AutoPick LiveEnvironment::autoPick(bool probe) {
    auto server = soundServer();
    if (!server) return {};
    AutoPick pick = AudioDevices::autoPick(*server, probe);
    cleanNames(pick.all);
    if (pick.choice) pick.choice->name = plainOutsideText(pick.choice->name);
    return pick;
}

bool LiveEnvironment::microphoneAuthorized() { return soundServer() != nullptr; }

bool LiveEnvironment::requestMicrophoneAccess() { return microphoneAuthorized(); }

RecorderEnvironment::WindowsResult LiveEnvironment::windows() {
    WindowsResult result;
    auto source = openScreenSource();
    if (!source) {
        result.error = std::string(screenErrorText(source.error()));
        return result;
    }
    auto displays = (*source)->displays();
    auto windows = (*source)->windows();
    if (!windows || !displays) {
        result.error = std::string(screenErrorText(!windows ? windows.error() : displays.error()));
        return result;
    }
    // The program's own windows (the panel, its menus, the settings and recordings windows) are never
    // offered: they keep themselves out of every recording.
    const std::int32_t self = static_cast<std::int32_t>(::getpid());
    for (const CatalogueWindow& w : catalogueWindows(*windows, *displays))
        if (w.pid != self)
            result.windows.push_back({w.id, w.app, w.title, w.width, w.height, w.scale,
                                      w.bundleID.empty() ? std::nullopt : std::optional<std::string>(w.bundleID),
                                      w.onDisplay});
    return result;
}

std::optional<WindowState> LiveEnvironment::windowState(std::uint32_t id, std::optional<Size>) {
    return CaptureEngine::windowState(id);
}

std::optional<std::int64_t> LiveEnvironment::freeBytes(const std::filesystem::path& path) {
    auto space = volumeSpace(path);
    if (!space) return std::nullopt;
    return space->freeBytes;
}

std::optional<VolumeIdentity> LiveEnvironment::volume(const std::filesystem::path& path) {
    auto space = volumeSpace(path);
    if (!space) return std::nullopt;
    VolumeIdentity identity;
    identity.id = space->mountPoint.string();
    identity.name = space->mountPoint.filename().string();
    if (identity.name.empty()) identity.name = identity.id;
    return identity;
}

std::optional<std::string> LiveEnvironment::defaultOutputName() {
    auto server = soundServer();
    if (!server) return std::nullopt;
    auto name = AudioDevices::defaultOutputName(*server);
    if (name) name = plainOutsideText(*name);
    return name;
}

OutputKind LiveEnvironment::defaultOutputKind() {
    auto server = soundServer();
    if (!server) return OutputKind::unknown;
    return AudioDevices::defaultOutput(*server).kind;
}

std::shared_ptr<void> LiveEnvironment::watchDefaultOutput(std::function<void()> onChange, std::function<void()> onLost) {
    auto holder = std::make_shared<OutputWatchHolder>();
    holder->server = soundServer();
    if (!holder->server) return nullptr;
    holder->watch = std::make_unique<DefaultOutputWatch>(*holder->server, std::move(onChange), std::move(onLost));
    return holder;
}

std::vector<AudioApp> LiveEnvironment::audioApps() { return LiveAppProbes::audioApps(); }

std::optional<std::string> LiveEnvironment::appName(const std::string& bundleID) { return LiveAppProbes::appName(bundleID); }

std::vector<std::string> LiveEnvironment::appsShown(const SavedArea& area) { return LiveAppProbes::appsShown(area); }

std::optional<std::string> LiveEnvironment::appOfWindow(std::uint32_t windowID) {
    return LiveAppProbes::appOfWindow(windowID);
}

std::optional<std::vector<std::string>> LiveEnvironment::appsPlayingSound() { return LiveAppProbes::appsPlayingSound(); }

}  // namespace korvanto
