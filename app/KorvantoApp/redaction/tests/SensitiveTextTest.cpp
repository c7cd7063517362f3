// The sensitive-text finder: its patterns, boxes, sampling instants and merging as tables; the search of
// a video and a picture with a scripted recognizer; and Tesseract on a recording of drawn text.
#include "app/KorvantoApp/redaction/SensitiveText.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "core/zoom/Redaction.h"
#include "core/zoom/ZoomExporter.h"
#include "platform/ocr/tesseract/TesseractRecognizer.h"
#include "platform/ocr/testing/FakeRecognizer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using ocr::testing::fakeLine;
using SK = SensitiveKind;

TEST(SensitiveText, MatchesFindAddressesNumbersAndTheRestOfAPasswordLine) {
    struct Case {
        std::string text;
        std::vector<std::tuple<std::size_t, std::size_t, SK>> want;
    } cases[] = {
        {"Kiri: mari.maasikas@example.com", {{6, 25, SK::email}}},
        // The keyword takes the rest of the line; the digit run inside it is gone.
        {"PAROOL: salakala 12345678", {{0, 25, SK::keyword}}},
        {"mu Parool on x", {{3, 11, SK::keyword}}},
        {"salasõna: õun", {{0, 13, SK::keyword}}},
        {"salasõnad", {}},  // a longer word is no keyword
        {"api-key=abc", {{0, 11, SK::keyword}}},
        // An account number is one hit; its inner digits add nothing.
        {"IBAN EE382200221020145685", {{5, 20, SK::number}}},
        {"EE38 2200 2210 2014 5685", {{0, 24, SK::number}}},
        {"kaart 1234 5678", {{6, 9, SK::number}}},
        {"kood 1234567", {}},
        {"12345678901234567890", {{0, 20, SK::number}}},
        {"4111 1111 11111111", {{0, 18, SK::number}}},
        {"2024-12-17", {{0, 10, SK::number}}},  // a date is eight digits too
        {"+372 5123 4567 ja a@b.ee", {{1, 13, SK::number}, {18, 6, SK::email}}},
        // An address with digits is an address only.
        {"x 12345678@example.com", {{2, 20, SK::email}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto got = SensitiveText::matches(ocr::utf16(c.text));
        std::vector<std::tuple<std::size_t, std::size_t, SK>> have;
        for (const auto& m : got) have.emplace_back(m.start, m.length, m.kind);
        EXPECT_EQ(have, c.want) << c.text;
    }
}

TEST(SensitiveText, InstantsSampleAtMostFortyFramesFromAQuarterSecond) {
    struct Case {
        double duration;
        std::size_t count;
        double first, last, step;
    } cases[] = {
        {10, 10, 0.25, 9.25, 1},
        {100, 40, 0.25, 97.75, 2.5},
        {0.3, 1, 0.15, 0.15, 1},
        {0, 1, 0, 0, 1},
        {-1, 1, 0, 0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        const auto at = SensitiveText::instants(c.duration);
        ASSERT_EQ(at.times.size(), c.count) << c.duration;
        EXPECT_DOUBLE_EQ(at.times.front(), c.first) << c.duration;
        EXPECT_DOUBLE_EQ(at.times.back(), c.last) << c.duration;
        EXPECT_DOUBLE_EQ(at.step, c.step) << c.duration;
    }
}

SensitiveHit sensitiveHitAt(SK kind, double t, Rect rect = {0.1, 0.1, 0.2, 0.05}) {
    return {"id" + std::to_string(t), kind, "x", rect, t, t};
}

TEST(SensitiveText, MergeJoinsTheSameTextOnNeighbouringFramesAndKeepsTwelve) {
    const Rect place{0.1, 0.1, 0.2, 0.05};
    {  // Seen at 0.25 and 1.25: one hit from 0 to 2.25, keeping the first id.
        const auto f = SensitiveText::merge({sensitiveHitAt(SK::email, 1.25), sensitiveHitAt(SK::email, 0.25)}, 1, 10);
        ASSERT_EQ(f.kept.size(), 1u);
        EXPECT_EQ(f.kept[0].id, "id0.250000");
        EXPECT_DOUBLE_EQ(f.kept[0].start, 0);
        EXPECT_DOUBLE_EQ(f.kept[0].end, 2.25);
        EXPECT_EQ(f.more, 0);
    }
    {  // A gap of two steps: another text in that place is another hit ...
        auto later = sensitiveHitAt(SK::email, 2.25);
        later.text = "y";
        const auto f = SensitiveText::merge({sensitiveHitAt(SK::email, 0.25), later}, 1, 10);
        ASSERT_EQ(f.kept.size(), 2u);
        EXPECT_DOUBLE_EQ(f.kept[1].start, 1.25);
        EXPECT_DOUBLE_EQ(f.kept[1].end, 3.25);
    }
    {  // An address never absorbs a number at the same place.
        const auto f = SensitiveText::merge({sensitiveHitAt(SK::email, 0.25), sensitiveHitAt(SK::number, 0.25)}, 1, 10);
        EXPECT_EQ(f.kept.size(), 2u);
    }
    {  // Shifted boxes: joined above 0.3 of their union, into the box around both; apart below it.
        const auto near = SensitiveText::merge(
            {sensitiveHitAt(SK::email, 0.25, place), sensitiveHitAt(SK::email, 1.25, {0.15, 0.1, 0.2, 0.05})}, 1, 10);
        ASSERT_EQ(near.kept.size(), 1u);
        EXPECT_NEAR(near.kept[0].rect.x, 0.1, 1e-12);
        EXPECT_NEAR(near.kept[0].rect.width, 0.25, 1e-12);
        const auto far = SensitiveText::merge(
            {sensitiveHitAt(SK::email, 0.25, place), sensitiveHitAt(SK::email, 1.25, {0.25, 0.1, 0.2, 0.05})}, 1, 10);
        EXPECT_EQ(far.kept.size(), 2u);
    }
    {  // The end is cut at the duration.
        const auto f = SensitiveText::merge({sensitiveHitAt(SK::email, 9.25)}, 1, 10);
        EXPECT_DOUBLE_EQ(f.kept[0].end, 10);
    }
    {  // Thirteen distinct places: twelve kept in order of first appearance, one more.
        std::vector<SensitiveHit> hits;
        for (int i = 12; i >= 0; --i) hits.push_back(sensitiveHitAt(SK::number, 0.25, {0.05 * i, 0.07 * i, 0.04, 0.04}));
        const auto f = SensitiveText::merge(hits, 1, 10);
        ASSERT_EQ(f.kept.size(), 12u);
        EXPECT_EQ(f.more, 1);
        EXPECT_NEAR(f.kept[0].rect.y, 0, 1e-12);
        EXPECT_NEAR(f.kept[11].rect.y, 0.77, 1e-12);
    }
    {  // A password line first seen after twelve others is not offered, but left with its text and span.
        std::vector<SensitiveHit> hits;
        for (int i = 0; i < 12; ++i) hits.push_back(sensitiveHitAt(SK::number, 0.25, {0.05 * i, 0.07 * i, 0.04, 0.04}));
        SensitiveHit password = sensitiveHitAt(SK::keyword, 30.25, {0.1, 0.76, 0.3, 0.04});
        password.text = "salasõna: kuusepuu";
        hits.push_back(password);
        const auto f = SensitiveText::merge(hits, 1, 40);
        ASSERT_EQ(f.kept.size(), 12u);
        EXPECT_EQ(f.more, 1);
        ASSERT_EQ(f.left.size(), 1u);
        EXPECT_EQ(f.left[0].text, "salasõna: kuusepuu");
        EXPECT_DOUBLE_EQ(f.left[0].start, 29.25);
        EXPECT_DOUBLE_EQ(f.left[0].end, 31.25);
    }
}

// Sightings of one place at two sampled instants: the same text joins across one or two samples that
// missed it, never across more (a text shown at 0-2 s and again at 50 s is two suggestions, the time
// between stays visible); other text there joins only the next sample.
TEST(SensitiveText, MergeJoinsAcrossAtMostTwoMissedSamplesOfTheSameText) {
    const struct {
        double step, first, second;
        bool sameText;
        std::vector<std::pair<double, double>> spans;  // the suggestions, widened by a step on both sides
    } cases[] = {
        {1, 0.25, 1.25, true, {{0, 2.25}}},                   // the next sample
        {1, 0.25, 2.25, true, {{0, 3.25}}},                   // one miss between
        {1, 0.25, 3.25, true, {{0, 4.25}}},                   // two misses
        {1, 0.25, 4.25, true, {{0, 1.25}, {3.25, 5.25}}},     // three misses: two suggestions
        {1, 0.25, 50.25, true, {{0, 1.25}, {49.25, 51.25}}},  // shown again much later
        {2.5, 0.25, 7.75, true, {{0, 10.25}}},                // the steps of a long recording: two misses
        {2.5, 0.25, 10.25, true, {{0, 2.75}, {7.75, 12.75}}}, // four steps apart
        {1, 0.25, 1.25, false, {{0, 2.25}}},                  // other text in the next sample: one
        {1, 0.25, 2.25, false, {{0, 1.25}, {1.25, 3.25}}},    // other text after a miss: two
    };
    for (const auto& c : cases) {
        auto later = sensitiveHitAt(SK::email, c.second);
        if (!c.sameText) later.text = "y";
        const auto f = SensitiveText::merge({sensitiveHitAt(SK::email, c.first), later}, c.step, 60);
        ASSERT_EQ(f.kept.size(), c.spans.size()) << c.step << " " << c.second << " " << c.sameText;
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_DOUBLE_EQ(f.kept[i].start, c.spans[i].first) << c.step << " " << c.second << " #" << i;
            EXPECT_DOUBLE_EQ(f.kept[i].end, c.spans[i].second) << c.step << " " << c.second << " #" << i;
        }
    }
    // Two misses at a time, again and again: one suggestion over the whole stretch.
    const auto chain = SensitiveText::merge(
        {sensitiveHitAt(SK::email, 0.25), sensitiveHitAt(SK::email, 3.25), sensitiveHitAt(SK::email, 6.25)}, 1, 10);
    ASSERT_EQ(chain.kept.size(), 1u);
    EXPECT_DOUBLE_EQ(chain.kept[0].end, 7.25);
}

TEST(SensitiveText, HitsGetEqualMarginsAreCutToTheFrameAndLargeBoxesAreDropped) {
    const double aspect = 16.0 / 9.0;
    // 0.3 of the height above and below; the same number of pixels left and right.
    auto hits = SensitiveText::hits({fakeLine("a@b.ee", {0.2, 0.5, 0.06, 0.1})}, aspect, 4.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].text, "a@b.ee");
    EXPECT_EQ(hits[0].kind, SK::email);
    EXPECT_NEAR(hits[0].rect.y, 0.47, 1e-12);
    EXPECT_NEAR(hits[0].rect.height, 0.16, 1e-12);
    EXPECT_NEAR(hits[0].rect.x, 0.2 - 0.03 / aspect, 1e-12);
    EXPECT_NEAR(hits[0].rect.width, 0.06 + 0.06 / aspect, 1e-12);
    EXPECT_DOUBLE_EQ(hits[0].start, 4);
    EXPECT_DOUBLE_EQ(hits[0].end, 4);
    EXPECT_EQ(hits[0].id.size(), 36u);

    // At the frame's corner the box is cut to the frame; a picture's hit spans from 0 to the end of time.
    hits = SensitiveText::hits({fakeLine("12345678", {0, 0, 0.2, 0.1})}, 1, std::nullopt);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rect.x, 0);
    EXPECT_EQ(hits[0].rect.y, 0);
    EXPECT_NEAR(hits[0].rect.width, 0.23, 1e-12);
    EXPECT_NEAR(hits[0].rect.height, 0.13, 1e-12);
    EXPECT_DOUBLE_EQ(hits[0].start, 0);
    EXPECT_EQ(hits[0].end, std::numeric_limits<double>::max());

    // More than a quarter of the frame with its margins: no hit (the text alone was a fifth of it).
    EXPECT_TRUE(SensitiveText::hits({fakeLine("12345678", {0.1, 0.1, 0.5, 0.4})}, 1, 0.0).empty());
    EXPECT_EQ(SensitiveText::hits({fakeLine("12345678", {0.1, 0.1, 0.4, 0.25})}, 1, 0.0).size(), 1u);
    // Only the matched part of the line is boxed.
    hits = SensitiveText::hits({fakeLine("xx a@b.ee", {0.0, 0.5, 0.09, 0.02})}, 1, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].rect.x, 0.03 - 0.006, 1e-12);
}

