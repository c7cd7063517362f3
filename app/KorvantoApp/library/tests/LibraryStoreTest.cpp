#include "app/KorvantoApp/library/LibraryStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/activity/RecordingLink.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Failure = ForeignRepair::Failure;

// Fake media: a duration per file name (none: unreadable), thumbnails of 2 × 1 pixels, counted calls.
struct FakeMedia {
    std::mutex mutex;
    std::map<std::string, std::optional<double>> durations;
    std::map<std::string, int> measured, thumbnailed;

    LibraryStore::Services services() {
        LibraryStore::Services s;
        s.duration = [this](const fs::path& file) -> std::optional<double> {
            std::lock_guard lock(mutex);
            ++measured[file.filename().string()];
            auto it = durations.find(file.filename().string());
            return it == durations.end() ? std::nullopt : it->second;
        };
        auto picture = [this](const fs::path& file) -> std::optional<LibraryStore::Thumbnail> {
            std::lock_guard lock(mutex);
            ++thumbnailed[file.filename().string()];
            return LibraryStore::Thumbnail{2, 1, std::vector<std::uint8_t>(8, 255)};
        };
        s.videoThumbnail = picture;
        s.pictureThumbnail = picture;
        return s;
    }
    int measures(const std::string& name) {
        std::lock_guard lock(mutex);
        return measured[name];
    }
    int thumbnails(const std::string& name) {
        std::lock_guard lock(mutex);
        return thumbnailed[name];
    }
};

class LibraryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Localizer::shared().setLanguage("et");
        fs::create_directories(save);
        fs::create_directories(sessions);
    }
    std::unique_ptr<LibraryStore> makeStore(LibraryStore::Services services) {
        auto store = std::make_unique<LibraryStore>(save, sessions, [this] { return Storage(save, sessions); },
                                                    std::move(services));
        return store;
    }
    // Runs the main queue until every pool job came back.
    void settle(LibraryStore& store) {
        ASSERT_TRUE(main->runUntil([&] { return store.pendingJobs() == 0; }));
    }
    const RecordingItem* find(LibraryStore& store, const std::string& name) {
        for (const auto& item : store.items())
            if (item.name == name) return &item;
        return nullptr;
    }

    TempDir temp;
    fs::path save = temp / "Save";
    fs::path sessions = temp / "Save" / ".sessions";
    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
};

TEST_F(LibraryStoreTest, MeasuresOffTheMainThreadAndRemeasuresOnlyChangedSizes) {
    FakeMedia media;
    media.durations = {{"Talk.mp4", 65.4}, {"Voice.m4a", 3.0}};
    testing::writeText(save / "Talk.mp4", "12345");
    testing::writeText(save / "Voice.m4a", "12");
    testing::writeText(save / "Broken.mp4", "123");
    testing::writeText(save / "Shot.png", "1");
    auto store = makeStore(media.services());
    int reloads = 0;
    store->onReload = [&] { ++reloads; };

    store->reload();
    EXPECT_EQ(reloads, 1);
    ASSERT_NE(find(*store, "Talk"), nullptr);
    EXPECT_FALSE(find(*store, "Talk")->durationKnown);  // "mõõdan…" until the worker answers
    settle(*store);
    EXPECT_EQ(find(*store, "Talk")->duration, 65.4);
    EXPECT_EQ(find(*store, "Voice")->duration, 3.0);
    EXPECT_TRUE(find(*store, "Broken")->durationKnown);
    EXPECT_TRUE(find(*store, "Broken")->needsRepair());  // measured and unreadable
    EXPECT_FALSE(find(*store, "Shot")->needsRepair());
    EXPECT_EQ(media.measures("Shot.png"), 0);

    // Same sizes: nothing is measured again, even with other contents.
    media.durations["Talk.mp4"] = 99;
    testing::writeText(save / "Talk.mp4", "54321");
    testing::writeText(save / "Voice.m4a", "123");  // a new size
    store->reload();
    settle(*store);
    EXPECT_EQ(media.measures("Talk.mp4"), 1);
    EXPECT_EQ(media.measures("Voice.m4a"), 2);
    EXPECT_EQ(find(*store, "Talk")->duration, 65.4);
    EXPECT_FALSE(find(*store, "Broken")->duration);
    EXPECT_EQ(media.measures("Broken.mp4"), 1);
}

