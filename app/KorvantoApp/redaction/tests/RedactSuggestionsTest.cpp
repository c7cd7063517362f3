// The editor's suggestions: searches started, followed, cancelled and dismissed with a scripted finder
// whose searches the test lets finish; the covered and late hits; accepting into the editor's regions.
#include "app/KorvantoApp/redaction/RedactSuggestions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Executor.h"

namespace korvanto {
namespace {

using Finding = RedactSuggestions::Finding;

// Searches that wait until the test finishes them, each with the progress it reports first.
struct HeldScans {
    struct Ending {
        std::vector<double> progress;
        SensitiveText::Found found;
        bool failed = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::map<int, Ending> endings;
    std::vector<std::pair<std::filesystem::path, bool>> files;

    static RedactSuggestions::Scanner scanner(const std::shared_ptr<HeldScans>& scans) {
        return [scans](const std::filesystem::path& file, bool isPicture, const std::function<bool()>&,
                       const std::function<void(double)>& progress, bool* failed) {
            std::unique_lock lock(scans->mutex);
            const int index = scans->started++;
            scans->files.emplace_back(file, isPicture);
            scans->changed.notify_all();
            scans->changed.wait(lock, [&] { return scans->endings.count(index) > 0; });
            const Ending ending = scans->endings[index];
            lock.unlock();
            for (double f : ending.progress) progress(f);
            *failed = ending.failed;
            return ending.found;
        };
    }
    void finish(int index, Ending ending) {
        std::lock_guard lock(mutex);
        endings[index] = std::move(ending);
        changed.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex);
        return started;
    }
};

SensitiveHit suggestionHit(int i, Rect rect = {}, double start = 1, double end = 3) {
    if (rect.isEmpty()) rect = {0.05 * i, 0.06 * i, 0.04, 0.03};
    return {"hit" + std::to_string(i), SensitiveKind::email, "a" + std::to_string(i) + "@b.ee", rect, start, end};
}

class RedactSuggestionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RedactSuggestions::Editor editor;
        editor.ready = [this] { return ready; };
        editor.source = [] { return std::filesystem::path("/videos/Talk.mp4"); };
        editor.isPicture = [this] { return isPicture; };
        editor.duration = [this] { return duration; };
        editor.regionRects = [this] { return regions; };
        editor.add = [this](const RedactSuggestions::RegionRequest& r) { added.push_back(r); };
        model = std::make_unique<RedactSuggestions>(std::move(editor), HeldScans::scanner(scans));
    }
    void TearDown() override {
        // Lets every held search end, so no thread outlives the test's objects it uses.
        for (int i = 0; i < 8; ++i) scans->finish(i, {});
        model.reset();
    }
    bool waitFor(const std::function<bool()>& done) { return main->runUntil(done, std::chrono::seconds(10)); }
    SensitiveText::Found found(std::vector<SensitiveHit> kept, int more = 0) { return {std::move(kept), more}; }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    std::shared_ptr<HeldScans> scans = std::make_shared<HeldScans>();
    bool ready = true;
    bool isPicture = false;
    double duration = 10;
    std::vector<Rect> regions;
    std::vector<RedactSuggestions::RegionRequest> added;
    std::unique_ptr<RedactSuggestions> model;
};

