#include "app/KorvantoApp/subtitles/Subtitles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "platform/media/LevelEnvelope.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using Subtitles::Rules;

Segment words(std::initializer_list<TimedWord> list) { return Segment(list); }

TEST(CueBuilding, RunsBreakAtPausesAndSentenceEnds) {
    struct Case {
        const char* what;
        Segment segment;
        std::size_t cues;
    };
    const std::vector<Case> cases = {
        {"0.8 s pause, representable: splits", words({{"one", 0.5, 1.0}, {"two", 1.8, 2.0}}), 2},
        {"2.1 → 2.9 is just under 0.8 s", words({{"one", 1.5, 2.1}, {"two", 2.9, 3.2}}), 1},
        {"0.79 s pause", words({{"one", 0.5, 1.0}, {"two", 1.79, 2.0}}), 1},
        {"1.4 s with a full stop runs on", words({{"a", 0.0, 0.7}, {"end.", 0.7, 1.4}, {"next", 1.4, 1.6}}), 1},
        {"1.5 s with a full stop closes", words({{"a", 0.0, 0.7}, {"end.", 0.7, 1.5}, {"next", 1.5, 1.6}}), 2},
        {"a quote after the stop is no end", words({{"a", 0.0, 0.7}, {"end.\"", 0.7, 1.5}, {"next", 1.5, 1.6}}), 1},
        {"a space after the stop is no end", words({{"a", 0.0, 0.7}, {"end. ", 0.7, 1.5}, {"next", 1.5, 1.6}}), 1},
        {"an ellipsis ends", words({{"a", 0.0, 0.7}, {"well\u2026", 0.7, 1.5}, {"next", 1.5, 1.6}}), 2},
        {"blank words give nothing", words({{" ", 0.0, 1.0}, {"\t", 1.0, 2.0}, {"\u00a0", 2, 3}}), 0},
        {"one word of 9 s", words({{"long", 0.0, 9.0}}), 1},
        {"ten short words over 7 s split", Segment{}, 2},
    };
    for (const Case& c : cases) {
        Segment segment = c.segment;
        if (segment.empty() && std::string(c.what).starts_with("ten"))
            for (int i = 0; i < 10; ++i) segment.push_back({"w", i * 0.7, i * 0.7 + 0.6});
        EXPECT_EQ(Subtitles::cues({segment}).size(), c.cues) << c.what;
    }
    EXPECT_TRUE(Subtitles::cues({}).empty());
    // A hundred-character word stays whole.
    const std::string huge(100, 'x');
    EXPECT_EQ(Subtitles::cues({words({{huge, 0, 1}})}).front().text, huge);
    // Segment boundaries always end a cue.
    EXPECT_EQ(Subtitles::cues({words({{"a", 0, 0.2}}), words({{"b", 0.2, 0.4}})}).size(), 2u);
}

TEST(CueBuilding, LengthsCountGraphemesAndSplitsBalanceText) {
    struct Case {
        std::string text;
        int characters;
    };
    for (const Case& c : {Case{"abc", 3}, Case{"e\u0301", 1}, Case{"\U0001F1EA\U0001F1EA", 1}, Case{"õun", 3}, Case{"", 0}})
        EXPECT_EQ(Subtitles::characters(c.text), c.characters) << c.text;
    // 42 combining-accented letters fit on one line although they take 84 code points.
    std::string accented;
    for (int i = 0; i < 42; ++i) accented += "e\u0301";
    EXPECT_EQ(Subtitles::wrap(accented), accented);

    EXPECT_EQ(Subtitles::wrap("abc"), "abc");
    EXPECT_EQ(Subtitles::wrap("this sentence is long enough to need two lines of text"),
              "this sentence is long enough\nto need two lines of text");
    EXPECT_EQ(Subtitles::wrap("aaaaaaaaaa   bbbbbbbbbb   cccccccccc   dddddddddd  eeeee"),
              "aaaaaaaaaa bbbbbbbbbb\ncccccccccc dddddddddd eeeee");

    // A comma earns its split point even when the halves are 7 characters less balanced.
    Segment list;
    // Balanced would be after the fifth word (24 | 24); after "ddd," costs 29 − 8 = 21.
    for (const char* w : {"aaaa", "bbbb", "cccc", "ddd,", "eeee", "ffff", "gggg", "hhhh", "iiii", "jjjj"})
        list.push_back({w, 0, 0.1});
    Rules narrow;
    narrow.lineChars = 20;
    const auto pieces = Subtitles::balancedSplit(list, narrow);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.front().back().text, "ddd,");
    std::size_t total = 0;
    for (const auto& piece : pieces) {
        total += piece.size();
        EXPECT_TRUE(Subtitles::fits(piece, narrow));
    }
    EXPECT_EQ(total, list.size());
}

