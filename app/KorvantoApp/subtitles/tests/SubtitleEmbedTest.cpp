#include "app/KorvantoApp/subtitles/SubtitleEmbed.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <clocale>
#include <mutex>

#include "app/KorvantoApp/text/Localizer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

TEST(SrtReading, TimesAndBlocks) {
    struct Time {
        const char* text;
        std::optional<double> seconds;
    };
    for (const Time& t : {Time{"00:01:02,500", 62.5}, Time{"01:02.5", 62.5}, Time{"00:01:02.500", 62.5},
                          Time{" 00:00:01,500 X1:100", 1.5}, Time{"1:2:3:4", std::nullopt}, Time{"00:0a:01", std::nullopt},
                          Time{"", std::nullopt}, Time{"5", std::nullopt}, Time{"00:61:00", 3660.0}})
        EXPECT_EQ(SubtitleEmbed::seconds(t.text), t.seconds) << t.text;

    const std::string plain =
        "2\n00:00:03,000 --> 00:00:04,000\nlater\n\n"
        "1\n00:01:02,500 --> 00:01:05,000 X1:100 X2:600\n<i>first</i> line\nsecond line\n\n"
        "3\n00:00:05,000 --> 00:00:05,000\nnot after its start\n\n"
        "4\n00:00:06,000 --> 00:00:07,000\n\n"
        "5\n00:00:08,000 --> 00:00:09,000 --> 00:00:10,000\ntwo arrows\n\n"
        "6\n1:2:3:4 --> 00:00:11,000\nbad time\n\n"
        "7\n00:00:00,500 --> 00:00:01,000\nkept\n\nafter an empty line\n";
    const std::vector<SubtitleCue> expected = {
        {0.5, 1.0, "kept\nafter an empty line"}, {3, 4, "later"}, {62.5, 65, "<i>first</i> line\nsecond line"}};
    EXPECT_EQ(SubtitleEmbed::parseSRT(plain), expected);
    std::string windows = "\xEF\xBB\xBF";
    for (char c : plain) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(SubtitleEmbed::parseSRT(windows), expected);
    EXPECT_TRUE(SubtitleEmbed::parseSRT("").empty());

    // A comma-decimal locale that really loads changes nothing.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "et_EE.UTF-8"), nullptr) << "the et_EE locale must be generated";
    EXPECT_EQ(SubtitleEmbed::seconds("00:00:01,500"), 1.5);
    EXPECT_EQ(SubtitleEmbed::seconds("00:00:01.500"), 1.5);
    std::setlocale(LC_NUMERIC, old.c_str());
}

// Where a cue's text ends and the next block begins, and which cue number a block that does not read is
// named by: the file's own.
TEST(SrtReading, EmptyLinesInATextAndTheFilesOwnNumbers) {
    using Reason = SrtProblem::Reason;
    const std::string text =
        "1\n00:00:01,000 --> 00:00:02,000\nfirst speaker\n\nstill the first cue\n\n\n"
        "2\n00:00:03,000 --> 00:00:04,000\nsecond\n\n"
        "00:00:05,000 --> 00:00:06,000\nwithout a number\n\n"
        "14\nits timing line is lost\n\n"
        "15\n00:00:07,000 --> 00:00:0a,000\nbad end\n\n"
        "16\n00:00:08,000 --> 00:00:09,000\nlast\n";
    EXPECT_EQ(SubtitleEmbed::readSRT(text),
              (std::vector<SubtitleEmbed::SrtCue>{{{1, 2, "first speaker\nstill the first cue"}, 1, 2},
                                                  {{3, 4, "second"}, 2, 9},
                                                  {{5, 6, "without a number"}, 0, 12},
                                                  {{8, 9, "last"}, 16, 23}}));
    EXPECT_EQ(SubtitleEmbed::srtProblems(text),
              (std::vector<SrtProblem>{{Reason::noTiming, 15, 0, 14}, {Reason::badTime, 19, 0, 15}}));
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(SubtitleEmbed::leftOutText({Reason::noTiming, 15, 0, 14}),
              "lõik 14 (rida 15): pole ajarida (00:00:01,000 --> 00:00:02,000)");
    EXPECT_EQ(SubtitleEmbed::leftOutText({Reason::badTime, 3, 0, 0}), "rida 3: aega ei saa lugeda");
    // Text before the first cue is a block of its own; a negative time does not read.
    EXPECT_EQ(SubtitleEmbed::srtProblems("a title\n\n3\n00:00:-01,000 --> 00:00:02,000\nTere\n"),
              (std::vector<SrtProblem>{{Reason::noTiming, 1, 0, 0}, {Reason::badTime, 4, 0, 3}}));
}

