// The schedule center on a fake clock with the real recording controller over a scripted engine: when
// a schedule starts, misses or is refused, its notes, the stop at the end time, the keep-awake token,
// and a plan's opening, window search, start in the window, settle phase and restored choices.
#include <gtest/gtest.h>

#include <fstream>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/schedule/ScheduleCenter.h"
#include "app/KorvantoApp/schedule/ScheduleMath.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Date = ScheduleCenter::Date;
using namespace std::chrono_literals;

class StubEngine final : public RecorderEngine {
public:
    explicit StubEngine(int* stops) : stops_(stops) {}
    Task<void> start(std::filesystem::path dir, CaptureOptions options) override {
        dir_ = dir;
        options_ = std::move(options);
        co_return;
    }
    void pause() override {}
    void resume() override {}
    void pause(const MediaTime&) override {}
    void resume(const MediaTime&) override {}
    Task<EngineFiles> stop() override {
        ++*stops_;
        std::ofstream(dir_ / "mix.mp4") << "mixed movie";
        co_return EngineFiles{dir_ / "mix.mp4", std::nullopt};
    }
    void cancelStart() override {}
    double elapsedSeconds() override { return 1; }
    EngineLevels levels() override { return {}; }
    std::optional<std::string> streamError() override { return std::nullopt; }
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override { return std::chrono::system_clock::now(); }
    bool recorderLost() override { return false; }
    std::optional<double> recordedSecondsAtStop() override { return 1; }

private:
    int* stops_;
    std::filesystem::path dir_;
    CaptureOptions options_;
};

class StubEnvironment final : public testing::QuietEnvironment {
public:
    int made = 0, stops = 0;
    std::shared_ptr<RecorderEngine> makeEngine() override {
        ++made;
        return std::make_shared<StubEngine>(&stops);
    }
};

WindowInfo window(std::uint32_t id, std::string app, std::string title, std::optional<std::string> bundle = std::nullopt) {
    WindowInfo w;
    w.id = id;
    w.app = std::move(app);
    w.title = std::move(title);
    w.width = 1280;
    w.height = 720;
    w.scale = 1;
    w.bundleID = std::move(bundle);
    w.onDisplay = true;
    return w;
}

class ScheduleCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        Localizer::shared().setLanguage("et");
        env->windowList = {window(1, "xterm", "shell")};
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions", [](const auto&) {
                                        return std::optional<double>(5.0);
                                    }),
                                    &settings, true);
        model->clock = [this] { return wallNow(); };
        model->trackLengthsOverride = [](const std::filesystem::path&) {
            return std::vector<TrackLength>{{TrackLength::Kind::video, 5.0}};
        };
        model->refreshDevices();
        center.now = [this] { return wallNow(); };
        center.keepAwake = [this] {
            ++awakeTaken;
            return std::shared_ptr<void>(new int(0), [this](void* token) {
                delete static_cast<int*>(token);
                ++awakeReleased;
            });
        };
        center.wakeDisplay = [this] { ++wakes; };
        center.opener = [this](ScheduleTarget target) -> Task<ScheduleOpened> {
            opened.push_back({target.url, wallNow()});
            co_return openAnswer;
        };
        center.windowLister = [this]() -> Task<std::optional<std::vector<WindowInfo>>> {
            ++listings;
            co_return listFails ? std::nullopt : std::optional(env->windowList);
        };
        center.desktopEntries = []() -> Task<std::shared_ptr<const DesktopEntryIndex>> {
            co_return std::make_shared<const DesktopEntryIndex>();
        };
        center.attach(model);
    }
    void TearDown() override { center.cancel(true); }

    Date wallNow() const { return base + std::chrono::duration_cast<Date::duration>(clock().now()); }
    FakeClock& clock() const { return *main->fakeClock(); }
    // Moves the clock to `seconds` after the base, letting the queue's work (and the workers it waits for) run.
    void advanceTo(double seconds) {
        const auto target = std::chrono::nanoseconds(std::llround(seconds * 1e9));
        clock().advance(std::max(target - clock().now(), std::chrono::nanoseconds::zero()));
        main->runUntil([&] { return main->pendingCount() == 0; }, 2s);
    }
    void waitFor(const std::function<bool()>& done) { EXPECT_TRUE(main->runUntil(done, 10s)); }
    Date in(double seconds) const { return base + std::chrono::nanoseconds(std::llround(seconds * 1e9)); }
    std::string note() const { return center.note().value_or("(none)"); }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::shared_ptr<StubEnvironment> env = std::make_shared<StubEnvironment>();
    std::shared_ptr<RecorderModel> model;
    ScheduleCenter center;
    // A whole minute, so that the clock texts are easy to read: 10:00:00 minus two minutes.
    Date base = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + 1h;
    int awakeTaken = 0, awakeReleased = 0, wakes = 0, listings = 0;
    std::vector<std::pair<std::string, Date>> opened;
    ScheduleOpened openAnswer{true, std::string("viewer")};
    bool listFails = false;
};