TEST_F(LibraryStoreTest, ThumbnailsAreCachedByIdDroppedOnRenameAndNeverAppliedToGoneItems) {
    FakeMedia media;
    testing::writeText(save / "Talk.mp4", "12345");
    testing::writeText(save / "Shot.png", "1");
    testing::writeText(save / "Voice.m4a", "1");
    auto store = makeStore(media.services());
    store->reload();
    settle(*store);
    EXPECT_EQ(store->thumbs().size(), 2u);  // audio gets none
    EXPECT_TRUE(store->thumbs().contains((save / "Talk.mp4").string()));

    testing::writeText(save / "Talk.mp4", "replaced");  // a cached id is not made again
    store->reload();
    settle(*store);
    EXPECT_EQ(media.thumbnails("Talk.mp4"), 1);

    store->rename(*find(*store, "Talk"), "Meeting");
    EXPECT_FALSE(store->notice());
    settle(*store);
    EXPECT_FALSE(store->thumbs().contains((save / "Talk.mp4").string()));
    EXPECT_TRUE(store->thumbs().contains((save / "Meeting.mp4").string()));
    EXPECT_EQ(media.thumbnails("Meeting.mp4"), 1);

    // A result that comes back after its item left the list changes nothing.
    testing::writeText(save / "Late.mp4", "1");
    store->reload();
    fs::remove(save / "Late.mp4");
    store->reload();
    settle(*store);
    EXPECT_FALSE(store->thumbs().contains((save / "Late.mp4").string()));
    EXPECT_EQ(find(*store, "Late"), nullptr);

    // A failed rename leaves everything as it was and says why.
    testing::writeText(save / "Other.mp4", "1");
    store->reload();
    settle(*store);
    const auto before = store->items();
    store->rename(*find(*store, "Meeting"), "Other");
    ASSERT_TRUE(store->message());
    EXPECT_EQ(*store->message(), "Fail nimega „Other.mp4“ on juba olemas.");
    EXPECT_EQ(store->items(), before);
}

TEST_F(LibraryStoreTest, TrashReportsCountsAndNeverTrashesSessions) {
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    FakeMedia media;
    fs::create_directories(sessions / "2024-05-01 10.00.00");
    testing::writeText(sessions / "2024-05-01 10.00.00" / "part-0001.mov", "12345");
    Manifest manifest;
    manifest.save(sessions / "2024-05-01 10.00.00");
    testing::writeText(save / "A.mp4", "1");
    auto store = makeStore(media.services());
    store->reload();
    settle(*store);
    const std::string session = (sessions / "2024-05-01 10.00.00").string();
    ASSERT_EQ(store->items().front().kind, RecordingItem::Kind::brokenSession);

    store->trash({session, "/nowhere/listed.mp4"});
    EXPECT_EQ(store->message(), "Prügikasti viidi faile: 0 (sealt saab need tagasi tuua).");
    EXPECT_TRUE(fs::exists(session));

    store->trash({(save / "A.mp4").string(), session});
    EXPECT_EQ(store->message(), "Prügikasti viidi faile: 1 (sealt saab need tagasi tuua).");
    EXPECT_TRUE(fs::exists(temp / "data" / "Trash" / "files" / "A.mp4"));
    EXPECT_EQ(store->items().size(), 1u);
}

bool userAttributesWork(const fs::path& dir) {
    testing::writeText(dir / ".probe", "x");
    const bool works = RecordingLink::writeID("0f8fad5b-d9cb-469f-a165-70867728950e", dir / ".probe");
    fs::remove(dir / ".probe");
    return works;
}

