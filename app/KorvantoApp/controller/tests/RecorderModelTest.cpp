// The recording controller's life cycle with a fake engine, a fake environment and the fake clock:
// countdown, start, time-out and late starts, ticks with their automatic stops, pause, stop and delivery.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/latency/CameraLatencyStore.h"
#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "platform/exec/Executor.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "core/session/SessionBusy.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Date = RecorderModel::Date;

// What the fake engines of one test do, and what was done to them.
struct EngineScript {
    double startDelay = 0;                 // seconds on the fake clock before `start` returns
    bool startIgnoresCancel = false;       // a cancelled start still returns only after its delay
    std::optional<CaptureError> startError;
    bool writeMix = true;                  // `stop` leaves a "mix.mp4" in the session folder
    std::optional<std::filesystem::path> mixSource;  // copied as the mix; a dummy file otherwise
    double elapsed = 0;
    EngineLevels levels;
    bool lost = false;
    std::optional<std::string> streamError;
    std::optional<std::string> stopFailure;  // why `stop` made no file, as the recorder says
    int made = 0;
    int cancelStarts = 0;
    int stops = 0;
    std::vector<std::string> log;
};

class ScriptedEngine final : public RecorderEngine {
public:
    explicit ScriptedEngine(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}

    Task<void> start(std::filesystem::path dir, CaptureOptions options) override {
        dir_ = dir;
        script_->log.push_back("start " + dir.filename().string());
        (void)options;
        const auto script = script_;
        double waited = 0;
        while (waited < script->startDelay) {
            if (cancelled_ && !script->startIgnoresCancel) throw EngineError(CaptureError::failed("cancelled"));
            co_await sleepForSeconds(0.5);
            waited += 0.5;
        }
        if (script->startError) throw EngineError(*script->startError);
        started_ = true;
    }
    void pause() override { script_->log.push_back("pause"); }
    void resume() override { script_->log.push_back("resume"); }
    void pause(const MediaTime&) override { pause(); }
    void resume(const MediaTime&) override { resume(); }
    Task<EngineFiles> stop() override {
        ++script_->stops;
        script_->log.push_back("stop");
        EngineFiles result;
        if (script_->writeMix && started_) {
            const auto mix = dir_ / "mix.mp4";
            if (script_->mixSource) std::filesystem::copy_file(*script_->mixSource, mix);
            else std::ofstream(mix) << "mixed movie";
            result.mixed = mix;
        } else if (started_) {
            // Recorded, but no file made of it: the part holds samples (a media data box) for the repair.
            std::ofstream(dir_ / "part-0001.mov", std::ios::binary) << std::string("\0\0\0\x10mdat", 8) << "samples!";
        }
        co_return result;
    }
    void cancelStart() override {
        ++script_->cancelStarts;
        cancelled_ = true;
    }
    double elapsedSeconds() override { return script_->elapsed; }
    EngineLevels levels() override { return script_->levels; }
    std::optional<std::string> streamError() override { return script_->streamError; }
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override {
        return std::chrono::system_clock::now() - std::chrono::seconds(2);
    }
    bool recorderLost() override { return script_->lost; }
    std::optional<double> recordedSecondsAtStop() override { return script_->elapsed; }
    std::optional<std::string> stopFailure() override { return script_->stopFailure; }

private:
    std::shared_ptr<EngineScript> script_;
    std::filesystem::path dir_;
    bool cancelled_ = false;
    bool started_ = false;
};

class FakeEnvironment final : public testing::QuietEnvironment {
public:
    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    std::vector<MicCandidate> mics;

    std::shared_ptr<RecorderEngine> makeEngine() override {
        ++script->made;
        return std::make_shared<ScriptedEngine>(script);
    }
    std::vector<MicCandidate> rankedMicrophones() override { return mics; }
    AutoPick autoPick(bool) override { return {std::nullopt, mics}; }
};

std::vector<std::string> folderNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::string phaseText(const Phase& p) {
    std::string text(phaseName(p));
    if (p.kind == Phase::Kind::countdown) text += "(" + std::to_string(p.secondsLeft) + ")";
    return text;
}

class RecorderModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions", [](const auto&) {
                                        return std::optional<double>(5.0);
                                    }),
                                    &settings, true);
        model->clock = [this] { return now; };
        model->trackLengthsOverride = [](const std::filesystem::path&) {
            return std::vector<TrackLength>{{TrackLength::Kind::video, 5.0}};
        };
        model->refreshDevices();
        phases = watch(*model, &RecorderModel::phase, [this](const Phase& p) { seen.push_back(phaseText(p)); });
    }

    // Runs the controller's task and the queue until the task has finished (it may wait on workers) or
    // waits on the fake clock: in a countdown step, or for an engine that takes its time to start.
    void run(Task<void> task) {
        spawned.push_back(spawn(std::move(task), whileAlive(model->weak())));
        const Spawned<void> last = spawned.back();
        EXPECT_TRUE(main->runUntil(
            [&] {
                const auto kind = model->phase().kind;
                return last.isDone() || last.wasDropped() || kind == Phase::Kind::countdown ||
                       kind == Phase::Kind::starting;
            },
            std::chrono::seconds(10)));
    }
    // Runs the queue until `done` holds (work of other threads included).
    void waitFor(const std::function<bool()>& done) {
        EXPECT_TRUE(main->runUntil(done, std::chrono::seconds(10)));
    }
    void settle() { main->runPending(); }
    FakeClock& clock() { return *main->fakeClock(); }
    std::vector<std::string> sessions() { return folderNames(dir.path() / "sessions"); }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
    std::shared_ptr<RecorderModel> model;
    Date now = std::chrono::system_clock::now();
    std::vector<std::string> seen;
    Watch phases;
    std::vector<Spawned<void>> spawned;
};

TEST_F(RecorderModelTest, CountdownStartTicksAndDelivery) {
    settings.countdown.set(3);
    int sleeps = 0;
    model->sleeper = [&](double s) -> Task<void> {
        ++sleeps;
        co_await sleepForSeconds(s);
    };
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::countdown(3));
    clock().advanceSeconds(3.0);
    waitFor([&] { return model->phase() == Phase::recording(); });
    EXPECT_EQ(seen, (std::vector<std::string>{"idle", "countdown(3)", "countdown(2)", "countdown(1)", "starting",
                                              "recording"}));
    EXPECT_EQ(sleeps, 3);
    ASSERT_EQ(sessions().size(), 1u);

    env->script->elapsed = 4.25;
    env->script->levels = {0.5f, 0.25f};
    clock().advanceSeconds(0.1);  // one tick of the timer
    EXPECT_DOUBLE_EQ(model->elapsed(), 4.25);
    EXPECT_EQ(model->levelFeed().levels(), (EngineLevels{0.5f, 0.25f}));
    ASSERT_TRUE(model->diskAge());
    EXPECT_NEAR(*model->diskAge(), 2.0, 1.0);

    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << phaseText(model->phase());
    EXPECT_EQ(seen.at(seen.size() - 2), "stopping");
    const Delivered delivered = *model->phase().delivered;
    EXPECT_TRUE(std::filesystem::exists(delivered.url));
    EXPECT_EQ(delivered.url.parent_path(), dir.path() / "save");
    EXPECT_EQ(delivered.url.extension(), ".mp4");
    EXPECT_FALSE(std::filesystem::exists(model->storage().sessionsRoot / sessions().front() / "mix.mp4"));
    EXPECT_EQ(model->levelFeed().levels(), EngineLevels{});
    EXPECT_FALSE(model->diskAge());
}

TEST_F(RecorderModelTest, SecondPressCancelsTheCountdownAndAPressWhileStoppingQueuesAStart) {
    settings.countdown.set(3);
    run(model->record());
    clock().advanceSeconds(1.0);
    ASSERT_EQ(model->phase(), Phase::countdown(2));
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    clock().advanceSeconds(3.0);
    settle();
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(env->script->made, 0);
    EXPECT_FALSE(model->errorNotice());

    // While stopping, a press only queues the next start.
    settings.countdown.set(0);
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    auto stopTask = spawn(model->stop(), whileAlive(model->weak()));  // runs until the delivery's worker
    ASSERT_EQ(model->phase(), Phase::stopping());
    // The press is answered at once, before the queue runs again (the delivery may be done by then).
    auto press = spawn(model->record(), whileAlive(model->weak()));
    EXPECT_TRUE(press.isDone());
    EXPECT_TRUE(model->startQueued());
    EXPECT_EQ(model->phase(), Phase::stopping());
    waitFor([&] { return stopTask.isDone(); });
    // Delivered, then the queued start ran.
    EXPECT_FALSE(model->startQueued());
    EXPECT_EQ(model->phase(), Phase::recording());
    EXPECT_EQ(env->script->made, 2);
}

