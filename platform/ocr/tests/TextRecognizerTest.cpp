// The recognizer's line values, the engine pool, and Tesseract on text drawn by ffmpeg (an outside
// renderer), read back with the boxes of the drawn words.
#include "platform/ocr/TextRecognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "platform/ocr/tesseract/TesseractRecognizer.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ocr {
namespace {

TEST(RecognizedLine, BoxesOfRangesUniteTheirUnitsAndRefuseRangesOutsideTheText) {
    RecognizedLine line;
    line.text = u"ab c";
    line.unitBoxes = {{0.1, 0.2, 0.1, 0.1}, {0.2, 0.25, 0.1, 0.1}, {}, {0.5, 0.2, 0.1, 0.05}};
    struct Case {
        std::size_t start, length;
        std::optional<TextBox> box;
    } cases[] = {
        {0, 1, TextBox{0.1, 0.2, 0.1, 0.1}},
        {0, 2, TextBox{0.1, 0.2, 0.2, 0.15}},
        {0, 4, TextBox{0.1, 0.2, 0.5, 0.15}},
        {2, 1, std::nullopt},  // a gap without a box of its own
        {1, 0, std::nullopt},
        {3, 2, std::nullopt},
        {4, 1, std::nullopt},
        {static_cast<std::size_t>(-1), 2, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto box = line.boxOf(c.start, c.length);
        ASSERT_EQ(box.has_value(), c.box.has_value()) << c.start << "+" << c.length;
        if (!box) continue;
        EXPECT_NEAR(box->x, c.box->x, 1e-12);
        EXPECT_NEAR(box->y, c.box->y, 1e-12);
        EXPECT_NEAR(box->width, c.box->width, 1e-12);
        EXPECT_NEAR(box->height, c.box->height, 1e-12);
    }
}

TEST(RecognizedLine, TextConvertsBetweenUtf8AndUtf16AndBadBytesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string utf16;
    } cases[] = {
        {"salasõna", u"salasõna"},
        {"a\xF0\x9F\x94\x91z", u"a\U0001F511z"},  // outside the basic plane: two units
        {"x\xC3", u"x\uFFFD"},                     // cut sequence
        {"\xC0\x80", u"\uFFFD\uFFFD"},             // overlong zero
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // a surrogate written as UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16(c.in), c.utf16) << c.in;
        EXPECT_EQ(utf16(utf8(c.utf16)), c.utf16);
    }
    EXPECT_EQ(utf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

class CountingRecognizer : public TextRecognizer {
public:
    Recognition recognize(const PictureView&) override { return {}; }
};

TEST(RecognizerPool, MakesEnginesOnDemandUpToItsLimitAndLendsThemAgain) {
    std::atomic<int> made{0};
    RecognizerPool pool([&](RecognizerError*) {
        ++made;
        return std::make_unique<CountingRecognizer>();
    }, 2);
    {
        auto a = pool.acquire();
        auto b = pool.acquire();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(made, 2);
        // A third borrower waits until one comes back.
        std::atomic<bool> got{false};
        std::thread third([&] {
            auto c = pool.acquire();
            got = static_cast<bool>(c);
        });
        a = {};
        third.join();
        EXPECT_TRUE(got);
    }
    auto again = pool.acquire();
    EXPECT_TRUE(again);
    EXPECT_EQ(made, 2);
}

TEST(RecognizerPool, AnEngineThatCannotBeMadeGivesAnEmptyLeaseWithTheReason) {
    int tries = 0;
    RecognizerPool pool([&](RecognizerError* error) -> std::unique_ptr<TextRecognizer> {
        ++tries;
        *error = RecognizerError::noLanguageData;
        return nullptr;
    }, 4);
    RecognizerError why = RecognizerError::engineFailed;
    EXPECT_FALSE(pool.acquire(&why));
    EXPECT_EQ(why, RecognizerError::noLanguageData);
    EXPECT_FALSE(pool.acquire());
    EXPECT_EQ(tries, 1) << "the failure is remembered";
}

// Text drawn by ffmpeg on a white picture, as RGBA bytes.
struct Drawn {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

std::optional<Drawn> draw(const testing::TempDir& dir, int width, int height, const std::string& filters) {
    const auto file = dir.path() / "picture.rgba";
    const auto r = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "color=white:s=" + std::to_string(width) + "x" + std::to_string(height),
                                        "-vf", filters, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba",
                                        file.string()});
    if (r.exitCode != 0) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    Drawn d{width, height, {std::istreambuf_iterator<char>(in), {}}};
    if (d.rgba.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;
    return d;
}

std::string drawText(const std::string& text, int x, int y, int size) {
    return "drawtext=font=DejaVu Sans:fontsize=" + std::to_string(size) + ":fontcolor=black:x=" + std::to_string(x) +
           ":y=" + std::to_string(y) + ":text='" + text + "'";
}

TEST(Tesseract, ReadsScreenTextWithTheBoxesOfItsCharacters) {
    testing::TempDir dir;
    const auto picture = draw(dir, 800, 240,
                              drawText("mari.maasikas@example.com", 40, 40, 24) + "," +
                                  drawText("Parool\\: Hunter2024", 420, 160, 24));
    ASSERT_TRUE(picture) << "ffmpeg could not draw the text";
    RecognizerError why = RecognizerError::engineFailed;
    auto engine = makeTesseractRecognizer(&why);
    ASSERT_TRUE(engine) << recognizerErrorText(why);
    const Recognition result = engine->recognize({picture->rgba.data(), picture->width, picture->height,
                                                  picture->width * 4});
    ASSERT_FALSE(result.error);
    const RecognizedLine* mail = nullptr;
    const RecognizedLine* password = nullptr;
    for (const auto& line : result.lines) {
        ASSERT_EQ(line.text.size(), line.unitBoxes.size());
        if (line.utf8().find("mari.maasikas@example.com") != std::string::npos) mail = &line;
        if (line.utf8().find("Hunter2024") != std::string::npos) password = &line;
    }
    ASSERT_TRUE(mail && password) << "lines: " << result.lines.size();
    // The address lies in the drawn place: from x 40 of 800, y 40 of 240, 24 px letters.
    const auto at = mail->text.find(u"mari");
    const auto box = mail->boxOf(at, 25);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->x, 40.0 / 800, 0.01);
    EXPECT_GT(box->y, 38.0 / 240);
    EXPECT_LT(box->y + box->height, 72.0 / 240);
    EXPECT_GT(box->width, 0.35);
    EXPECT_LT(box->x + box->width, 0.55);
    // The password line's word gap has its own box between the two words.
    const auto colon = password->text.find(u": ");
    ASSERT_NE(colon, std::u16string::npos);
    const auto gap = password->boxOf(colon + 1, 1);
    const auto word = password->boxOf(colon + 2, 10);
    ASSERT_TRUE(gap && word);
    EXPECT_LE(gap->x + gap->width, word->x + 1e-9);
    EXPECT_GT(word->x, 0.5);
    ASSERT_EQ(password->words.size(), 2u);
    EXPECT_EQ(password->words[1].text, "Hunter2024");
    EXPECT_GT(password->words[1].confidence, 50);

    // The engine is reused for the next picture; a picture without bytes is refused.
    const Recognition blank = engine->recognize({picture->rgba.data(), 1, 1, 4});
    EXPECT_FALSE(blank.error);
    EXPECT_TRUE(blank.lines.empty());
    EXPECT_EQ(engine->recognize({nullptr, 10, 10, 40}).error, RecognizerError::badPicture);
    EXPECT_EQ(engine->recognize({picture->rgba.data(), 10, 10, 8}).error, RecognizerError::badPicture);
}

// Engines side by side keep Tesseract's OpenMP loops on their own threads, also in a process whose OpenMP
// was loaded without a thread limit in its environment (as the program's is: the limit set later is
// never read). Checked in a child process of this test program, started without OMP_THREAD_LIMIT.
TEST(Tesseract, EnginesRunTheirLoopsOnTheirOwnThreads) {
    if (!std::getenv("KORVANTO_OCR_THREADS_CHILD")) {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        testing::ScopedEnvironment environment;
        environment.set("OMP_THREAD_LIMIT", std::nullopt);
        environment.set("KORVANTO_OCR_THREADS_CHILD", "1");
        const auto r = testing::runCommand(
            {std::string(self, static_cast<std::size_t>(length)), "--gtest_filter=Tesseract.EnginesRunTheirLoopsOnTheirOwnThreads"});
        EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
        return;
    }
    testing::TempDir dir;
    const auto picture = draw(dir, 800, 240,
                              drawText("mari.maasikas@example.com", 40, 40, 24) + "," +
                                  drawText("Parool\\: Hunter2024", 420, 160, 24));
    ASSERT_TRUE(picture);
    auto threads = [] {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    const int before = threads();
    std::atomic<int> running{2};
    std::vector<std::thread> engines;
    for (int e = 0; e < 2; ++e) {
        engines.emplace_back([&] {
            auto engine = makeTesseractRecognizer();
            for (int i = 0; engine && i < 3; ++i)
                engine->recognize({picture->rgba.data(), picture->width, picture->height, picture->width * 4});
            --running;
        });
    }
    int most = before;
    while (running > 0) {
        most = std::max(most, threads());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : engines) t.join();
    most = std::max(most, threads());
    EXPECT_LE(most, before + 2) << "threads before " << before;
}

TEST(Tesseract, SmallScreenTextIsReadWhole) {
    testing::TempDir dir;
    // 11 px letters, as a scaled-down recording shows them.
    const auto picture = draw(dir, 640, 120, drawText("mari.maasikas@example.com", 20, 30, 11) + "," +
                                                 drawText("EE38 2200 2210 2014 5685", 300, 80, 11));
    ASSERT_TRUE(picture);
    auto engine = makeTesseractRecognizer();
    ASSERT_TRUE(engine);
    const Recognition result = engine->recognize({picture->rgba.data(), picture->width, picture->height,
                                                  picture->width * 4});
    std::string all;
    for (const auto& line : result.lines) all += line.utf8() + "\n";
    EXPECT_NE(all.find("mari.maasikas@example.com"), std::string::npos) << all;
    EXPECT_NE(all.find("EE38 2200 2210 2014 5685"), std::string::npos) << all;
    for (const auto& line : result.lines) {
        const auto at = line.text.find(u"EE38");
        if (at == std::u16string::npos) continue;
        const auto box = line.boxOf(at, 4);
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->x, 300.0 / 640, 0.01);
        EXPECT_NEAR(box->y + box->height / 2, (80 + 5.0) / 120, 0.04);
    }
}

TEST(Tesseract, MissingLanguageDataIsAnErrorNotACrash) {
    testing::TempDir dir;
    testing::ScopedEnvironment env;
    env.set("TESSDATA_PREFIX", dir.path().string());
    RecognizerError why = RecognizerError::engineFailed;
    EXPECT_FALSE(makeTesseractRecognizer(&why));
    EXPECT_EQ(why, RecognizerError::noLanguageData);
}

}  // namespace
}  // namespace korvanto::ocr