// A label and its value that the engine read as lines of their own are one row: the keyword's hit covers
// the value. Lines on other rows, of another height or far away stay apart.
TEST(SensitiveText, AKeywordTakesTheRestOfItsRowHoweverTheEngineSplitIt) {
    struct Case {
        std::string name;
        std::vector<ocr::RecognizedLine> lines;
        std::vector<std::string> texts;  // of the hits, in order
    } cases[] = {
        {"split value", {fakeLine("Parool:", {0.1, 0.5, 0.07, 0.03}), fakeLine("Hunter2024", {0.18, 0.5, 0.1, 0.03})},
         {"Parool: Hunter2024"}},
        {"value read first",
         {fakeLine("Hunter2024", {0.18, 0.502, 0.1, 0.028}), fakeLine("parool:", {0.1, 0.5, 0.07, 0.03})},
         {"parool: Hunter2024"}},
        {"three pieces",
         {fakeLine("salasõna:", {0.1, 0.2, 0.09, 0.03}), fakeLine("kuuse", {0.2, 0.2, 0.05, 0.03}),
          fakeLine("puu", {0.26, 0.2, 0.03, 0.03})},
         {"salasõna: kuuse puu"}},
        {"next row", {fakeLine("Parool:", {0.1, 0.5, 0.07, 0.03}), fakeLine("Hunter2024", {0.18, 0.55, 0.1, 0.03})},
         {"Parool:"}},
        {"other height", {fakeLine("Parool:", {0.1, 0.5, 0.07, 0.03}), fakeLine("Hunter2024", {0.18, 0.49, 0.1, 0.08})},
         {"Parool:"}},
        {"far away", {fakeLine("Parool:", {0.1, 0.5, 0.07, 0.03}), fakeLine("Hunter2024", {0.6, 0.5, 0.1, 0.03})},
         {"Parool:"}},
        {"address after", {fakeLine("a@b.ee", {0.1, 0.5, 0.06, 0.03}), fakeLine("PIN 1234", {0.2, 0.5, 0.08, 0.03})},
         {"a@b.ee", "PIN 1234"}},
    };
    for (const auto& c : cases) {
        const auto hits = SensitiveText::hits(c.lines, 1, 0.0);
        std::vector<std::string> texts;
        for (const auto& h : hits) texts.push_back(h.text);
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    // The joined hit's box runs from the label to the value's end, the gap included.
    const auto hits = SensitiveText::hits(cases[0].lines, 1, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_LT(hits[0].rect.x, 0.1);
    EXPECT_GT(hits[0].rect.maxX(), 0.28);
}

// A video whose first half is white and second half black, 320×180.
bool sensitiveHalvesVideo(const fs::path& file, double seconds) {
    const std::string half = std::to_string(seconds / 2);
    return testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=white:s=320x180:r=10:d=" + half, "-f", "lavfi", "-i",
                                "color=black:s=320x180:r=10:d=" + half, "-filter_complex",
                                "[0][1]concat=n=2:v=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", file.string()})
               .exitCode == 0;
}

