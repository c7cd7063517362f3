#include "app/KorvantoApp/text/Product.h"

#include <gtest/gtest.h>

#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class ProductTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "APP_SANDBOX_CONTAINER_ID"}) {
            environment.set(name, std::nullopt);
        }
    }

    testing::TempDir home;
    testing::ScopedEnvironment environment;
};

TEST_F(ProductTest, FoldersFollowTheXdgRules) {
    const auto h = home.path();
    EXPECT_EQ(Product::userHome(), h);
    EXPECT_EQ(Product::moviesFolder(), h / "Videos");
    EXPECT_EQ(Product::appSupportFolder(), h / ".local/share/org.lumbrevix.Lumbrevix");
    EXPECT_EQ(Product::logsFolder(), h / ".local/state/Lumbrevix");
    EXPECT_EQ(Product::defaultsFile(), h / ".config/org.lumbrevix.Lumbrevix/defaults.json");
    EXPECT_EQ(Product::legacyDefaultsFile(), h / ".config/org.korvanto.Korvanto/defaults.json");

    environment.set("XDG_DATA_HOME", "/data");
    environment.set("XDG_STATE_HOME", "relative/ignored");
    environment.set("XDG_CONFIG_HOME", (h / "cfg").string());
    EXPECT_EQ(Product::appSupportFolder(), std::filesystem::path("/data/org.lumbrevix.Lumbrevix"));
    EXPECT_EQ(Product::logsFolder(), h / ".local/state/Lumbrevix");

    std::filesystem::create_directories(h / "cfg");
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Videod\"\n", h / "Videod"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_VIDEOS_DIR=\"/media/my \\\"clips\\\"\"\n",
         "/media/my \"clips\""},
        {"XDG_VIDEOS_DIR=\"$HOME/\"\n", h / "Videos"},  // the home itself means "disabled"
        {"XDG_VIDEOS_DIR=relative\n", h / "Videos"},
        {"", h / "Videos"},
    };
    for (const auto& [text, folder] : cases) {
        testing::writeText(h / "cfg" / "user-dirs.dirs", text);
        EXPECT_EQ(Product::moviesFolder(), folder) << text;
    }
}

TEST_F(ProductTest, DefaultRecordingsFolder) {
    const auto movies = home.path() / "Videos";
    std::filesystem::create_directories(movies);
    EXPECT_EQ(Product::defaultFolder(), movies / "Lumbrevix");  // nothing exists yet

    std::filesystem::create_directory(home.path() / "elsewhere");
    std::filesystem::create_directory_symlink(home.path() / "elsewhere", movies / "Korvanto");
    EXPECT_EQ(Product::defaultFolder(), movies / "Lumbrevix");  // a link is not the older folder
    std::filesystem::remove(movies / "Korvanto");

    std::filesystem::create_directory(movies / "Korvanto");
    EXPECT_EQ(Product::defaultFolder(), movies / "Korvanto");
    testing::writeText(movies / "Lumbrevix", "a plain file");
    EXPECT_EQ(Product::defaultFolder(), movies / "Lumbrevix");

    EXPECT_FALSE(Product::migrationRoot());
    EXPECT_TRUE(Product::publishMigrationRoot(movies / "Korvanto"));
    EXPECT_FALSE(Product::publishMigrationRoot("/other"));
    EXPECT_EQ(Product::defaultFolder(), movies / "Korvanto");
}

TEST_F(ProductTest, NamesAndSandbox) {
    EXPECT_EQ(Product::name, "Lumbrevix");
    EXPECT_EQ(Product::legacyDirectName, "Korvanto");
    EXPECT_EQ(Product::dataID, Product::directBundleID);
    EXPECT_FALSE(Product::isSandboxed());
    environment.set("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_TRUE(Product::isSandboxed());
    environment.set("APP_SANDBOX_CONTAINER_ID", std::nullopt);
    environment.set("FLATPAK_ID", "org.lumbrevix.Lumbrevix");
    EXPECT_TRUE(Product::isSandboxed());
}

}  // namespace
}  // namespace korvanto
