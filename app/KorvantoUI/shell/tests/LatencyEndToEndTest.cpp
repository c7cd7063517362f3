// The camera-latency measurement in the real `lumbrevix` under a window manager: Ctrl+, opens the
// settings, the Recording tab holds the camera-delay section, and "Mõõda (ekraan vilgub)" measures the
// synthetic camera that films the display a set time late; the preferences file then holds the delay
// under the camera's uid.
//
// Where to click is read from the same views built in this process (same fonts, same size, scrolled
// to the end as the test scrolls the program's window).

#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/settings/CameraLatencySection.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

class LatencyDesktop : public testing::ProgramSession {};

TEST_F(LatencyDesktop, FlashMeasurementInTheProgramStoresTheCamerasDelay) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    constexpr int kDelayMs = 120;
    env.insert("KORVANTO_FAKE_CAMERA", QString("screen:64x36@30,delay=%1").arg(kDelayMs));
    const auto defaults = home.path() / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json";
    std::filesystem::create_directories(defaults.parent_path());
    std::ofstream(defaults) << R"({"showControlBar": false, "cameraUID": "korvanto.fake"})";

    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
    ASSERT_TRUE(waitFor([] { return !visible("Seaded").empty(); })) << "no settings window";
    const std::string settingsWindow = visible("Seaded").front();
    const QRect frame = geometry(settingsWindow);
    ASSERT_FALSE(frame.isEmpty());

    // The same view here, at the window's size, on the Recording tab scrolled to its end.
    QPoint recordingTab, flashButton;
    {
        MainExecutor::Scope scope(QtExecutor::make());
        MemoryDefaultsStore store;
        AppSettings settings(store);
        settings.cameraUID.set(std::string("korvanto.fake"));
        Shell shell;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        SettingsDeps deps{settings, shell, nullptr};
        deps.cameraLatencySection = [&settings](const Palette& p) -> QWidget* {
            CameraLatencyRunner::Facilities none;
            return new CameraLatencySection(p, {settings, [] { return std::vector<CameraDevice>{}; }, CameraLatencyRunner::make(none)});
        };
        auto* view = new SettingsView(Palette::darkSet(), std::move(deps), SettingsTab::general, &window);
        layout->addWidget(view);
        window.resize(frame.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QWidget* tab = window.findChild<QWidget*>("tab.Salvestamine");
        ASSERT_TRUE(tab);
        recordingTab = tab->mapTo(&window, tab->rect().center());
        view->showTab(SettingsTab::recording);
        QTest::qWait(50);
        view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
        QWidget* button = window.findChild<QWidget*>("latency.flash");
        ASSERT_TRUE(button);
        flashButton = button->mapTo(&window, button->rect().center());
        ASSERT_TRUE(window.rect().contains(flashButton));
    }
    auto clickAt = [&](QPoint at) {
        run({"xdotool", "mousemove", "--window", settingsWindow, std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    };
    clickAt(recordingTab);
    QThread::msleep(300);
    // To the end of the tab: the wheel over its content.
    run({"xdotool", "mousemove", "--window", settingsWindow, std::to_string(frame.width() / 2),
         std::to_string(frame.height() / 2)});
    for (int i = 0; i < 30; ++i) run({"xdotool", "click", "5"});
    QThread::msleep(300);
    clickAt(flashButton);

    auto stored = [&]() -> std::optional<double> {
        const auto text = readFile(defaults);
        if (!text) return std::nullopt;
        const Json json = Json::parse(*text, nullptr, false);
        if (!json.is_object() || !json.contains("cameraLatency.ms.korvanto.fake")) return std::nullopt;
        return json["cameraLatency.ms.korvanto.fake"].get<double>();
    };
    ASSERT_TRUE(waitFor([&] { return stored().has_value(); }, std::chrono::seconds(60))) << "no delay stored";
    EXPECT_GE(*stored(), kDelayMs - 10);
    EXPECT_LE(*stored(), kDelayMs + 60);
    const auto text = readFile(defaults);
    EXPECT_NE(text->find("\"cameraLatency.method.korvanto.fake\": \"flash\""), std::string::npos) << *text;
}

}  // namespace
}  // namespace korvanto
