#include "app/KorvantoApp/pictures/PictureSeries.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

StillPicture smallPicture(std::uint8_t red) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(8, 6, PixelFormat::bgra));
    for (std::size_t i = 0; i < frame->planes[0].size(); i += 4) {
        frame->planes[0][i + 2] = red;
        frame->planes[0][i + 3] = 255;
    }
    return frame;
}

// A series on a fake clock and the test's main queue, writing real files into a temporary folder; its
// pictures are scripted: each call takes the next step (how long it takes, and what it gives or throws).
class PictureSeriesTest : public ::testing::Test {
protected:
    struct Shot {
        double seconds = 0;                         // time the capture takes
        std::optional<SeriesCaptureError> failure;  // else a picture
    };

    void SetUp() override { Localizer::shared().setLanguage("et"); }

    std::unique_ptr<PictureSeries> makeSeries() {
        PictureSeries::Facilities facilities;
        facilities.clock = [this] { return main->clock().nowSeconds(); };
        facilities.freeBytes = [this](const fs::path&) { return freeBytes; };
        facilities.keepAwake = [this](bool keepAwake) -> std::shared_ptr<void> {
            awakeAsked.push_back(keepAwake);
            return keepAwake ? std::make_shared<int>(1) : nullptr;
        };
        auto series = std::make_unique<PictureSeries>(std::move(facilities));
        series->onSaved = [this](const fs::path& file) { savedFiles.push_back(file.filename().string()); };
        series->onEnd = [this](SeriesEnd reason, const std::optional<fs::path>& folder, int saved) {
            ends.push_back({reason, folder, saved});
        };
        return series;
    }

    PictureSource source() {
        return [this]() -> Task<StillPicture> {
            ++captures;
            Shot shot = script.empty() ? Shot{} : script.front();
            if (!script.empty()) script.pop_front();
            if (shot.seconds > 0) {
                sleeping = true;
                co_await sleepForSeconds(shot.seconds);
                sleeping = false;
            }
            if (shot.failure) throw *shot.failure;
            co_return smallPicture(200);
        };
    }

    // Lets the clock run `seconds` in quarter steps, waiting for every picture write in between.
    void run(double seconds, PictureSeries& series) {
        for (double t = 0; t < seconds - 1e-9; t += 0.25) {
            main->fakeClock()->advanceSeconds(0.25);
            // A capture waiting on the clock goes on with the clock; a write on its worker thread is awaited.
            ASSERT_TRUE(main->runUntil([&] { return !series.busy() || sleeping; }));
        }
    }

    nlohmann::json record(const fs::path& folder) {
        return nlohmann::json::parse(testing::readText(folder / ".series.json"));
    }

    struct End {
        SeriesEnd reason;
        std::optional<fs::path> folder;
        int saved;
    };

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    std::optional<std::int64_t> freeBytes = std::int64_t{50'000'000'000};
    std::vector<bool> awakeAsked;
    std::vector<std::string> savedFiles;
    std::vector<End> ends;
    std::deque<Shot> script;
    int captures = 0;
    bool sleeping = false;
};

TEST_F(PictureSeriesTest, TakesAPictureEverySlotUntilTheCount) {
    auto series = makeSeries();
    series->start(SeriesPlan(10, SeriesStop::count, 3, 60), dir / "save", "Sari", false, true, source());
    ASSERT_TRUE(main->runUntil([&] { return !series->busy(); }));
    ASSERT_TRUE(series->isRunning());
    const fs::path folder = dir / "save" / "Sari";
    EXPECT_EQ(series->folder(), folder);
    EXPECT_EQ(awakeAsked, std::vector<bool>{true});
    EXPECT_EQ(series->saved(), 1);
    EXPECT_EQ(record(folder)["saved"], 0);  // written at the start, then every tenth picture
    EXPECT_FALSE(record(folder).contains("end"));

    run(1, *series);
    ASSERT_TRUE(series->nextIn());
    EXPECT_NEAR(*series->nextIn(), 9.0, 1e-6);
    EXPECT_EQ(series->statusText(), "1 pilt · järgmine 9 s pärast");
    run(20, *series);

    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason, SeriesEnd::count);
    EXPECT_EQ(ends[0].folder, folder);
    EXPECT_EQ(ends[0].saved, 3);
    EXPECT_EQ(series->state(), PictureSeries::State::ended(SeriesEnd::count));
    EXPECT_EQ(savedFiles, (std::vector<std::string>{"Sari \u2014 001.png", "Sari \u2014 002.png", "Sari \u2014 003.png"}));
    const auto probe = testing::probeMedia(folder / "Sari \u2014 002.png");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "png");
    EXPECT_EQ((*probe)["streams"][0]["width"], 8);
    const auto done = record(folder);
    EXPECT_EQ(done["end"], "count");
    EXPECT_EQ(done["saved"], 3);
    EXPECT_EQ(done["interval"], 10);
    EXPECT_TRUE(done.contains("ended"));
    EXPECT_EQ(done["v"], 1);
    EXPECT_EQ(main->fakeClock()->pendingTimers(), 0u);  // the tick timer is gone

    // Stopping an ended series does nothing; a new series of the same name gets its own folder.
    series->stop(SeriesEnd::user);
    EXPECT_EQ(ends.size(), 1u);
    series->start(SeriesPlan(10, SeriesStop::never, 3, 60), dir / "save", "Sari", true, false, source());
    EXPECT_EQ(series->folder(), dir / "save" / "Sari 2");
    EXPECT_EQ(series->saved(), 0);
    // A second start while running changes nothing.
    series->start(SeriesPlan(5, SeriesStop::never, 3, 60), dir / "save", "Muu", false, false, source());
    EXPECT_EQ(series->folder(), dir / "save" / "Sari 2");
    ASSERT_TRUE(main->runUntil([&] { return !series->busy(); }));
    EXPECT_EQ(savedFiles.back(), "Sari 2 \u2014 001.jpg");
    series->stop(SeriesEnd::user);
    EXPECT_EQ(ends.back().reason, SeriesEnd::user);
    EXPECT_EQ(record(dir / "save" / "Sari 2")["end"], "user");
}

