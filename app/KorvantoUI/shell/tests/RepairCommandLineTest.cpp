// `lumbrevix --repair`, `--verify` and `--mixdown` run as a user runs them: the program itself, in the
// language the environment asks for, judged by its output and exit status.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/RepairCorpus.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

// The program with only LANGUAGE and LANG choosing its language.
testing::CommandResult lumbrevix(const std::string& language, std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "-u", "LC_ALL", "-u", "LC_MESSAGES", "LANGUAGE=" + language,
                                     "LANG=C.UTF-8", std::string(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runCommand(argv);
}

// Each case's folder, and the healthy movies the rescues and mix-downs start from, made in it on demand.
class RepairCommandLine : public ::testing::Test {
protected:
    // Two seconds with two stereo sound tracks at `good`, and the same without sound at `silent`.
    void makeMovies() {
        testing::CorpusSpec spec;
        spec.seconds = 2;
        spec.audio = testing::CorpusAudio::twoTracks;
        ASSERT_TRUE(testing::makeSource(spec, good));
        spec.audio = testing::CorpusAudio::none;
        ASSERT_TRUE(testing::makeSource(spec, silent));
    }

    testing::TempDir dir;
    const fs::path good = dir / "good.mp4", silent = dir / "silent.mp4";
};

TEST_F(RepairCommandLine, PathsThatAreNoFileAreNamedForWhatTheyAre) {
    fs::create_directories(dir / "Folder.mp4");
    fs::create_symlink(dir / "gone.mp4", dir / "Link.mp4");
    struct Case {
        fs::path path;
        std::string language;
        std::string sentence;
    };
    std::vector<Case> cases = {
        {dir / "Missing.mp4", "en", "The file was not found – check its name and folder."},
        {dir / "Missing.mp4", "et", "Faili ei leitud – kontrolli nime ja kausta."},
        {dir / "Folder.mp4", "en", "This is a folder, not a video file – choose a video inside it."},
        {dir / "Folder.mp4", "et", "See on kaust, mitte videofail – vali kaustast üks video."},
        {dir / "Link.mp4", "en", "This is a link that points nowhere – the file it pointed to is gone."},
        {dir / "Link.mp4", "et", "See on link, mis ei osuta ühelegi failile – faili, kuhu see viitas, enam ei ole."},
        {dir / "Link.mp4", "es", "Es un enlace que no apunta a nada: el archivo al que apuntaba ya no existe."},
    };
    if (::geteuid() != 0) {  // root reads any file
        testing::writeText(dir / "Locked.mp4", "x");
        fs::permissions(dir / "Locked.mp4", fs::perms::none);
        cases.push_back({dir / "Locked.mp4", "en", "The file cannot be read: no permission to write or read there."});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " " + c.language);
        const auto repaired = lumbrevix(c.language, {"--repair", c.path.string()});
        EXPECT_EQ(repaired.output, c.sentence + "\n");
        EXPECT_EQ(repaired.exitCode, 1);
        // The stages say the same about their input, after the path.
        const auto verified = lumbrevix(c.language, {"--verify", c.path.string()});
        EXPECT_EQ(verified.errors, "lumbrevix: " + c.path.string() + ": " + c.sentence + "\n");
        EXPECT_NE(verified.exitCode, 0);
        const auto mixed = lumbrevix(c.language, {"--mixdown", c.path.string(), (dir / "out.mp4").string()});
        EXPECT_EQ(mixed.errors, "lumbrevix: " + c.path.string() + ": " + c.sentence + "\n");
        EXPECT_NE(mixed.exitCode, 0);
    }
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

TEST_F(RepairCommandLine, AFailedCheckFailsAndFfmpegKeepsItsNotesToItself) {
    testing::writeText(dir / "garbage.mp4", std::string(4096, 'x'));
    const auto garbage = lumbrevix("en", {"--verify", (dir / "garbage.mp4").string()});
    EXPECT_EQ(garbage.exitCode, 1) << garbage.output;
    EXPECT_NE(garbage.output.find("\"videoError\""), std::string::npos) << garbage.output;

    // A healthy movie with two sound tracks, checked, mixed down and, cut, rescued with its sound mixed:
    // FFmpeg's encoder statistics ("[aac @ 0x…] Qavg: …") stay out of the terminal.
    ASSERT_NO_FATAL_FAILURE(makeMovies());
    const auto checked = lumbrevix("en", {"--verify", good.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    const auto mixed = lumbrevix("en", {"--mixdown", good.string(), (dir / "mixed.mp4").string()});
    EXPECT_EQ(mixed.exitCode, 0) << mixed.errors;
    EXPECT_EQ(mixed.errors, "");
    const fs::path cut = dir / "cut.mp4";
    fs::copy_file(good, cut);
    ASSERT_TRUE(testing::cutTail(cut, 0.9));
    const auto rescued = lumbrevix("en", {"--repair", cut.string(), "--reference", good.string(), "--mix"});
    EXPECT_EQ(rescued.exitCode, 0) << rescued.output;
    EXPECT_EQ(rescued.output.rfind("Rescued: ", 0), 0u) << rescued.output;
    EXPECT_EQ(rescued.errors.find("[aac @"), std::string::npos) << rescued.errors;
    EXPECT_EQ(rescued.errors.find("Qavg"), std::string::npos) << rescued.errors;

    // A mix-down that cannot be made says why.
    const auto noSound = lumbrevix("en", {"--mixdown", silent.string(), (dir / "never.mp4").string()});
    EXPECT_EQ(noSound.exitCode, 1);
    EXPECT_EQ(noSound.errors, "lumbrevix: mix-down failed: no sound track\n");
}

// What the modes write is in the session's language: the rescued copy's mark and a mix-down's failure.
TEST_F(RepairCommandLine, TheRescuedCopysNameAndAMixDownsFailureAreInTheSessionsLanguage) {
    ASSERT_NO_FATAL_FAILURE(makeMovies());
    testing::writeText(dir / "garbage.mp4", std::string(4096, 'x'));
    struct Case {
        std::string language;
        std::string rescued;  // the copy's name
        std::string noSound, unreadable;
    };
    const Case cases[] = {
        {"et", "cut-et (päästetud).mp4", "heli kokkusegamine ebaõnnestus: helirada puudub",
         "heli kokkusegamine ebaõnnestus: fail pole loetav video"},
        {"en", "cut-en (rescued).mp4", "mix-down failed: no sound track", "mix-down failed: not a readable movie"},
        {"es", "cut-es (rescatado).mp4", "la mezcla del sonido falló: no hay pista de sonido",
         "la mezcla del sonido falló: el archivo no es un vídeo legible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const fs::path cut = dir / ("cut-" + c.language + ".mp4");
        fs::copy_file(good, cut);
        ASSERT_TRUE(testing::cutTail(cut, 0.9));
        const auto rescued = lumbrevix(c.language, {"--repair", cut.string(), "--reference", good.string()});
        EXPECT_EQ(rescued.exitCode, 0) << rescued.output;
        EXPECT_TRUE(fs::exists(dir / c.rescued)) << rescued.output;
        EXPECT_NE(rescued.output.find(c.rescued), std::string::npos) << rescued.output;
        const auto noSound = lumbrevix(c.language, {"--mixdown", silent.string(), (dir / "never.mp4").string()});
        EXPECT_EQ(noSound.exitCode, 1);
        EXPECT_EQ(noSound.errors, "lumbrevix: " + c.noSound + "\n");
        const auto unreadable =
            lumbrevix(c.language, {"--mixdown", (dir / "garbage.mp4").string(), (dir / "never.mp4").string()});
        EXPECT_EQ(unreadable.exitCode, 1);
        EXPECT_EQ(unreadable.errors, "lumbrevix: " + c.unreadable + "\n");
    }
    EXPECT_FALSE(fs::exists(dir / "never.mp4"));
}

// A rescue prints the user's line alone; the rescue's notes for developers follow it only with --verbose.
TEST_F(RepairCommandLine, ARescueSaysOneLineAndItsNotesOnlyWhenAskedFor) {
    ASSERT_NO_FATAL_FAILURE(makeMovies());
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "plain");
        const fs::path cut = dir / (verbose ? "cut-verbose.mp4" : "cut-plain.mp4");
        fs::copy_file(good, cut);
        ASSERT_TRUE(testing::cutTail(cut, 0.9));
        std::vector<std::string> args = {"--repair", cut.string(), "--reference", good.string()};
        if (verbose) args.push_back("--verbose");
        const auto rescued = lumbrevix("en", args);
        EXPECT_EQ(rescued.exitCode, 0) << rescued.output;
        std::vector<std::string> lines;
        std::istringstream output(rescued.output);
        for (std::string line; std::getline(output, line);) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("Rescued: ", 0), 0u) << rescued.output;
        if (verbose) {
            EXPECT_GE(lines.size(), 2u) << rescued.output;
            EXPECT_TRUE(std::all_of(lines.begin() + 1, lines.end(), [](const std::string& l) { return l.rfind("note: ", 0) == 0; }))
                << rescued.output;
        } else {
            EXPECT_EQ(lines.size(), 1u) << rescued.output;
        }
    }
}

// What `--verify` says did not read back is in the session's language, as its other texts are.
TEST_F(RepairCommandLine, WhatDidNotReadBackIsInTheSessionsLanguage) {
    testing::writeText(dir / "garbage.mp4", std::string(4096, 'x'));
    const fs::path sound = dir / "sound.m4a";
    const auto made = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=1", "-c:a", "aac", sound.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    struct Case {
        std::string language;
        fs::path file;
        std::string videoError;
    };
    const Case cases[] = {
        {"et", dir / "garbage.mp4", "kestus puudub"},     {"en", dir / "garbage.mp4", "no duration"},
        {"es", dir / "garbage.mp4", "sin duración"},      {"et", sound, "videorada puudub"},
        {"en", sound, "no video track"},                  {"es", sound, "no hay pista de vídeo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + " " + c.file.filename().string());
        const auto verified = lumbrevix(c.language, {"--verify", c.file.string()});
        EXPECT_EQ(verified.exitCode, 1) << verified.output;
        const auto json = nlohmann::json::parse(verified.output, nullptr, false);
        ASSERT_TRUE(json.is_object()) << verified.output;
        EXPECT_EQ(json.value("videoError", std::string()), c.videoError) << verified.output;
    }
}

}  // namespace
}  // namespace korvanto
