#include "app/KorvantoApp/controller/SelfCheck.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/KorvantoApp/controller/EphemeralDefaults.h"
#include "app/KorvantoApp/engines/HelperEngine.h"
#include "app/KorvantoApp/engines/KeyAccess.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/text/Product.h"
#include "platform/sound/SoundServer.h"

namespace korvanto::SelfCheck {
namespace {

// The microphone's authorization as the sound server shows it: it answers, refuses this client, or
// is not there at all.
std::string microphonePermission() {
    SoundError error = SoundError::none;
    if (SoundServer::connect("Lumbrevix", &error)) return "authorized";
    return error == SoundError::refused ? "denied" : "restricted";
}

std::filesystem::path passwdHome() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return Product::userHome();
}

bool writable(const std::filesystem::path& folder) { return access(folder.c_str(), W_OK) == 0; }

bool listable(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    return !ec;
}

Json micJson(const MicCandidate& m) {
    return {{"name", m.name},
            {"transport", m.transport},
            {"score", m.score},
            {"isDefaultInput", m.isDefaultInput},
            {"reasons", m.reasons}};
}

}  // namespace

Json report(RecorderEnvironment& env, const std::string& version) {
    const auto started = std::chrono::steady_clock::now();
    const Storage storage(Product::defaultFolder());
    // The user's preferences are never read: the choices come from throw-away ones.
    auto defaults = ephemeralDefaults();

    const std::vector<DisplayInfo> displays = env.displays();
    const std::vector<MicCandidate> microphones = env.rankedMicrophones();
    const std::string permission = microphonePermission();

    Json out;
    out["ok"] = true;
    out["app"] = std::string(Product::name);
    out["version"] = version;
    out["phase"] = "idle";
    out["screenPermission"] = env.hasScreenPermission();
    out["microphonePermission"] = permission;
    out["displays"] = Json::array();
    for (const DisplayInfo& d : displays) out["displays"].push_back(toJson(d));
    out["microphones"] = Json::array();
    for (const MicCandidate& m : microphones) out["microphones"].push_back(micJson(m));
    // The microphone a recording would use now, without the probe: the throw-away preferences hold no
    // choice, so it is the automatic one, the first microphone that may be chosen automatically.
    for (const MicCandidate& m : microphones)
        if (m.score > 0) {
            out["autoChoiceWithoutProbe"] = m.name;
            break;
        }
    out["storageRoot"] = storage.root.string();
    out["unfinishedSessions"] = storage.unfinishedSessions().size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out["seconds"] = std::round(seconds * 1000) / 1000;
    out["bundleID"] = std::string(Product::bundleID);
    out["masBuild"] = false;
    out["sandboxed"] = Product::isSandboxed();
    out["containerHome"] = Product::userHome().string();
    out["userHome"] = passwdHome().string();
    // What keystroke display and element detection need here: the display server's raw input and the
    // accessibility bus switched on.
    out["keysPermission"] = KeyAccess::lookupsReady();
    out["keysVia"] = "accessibility";
    out["elementDetection"] = true;
    out["helperFound"] = HelperEngine::bundledExecutable().has_value();
    out["moviesWritable"] = writable(Product::moviesFolder());
    std::error_code ec;
    out["storageRootExists"] = std::filesystem::is_directory(storage.root, ec);
    if (Product::isSandboxed()) out["desktopReadable"] = listable(Product::userHome() / "Desktop");
    return out;
}

int run(const std::string& version, std::FILE* out) {
    LiveEnvironment env;
    std::string line;
    try {
        line = jsonText(report(env, version));
    } catch (...) {
        line.clear();
    }
    if (line.empty()) {
        std::fputs("{\"ok\":false}\n", out);
        std::fflush(out);
        return 1;
    }
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
    return 0;
}

}  // namespace korvanto::SelfCheck
