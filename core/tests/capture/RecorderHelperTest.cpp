// The recorder helper program end to end on the test display: driven over its pipes by the client the
// application uses, recording with the real capture engine.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/Assembler.h"
#include "core/Manifest.h"
#include "core/RecorderClient.h"
#include "core/SessionLease.h"
#include "core/tests/capture/PaintingClient.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvanto::testing::probeMedia;
using korvanto::testing::TempDir;

// What one helper said, and how it ended.
struct Conversation {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<RecorderMessage> messages;
    std::vector<std::string> exits;

    void attach(RecorderClient& client) {
        client.setOnMessage([this](const RecorderMessage& m) {
            std::lock_guard g(lock);
            messages.push_back(m);
            changed.notify_all();
        });
        client.setOnExit([this](const std::string& text) {
            std::lock_guard g(lock);
            exits.push_back(text);
            changed.notify_all();
        });
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock g(lock);
        return changed.wait_for(g, timeout, done);
    }
    std::optional<RecorderMessage> first(const std::string& kind) {
        for (const auto& m : messages)
            if (m.kind == kind) return m;
        return std::nullopt;
    }
    bool has(const std::string& kind) { return first(kind).has_value(); }
    // Inside a waitFor condition (the lock is held there).
    std::size_t count(const std::string& kind) {
        std::size_t n = 0;
        for (const auto& m : messages) n += m.kind == kind;
        return n;
    }
    std::vector<RecorderMessage> all(const std::string& kind) {
        std::lock_guard g(lock);
        std::vector<RecorderMessage> found;
        for (const auto& m : messages)
            if (m.kind == kind) found.push_back(m);
        return found;
    }
};

RecorderMessage startMessage(const fs::path& dir, double orphanGrace = 30) {
    RecorderMessage start("start");
    start.dir = dir.string();
    CaptureOptions options;
    options.systemAudio = false;
    options.showsCursor = false;
    options.assembleTracksFile = true;
    start.options = options;
    start.orphanGrace = orphanGrace;
    return start;
}

bool playable(const fs::path& file) {
    auto probe = probeMedia(file);
    if (!probe) {
        ADD_FAILURE() << "ffprobe refuses " << file;
        return false;
    }
    // Every frame of every stream decodes without a complaint.
    auto r = korvanto::testing::runCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                            "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    if (r.exitCode != 0 || !r.errors.empty() || r.output.empty() || r.output[0] == '0')
        ADD_FAILURE() << file << ": " << r.exitCode << " " << r.errors << r.output;
    return r.exitCode == 0 && r.errors.empty() && !r.output.empty() && r.output[0] != '0';
}

class RecorderHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
        window = painter.createWindow(400, 300, 200, 200, 0xFF0000);
        painter.animate(window, 0.5);
    }
    void TearDown() override {
        painter.stopAnimation();
        if (window) painter.destroy(window);
    }
    PaintingClient painter;
    xcb_window_t window = 0;
    TempDir temp;
};

TEST_F(RecorderHelperTest, RecordsPausesAndStopsOverThePipes) {
    auto client = RecorderClient::make(RecorderClient::helperPath());
    Conversation talk;
    talk.attach(*client);
    ASSERT_FALSE(client->launch());
    ASSERT_TRUE(client->waitForHello());
    const fs::path dir = temp / "session";
    ASSERT_TRUE(client->send(startMessage(dir)));
    ASSERT_TRUE(talk.waitFor([&] { return talk.has("started") || talk.has("startFailed"); }));
    ASSERT_TRUE(talk.all("startFailed").empty()) << talk.all("startFailed")[0].error->message;
    EXPECT_TRUE(SessionLease::isHeld(dir));

    ASSERT_TRUE(talk.waitFor([&] { return talk.count("status") >= 10; }));
    ASSERT_TRUE(client->send(RecorderMessage::click("pause", hostNow())));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(client->send(RecorderMessage::click("resume", hostNow())));
    ASSERT_TRUE(talk.waitFor([&] { return talk.count("status") >= 25; }));
    ASSERT_TRUE(client->send(RecorderMessage::click("stop", hostNow())));
    ASSERT_TRUE(talk.waitFor([&] { return talk.has("stopped") && !talk.exits.empty(); }, 30s));

    const auto statuses = talk.all("status");
    ASSERT_GE(statuses.size(), 20u);
    for (std::size_t i = 1; i < statuses.size(); ++i) EXPECT_GT(*statuses[i].seq, *statuses[i - 1].seq);
    bool sawPaused = false;
    for (const auto& s : statuses) sawPaused = sawPaused || s.state == "paused";
    EXPECT_TRUE(sawPaused);

    const auto stopped = *talk.first("stopped");
    ASSERT_TRUE(stopped.mixed && stopped.tracks);
    EXPECT_TRUE(playable(*stopped.mixed));
    EXPECT_TRUE(playable(*stopped.tracks));
    EXPECT_GT(stopped.expected.value_or(0), 1.0);
    EXPECT_EQ(talk.exits, std::vector<std::string>{"exit 0"});
    EXPECT_FALSE(SessionLease::isHeld(dir));
    auto manifest = Manifest::load(dir);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->state, "finished");
    EXPECT_EQ(manifest->finalFile, "final.mp4");
}

