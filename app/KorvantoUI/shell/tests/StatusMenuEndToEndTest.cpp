// The tray's status menu of the real `lumbrevix` under openbox and trayer, every entry chosen with xdotool
// as a user would: idle, while recording, and while a picture series takes a picture every second (the
// menu stays open through the pictures, and its first entry stops the series at the first click).
//
// Which Down presses reach an entry is counted from the menu's own entry list for the state at hand
// (disabled entries and separators are passed over by the keyboard as by the menu).

#include <QProcess>
#include <QThread>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/TrayItem.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class StatusMenuDesktop : public testing::ProgramSession {
protected:
    void SetUp() override {
        ProgramSession::SetUp();
        if (IsSkipped()) return;
        Localizer::shared().setLanguage("et");
    }
    template <class F>
    void writeDefaults(F change) {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        fs::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        change(settings);
    }
    // Openbox, trayer and the program with its panel and its idle icon in the tray.
    QProcess* launchWithTray() {
        start("openbox", {"--sm-disable"});
        EXPECT_TRUE(testing::windowManagerRuns());
        startTrayHost();
        QProcess* app = launch();
        EXPECT_TRUE(waitFor([] { return !panel().empty(); }));
        EXPECT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(10))) << "no tray icon";
        return app;
    }
    // The program set for picture series of one picture a second, as `launchWithTray`.
    QProcess* launchForSeriesEverySecond() {
        writeDefaults([](AppSettings& settings) {
            settings.photoMode.set(true);
            settings.seriesOn.set(true);
            settings.seriesInterval.set(1);
        });
        return launchWithTray();
    }
    // Starts a recording with the panel's settings from the menu and waits until the tray icon shows it.
    void recordFromTheMenu() {
        StatusMenuState idle;
        idle.panelVisible = true;
        choose(idle, qL("Salvesta paneeli seadetega"));
        ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, std::chrono::seconds(30))) << "no recording: " << trayLook();
    }
    // The menu's state while a recording runs.
    static StatusMenuState recording() {
        StatusMenuState busy;
        busy.busy = true;
        busy.canRecord = false;
        return busy;
    }
    fs::path videos() const { return home.path() / "Videos" / "Lumbrevix"; }
    // Files in the save folder (not below it) with this extension.
    std::size_t filesWith(const std::string& extension) const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(videos(), error))
            if (entry.path().extension() == extension) ++count;
        return count;
    }
    // The newest series folder ("Pildisari …") and its pictures.
    fs::path newestSeries() const {
        fs::path newest;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(videos(), error))
            if (entry.path().filename().string().rfind("Pildisari ", 0) == 0 && entry.path() > newest) newest = entry.path();
        return newest;
    }
    static std::size_t picturesIn(const fs::path& folder) {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".png") ++count;
        return count;
    }
    static std::string seriesRecord(const fs::path& folder) { return testing::readText(folder / ".series.json"); }
    static bool ended(const fs::path& folder) { return seriesRecord(folder).find("\"end\"") != std::string::npos; }
    // Whether a window of the program covers the whole screen (the area selection).
    static bool areaSelectorShown() {
        for (const auto& id : programWindowIds())
            if (geometry(id).size() == QSize(1920, 1080)) return true;
        return false;
    }
    // Starts a series from the shown panel (Return in picture mode); answers its folder once its first
    // picture is in (empty when none came).
    fs::path startSeries() {
        const fs::path before = newestSeries();
        run({"xdotool", "windowactivate", "--sync", panel()});
        run({"xdotool", "key", "Return"});
        fs::path folder;
        if (!waitFor([&] {
                folder = newestSeries();
                return folder != before && picturesIn(folder) >= 1;
            }, std::chrono::seconds(15)))
            return {};
        return folder;
    }
    // The series in `folder` ended (its record closed) and left no picture half written.
    void expectClosedWhole(const fs::path& folder) const {
        EXPECT_TRUE(ended(folder)) << seriesRecord(folder);
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name != ".series.json") {
                EXPECT_NE(name.front(), '.') << "a picture left half written: " << name;
            }
        }
    }
    // Whether the window goes (within five seconds of the close being asked for: the program and the window
    // manager each take a turn) and then stays withdrawn for three seconds, past the next picture of a series
    // (its WM_STATE followed meanwhile: the window manager sets it when the window shows). The state is
    // followed only once the window went, since xprop first prints the state it finds.
    static bool staysWithdrawn(const std::string& id) {
        if (!waitFor([&] { return !isVisibleWindow(id); }, std::chrono::seconds(5))) return false;
        const std::string states = run({"timeout", "3", "stdbuf", "-oL", "xprop", "-id", id, "-spy", "WM_STATE"});
        return states.find("Normal") == std::string::npos && states.find("Iconic") == std::string::npos;
    }
    // Asks the window manager to close the window, as a taskbar or pager does (_NET_CLOSE_WINDOW to the root
    // window, as `wmctrl -i -c` sends it); it then sends the window its WM_DELETE_WINDOW message. The connection
    // goes only once the server has sent the message on.
    static void askToClose(const std::string& id) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        auto atom = [c](const std::string& name) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
            const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
            return atom;
        };
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(std::stoul(id));
        message.type = atom("_NET_CLOSE_WINDOW");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2;  // asked for by a pager or taskbar, on the user's behalf
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        testing::disconnectWhenDone(c);
    }
    // Closes the program's window named `name` through the window manager and waits until it is gone for
    // good. A window is also hidden around each picture of a series: one closed as it hid comes back with the
    // others, and is asked again.
    static void closeWindowNamed(const std::string& name) {
        std::string id;
        ASSERT_TRUE(waitFor([&] {
            const auto shown = visible(name);
            if (!shown.empty()) id = shown.front();
            return !id.empty();
        })) << "no window " << name;
        bool closed = false;
        for (int attempt = 0; attempt < 4 && !closed; ++attempt) {
            if (waitFor([&] { return isVisibleWindow(id); }, std::chrono::seconds(3))) askToClose(id);
            closed = staysWithdrawn(id);
            if (!closed) std::fprintf(stderr, "%s: close %d did not take\n", name.c_str(), attempt + 1);
        }
        EXPECT_TRUE(closed) << name;
    }
};

