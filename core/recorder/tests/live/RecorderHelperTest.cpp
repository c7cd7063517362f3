// The recorder helper program end to end on the test display: driven over its pipes by the client the
// application uses, recording with the real capture engine.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/assembly/Assembler.h"
#include "core/session/Manifest.h"
#include "core/recorder/RecorderClient.h"
#include "core/session/SessionLease.h"
#include "platform/media/MovieReader.h"
#include "core/capture/tests/live/PaintingClient.h"
#include "core/capture/tests/live/StartTiming.h"
#include "core/recorder/tests/RecorderConversation.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvanto::testing::openedAheadUse;
using korvanto::testing::eventually;
using korvanto::testing::probeMedia;
using korvanto::testing::TempDir;

using Conversation = korvanto::testing::RecorderConversation;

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

// The first video frame of a file: its presentation time (seconds) and the RGB colour at (x, y).
struct FirstFrame {
    double seconds = NAN;
    std::uint32_t colour = 0xFFFFFFFF;
};

FirstFrame firstFrameOf(const fs::path& file, int x, int y) {
    FirstFrame first;
    auto times = korvanto::testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "packet=pts_time", "-of", "csv=p=0", file.string()});
    std::size_t at = 0;
    while (at < times.output.size()) {
        std::size_t end = times.output.find('\n', at);
        if (end == std::string::npos) end = times.output.size();
        const std::string line = times.output.substr(at, end - at);
        if (!line.empty() && line != "N/A") {
            const double t = std::stod(line);
            first.seconds = std::isnan(first.seconds) ? t : std::min(first.seconds, t);
        }
        at = end + 1;
    }
    auto pixels = korvanto::testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-frames:v", "1", "-vf",
                                                 "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f",
                                                 "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (pixels.output.size() >= 3) {
        auto b = reinterpret_cast<const unsigned char*>(pixels.output.data());
        first.colour = (std::uint32_t(b[0]) << 16) | (std::uint32_t(b[1]) << 8) | b[2];
    }
    return first;
}

bool nearColour(std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 48) return false;
    return true;
}

// The System V shared memory segments a process made that still exist, and of those the ones attached
// twice (by it and by the X server). /proc/sysvipc/shm: key, id, perms, size, creator's pid, last pid,
// attachments, ...
struct Segments {
    int made = 0;
    int shared = 0;
    long long largest = 0;  // bytes
};

Segments shmSegmentsMadeBy(pid_t pid) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the header
    Segments found;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0, perms = 0, size = 0, creator = 0, last = 0, attachments = 0;
        if (!(fields >> key >> id >> perms >> size >> creator >> last >> attachments) || creator != pid) continue;
        ++found.made;
        if (attachments >= 2) ++found.shared;
        found.largest = std::max(found.largest, size);
    }
    return found;
}

class RecorderHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
        window = painter.createWindow(400, 300, 200, 200, 0xFF0000);
        painter.animate(window, kColourPeriod);
    }
    void TearDown() override {
        painter.stopAnimation();
        if (window) painter.destroy(window);
    }
    // Launches the helper, awaits its greeting and the screen memory it opens ahead while it waits; its
    // process id (0 when any of it did not come).
    static pid_t launchWaitingWithScreenMemory(RecorderClient& client) {
        if (client.launch() || !client.waitForHello()) return 0;
        const pid_t helper = client.pid();
        return eventually([&] { return shmSegmentsMadeBy(helper).shared > 0; }, 20s) ? helper : 0;
    }
    // Sends `start` to the waiting helper, lets it record five statuses' worth and stops it.
    static void recordBriefly(Conversation& talk, RecorderClient& client, const RecorderMessage& start) {
        ASSERT_TRUE(client.send(start));
        ASSERT_TRUE(talk.waitFor([&] { return talk.has("started") || talk.has("startFailed"); }));
        ASSERT_TRUE(talk.all("startFailed").empty());
        ASSERT_TRUE(talk.waitFor([&] { return talk.count("status") >= 5; }));
        ASSERT_TRUE(client.send(RecorderMessage::click("stop", hostNow())));
        ASSERT_TRUE(talk.waitFor([&] { return talk.has("stopped"); }, 30s));
    }
    static constexpr double kColourPeriod = 0.5;  // the fixture window's colour changes this often (host clock)
    PaintingClient painter;
    xcb_window_t window = 0;
    TempDir temp;
};