TEST_F(RedactSuggestionsTest, ASearchReportsProgressThenOffersWhatNoRegionCoversCutAtTheEnd) {
    regions = {{0.05, 0.06, 0.04, 0.03}, {0.5, 0.5, 0.125, 0.25}};
    model->findSensitive();
    EXPECT_EQ(model->finding(), Finding::running(0));
    ASSERT_TRUE(waitFor([&] { return scans->count() == 1; }));
    // A second start while it runs does nothing.
    model->findSensitive();
    EXPECT_EQ(scans->files.size(), 1u);
    EXPECT_EQ(scans->files[0], std::make_pair(std::filesystem::path("/videos/Talk.mp4"), false));

    // Hit 1 lies exactly on a region; hit 2 shares exactly half of the union with its region (offered).
    std::vector<SensitiveHit> hits;
    for (int i = 0; i < 12; ++i) hits.push_back(suggestionHit(i + 1));
    hits[1].rect = {0.5, 0.5, 0.25, 0.25};
    hits[11].end = 12;  // beyond the video
    std::vector<Finding> seen;
    QObject::connect(model.get(), &ObservableModel::changed, [&](int field) {
        if (field == model->finding.id()) seen.push_back(model->finding());
    });
    scans->finish(0, {{0.5, 1}, found(hits, 3)});
    ASSERT_TRUE(waitFor([&] { return model->finding().kind == Finding::Kind::done; }));
    EXPECT_EQ(seen, (std::vector<Finding>{Finding::running(0.5), Finding::running(1), Finding::done(3)}));
    ASSERT_EQ(model->suggestions().size(), 11u);
    EXPECT_EQ(model->suggestions()[0].id, "hit2");
    EXPECT_DOUBLE_EQ(model->suggestions()[10].end, 10);
    EXPECT_DOUBLE_EQ(model->suggestions()[9].end, 3);
    EXPECT_TRUE(model->findCancel());

    // 15 distinct hits, 2 of the 12 kept lying on regions: 10 shown, 3 more.
    model->dismissSuggestions();
    model->findSensitive();
    regions = {suggestionHit(3).rect, suggestionHit(7).rect};
    hits.clear();
    for (int i = 0; i < 12; ++i) hits.push_back(suggestionHit(i + 1));
    scans->finish(1, {{}, found(hits, 3)});
    ASSERT_TRUE(waitFor([&] { return model->finding().kind == Finding::Kind::done; }));
    EXPECT_EQ(model->suggestions().size(), 10u);
    EXPECT_EQ(model->finding(), Finding::done(3));
}

TEST_F(RedactSuggestionsTest, NoSearchStartsUnlessTheEditorIsReady) {
    ready = false;
    model->findSensitive();
    EXPECT_EQ(model->finding(), Finding::idle());
    main->runPending();
    EXPECT_EQ(scans->count(), 0);
    EXPECT_FALSE(model->findCancel());
}

TEST_F(RedactSuggestionsTest, ACancelledSearchIsDiscardedEvenAfterANewOneStarted) {
    model->findSensitive();
    ASSERT_TRUE(waitFor([&] { return scans->count() == 1; }));
    const auto first = model->findCancel();
    model->cancelFinding();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(model->findCancel());
    EXPECT_EQ(model->finding(), Finding::idle());
    model->findSensitive();
    ASSERT_TRUE(waitFor([&] { return scans->count() == 2; }));
    // The first search ends late, with its progress: neither is shown.
    scans->finish(0, {{0.9}, found({suggestionHit(1)}, 4)});
    main->runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(model->finding(), Finding::running(0));
    EXPECT_TRUE(model->suggestions().empty());
    scans->finish(1, {{}, found({suggestionHit(2)})});
    ASSERT_TRUE(waitFor([&] { return model->finding().kind == Finding::Kind::done; }));
    ASSERT_EQ(model->suggestions().size(), 1u);
    EXPECT_EQ(model->suggestions()[0].id, "hit2");
    EXPECT_EQ(model->finding(), Finding::done(0));
    // Cancelling a finished search leaves its result.
    model->cancelFinding();
    EXPECT_EQ(model->finding(), Finding::done(0));
}

TEST_F(RedactSuggestionsTest, DismissingDuringASearchShowsIdleAndTheResultStillArrives) {
    model->findSensitive();
    ASSERT_TRUE(waitFor([&] { return scans->count() == 1; }));
    model->dismissSuggestions();
    EXPECT_EQ(model->finding(), Finding::idle());
    scans->finish(0, {{0.5}, found({suggestionHit(1), suggestionHit(2)}, 0)});
    ASSERT_TRUE(waitFor([&] { return model->finding().kind == Finding::Kind::done; }));
    EXPECT_EQ(model->suggestions().size(), 2u);
}

TEST_F(RedactSuggestionsTest, ARecognizerThatCannotStartIsAFailureNotAnEmptyResult) {
    model->findSensitive();
    ASSERT_TRUE(waitFor([&] { return scans->count() == 1; }));
    scans->finish(0, {{}, {}, true});
    ASSERT_TRUE(waitFor([&] { return model->finding().kind != Finding::Kind::running; }));
    EXPECT_EQ(model->finding(), Finding::failed());
    // A new search can be started from there.
    model->findSensitive();
    EXPECT_EQ(model->finding(), Finding::running(0));
}