TEST_F(RecorderHelperTest, ClosesTheRecordingItselfWhenItsParentIsKilled) {
    // The helper runs as the child of a shell that the test kills, as the application would die.
    auto client = RecorderClient::make("/bin/sh", {"-c", "exec 3<&0; \"$0\" <&3 3<&- & wait", RecorderClient::helperPath().string()});
    Conversation talk;
    talk.attach(*client);
    ASSERT_FALSE(client->launch());
    auto hello = client->waitForHello();
    ASSERT_TRUE(hello);
    const fs::path dir = temp / "orphan";
    ASSERT_TRUE(client->send(startMessage(dir, 0.5)));
    ASSERT_TRUE(talk.waitFor([&] { return talk.has("started") || talk.has("startFailed"); }));
    ASSERT_TRUE(talk.all("startFailed").empty()) << talk.all("startFailed")[0].error->message;
    ASSERT_TRUE(talk.waitFor([&] { return talk.count("status") >= 15; }));
    client->kill();  // SIGKILL to the shell, the helper's parent

    // The helper notices, closes the parts after its grace and lets go of the folder.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<Manifest> manifest;
    for (;;) {
        manifest = Manifest::load(dir);
        bool noted = false;
        if (manifest)
            for (const auto& n : manifest->notes)
                noted = noted || n.rfind("closed by the recorder helper without the app (", 0) == 0;
        if (noted && !SessionLease::isHeld(dir)) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the helper did not close the recording";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(manifest->state, "recording");
    EXPECT_FALSE(fs::exists(dir / "mix.mp4"));
    for (int i = 0; i < 50 && ::kill(*hello->pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);

    auto recovered = Assembler::recover(dir, true, true, 5);
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(playable(*recovered));
    auto probe = probeMedia(*recovered);
    ASSERT_TRUE(probe);
    EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.0);
}

TEST_F(RecorderHelperTest, ASecondHelperOnTheSameFolderFailsWithTheLeaseError) {
    auto first = RecorderClient::make(RecorderClient::helperPath());
    auto second = RecorderClient::make(RecorderClient::helperPath());
    Conversation one, two;
    one.attach(*first);
    two.attach(*second);
    ASSERT_FALSE(first->launch());
    ASSERT_FALSE(second->launch());
    ASSERT_TRUE(first->waitForHello());
    ASSERT_TRUE(second->waitForHello());
    const fs::path dir = temp / "shared";
    ASSERT_TRUE(first->send(startMessage(dir)));
    ASSERT_TRUE(one.waitFor([&] { return one.has("started"); }));
    ASSERT_TRUE(second->send(startMessage(dir)));
    ASSERT_TRUE(two.waitFor([&] { return two.has("startFailed") && !two.exits.empty(); }));
    const auto failed = *two.first("startFailed");
    ASSERT_TRUE(failed.error);
    EXPECT_NE(failed.error->message.find("another recorder holds"), std::string::npos);
    EXPECT_EQ(two.exits, std::vector<std::string>{"exit 2"});

    ASSERT_TRUE(first->send(RecorderMessage::click("stop", hostNow())));
    ASSERT_TRUE(one.waitFor([&] { return one.has("stopped") && !one.exits.empty(); }, 30s));
    EXPECT_TRUE(one.first("stopped")->mixed);
}

}  // namespace
}  // namespace korvanto