// The recordings and settings windows opened from the menu after the panel was hidden and shown from it close
// at the first request through the window manager, round after round (the request is sent as a taskbar
// sends it, and the window is looked for by its name, so a window made anew under another id also counts).
TEST_F(StatusMenuDesktop, WindowsOpenedAfterHidingThePanelCloseAtTheFirstRequest) {
    ASSERT_TRUE(testing::uiApp());
    launchWithTray();
    StatusMenuState idle;
    for (int round = 1; round <= 5; ++round) {
        idle.panelVisible = true;
        choose(idle, qL("Peida paneel"));
        ASSERT_TRUE(waitFor([] { return panel().empty(); })) << "the panel stayed, round " << round;
        idle.panelVisible = false;
        choose(idle, qL("Näita paneeli"));
        ASSERT_TRUE(waitFor([] { return !panel().empty(); })) << "no panel, round " << round;
        idle.panelVisible = true;
        for (const auto& [entry, title] : {std::pair{"Salvestused", "Salvestused"}, std::pair{"Seaded…", "Seaded"}}) {
            const std::string name = qL(title).toStdString();
            choose(idle, qL(entry));
            const std::string id = shownWindow(name);
            ASSERT_FALSE(id.empty()) << "no window " << name << ", round " << round;
            askToClose(id);
            ASSERT_TRUE(waitFor([&] { return visible(name).empty(); }, std::chrono::seconds(5)))
                << name << " stayed open, round " << round;
        }
    }
}

