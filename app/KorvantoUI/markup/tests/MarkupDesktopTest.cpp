// The markup road in the running program under a window manager and a tray host: with markup on, the
// panel's picture opens the editor, an arrow dragged and a text typed with xdotool end up in the file
// after "Valmis", the clipboard offers the picture, and the status menu's whole-screen picture opens
// another editor.
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/DesktopSession.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class MarkupDesktop : public testing::ProgramSession {
protected:
    fs::path videos() const { return home.path() / "Videos" / "Lumbrevix"; }
    std::vector<fs::path> pictures() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(videos(), error))
            if (entry.path().extension() == ".png" && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::string editor() {
        const QString out = QString::fromStdString(
            run({"xdotool", "search", "--onlyvisible", "--name", "^M\u00e4rgi pilti \u2014 "}));
        const auto ids = out.split('\n', Qt::SkipEmptyParts);
        return ids.isEmpty() ? std::string() : ids.last().trimmed().toStdString();
    }
    // The client area of a window on the screen (xwininfo's absolute corner, which a window manager's frame
    // does not shift).
    static QRect client(const std::string& id) {
        const QString out = QString::fromStdString(run({"xwininfo", "-id", id}));
        auto number = [&](const char* label) {
            const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(label) + ":\\s+(-?\\d+)").match(out);
            return m.hasMatch() ? m.captured(1).toInt() : 0;
        };
        return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
    }
    // Clicks there once the pointer has moved there. xdotool's `mousemove --sync` waits for a motion, which
    // never comes when the pointer already rests on the spot (an earlier test may have left it there), so
    // the pointer is first put in the corner.
    static void click(int x, int y) {
        run({"xdotool", "mousemove", "0", "0"});
        run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    }
};

// Red of the arrows and texts drawn in the first colour, counted in a band of rows of a decoded picture.
struct RedBand {
    int count = 0, minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
};
RedBand redIn(const std::string& rgb, int width, int fromRow, int toRow) {
    RedBand band;
    for (int y = fromRow; y < toRow; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * width + x) * 3;
            if (p[0] > 200 && p[1] < 110 && p[2] < 110) {
                ++band.count;
                band.minX = std::min(band.minX, x), band.maxX = std::max(band.maxX, x);
                band.minY = std::min(band.minY, y), band.maxY = std::max(band.maxY, y);
            }
        }
    return band;
}

