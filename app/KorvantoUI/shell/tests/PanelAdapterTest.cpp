// The panel's adapter against the real controller, inside the real application (its panel shown, hidden
// and shown again): each operation a user reaches from the panel and the controller state it must leave,
// also after a later showing of the panel and a start's clearing of the notices. Then the sound server
// that starts after the program and goes away and comes back while the panel is shown.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/engines/testing/FakeEngine.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/recovery/RecoveryNotices.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/SourceRows.h"
#include "app/KorvantoUI/shell/Application.h"
#include "app/KorvantoUI/shell/ControllerSide.h"
#include "app/KorvantoUI/shell/RecorderPanelModel.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto::panel_adapter_test {
namespace {

namespace fs = std::filesystem;

// The quiet environment with a sound server the test switches on and off: while it runs there is one
// microphone, the output "Kõlarid" and a watch on it; when it ends the watch says so once.
class SwitchedSound : public testing::QuietEnvironment {
public:
    bool serverUp = true;
    bool windowsFail = false;
    int watches = 0;
    std::string output = "Kõlarid";
    std::vector<MicCandidate> mics{{"desk_mic", "Lauamikrofon", "usb", true, 30, {}, std::nullopt}};
    std::function<void()> lost;

    std::vector<MicCandidate> rankedMicrophones() override { return serverUp ? mics : std::vector<MicCandidate>{}; }
    AutoPick autoPick(bool) override {
        if (!serverUp) return {};
        return {mics.front(), mics};
    }
    bool microphoneAuthorized() override { return serverUp; }
    WindowsResult windows() override {
        if (windowsFail) return {{}, std::string("no X display")};
        return QuietEnvironment::windows();
    }
    std::optional<std::string> defaultOutputName() override {
        return serverUp ? std::optional<std::string>(output) : std::nullopt;
    }
    std::shared_ptr<void> watchDefaultOutput(std::function<void()>, std::function<void()> onLost) override {
        if (!serverUp) return nullptr;
        ++watches;
        lost = std::move(onLost);
        return std::make_shared<int>(0);
    }
    bool soundServerMayReturn() const override { return true; }
    void stopServer() {
        serverUp = false;
        if (auto told = std::exchange(lost, nullptr)) told();
    }
};

// One run of the application around the real controller on `env`, its panel shown.
struct AppRun {
    std::unique_ptr<MainExecutor::Scope> scope = std::make_unique<MainExecutor::Scope>(QtExecutor::make());
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    Shell shell;
    std::shared_ptr<SwitchedSound> env;
    std::unique_ptr<ControllerSide> side;
    std::unique_ptr<Application> app;
    fs::path session;

    explicit AppRun(std::shared_ptr<SwitchedSound> switched = std::make_shared<SwitchedSound>()) : AppRun(switched, switched) {}
    AppRun(std::shared_ptr<RecorderEnvironment> environment, std::shared_ptr<SwitchedSound> switched) : env(std::move(switched)) {
        side = std::make_unique<ControllerSide>(settings, std::move(environment),
                                                Storage(dir.path() / "save", dir.path() / "sessions"));
        app = std::make_unique<Application>(settings, shell, side->side());
        app->launch({});
        EXPECT_TRUE(testing::processUntil([&] { return app->panel()->isVisible(); }));
        // A recording whose delivery failed: its parts wait in an unfinished session, offered for repair.
        session = dir.path() / "sessions" / "2026-02-03 10.00.00";
        fs::create_directories(session);
        testing::writeText(session / "part-0001.mov", std::string(4096, 'x'));
        Manifest{}.save(session);
    }
    ~AppRun() {
        // What the controller still has queued ends with it, before the next run's executor is set.
        settle();
        app.reset();
        side.reset();
        settle();
    }
    RecorderModel& model() { return *side->recorder(); }
    RecorderPanelModel& panel() { return static_cast<RecorderPanelModel&>(*side->side().model); }
    void failedDelivery() {
        model().pendingRepair.set(session);
        model().errorNotice.set(LT("Valmis faili ei õnnestunud kokku panna (%1$@).%2$@ Salvestus on alles ja ohutu "
                                   "kaustas %3$@. Kui ruumi on rohkem, vajuta „Taasta kohe“ (hiljem: menüüribal "
                                   "„Taasta katkenud salvestus…“ või Salvestused → „Paranda“).",
                                   "disk full", "", session.string()));
    }
    static void settle() {
        for (int i = 0; i < 6; ++i) QApplication::processEvents();
    }
    // Runs the controller's launch to its end; the panel's microphone row.
    MicRow* launched() {
        spawn(model().launch(), whileAlive(model().weak()));
        EXPECT_TRUE(testing::processUntil([&] { return model().saveFolderReady() && !model().autoPickRunning(); }));
        return app->panel()->findChild<MicRow*>("MicRow");
    }
};

// Whether the microphone row's menu has an entry of that title.
bool offers(MicRow* row, const QString& title) {
    for (const MenuEntry& entry : row->menu())
        if (const auto* item = std::get_if<MenuEntry::Item>(&entry.value); item && item->title == title) return true;
    return false;
}

TEST(PanelAdapter, EachOperationLeavesTheControllerInItsStateThroughLaterShowingsAndStarts) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    const std::string putOff = RecoveryNotices::repairLaterText().text();
    EXPECT_NE(putOff.find("paneeli kontekstimenüüst"), std::string::npos) << putOff;

