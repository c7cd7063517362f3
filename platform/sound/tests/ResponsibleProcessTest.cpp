#include "platform/sound/ResponsibleProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/sound/AudioCapturePermission.h"
#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace RP = ResponsibleProcess;

TEST(ResponsibleProcessTest, ScopesAndPaths) {
    struct Case {
        std::string cgroup;
        std::optional<std::string> scope;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4211.scope\n",
         "app-gnome-org.gnome.Terminal-4211.scope", "org.gnome.Terminal"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.gimp.GIMP-12.scope\n",
         "app-flatpak-org.gimp.GIMP-12.scope", "org.gimp.GIMP"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole@12ab.service\n",
         "app-org.kde.konsole@12ab.service", "org.kde.konsole"},
        {"0::/app.slice/app-gnome-my\\x2dplayer-77.scope", "app-gnome-my\\x2dplayer-77.scope", "my-player"},
        {"12:pids:/\n1:name=systemd:/user.slice/app.slice/app-gnome-firefox-9.scope\n0::/\n",
         "app-gnome-firefox-9.scope", "firefox"},
        {"0::/user.slice/user-1000.slice/session-3.scope\n", std::nullopt, std::nullopt},
        {"0::/\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RP::appScope(c.cgroup), c.scope) << c.cgroup;
        if (c.scope) {
            EXPECT_EQ(RP::appIdOfScope(*c.scope), c.id) << c.cgroup;
        }
    }
    EXPECT_EQ(RP::appIdOfScope("app-.scope"), std::nullopt);
    EXPECT_EQ(RP::appIdOfScope("session-2.scope"), std::nullopt);

    EXPECT_EQ(RP::bundleID(std::string_view("/usr/bin/paplay")), std::optional<std::string>("paplay"));
    EXPECT_EQ(RP::bundleID(std::string_view("firefox-esr")), std::optional<std::string>("firefox-esr"));
    EXPECT_EQ(RP::bundleID(std::string_view("/")), std::nullopt);
    EXPECT_EQ(RP::bundleID(std::string_view("")), std::nullopt);
    EXPECT_EQ(RP::bundleID(std::string_view("/opt/app/")), std::nullopt);
}

TEST(ResponsibleProcessTest, WalksParentsOfTheSameApplication) {
    EXPECT_EQ(RP::parentOf(getpid()), getppid());
    EXPECT_EQ(RP::pid(0), std::nullopt);
    EXPECT_EQ(RP::pid(-5), std::nullopt);
    EXPECT_EQ(RP::pid(0x7FFFFFF0), std::nullopt);
    EXPECT_EQ(RP::bundleID(0x7FFFFFF0), std::nullopt);

    auto ownCgroup = readFile("/proc/self/cgroup");
    const bool inAppScope = ownCgroup && RP::appScope(*ownCgroup);
    // A forked helper runs our own executable: we are responsible for it.
    pid_t helper = fork();
    if (helper == 0) {
        sleep(5);
        _exit(0);
    }
    ASSERT_GT(helper, 0);
    auto responsible = RP::pid(helper);
    auto name = RP::bundleID(helper);
    // A program of another executable that we start is its own.
    pid_t other = fork();
    if (other == 0) {
        execlp("sleep", "sleep", "5", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(other, 0);
    usleep(100'000);
    auto otherResponsible = RP::pid(other);
    kill(helper, SIGKILL);
    kill(other, SIGKILL);
    waitpid(helper, nullptr, 0);
    waitpid(other, nullptr, 0);
    if (inAppScope) GTEST_SKIP() << "runs inside a desktop application scope: the walk follows the scope";
    EXPECT_EQ(responsible, getpid());
    EXPECT_EQ(name, std::optional<std::string>("PlatformSoundTests"));
    EXPECT_EQ(otherResponsible, other);
}

TEST(AudioCapturePermissionTest, GrantedWhenTheServerAnswersElseUnknown) {
    EXPECT_EQ(audioCapturePermissionNote(AudioCapturePermission::granted), "granted");
    EXPECT_EQ(audioCapturePermissionNote(AudioCapturePermission::denied), "DENIED");
    EXPECT_EQ(audioCapturePermissionNote(AudioCapturePermission::notAsked), "not asked yet");
    EXPECT_EQ(audioCapturePermissionNote(AudioCapturePermission::unknown), "unknown (cannot be read)");
    EXPECT_EQ(currentAudioCapturePermission(nullptr), AudioCapturePermission::unknown);
    EXPECT_EQ(currentAudioCapturePermission(), AudioCapturePermission::granted);

    const char* old = std::getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    testing::TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);
    EXPECT_EQ(currentAudioCapturePermission(), AudioCapturePermission::unknown);
    bool called = false, granted = true;
    requestAudioCapturePermission([&](bool g) {
        called = true;
        granted = g;
    });
    if (old) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    EXPECT_TRUE(called) << "answered before request returns";
    EXPECT_FALSE(granted);
}

}  // namespace
}  // namespace korvanto
