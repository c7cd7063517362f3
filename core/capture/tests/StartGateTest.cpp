#include "core/capture/CaptureBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace korvanto {
namespace {

using namespace std::chrono_literals;

TEST(StartGateTest, OutcomesBeforeTheArrival) {
    struct Case {
        const char* name;
        std::function<void(StartGate&)> before;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"opened", [](StartGate& g) { g.open(7.5); }, 7.5},
        {"first instant wins", [](StartGate& g) { g.open(1); g.open(2); }, 1.0},
        {"cancelled", [](StartGate& g) { g.cancel(); }, std::nullopt},
        {"cancelled then opened", [](StartGate& g) { g.cancel(); g.open(3); }, 3.0},
        {"opened then cancelled", [](StartGate& g) { g.open(4); g.cancel(); }, 4.0},
        {"nothing, no wait", [](StartGate&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        StartGate gate;
        std::optional<double> toldReady;
        gate.setOnReady([&](double at) { toldReady = at; });
        EXPECT_FALSE(gate.ready());
        c.before(gate);
        // Every case answers at once except the last, whose wait of 0 runs out at once.
        EXPECT_EQ(gate.arrive(c.name == std::string("nothing, no wait") ? 0 : 3600), c.expected) << c.name;
        ASSERT_TRUE(toldReady) << c.name;
        EXPECT_EQ(gate.ready(), toldReady) << c.name;
    }
}

TEST(StartGateTest, OutcomesDuringTheWait) {
    for (bool opening : {true, false}) {
        StartGate gate;
        std::promise<void> arrived;
        gate.setOnReady([&](double) { arrived.set_value(); });
        auto result = std::async(std::launch::async, [&] { return gate.arrive(3600); });
        arrived.get_future().wait();
        std::this_thread::sleep_for(10ms);
        if (opening)
            gate.open(11);
        else
            gate.cancel();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(result.get(), opening ? std::optional<double>(11) : std::nullopt);
    }

    // Opened after the wait ran out: the arrival already answered nothing; the instant is still kept.
    StartGate late;
    EXPECT_EQ(late.arrive(0.01), std::nullopt);
    late.open(5);
    EXPECT_TRUE(late.ready());
    EXPECT_EQ(late.arrive(3600), 5.0);

    // Odd waits are clamped, never undefined.
    StartGate odd;
    EXPECT_EQ(odd.arrive(-1), std::nullopt);
    EXPECT_EQ(odd.arrive(NAN), std::nullopt);
}

TEST(StartGateTest, SecondArrivalAnswersTheFirstWaiter) {
    StartGate gate;
    std::atomic<int> arrivals = 0;
    gate.setOnReady([&](double) { ++arrivals; });
    auto first = std::async(std::launch::async, [&] { return gate.arrive(3600); });
    while (arrivals < 1) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
    auto second = std::async(std::launch::async, [&] { return gate.arrive(3600); });
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), std::nullopt);
    gate.open(9);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get(), 9.0);
}

}  // namespace
}  // namespace korvanto