TEST_F(RecorderModelTest, AStartThatNeverAnswersTimesOutAndALateOneIsStoppedWithoutTouchingANewerAttempt) {
    env->script->startDelay = 1000;
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::starting());
    ASSERT_EQ(sessions().size(), 1u);
    clock().advanceSeconds(19.9);
    EXPECT_EQ(model->phase(), Phase::starting());
    clock().advanceSeconds(0.2);
    settle();
    EXPECT_EQ(model->phase(), Phase::idle());
    ASSERT_TRUE(model->errorMessage());
    EXPECT_NE(model->errorMessage()->find("20 sekundi jooksul"), std::string::npos);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(env->script->cancelStarts, 1);

    // An engine that comes up at 25 s, while a newer attempt is recording.
    env->script->startDelay = 25;
    env->script->startIgnoresCancel = true;
    run(model->record());
    clock().advanceSeconds(20.5);
    settle();
    ASSERT_EQ(model->phase(), Phase::idle());
    env->script->startDelay = 0;
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    const auto newer = sessions();
    ASSERT_EQ(newer.size(), 1u);
    clock().advanceSeconds(5.0);  // the late start returns now
    settle();
    EXPECT_EQ(model->phase(), Phase::recording());
    EXPECT_EQ(sessions(), newer);  // the late attempt's folder is gone, the newer one stays
    EXPECT_EQ(env->script->stops, 1);  // only the late engine was stopped
}

TEST_F(RecorderModelTest, StartFailuresBecomeNotices) {
    env->script->startError = CaptureError{CaptureError::Kind::screenLockedOrAsleep, {}};
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_TRUE(model->startFailedScreenLocked);
    EXPECT_EQ(model->errorMessage(), CoreText::captureError(*env->script->startError));
    EXPECT_TRUE(sessions().empty());

    env->script->startError.reset();
    run(model->record());
    EXPECT_FALSE(model->startFailedScreenLocked);  // every start clears it
    EXPECT_EQ(model->phase(), Phase::recording());
}

TEST_F(RecorderModelTest, ASessionFolderThatCannotBeMadeIsNamedAndNothingStarts) {
    std::ofstream(dir.path() / "sessions") << "a file where the folder should be";
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(model->errorMessage()->rfind("Salvestuste kausta ei saa luua: ", 0), 0u) << *model->errorMessage();
    EXPECT_EQ(env->script->made, 0);
}

TEST_F(RecorderModelTest, AFailedDeliveryKeepsTheSessionForRepairAndDropsAQueuedStart) {
    env->script->writeMix = false;
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    const auto folder = model->storage().sessionsRoot / sessions().front();
    auto stopping = spawn(model->stop(), whileAlive(model->weak()));
    auto press = spawn(model->record(), whileAlive(model->weak()));
    EXPECT_TRUE(model->startQueued());
    waitFor([&] { return stopping.isDone(); });
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_FALSE(model->startQueued());
    EXPECT_EQ(env->script->made, 1);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(model->errorMessage()->rfind("Valmis faili ei õnnestunud salvestatud osadest kokku panna. ", 0), 0u);
    EXPECT_NE(model->errorMessage()->find(folder.string()), std::string::npos);
    EXPECT_EQ(model->pendingRepair(), folder);
    EXPECT_TRUE(std::filesystem::exists(folder));

    // The recorder said why it made no file, in English: the log keeps that, the notice stays in the
    // user's language.
    env->script->stopFailure = "the recording could not be made into a file: nothing was recorded";
    model->errorNotice.set(std::nullopt);
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    run(model->stop());
    EXPECT_EQ(model->phase(), Phase::idle());
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(model->errorMessage()->rfind("Valmis faili ei õnnestunud salvestatud osadest kokku panna. ", 0), 0u)
        << *model->errorMessage();
    EXPECT_EQ(model->errorMessage()->find("the recording could not"), std::string::npos) << *model->errorMessage();
}