TEST_F(ScheduleCenterTest, StartsAtItsTimeAndStopsAtItsEnd) {
    ASSERT_TRUE(center.schedule(in(5), std::nullopt, in(12)));
    EXPECT_TRUE(center.keepingAwake());
    EXPECT_TRUE(center.ticking());
    // An end equal to the start is refused and the pending schedule stays as it was.
    EXPECT_FALSE(center.schedule(in(30), std::nullopt, in(30)));
    EXPECT_EQ(center.at(), in(5));
    EXPECT_EQ(awakeTaken, 1);

    advanceTo(4.9);
    EXPECT_EQ(model->phase().kind, Phase::Kind::idle);
    advanceTo(5);
    waitFor([&] { return model->phase().kind == Phase::Kind::recording && center.note(); });
    EXPECT_FALSE(center.at());
    EXPECT_FALSE(center.ticking());
    EXPECT_EQ(awakeReleased, 1);
    EXPECT_FALSE(center.noteIsMissed());
    EXPECT_EQ(note(), "Ajastatud salvestus algas kell " + ScheduleCenter::hm(in(5)) + ". Lõpetab ise kell " +
                          ScheduleCenter::hm(in(12)) + ".");
    EXPECT_EQ(model->stopAt(), in(12));

    advanceTo(11.8);
    EXPECT_EQ(model->phase().kind, Phase::Kind::recording);
    advanceTo(12.1);
    waitFor([&] { return model->phase().kind == Phase::Kind::done; });
    EXPECT_EQ(env->stops, 1);
}

TEST_F(ScheduleCenterTest, LateStartsMissesAndRefusals) {
    center.manualTicks = true;
    struct Case {
        double late;  // seconds after the start at the first tick
        bool starts;
    };
    for (const Case c : {Case{0, true}, Case{120, true}, Case{120.5, false}, Case{121, false}}) {
        SCOPED_TRACE(c.late);
        const Date start = wallNow() - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(c.late));
        ASSERT_TRUE(center.schedule(start, std::nullopt, std::nullopt));
        EXPECT_FALSE(center.keepingAwake());  // manual ticks take no keep-awake
        center.tick();
        EXPECT_FALSE(center.at());
        if (c.starts) {
            waitFor([&] { return model->phase().kind == Phase::Kind::recording && center.note(); });
            EXPECT_EQ(note(), "Ajastatud salvestus algas kell " + ScheduleCenter::hm(wallNow()) + ".");
            EXPECT_FALSE(model->stopAt());
            spawn(model->stop(), whileAlive(model->weak()));
            waitFor([&] { return model->phase().kind == Phase::Kind::done; });
            model->newRecording();
        } else {
            EXPECT_TRUE(center.noteIsMissed());
            EXPECT_EQ(note(), "Ajastatud salvestus (" + ScheduleCenter::hm(start) +
                                  ") jäi alustamata: arvuti oli sel ajal unerežiimis.");
        }
    }

    // A recording already running: missed, and the running one is left alone.
    spawn(model->record(), whileAlive(model->weak()));
    waitFor([&] { return model->phase().kind == Phase::Kind::recording; });
    ASSERT_TRUE(center.schedule(wallNow(), std::nullopt, std::nullopt));
    center.tick();
    EXPECT_EQ(note(), "Ajastatud salvestus (" + ScheduleCenter::hm(wallNow()) + ") jäi alustamata: teine salvestus juba käis.");
    EXPECT_TRUE(center.noteIsMissed());

    // Dismissing keeps the missed flag; a silent cancel never touches the note; a cancel of a pending
    // schedule clears it, one with nothing pending keeps it.
    center.dismissNote();
    EXPECT_FALSE(center.note());
    EXPECT_TRUE(center.noteIsMissed());
    ASSERT_TRUE(center.schedule(in(600), std::nullopt, std::nullopt));
    center.cancel(false);
    EXPECT_FALSE(center.at());
    center.tick();  // nothing pending: nothing happens
    EXPECT_FALSE(center.note());
}