TEST(SrtReading, TimelineTrackBytesAndLanguages) {
    using Entry = SubtitleEmbed::TimelineEntry;
    // Overlapping cues are shown together, split at every start and end, one line each in start order.
    EXPECT_EQ(SubtitleEmbed::timeline({{1, 3, "A"}, {2, 4, "B"}}, 5),
              (std::vector<Entry>{{0, 1, ""}, {1, 2, "A"}, {2, 3, "A\nB"}, {3, 4, "B"}, {4, 5, ""}}));
    EXPECT_EQ(SubtitleEmbed::timeline({{2, 3.5, "seitse"}, {2, 3, "kaheksa"}}, 5),
              (std::vector<Entry>{{0, 2, ""}, {2, 3, "seitse\nkaheksa"}, {3, 3.5, "seitse"}, {3.5, 5, ""}}));
    EXPECT_EQ(SubtitleEmbed::timeline({{1.5, 5, "pikk"}, {2, 2.8, "lühike sees"}}, 5),
              (std::vector<Entry>{{0, 1.5, ""}, {1.5, 2, "pikk"}, {2, 2.8, "pikk\nlühike sees"}, {2.8, 5, "pikk"}}));
    // A short cue keeps its time; one after the end or within one millisecond is not in the track, one
    // past the end is cut there.
    EXPECT_EQ(SubtitleEmbed::timeline({{1, 1.03, "short"}, {2.0001, 2.0004, "none"}, {4.5, 6, "cut"}, {6, 7, "after"}}, 5),
              (std::vector<Entry>{{0, 1, ""}, {1, 1.03, "short"}, {1.03, 4.5, ""}, {4.5, 5, "cut"}}));
    EXPECT_EQ(SubtitleEmbed::timeline({}, 0.0005), std::vector<Entry>{});
    using Reason = SrtProblem::Reason;
    struct Fit {
        SubtitleCue cue;
        std::optional<Reason> fit;
    };
    for (const Fit& f : {Fit{{1, 1.03, ""}, std::nullopt}, Fit{{4.5, 5, ""}, std::nullopt}, Fit{{4.5, 5.0004, ""}, std::nullopt},
                         Fit{{4.5, 5.001, ""}, Reason::cutAtEnd}, Fit{{5, 6, ""}, Reason::afterEnd},
                         Fit{{4.9996, 6, ""}, Reason::afterEnd}, Fit{{2.0001, 2.0004, ""}, Reason::tooShort}})
        EXPECT_EQ(SubtitleEmbed::trackFit(f.cue, 5), f.fit) << f.cue.start << " " << f.cue.end;

    const std::string big = SubtitleEmbed::textDescription(1920, 1080);
    ASSERT_EQ(big.size(), 68u);
    const std::string head("\x00\x00\x00\x44tx3g\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x01\xFF\x00\x00\x00\x00", 26);
    EXPECT_EQ(big.substr(0, 26), head);
    EXPECT_EQ(big.substr(26, 8), std::string("\x03\x60\x00\x00\x04\x38\x07\x80", 8));  // 864, 0, 1080, 1920
    EXPECT_EQ(big.substr(34, 12), std::string("\x00\x00\x00\x00\x00\x01\x00\x36\xFF\xFF\xFF\xFF", 12));  // font 54
    EXPECT_EQ(big.substr(46), std::string("\x00\x00\x00\x16" "ftab\x00\x01\x00\x01\x09" "Helvetica", 22));
    EXPECT_EQ(static_cast<unsigned char>(SubtitleEmbed::textDescription(640, 200)[41]), 12);

    struct Tag {
        const char* tag;
        const char* code;
    };
    for (const Tag& t : {Tag{"et-EE", "est"}, Tag{"ET", "est"}, Tag{"pt_BR", "por"}, Tag{"gsw-CH", "und"}, Tag{"", "und"},
                         Tag{"en-US", "eng"}})
        EXPECT_EQ(SubtitleEmbed::iso639_2(t.tag), t.code) << t.tag;
    EXPECT_EQ(SubtitleEmbed::sampleBytes("Tere"), std::string("\x00\x04Tere", 6));
    EXPECT_EQ(SubtitleEmbed::sampleBytes(""), std::string("\x00\x00", 2));
    EXPECT_EQ(SubtitleEmbed::sampleBytes(std::string(70000, 'a')).size(), 65537u);
}