// Less room than the stop limit: the recording is refused with the low-disk text, nothing is made; at
// the limit it starts.
TEST_F(RecorderModelTest, AStartBelowTheStopLimitIsRefused) {
    env->free = DiskGuard::stopBelow - 1;
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_EQ(model->errorMessage(), RecorderModel::lowDiskStartText());
    EXPECT_EQ(env->script->made, 0);
    EXPECT_TRUE(sessions().empty());
    env->free = DiskGuard::stopBelow;
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::recording());
    EXPECT_FALSE(model->errorMessage());
    run(model->stop());
}

// With almost no room (1 MB) the panel's warning before the start says that a recording will not start
// there, as pressing "Salvesta" then shows, in the interface language; it promises no stop by itself.
TEST_F(RecorderModelTest, ThePreStartWarningWithAlmostNoRoomSaysTheRecordingWillNotStart) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    env->free = 1'000'000;
    for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
             {"et", "Salvestust ei saa alustada: „/“ on vaba 1 MB, aga salvestamiseks peab vaba ruumi olema vähemalt 1,5 GB. "
                    "Vabasta kettal ruumi."},
             {"en", "A recording cannot start: “/” has 1 MB free, but recording needs at least 1.5 GB free. Free some "
                    "space on the disk."}}) {
        SCOPED_TRACE(language);
        Localizer::shared().setLanguage(language);
        model->refreshDiskCheck();
        EXPECT_EQ(model->preStartWarnings(), std::vector<std::string>{text});
    }
    Localizer::shared().setLanguage("et");
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_EQ(model->errorMessage(), RecorderModel::lowDiskStartText());
    EXPECT_EQ(env->script->made, 0);
}

// The recorder's English reason for a stopped stream stays in the log: the live warning is a sentence of
// the user's language, the window's own when the recorded window went away.
TEST_F(RecorderModelTest, AStoppedStreamIsSaidInTheUsersLanguage) {
    const std::string windowGone = "the recorded window is gone (closed)";
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    env->script->streamError = "the X connection broke";
    model->tick();
    const auto& w = model->warnings();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), L("Süsteem katkestas salvestuse. Kõik seni salvestatu on kettal alles – vajuta Lõpeta."));
    EXPECT_EQ(w.front().find("X connection"), std::string::npos);
    run(model->stop());

    EXPECT_EQ(RecorderModel::streamStoppedText(windowGone, true),
              L("Salvestatav aken suleti või peideti. Kõik seni salvestatu on kettal alles – vajuta Lõpeta."));
    EXPECT_EQ(RecorderModel::streamStoppedText(windowGone, false),
              L("Süsteem katkestas salvestuse. Kõik seni salvestatu on kettal alles – vajuta Lõpeta."));
}

// A start refused for lack of room leaves the notice of the recording that could not be finished and
// its "Taasta kohe" in place, and the yellow promise to stop at the limit does not show under the red
// refusal.
TEST_F(RecorderModelTest, ARefusedStartKeepsTheUnfinishedRecordingsNotice) {
    env->script->writeMix = false;
    env->script->stopFailure = "the disk is full: the recording could not be made into a file";
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    run(model->stop());
    ASSERT_TRUE(model->pendingRepair());
    const auto unfinished = model->pendingRepair();
    ASSERT_TRUE(model->errorMessage());
    const std::string kept = *model->errorMessage();

    env->free = DiskGuard::stopBelow - 1;
    model->refreshDiskCheck();
    ASSERT_TRUE(model->diskWarning());
    EXPECT_EQ(model->preStartWarnings(), std::vector<std::string>{*model->diskWarning()});
    for (int press = 0; press < 2; ++press) {
        run(model->record());
        EXPECT_EQ(model->phase(), Phase::idle());
        EXPECT_EQ(model->pendingRepair(), unfinished);
        EXPECT_EQ(model->errorMessage(), RecorderModel::lowDiskStartText() + "\n\n" + kept);
        EXPECT_TRUE(model->preStartWarnings().empty());
    }
    EXPECT_EQ(env->script->made, 1);

    // Without an unfinished recording the refusal stands alone.
    model->pendingRepair.set(std::nullopt);
    run(model->record());
    EXPECT_EQ(model->errorMessage(), RecorderModel::lowDiskStartText());
}

