#pragma once
// A recorder environment for tests of the models and views around recording: one 1920×1080 display, no
// microphones, every permission granted, plenty of free space on "/", and the windows, window states and
// sound applications the test puts in its fields. It makes no engine; a test that records derives from it
// and overrides `makeEngine` (or anything else it counts or scripts). Header-only so any test target can
// include it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/KorvantoApp/engines/RecorderEnvironment.h"

namespace korvanto::testing {

class QuietEnvironment : public RecorderEnvironment {
public:
    std::vector<DisplayInfo> displayList{{1, "Ekraan 1", 1920, 1080, 1920, true, "0:0:0"}};
    std::vector<WindowInfo> windowList;
    std::map<std::uint32_t, WindowState> states;
    std::vector<AudioApp> apps;
    std::optional<std::int64_t> free = 50'000'000'000;

    std::shared_ptr<RecorderEngine> makeEngine() override { return nullptr; }
    std::vector<DisplayInfo> displays() override { return displayList; }
    std::vector<MicCandidate> rankedMicrophones() override { return {}; }
    AutoPick autoPick(bool) override { return {}; }
    bool microphoneAuthorized() override { return true; }
    bool requestMicrophoneAccess() override { return true; }
    bool hasScreenPermission() override { return true; }
    bool requestScreenPermission() override { return true; }
    void openScreenPermissionSettings() override {}
    WindowsResult windows() override { return {windowList, std::nullopt}; }
    std::optional<WindowState> windowState(std::uint32_t id, std::optional<Size>) override {
        auto found = states.find(id);
        return found != states.end() ? std::optional(found->second) : std::nullopt;
    }
    std::optional<std::int64_t> freeBytes(const std::filesystem::path&) override { return free; }
    std::optional<VolumeIdentity> volume(const std::filesystem::path&) override { return VolumeIdentity{"/", "/"}; }
    std::vector<AudioApp> audioApps() override { return apps; }
};

}  // namespace korvanto::testing