class EmbedJob : public ::testing::Test {
protected:
    fs::path movie(const std::string& name, std::vector<std::string> extra = {}) {
        const fs::path path = dir_ / name;
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3",
                                         "-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac"}) argv.push_back(a);
        argv.push_back(path.string());
        EXPECT_EQ(testing::runCommand(argv).exitCode, 0);
        return path;
    }
    SubtitleEmbed::EmbedOutcome run(const fs::path& source, const fs::path& srt, const fs::path& destination,
                                    std::function<bool()> cancelled = {}) {
        SubtitleEmbed::EmbedRequest request{source, srt, destination, std::string("et-EE"), std::move(cancelled),
                                            [this](double p) {
                                                std::lock_guard lock(mutex_);
                                                progress_.push_back(p);
                                            }};
        return SubtitleEmbed::embed(request);
    }
    std::string md5(const fs::path& file, const char* stream) {
        return testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", stream, "-c", "copy", "-f", "framemd5", "-"})
            .output;
    }
    testing::TempDir dir_;
    std::mutex mutex_;
    std::vector<double> progress_;
};

TEST_F(EmbedJob, CopiesEveryTrackAndAddsTimedTextLast) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        std::string copyName;
    };
    const std::vector<Case> cases = {
        {"Talk.mp4", {"-map", "0:v", "-map", "1:a", "-metadata:s:a:0", "language=eng"}, "Talk (subtiitritega).mp4"},
        {"clip.MOV", {"-map", "0:v", "-map", "1:a"}, "clip (subtiitritega).MOV"},
        {"Two.mp4", {"-map", "0:v", "-map", "0:v", "-map", "1:a"}, "Two (subtiitritega).mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress_.clear();
        fs::path source = movie(c.name, c.extra);
        if (c.name == "Two.mp4") {  // a rotated picture: FFmpeg 5.1 sets the matrix only when copying
            const fs::path turned = dir_ / "Turned.mp4";
            ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-i", source.string(), "-map", "0", "-c", "copy",
                                           "-metadata:s:v:0", "rotate=90", turned.string()})
                          .exitCode,
                      0);
            fs::rename(turned, source);
        }
        fs::path srt = source;
        srt.replace_extension("srt");
        testing::writeText(srt, "1\n00:00:00,500 --> 00:00:01,500\nTere\n\n2\n00:00:02,000 --> 00:00:02,800\nõhtust\n");
        if (c.name == "Talk.mp4") testing::writeText(dir_ / "Talk.vtt", "WEBVTT\n\n");
        testing::writeText(dir_ / "Talk.txt", "transcript");
        const fs::path destination = SubtitleEmbed::destination(source);
        ASSERT_EQ(destination.filename(), c.copyName);
        const std::string before = testing::readText(source);
        const auto outcome = run(source, srt, destination);
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(outcome.copy, destination);
        EXPECT_EQ(testing::readText(source), before) << "the source never changes";

        const auto probe = testing::probeMedia(destination);
        ASSERT_TRUE(probe);
        const auto& streams = (*probe)["streams"];
        const std::size_t videos = c.name == "Two.mp4" ? 2 : 1;
        ASSERT_EQ(streams.size(), videos + 2);
        for (std::size_t i = 0; i < videos; ++i) EXPECT_EQ(streams[i]["codec_type"], "video");
        EXPECT_EQ(streams[videos]["codec_type"], "audio");
        EXPECT_EQ(streams[videos + 1]["codec_name"], "mov_text");
        EXPECT_EQ(streams[videos + 1]["tags"]["language"], "est");
        if (c.name == "Talk.mp4") {
            EXPECT_EQ(streams[videos]["tags"]["language"], "eng");
        }
        if (c.name == "Two.mp4") {
            const auto rotation = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "stream_side_data=rotation", "-of", "csv=p=0", destination.string()});
            EXPECT_NE(rotation.output.find("90"), std::string::npos) << rotation.output;
        }
        for (const char* stream : {"0:v", "0:a"}) EXPECT_EQ(md5(destination, stream), md5(source, stream)) << stream;
        const auto cues = testing::runCommand({"ffmpeg", "-v", "error", "-i", destination.string(), "-map", "0:s", "-f", "srt", "-"});
        // FFmpeg's decoder wraps each text in the sample entry's font.
        EXPECT_NE(cues.output.find("00:00:00,500 --> 00:00:01,500\n<font face=\"Helvetica\" size=\"12\">Tere</font>"),
                  std::string::npos)
            << cues.output;
        EXPECT_NE(cues.output.find("00:00:02,000 --> 00:00:02,800\n<font face=\"Helvetica\" size=\"12\">õhtust</font>"),
                  std::string::npos)
            << cues.output;

        // The tx3g sample entry is exactly the 68 bytes (no btrt box), tagged tx3g in both containers.
        const std::string bytes = testing::readText(destination);
        const auto at = bytes.find("tx3g");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(bytes.substr(at - 4, 4), std::string("\x00\x00\x00\x44", 4));
        EXPECT_EQ(bytes.substr(at + 55, 9), "Helvetica");

        fs::path srtCopy = destination, vttCopy = destination, txtCopy = destination;
        srtCopy.replace_extension("srt");
        vttCopy.replace_extension("vtt");
        txtCopy.replace_extension("txt");
        EXPECT_TRUE(fs::exists(srtCopy));
        EXPECT_EQ(fs::exists(vttCopy), c.name == "Talk.mp4");
        EXPECT_FALSE(fs::exists(txtCopy));
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.back(), 1.0);
        for (std::size_t i = 0; i + 1 < progress_.size(); ++i) EXPECT_LE(progress_[i], 0.99);
        EXPECT_FALSE(fs::exists(dir_ / ("." + destination.filename().string() + ".partial")));
    }
}