TEST(CueBuilding, DurationsAndOverlaps) {
    // A piece that ends before its start lasts 0.01 s, then the minimum duration.
    auto cues = Subtitles::cues({words({{"x", 2.0, 1.0}})});
    EXPECT_DOUBLE_EQ(cues.front().end, 2.7);
    // A 0.3 s cue followed 0.5 s after its start ends at the next start.
    cues = Subtitles::cues({words({{"a", 1.0, 1.3}}), words({{"b", 1.5, 3.0}})});
    EXPECT_DOUBLE_EQ(cues[0].end, 1.5);
    // Overlapping segments: cut at the next start; equal starts keep making order, the first zero-length.
    cues = Subtitles::cues({words({{"first", 1.0, 3.0}}), words({{"second", 1.0, 2.0}})});
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "first");
    EXPECT_DOUBLE_EQ(cues[0].end, 1.0);
}

TEST(CueBuilding, UncasedEnginesGetCapitals) {
    Rules rules;
    rules.capitalize = true;
    const auto cues = Subtitles::cues({words({{"i", 0, 0.2}, {"think", 0.2, 0.5}, {"i'm", 0.5, 0.7}, {"in", 0.7, 0.8}}),
                                       words({{"NASA", 3, 3.5}, {"is", 3.5, 3.6}}), words({{"é", 6, 7}})},
                                      rules);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "I think I'm in");
    EXPECT_EQ(cues[1].text, "NASA is");
    EXPECT_EQ(cues[2].text, "é");
    EXPECT_EQ(Subtitles::cues({words({{"i", 0, 0.2}, {"see", 0.2, 0.5}})})[0].text, "i see");  // cased engines keep theirs
    EXPECT_EQ(Subtitles::plainText({words({{"hello", 0, 1}, {"i", 1, 2}}), words({{"again", 5, 6}})}, true),
              "Hello I\n\nAgain\n");
}

LevelEnvelope levels(std::size_t n, std::size_t loudFrom, std::size_t loudTo) {
    std::vector<float> db(n, -80.0f);
    for (std::size_t k = loudFrom; k < loudTo && k < n; ++k) db[k] = -10.0f;
    return LevelEnvelope(0.01, db);
}