// Reads an address on white pictures only.
ocr::Recognition sensitiveAddressOnWhite(const ocr::PictureView& p) {
    ocr::Recognition r;
    if (p.rgba[0] > 128) r.lines.push_back(fakeLine("Kiri mari@example.com", {0.1, 0.2, 0.4, 0.05}));
    return r;
}

TEST(SensitiveText, ScanOfAVideoMergesTheFramesWithTheirTimesAndReportsProgress) {
    testing::TempDir dir;
    const fs::path video = dir.path() / "halves.mp4";
    ASSERT_TRUE(sensitiveHalvesVideo(video, 10));
    ocr::RecognizerPool pool(ocr::testing::fakeFactory(sensitiveAddressOnWhite), 3);
    std::vector<double> progress;
    const auto found = SensitiveText::scan(video, false, [] { return false; },
                                           [&](double f) { progress.push_back(f); }, pool);
    ASSERT_EQ(found.kept.size(), 1u);
    EXPECT_EQ(found.kept[0].text, "mari@example.com");
    // White at 0.25 … 4.25: from 0 to 4.25 + one step.
    EXPECT_DOUBLE_EQ(found.kept[0].start, 0);
    EXPECT_DOUBLE_EQ(found.kept[0].end, 5.25);
    ASSERT_EQ(progress.size(), 10u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1);

    // Cancelled after three frames: the sampling stops and what was found comes back.
    int asked = 0;
    progress.clear();
    const auto early = SensitiveText::scan(video, false, [&] { return ++asked > 3; },
                                           [&](double f) { progress.push_back(f); }, pool);
    ASSERT_EQ(early.kept.size(), 1u);
    EXPECT_DOUBLE_EQ(early.kept[0].end, 3.25);
    EXPECT_EQ(asked, 4);
    EXPECT_LE(progress.size(), 3u);
}