// Activity data stays while another copy of the recording is anywhere in the save folder (found by its
// recording ID, or by a delivered name beside it), and then goes to the Trash: it is never deleted.
TEST_F(LibraryStoreTest, ActivityDataFollowsTheLastCopyIntoTheTrash) {
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    if (!userAttributesWork(save)) GTEST_SKIP() << "no user extended attributes here";
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const fs::path session = sessions / "2026-12-16 10.00.00";
    fs::create_directories(session);
    Manifest manifest;
    manifest.recordingID = id;
    manifest.state = "finished";
    manifest.save(session);
    testing::writeText(session / "activity.jsonl", "{}\n");
    testing::writeText(session / "zoom-edits.json", "{}");
    fs::create_directories(save / "Demo");
    testing::writeText(save / "Talk.mp4", "first copy");
    testing::writeText(save / "Demo" / "Demo \u2014 Talk.mp4", "a renamed copy elsewhere");
    ASSERT_TRUE(RecordingLink::registerDelivered(save / "Talk.mp4", session, id, 1));
    ASSERT_TRUE(RecordingLink::writeID(id, save / "Demo" / "Demo \u2014 Talk.mp4"));

    FakeMedia media;
    auto store = makeStore(media.services());
    store->reload();
    settle(*store);
    store->trash({(save / "Talk.mp4").string()});
    EXPECT_TRUE(fs::exists(session / "activity.jsonl"));  // the copy in Demo still needs it
    EXPECT_TRUE(fs::exists(session / "zoom-edits.json"));

    store->trash({(save / "Demo" / "Demo \u2014 Talk.mp4").string()});
    EXPECT_EQ(store->message(), "Prügikasti viidi faile: 1 (sealt saab need tagasi tuua).");
    EXPECT_FALSE(fs::exists(session / "activity.jsonl"));
    EXPECT_FALSE(fs::exists(session / "zoom-edits.json"));
    const fs::path trashed = temp / "data" / "Trash" / "files";
    EXPECT_EQ(testing::readText(trashed / "activity.jsonl"), "{}\n");
    EXPECT_TRUE(fs::exists(trashed / "zoom-edits.json"));
    EXPECT_TRUE(fs::exists(session / "manifest.json"));
}

