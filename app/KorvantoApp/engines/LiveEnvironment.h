#pragma once
// The recorder environment of the live system: displays from the X server's RandR monitors with names
// from their EDID, microphones and the default output from the sound server, windows from the screen
// source, free space from the file system, and engines from the engine choice (the recorder helper, or
// the application's own process).
//
// Holds no state but the recorder helper started ahead (shared with the engines it makes, which take it
// and prepare the next): every call asks the system afresh (a short sound-server connection of its own
// where one is needed). Any thread; the calls block while the X server or the sound server answers
// (about 2 s at most when one of them does not).

#include <memory>
#include <optional>

#include "app/KorvantoApp/engines/HelperStandby.h"
#include "app/KorvantoApp/engines/RecorderEnvironment.h"
#include "platform/screen/ScreenTypes.h"

namespace korvanto {

// Text from another program or a device (device descriptions, monitor names) as plain text: invalid
// UTF-8 replaced, control characters dropped.
std::string plainOutsideText(std::string_view bytes);

// Not final: tests on a deliberately small file system report more room than it has.
class LiveEnvironment : public RecorderEnvironment {
public:
    std::shared_ptr<RecorderEngine> makeEngine() override;
    // Starts the recorder helper for the first recording ahead of it (when recordings use the helper),
    // so the user's start does not wait for the program to load; each start prepares the next one.
    // `expected`: the capture options of the user's current settings, which the helper prepares for.
    void prepareRecorder(const std::optional<CaptureOptions>& expected = std::nullopt);
    // The helpers started ahead for this environment's engines (for tests and diagnostics).
    const std::shared_ptr<HelperStandby>& helperStandby() const { return standby_; }
    std::vector<DisplayInfo> displays() override;
    std::vector<MicCandidate> rankedMicrophones() override;
    AutoPick autoPick(bool probe) override;
    // True when the sound server answers: it has no permission of its own.
    bool microphoneAuthorized() override;
    // Nothing to ask on the sound server: looks again whether it answers.
    bool requestMicrophoneAccess() override;
    // X11 has no screen-recording permission: always granted, and the settings link does nothing.
    bool hasScreenPermission() override { return true; }
    bool requestScreenPermission() override { return true; }
    void openScreenPermissionSettings() override {}
    WindowsResult windows() override;
    std::optional<WindowState> windowState(std::uint32_t id, std::optional<Size> knownSize) override;
    std::optional<std::int64_t> freeBytes(const std::filesystem::path& path) override;
    std::optional<VolumeIdentity> volume(const std::filesystem::path& path) override;
    std::optional<std::string> defaultOutputName() override;
    OutputKind defaultOutputKind() override;
    std::shared_ptr<void> watchDefaultOutput(std::function<void()> onChange, std::function<void()> onLost) override;
    bool soundServerMayReturn() const override { return true; }
    // Applications with a managed window or a sound stream, named by their desktop entries.
    std::vector<AudioApp> audioApps() override;
    std::optional<std::string> appName(const std::string& bundleID) override;
    std::vector<std::string> appsShown(const SavedArea& area) override;
    std::optional<std::string> appOfWindow(std::uint32_t windowID) override;
    std::optional<std::vector<std::string>> appsPlayingSound() override;

    // The display list of the screen source's displays, in their order (the primary first): the
    // name from the monitor's EDID, else "Sisseehitatud ekraan" for a built-in panel, else "Ekraan n"
    // with n its place in the list; the monitor key from the EDID, "0:0:0" without one.
    static std::vector<DisplayInfo> listDisplays(const std::vector<ScreenDisplay>& screens);

private:
    const std::shared_ptr<HelperStandby> standby_ = std::make_shared<HelperStandby>();
};

}  // namespace korvanto