TEST_F(StatusMenuDesktop, EveryEntryDoesWhatItSaysIdleAndWhileRecording) {
    ASSERT_TRUE(testing::uiApp());
    QProcess* app = launchWithTray();
    StatusMenuState idle;
    idle.panelVisible = true;

    choose(idle, qL("Peida paneel"));
    EXPECT_TRUE(waitFor([] { return panel().empty(); })) << "the panel stayed";
    idle.panelVisible = false;
    choose(idle, qL("Näita paneeli"));
    EXPECT_TRUE(waitFor([] { return !panel().empty(); })) << "no panel";
    idle.panelVisible = true;

    choose(idle, qL("Salvestused"));
    EXPECT_TRUE(waitFor([] { return !visible(qL("Salvestused").toStdString()).empty(); })) << "no recordings window";
    closeWindowNamed(qL("Salvestused").toStdString());
    choose(idle, qL("Seaded…"));
    EXPECT_TRUE(waitFor([] { return !visible(qL("Seaded").toStdString()).empty(); })) << "no settings window";
    closeWindowNamed(qL("Seaded").toStdString());

    choose(idle, qL("Pilt tervest ekraanist"));
    EXPECT_TRUE(waitFor([&] { return filesWith(".png") == 1; }, std::chrono::seconds(15))) << "no picture";
    for (const char* title : {"Pilt alast…", "Video alast…"}) {
        choose(idle, qL(title));
        EXPECT_TRUE(waitFor(areaSelectorShown, std::chrono::seconds(10))) << "no area selection for " << title;
        run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(waitFor([] { return !areaSelectorShown(); }, std::chrono::seconds(10))) << title;
    }
    EXPECT_EQ(filesWith(".png"), 1u);

    // A recording: paused, resumed and stopped from the menu, and delivered.
    choose(idle, qL("Salvesta paneeli seadetega"));
    ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, std::chrono::seconds(30))) << "no recording: " << trayLook();
    StatusMenuState busy = recording();
    choose(busy, qL("Paus"));
    EXPECT_TRUE(waitFor([this] { return trayLook() == "paused"; }, std::chrono::seconds(10))) << trayLook();
    busy.paused = true;
    choose(busy, qL("Jätka"));
    EXPECT_TRUE(waitFor([this] { return trayLook() == "recording"; }, std::chrono::seconds(10))) << trayLook();
    QThread::msleep(1000);
    choose(busy, qL("Lõpeta"));
    ASSERT_TRUE(waitFor([&] { return filesWith(".mp4") == 1; }, std::chrono::seconds(60))) << "nothing delivered";
    EXPECT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(10))) << trayLook();

    // The recording is offered for sharing: its menu copies it.
    idle.shareAvailable = true;
    ASSERT_FALSE(openStatusMenu().empty());  // the first opening looks the recording up
    run({"xdotool", "key", "Escape"});
    QThread::msleep(500);
    auto before = programWindowIds();
    before.push_back(choose(idle, qL("Jaga viimast salvestust…")));
    ASSERT_FALSE(newWindow(before).empty()) << "no share menu";
    run({"xdotool", "key", "--delay", "80", "Down", "Return"});  // "Kopeeri"
    EXPECT_TRUE(waitFor([] {
        return run({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}).find(".mp4") != std::string::npos;
    }, std::chrono::seconds(5))) << "the recording was not copied";

    choose(idle, qLf("Sulge %@", Product::name));
    ASSERT_TRUE(app->waitForFinished(60000)) << "the quit entry did not quit";
    EXPECT_EQ(app->exitCode(), 0);
}

// Drawing from the menu while recording: "Joonista ekraanile" turns the pointer into a pen, a stroke
// drawn then is in the recording, and Escape gives the pointer back, so that the menu opens again.
TEST_F(StatusMenuDesktop, DrawingChosenInTheMenuIsRecorded) {
    ASSERT_TRUE(testing::uiApp());
    writeDefaults([](AppSettings& settings) {
        settings.countdown.set(0);
        settings.drawingBar.set(true);
    });
    launchWithTray();
    ASSERT_NO_FATAL_FAILURE(recordFromTheMenu());
    StatusMenuState busy = recording();
    busy.overlaysActive = true;
    busy.panelVisible = false;  // the panel hides while recording
    choose(busy, qL("Joonista ekraanile"));
    QThread::msleep(500);
    run({"xdotool", "mousemove", "--sync", "600", "500", "mousedown", "1"});
    for (int x = 650; x <= 1200; x += 50) run({"xdotool", "mousemove", "--sync", std::to_string(x), "500"});
    run({"xdotool", "mouseup", "1"});
    QThread::msleep(1000);
    // While drawing, the pen covers the screen, the tray too: Escape ends the drawing, as its bar says.
    run({"xdotool", "key", "Escape"});
    QThread::msleep(500);
    choose(busy, qL("Lõpeta"));
    ASSERT_TRUE(waitFor([&] { return filesWith(".mp4") == 1; }, std::chrono::seconds(60))) << "nothing delivered";

    fs::path file;
    for (const auto& entry : fs::directory_iterator(videos()))
        if (entry.path().extension() == ".mp4") file = entry.path();
    // The rows of the stroke, 700…1100 at y 500 and 501, in every picture (the file is 1920 wide; a crop of
    // 4:2:0 pictures keeps an even height): the first is before the stroke, some later one shows it.
    const std::string rows = run({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "crop=400:2:700:500", "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", "-"});
    constexpr std::size_t picture = 2400;
    ASSERT_GE(rows.size(), 10 * picture);
    int changed = 0;
    for (std::size_t at = picture; at + picture <= rows.size(); at += picture) {
        int here = 0;
        for (std::size_t i = 0; i < 400; ++i) {
            int difference = 0;
            for (std::size_t c = 0; c < 3; ++c)
                difference += std::abs(int(static_cast<unsigned char>(rows[3 * i + c])) -
                                       int(static_cast<unsigned char>(rows[at + 3 * i + c])));
            here += difference > 90;
        }
        changed = std::max(changed, here);
    }
    EXPECT_GT(changed, 360) << "the stroke is not in the recording (" << changed << " of 400 pixels changed)";
}

