// The picture road on the test display: the whole-screen picture of the status menu, the self-timer from
// the panel's button, a series to its count. Judged by the files (ffmpeg decodes the pixels) and by what
// the bridge object and the windows show.
#include "app/KorvantoUI/pictures/PictureDesk.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>

#include <xcb/xcb.h>

#include <cstdlib>
#include <regex>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/markup/MarkupEditor.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

// A window of another program, in one colour, placed where asked.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(c_); }
    void window(int x, int y, int w, int h, std::uint32_t colour) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t id = xcb_generate_id(c_);
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen->root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, id);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_connection_t* c_;
};

// The RGB of one pixel of a picture file, as ffmpeg decodes it.
std::string rgbAt(const fs::path& file, int x, int y) {
    return testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                                "crop=1:1:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                                "-pix_fmt", "rgb24", "-"})
        .output;
}

// The pictures in a folder (hidden files, such as a series' record, left out).
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().filename().string().front() != '.') files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

class PictureDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        Localizer::shared().setLanguage("et");
        scope.emplace(QtExecutor::make());
        panelWindow = std::make_unique<QWidget>();
        settings.saveFolder.set(dir / "Salvestused");
        panelWindow->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        panelWindow->setAutoFillBackground(true);
        QPalette red = panelWindow->palette();
        red.setColor(QPalette::Window, Qt::red);
        panelWindow->setPalette(red);
        panelWindow->setGeometry(600, 300, 200, 120);
        PictureDesk::Context context;
        context.settings = &settings;
        context.shell = &shell;
        context.panel = [this] { return panelWindow.get(); };
        context.showPanel = [this] { panelWindow->show(); };
        context.reloadLibrary = [this] { ++reloads; };
        context.beep = [this] { ++beeps; };
        desk = std::make_unique<PictureDesk>(context);
        desk->install();
    }
    void TearDown() override {
        desk.reset();
        panelWindow.reset();
        scope.reset();
    }

    MemoryDefaultsStore store;
    AppSettings settings{store};
    Shell shell;
    std::unique_ptr<QWidget> panelWindow;
    testing::TempDir dir;
    std::optional<MainExecutor::Scope> scope;
    std::unique_ptr<PictureDesk> desk;
    int reloads = 0, beeps = 0;
};

TEST_F(PictureDeskTest, WholeScreenPictureShowsWhatLiesUnderThePanel) {
    OtherClient other;
    other.window(560, 260, 300, 200, 0x00FF00);  // the test client, under the panel
    panelWindow->show();
    panelWindow->raise();
    ASSERT_TRUE(testing::processUntil([&] { return panelWindow->isVisible(); }));
    QTest::qWait(100);

    desk->menuPhotoScreen(std::nullopt);
    ASSERT_TRUE(testing::processUntil([&] { return !filesIn(dir / "Salvestused").empty() && reloads > 0; }, std::chrono::seconds(20)));
    const auto files = filesIn(dir / "Salvestused");
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("Kuvatõmmis \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\.png"))) << name;
    EXPECT_EQ(rgbAt(files[0], 700, 360), std::string("\x00\xff\x00", 3));  // the client's colour where the panel stood
    const auto probe = testing::probeMedia(files[0]);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(shell.screenshotNotice());
    EXPECT_EQ(shell.screenshotNotice()->text(), "Salvestatud: " + name + " (" +
                                                    std::to_string((*probe)["streams"][0]["width"].get<int>()) +
                                                    " × " +
                                                    std::to_string((*probe)["streams"][0]["height"].get<int>()) + ")");
    EXPECT_TRUE(panelWindow->isVisible());  // back after the grab
    ASSERT_TRUE(desk->toast().window());
    EXPECT_EQ(desk->toast().window()->findChild<QLabel*>("shotToast.detail")->text().toStdString(), name);
    EXPECT_EQ(beeps, 0);

    // The tools popover's screenshot: the file and the notice, no toast.
    desk->toast().hide();
    shell.takeScreenshot();
    ASSERT_TRUE(testing::processUntil([&] { return filesIn(dir / "Salvestused").size() == 2; }, std::chrono::seconds(20)));
    EXPECT_FALSE(desk->toast().window());
}

