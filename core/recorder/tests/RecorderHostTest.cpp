#include "core/recorder/RecorderHost.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <random>
#include <thread>

#include "core/session/Manifest.h"
#include "core/session/tests/SessionFixture.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;

// A stand-in for the capture engine, for driving the host in tests: it keeps a manifest in the folder
// like the real session does and remembers every call.
// Holds a thread until it is opened.
class Latch {
public:
    void wait() {
        std::unique_lock g(lock_);
        changed_.wait(g, [&] { return open_; });
    }
    void open() {
        std::lock_guard g(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

class TestBackend : public CaptureBackend {
public:
    std::mutex lock;
    std::shared_ptr<Latch> holdStart;     // start waits here when set
    std::shared_ptr<Latch> holdStop;      // stop waits here when set
    std::shared_ptr<Latch> holdReadings;  // recordedSeconds waits here when set
    std::atomic<int> readings = 0;
    std::optional<CaptureStartFailure> failure;
    std::shared_ptr<StartGate> gate;
    std::optional<double> gateAnswer;
    fs::path dir;
    double startedAt = 0;
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, MediaTime>> clicks;
    int stops = 0;
    std::optional<MediaTime> stopAt;
    bool stopAssembled = false;
    bool makesNoFile = false;  // stop: nothing could be assembled
    bool diskFull = false;     // stop: writing had stopped on a full disk
    std::vector<std::optional<CaptureOptions>> expectations;  // prepareAhead, in order

    std::optional<CaptureStartFailure> start(const fs::path& d, const CaptureOptions& options) override {
        if (holdStart) holdStart->wait();
        if (failure) return failure;
        if (options.startGated.value_or(false) && gate) gateAnswer = gate->arrive(25);
        std::lock_guard g(lock);
        dir = d;
        Manifest().save(dir);
        startedAt = hostNowSeconds();
        return std::nullopt;
    }
    void pause(const MediaTime& at) override { click("pause", at); }
    void resume(const MediaTime& at) override { click("resume", at); }
    CaptureStopResult stop(std::optional<MediaTime> at, bool assemble) override {
        if (holdStop) holdStop->wait();
        std::lock_guard g(lock);
        ++stops;
        stopAt = at;
        stopAssembled = assemble;
        auto manifest = Manifest::load(dir);
        manifest->state = std::string(Manifest::kFinished);
        manifest->save(dir);
        if (makesNoFile) return CaptureStopResult{std::nullopt, std::nullopt, diskFull};
        CaptureStopResult result{dir / "tracks.mov", std::nullopt};
        if (assemble) result.mixed = dir / "mixed.mp4";
        return result;
    }
    double recordedSeconds(const MediaTime& at) override {
        ++readings;
        if (holdReadings) holdReadings->wait();
        return at.seconds() - startedAt;
    }
    CapturePeaks recentPeaks() override { return {0.5f, NAN}; }
    std::optional<std::string> streamError() override { return std::nullopt; }
    std::optional<double> assemblyProgress() override { return std::nullopt; }
    void note(const std::string& text) override {
        std::lock_guard g(lock);
        notes.push_back(text);
    }
    double expectedSeconds() override { return 3.25; }
    std::string micState() override { return "signal"; }
    std::shared_ptr<StartGate> startGate() override { return gate; }
    void prepareAhead(const std::optional<CaptureOptions>& expected) override {
        std::lock_guard g(lock);
        expectations.push_back(expected);
    }

private:
    void click(const char* what, const MediaTime& at) {
        std::lock_guard g(lock);
        clicks.emplace_back(what, at);
    }
};

// A host on pipes, as the helper's entry wires it, with the test on the application's side.
class HostRig {
public:
    explicit HostRig(bool withBackend = true, std::function<void(TestBackend&)> prepare = nullptr,
                     std::function<void()> afterStart = nullptr) {
        EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
        if (withBackend) backend = std::make_shared<TestBackend>();
        if (backend && prepare) prepare(*backend);
        host = RecorderHost::make(
            backend, in_[0], out_[1], 4242,
            [this](int code) {
                std::lock_guard g(lock_);
                exitCode_ = code;
                changed_.notify_all();
            },
            [this] { return parent.load(); });
        LineReader::start(
            out_[0], "test.events",
            [this](RecorderMessage m) {
                std::lock_guard g(lock_);
                events_.push_back(std::move(m));
                changed_.notify_all();
            },
            nullptr, true);
        if (afterStart) host->setAfterStart(std::move(afterStart));
        host->run(false);
    }
    ~HostRig() {
        closeInput();
        host.reset();
        // in_[0] stays open: the host's reader thread may still be reading it.
        ::close(out_[1]);
    }

    void sendLine(const std::string& line) {
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t n = ::write(in_[1], rest.data(), rest.size());
            ASSERT_GT(n, 0);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void send(const RecorderMessage& m) { sendLine(*m.encodedLine()); }
    void closeInput() {
        if (in_[1] >= 0) ::close(in_[1]);
        in_[1] = -1;
    }

    // The next event of `kind` after the last one waited for.
    std::optional<RecorderMessage> next(const std::string& kind, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock g(lock_);
        std::optional<RecorderMessage> found;
        changed_.wait_for(g, timeout, [&] {
            for (; cursor_ < events_.size(); ++cursor_) {
                if (events_[cursor_].kind == kind) {
                    found = events_[cursor_++];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<int> exitCode(std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock g(lock_);
        changed_.wait_for(g, timeout, [&] { return exitCode_.has_value(); });
        return exitCode_;
    }
    std::vector<RecorderMessage> events() {
        std::lock_guard g(lock_);
        return events_;
    }
    int count(const std::string& kind) {
        int n = 0;
        for (auto& e : events()) n += e.kind == kind;
        return n;
    }

    std::shared_ptr<TestBackend> backend;
    std::shared_ptr<RecorderHost> host;
    std::atomic<pid_t> parent{4242};

private:
    int in_[2]{-1, -1};
    int out_[2]{-1, -1};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<RecorderMessage> events_;
    std::size_t cursor_ = 0;
    std::optional<int> exitCode_;
};

RecorderMessage startCommand(const fs::path& dir, std::optional<double> grace = std::nullopt, bool gated = false) {
    RecorderMessage m("start");
    m.dir = dir.string();
    m.options = CaptureOptions{};
    if (gated) m.options->startGated = true;
    m.orphanGrace = grace;
    return m;
}

std::string errorText(const std::optional<RecorderMessage>& m) {
    return m && m->error ? m->error->kind + ": " + m->error->message : "(none)";
}

TEST(RecorderHostTest, RecordsPausesAndStopsWithStatusEveryTenthOfASecond) {
    TempDir tmp;
    // The sessions root does not exist yet: the lease makes the whole path.
    fs::path dir = tmp / "not-yet" / ".sessions" / "2026-12-16 04.05.09";
    HostRig rig;
    auto hello = rig.next("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->pid, static_cast<std::int32_t>(::getpid()));
    EXPECT_EQ(hello->version, 1);

    rig.send(startCommand(dir, 30));
    ASSERT_TRUE(rig.next("started"));
    auto startedAt = std::chrono::steady_clock::now();
    {
        std::lock_guard g(rig.backend->lock);
        ASSERT_FALSE(rig.backend->notes.empty());
        EXPECT_EQ(rig.backend->notes[0], "recorder helper pid " + std::to_string(::getpid()) + ", app pid 4242");
    }
    EXPECT_TRUE(SessionLease::isHeld(dir));

    std::vector<RecorderMessage> lines;
    while (lines.size() < 20) {
        auto status = rig.next("status");
        ASSERT_TRUE(status);
        lines.push_back(*status);
    }
    // Timers never fire early: twenty lines take at least two seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - startedAt, 1900ms);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].seq, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(lines[i].state, "recording");
    }
    const auto& last = lines.back();
    EXPECT_EQ(last.system, 0.5f);
    EXPECT_EQ(last.mic, 0.0f);  // a non-finite peak goes out as 0
    EXPECT_EQ(last.micState, "signal");
    ASSERT_TRUE(last.elapsed && last.elapsedAt);
    EXPECT_GT(*last.elapsed, 1.0);

    const MediaTime pauseAt(1000, 1), resumeAt(2000, 1), stopAt(3000, 1);
    rig.send(RecorderMessage::click("pause", pauseAt));
    for (auto s = rig.next("status"); s && s->state != "paused"; s = rig.next("status")) {}
    rig.send(RecorderMessage::click("pause", pauseAt));  // ignored while paused
    rig.send(RecorderMessage::click("resume", resumeAt));
    for (auto s = rig.next("status"); s && s->state != "recording"; s = rig.next("status")) {}
    rig.send(RecorderMessage::click("stop", stopAt));

    auto stopped = rig.next("stopped");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->tracks, (dir / "tracks.mov").string());
    EXPECT_EQ(stopped->mixed, (dir / "mixed.mp4").string());
    EXPECT_EQ(stopped->expected, 3.25);
    EXPECT_FALSE(stopped->error) << errorText(stopped);
    EXPECT_EQ(rig.exitCode(), 0);
    EXPECT_FALSE(SessionLease::isHeld(dir));

    std::lock_guard g(rig.backend->lock);
    ASSERT_EQ(rig.backend->clicks.size(), 2u);
    EXPECT_EQ(rig.backend->clicks[0], std::make_pair(std::string("pause"), pauseAt));
    EXPECT_EQ(rig.backend->clicks[1], std::make_pair(std::string("resume"), resumeAt));
    EXPECT_EQ(rig.backend->stops, 1);
    EXPECT_TRUE(rig.backend->stopAt && rig.backend->stopAt->sameFields(stopAt));
    EXPECT_TRUE(rig.backend->stopAssembled);
    EXPECT_EQ(Manifest::load(dir)->state, Manifest::kFinished);  // a normal stop is not left for recovery
}

// Every "expect" while the helper waits reaches the backend in order; one without options, or one after
// the start, is ignored.
TEST(RecorderHostTest, ExpectationsBeforeTheStartReachTheBackendAndLaterOnesNot) {
    TempDir tmp;
    HostRig rig;
    ASSERT_TRUE(rig.next("hello"));
    auto expect = [&](std::optional<std::int64_t> fps) {
        RecorderMessage m("expect");
        if (fps) {
            m.options = CaptureOptions{};
            m.options->fps = *fps;
        }
        rig.send(m);
    };
    expect(60);
    expect(std::nullopt);
    expect(15);
    rig.send(startCommand(tmp / "session"));
    ASSERT_TRUE(rig.next("started"));
    expect(24);
    // Commands are handled in order: once the pause shows, the expectation before it was handled.
    rig.send(RecorderMessage::click("pause", hostNow()));
    for (auto s = rig.next("status"); s && s->state != "paused"; s = rig.next("status")) {}
    rig.send(RecorderMessage::click("stop", hostNow()));
    ASSERT_TRUE(rig.next("stopped"));

    std::lock_guard g(rig.backend->lock);
    std::vector<std::int64_t> rates;
    for (const auto& e : rig.backend->expectations) rates.push_back(e ? e->fps : -1);
    EXPECT_EQ(rates, (std::vector<std::int64_t>{60, 15}));
}

// A stop that asked for files when none could be made says so: a "stopped" without paths and without
// an error would read as a finished recording. What the parts still hold is said, never "nothing was
// recorded" while seconds wait for recovery, and a full disk is named.
TEST(RecorderHostTest, AStopThatMadeNoFileCarriesTheErrorAndWhatWasKept) {
    struct Case {
        bool partOnDisk;
        bool diskFull;
        std::string message;  // "#" stands for the seconds kept (2 s of part, give or take a frame)
    };
    const std::string kept =
        "the recording could not be made into a file; # s recorded are kept in its session folder for recovery";
    const Case cases[] = {
        {false, false, RecorderHost::noFileText},
        {false, true, "the disk is full: " + std::string(RecorderHost::noFileText)},
        {true, false, kept},
        {true, true, "the disk is full: " + kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir tmp;
        const fs::path dir = tmp / "2026-03-14 09.30.05";
        HostRig rig;
        ASSERT_TRUE(rig.next("hello"));
        {
            std::lock_guard g(rig.backend->lock);
            rig.backend->makesNoFile = true;
            rig.backend->diskFull = c.diskFull;
        }
        rig.send(startCommand(dir, 30));
        ASSERT_TRUE(rig.next("started"));
        // A part the manifest does not list (its save failed): counted all the same.
        if (c.partOnDisk) fs::copy_file(testing::partFile({.seconds = 2}), dir / "part-0001.mov");
        rig.send(RecorderMessage::click("stop", hostNow()));
        auto stopped = rig.next("stopped");
        ASSERT_TRUE(stopped);
        EXPECT_FALSE(stopped->tracks || stopped->mixed);
        ASSERT_TRUE(stopped->error);
        EXPECT_EQ(stopped->error->kind, "captureFailed");
        std::string message = stopped->error->message;
        if (const auto hash = c.message.find('#'); hash != std::string::npos && message.size() > hash + 4) {
            EXPECT_NEAR(std::stod(message.substr(hash, 4)), 2.0, 0.05) << message;
            message.replace(hash, 4, "#");
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(isDiskFullText(stopped->error->message), c.diskFull);
        EXPECT_EQ(rig.exitCode(), 0);
    }
}

TEST(RecorderHostTest, RefusesBadStartsAndKeepsRunning) {
    TempDir tmp;
    fs::path dir = tmp / "session";
    HostRig rig;
    ASSERT_TRUE(rig.next("hello"));

    auto withDir = [&](std::string d) {
        RecorderMessage m = startCommand(dir);
        m.dir = std::move(d);
        return m;
    };
    RecorderMessage noOptions = startCommand(dir);
    noOptions.options.reset();
    const RecorderMessage bad[] = {
        RecorderMessage("start"),
        noOptions,
        withDir(""),
        withDir("relative/session"),
        withDir((tmp / "a" / ".." / "session").string()),
        withDir(tmp.path().string() + "/..") ,
        withDir(tmp.path().string() + std::string("/ses\0sion", 9)),
    };
    for (const auto& m : bad) {
        rig.send(m);
        auto failed = rig.next("startFailed");
        EXPECT_EQ(errorText(failed), "captureFailed: bad start command") << *m.encodedLine();
    }
    EXPECT_EQ(rig.host->state(), RecorderHost::State::idle);
    EXPECT_FALSE(fs::exists(tmp / "session"));
    EXPECT_FALSE(fs::exists("relative"));

    // Commands that do not fit the state are dropped without an answer.
    rig.send(RecorderMessage("stop"));
    rig.send(RecorderMessage("resume"));
    rig.send(RecorderMessage("pause"));
    rig.send(RecorderMessage("whatever"));

    rig.send(startCommand(dir));
    ASSERT_TRUE(rig.next("started"));
    rig.send(startCommand(dir));
    EXPECT_EQ(errorText(rig.next("startFailed")), "captureFailed: already started");
    EXPECT_EQ(rig.host->state(), RecorderHost::State::recording);
    EXPECT_TRUE(rig.backend->clicks.empty());

    rig.send(RecorderMessage("abort"));
    EXPECT_EQ(rig.exitCode(), 0);
    EXPECT_EQ(rig.count("stopped"), 0);
    EXPECT_FALSE(rig.backend->stopAssembled);
    EXPECT_FALSE(rig.backend->stopAt);
    EXPECT_FALSE(SessionLease::isHeld(dir));
}

TEST(RecorderHostTest, FailedStartsEndTheHelperWithStatusTwo) {
    TempDir tmp;
    struct Case {
        const char* name;
        bool withBackend;
        std::optional<CaptureStartFailure> failure;
        bool leaseHeldElsewhere;
        std::string expected;
    };
    const Case cases[] = {
        {"lease held", true, std::nullopt, true, "captureFailed: another recorder holds held"},
        {"capture error", true, CaptureError{CaptureError::Kind::noDisplay, {}}, false,
         "noDisplay: " + CaptureError{CaptureError::Kind::noDisplay, {}}.description()},
        {"system error", true, std::error_code(EACCES, std::system_category()), false,
         "other: Permission denied (system 13)"},
        {"no engine", false, std::nullopt, false, "captureFailed: capture engine not available"},
        {"folder cannot be made", true, std::nullopt, false,
         "captureFailed: cannot create the session folder folder cannot be made: Not a directory"},
    };
    testing::writeText(tmp / "file", "x");
    for (const auto& c : cases) {
        fs::path dir = tmp / (c.leaseHeldElsewhere ? "held" : c.name);
        if (std::string(c.name) == "folder cannot be made") dir = tmp / "file" / c.name;
        std::unique_ptr<SessionLease> other;
        if (c.leaseHeldElsewhere) other = SessionLease::acquire(dir);
        HostRig rig(c.withBackend);
        if (rig.backend) rig.backend->failure = c.failure;
        rig.send(startCommand(dir.string() + "/"));
        EXPECT_EQ(errorText(rig.next("startFailed")), c.expected) << c.name;
        EXPECT_EQ(rig.exitCode(), 2) << c.name;
        EXPECT_EQ(SessionLease::isHeld(dir), c.leaseHeldElsewhere) << c.name;
        if (!c.withBackend) {
            EXPECT_FALSE(fs::exists(dir));
        }
    }
}

// Work that must not compete with a start (the helper's sound clean-up) runs once: after the start is
// over, whether it succeeded or failed, however long it took, or after a second without a start.
TEST(RecorderHostTest, WorkAfterTheStartWaitsForItsEndOrASecondWithoutOne) {
    TempDir tmp;
    enum class Start { succeeds, slow, fails, none };
    const std::pair<const char*, Start> cases[] = {
        {"start succeeds", Start::succeeds}, {"start takes 1.5 s", Start::slow},
        {"start fails", Start::fails}, {"no start", Start::none}};
    for (const auto& [name, how] : cases) {
        SCOPED_TRACE(name);
        std::mutex lock;
        int runs = 0;
        std::optional<bool> startOver;  // whether the backend's start had returned when the work ran
        auto hold = std::make_shared<Latch>();
        TestBackend* backend = nullptr;
        HostRig rig(
            true,
            [&](TestBackend& b) {
                backend = &b;
                if (how == Start::slow) b.holdStart = hold;
                if (how == Start::fails) b.failure = CaptureError{CaptureError::Kind::noDisplay, {}};
            },
            [&] {
                std::lock_guard g(lock);
                ++runs;
                std::lock_guard b(backend->lock);
                startOver = backend->startedAt > 0 || how == Start::fails || how == Start::none;
            });
        const auto ran = [&] {
            std::lock_guard g(lock);
            return runs;
        };
        const auto ranOnceWithin = [&](std::chrono::milliseconds limit) {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (ran() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
            return ran() == 1;
        };
        ASSERT_TRUE(rig.next("hello"));
        if (how == Start::none) {
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(ran(), 0) << "not before a second without a start";
            ASSERT_TRUE(ranOnceWithin(5s));
            continue;
        }
        rig.send(startCommand(tmp / name));
        if (how == Start::slow) {
            std::this_thread::sleep_for(1500ms);
            EXPECT_EQ(ran(), 0) << "never while the start runs";
            hold->open();
        }
        ASSERT_TRUE(rig.next(how == Start::fails ? "startFailed" : "started"));
        ASSERT_TRUE(ranOnceWithin(5s));
        std::this_thread::sleep_for(1200ms);
        std::lock_guard g(lock);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(startOver, true);
    }
}

TEST(RecorderHostTest, SharedStartThroughTheGate) {
    TempDir tmp;
    for (bool abortWhileStarting : {false, true}) {
        HostRig rig;
        rig.backend->gate = std::make_shared<StartGate>();
        fs::path dir = tmp / (abortWhileStarting ? "aborted" : "go");
        rig.send(RecorderMessage("go"));  // no instant: ignored
        rig.send(startCommand(dir, std::nullopt, true));
        auto ready = rig.next("ready");
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->hostScale, kHostTimescale);
        ASSERT_TRUE(ready->hostTime());
        EXPECT_EQ(ready->hostTime()->seconds(), *rig.backend->gate->ready());
        EXPECT_EQ(rig.count("started"), 0);
        if (abortWhileStarting) {
            rig.send(RecorderMessage("abort"));
            ASSERT_TRUE(rig.next("started"));
            EXPECT_EQ(rig.exitCode(), 0);
            EXPECT_EQ(rig.count("stopped"), 0);
            EXPECT_FALSE(rig.backend->gateAnswer);
            EXPECT_EQ(rig.backend->stops, 1);
            EXPECT_FALSE(rig.backend->stopAssembled);
        } else {
            const MediaTime go(123'456'789'000, kHostTimescale);
            rig.send(RecorderMessage::click("go", go));
            ASSERT_TRUE(rig.next("started"));
            EXPECT_EQ(rig.backend->gateAnswer, go.seconds());
            rig.send(RecorderMessage("stop"));
            ASSERT_TRUE(rig.next("stopped"));
            EXPECT_EQ(rig.exitCode(), 0);
        }
    }
}

TEST(RecorderHostTest, ClosesTheRecordingAloneWhenTheAppGoesAway) {
    const std::string leftNote = "closed by the recorder helper without the app (app closed the control pipe): parts "
                                 "complete, final file left to recovery";
    TempDir tmp;
    for (double grace : {0.0, 0.6}) {
        fs::path dir = tmp / ("grace " + RecorderHost::graceText(grace));
        HostRig rig;
        rig.send(startCommand(dir, grace));
        ASSERT_TRUE(rig.next("started"));
        auto before = hostNow();
        rig.closeInput();
        const std::string goneNote = "app gone (app closed the control pipe): recorder keeps recording " +
                                     RecorderHost::graceText(grace) + " s, then closes the parts by itself";
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard g(rig.backend->lock);
                if (rig.backend->notes.back() == goneNote) break;
            }
            std::this_thread::sleep_for(10ms);
        }
        rig.parent = 1;  // a later sign counts for nothing
        ASSERT_TRUE(rig.next("stopped"));
        EXPECT_EQ(rig.exitCode(), 0);
        EXPECT_FALSE(SessionLease::isHeld(dir));

        auto manifest = Manifest::load(dir);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->state, Manifest::kRecording);
        EXPECT_EQ(manifest->notes, std::vector<std::string>{leftNote});
        std::lock_guard g(rig.backend->lock);
        EXPECT_EQ(rig.backend->notes.back(), goneNote);
        EXPECT_EQ(rig.backend->stops, 1);
        EXPECT_FALSE(rig.backend->stopAssembled);
        ASSERT_TRUE(rig.backend->stopAt);
        // With no grace the cut is where the app was found gone; with a grace it is when the grace ran out.
        if (grace == 0) {
            EXPECT_GE(*rig.backend->stopAt, before);
            EXPECT_LE(*rig.backend->stopAt, before + MediaTime(200, 1000));
        } else {
            EXPECT_GE(*rig.backend->stopAt, before + MediaTime(600, 1000));
        }
    }

    // Gone while idle: the helper ends and touches no folder.
    HostRig idle;
    idle.closeInput();
    EXPECT_EQ(idle.exitCode(), 0);

    // Gone because the parent changed.
    fs::path dir = tmp / "parent";
    HostRig rig;
    rig.send(startCommand(dir));
    ASSERT_TRUE(rig.next("started"));
    rig.parent = 1;
    ASSERT_TRUE(rig.next("stopped"));
    EXPECT_EQ(Manifest::load(dir)->notes.back(),
              "closed by the recorder helper without the app (parent 4242 gone): parts complete, final file left "
              "to recovery");
}

TEST(RecorderHostTest, StatusLinesKeepComingWhileTheReadingsAreStuck) {
    TempDir tmp;
    HostRig rig;
    auto hold = std::make_shared<Latch>();
    rig.backend->holdReadings = hold;
    rig.send(startCommand(tmp / "slow"));
    ASSERT_TRUE(rig.next("started"));
    std::vector<RecorderMessage> lines;
    for (int i = 0; i < 8; ++i) {
        auto status = rig.next("status");
        ASSERT_TRUE(status);
        lines.push_back(*status);
    }
    EXPECT_EQ(rig.backend->readings, 1);  // one computation, stuck all along
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].seq, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(lines[i].state, "recording");
    }
    hold->open();
    rig.send(RecorderMessage("stop"));
    ASSERT_TRUE(rig.next("stopped"));
}

TEST(RecorderHostTest, AppGoneOrAbortDuringAStop) {
    TempDir tmp;
    for (bool abort : {false, true}) {
        fs::path dir = tmp / (abort ? "abort" : "gone");
        HostRig rig;
        auto hold = std::make_shared<Latch>();
        rig.backend->holdStop = hold;
        rig.send(startCommand(dir, 30));
        ASSERT_TRUE(rig.next("started"));
        auto recording = rig.next("status");
        ASSERT_TRUE(recording && recording->elapsed);
        rig.send(RecorderMessage("stop"));
        for (auto s = rig.next("status"); s && s->state != "stopping"; s = rig.next("status")) {}
        auto stopping = rig.next("status");
        ASSERT_TRUE(stopping);
        EXPECT_FALSE(stopping->mic);
        EXPECT_FALSE(stopping->micState);
        if (abort) {
            rig.send(RecorderMessage("abort"));
            EXPECT_EQ(rig.exitCode(), 0);  // at once, without waiting for the stop
            EXPECT_FALSE(SessionLease::isHeld(dir));
            hold->open();
            EXPECT_FALSE(rig.next("stopped", 300ms));
        } else {
            rig.closeInput();
            EXPECT_FALSE(rig.exitCode(300ms));
            hold->open();
            auto stopped = rig.next("stopped");
            ASSERT_TRUE(stopped);
            EXPECT_TRUE(stopped->mixed);  // the normal stop still assembled
            EXPECT_EQ(rig.exitCode(), 0);
            auto manifest = Manifest::load(dir);
            EXPECT_EQ(manifest->state, Manifest::kRecording);
            EXPECT_EQ(manifest->notes.back(), "closed by the recorder helper without the app (app gone during "
                                              "stop): parts complete, final file left to recovery");
        }
    }
}

TEST(RecorderHostTest, GraceIsClampedAndWrittenPlainly) {
    const std::pair<std::optional<double>, double> grace[] = {
        {std::nullopt, 0}, {-5, 0}, {NAN, 0}, {30, 30}, {2.5, 2.5}, {INFINITY, RecorderHost::maxOrphanGrace},
        {1e308, RecorderHost::maxOrphanGrace},
    };
    for (auto [given, honoured] : grace) EXPECT_EQ(RecorderHost::clampedGrace(given), honoured);
    EXPECT_EQ(RecorderHost::graceText(30), "30.0");
    EXPECT_EQ(RecorderHost::graceText(2.5), "2.5");
    EXPECT_EQ(RecorderHost::graceText(0), "0.0");
    EXPECT_EQ(RecorderHost::graceText(86400), "86400.0");
}

TEST(RecorderHostTest, SurvivesTenThousandRandomAndTruncatedLines) {
    TempDir tmp;
    fs::path dir = tmp / "noise";
    HostRig rig;
    rig.send(startCommand(dir));
    ASSERT_TRUE(rig.next("started"));

    std::mt19937 random(8);
    const std::string good[] = {
        *RecorderMessage::click("pause", MediaTime(1, 1)).encodedLine(),
        *RecorderMessage::click("resume", MediaTime(2, 1)).encodedLine(),
        *startCommand(dir).encodedLine(),
        *RecorderMessage("stop").encodedLine(),
        *RecorderMessage("abort").encodedLine(),
        R"({"kind":"go","hostValue":1e999,"hostScale":-1})" "\n",
    };
    std::string batch;
    for (int i = 0; i < 10000; ++i) {
        std::string line;
        switch (random() % 3) {
            case 0: {  // random bytes
                std::size_t n = random() % 200;
                for (std::size_t k = 0; k < n; ++k) {
                    char c = static_cast<char>(random() % 256);
                    line += c == '\n' ? ' ' : c;
                }
                break;
            }
            case 1: {  // a command cut short
                const std::string& g = good[random() % std::size(good)];
                line = g.substr(0, random() % (g.size() - 1));
                break;
            }
            default: {  // a command with one byte changed
                line = good[random() % 3];
                line.pop_back();
                line[random() % line.size()] = static_cast<char>('!' + random() % 90);
                break;
            }
        }
        batch += line + "\n";
    }
    rig.sendLine(batch);
    rig.send(RecorderMessage("stop"));
    auto stopped = rig.next("stopped", 10000ms);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->mixed, (dir / "mixed.mp4").string());
    EXPECT_EQ(rig.exitCode(), 0);
    EXPECT_GT(rig.host->badLines(), 5000u);
    EXPECT_FALSE(SessionLease::isHeld(dir));
}

}  // namespace
}  // namespace korvanto