// A rescue refused for want of a reference asks once; the chosen file is tried alone; the damaged file
// itself is no choice.
TEST_F(LibraryStoreTest, ForeignRepairAsksForAReferenceOnceAndReports) {
    testing::writeText(save / "Cut.mp4", "broken");
    testing::writeText(save / "Good.mp4", "healthy");
    struct Case {
        std::string name;
        std::vector<Failure::Kind> failures;  // one per rescue run; none left: success
        std::optional<std::string> choice;    // file name chosen in the dialog
        int asks;
        int runs;
        std::string message;
    };
    const std::string needs = CoreText::repairFailure(Failure{Failure::Kind::needsReference});
    const std::string mismatch = CoreText::repairFailure(Failure{Failure::Kind::referenceMismatch});
    const std::vector<Case> cases = {
        {"cancelled", {Failure::Kind::needsReference}, std::nullopt, 1, 1, needs + " Fail jäi puutumata."},
        {"itself", {Failure::Kind::needsReference}, "Cut.mp4", 1, 1, needs + " Fail jäi puutumata."},
        {"refused twice", {Failure::Kind::needsReference, Failure::Kind::referenceMismatch}, "Good.mp4", 1, 2,
         mismatch},
        {"other failure", {Failure::Kind::noMedia}, "Good.mp4", 0, 1,
         CoreText::repairFailure(Failure{Failure::Kind::noMedia})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> runs = 0;
        int asks = 0;
        std::vector<std::vector<fs::path>> given;
        std::mutex mutex;
        LibraryStore::Services services;
        services.referenceCandidates = [](const fs::path&) { return std::vector<fs::path>{}; };
        services.rescue = [&](const fs::path&, const std::vector<fs::path>& references, const std::string& suffix,
                              const std::function<void(double)>&) -> ForeignRepair::Outcome {
            EXPECT_EQ(suffix, "(päästetud)");
            std::lock_guard lock(mutex);
            given.push_back(references);
            const int run = runs++;
            throw Failure{c.failures.at(static_cast<std::size_t>(run))};
        };
        services.askReference = [&](const RecordingItem& item, const Failure&) -> std::optional<fs::path> {
            ++asks;
            EXPECT_EQ(item.name, "Cut");
            if (!c.choice) return std::nullopt;
            return save / *c.choice;
        };
        auto store = makeStore(services);
        store->reload();
        RecordingItem item = *find(*store, "Cut");
        store->repairForeign(item);
        EXPECT_EQ(store->message(), "Päästan faili „Cut.mp4“…");
        EXPECT_TRUE(store->repairing().contains(item.id()));
        store->repairForeign(item);  // already running: nothing
        ASSERT_TRUE(main->runUntil([&] { return store->repairing().empty(); }));
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(runs.load(), c.runs);
        EXPECT_EQ(store->message(), c.message);
        if (c.runs == 2) {
            EXPECT_EQ(given.at(1), std::vector<fs::path>{save / "Good.mp4"});
        }
    }
}

TEST_F(LibraryStoreTest, RepairProgressStoresSteadySteps) {
    testing::writeText(save / "Cut.mp4", "broken");
    std::atomic<bool> release = false;
    LibraryStore::Services services;
    services.rescue = [&](const fs::path&, const std::vector<fs::path>&, const std::string&,
                          const std::function<void(double)>&) -> ForeignRepair::Outcome {
        while (!release) std::this_thread::yield();
        throw std::runtime_error("disk gone");
    };
    auto store = makeStore(services);
    store->reload();
    const RecordingItem item = *find(*store, "Cut");
    store->repairForeign(item);
    const std::string id = item.id();
    EXPECT_EQ(store->repairProgress().at(id), 0);
    for (double f : {0.004, 0.008}) store->applyRepairProgress(id, f);
    EXPECT_EQ(store->repairProgress().at(id), 0);
    store->applyRepairProgress(id, 0.012);
    EXPECT_EQ(store->repairProgress().at(id), 0.012);
    store->applyRepairProgress(id, 0.005);  // never backwards
    EXPECT_EQ(store->repairProgress().at(id), 0.012);
    store->applyRepairProgress(id, 1);
    EXPECT_EQ(store->repairProgress().at(id), 1);
    release = true;
    ASSERT_TRUE(main->runUntil([&] { return store->repairing().empty(); }));
    EXPECT_TRUE(store->repairProgress().empty());
    store->applyRepairProgress(id, 0.5);  // after the end: dropped
    EXPECT_TRUE(store->repairProgress().empty());
    EXPECT_EQ(store->message(), "Päästmine ei õnnestunud (disk gone). Fail jäi puutumata.");
}

TEST_F(LibraryStoreTest, AFailedSessionRecoveryNamesTheFolderWhereThePartsStay) {
    const fs::path session = sessions / "2024-05-01 10.00.00";
    fs::create_directories(session);
    testing::writeText(session / "part-0001.mov", "not a movie at all");
    Manifest manifest;
    manifest.save(session);
    auto store = makeStore(LibraryStore::Services{});
    store->reload();
    ASSERT_EQ(store->items().size(), 1u);
    store->repair(store->items().front());
    EXPECT_TRUE(store->repairing().contains(session.string()));
    EXPECT_FALSE(store->repairProgress().contains(session.string()));
    ASSERT_TRUE(main->runUntil([&] { return store->repairing().empty(); }));
    EXPECT_EQ(store->message(), "Parandamine ei õnnestunud. Osad on alles kaustas " + session.string());
    EXPECT_TRUE(fs::exists(session / "part-0001.mov"));
}

}  // namespace
}  // namespace korvanto