TEST_F(RecorderHelperTest, RecordsPausesAndStopsOverThePipes) {
    Conversation talk;  // outlives the client, whose threads report into it
    auto client = RecorderClient::make(RecorderClient::helperPath());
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

TEST_F(RecorderHelperTest, AWaitingHelperOpensItsScreenMemoryAheadAndLeavesNoSegmentBehindWhenItEnds) {
    enum class End { abort, killed, recorded };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {{"aborted while waiting", End::abort},
                          {"killed while waiting", End::killed},
                          {"started and stopped", End::recorded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation talk;
        auto client = RecorderClient::make(RecorderClient::helperPath());
        talk.attach(*client);
        // While it waits, the helper and the X server hold the picture segment of the display it will
        // probably record.
        const pid_t helper = launchWaitingWithScreenMemory(*client);
        ASSERT_NE(helper, 0);
        const fs::path dir = temp / c.name;
        switch (c.end) {
            case End::abort: ASSERT_TRUE(client->send(RecorderMessage("abort"))); break;
            case End::killed: client->kill(); break;
            case End::recorded: {
                RecorderMessage start = startMessage(dir);
                start.options->showsCursor = true;  // the defaults, which the helper opened ahead for
                ASSERT_NO_FATAL_FAILURE(recordBriefly(talk, *client, start));
                break;
            }
        }
        ASSERT_TRUE(talk.waitFor([&] { return !talk.exits.empty(); }, 30s));
        EXPECT_TRUE(eventually([&] { return shmSegmentsMadeBy(helper).made == 0; }, 20s))
            << shmSegmentsMadeBy(helper).made << " segments left";
        if (c.end == End::recorded) {
            EXPECT_EQ(openedAheadUse(dir), "adopted");
        }
    }
}

// A waiting helper told what the start will likely ask for (an area, at another rate, without the
// pointer) opens that stream in place of the one it opened before, whose memory goes, and the start
// that asks for it adopts it.
TEST_F(RecorderHelperTest, AWaitingHelperOpensTheStreamItIsToldToExpectInPlaceOfTheEarlierOne) {
    Conversation talk;
    auto client = RecorderClient::make(RecorderClient::helperPath());
    talk.attach(*client);
    // First the stream of the defaults, the whole display.
    const pid_t helper = launchWaitingWithScreenMemory(*client);
    ASSERT_NE(helper, 0);
    const Segments whole = shmSegmentsMadeBy(helper);
    const fs::path dir = temp / "expected";
    auto expected = [&](Rect area, std::int64_t fps) {
        CaptureOptions options = *startMessage(dir).options;
        options.target = CaptureTarget::ofArea(area);
        options.fps = fps;
        return options;
    };
    const CaptureOptions first = expected({0, 0, 640, 480}, 60);
    const CaptureOptions second = expected({0, 0, 320, 240}, 15);
    Segments before = whole;
    for (const CaptureOptions& options : {first, second}) {
        RecorderMessage expect("expect");
        expect.options = options;
        ASSERT_TRUE(client->send(expect));
        // Only the new, smaller stream's memory is held.
        ASSERT_TRUE(eventually(
            [&] {
                const Segments now = shmSegmentsMadeBy(helper);
                return now.made == whole.made && now.shared == now.made && now.largest < before.largest;
            },
            20s))
            << shmSegmentsMadeBy(helper).made << " segments, the largest " << shmSegmentsMadeBy(helper).largest
            << " bytes, before " << before.largest;
        before = shmSegmentsMadeBy(helper);
    }

    RecorderMessage start = startMessage(dir);
    start.options = second;
    ASSERT_NO_FATAL_FAILURE(recordBriefly(talk, *client, start));
    ASSERT_TRUE(talk.waitFor([&] { return !talk.exits.empty(); }, 30s));
    EXPECT_TRUE(eventually([&] { return shmSegmentsMadeBy(helper).made == 0; }, 20s))
        << shmSegmentsMadeBy(helper).made << " segments left";
    EXPECT_EQ(openedAheadUse(dir), "adopted");
}

TEST_F(RecorderHelperTest, ClosesTheRecordingItselfWhenItsParentIsKilled) {
    // The helper runs as the child of a shell that the test kills, as the application would die.
    Conversation talk;
    auto client = RecorderClient::make("/bin/sh", {"-c", "exec 3<&0; \"$0\" <&3 3<&- & wait", RecorderClient::helperPath().string()});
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
    testing::eventually([&] { return ::kill(*hello->pid, 0) != 0; }, 5s);

    auto recovered = Assembler::recover(dir, true, true, 5);
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(playable(*recovered));
    auto probe = probeMedia(*recovered);
    ASSERT_TRUE(probe);
    EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.0);
}

// Fills the file system that holds `dir` until a write fails; the filler file is returned.
fs::path fillDisk(const fs::path& dir) {
    const fs::path filler = dir.parent_path() / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    const std::string block(64 * 1024, 'x');
    std::size_t size = block.size();
    while (size > 0) {
        ssize_t n = ::write(fd, block.data(), size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) size /= 2;  // the last few bytes in smaller writes
    }
    ::close(fd);
    return filler;
}

// A disk that fills during a recording: the helper stops writing instead of opening empty parts, says
// the disk is full while recording and at the stop (with the seconds kept), and once there is room again
// recovery delivers every second the parts hold.
TEST_F(RecorderHelperTest, AFullDiskStopsWritingAndKeepsEverySecondWritten) {
    testing::ScratchMount disk(temp / "disk", "16m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    Conversation talk(30s);
    auto client = RecorderClient::make(RecorderClient::helperPath());
    talk.attach(*client);
    ASSERT_FALSE(client->launch());
    ASSERT_TRUE(client->waitForHello());
    const fs::path dir = temp / "disk" / "session";
    ASSERT_TRUE(client->send(startMessage(dir)));
    ASSERT_TRUE(talk.waitFor([&] { return talk.has("started") || talk.has("startFailed"); }));
    ASSERT_TRUE(talk.all("startFailed").empty()) << talk.all("startFailed")[0].error->message;
    auto elapsed = [&] {
        auto statuses = talk.all("status");
        return statuses.empty() ? 0.0 : statuses.back().elapsed.value_or(0);
    };
    auto partCount = [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().extension() == ".mov";
        return n;
    };
    // At least a second of pictures in the parts on disk (a busy machine's writer can lag the clock).
    double onDisk = 0;
    auto written = [&] {
        onDisk = Assembler::timelineSeconds(dir).value_or(0);
        return elapsed() > 2.0 && onDisk >= 1.0;
    };
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; !written();) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing reached the disk";
        std::this_thread::sleep_for(50ms);
    }
    const fs::path filler = fillDisk(dir);

    auto diskFullStatus = [&] {
        for (const auto& s : talk.messages)
            if (s.kind == "status" && s.streamError && isDiskFullText(*s.streamError)) return true;
        return false;
    };
    ASSERT_TRUE(talk.waitFor(diskFullStatus, 20s)) << "no status named the full disk";
    for (const auto& s : talk.all("status")) {
        if (s.streamError) {
            EXPECT_NE(s.streamError->find(dir.string()), std::string::npos) << *s.streamError;
        }
    }
    // No part is opened on a disk without room: a second later the folder holds the same parts.
    const std::size_t parts = partCount();
    const std::size_t statuses = talk.all("status").size();
    ASSERT_TRUE(talk.waitFor([&] { return talk.count("status") >= statuses + 15; }));
    EXPECT_EQ(partCount(), parts);

    ASSERT_TRUE(client->send(RecorderMessage::click("stop", hostNow())));
    ASSERT_TRUE(talk.waitFor([&] { return talk.has("stopped") && !talk.exits.empty(); }, 60s));
    const auto stopped = *talk.first("stopped");
    EXPECT_FALSE(stopped.mixed || stopped.tracks);
    ASSERT_TRUE(stopped.error);
    const std::string& said = stopped.error->message;
    EXPECT_TRUE(isDiskFullText(said)) << said;
    const std::string keptMark = "; ";
    const auto number = said.find(keptMark, said.find("into a file"));
    ASSERT_NE(number, std::string::npos) << said;
    const double kept = std::stod(said.substr(number + keptMark.size()));
    EXPECT_NE(said.find(" s recorded are kept in its session folder for recovery"), std::string::npos) << said;
    EXPECT_GE(kept, onDisk - 0.5) << said;  // what was on disk when it filled is kept
    EXPECT_EQ(talk.exits, std::vector<std::string>{"exit 0"});

    // With room again, recovery delivers what the stop said was kept: every picture of the parts.
    fs::remove(filler);
    std::int64_t picturesOnDisk = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".mov") picturesOnDisk += MovieReader::videoSampleCount(entry.path()).value_or(0);
    auto recovered = Assembler::recover(dir, true, true, 5);
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(playable(*recovered));
    EXPECT_EQ(MovieReader::videoSampleCount(*recovered), picturesOnDisk);
    auto probe = probeMedia(*recovered);
    ASSERT_TRUE(probe);
    // The stop's seconds are the parts' time line; the file may end its last picture sooner.
    EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), kept, 1.05);
}