TEST_F(ScheduleCenterTest, WithoutAControllerADueScheduleDisappearsSilently) {
    ScheduleCenter alone;
    alone.manualTicks = true;
    alone.now = center.now;
    ASSERT_TRUE(alone.schedule(wallNow(), std::nullopt, std::nullopt));
    alone.tick();
    EXPECT_FALSE(alone.at());
    EXPECT_FALSE(alone.note());
    EXPECT_EQ(alone.openTime(), std::nullopt);
    ASSERT_TRUE(alone.schedule(in(60), SchedulePlan({ScheduleTarget::Kind::link, "https://example.org/"}, 0, true), std::nullopt));
    EXPECT_EQ(alone.openTime(), in(60));
    alone.cancel(true);
}

// Lead 60 before 10:00:00: the target opens at 09:59:00, nothing is chosen before 10:00:00 however
// good the window, and without a window of the opened application the screen is recorded once the 90 s
// wait is over (a window of another application is never taken).
TEST_F(ScheduleCenterTest, APlanOpensAheadAndFallsBackToTheScreenAfterItsWait) {
    const Date start = in(120);
    ASSERT_TRUE(center.schedule(start, SchedulePlan({ScheduleTarget::Kind::link, "https://example.org/m"}, 60, true),
                                std::nullopt));
    EXPECT_EQ(center.openTime(), in(60));
    advanceTo(59.5);
    EXPECT_TRUE(opened.empty());
    advanceTo(60);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].second, in(60));
    EXPECT_EQ(center.openedAt(), in(60));
    EXPECT_EQ(wakes, 1);
    // A window of another application appears before the start: watched, never chosen early.
    env->windowList.push_back(window(7, "other", "Some window", "other"));
    advanceTo(119);
    EXPECT_TRUE(center.at());
    EXPECT_EQ(model->phase().kind, Phase::Kind::idle);
    advanceTo(149);
    EXPECT_TRUE(center.at()) << "waits for the opened application's window until the wait is over";
    advanceTo(150);
    waitFor([&] { return model->phase().kind == Phase::Kind::recording && center.note(); });
    EXPECT_NE(model->windowID(), 7u);
    EXPECT_EQ(settings.mode(), RecordMode::display);
    EXPECT_EQ(opened.size(), 1u) << "opened once";

    // A quit puts the choices back at once, and the end of the recording does not do it again.
    center.restoreNow();
    EXPECT_EQ(settings.mode(), RecordMode::display);
    spawn(model->stop(), whileAlive(model->weak()));
    waitFor([&] { return model->phase().kind == Phase::Kind::done; });
    advanceTo(151);
    EXPECT_FALSE(model->temporaryAudioChoice);
    EXPECT_EQ(model->systemAudioApps(), std::vector<std::string>{});
}

TEST_F(ScheduleCenterTest, NoWindowAFailedOpenAndTheNotesOfEach) {
    struct Case {
        const char* name;
        bool openOk;
        bool recordWindow;
        std::string note;
        RecordMode mode;
    };
    const std::string screen = " Salvestatav ekraan: Ekraan 1.";
    const Case cases[] = {
        {"no window appears", true, true,
         ". Akent ei ilmunud 90 sekundi jooksul — salvestan kogu ekraani." + screen, RecordMode::display},
        {"the open fails", false, true, ". Ei õnnestunud avada: „example.org“. Salvestan ikkagi." + screen,
         RecordMode::display},
        {"no window wanted", true, false, ".", RecordMode::window},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.mode.set(RecordMode::window);
        model->windowID.set(std::nullopt);
        opened.clear();
        openAnswer.ok = c.openOk;
        const double from = std::chrono::duration<double>(clock().now()).count();
        const Date start = in(from + 120);
        ASSERT_TRUE(center.schedule(start, SchedulePlan({ScheduleTarget::Kind::link, "https://example.org/m"}, 60, c.recordWindow),
                                    std::nullopt));
        advanceTo(from + 59);
        ASSERT_EQ(opened.size(), 0u);
        advanceTo(from + 60);
        ASSERT_EQ(opened.size(), 1u);
        if (!c.recordWindow) {
            // The user's own mode needs a window: the start is refused by the controller without one.
            advanceTo(from + 120);
            waitFor([&] { return center.note().has_value() || model->phase().kind != Phase::Kind::idle; });
            EXPECT_EQ(settings.mode(), RecordMode::window);
            EXPECT_FALSE(center.at());
            continue;
        }
        const double startAt = c.openOk ? from + 150 : from + 120;
        advanceTo(startAt - 0.5);
        EXPECT_EQ(model->phase().kind, Phase::Kind::idle);
        advanceTo(startAt);
        waitFor([&] { return model->phase().kind == Phase::Kind::recording && center.note(); });
        EXPECT_EQ(note(), "Ajastatud salvestus algas kell " + ScheduleCenter::hm(wallNow()) + c.note);
        EXPECT_EQ(opened.size(), 1u) << "a failed open is never tried again";
        spawn(model->stop(), whileAlive(model->weak()));
        waitFor([&] { return model->phase().kind == Phase::Kind::done; });
        waitFor([&] { return settings.mode() == RecordMode::window; });  // put back
        model->newRecording();
    }
}