// The recorder writes no more because the disk is full: the panel says so in its own words while
// recording, and when the stop made no file it says that the recording is kept for recovery instead of
// the recorder's English reason. Another reason keeps the general text.
TEST_F(RecorderModelTest, AFullDiskIsSaidInTheUsersLanguage) {
    const std::string helperText = "the disk is full: the recording could not be made into a file; 12.40 s recorded "
                                   "are kept in its session folder for recovery";
    struct Case {
        std::optional<std::string> streamError;
        std::optional<std::string> stopFailure;
        bool diskFull;
    };
    const Case cases[] = {
        {"the disk is full: no space left on the disk holding /x; writing stopped", helperText, true},
        {"the disk is full: no space left on the disk holding /x; writing stopped", std::nullopt, true},
        {std::nullopt, "the recording could not be made into a file: nothing was recorded", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopFailure.value_or("no stop failure"));
        env->script->writeMix = false;
        env->script->streamError = std::nullopt;
        env->script->stopFailure = c.stopFailure;
        model->errorNotice.set(std::nullopt);
        const auto before = sessions();
        run(model->record());
        ASSERT_EQ(model->phase(), Phase::recording());
        std::filesystem::path folder;
        for (const auto& name : sessions())
            if (std::find(before.begin(), before.end(), name) == before.end()) folder = model->storage().sessionsRoot / name;
        ASSERT_FALSE(folder.empty());
        env->script->streamError = c.streamError;
        model->tick();
        const auto& w = model->warnings();
        EXPECT_EQ(std::count(w.begin(), w.end(), RecorderModel::diskFullWarningText()),
                  c.streamError ? 1 : 0);
        for (const auto& line : w) EXPECT_EQ(line.find("the disk is full"), std::string::npos) << line;
        run(model->stop());
        EXPECT_EQ(model->phase(), Phase::idle());
        ASSERT_TRUE(model->errorMessage());
        const std::string notice = *model->errorMessage();
        EXPECT_EQ(notice.rfind("Kettal sai ruum otsa, seepärast ei saanud valmis faili kokku panna.", 0) == 0,
                  c.diskFull)
            << notice;
        EXPECT_EQ(notice.find("the disk is full"), std::string::npos) << notice;
        EXPECT_NE(notice.find(folder.string()), std::string::npos) << notice;
        EXPECT_EQ(model->pendingRepair(), folder);
        EXPECT_TRUE(std::filesystem::exists(folder));
    }
}

TEST_F(RecorderModelTest, FreeSpaceRulesOfTheTick) {
    struct Case {
        std::int64_t free;
        bool lowDiskLine;
        bool stops;
    };
    for (const Case& c : {Case{1'500'000'000, true, false}, Case{1'499'999'999, true, true},
                          Case{2'999'999'999, true, false}, Case{3'000'000'000, false, false}}) {
        SCOPED_TRACE(c.free);
        model->newRecording();
        run(model->record());
        ASSERT_EQ(model->phase(), Phase::recording());
        env->free = c.free;
        now += std::chrono::seconds(11);  // the free-space check runs every 10 s
        model->tick();
        const auto& w = model->warnings();
        EXPECT_EQ(std::count(w.begin(), w.end(), RecorderModel::lowDiskText()), c.lowDiskLine ? 1 : 0);
        settle();
        if (c.stops) waitFor([&] { return model->phase().kind == Phase::Kind::done; });
        if (c.stops) {
            EXPECT_EQ(model->phase().kind, Phase::Kind::done);
            EXPECT_EQ(model->stopReason(), RecorderModel::diskFullStopText());
        } else {
            EXPECT_EQ(model->phase(), Phase::recording());
            run(model->stop());
        }
        env->free = 50'000'000'000;
    }
}