// A recording whose delivery failed (its save folder was replaced by a file) waits unfinished; once the
// folder is back, the menu's "Taasta katkenud salvestus…" delivers it there.
TEST_F(StatusMenuDesktop, TheRecoveryEntryDeliversARecordingThatCouldNotBeSaved) {
    ASSERT_TRUE(testing::uiApp());
    const fs::path out = home.path() / "Out";
    fs::create_directories(out);
    writeDefaults([&](AppSettings& settings) {
        settings.countdown.set(0);
        settings.saveFolder.set(out);
    });
    launchWithTray();
    ASSERT_NO_FATAL_FAILURE(recordFromTheMenu());
    QThread::msleep(2000);
    fs::rename(out, home.path() / "Out.moved");
    testing::writeText(out, "not a folder");
    choose(recording(), qL("Lõpeta"));
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(60))) << trayLook();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) << "the panel did not show the failure";

    fs::remove(out);
    fs::rename(home.path() / "Out.moved", out);
    StatusMenuState idle;
    idle.panelVisible = true;
    idle.repairable = true;
    choose(idle, qL("Taasta katkenud salvestus…"));
    auto delivered = [&] {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(out, error)) count += entry.path().extension() == ".mp4";
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return delivered() == 1; }, std::chrono::seconds(60))) << "nothing recovered into the save folder";
    fs::path file;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".mp4") file = entry.path();
    const auto probe = testing::probeMedia(file);
    ASSERT_TRUE(probe);
    EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.5);
}

TEST_F(StatusMenuDesktop, WhileASeriesTakesAPictureEverySecond) {
    ASSERT_TRUE(testing::uiApp());
    QProcess* app = launchForSeriesEverySecond();

    // The menu stays open while pictures are taken, and its first entry stops the series at one click;
    // the panel the series put aside comes back.
    fs::path folder = startSeries();
    ASSERT_FALSE(folder.empty()) << "no series";
    EXPECT_TRUE(waitFor([] { return panel().empty(); }, std::chrono::seconds(5))) << "the panel did not step aside";
    const std::string menu = openStatusMenu();
    ASSERT_FALSE(menu.empty()) << "no status menu";
    const std::size_t atOpening = picturesIn(folder);
    ASSERT_TRUE(waitFor([&] { return picturesIn(folder) >= atOpening + 3; }, std::chrono::seconds(15))) << "the series stalled";
    ASSERT_TRUE(isVisibleWindow(menu)) << "the menu closed at a picture";
    const QRect where = geometry(menu);
    run({"xdotool", "mousemove", std::to_string(where.x() + where.width() / 2), std::to_string(where.y() + 14),
         "click", "1"});
    ASSERT_TRUE(waitFor([&] { return ended(folder); }, std::chrono::seconds(5))) << "one click did not stop the series";
    EXPECT_NE(seriesRecord(folder).find("\"user\""), std::string::npos) << seriesRecord(folder);
    EXPECT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(5))) << "the panel did not come back";
    QThread::msleep(1500);  // a picture taken as the click came may still be written
    const std::size_t taken = picturesIn(folder);
    QThread::msleep(3000);
    EXPECT_EQ(picturesIn(folder), taken) << "pictures after the stop";

    // The quit entry ends the program.
    StatusMenuState idle;
    idle.panelVisible = true;
    choose(idle, qLf("Sulge %@", Product::name));
    ASSERT_TRUE(app->waitForFinished(60000)) << "the quit entry did not quit";
    EXPECT_EQ(app->exitCode(), 0);
}