// The first fragment reaches the disk half a second into the recording: a helper killed one second after
// "started" leaves a playable half second or more.
TEST_F(RecorderHelperTest, AHelperKilledOneSecondAfterStartedLeavesAPlayableRecording) {
    Conversation talk;
    auto client = RecorderClient::make(RecorderClient::helperPath());
    talk.attach(*client);
    ASSERT_FALSE(client->launch());
    ASSERT_TRUE(client->waitForHello());
    const fs::path dir = temp / "killed";
    ASSERT_TRUE(client->send(startMessage(dir)));
    ASSERT_TRUE(talk.waitFor([&] { return talk.has("started") || talk.has("startFailed"); }));
    ASSERT_TRUE(talk.all("startFailed").empty()) << talk.all("startFailed")[0].error->message;
    std::this_thread::sleep_for(1000ms);
    // A machine too busy to have encoded the first half second by then gets the time it needs: what is
    // judged is what reaches the disk first, not how fast the machine is.
    auto written = [&] {
        std::error_code error;
        const auto size = fs::file_size(dir / "part-0001.mov", error);
        return !error && size > 0;
    };
    testing::eventually(written, 20s);
    ASSERT_EQ(::kill(client->pid(), SIGKILL), 0);
    ASSERT_TRUE(talk.waitFor([&] { return !talk.exits.empty(); }));

    auto recovered = Assembler::recover(dir, true, true, 5);
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(playable(*recovered));
    auto probe = probeMedia(*recovered);
    ASSERT_TRUE(probe);
    EXPECT_GE(std::stod((*probe)["format"]["duration"].get<std::string>()), 0.5);
}

