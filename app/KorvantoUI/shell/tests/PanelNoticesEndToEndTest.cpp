// The real `lumbrevix` program under openbox, as a user meets the panel's notices: a recording the last
// run could not recover is reported when the program starts; once its notice is closed it stays closed
// when the panel is hidden and shown again and when a recording is started by the hot key, which leaves
// the hidden panel hidden. The panel's height tells whether the recovery box is there.

#include <QImage>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "core/session/Manifest.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class PanelDesktop : public testing::ProgramSession {
protected:
    static int panelHeight() {
        const std::string id = panel();
        return id.empty() ? 0 : geometry(id).height();
    }
    // Waits until the panel's height has stayed the same for a second; that height.
    static int settledHeight() {
        int last = -1, same = 0;
        for (int i = 0; i < 150 && same < 10; ++i) {
            const int now = panelHeight();
            same = now == last ? same + 1 : 0;
            last = now;
            QThread::msleep(100);
        }
        return last;
    }
};

TEST_F(PanelDesktop, AClosedRecoveryNoticeStaysClosedThroughShowingAndAHotKeyStart) {
    // The parts of an interrupted recording that cannot be put together.
    const fs::path broken = sessions() / "2026-02-03 10.00.00";
    fs::create_directories(broken);
    std::ofstream(broken / "part-0001.mov") << std::string(4096, 'x');
    ASSERT_TRUE(Manifest{}.save(broken));
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));

    // The failure notice stands above the setup (a box of about 100 points), "Sulge teade" under its text.
    ASSERT_TRUE(waitFor([] { return panelHeight() >= 680; }, std::chrono::seconds(30))) << "no notice: " << panelHeight();
    const int withNotice = settledHeight();
    const QRect where = geometry(panel());
    run({"xdotool", "mousemove", std::to_string(where.x() + 60), std::to_string(where.y() + 102), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return panelHeight() > 0 && panelHeight() <= withNotice - 60; }))
        << "the notice stayed: " << panelHeight() << " of " << withNotice;
    const int closed = settledHeight();

    hidePanelWithEscape();
    secondLaunchShowsThePanel();
    EXPECT_EQ(settledHeight(), closed) << "the notice came back with the panel";

    hidePanelWithEscape();
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([&] { return sessionFolders() >= 2; }, std::chrono::seconds(30))) << "the hot key started no recording";
    QThread::msleep(1500);
    EXPECT_TRUE(panel().empty()) << "the start brought the hidden panel up";
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) << "the panel did not come back when done";
    EXPECT_TRUE(fs::exists(broken)) << "the broken session's parts are kept";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// The recordings window open beside the panel: a picture taken from the panel's menu gets its row in the
// window's list at once, with no refresh by hand.
TEST_F(PanelDesktop, AnOpenRecordingsWindowListsANewPictureAtOnce) {
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "ctrl+shift+l"});
    ASSERT_TRUE(waitFor([] { return !visible("Salvestused").empty(); })) << "no recordings window";
    const std::string library = visible("Salvestused").front();
    const auto shot = [&](const char* name) {
        const fs::path file = home.path() / name;
        run({"import", "-window", library, file.string()});
        return QImage(QString::fromStdString(file.string()));
    };
    settledHeight();
    const QImage before = shot("before.png");
    ASSERT_FALSE(before.isNull());

    // "Pilt tervest ekraanist", the fourth entry of the panel's menu (after "Teave…" and two area entries).
    const QRect where = geometry(panel());
    ASSERT_TRUE(clickOpensMenu(where.x() + 200, where.y() + 8, 3)) << "no context menu";
    run({"xdotool", "key", "--delay", "60", "Down", "Down", "Down", "Down", "Return"});
    const fs::path folder = home.path() / "Videos" / "Lumbrevix";
    auto pictures = [&] {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) count += entry.path().extension() == ".png";
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return pictures() == 1; }, std::chrono::seconds(30))) << "no picture";
    EXPECT_TRUE(waitFor([&] { return shot("after.png") != before; }, std::chrono::seconds(10))) << "the list did not change";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

}  // namespace
}  // namespace korvanto