    struct Expect {
        std::vector<std::string> notices;
        bool error = false;
        bool pendingRepair = false;
        std::size_t windows = 0;
        std::optional<std::string> windowsNotice;
    };
    struct Case {
        const char* name;
        std::function<void(AppRun&)> before;
        std::function<void(AppRun&)> operation;
        Expect after;
    };
    auto putOffOnce = [](AppRun& r) {
        r.failedDelivery();
        r.model().repairLater();
    };
    const WindowInfo notes{7, "XTerm", "Notes", 800, 600, 1.0, "XTerm", true};
    const Case cases[] = {
        {"✕ closes the notices for good", putOffOnce, [](AppRun& r) { r.panel().dismissRecovery(); }, {}},
        {"✕ for a session repaired meanwhile",
         [&](AppRun& r) {
             putOffOnce(r);
             fs::remove_all(r.session);
         },
         [](AppRun& r) { r.panel().dismissRecovery(); }, {}},
        {"Hiljem replaces the failure with the put-off notice", [](AppRun& r) { r.failedDelivery(); },
         [](AppRun& r) { r.panel().repairLater(); }, {{putOff}}},
        {"Hiljem twice says it once", [](AppRun& r) { r.failedDelivery(); },
         [](AppRun& r) {
             r.panel().repairLater();
             r.panel().repairLater();
         },
         {{putOff}}},
        {"Aken reads the window list and lets a closed window go",
         [&](AppRun& r) {
             r.env->windowList = {notes};
             r.model().windowID.set(99);
         },
         [](AppRun& r) { r.panel().loadWindows(); }, {.windows = 1}},
        {"Aken with an unreadable list names the display server",
         [](AppRun& r) { r.env->windowsFail = true; }, [](AppRun& r) { r.panel().loadWindows(); },
         {.windowsNotice = "Akende loendit ei saa lugeda: X-server ei vasta."}},
        {"showing the hidden panel reads the microphone and the output again",
         [](AppRun& r) { r.env->output = "Kõrvaklapid"; },
         [](AppRun& r) {
             r.app->hidePanel();
             r.app->showPanel();
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRun run;
        c.before(run);
        c.operation(run);
        AppRun::settle();
        // What a later showing of the panel and the start of a recording do to the notices.
        run.app->hidePanel();
        run.app->showPanel();
        run.model().clearDeliveredRecoveryNotices();
        RecorderModel& m = run.model();
        const Expect& e = c.after;
        auto windowsNotice = [&] { return m.windowsNotice() ? std::optional(m.windowsNotice()->text()) : std::nullopt; };
        // Every showing of the hidden panel reads the microphone permission and the output again. The
        // window list is read on a worker: an empty list is there before its answer, the notice with it.
        EXPECT_TRUE(testing::processUntil([&] {
            return m.windows().size() == e.windows && windowsNotice() == e.windowsNotice && m.micAuthorized() &&
                   m.outputDeviceName() == run.env->output;
        })) << m.windows().size() << " windows, microphone " << m.micAuthorized() << ", output "
            << m.outputDeviceName().value_or("-");
        EXPECT_EQ(m.recoveryMessages(), e.notices);
        EXPECT_EQ(run.panel().recoveryMessages(), e.notices);
        EXPECT_EQ(m.errorMessage().has_value(), e.error) << m.errorMessage().value_or("");
        EXPECT_EQ(m.pendingRepair().has_value(), e.pendingRepair);
        EXPECT_EQ(windowsNotice(), e.windowsNotice);
        EXPECT_FALSE(m.windowID()) << "a window that is not listed is not chosen";
        EXPECT_TRUE(run.app->panel()->isVisible());
    }
}

// The same through the panel's own buttons: "Hiljem" under the failure text, then "Sulge teade" in the
// recovery box, and the panel hidden and shown again.
TEST(PanelAdapter, HiljemAndSulgeTeadeInThePanel) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    AppRun run;
    QWidget* panel = run.app->panel();
    run.failedDelivery();
    auto* later = panel->findChild<QAbstractButton*>("repair.later");
    auto* error = panel->findChild<QLabel*>("setup.error");
    ASSERT_TRUE(later && error);
    ASSERT_TRUE(testing::processUntil([&] { return later->isVisibleTo(panel) && error->isVisibleTo(panel); }));
    EXPECT_NE(error->text().indexOf("Taasta kohe"), -1) << error->text().toStdString();
    EXPECT_FALSE(panel->findChild<QWidget*>("recovery")) << "no notice yet";

    QTest::mouseClick(later, Qt::LeftButton);
    QWidget* box = nullptr;
    auto boxSays = [&](const QString& text) {
        box = panel->findChild<QWidget*>("recovery");
        if (!box || !box->isVisibleTo(panel)) return false;
        for (auto* line : box->findChildren<QLabel*>())
            if (line->text() == text) return true;
        return false;
    };
    const QString putOff = qs(RecoveryNotices::repairLaterText().text());
    ASSERT_TRUE(testing::processUntil([&] { return boxSays(putOff); }));
    EXPECT_FALSE(later->isVisibleTo(panel));
    EXPECT_FALSE(error->isVisibleTo(panel) && !error->text().isEmpty()) << error->text().toStdString();

    auto* close = box->findChild<QAbstractButton*>("recovery.close");
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return !box->isVisibleTo(panel); }));
    run.app->hidePanel();
    run.app->showPanel();
    AppRun::settle();
    EXPECT_FALSE(box->isVisibleTo(panel)) << "the closed notice came back with the panel";
    EXPECT_TRUE(run.model().recoveryNotices().empty());
}