TEST_F(RecorderModelTest, AutomaticStopsStartOnceAndTheDurationStopWaitsForResume) {
    // The disk running full and the end time in one tick: one stop, the disk's reason.
    run(model->record());
    model->stopAt.set(now - std::chrono::seconds(1));
    env->free = 1'000'000'000;
    now += std::chrono::seconds(11);
    model->tick();
    waitFor([&] { return model->phase().kind == Phase::Kind::done; });
    EXPECT_EQ(env->script->stops, 1);
    EXPECT_EQ(model->stopReason(), RecorderModel::diskFullStopText());
    env->free = 50'000'000'000;

    // The duration stop waits for a resume.
    model->newRecording();
    run(model->record());
    model->setAutoStopMinutes(1);
    env->script->elapsed = 61;
    model->togglePause();
    settle();
    EXPECT_EQ(model->phase(), Phase::paused());
    model->togglePause();
    waitFor([&] { return model->phase().kind == Phase::Kind::done; });
    EXPECT_TRUE(model->autoStopped());
    model->setAutoStopMinutes(std::nullopt);

    // A past end time stops a paused recording.
    model->newRecording();
    env->script->elapsed = 1;
    run(model->record());
    model->togglePause();
    model->stopAt.set(now - std::chrono::seconds(1));
    model->tick();
    waitFor([&] { return model->phase().kind == Phase::Kind::done; });

    // A lost recorder stops with its reason and shows no stream error.
    model->newRecording();
    run(model->record());
    env->script->lost = true;
    env->script->streamError = "recorder helper lost";
    model->tick();
    EXPECT_TRUE(model->warnings().empty());
    waitFor([&] { return model->phase().kind == Phase::Kind::done; });
    EXPECT_EQ(model->stopReason(), RecorderModel::recorderLostText());
}

TEST_F(RecorderModelTest, ReadinessOfAreasAndTheRecordButton) {
    env->displayList = {{1, "Ekraan 1", 1440, 900, 1440, true, "0:0:0"}};
    model->refreshDisplays();
    struct Case {
        AreaRect rect;
        bool usable;
    };
    for (const Case& c : {Case{{0, 0, 4, 4}, true}, Case{{0, 0, 3.9, 100}, false}, Case{{-1, -1, 1442, 902}, true},
                          Case{{-1.5, 0, 100, 100}, false}, Case{{0, 0, 1441, 900}, true}}) {
        model->area.set(SavedArea{1, c.rect});
        EXPECT_EQ(model->areaUsable(), c.usable) << c.rect.x << " " << c.rect.width;
    }
    model->area.set(SavedArea{2, {0, 0, 100, 100}});
    EXPECT_FALSE(model->areaUsable());

    settings.mode.set(RecordMode::audio);
    EXPECT_TRUE(model->recordButtonEnabled());
    env->displayList.clear();
    model->refreshDisplays();
    EXPECT_FALSE(model->recordButtonEnabled());  // no display: off even for sound only
    model->pictureSeriesRunning.set(true);
    EXPECT_FALSE(model->canRecord());
}

TEST_F(RecorderModelTest, CaptureOptionsByMode) {
    CaptureOptions display = model->captureOptions();
    EXPECT_EQ(display.target, CaptureTarget::display());
    EXPECT_EQ(display.maxHeight, 1080);
    EXPECT_EQ(display.maxWidth, 7680);
    EXPECT_EQ(display.fps, 30);
    EXPECT_FALSE(display.assembleTracksFile);
    EXPECT_TRUE(display.enforceSizeCeiling);
    EXPECT_FALSE(display.systemAudioApps);
    EXPECT_TRUE(display.videoBitrate);

    settings.mode.set(RecordMode::audio);
    CaptureOptions audio = model->captureOptions();
    EXPECT_EQ(audio.target, CaptureTarget::ofArea({0, 0, 64, 64}));
    EXPECT_EQ(audio.fps, 30);
    EXPECT_EQ(audio.maxWidth, 128);
    EXPECT_EQ(audio.maxHeight, 128);
    EXPECT_FALSE(audio.videoBitrate);

    model->systemAudio.set(false);
    model->micChoice.set(MicChoice::none());
    EXPECT_THROW(model->captureOptions(), SetupError);

    settings.mode.set(RecordMode::area);
    model->area.set(SavedArea{1, {0, 0, 3, 200}});
    try {
        (void)model->captureOptions();
        ADD_FAILURE() << "no area error";
    } catch (const SetupError& e) {
        EXPECT_EQ(e.kind, SetupError::Kind::noArea);
    }
}