TEST(OnsetRefinement, StartsMoveOntoOnsetsAndEndsRunOn) {
    struct Case {
        const char* what;
        LevelEnvelope env;
        std::vector<Segment> in;
        std::vector<Segment> out;
    };
    const std::vector<Case> cases = {
        {"ten levels change nothing", levels(10, 0, 10), {words({{"a", 0.0, 0.09}})}, {words({{"a", 0.0, 0.09}})}},
        {"silence moves nothing", levels(400, 0, 0), {words({{"a", 1.0, 1.8}})}, {words({{"a", 1.0, 1.8}})}},
        {"sound from level 130, its end pulled back to its last level", levels(400, 130, 170),
         {words({{"a", 1.0, 1.8}})}, {words({{"a", 1.25, 1.7}})}},
        {"sound from level 104 is earlier than the start", levels(400, 104, 170), {words({{"a", 1.0, 1.8}})},
         {words({{"a", 1.0, 1.7}})}},
        // 0.85 − 0.25 is exactly 0.6 in doubles (1.6 − 1.0 is not).
        {"a second word of exactly 0.6 s is not examined", levels(400, 60, 85),
         {words({{"a", 0.0, 0.1}, {"b", 0.25, 0.85}})}, {words({{"a", 0.0, 0.1}, {"b", 0.25, 0.85}})}},
        {"one of 0.61 s is", levels(400, 150, 158), {words({{"a", 0.8, 0.9}, {"b", 1.0, 1.61}})},
         {words({{"a", 0.8, 0.9}, {"b", 1.45, 1.61}})}},
        {"a short word after a pause starts a phrase", levels(400, 120, 160),
         {words({{"a", 0.0, 0.1}, {"b", 1.0, 1.5}})}, {words({{"a", 0.0, 0.1}, {"b", 1.15, 1.6}})}},
        {"under four levels never moves", levels(400, 100, 103), {words({{"a", 1.0, 1.035}})}, {words({{"a", 1.0, 1.035}})}},
        {"the end runs on to level 234", levels(400, 150, 235), {words({{"a", 1.5, 2.0}})}, {words({{"a", 1.5, 2.35}})}},
        {"by at most 0.6 s", levels(400, 150, 300), {words({{"a", 1.5, 2.0}})}, {words({{"a", 1.5, 2.6}})}},
        {"cut back at the next phrase", levels(400, 150, 235), {words({{"a", 1.5, 2.0}}), words({{"b", 2.2, 2.25}})},
         {words({{"a", 1.5, 2.2}}), words({{"b", 2.2, 2.35}})}},
        {"never below the recogniser's end", levels(400, 150, 235), {words({{"a", 1.5, 2.3}}), words({{"b", 2.2, 2.25}})},
         {words({{"a", 1.5, 2.3}}), words({{"b", 2.2, 2.35}})}},
        {"an end 0.05 s after the sound stays", levels(400, 150, 195), {words({{"a", 1.5, 2.0}})},
         {words({{"a", 1.5, 2.0}})}},
        {"a last word with loud levels early in it keeps 0.05 s", levels(400, 100, 172),
         {words({{"a", 1.0, 1.5}, {"b", 1.7, 2.2}})}, {words({{"a", 1.0, 1.5}, {"b", 1.7, 1.75}})}},
        {"one without any is left as heard", levels(400, 100, 160), {words({{"a", 1.0, 1.5}, {"b", 1.7, 2.2}})},
         {words({{"a", 1.0, 1.5}, {"b", 1.7, 2.2}})}},
    };
    for (const Case& c : cases) {
        const auto got = Subtitles::refineOnsets(c.in, c.env);
        ASSERT_EQ(got.size(), c.out.size()) << c.what;
        for (std::size_t s = 0; s < got.size(); ++s)
            for (std::size_t w = 0; w < got[s].size(); ++w) {
                EXPECT_EQ(got[s][w].text, c.out[s][w].text) << c.what;
                EXPECT_NEAR(got[s][w].start, c.out[s][w].start, 1e-9) << c.what;
                EXPECT_NEAR(got[s][w].end, c.out[s][w].end, 1e-9) << c.what;
            }
    }
}

// Speech in room noise 40 dB under it, with digital silence between the phrases (the recording's own
// threshold lies under the noise): phrase starts and ends come onto the speech from the noise the
// recogniser ran them into, in the middle of a segment as at its end; a short dip after a word is bridged.
TEST(OnsetRefinement, PhrasesFollowTheSpeechNotTheRoomNoise) {
    std::vector<float> db(1000, -96.0f);
    auto fill = [&](std::size_t from, std::size_t to, float level) {
        for (std::size_t k = from; k < to; ++k) db[k] = level;
    };
    fill(100, 400, -55.0f);  // a clip's room noise …
    fill(120, 200, -15.0f);  // … with speech in it
    fill(215, 330, -18.0f);
    fill(600, 900, -55.0f);
    fill(620, 700, -15.0f);
    fill(703, 740, -20.0f);  // after a stop's 30 ms closure
    const LevelEnvelope env(0.01, db);
    const auto got = Subtitles::refineOnsets(
        {words({{"one", 1.0, 1.95}, {"two", 2.15, 3.8}, {"three", 6.2, 7.0}})}, env);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 3u);
    EXPECT_NEAR(got[0][0].start, 1.15, 1e-9) << "the first word, begun in the noise, starts 0.05 s before the speech";
    EXPECT_NEAR(got[0][2].start, 6.2, 1e-9) << "a phrase begun at its speech stays";
    EXPECT_NEAR(got[0][0].end, 1.95, 1e-9) << "within a phrase, the gap shorter than a pause";
    EXPECT_NEAR(got[0][1].end, 3.3, 1e-9) << "a word before a pause, pulled back from the noise";
    EXPECT_NEAR(got[0][2].end, 7.4, 1e-9) << "the last word runs on over the dip to the speech's end";
}

