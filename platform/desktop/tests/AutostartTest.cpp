// The login-start entry: program paths with characters the desktop-entry rules must quote read back as
// the same path through the desktop-entry reader; a symbolic link at the entry's name is replaced, not
// followed; a folder there and an unusable autostart folder are refused with the system's error.

#include "platform/desktop/Autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/desktop/DesktopEntries.h"
#include "platform/system/Files.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class Autostart : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::ScopedEnvironment env;
    std::filesystem::path folder;
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        folder = dir.path() / "config" / "autostart";
    }
    std::optional<DesktopEntry> readBack() const {
        const auto text = readFile(folder / "org.example.App.desktop");
        if (!text) return std::nullopt;
        return parseDesktopEntry(*text, "org.example.App", "");
    }
};

TEST_F(Autostart, ProgramPathsReadBackUnchanged) {
    const std::string paths[] = {
        "/usr/bin/lumbrevix",
        "/opt/My Apps/lumbrevix",
        "/home/u/it's \"quoted\"/lumbrevix",
        "/tmp/100% $HOME `x` back\\slash/lumbrevix",
    };
    for (const std::string& program : paths) {
        SCOPED_TRACE(program);
        ASSERT_EQ(setAutostart("org.example.App", "Lumbrevix", program, true), 0);
        const auto entry = readBack();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, "Lumbrevix");
        EXPECT_EQ(entry->program, program);
        EXPECT_EQ(entry->executable, "lumbrevix");
        // Through the index as the desktop reads it.
        const auto index = DesktopEntryIndex::load({folder}, "");
        ASSERT_TRUE(index.byId("org.example.App"));
        EXPECT_EQ(index.byId("org.example.App")->program, program);
    }
    // The Exec line of the quoting rules, written out once.
    EXPECT_EQ(desktopExecArgument("/a b/%\"$`\\"), "\"/a b/%%\\\\\"\\\\$\\\\`\\\\\\\\\"");
}

TEST_F(Autostart, OffRemovesAndLinksAreReplacedNotFollowed) {
    EXPECT_EQ(setAutostart("org.example.App", "Lumbrevix", "/usr/bin/x", false), 0);  // nothing there: fine
    std::filesystem::create_directories(folder);
    const auto target = dir.path() / "elsewhere.desktop";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, folder / "org.example.App.desktop");
    ASSERT_EQ(setAutostart("org.example.App", "Lumbrevix", "/usr/bin/x", true), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "org.example.App.desktop"));
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_EQ(readBack()->program, "/usr/bin/x");

    std::filesystem::remove(folder / "org.example.App.desktop");
    std::filesystem::create_symlink(target, folder / "org.example.App.desktop");
    ASSERT_EQ(setAutostart("org.example.App", "Lumbrevix", "/usr/bin/x", false), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "org.example.App.desktop")));
    EXPECT_EQ(readFile(target), "keep");
}

TEST_F(Autostart, RefusalsCarryTheSystemError) {
    std::filesystem::create_directories(folder / "org.example.App.desktop" / "inside");
    EXPECT_EQ(setAutostart("org.example.App", "Lumbrevix", "/usr/bin/x", true), EISDIR);
    EXPECT_EQ(setAutostart("org.example.App", "Lumbrevix", "/usr/bin/x", false), EISDIR);
    EXPECT_TRUE(std::filesystem::exists(folder / "org.example.App.desktop" / "inside"));

    // The autostart folder's place taken by a file.
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    EXPECT_NE(setAutostart("org.example.App", "Lumbrevix", "/usr/bin/x", true), 0);
    EXPECT_EQ(readFile(folder), "not a folder");
}

}  // namespace
}  // namespace korvanto