TEST_F(RecorderModelTest, TheStoredLatencyOfTheCameraInThePictureDelaysTheMicrophone) {
    env->mics = {MicCandidate{"usb", "USB Mic", "usb", false, 50, {}, std::nullopt}};
    model->refreshDevices();
    settings.cameraUID.set("cam-1");
    CameraLatencyStore(defaults).set(250, CameraLatencyStore::Method::flash, "cam-1", now);
    CameraLatencyStore(defaults).set(900, CameraLatencyStore::Method::flash, "cam-2", now);

    CaptureOptions withCamera = model->captureOptions();
    EXPECT_EQ(withCamera.microphoneUID, "usb");
    EXPECT_DOUBLE_EQ(withCamera.micDelaySeconds, 0.25);
    // The camera in its own file leaves the microphone in step with the screen.
    settings.cameraSeparateFile.set(true);
    EXPECT_EQ(model->captureOptions().micDelaySeconds, 0);
    settings.cameraSeparateFile.set(false);
    // Without a microphone there is nothing to delay.
    model->micChoice.set(MicChoice::none());
    EXPECT_EQ(model->captureOptions().micDelaySeconds, 0);
}

TEST_F(RecorderModelTest, MicrophoneChoiceIsRestoredFromItsStoredForm) {
    struct Case {
        const char* stored;
        MicChoice choice;
    };
    for (const Case& c : {Case{"", MicChoice::automatic()}, Case{"auto", MicChoice::automatic()},
                          Case{"none", MicChoice::none()}, Case{"Auto", MicChoice::device("Auto")}}) {
        MemoryDefaultsStore store;
        store.set("lastMic", c.stored);
        AppSettings prefs(store);
        auto restored = RecorderModel::make(env, model->storage(), &prefs, false);
        EXPECT_EQ(restored->micChoice(), c.choice) << c.stored;
    }
}

TEST_F(RecorderModelTest, DisplaySelectionFollowsTheMonitor) {
    const DisplayInfo main{1, "Ekraan 1", 1920, 1080, 1920, true, "1:2:3"};
    const DisplayInfo second{2, "DELL", 1280, 1024, 1280, false, "7:8:9"};
    env->displayList = {main, second};
    model->refreshDisplays();
    model->selectedDisplay.set(2);
    EXPECT_EQ(defaults.text("lastDisplayMonitor"), "7:8:9");

    env->displayList = {main};  // unplugged
    model->refreshDisplays();
    EXPECT_EQ(model->selectedDisplay(), 1u);
    EXPECT_EQ(defaults.text("lastDisplayMonitor"), "7:8:9");

    env->displayList = {main, DisplayInfo{5, "DELL", 1280, 1024, 1280, false, "7:8:9"}};  // back, new id
    model->refreshDisplays();
    EXPECT_EQ(model->selectedDisplay(), 5u);

    // A key shared by two monitors is not followed: the selection stays by id.
    env->displayList = {main, DisplayInfo{5, "A", 800, 600, 800, false, "0:0:0"},
                        DisplayInfo{6, "B", 800, 600, 800, false, "0:0:0"}};
    model->refreshDisplays();
    EXPECT_EQ(model->selectedDisplay(), 5u);
}

TEST_F(RecorderModelTest, TheSessionFolderIsBusyWhileTheControllerHoldsIt) {
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    const auto folder = model->storage().sessionsRoot / sessions().front();
    EXPECT_TRUE(SessionBusy::contains(folder));
    run(model->stop());
    EXPECT_FALSE(SessionBusy::contains(folder));
}