// A stop sent the moment "started" arrives, before the first picture reached the part writer, still
// delivers a playable mixed file: the opening picture is written, never left behind in a queue.
TEST_F(RecorderHelperTest, AStopRightAfterStartedDeliversAPlayableFile) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Conversation talk;
        auto client = RecorderClient::make(RecorderClient::helperPath());
        talk.attach(*client);
        ASSERT_FALSE(client->launch());
        ASSERT_TRUE(client->waitForHello());
        const fs::path dir = temp / ("early-" + std::to_string(run));
        ASSERT_TRUE(client->send(startMessage(dir)));
        ASSERT_TRUE(talk.waitFor([&] { return talk.has("started") || talk.has("startFailed"); }));
        ASSERT_TRUE(talk.all("startFailed").empty()) << talk.all("startFailed")[0].error->message;
        ASSERT_TRUE(client->send(RecorderMessage::click("stop", hostNow())));
        ASSERT_TRUE(talk.waitFor([&] { return talk.has("stopped") && !talk.exits.empty(); }, 30s));

        const auto stopped = *talk.first("stopped");
        EXPECT_EQ(talk.exits, std::vector<std::string>{"exit 0"});
        auto notes = [&] {
            std::string text;
            if (auto m = Manifest::load(dir))
                for (const auto& n : m->notes) text += "\n  " + n;
            return text;
        };
        EXPECT_FALSE(stopped.error) << stopped.error->message;
        ASSERT_TRUE(stopped.mixed) << "no mixed file; notes:" << notes();
        EXPECT_TRUE(playable(*stopped.mixed));
        ASSERT_TRUE(stopped.tracks);
        EXPECT_TRUE(playable(*stopped.tracks));
        auto probe = probeMedia(*stopped.mixed);
        ASSERT_TRUE(probe);
        bool video = false;
        for (const auto& stream : (*probe)["streams"]) video = video || stream["codec_type"] == "video";
        EXPECT_TRUE(video);
        auto manifest = Manifest::load(dir);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->state, "finished");
    }
}

TEST_F(RecorderHelperTest, ASecondHelperOnTheSameFolderFailsWithTheLeaseError) {
    Conversation one, two;
    auto first = RecorderClient::make(RecorderClient::helperPath());
    auto second = RecorderClient::make(RecorderClient::helperPath());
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

    // The first recorder goes on unharmed: it has pictures to assemble once it has run a while.
    ASSERT_TRUE(one.waitFor([&] { return one.count("status") >= 10; }));
    ASSERT_TRUE(first->send(RecorderMessage::click("stop", hostNow())));
    ASSERT_TRUE(one.waitFor([&] { return one.has("stopped") && !one.exits.empty(); }, 30s));
    EXPECT_TRUE(one.first("stopped")->mixed);
}