TEST_F(PictureDeskTest, SelfTimerCountsDownThenTakesThePicture) {
    settings.pictureDelay.set(3);
    panelWindow->show();
    std::vector<int> seen;
    QObject::connect(&shell, &Shell::anyChanged, [&] {
        if (shell.pictureSecondsLeft() && (seen.empty() || seen.back() != *shell.pictureSecondsLeft()))
            seen.push_back(*shell.pictureSecondsLeft());
    });
    shell.takePicture();
    EXPECT_FALSE(panelWindow->isVisible());  // hidden while counting
    ASSERT_TRUE(desk->timerPanel().window());
    EXPECT_EQ(desk->timerPanel().window()->findChild<QLabel*>("pictureTimer.seconds")->text(), "3");
    ASSERT_TRUE(testing::processUntil([&] { return !filesIn(dir / "Salvestused").empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
    EXPECT_FALSE(desk->timerPanel().window());
    EXPECT_TRUE(testing::processUntil([&] { return panelWindow->isVisible(); }));

    // The button again while counting cancels: no picture.
    shell.takePicture();
    ASSERT_TRUE(desk->timer().isRunning());
    shell.takePicture();
    EXPECT_FALSE(desk->timer().isRunning());
    EXPECT_TRUE(panelWindow->isVisible());
    QTest::qWait(200);
    EXPECT_EQ(filesIn(dir / "Salvestused").size(), 1u);
}

TEST_F(PictureDeskTest, SeriesRunsToItsCountAndTellsTheEnd) {
    settings.seriesInterval.set(0);  // becomes 1 s
    settings.seriesStop.set(SeriesStop::count);
    settings.seriesCount.set(2);
    shell.setSeriesEndText("an earlier summary");
    shell.startSeries();
    ASSERT_TRUE(testing::processUntil([&] { return shell.seriesEndText().has_value(); }, std::chrono::seconds(15)));
    // A picture that takes longer than the interval (a busy machine) makes the series skip a slot; the
    // summary then adds how many, as the series counted them.
    const std::string allTaken = "Pildisari lõppes: 2 pilti (kõik pildid on tehtud).";
    const std::string& ended = *shell.seriesEndText();
    const int skipped = desk->series().skipped();
    EXPECT_EQ(ended.substr(0, allTaken.size()), allTaken);
    EXPECT_EQ(ended.size() == allTaken.size(), skipped == 0) << ended;
    if (skipped > 0) {
        EXPECT_NE(ended.find(" Vahele jäi " + PictureSeries::pictures(skipped) + " ("), std::string::npos) << ended;
    }
    ASSERT_TRUE(shell.seriesLastFolder());
    const auto files = filesIn(*shell.seriesLastFolder());
    ASSERT_EQ(files.size(), 2u);
    const std::string folder = shell.seriesLastFolder()->filename().string();
    EXPECT_EQ(files[0].filename().string(), folder + " \u2014 001.png");
    EXPECT_TRUE(fs::exists(*shell.seriesLastFolder() / ".series.json"));
    EXPECT_EQ(desk->series().plan().interval, 1);
    ASSERT_TRUE(desk->toast().window());  // ended by itself: the toast
    EXPECT_EQ(desk->toast().window()->findChild<QLabel*>("shotToast.title")->text(), "Pildisari lõppes");

    // Stopped by the user: the summary, no toast.
    desk->toast().hide();
    settings.seriesStop.set(SeriesStop::never);
    shell.startSeries();
    ASSERT_TRUE(testing::processUntil([&] { return desk->series().isRunning(); }, std::chrono::seconds(5)));
    shell.startSeries();  // while running: a beep
    EXPECT_EQ(beeps, 1);
    shell.stopSeries();
    ASSERT_TRUE(shell.seriesEndText());
    EXPECT_NE(shell.seriesEndText()->find("(lõpetasid ise)"), std::string::npos);
    EXPECT_FALSE(desk->toast().window());

    // A display series clears the summary when it starts; an area series keeps it until it ends.
    shell.startSeries();
    ASSERT_TRUE(testing::processUntil([&] { return desk->series().isRunning(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(shell.seriesEndText());
    shell.stopSeries();
    const std::string summary = shell.seriesEndText().value_or("");
    desk->areaChosen(PictureDesk::AreaJob::series, SavedArea{0, {10, 10, 200, 100}}, false);
    ASSERT_TRUE(testing::processUntil([&] { return desk->series().isRunning(); }, std::chrono::seconds(5)));
    EXPECT_EQ(shell.seriesEndText(), summary);
    shell.stopSeries();
    EXPECT_TRUE(shell.seriesEndText());
}


// A menu open while a series runs (the status menu with its stop entry) stays open through every
// picture and is in none of them (it carries our never-record mark); its stop brings back the panel the
// series put aside, and leaves a panel that was not shown hidden.
TEST_F(PictureDeskTest, ASeriesLeavesAnOpenMenuAloneAndItsStopBringsThePanelBack) {
    OwnWindowRegistry registry;
    OtherClient other;
    other.window(0, 0, 1920, 1080, 0x00FF00);
    settings.seriesInterval.set(1);
    for (const bool panelShown : {true, false}) {
        SCOPED_TRACE(panelShown ? "the panel shown" : "the panel hidden");
        panelWindow->setVisible(panelShown);
        QMenu menu;
        menu.setStyleSheet("QMenu{background:#0000ff;} QMenu::item{padding:40px 120px;color:#0000ff;}");
        menu.addAction("Lõpeta pildisari");
        menu.popup(QPoint(300, 400));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        shell.startSeries();
        ASSERT_TRUE(testing::processUntil([&] { return desk->series().saved() >= 3; }, std::chrono::seconds(60)));
        EXPECT_TRUE(menu.isVisible()) << "the menu closed at a picture";
        EXPECT_FALSE(panelWindow->isVisible());
        desk->stopSeries();
        EXPECT_FALSE(desk->series().isRunning());
        EXPECT_EQ(panelWindow->isVisible(), panelShown);
        menu.close();
        ASSERT_TRUE(desk->series().folder());
        const auto pictures = filesIn(*desk->series().folder());
        ASSERT_GE(pictures.size(), 3u);
        for (const auto& picture : pictures)  // what lies under the menu, never the menu
            EXPECT_NE(rgbAt(picture, 330, 420), std::string("\x00\x00\xff", 3)) << picture.filename();
    }
}
}  // namespace
}  // namespace korvanto

namespace korvanto {
namespace {

// With markup on, a picture opens its editor; the clipboard fills only when the editor ends, and the panel
// comes back only after the last of two editors closes. "Valmis" saves the drawn arrow over the file.
TEST_F(PictureDeskTest, MarkupEditorsHoldTheClipboardAndThePanel) {
    settings.pictureMarkup.set(true);
    settings.drawColor.set(0);
    panelWindow->show();
    QGuiApplication::clipboard()->clear();
    desk->menuPhotoScreen(std::nullopt);
    ASSERT_TRUE(testing::processUntil([&] { return desk->markupEditors().size() == 1; }, std::chrono::seconds(20)));
    desk->menuPhotoScreen(std::nullopt);
    ASSERT_TRUE(testing::processUntil([&] { return desk->markupEditors().size() == 2; }, std::chrono::seconds(20)));
    EXPECT_FALSE(panelWindow->isVisible());
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/png")) << "nothing copied while editing";
    EXPECT_FALSE(desk->toast().window());

    const auto files = filesIn(dir / "Salvestused");
    ASSERT_EQ(files.size(), 2u);
    auto editors = std::vector<MarkupEditorController*>(desk->markupEditors().begin(), desk->markupEditors().end());
    MarkupEditorController* first = editors[0];
    const std::string firstTitle = first->window()->windowTitle().toStdString();
    const fs::path firstFile = firstTitle.find(files[0].filename().string()) != std::string::npos ? files[0] : files[1];
    first->model().edit([](MarkupDocument& d) {
        d.add(MarkupItem::make(MarkupTool::arrow, MarkupColor::at(0), {100, 300}, PointD{600, 300}));
    });
    first->window()->findChild<QPushButton*>("markup.done")->click();
    ASSERT_TRUE(testing::processUntil([&] { return desk->markupEditors().size() == 1; }));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/png"));
    EXPECT_TRUE(desk->toast().window());
    EXPECT_FALSE(panelWindow->isVisible()) << "one editor is still open";
    const std::string red = rgbAt(firstFile, 350, 300);
    ASSERT_EQ(red.size(), 3u);
    EXPECT_GT(std::uint8_t(red[0]), 200);
    EXPECT_LT(std::uint8_t(red[1]), 130);
    for (const auto& entry : fs::directory_iterator(dir / "Salvestused"))
        EXPECT_NE(entry.path().filename().string().rfind(".markup-", 0), 0u);

    (*desk->markupEditors().begin())->window()->findChild<QPushButton*>("markup.cancel")->click();
    EXPECT_TRUE(testing::processUntil([&] { return desk->markupEditors().empty() && panelWindow->isVisible(); }));
}

}  // namespace
}  // namespace korvanto
