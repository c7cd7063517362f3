#pragma once
// A fixture for tests that run the real `lumbrevix` program (and a window manager, a tray host…) on the
// test display: HOME and the XDG folders in a temporary folder, the Estonian locale, and every program
// started here stopped at the end, last started first.

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/shell/TrayItem.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto::testing {

class ProgramSession : public ::testing::Test {
protected:
    TempDir home;
    std::vector<std::unique_ptr<QProcess>> helpers;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        const QString root = QString::fromStdString(home.path().string());
        env.insert("HOME", root);
        env.insert("XDG_CONFIG_HOME", root + "/.config");
        env.insert("XDG_DATA_HOME", root + "/.local/share");
        env.insert("XDG_STATE_HOME", root + "/.local/state");
        env.insert("XDG_VIDEOS_DIR", root + "/Videos");
        env.insert("XDG_RUNTIME_DIR", root + "/run");
        ::mkdir((home.path() / "run").c_str(), 0700);
        env.insert("LANG", "et_EE.UTF-8");
        env.remove("QT_QPA_PLATFORM");
    }
    void TearDown() override {
        stopPrograms();
        // Services a session bus of the test started in sessions of their own are not in those groups: the
        // accessibility bus, its socket in the test's runtime folder, outlived the test now and then.
        endProcessesNaming(home.path());
    }
    // Stops every program started so far, last started first, and forgets the session bus of a window
    // manager's session.
    void stopPrograms() {
        bool windowManager = false;
        for (auto it = helpers.rbegin(); it != helpers.rend(); ++it) {
            const QString program = (*it)->program();
            windowManager = windowManager || isWindowManager(program.toStdString());
            const qint64 group = (*it)->processId();
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) (*it)->kill();
            (*it)->waitForFinished(3000);
            // What it started and left behind goes with it: a session bus's activated services (KWin's
            // kglobalaccel, Xfce's xfconfd) would otherwise outlive the test and hold its output open.
            if (group > 0) ::kill(-static_cast<pid_t>(group), SIGKILL);
        }
        helpers.clear();
        // What the window manager left on the root window would look like a live one to the next test.
        if (windowManager) forgetWindowManager();
        if (busBefore_) {
            if (busBefore_->isEmpty())
                env.remove("DBUS_SESSION_BUS_ADDRESS");
            else
                env.insert("DBUS_SESSION_BUS_ADDRESS", *busBefore_);
            busBefore_.reset();
        }
    }
    // Starts a program with this fixture's environment; it is stopped at the end of the test.
    QProcess* start(const QString& program, const QStringList& args) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A process group of its own, which its children join, so that the end of the test stops them all.
        process->setChildProcessModifier([] { ::setpgid(0, 0); });
        process->start(program, args);
        EXPECT_TRUE(process->waitForStarted(5000)) << program.toStdString();
        helpers.push_back(std::move(process));
        return helpers.back().get();
    }
    // Starts a window manager as a desktop session does and waits until it frames windows: one of those
    // `windowManagerStart` names. xfwm4, mutter and KWin talk to their desktop over the session bus, so a
    // session bus of this test comes first; the programs started after it use that bus too, as in their
    // desktops' sessions.
    void startWindowManager(const std::string& name) {
        const WindowManagerStart how = windowManagerStart(name);
        if (how.needsSessionBus) {
            QProcess* bus = start("dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1"});
            ASSERT_TRUE(bus->waitForReadyRead(10000)) << "no session bus";
            const QString address = QString::fromUtf8(bus->readLine()).trimmed();
            ASSERT_FALSE(address.isEmpty());
            if (!busBefore_) busBefore_ = env.value("DBUS_SESSION_BUS_ADDRESS");
            env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        }
        QStringList words;
        for (const std::string& word : how.argv) words << QString::fromStdString(word);
        const QProcessEnvironment before = env;
        for (const std::string& entry : how.environment) {
            const auto equals = entry.find('=');
            env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
        }
        const QString program = words.takeFirst();
        start(program, words);
        env = before;
        ASSERT_TRUE(windowManagerRuns()) << name;
    }
    // Writes the program's settings file before it is launched: `set` changes what it holds.
    void writeSettings(const std::function<void(AppSettings&)>& set) {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        std::filesystem::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        set(settings);
    }
    QProcess* launch() { return start(QString(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix", {}); }
    static std::string run(const std::vector<std::string>& argv) { return runCommand(argv).output; }
    // Types keys with xdotool, a little apart ("ctrl+shift+l", "Down Down Return").
    static void key(const std::string& keys) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
        for (const QString& k : QString::fromStdString(keys).split(' ', Qt::SkipEmptyParts)) argv.push_back(k.toStdString());
        run(argv);
    }
    // Opens the recordings window (Ctrl+Shift+L on the panel) and, once its list has painted, the "…" menu
    // of its first row: the recordings window's place, or nullopt when either did not come.
    static std::optional<QRect> openFirstRowMenu() {
        run({"xdotool", "windowfocus", "--sync", panel()});
        key("ctrl+shift+l");
        const std::string library = shownWindow("Salvestused");
        if (library.empty()) return std::nullopt;
        QThread::msleep(1500);  // the list's first paint
        const QRect window = geometry(library);
        const QPoint more = firstRowMore(window);
        if (!clickOpensMenu(more.x(), more.y(), 1)) return std::nullopt;
        return window;
    }
    // Chooses the entry `downs` Down presses reach in the first row's "…" menu of the recordings window
    // (Ava, Näita kaustas, Jaga, Nimeta ümber, …) and answers the window titled `title` that it opens, once
    // shown; empty, with the failure said, when the recordings window, the menu or that window did not come.
    static std::string openFromFirstRow(int downs, const std::string& title) {
        if (!openFirstRowMenu()) {
            ADD_FAILURE() << "no recordings window or no menu from its row's \u2026";
            return {};
        }
        std::string keys;
        for (int i = 0; i < downs; ++i) keys += "Down ";
        key(keys + "Return");
        const std::string shown = shownWindow(title);
        EXPECT_FALSE(shown.empty()) << "no window " << title;
        return shown;
    }
    // Where the first row's "…" stands in the recordings window at `window` while nothing stands above its
    // list: left of the row's "Näita kaustas" button.
    static QPoint firstRowMore(const QRect& window) { return {window.right() - 197, window.y() + 137}; }
    // Drags the panel at `where` by its background (between the brand and the header buttons) so that its
    // corner goes to `to`, in eight small steps, and lets go.
    static void dragPanel(const QRect& where, QPoint to) {
        const QPoint grip(where.x() + 300, where.y() + 12), shift = to - where.topLeft();
        run({"xdotool", "mousemove", std::to_string(grip.x()), std::to_string(grip.y()), "mousedown", "1"});
        for (int step = 1; step <= 8; ++step) {
            const QPoint at = grip + shift * step / 8;
            run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())});
        }
        run({"xdotool", "mouseup", "1"});
    }
    // Polls `done` every 100 ms until it holds, for at most `limit` of real time on the steady clock,
    // however long each poll takes. The limits only end a test that has failed: they are generous, for a
    // busy machine.
    template <class F>
    static bool waitFor(F done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            QThread::msleep(100);
        }
        return true;
    }
    // The ids of visible windows whose name is exactly `name`.
    static std::vector<std::string> visible(const std::string& name) {
        std::vector<std::string> ids;
        const QString out = QString::fromStdString(run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}));
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) ids.push_back(line.trimmed().toStdString());
        return ids;
    }
    // The id of a visible window named exactly `name`, once one shows (empty when none came).
    static std::string shownWindow(const std::string& name) {
        std::string id;
        waitFor([&] {
            const auto ids = visible(name);
            if (!ids.empty()) id = ids.front();
            return !id.empty();
        });
        return id;
    }
    static QRect geometry(const std::string& id) {
        const QString out = QString::fromStdString(run({"xdotool", "getwindowgeometry", id}));
        QRegularExpression position("Position: (-?\\d+),(-?\\d+)"), size("Geometry: (\\d+)x(\\d+)");
        auto p = position.match(out), s = size.match(out);
        if (!p.hasMatch() || !s.hasMatch()) return {};
        return {p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(), s.captured(2).toInt()};
    }
    // How many windows of the program (class "lumbrevix") are visible: an open menu is one of them.
    static std::size_t programWindows() { return programWindowIds().size(); }
    // Clicks `button` at (x, y) and waits until a menu of the program has opened there (one more of its
    // windows visible), however long a busy machine takes to show it, so that keys typed next reach it.
    static bool clickOpensMenu(int x, int y, int button) {
        const std::size_t before = programWindows();
        run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
        return waitFor([&] { return programWindows() > before; }, std::chrono::seconds(60));
    }
    // The tray icon's look, from the screen's top-right corner (trayer at the top edge, aligned right):
    // "recording" (red ring), "paused" (amber ring), "idle" (green ring) or "" when none of them shows.
    std::string trayLook() {
        const auto shot = home.path() / "tray.png";
        run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "96x26", "-i",
             std::string(std::getenv("DISPLAY")) + "+1824,0", "-frames:v", "1", shot.string()});
        QImage image(QString::fromStdString(shot.string()));
        int red = 0, green = 0, amber = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
                if (c.green() > 200 && c.red() < 110 && c.blue() < 80) ++green;
                if (c.red() > 200 && c.green() > 140 && c.green() < 210 && c.blue() < 60) ++amber;
            }
        if (green > 8) return "idle";
        if (amber > 8) return "paused";
        if (red > 20) return "recording";
        return "";
    }
    // Starts trayer at the top edge, aligned right, and waits for its window.
    QProcess* startTrayHost() {
        QProcess* host = start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                          "24", "--SetDockType", "true", "--expand", "false"});
        EXPECT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
        return host;
    }
    // A second launch brings the running panel forward and shows its alert; it ends once that is
    // answered, and by then the program's event loop has handled everything sent to it before.
    void secondLaunchShowsThePanel() {
        QProcess* second = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); })) << "the running panel did not come back";
        ASSERT_TRUE(waitFor([] { return visible("Lumbrevix").size() >= 2; })) << "no alert";
        waitFor([&] {
            run({"xdotool", "key", "--delay", "60", "Return"});
            second->waitForFinished(2000);
            return second->state() == QProcess::NotRunning;
        }, std::chrono::minutes(1));
        ASSERT_EQ(second->state(), QProcess::NotRunning);
        EXPECT_EQ(second->exitCode(), 0);
    }
    // The visible panel (460 wide) among the windows named "Lumbrevix", or empty.
    static std::string panel() {
        for (const auto& id : visible("Lumbrevix"))
            if (geometry(id).width() == 460) return id;
        return {};
    }
    static void hidePanelWithEscape() {
        run({"xdotool", "windowactivate", "--sync", panel()});
        run({"xdotool", "key", "Escape"});
        ASSERT_TRUE(waitFor([] { return panel().empty(); })) << "Escape left the panel";
    }
    // The ids of the program's visible windows (class "lumbrevix").
    static std::vector<std::string> programWindowIds() {
        std::vector<std::string> ids;
        const QString out = QString::fromStdString(run({"xdotool", "search", "--onlyvisible", "--class", "lumbrevix"}));
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) ids.push_back(line.trimmed().toStdString());
        return ids;
    }
    static bool isVisibleWindow(const std::string& id) {
        const auto ids = programWindowIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // A window of the program that was not among `before`, once one shows (empty when none came).
    static std::string newWindow(const std::vector<std::string>& before) {
        std::string shown;
        waitFor([&] {
            for (const auto& id : programWindowIds())
                if (std::find(before.begin(), before.end(), id) == before.end()) shown = id;
            return !shown.empty();
        }, std::chrono::seconds(60));
        return shown;
    }
    // Whether the window is a menu: a window the window manager leaves alone, taller than the icon's
    // tooltip (also a window of the program).
    static bool isMenu(const std::string& id) {
        return run({"xwininfo", "-id", id}).find("Override Redirect State: yes") != std::string::npos &&
               geometry(id).height() > 100;
    }
    // Clicks the tray icon (trayer as `startTrayHost` places it) and answers the status menu's window once it
    // shows (empty when none came).
    static std::string openStatusMenu() {
        const auto before = programWindowIds();
        run({"xdotool", "mousemove", "1908", "12", "click", "1"});
        std::string shown;
        waitFor([&] {
            for (const auto& id : programWindowIds())
                if (std::find(before.begin(), before.end(), id) == before.end() && isMenu(id)) shown = id;
            return !shown.empty();
        }, std::chrono::seconds(60));
        return shown;
    }
    // How many Down presses select the entry titled `title` in the menu of `state`.
    static int downsTo(const StatusMenuState& state, const QString& title) {
        int downs = 0;
        for (const MenuEntry& entry : statusMenuEntries(state, {})) {
            const auto* item = std::get_if<MenuEntry::Item>(&entry.value);
            if (!item || !item->enabled) continue;
            ++downs;
            if (item->title == title) return downs;
        }
        ADD_FAILURE() << "no enabled entry " << title.toStdString();
        return 0;
    }
    // Opens the status menu and chooses `title` with the keyboard; answers the menu's window.
    static std::string choose(const StatusMenuState& state, const QString& title) {
        const int downs = downsTo(state, title);
        const std::string menu = openStatusMenu();
        EXPECT_FALSE(menu.empty()) << "no status menu for " << title.toStdString();
        if (menu.empty()) return menu;
        // Sent to the menu's own window: the keyboard may still be on its way to the menu (its grab) when
        // its window shows, and keys typed then would reach the window that had the focus.
        std::vector<std::string> argv{"xdotool", "key", "--window", menu, "--delay", "80"};
        for (int i = 0; i < downs; ++i) argv.push_back("Down");
        argv.push_back("Return");
        run(argv);
        EXPECT_TRUE(waitFor([&] { return !isVisibleWindow(menu); }, std::chrono::seconds(10))) << "the menu stayed for " << title.toStdString();
        return menu;
    }
    // The recordings delivered into the default save folder, and the newest of them.
    std::vector<std::filesystem::path> deliveredFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(home.path() / "Videos" / "Lumbrevix", error))
            if (entry.path().extension() == ".mp4") files.push_back(entry.path());
        return files;
    }
    std::filesystem::path newestDelivered() const {
        std::filesystem::path newest;
        for (const auto& f : deliveredFiles())
            if (newest.empty() || std::filesystem::last_write_time(f) > std::filesystem::last_write_time(newest)) newest = f;
        return newest;
    }
    // The bytes of every part file written so far in the session folders.
    std::uintmax_t recordingBytes() const {
        std::error_code error;
        std::uintmax_t total = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(sessions(), error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename().string().rfind("part-", 0) == 0 && it->is_regular_file(error))
                total += it->file_size(error);
        return total;
    }
    // The session folder of a recording that started and the recorder helper that records it, as its
    // manifest names it, once a manifest does (for at most `limit`); nothing when none came.
    struct RecordingHelper {
        std::filesystem::path dir;
        pid_t pid = 0;
    };
    std::optional<RecordingHelper> recordingHelper(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::optional<RecordingHelper> found;
        waitFor([&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(sessions(), error)) {
                const std::string manifest = readText(entry.path() / "manifest.json");
                const auto at = manifest.find("recorder helper pid ");
                if (at == std::string::npos) continue;
                const pid_t pid = std::atoi(manifest.c_str() + at + 20);
                if (pid > 0) found = RecordingHelper{entry.path(), pid};
                return pid > 0;
            }
            return false;
        }, limit);
        return found;
    }
    // The recordings' session folders under the default save folder.
    std::filesystem::path sessions() const { return home.path() / "Videos" / "Lumbrevix" / ".sessions"; }
    std::size_t sessionFolders() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(sessions(), error)) count += entry.is_directory();
        return count;
    }

private:
    std::optional<QString> busBefore_;  // the bus address before a window manager's session bus
};

}  // namespace korvanto::testing
