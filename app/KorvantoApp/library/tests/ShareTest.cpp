#include "app/KorvantoApp/library/Share.h"

#include <gtest/gtest.h>

#include <thread>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

// Files made one after another so their birth (or modification) times order them, oldest first.
void writeInOrder(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        fs::create_directories(file.parent_path());
        testing::writeText(file, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(15));  // distinct time stamps, not a timing test
    }
}

TEST(ShareLatest, TheNewestRecordingWithATrackWins) {
    testing::TempDir temp;
    const fs::path dir = temp.path();
    struct Case {
        std::string name;
        std::vector<std::string> files;  // oldest first
        std::set<std::string> withTracks;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a picture is never shared", {"a/Talk.mp4", "a/Shot.png"}, {"Talk.mp4", "Shot.png"}, "a/Talk.mp4"},
        {"a file without tracks is passed over", {"b/Old.m4a", "b/Cut.mp4"}, {"Old.m4a"}, "b/Old.m4a"},
        {"a take member one level down", {"c/Talk.mp4", "c/Demo/Demo \u2014 Ekraan.mp4"}, {"Talk.mp4", "Demo \u2014 Ekraan.mp4"},
         "c/Demo/Demo \u2014 Ekraan.mp4"},
        {"nothing qualifies", {"d/Cut.mp4", "d/Shot.png"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> files;
        for (const auto& f : c.files) files.push_back(dir / f);
        writeInOrder(files);
        std::vector<std::string> probed;
        auto probe = [&](const fs::path& file) {
            probed.push_back(file.filename().string());
            return c.withTracks.contains(file.filename().string());
        };
        const auto found = Share::latest(dir / c.files.front().substr(0, 1), probe);
        EXPECT_EQ(found, c.expected ? std::optional<fs::path>(dir / *c.expected) : std::nullopt);
        if (c.expected && !probed.empty()) {
            EXPECT_EQ(probed.back(), fs::path(*c.expected).filename().string());
        }
    }
    EXPECT_FALSE(Share::latest(dir / "missing"));
}

// The prober itself: a real audio file has a track; a file named .mp4 that is no movie has none.
TEST(ShareLatest, ProbingFindsTracks) {
    testing::TempDir temp;
    const fs::path audio = temp / "Voice.m4a";
    const auto made = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=1", "-c:a", "aac", audio.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    testing::writeText(temp / "Cut.mp4", "not a movie");
    EXPECT_TRUE(Share::hasTracks(audio));
    EXPECT_FALSE(Share::hasTracks(temp / "Cut.mp4"));
    EXPECT_EQ(Share::latest(temp.path()), audio);
}

}  // namespace
}  // namespace korvanto
