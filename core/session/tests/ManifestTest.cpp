#include "core/session/Manifest.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

Manifest sampleManifest() {
    Manifest m;
    m.created = *parseIso8601("2026-12-16T04:01:07Z");
    m.parts = {{"part-0001.mov", 0.0, "failed", "track 0 pts 1.000000: disk/full"},
               {"part-0002.mov", 1.25, "ok", std::nullopt}};
    TrackStats video;
    video.written = 30;
    video.bumped = 2;
    m.stats = {video, TrackStats{}};
    m.notes = {"writer opened in 0.12 s"};
    m.micDelaySeconds = 0.2;
    m.recordingID = "9F1A2B3C-0000-4000-8000-000000000001";
    m.hostOrigin = Manifest::HostTime(1'000'000'000, 1'000'000'000);
    m.pauses = std::vector<Manifest::PauseRecord>{
        {Manifest::HostTime(3, 1), Manifest::HostTime(5, 1)}, {Manifest::HostTime(7, 1), std::nullopt}};
    m.hostEnd = Manifest::HostTime(7, 1);
    m.reconstructed = true;
    return m;
}

const char* kMinimal = R"({"version":1,"state":"recording","created":"2026-12-16T04:01:07Z",
                           "parts":[],"stats":[],"notes":[]})";

TEST(Manifest, RoundTripsEveryFieldThroughSaveAndLoad) {
    TempDir dir;
    Manifest m = sampleManifest();
    ASSERT_TRUE(m.save(dir.path()));
    auto loaded = Manifest::load(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, m);

    std::string text = testing::readText(dir / "manifest.json");
    EXPECT_NE(text.find("disk\\/full"), std::string::npos) << "slashes are written escaped";
    EXPECT_NE(text.find("\"created\": \"2026-12-16T04:01:07Z\""), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    // Keys sorted: "created" < "finalFile"… < "version".
    EXPECT_LT(text.find("\"created\""), text.find("\"hostEnd\""));
    EXPECT_LT(text.find("\"stats\""), text.find("\"version\""));
}

TEST(Manifest, AbsentOptionalsAreLeftOutAndCountersAlwaysWritten) {
    Manifest m;
    m.stats = {TrackStats{}};
    auto text = m.encode();
    ASSERT_TRUE(text);
    for (const char* key : {"finalFile", "micDelaySeconds", "recordingID", "hostOrigin", "pauses", "hostEnd",
                            "reconstructed"})
        EXPECT_EQ(text->find(key), std::string::npos) << key;
    for (const char* key : {"written", "droppedPaused", "droppedLate", "trimmedSamples", "bumped",
                            "queueDropped", "droppedOverCeiling", "gapFilledSamples", "missingInFile"})
        EXPECT_NE(text->find(key), std::string::npos) << key;
}

TEST(Manifest, DecodingRules) {
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"minimal", kMinimal, true},
        {"version 2 reads as any other", R"({"version":2,"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"stats":[],"notes":[]})", true},
        {"no stats", R"({"version":1,"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"notes":[]})", false},
        {"no notes", R"({"version":1,"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"stats":[]})", false},
        {"no parts", R"({"version":1,"state":"x","created":"2026-12-16T04:01:07Z","stats":[],"notes":[]})", false},
        {"no created", R"({"version":1,"state":"x","parts":[],"stats":[],"notes":[]})", false},
        {"no state", R"({"version":1,"created":"2026-12-16T04:01:07Z","parts":[],"stats":[],"notes":[]})", false},
        {"no version", R"({"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"stats":[],"notes":[]})", false},
        {"fractional version", R"({"version":1.5,"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"stats":[],"notes":[]})", false},
        {"date not ISO", R"({"version":1,"state":"x","created":"yesterday","parts":[],"stats":[],"notes":[]})", false},
        {"part without status", R"({"version":1,"state":"x","created":"2026-12-16T04:01:07Z","parts":[{"file":"a","startSeconds":0}],"stats":[],"notes":[]})", false},
        {"pause without start", R"({"version":1,"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"stats":[],"notes":[],"pauses":[{}]})", false},
        {"host time timescale out of range", R"({"version":1,"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"stats":[],"notes":[],"hostEnd":{"value":1,"timescale":4294967296}})", false},
        {"unknown keys ignored", R"({"version":1,"state":"x","created":"2026-12-16T04:01:07Z","parts":[],"stats":[],"notes":[],"extra":[1,2]})", true},
        {"not JSON", "{\"version\":1,", false},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Manifest::decode(c.text).has_value(), c.loads) << c.name;
}