// The copy's subtitle track as FFmpeg reads it back: "start --> end text" per shown cue (gaps left out),
// the decoder's font wrapping taken off, lines joined by "|".
std::vector<std::string> shownCues(const fs::path& copy) {
    const std::string srt =
        testing::runCommand({"ffmpeg", "-v", "error", "-i", copy.string(), "-map", "0:s", "-f", "srt", "-"}).output;
    std::vector<std::string> cues;
    std::size_t at = 0;
    while ((at = srt.find(" --> ", at)) != std::string::npos) {
        const std::size_t lineStart = srt.rfind('\n', at) + 1, lineEnd = srt.find('\n', at);
        std::size_t textEnd = srt.find("\n\n", lineEnd);
        std::string text = srt.substr(lineEnd + 1, textEnd == std::string::npos ? std::string::npos : textEnd - lineEnd - 1);
        for (const char* tag : {"<font face=\"Helvetica\" size=\"12\">", "</font>"})
            for (std::size_t t; (t = text.find(tag)) != std::string::npos;) text.erase(t, std::strlen(tag));
        std::erase(text, '\r');  // FFmpeg's SubRip writer ends a text's inner lines with CR LF
        std::replace(text.begin(), text.end(), '\n', '|');
        if (!text.empty()) cues.push_back(srt.substr(lineStart, lineEnd - lineStart) + " " + text);
        at = lineEnd;
    }
    return cues;
}

