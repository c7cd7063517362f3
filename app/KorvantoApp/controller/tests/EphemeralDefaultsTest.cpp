// The throw-away preferences: stale suites go, live ones stay, the own one starts empty.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/EphemeralDefaults.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void touch(const std::filesystem::path& file, const std::string& text = "{}") { std::ofstream(file) << text; }

TEST(EphemeralDefaults, RemovesOnlySuitesOfProcessesThatAreGone) {
    testing::TempDir dir;
    const auto suite = [&](pid_t pid, std::string_view ext) {
        return dir.path() / (std::string(kEphemeralSuitePrefix) + std::to_string(pid) + std::string(ext));
    };
    const pid_t dead = deadPid();
    const pid_t live = getppid();
    touch(suite(dead, ".json"));
    touch(suite(dead, ".json.lock"));
    touch(suite(live, ".json"));
    touch(dir.path() / "korvanto.ephemeral.plist");  // no process id: nobody's
    touch(dir.path() / "defaults.json");                  // the user's own preferences
    touch(suite(getpid(), ".json"), R"({"lastMic":"left over"})");

    auto store = ephemeralDefaults(dir.path());
    EXPECT_FALSE(std::filesystem::exists(suite(dead, ".json")));
    EXPECT_FALSE(std::filesystem::exists(suite(dead, ".json.lock")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "korvanto.ephemeral.plist"));
    EXPECT_TRUE(std::filesystem::exists(suite(live, ".json")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "defaults.json"));
    EXPECT_EQ(store->file(), suite(getpid(), ".json"));
    EXPECT_TRUE(store->keys().empty());

    store->set("lastMic", "x");
    // A second controller of the same process keeps nothing of the first one's suite.
    EXPECT_TRUE(ephemeralDefaults(dir.path())->keys().empty());
}

}  // namespace
}  // namespace korvanto