TEST_F(RecorderModelTest, DiskNoticeIsSetOnceAndClearedWithRoom) {
    env->free = 2'000'000'000;  // far less than three hours need
    model->refreshDiskCheck();
    ASSERT_TRUE(model->diskWarning());
    EXPECT_EQ(model->diskWarning()->rfind("Ruumi võib jääda väheks", 0), 0u) << *model->diskWarning();
    int published = 0;
    auto counting = watch(*model, &RecorderModel::diskNotice, [&](const auto&) { ++published; }, {.initial = false});
    model->refreshDiskCheck();  // the same text: not published again
    EXPECT_EQ(published, 0);
    env->free = 500'000'000'000;
    model->refreshDiskCheck();
    EXPECT_FALSE(model->diskNotice());
    EXPECT_EQ(published, 1);
    model->micChoice.set(MicChoice::none());
    model->systemAudio.set(false);
    EXPECT_EQ(model->preStartWarnings(), std::vector<std::string>{RecorderModel::silentVideoText()});
}

TEST_F(RecorderModelTest, TurningTheMicrophoneOnRunsOnePickUntilOneHasProbed) {
    env->mics = {MicCandidate{"usb", "USB Mic", "usb", false, 50, {}, std::nullopt}};
    model->micChoice.set(MicChoice::none());
    model->micChoice.set(MicChoice::device("usb"));
    EXPECT_TRUE(main->runUntil([&] { return model->microphones().size() == 1 && !model->autoPickRunning(); },
                               std::chrono::seconds(10)));
    EXPECT_EQ(settings.lastMic(), "usb");
    // The pick probed (access granted, microphone on): switching off and on again starts none.
    env->mics.clear();
    model->micChoice.set(MicChoice::none());
    model->micChoice.set(MicChoice::automatic());
    main->runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(model->microphones().size(), 1u);
    EXPECT_EQ(model->effectiveMic()->uid, "usb");  // automatic: the first with a positive score
}

TEST(RecorderModelWithoutPreferences, NeverTouchesTheUsersDefaults) {
    auto main = ManualExecutor::make();
    MainExecutor::Scope scope(main);
    testing::TempDir home;
    testing::ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    const auto userFile = Product::defaultsFile();
    std::filesystem::create_directories(userFile.parent_path());
    std::ofstream(userFile) << R"({"lastMic":"usb-mic","lastArea":"1;0;0;100;100"})";
    {
        auto model = RecorderModel::make(std::make_shared<FakeEnvironment>(), Storage(home.path() / "save"), nullptr, false);
        EXPECT_EQ(model->micChoice(), MicChoice::automatic());  // the user's choice is not read
        EXPECT_FALSE(model->area());
        model->micChoice.set(MicChoice::none());
        model->area.set(SavedArea{1, {0, 0, 50, 50}});
        model->selectedDisplay.set(1);
        EXPECT_EQ(model->settings().lastMic(), "none");
    }
    std::ifstream in(userFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, R"({"lastMic":"usb-mic","lastArea":"1;0;0;100;100"})");
    const auto suite = userFile.parent_path() / ("korvanto.ephemeral." + std::to_string(getpid()) + ".json");
    EXPECT_TRUE(std::filesystem::exists(suite));
}

TEST(RecorderModelTexts, ClocksAndProtection) {
    EXPECT_EQ(RecorderModel::clockText(3600), "1:00:00");
    EXPECT_EQ(RecorderModel::clockText(59.9), "00:59");
    EXPECT_EQ(RecorderModel::clockText(-5), "00:00");
    EXPECT_EQ(RecorderModel::menuBarClock(61), "1:01");
    EXPECT_EQ(RecorderModel::protectionText(5.0), "Kõik on alles · salvestatud 5 s tagasi");
    EXPECT_EQ(RecorderModel::protectionText(5.4), "Salvestamine viibib · viimati 5 s tagasi");
    EXPECT_EQ(RecorderModel::protectionText(5.6), "Salvestamine viibib · viimati 6 s tagasi");
    EXPECT_EQ(RecorderModel::protectionText(std::nullopt), "Esimene sekund salvestub…");
}

}  // namespace
}  // namespace korvanto