// Every cue of the file is in the copy for its whole time, cues that overlap shown together, or it is
// named in the outcome with why.
TEST_F(EmbedJob, EveryCueIsShownForItsWholeTimeOrNamed) {
    using Reason = SrtProblem::Reason;
    const fs::path source = movie("Talk.mp4", {"-map", "0:v"});  // exactly 3 s
    struct Case {
        const char* name;
        std::string srt;
        std::vector<std::string> shown;
        std::vector<SrtProblem> leftOut;
    };
    const Case cases[] = {
        {"the same start",
         "1\n00:00:01,000 --> 00:00:02,500\nseitse\n\n2\n00:00:01,000 --> 00:00:02,000\nkaheksa\n",
         {"00:00:01,000 --> 00:00:02,000 seitse|kaheksa", "00:00:02,000 --> 00:00:02,500 seitse"},
         {}},
        {"a long cue holding a short one",
         "1\n00:00:00,500 --> 00:00:02,500\npikk\n\n2\n00:00:01,000 --> 00:00:01,800\nlühike sees\n",
         {"00:00:00,500 --> 00:00:01,000 pikk", "00:00:01,000 --> 00:00:01,800 pikk|lühike sees",
          "00:00:01,800 --> 00:00:02,500 pikk"},
         {}},
        {"cues the video cannot show whole",
         "1\n00:00:00,500 --> 00:00:00,530\nlühike\n\n2\n00:00:01,000 --> 00:00:01,000\nnull\n\n"
         "3\n00:00:01,5001 --> 00:00:01,5004\nalla millisekundi\n\n4\n00:00:02,500 --> 00:00:03,600\nlõpu üle\n\n"
         "5\n00:00:03,200 --> 00:00:04,000\npärast lõppu\n",
         {"00:00:00,500 --> 00:00:00,530 lühike", "00:00:02,500 --> 00:00:03,000 lõpu üle"},
         {{Reason::endBeforeStart, 6, 0, 2}, {Reason::tooShort, 10, 0, 3, 3000}, {Reason::cutAtEnd, 14, 0, 4, 3000},
          {Reason::afterEnd, 18, 0, 5, 3000}}},
        {"an empty line inside a text, then a block that does not read",
         "1\n00:00:00,500 --> 00:00:01,500\nesimene\n\nveel esimene\n\n2\n00:00:02,000 --> 00:00:02,500\nteine\n\n"
         "3\n00:00:02,600 --> kolm\nkolmas\n",
         {"00:00:00,500 --> 00:00:01,500 esimene|veel esimene", "00:00:02,000 --> 00:00:02,500 teine"},
         {{Reason::badTime, 12, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeText(dir_ / "Talk.srt", c.srt);
        const fs::path copy = dir_ / "Talk (subtiitritega).mp4";
        const auto outcome = run(source, dir_ / "Talk.srt", copy);
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(shownCues(copy), c.shown);
        EXPECT_EQ(outcome.leftOut, c.leftOut);
        fs::remove(copy);
        fs::remove(dir_ / "Talk (subtiitritega).srt");
    }
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(SubtitleEmbed::leftOutText({Reason::cutAtEnd, 14, 0, 4, 3000}),
              "lõik 4 (rida 14): kestab üle video lõpu ja on näha ainult selleni (00:00:03,000)");
}

TEST_F(EmbedJob, BadInputEndsWithItsTextAndLeavesNothing) {
    const fs::path source = movie("Talk.mp4", {"-map", "0:v", "-map", "1:a"});
    // A subtitle file that gives no subtitle is named with its first bad line and what is wrong there.
    struct Case {
        std::string srtBytes;
        std::string text;
    };
    const std::string head = "Subtiitrifaili „Talk.srt“ ei saa lugeda: ";
    for (const Case& c : {
             Case{" \n\n", "Subtiitrifail „Talk.srt“ on tühi."},
             Case{"1\n00:00:00,500 --> 00:00:01,500\n\xff\xfe bad\n", head + "real 3 ei ole UTF-8 tekst."},
             Case{"no blocks at all", head + "real 1 algaval lõigul pole ajarida (00:00:01,000 --> 00:00:02,000)."},
             Case{"1\n00:00:a0,500 --> 00:00:01,500\nTere\n", head + "real 2 on aeg, mida ei saa lugeda."},
             Case{"\n\n1\n00:00:02,000 --> 00:00:01,000\nTere\n", head + "real 4 ei ole lõpuaeg algusest hilisem."},
             Case{"\xEF\xBB\xBF" "1\r\n00:00:00,500 --> 00:00:01,500\r\n\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\n \r\n",
                  head + "real 2 oleval lõigul pole teksti."},
         }) {
        testing::writeText(dir_ / "Talk.srt", c.srtBytes);
        const auto outcome = run(source, dir_ / "Talk.srt", dir_ / "Talk (subtiitritega).mp4");
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, SubtitleEmbedError::Kind::unreadableSubtitles);
        EXPECT_EQ(outcome.error->description(), c.text);
        EXPECT_FALSE(fs::exists(dir_ / "Talk (subtiitritega).mp4"));
    }
    if (::geteuid() != 0) {  // a file that does not open says why
        testing::writeText(dir_ / "Locked.srt", "1\n00:00:00,500 --> 00:00:01,500\nTere\n");
        fs::permissions(dir_ / "Locked.srt", fs::perms::none);
        const auto locked = run(source, dir_ / "Locked.srt", dir_ / "Talk (subtiitritega).mp4");
        ASSERT_TRUE(locked.error);
        EXPECT_EQ(locked.error->description(),
                  "Subtiitrifaili „Locked.srt“ ei saa lugeda: puudub luba sinna kirjutada või sealt lugeda.");
    }
    // One that is gone is not found.
    const auto gone = run(source, dir_ / "Gone.srt", dir_ / "Talk (subtiitritega).mp4");
    ASSERT_TRUE(gone.error);
    EXPECT_EQ(gone.error->description(), "Subtiitrifaili (.srt) ei leitud.");
    testing::writeText(dir_ / "Talk.srt", "1\n00:00:00,500 --> 00:00:01,500\nTere\n");
    const fs::path audioOnly = dir_ / "Sound.m4v";
    ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-f", "mp4",
                                   audioOnly.string()})
                  .exitCode,
              0);
    auto outcome = run(audioOnly, dir_ / "Talk.srt", dir_ / "Sound (subtiitritega).m4v");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description(), "Failis ei ole videorada.");

    // Cancelled mid-copy: neither the copy nor its partial file stays.
    std::atomic<int> asked{0};
    outcome = run(source, dir_ / "Talk.srt", dir_ / "Talk (subtiitritega).mp4", [&] { return ++asked > 20; });
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description(), "Katkestatud.");
    EXPECT_FALSE(fs::exists(dir_ / "Talk (subtiitritega).mp4"));
    EXPECT_FALSE(fs::exists(dir_ / ".Talk (subtiitritega).mp4.partial"));

    // A name taken meanwhile is never replaced.
    testing::writeText(dir_ / "Taken.mp4", "someone else's");
    outcome = run(source, dir_ / "Talk.srt", dir_ / "Taken.mp4");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(testing::readText(dir_ / "Taken.mp4"), "someone else's");
}

}  // namespace
}  // namespace korvanto