TEST(SensitiveText, UnreadableFilesAndMissingEnginesGiveNothingWithoutProgress) {
    testing::TempDir dir;
    testing::writeText(dir.path() / "empty.mp4", "");
    testing::writeText(dir.path() / "text.png", "not a picture");
    ocr::RecognizerPool pool(ocr::testing::fakeFactory(sensitiveAddressOnWhite), 2);
    for (const auto& [name, picture] : {std::pair{"empty.mp4", false}, std::pair{"missing.mp4", false},
                                        std::pair{"text.png", true}, std::pair{"missing.png", true}}) {
        int reports = 0;
        const auto found = SensitiveText::scan(dir.path() / name, picture, [] { return false; },
                                               [&](double) { ++reports; }, pool);
        EXPECT_TRUE(found.kept.empty()) << name;
        EXPECT_EQ(found.more, 0) << name;
        EXPECT_EQ(reports, 0) << name;
    }
    // No engine can be made: nothing, and the caller is told.
    const fs::path video = dir.path() / "halves.mp4";
    ASSERT_TRUE(sensitiveHalvesVideo(video, 2));
    ocr::RecognizerPool none([](ocr::RecognizerError* e) -> std::unique_ptr<ocr::TextRecognizer> {
        *e = ocr::RecognizerError::noLanguageData;
        return nullptr;
    }, 2);
    bool failed = false;
    EXPECT_TRUE(SensitiveText::scan(video, false, {}, {}, none, &failed).kept.empty());
    EXPECT_TRUE(failed);
}

