// A take made in the running `lumbrevix` panel the way a user makes one: "＋ Lisa teine video samal ajal"
// adds a card, its "Ala" tile opens the area selector, a drag and Return choose the area, and the record
// hot key starts and stops both files. The controls are found on the screen by their colours; ffprobe
// judges the delivered files.

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto::takeendtoend_test {
namespace {

namespace fs = std::filesystem;

QImage screenOf(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage() : QImage();
}

// The top of the add row: the first line of the panel holding many short runs of the outline colour (its
// dashes), unlike the solid dividers between the source rows.
std::optional<int> dashedLine(const QImage& image) {
    const QColor line = Palette::darkSet().line;
    for (int y = 0; y < image.height(); ++y) {
        int dashes = 0, run = 0;
        for (int x = 0; x <= image.width(); ++x) {
            if (x < image.width() && testing::near(QColor(image.pixel(x, y)), line, 6)) {
                ++run;
                continue;
            }
            if (run >= 3 && run <= 6) ++dashes;
            run = 0;
        }
        if (dashes >= 20) return y;
    }
    return std::nullopt;
}

// The first run of at least `least` pixels of the tile colour below `from`: a tile's top edge.
std::optional<QRect> tileBelow(const QImage& image, int from, int least) {
    const QColor tile = Palette::darkSet().tile;
    for (int y = std::max(from, 0); y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x <= image.width(); ++x) {
            if (x < image.width() && testing::near(QColor(image.pixel(x, y)), tile, 2)) {
                ++run;
                continue;
            }
            if (run >= least) return QRect(x - run, y, run, 1);
            run = 0;
        }
    }
    return std::nullopt;
}

class TakeDesktop : public testing::ProgramSession {
protected:
    // The delivered movies below the save folder (its hidden session folders left out).
    std::vector<fs::path> delivered() const {
        std::vector<fs::path> files;
        const auto videos = home.path() / "Videos";
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(videos, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_directory() && it->path().filename().string().starts_with(".")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() == ".mp4") files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    int sessionsWithParts() const {
        int sessions = 0;
        std::error_code error;
        for (const auto& session : fs::directory_iterator(home.path() / "Videos" / "Lumbrevix" / ".sessions", error)) {
            bool recorded = false;
            for (const auto& file : fs::directory_iterator(session.path(), error))
                recorded = recorded || (file.path().filename().string().starts_with("part-") && file.file_size(error) > 0);
            sessions += recorded ? 1 : 0;
        }
        return sessions;
    }
    // Moves the pointer there, waits until the server has it there, then clicks.
    static void click(int x, int y) {
        run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
        waitFor([&] {
            const std::string at = run({"xdotool", "getmouselocation"});
            return at.find("x:" + std::to_string(x) + " y:" + std::to_string(y) + " ") != std::string::npos;
        }, std::chrono::seconds(2));
        run({"xdotool", "mousedown", "1"});
        run({"xdotool", "mouseup", "1"});
    }
};

TEST_F(TakeDesktop, ACardAddedInThePanelWithADraggedAreaRecordsASecondFileByHotKey) {
    ASSERT_TRUE(testing::uiApp());
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        fs::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.theme.set(Theme::dark);
        settings.countdown.set(0);
        settings.showControlBar.set(false);
    }
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    QRect where = geometry(panel());

    // The add row where it stays: the same place in two grabs in a row (the panel settles its layout).
    std::optional<int> addRow;
    ASSERT_TRUE(waitFor([&] {
        where = geometry(panel());
        const auto before = addRow;
        addRow = dashedLine(screenOf(where));
        return addRow && addRow == before;
    }, std::chrono::seconds(10))) << "no add row";
    // A click the window manager takes for itself while it still settles the new window is sent again;
    // the row moves down once the card is there.
    run({"xdotool", "windowfocus", "--sync", panel()});
    bool added = false;
    for (int attempt = 0; attempt < 3 && !added; ++attempt) {
        where = geometry(panel());
        if (const auto now = dashedLine(screenOf(where))) addRow = now;
        click(where.x() + 80, where.y() + *addRow + 14);
        added = waitFor([&] {
            const auto now = dashedLine(screenOf(geometry(panel())));
            return now && *now > *addRow + 20;
        }, std::chrono::seconds(3));
    }
    ASSERT_TRUE(added) << "no card was added";

    // The new card's tiles: "Ala" is the first.
    std::optional<QRect> areaTile;
    ASSERT_TRUE(waitFor([&] {
        where = geometry(panel());
        return (areaTile = tileBelow(screenOf(where), *addRow, 60)).has_value();
    }, std::chrono::seconds(10))) << "no card with tiles";
    click(where.x() + areaTile->center().x(), where.y() + areaTile->y() + 24);

    // The area selector replaces the panel: drag 640 × 360 and confirm with Return.
    std::string selector;
    ASSERT_TRUE(waitFor([&] {
        selector.clear();
        const QString out = QString::fromStdString(run({"xdotool", "search", "--onlyvisible", "--class", "lumbrevix"}));
        for (const QString& id : out.split('\n', Qt::SkipEmptyParts))
            if (geometry(id.trimmed().toStdString()).width() >= 1900) selector = id.trimmed().toStdString();
        return panel().empty() && !selector.empty();
    }, std::chrono::seconds(10))) << "the area selector did not open";
    run({"xdotool", "windowfocus", "--sync", selector});
    run({"xdotool", "mousemove", "300", "300", "mousedown", "1"});
    for (const auto& [x, y] : {std::pair{500, 400}, std::pair{800, 600}, std::pair{940, 660}})
        run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    run({"xdotool", "mouseup", "1"});
    // Return confirms the drawn area; sent again should the selector not have taken the first.
    bool back = false;
    for (int attempt = 0; attempt < 3 && !back; ++attempt) {
        run({"xdotool", "key", "Return"});
        back = waitFor([] { return !panel().empty(); }, std::chrono::seconds(3));
    }
    ASSERT_TRUE(back) << "the panel did not come back";

    run({"xdotool", "key", "ctrl+super+a"});
    // Both files record once each session has a part with pictures in it.
    ASSERT_TRUE(waitFor([this] { return sessionsWithParts() == 2; }, std::chrono::seconds(30))) << "the take did not start";
    QThread::sleep(3);
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([this] { return delivered().size() == 2; }, std::chrono::seconds(60))) << delivered().size() << " files delivered";

    const auto files = delivered();
    EXPECT_EQ(files[0].parent_path(), files[1].parent_path()) << "one take folder";
    EXPECT_NE(files[0].filename().string().find(" \u2014 1 Ekraan.mp4"), std::string::npos) << files[0];
    EXPECT_NE(files[1].filename().string().find(" \u2014 2 Ala.mp4"), std::string::npos) << files[1];
    const auto screen = testing::probeMedia(files[0]);
    const auto area = testing::probeMedia(files[1]);
    ASSERT_TRUE(screen && area);
    EXPECT_EQ((*screen)["streams"][0]["width"], 1920);
    const int width = (*area)["streams"][0]["width"].get<int>(), height = (*area)["streams"][0]["height"].get<int>();
    EXPECT_NEAR(width, 640, 4);
    EXPECT_NEAR(height, 360, 4);
    const double a = std::stod((*screen)["format"]["duration"].get<std::string>());
    const double b = std::stod((*area)["format"]["duration"].get<std::string>());
    std::printf("take by hot key: display %.3f s, area %dx%d %.3f s\n", a, width, height, b);
    EXPECT_GT(a, 2.0);
    EXPECT_NEAR(a, b, 0.15);

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

}  // namespace
}  // namespace korvanto::takeendtoend_test