// The menu while a series takes a picture every second: every entry the series leaves on does its job at the
// first choice (no key typed on the open menu is lost to a picture), and the series goes on through them; its
// stop entry ends it, and the quit entry, chosen during the next series, ends the program with that series
// closed and its pictures whole.
TEST_F(StatusMenuDesktop, EntriesWhileASeriesTakesAPictureEverySecond) {
    ASSERT_TRUE(testing::uiApp());
    // A recording in the save folder, which the share entry offers.
    fs::create_directories(videos());
    const auto made = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=0.5", "-c:a", "aac",
                                           (videos() / "Loeng.m4a").string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    QProcess* app = launchForSeriesEverySecond();
    fs::path folder = startSeries();
    ASSERT_FALSE(folder.empty()) << "no series";
    ASSERT_TRUE(waitFor([] { return panel().empty(); }, std::chrono::seconds(5))) << "the panel did not step aside";

    // While the series runs nothing else can be recorded: those entries are passed over.
    StatusMenuState series;
    series.seriesSaved = qL("1 pilt");
    series.canRecord = false;
    series.shareAvailable = true;
    choose(series, qL("Näita paneeli"));
    EXPECT_TRUE(waitFor([] { return !panel().empty(); })) << "no panel";
    series.panelVisible = true;
    choose(series, qL("Peida paneel"));
    EXPECT_TRUE(waitFor([] { return panel().empty(); })) << "the panel stayed";
    series.panelVisible = false;
    choose(series, qL("Salvestused"));
    EXPECT_TRUE(waitFor([] { return !visible(qL("Salvestused").toStdString()).empty(); })) << "no recordings window";
    closeWindowNamed(qL("Salvestused").toStdString());
    auto before = programWindowIds();
    before.push_back(choose(series, qL("Jaga viimast salvestust…")));
    ASSERT_FALSE(newWindow(before).empty()) << "no share menu";
    run({"xdotool", "key", "--delay", "80", "Down", "Return"});  // "Kopeeri"
    EXPECT_TRUE(waitFor([] {
        return run({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}).find("Loeng.m4a") != std::string::npos;
    }, std::chrono::seconds(5))) << "the recording was not copied";
    choose(series, qL("Seaded…"));
    EXPECT_TRUE(waitFor([] { return !visible(qL("Seaded").toStdString()).empty(); })) << "no settings window";
    closeWindowNamed(qL("Seaded").toStdString());
    const std::size_t taken = picturesIn(folder);
    EXPECT_TRUE(waitFor([&] { return picturesIn(folder) >= taken + 2; })) << "the series stalled";
    ASSERT_FALSE(ended(folder)) << seriesRecord(folder);

    choose(series, qLf("Lõpeta pildisari (%@)", series.seriesSaved->toStdString()));
    ASSERT_TRUE(waitFor([&] { return ended(folder); }, std::chrono::seconds(5))) << "the stop entry did not stop the series";
    EXPECT_NE(seriesRecord(folder).find("\"user\""), std::string::npos) << seriesRecord(folder);
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(5))) << "the panel did not come back";

    // The quit entry during the next series: the program ends, its series closed and every picture whole.
    folder = startSeries();
    ASSERT_FALSE(folder.empty()) << "no second series";
    ASSERT_TRUE(waitFor([] { return panel().empty(); }, std::chrono::seconds(5))) << "the panel did not step aside";
    choose(series, qLf("Sulge %@", Product::name));
    ASSERT_TRUE(app->waitForFinished(60000)) << "the quit entry did not quit";
    EXPECT_EQ(app->exitCode(), 0);
    expectClosedWhole(folder);
}

// The session ends (the program is told to terminate) while a series takes a picture every second: the
// program ends at once, its series closed and every picture whole.
TEST_F(StatusMenuDesktop, TheSessionEndingDuringASeriesClosesIt) {
    ASSERT_TRUE(testing::uiApp());
    QProcess* app = launchForSeriesEverySecond();
    const fs::path folder = startSeries();
    ASSERT_FALSE(folder.empty()) << "no series";
    EXPECT_TRUE(waitFor([&] { return picturesIn(folder) >= 3; })) << "the series stalled";
    app->terminate();
    ASSERT_TRUE(app->waitForFinished(15000)) << "the program did not end";
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_GE(picturesIn(folder), 3u);
    expectClosedWhole(folder);
}

}  // namespace
}  // namespace korvanto
