#include "core/recorder/RecorderClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/session/SessionLease.h"
#include "core/recorder/tests/RecorderConversation.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Reports = korvanto::testing::RecorderConversation;

TEST(RecorderClientTest, TheHelperAnswersHelloAndRefusesABadStart) {
    fs::path helper = RecorderClient::helperPath();
    ASSERT_TRUE(fs::exists(helper)) << helper;
    auto client = RecorderClient::make(helper);
    Reports got{5000ms};
    got.attach(*client);
    ASSERT_FALSE(client->launch());
    auto hello = client->waitForHello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->pid, client->pid());
    EXPECT_EQ(hello->version, RecorderMessage::protocolVersion);
    EXPECT_TRUE(client->isRunning());

    RecorderMessage start("start");
    start.dir = "relative/session";
    start.options = CaptureOptions{};
    ASSERT_TRUE(client->send(start));
    ASSERT_TRUE(got.waitFor([&] { return got.messages.size() >= 2; }));
    EXPECT_EQ(got.messages[0].kind, "hello");  // the first line on the protocol output
    EXPECT_EQ(got.messages[1].kind, "startFailed");
    ASSERT_TRUE(got.messages[1].error);
    EXPECT_EQ(got.messages[1].error->message, "bad start command");

    // Its standard output points where its standard error does: only the private copy carries lines.
    const fs::path fds = "/proc/" + std::to_string(client->pid()) + "/fd";
    EXPECT_EQ(fs::read_symlink(fds / "1"), fs::read_symlink(fds / "2"));

    // A second helper started meanwhile holds no end of the first one's pipes (and the other way round),
    // so each sees the end of its input when its own client goes.
    auto second = RecorderClient::make(RecorderClient::helperPath());
    ASSERT_FALSE(second->launch());
    ASSERT_TRUE(second->waitForHello());
    auto descriptors = [](pid_t pid) {
        std::set<fs::path> targets;
        // The helper opens and closes files of its own meanwhile: one listed and gone at once is skipped.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code gone;
            const fs::path target = fs::read_symlink(entry.path(), gone);
            if (!gone) targets.insert(target);
        }
        return targets;
    };
    auto input = [](pid_t pid) { return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"); };
    EXPECT_FALSE(descriptors(second->pid()).count(input(client->pid())));
    EXPECT_FALSE(descriptors(client->pid()).count(input(second->pid())));
    second->send(RecorderMessage("abort"));

    ASSERT_TRUE(client->send(RecorderMessage("abort")));
    ASSERT_TRUE(got.waitFor([&] { return !got.exits.empty(); }));
    EXPECT_EQ(got.exits, std::vector<std::string>{"exit 0"});
    EXPECT_FALSE(client->isRunning());
    EXPECT_EQ(got.messages.size(), 2u);
    EXPECT_FALSE(client->send(RecorderMessage("abort")));
}

// A start whose folder or options do not decode is answered with what is wrong with it, as any refused
// start is, and the helper goes on waiting for a good one (it ends with its input, as while idle).
TEST(RecorderClientTest, TheHelperSaysWhatIsWrongWithAStartThatDoesNotDecode) {
    testing::TempDir tmp;
    const std::string dir = (tmp / "session").string();
    std::string options = toJson(CaptureOptions{}).dump();
    auto withOption = [&](const std::string& from, const std::string& to) {
        std::string changed = options;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {R"({"dir":")" + dir + R"(","kind":"start","options":7})", R"(bad start command: "options" is not an object)"},
        {R"({"dir":5,"kind":"start","options":)" + options + "}", R"(bad start command: "dir" is not of its type)"},
        {R"({"dir":")" + dir + R"(","kind":"start","options":)" + withOption(R"("fps":30)", R"("fps":"30")") + "}",
         R"(bad start command: options: wrong type for "fps")"},
        {R"({"dir":")" + dir + R"(","kind":"start","options":)" + withOption(R"("hevc":false,)", "") + "}",
         R"(bad start command: options: missing "hevc")"},
    };
    std::string lines;
    for (const Case& c : cases) lines += c.line + "\n";
    testing::writeText(tmp / "input", lines);
    const auto run = testing::runCommand({RecorderClient::helperPath().string()}, tmp / "input");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<RecorderMessage> answers;
    std::size_t at = 0;
    while (at < run.output.size()) {
        const std::size_t end = std::min(run.output.find('\n', at), run.output.size());
        if (auto m = RecorderMessage::decode(std::string_view(run.output).substr(at, end - at))) answers.push_back(*m);
        at = end + 1;
    }
    ASSERT_EQ(answers.size(), std::size(cases) + 1) << run.output;
    EXPECT_EQ(answers[0].kind, "hello");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(answers[i + 1].kind, "startFailed");
        ASSERT_TRUE(answers[i + 1].error);
        EXPECT_EQ(answers[i + 1].error->kind, "captureFailed");
        EXPECT_EQ(answers[i + 1].error->message, cases[i].error);
    }
    EXPECT_FALSE(fs::exists(dir));
}