TEST(Manifest, CountersDefaultToZero) {
    auto m = Manifest::decode(R"({"version":1,"state":"recording","created":"2026-12-16T04:01:07Z",
        "parts":[],"stats":[{},{"written":7}],"notes":[]})");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->stats.size(), 2u);
    EXPECT_EQ(m->stats[0], TrackStats{});
    TrackStats expected;
    expected.written = 7;
    EXPECT_EQ(m->stats[1], expected);
}

TEST(Manifest, HostTimesCompareByFields) {
    EXPECT_NE(Manifest::HostTime(1, 2), Manifest::HostTime(2, 4));
    EXPECT_DOUBLE_EQ(Manifest::HostTime(1, 2).seconds(), Manifest::HostTime(2, 4).seconds());
    Manifest::PauseRecord open{Manifest::HostTime(1, 2), std::nullopt};
    EXPECT_EQ(open, (Manifest::PauseRecord{Manifest::HostTime(1, 2), std::nullopt}));
    EXPECT_NE(open, (Manifest::PauseRecord{Manifest::HostTime(1, 2), Manifest::HostTime(1, 1)}));
}

TEST(Manifest, FailedSaveLeavesOldFileAndNoTemporary) {
    TempDir dir;
    EXPECT_FALSE(Manifest().save(dir / "missing"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    Manifest good = sampleManifest();
    ASSERT_TRUE(good.save(dir.path()));
    std::string before = testing::readText(dir / "manifest.json");

    Manifest bad = good;
    bad.parts[0].startSeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(bad.save(dir.path())) << "a number that JSON cannot hold fails the save";

    // A folder we may not write into: the rename cannot happen.
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0555);
        EXPECT_FALSE(good.save(dir.path()));
        ::chmod(dir.path().c_str(), 0755);
    }
    EXPECT_EQ(testing::readText(dir / "manifest.json"), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"manifest.json"});
}

// Readers in another process must always see a complete manifest, even while it is saved constantly.
TEST(Manifest, ConcurrentReaderNeverSeesATornFile) {
    TempDir dir;
    Manifest m = sampleManifest();
    ASSERT_TRUE(m.save(dir.path()));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 400; ++i) {
            m.notes.push_back("note " + std::to_string(i) + std::string(i % 50, 'x'));
            m.save(dir.path());
        }
        ::_exit(0);
    }
    int loads = 0;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        auto loaded = Manifest::load(dir.path());
        ASSERT_TRUE(loaded) << "torn or missing manifest seen";
        ++loads;
    }
    EXPECT_GT(loads, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Manifest::load(dir.path())->notes.size(), 401u);
}

TEST(Manifest, PartNamesAndPlainFileNames) {
    Manifest m;
    EXPECT_EQ(m.nextPartFileName(), "part-0001.mov");
    m.parts.resize(11);
    EXPECT_EQ(m.nextPartFileName(), "part-0012.mov");
    EXPECT_EQ(Manifest::partFileName(12345), "part-12345.mov");
    EXPECT_TRUE(Manifest::isPlainFileName("part-0001.mov"));
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)})
        EXPECT_FALSE(Manifest::isPlainFileName(bad)) << bad;
}

TEST(Manifest, PartStartCommentsReadBackOnlyWhatTheWriterWrites) {
    for (double seconds : {0.0, 1.5, 4.533333, 86400.25}) {
        const std::string comment = Manifest::partStartComment(seconds);
        EXPECT_NEAR(Manifest::partStartFromComment(comment).value_or(-1), seconds, 1e-6) << comment;
    }
    EXPECT_EQ(Manifest::partStartComment(2), "Lumbrevix part starting at 2.000000 s");
    for (const char* other : {"", "Lumbrevix part starting at  s", "Lumbrevix part starting at -1.000000 s",
                              "Lumbrevix part starting at nan s", "Lumbrevix part starting at 1,5 s",
                              "Lumbrevix part starting at 1.5", "lumbrevix part starting at 1.5 s",
                              "Lumbrevix part starting at 1.5 s and more", "Recorded with something else"})
        EXPECT_FALSE(Manifest::partStartFromComment(other)) << other;
}

}  // namespace
}  // namespace korvanto