TEST_F(RedactSuggestionsTest, AcceptingAddsRegionsInListOrderAndDismissingAddsNothing) {
    model->findSensitive();
    ASSERT_TRUE(waitFor([&] { return scans->count() == 1; }));
    std::vector<SensitiveHit> hits;
    for (int i = 1; i <= 7; ++i) hits.push_back(suggestionHit(i, {}, i, i + 2));
    scans->finish(0, {{}, found(hits)});
    ASSERT_TRUE(waitFor([&] { return model->finding().kind == Finding::Kind::done; }));

    model->dismiss("hit2");
    model->dismiss("nothing");
    model->accept("nothing");
    ASSERT_EQ(model->suggestions().size(), 6u);
    EXPECT_TRUE(added.empty());
    model->accept("hit4");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], (RedactSuggestions::RegionRequest{hits[3].rect, 4, 6}));
    model->acceptAll();
    ASSERT_EQ(added.size(), 6u);
    const std::vector<std::size_t> order{3, 0, 2, 4, 5, 6};
    for (std::size_t k = 0; k < added.size(); ++k) EXPECT_EQ(added[k].rect, hits[order[k]].rect);
    EXPECT_TRUE(model->suggestions().empty());
    EXPECT_EQ(model->finding(), Finding::done(0));
}

TEST_F(RedactSuggestionsTest, APictureSuggestionIsAcceptedFromTheStartWithoutAnEnd) {
    isPicture = true;
    model->findSensitive();
    ASSERT_TRUE(waitFor([&] { return scans->count() == 1; }));
    EXPECT_TRUE(scans->files[0].second);
    auto hit = suggestionHit(1, {}, 0, std::numeric_limits<double>::max());
    hit.start = 5;  // whatever times it carries
    scans->finish(0, {{}, found({hit})});
    ASSERT_TRUE(waitFor([&] { return model->finding().kind == Finding::Kind::done; }));
    EXPECT_EQ(model->suggestions()[0].end, std::numeric_limits<double>::max()) << "a picture's end is not cut";
    model->accept("hit1");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], (RedactSuggestions::RegionRequest{hit.rect, 0, std::nullopt}));
}

TEST_F(RedactSuggestionsTest, AResultArrivingAfterTheModelIsGoneIsDropped) {
    model->findSensitive();
    ASSERT_TRUE(waitFor([&] { return scans->count() == 1; }));
    model.reset();
    scans->finish(0, {{0.5}, found({suggestionHit(1)})});
    EXPECT_FALSE(main->runUntil([] { return false; }, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace korvanto

namespace korvanto {
namespace {

TEST(RedactSuggestionsClock, HundredthsAreCutAfterMillisecondsAreRoundedAndTheMarkFollowsTheLanguage) {
    const std::string before = Localizer::shared().language();
    Localizer::shared().setLanguage("et");
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{-3, "0:00,00"}, {0, "0:00,00"}, {std::nan(""), "0:00,00"}, {1.239, "0:01,23"},
                 {1.9996, "0:02,00"}, {0.29, "0:00,29"}, {3599.999, "59:59,99"}, {3600, "1:00:00,00"},
                 {65.376, "1:05,37"}};
    for (const auto& c : cases) EXPECT_EQ(RedactSuggestions::clock(c.seconds), c.text) << c.seconds;
    const SensitiveHit hit{"x", SensitiveKind::number, "12345678", {}, 1.5, 12};
    EXPECT_EQ(RedactSuggestions::timeText(hit, 10), "0:01,50\u20130:10,00");
    EXPECT_DOUBLE_EQ(RedactSuggestions::seekTime(hit, 10), 1.51);
    EXPECT_DOUBLE_EQ(RedactSuggestions::seekTime({"y", SensitiveKind::email, "", {}, 10, 10}, 10), 10);
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(RedactSuggestions::clock(65.376), "1:05.37");
    Localizer::shared().setLanguage(before);
}

}  // namespace
}  // namespace korvanto
