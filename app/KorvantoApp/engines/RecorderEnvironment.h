#pragma once
// How the recording controller sees the system: displays, microphones and their permission, the
// screen-recording permission, windows, free space, applications playing sound, the default output,
// and the factory of recording engines (`makeEngine`). The controller holds one environment and never
// asks the system itself; tests hand it a fake.
//
// The operations block while the system answers. The controller calls the quick ones (displays,
// microphone list, permissions, free space, output) on the main thread and runs the slow ones (the
// probing automatic pick, the window list and states, the applications, the microphone request) on a
// worker, resuming on the main thread. An implementation holds no state the calls share, so any thread
// may call it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/engines/AudioApp.h"
#include "app/KorvantoApp/settings/AutoStop.h"
#include "core/capture/AudioDevices.h"
#include "core/capture/CaptureOptions.h"
#include "core/session/JsonText.h"

namespace korvanto {

class RecorderEngine;

// One connected display offered as a recording target. Sizes are in points, which are logical pixels
// on X11 (`pixelWidth` equals `width` at scale 1).
struct DisplayInfo {
    std::uint32_t id = 0;                   // the screen source's display id
    std::string name;                       // shown to the user; plain text
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    bool isMain = false;
    // "vendor:model:serial" in decimal from the monitor's EDID ("0:0:0" without one): names the
    // physical monitor rather than its connection. Always present in records made by `displays()`.
    std::optional<std::string> monitorKey;

    bool operator==(const DisplayInfo&) const = default;
};

// {"id","name","width","height","pixelWidth","isMain","monitorKey"}; "monitorKey" only when present.
Json toJson(const DisplayInfo& display);
// nullopt when one of the six required keys is missing or of the wrong type; "monitorKey" may be
// missing.
std::optional<DisplayInfo> displayInfoFromJson(const Json& json);

// The file system that holds a folder: its identity and a name for the user.
struct VolumeIdentity {
    std::string id;    // the mount point's path
    std::string name;  // the mount point's last component, or the id for "/"

    bool operator==(const VolumeIdentity&) const = default;
};

class RecorderEnvironment {
public:
    virtual ~RecorderEnvironment() = default;

    // A new engine that has not started, never a shared one.
    virtual std::shared_ptr<RecorderEngine> makeEngine() = 0;
    // The displays, the main one first; empty when they cannot be read.
    virtual std::vector<DisplayInfo> displays() = 0;
    // The microphones ranked best first; empty when there are none or the sound server is absent.
    virtual std::vector<MicCandidate> rankedMicrophones() = 0;
    // The automatic choice; with `probe` it listens to the candidates (blocks about 0.6 s each).
    virtual AutoPick autoPick(bool probe) = 0;
    // Whether the microphones may be recorded now.
    virtual bool microphoneAuthorized() = 0;
    // Asks for microphone access and answers whether it is granted. Blocks until the answer.
    virtual bool requestMicrophoneAccess() = 0;
    virtual bool hasScreenPermission() = 0;
    // Asks for screen recording, possibly with a system prompt; whether it is granted now.
    virtual bool requestScreenPermission() = 0;
    virtual void openScreenPermissionSettings() = 0;
    // The recordable windows (never the program's own); the error of the window list when it cannot be
    // read.
    struct WindowsResult {
        std::vector<WindowInfo> windows;
        std::optional<std::string> error;
    };
    virtual WindowsResult windows() = 0;
    // The state of a window; nullopt when it cannot be told.
    virtual std::optional<WindowState> windowState(std::uint32_t, std::optional<Size>) { return std::nullopt; }
    // Free bytes of the volume that holds `path` (or its nearest existing parent); nullopt when unknown.
    virtual std::optional<std::int64_t> freeBytes(const std::filesystem::path& path) = 0;
    virtual std::optional<VolumeIdentity> volume(const std::filesystem::path& path) = 0;
    // Applications that play or may play sound.
    virtual std::vector<AudioApp> audioApps() { return {}; }
    virtual std::optional<std::string> appName(const std::string&) { return std::nullopt; }
    virtual std::optional<std::string> defaultOutputName() { return std::nullopt; }
    virtual OutputKind defaultOutputKind() { return OutputKind::unknown; }
    // Calls `onChange` (from any thread) after each change of the default output for as long as the
    // returned object is kept, and `onLost` once when the sound server goes away (the watch is over then);
    // nullptr when nothing can be watched now.
    virtual std::shared_ptr<void> watchDefaultOutput(std::function<void()> /*onChange*/, std::function<void()> /*onLost*/) {
        return nullptr;
    }
    // Whether the sound server may appear later, or again after it went away (a user session's server
    // starts after the program, or restarts): the controller then tries the output watch again.
    virtual bool soundServerMayReturn() const { return false; }
    // Applications whose windows show in the area.
    virtual std::vector<std::string> appsShown(const SavedArea&) { return {}; }
    // The application of a window by the identity its sound carries (its process's), which may differ
    // from the window's class ("xterm" for the class "XTerm"); nullopt when that cannot be told.
    virtual std::optional<std::string> appOfWindow(std::uint32_t /*windowID*/) { return std::nullopt; }
    // Applications playing sound now; nullopt when that cannot be told.
    virtual std::optional<std::vector<std::string>> appsPlayingSound() { return std::nullopt; }
};

}  // namespace korvanto