TEST(OnsetRefinement, WordsOverSilenceAreDropped) {
    const LevelEnvelope env = levels(400, 100, 200);
    const auto got = Subtitles::withoutSilentWords(
        {words({{"up", 0.2, 0.5}, {"one", 1.0, 1.5}, {"edge", 1.975, 2.3}}), words({{"ghost", 2.5, 3.0}})}, env);
    ASSERT_EQ(got.size(), 1u) << "a segment left without words goes";
    ASSERT_EQ(got[0].size(), 2u);
    EXPECT_EQ(got[0][0].text, "one");
    EXPECT_EQ(got[0][1].text, "edge") << "its first three levels are loud";
    const LevelEnvelope ten = levels(10, 0, 0);
    EXPECT_EQ(Subtitles::withoutSilentWords({words({{"a", 0.0, 0.09}})}, ten).size(), 1u) << "ten levels change nothing";
}

TEST(SidecarFiles, ByteForByte) {
    const std::vector<SubtitleCue> two = {{1.25, 3.9, "Tere"}, {4.0, 6.5, "two\nlines"}};
    EXPECT_EQ(Subtitles::srt(two), "1\n00:00:01,250 --> 00:00:03,900\nTere\n\n2\n00:00:04,000 --> 00:00:06,500\ntwo\nlines\n");
    EXPECT_EQ(Subtitles::vtt(two), "WEBVTT\n\n00:00:01.250 --> 00:00:03.900\nTere\n\n00:00:04.000 --> 00:00:06.500\ntwo\nlines\n");
    EXPECT_EQ(Subtitles::srt({}), "");
    EXPECT_EQ(Subtitles::vtt({}), "WEBVTT\n\n");
    struct Stamp {
        double seconds;
        const char* text;
    };
    for (const Stamp& s : {Stamp{3723.4567, "01:02:03,457"}, Stamp{360000, "100:00:00,000"}, Stamp{-1, "00:00:00,000"},
                           Stamp{std::nan(""), "00:00:00,000"}, Stamp{0.0005, "00:00:00,001"}})
        EXPECT_EQ(Subtitles::timestamp(s.seconds, ','), s.text) << s.seconds;
    // Paragraphs: 1.9 s apart stay together, 2.0 s apart part.
    EXPECT_EQ(Subtitles::plainText({words({{"a", 9, 10.0}}), words({{"b", 11.9, 12}})}), "a b\n");
    EXPECT_EQ(Subtitles::plainText({words({{"a", 9, 10.0}}), words({{"b", 12.0, 13}})}), "a\n\nb\n");
    EXPECT_EQ(Subtitles::plainText({}), "\n");
}

TEST(SidecarFiles, WritingKeepsEarlierFilesOnAFailure) {
    testing::TempDir dir;
    const fs::path video = dir / "Talk.mp4";
    auto written = Subtitles::write({words({{"hello", 1, 2}})}, video, false);
    EXPECT_EQ(written.written, (std::vector<fs::path>{dir / "Talk.srt", dir / "Talk.vtt"}));
    testing::writeText(dir / "Talk.txt", "old transcript");
    written = Subtitles::write({}, video, true);
    EXPECT_EQ(written.written.size(), 3u);
    EXPECT_EQ(testing::readText(dir / "Talk.srt"), "");
    EXPECT_EQ(testing::readText(dir / "Talk.vtt"), "WEBVTT\n\n");
    EXPECT_EQ(testing::readText(dir / "Talk.txt"), "\n");

    // A folder where the .vtt goes: the .srt is written, the failure names the .vtt, no temporary stays.
    const fs::path other = dir / "Other.mov";
    fs::create_directory(dir / "Other.vtt");
    testing::writeText(dir / "Other.vtt" / "keep", "x");
    written = Subtitles::write({words({{"hello", 1, 2}})}, other, true);
    EXPECT_NE(written.error, 0);
    EXPECT_EQ(written.failed, dir / "Other.vtt");
    EXPECT_EQ(written.written, (std::vector<fs::path>{dir / "Other.srt"}));
    EXPECT_FALSE(fs::exists(dir / "Other.txt"));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace korvanto