TEST_F(PictureSeriesTest, SlowPicturesSkipSlotsAndLockedScreensCountAsSkipped) {
    auto series = makeSeries();
    script = {{25, std::nullopt}, {0, SeriesCaptureError::screenLocked()}, {0, std::nullopt}};
    series->start(SeriesPlan(10, SeriesStop::never, 1, 1), dir.path(), "S", false, false, source());
    EXPECT_TRUE(series->busy());
    EXPECT_EQ(series->statusText(), "0 pilti · pildistan…");
    run(25.25, *series);  // picture 1 done at 25 s: slot 1 skipped, slot 2 taken at once (screen locked)
    EXPECT_EQ(series->saved(), 1);
    EXPECT_EQ(series->skipped(), 2);
    EXPECT_EQ(series->failed(), 0);
    run(5, *series);  // slot 3 at 30 s
    EXPECT_EQ(series->saved(), 2);
    EXPECT_EQ(savedFiles, (std::vector<std::string>{"S \u2014 001.png", "S \u2014 002.png"}));
    EXPECT_EQ(series->statusText().rfind("2 pilti · vahele jäi 2 · järgmine ", 0), 0u) << series->statusText();
    series->stop(SeriesEnd::user);
    EXPECT_EQ(PictureSeries::endText(SeriesEnd::user, series->saved(), series->skipped()).find("Vahele jäi 2 pilti"),
              std::string("Pildisari lõppes: 2 pilti (lõpetasid ise). ").size());
}

TEST_F(PictureSeriesTest, EndsOnTimeEvenWithAPictureInFlight) {
    auto series = makeSeries();
    script = {{0, std::nullopt}, {0, std::nullopt}, {0, std::nullopt}, {0, std::nullopt}, {0, std::nullopt},
              {0, std::nullopt}, {20, std::nullopt}};
    series->start(SeriesPlan(10, SeriesStop::minutes, 1, 1), dir.path(), "S", false, false, source());
    run(65, *series);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason, SeriesEnd::minutes);
    EXPECT_EQ(ends[0].saved, 6);
    run(20, *series);  // the late picture finishes: neither counted nor reported
    EXPECT_EQ(series->saved(), 6);
    EXPECT_EQ(savedFiles.size(), 6u);
    EXPECT_FALSE(series->busy());
}

TEST_F(PictureSeriesTest, FailuresAndFatalCaptureErrors) {
    const auto other = SeriesCaptureError::other("boom");
    struct Case {
        const char* what;
        std::deque<Shot> script;
        std::optional<SeriesEnd> end;
        int saved, failed;
    };
    const std::optional<SeriesCaptureError> ok;
    const Case cases[] = {
        {"five in a row", {{0, other}, {0, other}, {0, other}, {0, other}, {0, other}}, SeriesEnd::failures, 0, 5},
        {"four, one saved, four",
         {{0, other}, {0, other}, {0, other}, {0, other}, {0, ok}, {0, other}, {0, other}, {0, other}, {0, other}},
         std::nullopt, 1, 8},
        {"window gone", {{0, ok}, {0, SeriesCaptureError::windowGone()}}, SeriesEnd::windowGone, 1, 0},
        {"no permission", {{0, SeriesCaptureError::noPermission()}}, SeriesEnd::noPermission, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ends.clear();
        script = c.script;
        auto series = makeSeries();
        series->start(SeriesPlan(1, SeriesStop::never, 1, 1), dir.path(), c.what,
                      false, false, source());
        run(static_cast<double>(c.script.size()) - 0.5, *series);  // one picture a second, from 0 s
        if (c.end) {
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].reason, *c.end);
        } else {
            EXPECT_TRUE(ends.empty());
        }
        EXPECT_EQ(series->saved(), c.saved);
        EXPECT_EQ(series->failed(), c.failed);
        series->stop(SeriesEnd::user);
    }
}

TEST_F(PictureSeriesTest, GuardsTheDiskAndTheFolder) {
    {
        freeBytes = 900'000'000;
        auto series = makeSeries();
        series->start(SeriesPlan(1, SeriesStop::never, 1, 1), dir.path(), "full", false, false, source());
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].reason, SeriesEnd::diskFull);
        EXPECT_EQ(captures, 0);
    }
    {
        ends.clear();
        freeBytes = std::nullopt;  // unknown: no guard
        auto series = makeSeries();
        series->start(SeriesPlan(1, SeriesStop::never, 1, 1), dir.path(), "gone", false, false, source());
        ASSERT_TRUE(main->runUntil([&] { return !series->busy(); }));
        EXPECT_EQ(series->saved(), 1);
        fs::remove_all(dir / "gone");
        run(1.25, *series);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].reason, SeriesEnd::folderGone);
        EXPECT_EQ(series->failed(), 0);
    }
    {
        ends.clear();
        // Cannot start: a file stands where the root folder should be.
        testing::writeText(dir / "file", "x");
        auto series = makeSeries();
        EXPECT_ANY_THROW(series->start(SeriesPlan(), dir / "file" / "root", "S", false, false, source()));
        EXPECT_EQ(series->state(), PictureSeries::State::idle());
        EXPECT_FALSE(series->folder());
    }
}

}  // namespace
}  // namespace korvanto