// A start that fails because the chosen window went away: the list is read again before the phase is
// idle, so the next start does not pick the closed window again.
TEST(PanelAdapter, AFailedWindowStartReadsTheListBeforeItIsIdle) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    struct WithEngine : SwitchedSound {
        std::shared_ptr<testing::FakeEngine> engine = std::make_shared<testing::FakeEngine>();
        std::shared_ptr<RecorderEngine> makeEngine() override { return engine; }
    };
    auto env = std::make_shared<WithEngine>();
    env->engine->holdStart = true;
    env->windowList = {{7, "XTerm", "Notes", 800, 600, 1.0, "XTerm", true}};
    env->states[7] = WindowState::visible;
    AppRun run(env);
    RecorderModel& m = run.model();
    run.settings.countdown.set(0);
    run.settings.mode.set(RecordMode::window);
    m.windows.set(env->windowList);
    m.windowID.set(7);
    std::optional<std::size_t> listedAtIdle;
    const QMetaObject::Connection following = QObject::connect(&m, &ObservableModel::changed, [&](int field) {
        if (field == m.phase.id() && m.phase().kind == Phase::Kind::idle && !listedAtIdle)
            listedAtIdle = m.windows().size();
    });
    run.panel().record();
    ASSERT_TRUE(testing::processUntil([&] { return m.phase().kind == Phase::Kind::starting; }))
        << m.errorMessage().value_or("");
    env->windowList.clear();  // the window is closed meanwhile
    env->engine->failStart(EngineError(CaptureError{CaptureError::Kind::noWindow, {}}));
    ASSERT_TRUE(testing::processUntil([&] { return listedAtIdle.has_value(); }));
    QObject::disconnect(following);
    EXPECT_EQ(*listedAtIdle, 0u);
    EXPECT_FALSE(m.windowID());
    EXPECT_TRUE(m.errorMessage());
}

