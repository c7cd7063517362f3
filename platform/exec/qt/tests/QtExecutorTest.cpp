#include "platform/exec/qt/QtExecutor.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exec/Task.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

Task<int> sleepThenWork(std::vector<std::string>& log) {
    co_await sleepFor(20ms);
    log.push_back("slept");
    int value = co_await runDetached([] { return 7; });
    log.push_back("worked");
    co_return value;
}

TEST(QtExecutor, RunsPostedWorkAndTasksInTheEventLoop) {
    int argc = 1;
    char name[] = "qt-executor-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto executor = QtExecutor::make();
    MainExecutor::Scope scope(executor);
    EXPECT_TRUE(executor->isCurrent());

    std::vector<std::string> log;
    bool currentInWork = false;
    std::thread([&] { executor->post([&] { log.push_back("posted"); currentInWork = executor->isCurrent(); }); }).join();
    auto spawned = spawn(sleepThenWork(log));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (spawned.isDone()) app.quit();
    });
    poll.start(1);
    QTimer::singleShot(20000, &app, [&] { app.quit(); });
    app.exec();

    ASSERT_TRUE(spawned.hasValue());
    EXPECT_EQ(spawned.value(), 7);
    EXPECT_TRUE(currentInWork);
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "slept", "worked"}));
}

}  // namespace
}  // namespace korvanto
