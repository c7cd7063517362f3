#include "core/assembly/ManifestRebuild.h"

#include <gtest/gtest.h>

#include "core/assembly/Assembler.h"
#include "core/session/SessionBusy.h"
#include "core/session/tests/SessionFixture.h"

namespace korvanto {
namespace {

using namespace korvanto::testing;
namespace MR = ManifestRebuild;

TEST(ManifestRebuild, FolderAndPartNames) {
    struct Case {
        const char* name;
        bool matches;
    } folders[] = {{"2025-03-14 09.30.05", true},    {"2025-03-14 09.30.05 2", true},
                   {"2025-03-14 09.30.05 999999", true}, {"2025-03-14 09.30.05 0", false},
                   {"2025-03-14 09.30.05 02", false},  {"2025-03-14 09.30.05 1234567", false},
                   {"2025-03-14 9.30.05", false},      {"2025-03-14 09.30.05 ", false},
                   {"2025-03-14 09:30:05", false},     {"x2025-03-14 09.30.05", false}};
    for (const auto& c : folders) EXPECT_EQ(MR::isSessionFolderName(c.name), c.matches) << c.name;
    EXPECT_EQ(MR::partNumber("part-0001.mov"), 1);
    EXPECT_EQ(MR::partNumber("part-123456789.mov"), 123456789);
    EXPECT_FALSE(MR::partNumber("part-001.mov"));
    EXPECT_FALSE(MR::partNumber("part-1234567890.mov"));
    EXPECT_FALSE(MR::partNumber("part-00a1.mov"));
    EXPECT_FALSE(MR::partNumber("part-0001.mp4"));

    TempDir dir;
    for (const char* name : {"part-0002.mov", "part-0010.mov", "part-00001.mov", "part-0001.mov", "part-1.mov"})
        writeText(dir / name, "x");
    EXPECT_EQ(MR::partFiles(dir.path()),
              (std::vector<std::string>{"part-00001.mov", "part-0001.mov", "part-0002.mov", "part-0010.mov"}));
    EXPECT_TRUE(MR::partFiles(dir / "missing").empty());

    auto stamp = MR::stampDate("2025-03-14 09.30.05 2");
    ASSERT_TRUE(stamp);
    std::time_t t = std::chrono::system_clock::to_time_t(*stamp);
    std::tm local{};
    ::localtime_r(&t, &local);
    EXPECT_EQ(local.tm_hour, 9);
    EXPECT_EQ(local.tm_min, 30);
    EXPECT_FALSE(MR::stampDate("2025-03-14 09.30"));
}

TEST(ManifestRebuild, OwnershipTest) {
    TempDir root;
    const std::string qt = std::string("\0\0\0\x14" "ftypqt  \0\0\0\0", 16);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool subfolder;
        bool ours;
    } cases[] = {
        {"parts, manifest, outputs, hidden files",
         {{"part-0001.mov", qt}, {"manifest.json", "{"}, {"manifest.json.unreadable-2", ""}, {"final.mp4", ""},
          {"mix.mp4", ""}, {"mix.mp4.sb-abc", ""}, {"final.mp4.sb-x", ""}, {"delivered.json", ""},
          {"activity.jsonl", ""}, {"zoom-edits.json", ""}, {".recorder.lease", ""}, {".DS_Store", ""}},
         false, true},
        {"a file of a take", {{"part-0001.mov", qt}, {"take.json", "{}"}}, false, true},
        {"an unknown file", {{"part-0001.mov", qt}, {"notes.txt", ""}}, false, false},
        {"a hidden subfolder", {{"part-0001.mov", qt}}, true, false},
        {"only an empty part", {{"part-0001.mov", ""}}, false, false},
        {"a part of another brand", {{"part-0001.mov", std::string("\0\0\0\x14" "ftypisom", 12)}}, false, false},
        {"no part at all", {{"manifest.json", "{}"}}, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto dir = root / ("2025-03-14 09.30.0" + std::to_string(n++));
        std::filesystem::create_directory(dir);
        for (const auto& [name, bytes] : c.files) writeText(dir / name, bytes);
        if (c.subfolder) std::filesystem::create_directory(dir / ".cache");
        EXPECT_EQ(MR::looksLikeOurSession(dir), c.ours) << c.what;
    }
    auto named = root / "Holiday";
    std::filesystem::create_directory(named);
    writeText(named / "part-0001.mov", qt);
    EXPECT_FALSE(MR::looksLikeOurSession(named));
    // A link to a session folder is not a session folder.
    std::filesystem::create_directory_symlink(root / "2025-03-14 09.30.00", root / "2025-03-14 10.00.00");
    EXPECT_FALSE(MR::looksLikeOurSession(root / "2025-03-14 10.00.00"));
}

TEST(ManifestRebuild, SalvageReadsValuesBackFromDamagedText) {
    struct Case {
        const char* text;
        std::optional<double> micDelay;
        std::map<std::string, double> starts;
        std::optional<std::string> recordingID;
    } cases[] = {
        {R"({"micDelaySeconds" : 0.25, "recordingID": "AB-12", "parts": [{"file": "part-0001.mov", "startSeconds": 0, "status": "ok"},
            {"file":"part-0002.mov","startSeconds":10.5,"status":"ok"}, {"file":"part-0002.mov","startSeconds":3,"x":1},
            {"file":"part-0003.mov","startSeconds":-1,"status")",
         0.25, {{"part-0001.mov", 0}, {"part-0002.mov", 10.5}}, "AB-12"},
        {"{\"micDelaySeconds\": 1.5,\n\"micDelaySeconds\": 1}", std::nullopt, {}, std::nullopt},
        {"{\"micDelaySeconds\": -0.1}", std::nullopt, {}, std::nullopt},
        {"{\"micDelaySeconds\": 1\n", 1.0, {}, std::nullopt},
        {"{\"micDelaySeconds\": 0.5 x", std::nullopt, {}, std::nullopt},
        {"\"recordingID\": \"has space\" \"recordingID\":\"ok\"", std::nullopt, {}, "ok"},
        {R"({"file": "part-001.mov", "startSeconds": 2, "file": "part-0004.mov" , "startSeconds" : 2e0 ,)",
         std::nullopt, {{"part-0004.mov", 2}}, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeText(dir / "manifest.json", c.text);
        auto s = MR::salvage(dir.path());
        EXPECT_EQ(s.micDelay, c.micDelay) << c.text;
        EXPECT_EQ(s.starts, c.starts) << c.text;
        EXPECT_EQ(s.recordingID, c.recordingID) << c.text;
    }

    // Candidates: manifest.json, manifest.json.tmp, then the others in descending name order; a copy that
    // decodes whole wins with everything it holds.
    TempDir dir;
    writeText(dir / "manifest.json", "{\"created\": \"2025-03-14T08:30:05Z\", \"micDelaySeconds\": 0.5,");
    writeText(dir / "manifest.json.unreadable-2", "{\"recordingID\": \"second\"");
    writeText(dir / "manifest.json.unreadable-3", "{\"recordingID\": \"third\"");
    auto s = MR::salvage(dir.path());
    EXPECT_EQ(s.recordingID, "third");
    EXPECT_EQ(s.micDelay, 0.5);
    EXPECT_EQ(s.source, "manifest.json");
    EXPECT_EQ(s.created, parseIso8601("2025-03-14T08:30:05Z"));
    Manifest whole;
    whole.micDelaySeconds = 0.125;
    whole.hostOrigin = Manifest::HostTime(5, 1000);
    whole.parts.push_back({"part-0001.mov", 1.5, "ok", std::nullopt});
    writeText(dir / "manifest.json.tmp", *whole.encode());
    s = MR::salvage(dir.path());
    EXPECT_EQ(s.source, "manifest.json.tmp");
    EXPECT_EQ(s.micDelay, 0.125);
    EXPECT_EQ(s.hostOrigin, Manifest::HostTime(5, 1000));
    EXPECT_FALSE(s.recordingID);
    EXPECT_EQ(s.starts, (std::map<std::string, double>{{"part-0001.mov", 1.5}}));
}

TEST(ManifestRebuild, SalvageSurvivesHostileText) {
    // Long runs that a backtracking pattern engine would recurse over, on a small stack.
    TempDir dir;
    std::string digits = "{\"micDelaySeconds\": " + std::string(6 << 20, '1');
    std::string ids = "\"recordingID\": \"" + std::string(3 << 20, 'a') + "\"";
    std::string files;
    for (int i = 0; i < 100000; ++i) files += "\"file\": \"part-0001.mov\", \"startSeconds\": 1e,";
    writeText(dir / "manifest.json", digits + ids + files + "\"micDelaySeconds\": 0.5}");
    auto s = MR::salvage(dir.path());
    EXPECT_EQ(s.micDelay, 0.5);
    EXPECT_FALSE(s.recordingID);
    EXPECT_TRUE(s.starts.empty());
    // Beyond the size cap a candidate is not read at all.
    writeText(dir / "manifest.json", "{\"micDelaySeconds\": 0.5," + std::string(17 << 20, ' '));
    EXPECT_FALSE(MR::salvage(dir.path()).micDelay);
}

TEST(ManifestRebuild, KeepAsideNeverReplaces) {
    TempDir dir;
    writeText(dir / "manifest.json.unreadable", "old");
    writeText(dir / "manifest.json", "new");
    EXPECT_EQ(MR::keepAside(dir.path(), "manifest.json"), "manifest.json.unreadable-2");
    EXPECT_EQ(readText(dir / "manifest.json.unreadable"), "old");
    writeText(dir / "manifest.json.tmp", "t");
    EXPECT_EQ(MR::keepAside(dir.path(), "manifest.json.tmp"), "manifest.json.tmp.unreadable");
    EXPECT_FALSE(MR::keepAside(dir.path(), "missing"));
}

TEST(ManifestRebuild, RebuildsPlacesAndNotes) {
    TempDir root;
    PartKind kind{.seconds = 1, .systemHz = 0, .micHz = 0};
    const double length = *movieDurationSeconds(partFile(kind));
    auto dir = makeSession(root.path(), {{kind, 0}, {kind, 0}, {kind, 0}});
    // Damaged text that still names starts 0, 10 and 4: the third goes after the second's full length.
    writeText(dir / "manifest.json",
              R"({"parts": [{"file": "part-0001.mov", "startSeconds": 0, "status": "ok"},
                  {"file": "part-0002.mov", "startSeconds": 10, "status": "ok"},
                  {"file": "part-0003.mov", "startSeconds": 4, "status": "ok"}], "micDelaySeconds": 0.25, "st)");
    EXPECT_TRUE(MR::needsRebuild(dir));
    {
        SessionBusy::Scope busy(dir);
        EXPECT_FALSE(MR::needsRebuild(dir));
    }
    const auto now = *parseIso8601("2025-03-14T08:30:05Z");
    auto rebuilt = MR::rebuild(dir, now);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(Manifest::load(dir), rebuilt);
    EXPECT_EQ(rebuilt->state, "recording");
    EXPECT_EQ(rebuilt->reconstructed, true);
    EXPECT_EQ(rebuilt->micDelaySeconds, 0.25);
    ASSERT_EQ(rebuilt->parts.size(), 3u);
    EXPECT_EQ(rebuilt->parts[0].startSeconds, 0);
    EXPECT_EQ(rebuilt->parts[1].startSeconds, 10);
    EXPECT_NEAR(rebuilt->parts[2].startSeconds, 10 + length, 1e-9);
    for (const auto& p : rebuilt->parts) EXPECT_EQ(p.status, "interrupted");
    EXPECT_EQ(rebuilt->created, *MR::stampDate("2026-03-14 09.30.05"));
    EXPECT_EQ(rebuilt->notes,
              (std::vector<std::string>{
                  "manifest rebuilt 2025-03-14T08:30:05Z from 3 part file(s): the original was missing or unreadable",
                  "kept: manifest.json → manifest.json.unreadable", "values read back from manifest.json",
                  "1 part start(s) estimated: placed after the previous part's full length (gaps possible, nothing cut)",
                  "pause ledger not recoverable: the activity log falls back to its own markers"}));
    // A second rebuild finds a manifest that decodes and changes nothing.
    EXPECT_FALSE(MR::rebuild(dir, now));
    EXPECT_FALSE(MR::needsRebuild(dir));

    // Without anything to read back: placed end to end, all estimated but the first.
    auto bare = makeSession(root.path(), {{kind, 0}, {kind, 0}}, "finished", std::nullopt, "2026-03-14 09.30.06");
    std::filesystem::remove(bare / "manifest.json");
    rebuilt = MR::rebuild(bare, now);
    ASSERT_TRUE(rebuilt);
    EXPECT_NEAR(rebuilt->parts[1].startSeconds, length, 1e-9);
    EXPECT_EQ(rebuilt->notes.size(), 3u);
    EXPECT_EQ(rebuilt->notes[1].substr(0, 2), "1 ");
}

TEST(SessionBusy, CountsUsesUnderOneKey) {
    TempDir root;
    auto dir = root / "2026-03-14 09.30.05";
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory_symlink(dir, root / "link");
    SessionBusy::end(dir);  // never begun: nothing happens
    EXPECT_FALSE(SessionBusy::contains(dir));
    SessionBusy::begin(dir);
    SessionBusy::begin(root / "link");
    EXPECT_TRUE(SessionBusy::contains(root.path() / "." / "2026-03-14 09.30.05"));
    SessionBusy::end(dir);
    EXPECT_TRUE(SessionBusy::contains(dir));
    SessionBusy::end(dir);
    EXPECT_FALSE(SessionBusy::contains(root / "link"));
}

TEST(Assembler, FastStartRuleAndLimiterNote) {
    EXPECT_TRUE(Assembler::fastStartFits(1'000'000'000, 3'600'000'000.0));
    EXPECT_FALSE(Assembler::fastStartFits(1'000'000'000, 3'500'000'000.0));
    EXPECT_FALSE(Assembler::fastStartFits(0, 1'500'000'000.0));
    EXPECT_EQ(Assembler::limiterNote(2.0f, 48000), "mix: sum peaked at 6.02 dBFS, limiter held it under -1 dBFS for 1.00 s");
}

TEST(Assembler, PartBytesCountsOnlyPartMovies) {
    TempDir dir;
    writeText(dir / "part-0001.mov", std::string(100, 'x'));
    writeText(dir / "part-0002.mov", std::string(23, 'x'));
    writeText(dir / "part-0003.txt", std::string(1000, 'x'));
    writeText(dir / "x.mov", std::string(1000, 'x'));
    EXPECT_EQ(Assembler::partBytes(dir.path()), 123);
    EXPECT_EQ(Assembler::partBytes(dir / "missing"), 0);
}

}  // namespace
}  // namespace korvanto