// The sound server starts after the program and then ends and starts again twice while the panel is
// shown: each time it is back the microphone row lists its microphone and no longer offers the
// permission, with no notice or error left behind.
TEST(PanelAdapter, ASoundServerThatComesLateOrComesBackIsFollowedByTheMicrophoneRow) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    auto env = std::make_shared<SwitchedSound>();
    env->serverUp = false;
    AppRun run(env);
    RecorderModel& m = run.model();
    MicRow* row = run.launched();
    ASSERT_TRUE(row);
    auto offers = [&](const QString& title) { return panel_adapter_test::offers(row, title); };
    EXPECT_FALSE(m.micAuthorized());
    EXPECT_TRUE(offers("Ühenda heliserveriga"));
    for (int life = 1; life <= 3; ++life) {
        SCOPED_TRACE(life);
        env->serverUp = true;
        // Found again, and picked automatically once the pick has run.
        ASSERT_TRUE(testing::processUntil([&] {
            return offers("Lauamikrofon") && m.micAuthorized() && row->value() == "Lauamikrofon (automaatne)";
        }, std::chrono::seconds(15))) << row->value().toStdString();
        EXPECT_FALSE(offers("Ühenda heliserveriga"));
        EXPECT_EQ(m.outputDeviceName(), std::optional<std::string>("Kõlarid"));
        EXPECT_EQ(env->watches, life);
        if (life == 3) break;
        env->stopServer();
        ASSERT_TRUE(testing::processUntil([&] { return !m.micAuthorized(); }));
        EXPECT_FALSE(m.outputDeviceName());
    }
    // The launch's one notice (the session it could not recover), never repeated.
    EXPECT_EQ(m.recoveryNotices().size(), 1u);
    EXPECT_FALSE(m.errorMessage());
    EXPECT_TRUE(run.app->panel()->isVisible());
}

// The same with the live environment and a sound server of the test's own, started a few seconds after
// the program, then killed and started again twice while the panel is shown.
TEST(PanelAdapter, ALateSoundServerIsFoundWithoutARestart) {
    if (!testing::uiApp() || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "run under scripts/with-test-services.sh";
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    testing::TempDir sound;
    const std::string socket = (sound.path() / "native").string();
    testing::ScopedEnvironment environment;
    environment.set("PULSE_SERVER", "unix:" + socket);
    AppRun run(std::make_shared<LiveEnvironment>(), nullptr);
    RecorderModel& m = run.model();
    MicRow* row = run.launched();
    ASSERT_TRUE(row);
    auto offers = [&](const QString& title) { return panel_adapter_test::offers(row, title); };
    EXPECT_FALSE(m.micAuthorized());
    EXPECT_TRUE(offers("Ühenda heliserveriga"));
    testing::processUntil([] { return false; }, std::chrono::seconds(5));  // the session's server comes later

    // The late server is a second one beside the test services' own: a bus of its own, or it would find
    // the PulseAudio names taken on the session bus and end at once.
    testing::PrivateBus serverBus;
    ASSERT_FALSE(serverBus.address().empty()) << "dbus-daemon could not be started";
    QProcess server;
    QProcessEnvironment serverEnvironment = QProcessEnvironment::systemEnvironment();
    serverEnvironment.insert("PULSE_RUNTIME_PATH", QString::fromStdString((sound.path() / "run").string()));
    serverEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(serverBus.address()));
    server.setProcessEnvironment(serverEnvironment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments{"--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--system=false", "-n",
                                "--use-pid-file=false",
                                QString::fromStdString("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket),
                                "--load=module-null-sink sink_name=late_out sink_properties=device.description=HiljaValjund",
                                "--load=module-sine-source source_name=late_mic source_properties=device.description=HiljaMikrofon"};
    for (int life = 1; life <= 3; ++life) {
        SCOPED_TRACE(life);
        server.start("pulseaudio", arguments);
        ASSERT_TRUE(server.waitForStarted(10000));
        EXPECT_TRUE(testing::processUntil([&] { return m.micAuthorized() && offers("HiljaMikrofon"); }, std::chrono::seconds(30)))
            << "authorized " << m.micAuthorized() << ", " << m.microphones().size() << " microphones, the server "
            << (server.state() == QProcess::Running ? "runs" : "ended");
        EXPECT_FALSE(offers("Ühenda heliserveriga"));
        if (life == 3) break;
        if (life == 1) server.kill();
        else server.terminate();
        ASSERT_TRUE(server.waitForFinished(10000));
        EXPECT_TRUE(testing::processUntil([&] { return !m.micAuthorized(); }, std::chrono::seconds(15))) << "the server's end went unseen";
    }
    server.terminate();
    server.waitForFinished(10000);
    EXPECT_EQ(m.recoveryNotices().size(), 1u);
    EXPECT_FALSE(m.errorMessage());
    EXPECT_TRUE(run.app->panel()->isVisible());
}

}  // namespace
}  // namespace korvanto::panel_adapter_test