TEST(SensitiveText, APictureKeepsItsFirstTwelveHitsUnmerged) {
    testing::TempDir dir;
    const fs::path png = dir.path() / "shot.png";
    ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=white:s=200x100",
                                   "-frames:v", "1", png.string()}).exitCode, 0);
    ocr::RecognizerPool pool(ocr::testing::fakeFactory([](const ocr::PictureView&) {
        ocr::Recognition r;
        for (int i = 0; i < 14; ++i)
            r.lines.push_back(fakeLine("a" + std::to_string(i) + "@example.com", {0.1, 0.06 * i, 0.3, 0.04}));
        return r;
    }), 1);
    std::vector<double> progress;
    const auto found = SensitiveText::scan(png, true, {}, [&](double f) { progress.push_back(f); }, pool);
    ASSERT_EQ(found.kept.size(), 12u);
    EXPECT_EQ(found.more, 2);
    EXPECT_EQ(found.kept[0].text, "a0@example.com");
    EXPECT_EQ(found.kept[11].text, "a11@example.com");
    ASSERT_EQ(found.left.size(), 2u);
    EXPECT_EQ(found.left[1].text, "a13@example.com");
    EXPECT_EQ(found.kept[0].end, std::numeric_limits<double>::max());
    EXPECT_EQ(progress, std::vector<double>{1});
}

// Tesseract on a recording of a window showing an address, a password line and an account number.
TEST(SensitiveText, TesseractFindsTheDrawnAddressPasswordAndAccountNumber) {
    testing::TempDir dir;
    const fs::path video = dir.path() / "screen.mp4";
    auto text = [](const std::string& t, int x, int y) {
        return "drawtext=font=DejaVu Sans:fontsize=26:fontcolor=black:x=" + std::to_string(x) +
               ":y=" + std::to_string(y) + ":text='" + t + "'";
    };
    ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=white:s=1280x720:r=10:d=2", "-vf",
                                   text("mari.maasikas@example.com", 80, 100) + "," +
                                       text("Parool\\: Hunter2024", 80, 300) + "," +
                                       text("EE38 2200 2210 2014 5685", 600, 500),
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p", video.string()}).exitCode, 0);
    ocr::RecognizerPool pool(ocr::tesseractFactory(), 2);
    const auto found = SensitiveText::scan(video, false, {}, {}, pool);
    ASSERT_EQ(found.kept.size(), 3u);
    std::map<SK, SensitiveHit> byKind;
    for (const auto& hit : found.kept) byKind[hit.kind] = hit;
    ASSERT_EQ(byKind.size(), 3u);
    EXPECT_EQ(byKind[SK::email].text, "mari.maasikas@example.com");
    EXPECT_EQ(byKind[SK::keyword].text, "Parool: Hunter2024");
    EXPECT_EQ(byKind[SK::number].text, "EE38 2200 2210 2014 5685");
    // Each box covers its drawn text (26 px letters at the drawn places of a 1280×720 frame).
    struct Want {
        SK kind;
        double left, top, right;
    } wants[] = {{SK::email, 80, 100, 420}, {SK::keyword, 80, 300, 300}, {SK::number, 600, 500, 940}};
    for (const auto& w : wants) {
        const Rect r = byKind[w.kind].rect;
        EXPECT_LE(r.x * 1280, w.left + 2) << sensitiveKindName(w.kind);
        EXPECT_LE(r.y * 720, w.top + 2) << sensitiveKindName(w.kind);
        EXPECT_GE(r.maxY() * 720, w.top + 20) << sensitiveKindName(w.kind);
        EXPECT_GE(r.maxX() * 1280, w.right) << sensitiveKindName(w.kind);
        EXPECT_LT(r.width * r.height, 0.05) << sensitiveKindName(w.kind);
        EXPECT_DOUBLE_EQ(byKind[w.kind].start, 0);
        EXPECT_DOUBLE_EQ(byKind[w.kind].end, 2);
    }
}