TEST_F(MarkupDesktop, ArrowAndTextDrawnWithTheMouseAreSavedAndCopied) {
    const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType",
                     "true", "--expand", "false"});
    ASSERT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
    launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    // The panel's "Pilt" side (its mode switch's right half), then the "Märkmed" box in its rows; each
    // choice is in the preferences file at once.
    // A panel just mapped may still be placed by the window manager or not take the first click yet:
    // choosing the same side again changes nothing, so its place is read again and the click repeated
    // until the choice is stored.
    QRect p;
    bool pictureSide = false;
    for (int attempt = 0; attempt < 8 && !pictureSide; ++attempt) {
        p = client(panel());
        click(p.x() + 336, p.y() + 47);
        pictureSide = waitFor([&] { return testing::readText(defaults).find("\"photoMode\": true") != std::string::npos; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(pictureSide) << "the picture side was not chosen; the panel at " << p.x() << "," << p.y() << " "
                             << p.width() << "x" << p.height();
    p = client(panel());
    click(p.x() + 115, p.y() + 436);
    ASSERT_TRUE(waitFor([&] { return testing::readText(defaults).find("\"pictureMarkup\": true") != std::string::npos; }, std::chrono::seconds(5)))
        << "the markup box was not ticked";
    run({"xdotool", "windowfocus", "--sync", panel()});
    run({"xdotool", "key", "Return"});

    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = editor()).empty(); }, std::chrono::seconds(30))) << "no markup editor";
    ASSERT_EQ(pictures().size(), 1u);
    const fs::path file = pictures()[0];
    const std::string original = testing::readText(file);
    EXPECT_TRUE(panel().empty()) << "the panel hides while the editor is open";
    const QRect g = client(window);
    ASSERT_GT(g.width(), 600);

    // An arrow across the middle, then "Tere" with the text tool in the upper part.
    const int midY = g.y() + g.height() / 2 + 22;
    run({"xdotool", "mousemove", "--sync", std::to_string(g.x() + g.width() * 3 / 10), std::to_string(midY),
         "mousedown", "1"});
    for (int step = 1; step <= 8; ++step)
        run({"xdotool", "mousemove", "--sync", std::to_string(g.x() + g.width() * 3 / 10 + step * g.width() / 20),
             std::to_string(midY)});
    run({"xdotool", "mouseup", "1"});
    click(g.x() + 97, g.y() + 22);  // the text tool, third in the toolbar
    click(g.x() + g.width() / 2, g.y() + 44 + (g.height() - 44) / 5);
    run({"xdotool", "type", "--delay", "60", "Tere"});
    click(g.x() + g.width() - 40, g.y() + 22);  // "Valmis"

    ASSERT_TRUE(waitFor([&] { return editor().empty(); }, std::chrono::seconds(10))) << "the editor stayed";
    ASSERT_TRUE(waitFor([&] { return testing::readText(file) != original; }, std::chrono::seconds(5))) << "the file was not replaced";
    const std::string rgb =
        run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(rgb.size(), std::size_t(1920) * 1080 * 3);
    const RedBand arrow = redIn(rgb, 1920, 400, 700);
    EXPECT_GT(arrow.maxX - arrow.minX, 500) << "the arrow spans the drag";
    EXPECT_LT(arrow.maxY - arrow.minY, 60) << "and is level";
    EXPECT_NEAR((arrow.minX + arrow.maxX) / 2, 960, 120);
    const RedBand text = redIn(rgb, 1920, 60, 400);
    EXPECT_GT(text.count, 100) << "the typed text is drawn";
    for (const auto& entry : fs::directory_iterator(videos()))
        EXPECT_NE(entry.path().filename().string().rfind(".markup-", 0), 0u);
    const std::string targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(5))) << "the panel comes back after the editor";

    // The status menu's "Pilt tervest ekraanist", its third item, opens another editor. The toast goes
    // first, so that the menu is told by one more window of the program.
    const std::size_t withToast = programWindows();
    waitFor([&] { return programWindows() < withToast; }, std::chrono::seconds(10));
    ASSERT_TRUE(clickOpensMenu(1908, 12, 1)) << "no status menu (the tray icon is lost after a picture)";
    run({"xdotool", "key", "--delay", "60", "Down", "Down", "Down", "Return"});
    EXPECT_TRUE(waitFor([&] { return pictures().size() == 2 && !editor().empty(); }, std::chrono::seconds(30)))
        << "no picture from the status menu";
}

// A click on the tray icon while the self-timer counts down cancels it: no menu opens and no picture is
// taken when the countdown would have ended.
TEST_F(MarkupDesktop, ATrayClickDuringTheSelfTimerCancelsIt) {
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        fs::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.photoMode.set(true);
        settings.pictureDelay.set(3);
    }
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType",
                     "true", "--expand", "false"});
    ASSERT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
    launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    ASSERT_TRUE(waitFor([&] { return trayLook() == "idle"; })) << "no tray icon";
    const std::size_t before = programWindows();
    run({"xdotool", "windowfocus", "--sync", panel()});
    run({"xdotool", "key", "Return"});
    // The countdown's seconds panel shows (the panel itself steps aside).
    ASSERT_TRUE(waitFor([&] { return panel().empty(); }, std::chrono::seconds(5))) << "no countdown";
    const auto started = std::chrono::steady_clock::now();
    // Without --sync: the pointer may already rest on the icon (an earlier test's menu), and a move that
    // moves nothing would wait for a motion that never comes.
    run({"xdotool", "mousemove", "1908", "12", "click", "1"});
    EXPECT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(5))) << "the panel comes back when the timer is cancelled";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "cancelled before it ran out";
    EXPECT_EQ(programWindows(), before) << "no menu and no countdown left";
    // Past the moment the picture would have been taken: none was.
    EXPECT_FALSE(waitFor([&] { return !pictures().empty(); }, std::chrono::seconds(4))) << "the picture was taken anyway";
    EXPECT_EQ(programWindows(), before);
}

}  // namespace
}  // namespace korvanto