// The opened application's window is recorded with its sound; it closes just after the start: one miss
// does not stop the recording, a failed listing neither counts nor resets, two misses in a row stop it
// (the short file is kept), the choices come back once and the search goes on without that window.
TEST_F(ScheduleCenterTest, SettlePhaseStopsAfterTwoMissesInARowAndSearchesAgain) {
    settings.mode.set(RecordMode::display);
    model->systemAudio.set(false);
    const Date start = in(30);
    ASSERT_TRUE(center.schedule(start, SchedulePlan({ScheduleTarget::Kind::link, "https://example.org/m"}, 30, true),
                                in(600)));
    advanceTo(0);  // the first tick, on the open time
    ASSERT_EQ(opened.size(), 1u);
    const WindowInfo meeting = window(9, "Viewer", "Meeting room", "viewer");
    env->windowList.push_back(meeting);
    advanceTo(30);
    waitFor([&] { return model->phase().kind == Phase::Kind::recording && center.note(); });
    EXPECT_EQ(model->windowID(), 9u);
    EXPECT_EQ(settings.mode(), RecordMode::window);
    EXPECT_TRUE(model->systemAudio());
    EXPECT_EQ(model->systemAudioApps(), std::vector<std::string>{"viewer"});
    EXPECT_TRUE(model->temporaryAudioChoice);
    EXPECT_EQ(note(), "Ajastatud salvestus algas kell " + ScheduleCenter::hm(in(30)) +
                          ". Salvestan akent „Meeting room“. Lõpetab ise kell " + ScheduleCenter::hm(in(600)) + ".");
    EXPECT_TRUE(center.ticking()) << "the settle phase ticks";
    EXPECT_TRUE(center.restoreWaiting());

    env->windowList.pop_back();  // gone
    advanceTo(31);
    EXPECT_EQ(model->phase().kind, Phase::Kind::recording) << "one miss";
    env->windowList.push_back(meeting);
    advanceTo(32);  // back: the count starts again
    env->windowList.pop_back();
    advanceTo(33);  // miss 1
    listFails = true;
    advanceTo(34);  // no answer: neither counted nor reset
    EXPECT_EQ(model->phase().kind, Phase::Kind::recording);
    listFails = false;
    int restores = 0;
    const Watch modeWatch = watch(settings, &AppSettings::mode, [&](const RecordMode&) { ++restores; }, {false});
    advanceTo(35);  // miss 2
    waitFor([&] { return center.at().has_value(); });
    waitFor([&] { return model->phase().kind == Phase::Kind::done; });
    EXPECT_EQ(env->stops, 1);
    EXPECT_TRUE(std::filesystem::exists(model->phase().delivered->url)) << "the short file is kept";
    EXPECT_EQ(settings.mode(), RecordMode::display);
    EXPECT_FALSE(model->systemAudio());
    EXPECT_FALSE(model->temporaryAudioChoice);
    EXPECT_EQ(restores, 1);
    EXPECT_FALSE(center.restoreWaiting());
    EXPECT_EQ(center.at(), start);
    EXPECT_EQ(note(), "Aken „Meeting room“ sulgus kohe pärast salvestuse algust (see lühike fail jääb salvestustesse) — "
                      "otsin uut akent.");
    // The renewed search never takes the rejected window, even when it shows again.
    env->windowList.push_back(meeting);
    model->newRecording();
    advanceTo(36);
    EXPECT_TRUE(center.at());
    center.cancel(false);
}

}  // namespace
}  // namespace korvanto
