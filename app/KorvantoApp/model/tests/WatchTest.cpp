#include "app/KorvantoApp/model/Watch.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "platform/exec/Executor.h"

namespace korvanto {
namespace {

// A model with two fields; the second has an observer that records the old value.
class Sample final : public ObservableModel {
public:
    ModelField<int> count{this, "count", 0};
    ModelField<std::string> title{this, "title", "start", [this](const std::string& old) { oldTitles.push_back(old); }};
    std::vector<std::string> oldTitles;
};

class WatchTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
};

TEST_F(WatchTest, DeliversTheCurrentValueThenEveryChangeOfItsFieldOnly) {
    Sample model;
    std::vector<int> counts;
    std::vector<std::string> titles;
    int anyChanges = 0;
    auto countWatch = watch(model, &Sample::count, [&](const int& v) { counts.push_back(v); });
    auto titleWatch = watch(model, &Sample::title, [&](const std::string& v) { titles.push_back(v); },
                            {.initial = false});
    auto anyWatch = watchAny(model, [&] { ++anyChanges; }, {.initial = false});

    model.count.set(1);
    model.count.set(1);  // an equal value still notifies through `set`
    EXPECT_FALSE(model.count.setIfChanged(1));
    EXPECT_TRUE(model.count.setIfChanged(2));
    model.title.set("next");

    EXPECT_EQ(counts, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(titles, std::vector<std::string>{"next"});
    EXPECT_EQ(model.oldTitles, std::vector<std::string>{"start"});  // the field's observer ran with the old value
    EXPECT_EQ(anyChanges, 4);
}

TEST_F(WatchTest, NothingArrivesAfterTheWatchIsGoneNotEvenWhatWasAlreadyQueued) {
    Sample model;
    std::vector<int> synchronous;
    std::vector<int> queued;
    {
        auto direct = watch(model, &Sample::count, [&](const int& v) { synchronous.push_back(v); }, {.initial = false});
        auto later = watch(model, &Sample::count, [&](const int& v) { queued.push_back(v); },
                           {.initial = false, .queued = true});
        model.count.set(1);
        EXPECT_EQ(main->pendingCount(), 1u);
    }
    model.count.set(2);
    main->runPending();
    EXPECT_EQ(synchronous, std::vector<int>{1});
    EXPECT_TRUE(queued.empty());

    // A watch bound to a context ends with the context; a model that goes first just stops talking.
    auto context = std::make_unique<QObject>();
    auto model2 = std::make_unique<Sample>();
    std::vector<int> bound;
    watch(*model2, &Sample::count, [&](const int& v) { bound.push_back(v); }, {.initial = false}).bindTo(context.get());
    model2->count.set(5);
    context.reset();
    model2->count.set(6);
    auto outlived = watch(*model2, &Sample::count, [&](const int& v) { bound.push_back(v); }, {.initial = false});
    model2.reset();
    outlived.cancel();
    EXPECT_EQ(bound, std::vector<int>{5});
}

TEST_F(WatchTest, QueuedDeliveryKeepsTheOrderAndTheValueOfEachAssignment) {
    Sample model;
    std::vector<int> seen;
    auto queued = watch(model, &Sample::count, [&](const int& v) { seen.push_back(v); }, {.queued = true});
    EXPECT_EQ(seen, std::vector<int>{0});  // the current value at once
    for (int i = 1; i <= 3; ++i) model.count.set(i);
    EXPECT_EQ(seen, std::vector<int>{0});
    main->fakeClock()->advance(std::chrono::seconds(0));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(WatchTest, FollowsThePreferencesPublishedPropertiesTheSameWay) {
    MemoryDefaultsStore store;
    AppSettings settings(store);
    std::vector<bool> direct;
    std::vector<std::int64_t> queued;
    {
        auto pinned = watch(settings, &AppSettings::panelPinned, [&](const bool& v) { direct.push_back(v); });
        auto fps = watch(settings, &AppSettings::fps, [&](const std::int64_t& v) { queued.push_back(v); },
                         {.initial = false, .queued = true});
        settings.panelPinned.set(false);
        settings.fps.set(60);
        settings.fps.set(24);
        main->runPending();
        settings.fps.set(15);
    }
    settings.panelPinned.set(true);
    main->runPending();
    EXPECT_EQ(direct, (std::vector<bool>{true, false}));
    EXPECT_EQ(queued, (std::vector<std::int64_t>{60, 24}));
}

}  // namespace
}  // namespace korvanto