// A password shown in a terminal, in three fonts and sizes: the keyword's suggestion covers its value, and
// a copy with every suggestion as a black box shows the password in no frame (read by the tesseract
// command).
TEST(SensitiveText, APasswordInATerminalIsCoveredWithItsValue) {
    struct Case {
        std::string font;
        int size;
        std::string colour, background;
    } cases[] = {
        {"DejaVu Sans Mono", 16, "white", "black"},
        {"Nimbus Mono PS", 22, "0xdddddd", "0x202840"},
        {"DejaVu Sans", 30, "black", "white"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const fs::path video = dir.path() / "terminal.mp4";
        auto text = [&](const std::string& t, int x, int y) {
            return "drawtext=font=" + c.font + ":fontsize=" + std::to_string(c.size) + ":fontcolor=" + c.colour +
                   ":x=" + std::to_string(x) + ":y=" + std::to_string(y) + ":text='" + t + "'";
        };
        ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "color=" + c.background + ":s=1280x720:r=10:d=3", "-vf",
                                       text("user@host\\:~$ ./login", 20, 40) + "," +
                                           text("e-post\\: mari.maasikas@example.com", 20, 80) + "," +
                                           text("Parool\\: Hunter2024", 20, 120) + "," +
                                           text("IBAN EE38 2200 2210 2014 5685", 20, 160),
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p", video.string()})
                      .exitCode,
                  0);
        ocr::RecognizerPool pool(ocr::tesseractFactory(), 2);
        const auto found = SensitiveText::scan(video, false, {}, {}, pool);
        const SensitiveHit* password = nullptr;
        for (const auto& hit : found.kept)
            if (hit.kind == SK::keyword) password = &hit;
        ASSERT_TRUE(password) << c.font;
        EXPECT_NE(password->text.find("Hunter2024"), std::string::npos) << c.font << ": " << password->text;

        auto plan = ZoomExporter::plan(video);
        ASSERT_TRUE(plan);
        ZoomExporter::ExportRequest request;
        request.source = video;
        request.plan = *plan;
        request.destination = dir.path() / "redacted.mp4";
        for (const auto& hit : found.kept)
            request.redactions.push_back(RedactRegion::make(hit.id, hit.rect, hit.start, hit.end, RedactStyle::box));
        const auto outcome = ZoomExporter::exportCopy(request);
        ASSERT_EQ(outcome.kind, ZoomExporter::Outcome::Kind::done) << c.font << ": " << outcome.failure;
        for (const std::string at : {"0.1", "1.5", "2.9"}) {
            const auto frame = dir.path() / ("frame" + at + ".png");
            ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-y", "-ss", at, "-i", outcome.file.string(),
                                           "-frames:v", "1", frame.string()})
                          .exitCode,
                      0);
            const auto read = testing::runCommand({"tesseract", frame.string(), "-", "-l", "eng"});
            EXPECT_EQ(read.output.find("Hunter"), std::string::npos) << c.font << " at " << at << ": " << read.output;
            EXPECT_EQ(read.output.find("2024"), std::string::npos) << c.font << " at " << at << ": " << read.output;
        }
    }
}

}  // namespace
}  // namespace korvanto
