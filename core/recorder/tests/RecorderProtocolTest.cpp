#include "core/recorder/RecorderProtocol.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace korvanto {
namespace {

CaptureOptions sampleOptions() {
    CaptureOptions o;
    o.target = CaptureTarget::ofArea({10, 20.5, 640, 360});
    o.maxHeight = 1080;
    o.videoBitrate = 8'000'000;
    o.keyframeSeconds = 2;
    o.displayID = 4'000'000'000u;
    o.microphoneUID = "alsa_input.usb-Mic/1";
    o.mixFastStart = true;
    o.micDelaySeconds = 0.125;
    o.excludeAudioOfPID = 4321;
    o.systemAudioApps = std::vector<std::string>{"org.gnome.Rhythmbox", "firefox"};
    o.recordingID = "A1B2";
    o.startAtHost = 12345.678;
    o.startGated = true;
    return o;
}

TEST(RecorderMessageTest, EveryKindRoundTrips) {
    std::vector<RecorderMessage> messages;
    RecorderMessage start("start");
    start.dir = "/home/u/Videos/Lumbrevix/.sessions/2026-12-16 04.05.09";
    start.options = sampleOptions();
    start.orphanGrace = 30;
    messages.push_back(start);
    RecorderMessage expect("expect");
    expect.options = sampleOptions();
    expect.options->fps = 60;
    expect.options->showsCursor = false;
    expect.options->target = CaptureTarget::ofArea({10, 20, 640, 480});
    messages.push_back(expect);
    messages.push_back(RecorderMessage::click("go", MediaTime(123456789, 1'000'000'000)));
    messages.push_back(RecorderMessage::click("pause", MediaTime(5, 1)));
    messages.push_back(RecorderMessage::click("resume", MediaTime(-7, 600)));
    messages.push_back(RecorderMessage("stop"));
    messages.push_back(RecorderMessage("abort"));
    RecorderMessage hello("hello");
    hello.pid = 2147483647;
    hello.version = 1;
    messages.push_back(hello);
    messages.push_back(RecorderMessage::click("ready", MediaTime(987654321012, kHostTimescale)));
    messages.push_back(RecorderMessage("started"));
    RecorderMessage failed("startFailed");
    failed.error = RemoteError{"captureFailed", "another recorder holds x"};
    messages.push_back(failed);
    RecorderMessage status("status");
    status.seq = 42;
    status.state = "paused";
    status.elapsed = 12.3456789;
    status.elapsedAt = 98765.4321;
    status.system = 0.1f;
    status.mic = 0.73f;
    status.micState = "signal";
    status.streamError = "stream \"lost\"\n\tagain";
    status.progress = 0.5;
    messages.push_back(status);
    RecorderMessage stopped("stopped");
    stopped.tracks = "/tmp/s/tracks.mov";
    stopped.mixed = "/tmp/s/mixed.mp4";
    stopped.expected = 61.2;
    messages.push_back(stopped);
    messages.push_back(RecorderMessage("somethingNew"));

    for (const auto& m : messages) {
        auto line = m.encodedLine();
        ASSERT_TRUE(line) << m.kind;
        EXPECT_EQ(line->back(), '\n');
        EXPECT_EQ(std::count(line->begin(), line->end(), '\n'), 1) << *line;
        auto back = RecorderMessage::decode(std::string_view(*line).substr(0, line->size() - 1));
        ASSERT_TRUE(back) << *line;
        EXPECT_EQ(*back, m) << *line;
    }
}

TEST(RecorderMessageTest, WireForm) {
    auto abort = RecorderMessage("abort").encodedLine();
    ASSERT_TRUE(abort);
    EXPECT_EQ(*abort, "{\"kind\":\"abort\"}\n");
    EXPECT_EQ(abort->size(), 17u);

    RecorderMessage hello("hello");
    hello.pid = 77;
    hello.version = 1;
    EXPECT_EQ(*hello.encodedLine(), "{\"kind\":\"hello\",\"pid\":77,\"version\":1}\n");

    RecorderMessage start("start");
    start.dir = "/a/b c/d";
    start.options = CaptureOptions{};
    auto line = *start.encodedLine();
    EXPECT_NE(line.find("\"dir\":\"/a/b c/d\""), std::string::npos) << line;
    EXPECT_EQ(line.find("\\/"), std::string::npos);
    // Nested keys are sorted too, and absent optional fields are left out.
    EXPECT_LT(line.find("\"assembleTracksFile\""), line.find("\"target\""));
    EXPECT_EQ(line.find("null"), std::string::npos);

    RecorderMessage status("status");
    status.mic = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(status.encodedLine());
    status.mic = 0;
    EXPECT_TRUE(status.encodedLine());
    status.elapsed = INFINITY;
    EXPECT_FALSE(status.encodedLine());

    RecorderMessage badOptions("start");
    badOptions.options = CaptureOptions{};
    badOptions.options->micDelaySeconds = NAN;
    EXPECT_FALSE(badOptions.encodedLine());

    RecorderMessage notUtf8("stopped");
    notUtf8.tracks = std::string("/tmp/\xff\xfe.mov");
    EXPECT_FALSE(notUtf8.encodedLine());
}

TEST(RecorderMessageTest, DecodingIsStrictAndTolerant) {
    const std::string display = R"("options":{"assembleTracksFile":true,"enforceSizeCeiling":true,"fps":30,"hevc":false,"maxWidth":1920,"micDelaySeconds":0,"showsCursor":true,"systemAudio":true,"systemAudioFromAllApps":false,"target":)";
    struct Case {
        std::string line;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"kind":"stop","hostValue":5,"hostScale":0})", true},
        {R"({"kind":"stop","hostValue":5,"hostScale":1})", true},
        {R"({"kind":"pause","unknown":{"deep":[1,2]}})", true},
        {R"({"kind":"hello","pid":null})", true},
        {R"({"kind":"hello","seq":5.0})", true},
        {"{\"kind\":\"stop\"}\r", true},
        {R"({"kind":null})", false},
        {R"({"pid":1})", false},
        {R"({"kind":7})", false},
        {R"(["kind","stop"])", false},
        {R"("stop")", false},
        {R"({"kind":"hello","pid":2147483648})", false},
        {R"({"kind":"status","seq":1.5})", false},
        {R"({"kind":"status","seq":"1"})", false},
        {R"({"kind":"status","mic":1e300})", false},
        {R"({"kind":"status","elapsed":true})", false},
        {R"({"kind":"startFailed","error":{"kind":"x"}})", false},
        {R"({"kind":"startFailed","error":"x"})", false},
        {R"({"kind":"start","options":[]})", false},
        {R"({"kind":"start","dir":5})", false},
        {R"({"kind":"start",)" + display + R"({}}})", false},
        {R"({"kind":"start",)" + display + R"({"display":{},"window":{"_0":3}}}})", false},
        {R"({"kind":"start",)" + display + R"({"display":{},"other":{}}}})", true},
        {R"({"kind":"start",)" + display + R"({"window":{"_0":-1}}}})", false},
        {R"({"kind":"start",)" + display + R"({"area":{"_0":[[0,0],[100,50]]}}}})", true},
        {R"({"kind":"start","options":{"target":{"display":{}}}})", false},
        {"{\"kind\":\"stop\"", false},
        {"", false},
        {"\xff\xfe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RecorderMessage::decode(c.line).has_value(), c.decodes) << c.line;

    auto noInstant = RecorderMessage::decode(cases[0].line);
    EXPECT_FALSE(noInstant->hostTime());
    auto fiveSeconds = RecorderMessage::decode(cases[1].line);
    ASSERT_TRUE(fiveSeconds->hostTime());
    EXPECT_EQ(fiveSeconds->hostTime()->seconds(), 5.0);
    EXPECT_EQ(*RecorderMessage::decode(cases[2].line), RecorderMessage("pause"));
    EXPECT_EQ(*RecorderMessage::decode(cases[3].line), RecorderMessage("hello"));
    auto displayStart = RecorderMessage::decode(cases[22].line);
    EXPECT_EQ(displayStart->options->target, CaptureTarget::display());
}

TEST(RemoteErrorTest, CrossesThePipeAndComesBack) {
    auto failed = RemoteError::from(CaptureError::failed("no X server"));
    EXPECT_EQ(failed, (RemoteError{"captureFailed", "no X server"}));
    EXPECT_EQ(std::get<CaptureError>(failed.asError()), CaptureError::failed("no X server"));

    auto noDisplay = RemoteError::from(CaptureError{CaptureError::Kind::noDisplay, {}});
    EXPECT_EQ(noDisplay.kind, "noDisplay");
    EXPECT_EQ(noDisplay.message, CaptureError{CaptureError::Kind::noDisplay}.description());
    EXPECT_EQ(std::get<CaptureError>(RemoteError{"noDisplay", "ignored"}.asError()).kind,
              CaptureError::Kind::noDisplay);

    auto system = RemoteError::from(std::error_code(ENOSPC, std::system_category()));
    EXPECT_EQ(system.kind, "other");
    EXPECT_EQ(system.message, "No space left on device (system 28)");
    EXPECT_EQ(std::get<RemoteError>(system.asError()), system);
    EXPECT_EQ(system.userText(), system.message);
    EXPECT_EQ((RemoteError{"brandNew", "text"}.userText()), "text");
}

// ---- line transport

struct Collected {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<RecorderMessage> messages;
    int bad = 0;
    bool ended = false;

    void startOn(int fd) {
        LineReader::start(
            fd, "test.reader",
            [this](RecorderMessage m) {
                std::lock_guard g(lock);
                messages.push_back(std::move(m));
                changed.notify_all();
            },
            [this] {
                std::lock_guard g(lock);
                ended = true;
                changed.notify_all();
            },
            true,
            [this](const UndecodedLine&) {
                std::lock_guard g(lock);
                ++bad;
            });
    }
    void waitEnd() {
        std::unique_lock g(lock);
        changed.wait(g, [&] { return ended; });
    }
};

void writeAllTo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

TEST(LineTransportTest, ReaderCutsLinesAndSkipsWhatDoesNotDecode) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Collected got;
    got.startOn(fds[0]);
    writeAllTo(fds[1], "{\"kind\":\"a\"}\n{\"kind\":\"b\"}\n");  // two lines in one write
    writeAllTo(fds[1], "{\"kind\":");                           // a line split over writes
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeAllTo(fds[1], "\"c\"}\r\n\n\n");                       // then empty lines
    writeAllTo(fds[1], "garbage\n{\"kind\":\"d\"}\n");           // a bad line between good ones
    // A line over the cap without a newline is dropped whole; reading goes on after its newline.
    std::string huge(LineReader::maxLineBytes + 1000, 'x');
    writeAllTo(fds[1], "{\"kind\":\"");
    writeAllTo(fds[1], huge);
    writeAllTo(fds[1], "\"}\n{\"kind\":\"e\"}\n{\"kind\":\"unfinished\"}");
    ::close(fds[1]);
    got.waitEnd();

    std::vector<std::string> kinds;
    for (auto& m : got.messages) kinds.push_back(m.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(got.bad, 2);
}

TEST(LineTransportTest, WriterSendsWholeLinesAndBreaksOnce) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Collected got;
    got.startOn(fds[0]);
    LineWriter writer(fds[1]);

    RecorderMessage nan("status");
    nan.mic = NAN;
    EXPECT_FALSE(writer.send(nan));
    EXPECT_FALSE(writer.isBroken());

    // Long lines from two threads at once arrive whole.
    auto sender = [&](const std::string& tag) {
        for (int i = 0; i < 200; ++i) {
            RecorderMessage m(tag);
            m.streamError = std::string(5000, tag[0]);
            m.seq = i;
            ASSERT_TRUE(writer.send(m));
        }
    };
    std::thread one(sender, "one"), two(sender, "two");
    one.join();
    two.join();
    ::close(fds[1]);
    got.waitEnd();
    EXPECT_EQ(got.messages.size(), 400u);
    EXPECT_EQ(got.bad, 0);

    // A writer whose reader is gone fails once and stays broken.
    RecorderIPC::ignoreSigpipe();
    int gone[2];
    ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
    ::close(gone[0]);
    LineWriter orphan(gone[1]);
    EXPECT_FALSE(orphan.send(RecorderMessage("hello")));
    EXPECT_TRUE(orphan.isBroken());
    EXPECT_FALSE(orphan.send(RecorderMessage("hello")));
    ::close(gone[1]);
}

}  // namespace
}  // namespace korvanto