// Arguments are never part of the protocol: the helper explains itself instead of waiting for lines.
TEST(RecorderClientTest, TheHelperPrintsItsUsageForAnyArgument) {
    const std::string helper = RecorderClient::helperPath().string();
    struct Case {
        std::vector<std::string> argv;
        bool usageOnStdout;
    };
    const Case cases[] = {
        {{helper, "--help"}, true},
        {{helper, "--record-now", "x"}, false},
    };
    for (const auto& c : cases) {
        auto run = testing::runCommand(c.argv);
        EXPECT_EQ(run.exitCode, 2) << c.argv[1];
        const std::string& usage = c.usageOnStdout ? run.output : run.errors;
        EXPECT_NE(usage.find("usage: lumbrevix-recorder"), std::string::npos) << usage;
        EXPECT_NE(usage.find("recorder protocol, version 1"), std::string::npos) << usage;
        if (!c.usageOnStdout) {
            EXPECT_TRUE(run.output.empty()) << run.output;  // never a line the client could take for "hello"
            EXPECT_NE(run.errors.find("unknown argument \"--record-now\""), std::string::npos);
        }
    }
}

TEST(RecorderClientTest, TheHelperTakesSigtermAsTheAppGone) {
    auto client = RecorderClient::make(RecorderClient::helperPath());
    Reports got{5000ms};
    got.attach(*client);
    ASSERT_FALSE(client->launch());
    ASSERT_TRUE(client->waitForHello());
    ASSERT_EQ(::kill(client->pid(), SIGTERM), 0);
    ASSERT_TRUE(got.waitFor([&] { return !got.exits.empty(); }));
    EXPECT_EQ(got.exits, std::vector<std::string>{"exit 0"});  // handled, not killed by the signal
}

TEST(RecorderClientTest, ReportsHowTheHelperEnded) {
    // Three lines and a clean exit: every line first, then one exit report.
    auto lines = RecorderClient::make("/bin/sh", {"-c", "printf '{\"kind\":\"a\"}\\nnot json\\n{\"kind\":\"b\"}\\n"
                                                       "{\"kind\":\"c\"}\\n'; exit 3"});
    Reports got{5000ms};
    got.attach(*lines);
    ASSERT_FALSE(lines->launch());
    ASSERT_TRUE(got.waitFor([&] { return !got.exits.empty(); }));
    ASSERT_EQ(got.messages.size(), 3u);
    EXPECT_EQ(got.messages[2].kind, "c");
    EXPECT_EQ(got.exits, std::vector<std::string>{"exit 3"});

    // Killed: "signal 9", and killing again does nothing.
    auto sleeper = RecorderClient::make("/bin/sleep", {"30"});
    Reports killed{5000ms};
    killed.attach(*sleeper);
    ASSERT_FALSE(sleeper->launch());
    EXPECT_FALSE(sleeper->waitForHello(50ms));
    sleeper->kill();
    ASSERT_TRUE(killed.waitFor([&] { return !killed.exits.empty(); }));
    EXPECT_EQ(killed.exits, std::vector<std::string>{"signal 9"});
    EXPECT_FALSE(sleeper->isRunning());
    sleeper->kill();

    // A program that does not exist: an error, and no callback ever.
    auto missing = RecorderClient::make("/nonexistent/lumbrevix-recorder");
    Reports none{5000ms};
    none.attach(*missing);
    EXPECT_EQ(missing->launch(), std::error_code(ENOENT, std::system_category()));
    EXPECT_FALSE(missing->send(RecorderMessage("abort")));
    EXPECT_FALSE(missing->isRunning());
    EXPECT_FALSE(none.waitFor([&] { return !none.exits.empty(); }, 50ms));
}

}  // namespace
}  // namespace korvanto