TEST_F(RecorderHelperTest, TwoHelpersOnTwoFoldersGivenOneGoInstantBeginTheirPicturesTogether) {
    // Each helper records a small area around the fixture's window, whose colour is a function of the
    // host clock; both wait at their start gate until the test gives them one shared instant.
    CaptureOptions options;
    options.target = CaptureTarget::ofArea({360, 260, 280, 280});  // the window lies at (40, 40) in it
    options.systemAudio = false;
    options.showsCursor = false;
    options.assembleTracksFile = false;
    options.startGated = true;
    const fs::path dirs[2] = {temp / "one", temp / "two"};
    Conversation talks[2];
    std::shared_ptr<RecorderClient> clients[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = RecorderClient::make(RecorderClient::helperPath());
        talks[i].attach(*clients[i]);
        ASSERT_FALSE(clients[i]->launch());
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clients[i]->waitForHello());
        RecorderMessage start("start");
        start.dir = dirs[i].string();
        start.options = options;
        start.orphanGrace = 30;
        ASSERT_TRUE(clients[i]->send(start));
    }
    for (auto& talk : talks) {
        ASSERT_TRUE(talk.waitFor([&] { return talk.has("ready") || talk.has("startFailed"); }));
        ASSERT_TRUE(talk.all("startFailed").empty()) << talk.all("startFailed")[0].error->message;
        EXPECT_FALSE(talk.has("started"));  // held at the gate until "go"
    }
    // Ready instants are host-clock nanoseconds that already passed.
    const MediaTime readyBy = hostNow();
    for (auto& talk : talks) {
        const auto ready = talk.all("ready")[0].hostTime();
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->timescale, kHostTimescale);
        EXPECT_LE(*ready, readyBy);
    }

    // The shared instant lies a little ahead, in the middle of one colour of the window, so the first
    // picture of each file shows that colour even when a helper's newest frame is a frame period old.
    const double ahead = hostNowSeconds() + 0.4;
    const double instantSeconds = (std::floor(ahead / kColourPeriod) + 0.5) * kColourPeriod;
    const MediaTime instant = hostTimeFromSeconds(instantSeconds);
    for (auto& client : clients) ASSERT_TRUE(client->send(RecorderMessage::click("go", instant)));
    for (auto& talk : talks) ASSERT_TRUE(talk.waitFor([&] { return talk.has("started") || !talk.exits.empty(); }));
    for (auto& talk : talks) ASSERT_TRUE(talk.has("started"));
    EXPECT_GE(hostNow(), instant);  // neither began before the instant

    ASSERT_TRUE(talks[0].waitFor([&] { return talks[0].count("status") >= 15; }));
    const MediaTime stopAt = hostNow();
    for (auto& client : clients) ASSERT_TRUE(client->send(RecorderMessage::click("stop", stopAt)));
    for (auto& talk : talks)
        ASSERT_TRUE(talk.waitFor([&] { return talk.has("stopped") && !talk.exits.empty(); }, 30s));

    const double framePeriod = 1.0 / double(options.fps);
    const std::uint32_t shownAtInstant = PaintingClient::colourAt(instantSeconds, kColourPeriod);
    double firstPictureAt[2] = {NAN, NAN};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(dirs[i].filename().string());
        EXPECT_EQ(talks[i].exits, std::vector<std::string>{"exit 0"});
        EXPECT_FALSE(SessionLease::isHeld(dirs[i]));
        auto manifest = Manifest::load(dirs[i]);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->state, "finished");
        // The recording's origin is the shared instant itself, to the nanosecond.
        ASSERT_TRUE(manifest->hostOrigin);
        EXPECT_EQ(manifest->hostOrigin->value, instant.value);
        EXPECT_EQ(manifest->hostOrigin->timescale, instant.timescale);

        const auto stopped = *talks[i].first("stopped");
        ASSERT_TRUE(stopped.mixed);
        EXPECT_TRUE(playable(*stopped.mixed));
        EXPECT_NEAR(stopped.expected.value_or(0), (stopAt - instant).seconds(), 0.2);
        const FirstFrame first = firstFrameOf(*stopped.mixed, 140, 140);
        ASSERT_FALSE(std::isnan(first.seconds));
        EXPECT_GE(first.seconds, 0);
        EXPECT_LT(first.seconds, framePeriod);
        firstPictureAt[i] = manifest->hostOrigin->seconds() + first.seconds;
        EXPECT_TRUE(nearColour(first.colour, shownAtInstant))
            << std::hex << first.colour << " instead of " << shownAtInstant;
    }
    EXPECT_LT(std::abs(firstPictureAt[0] - firstPictureAt[1]), framePeriod);
}

}  // namespace
}  // namespace korvanto
