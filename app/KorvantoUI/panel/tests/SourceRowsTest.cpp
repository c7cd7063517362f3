// The setup view's source rows on a real controller (fake environment): their texts, their menus, their
// popovers as pop-up windows, and the choices they write, read the way a user sees them.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Levels.h"
#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/AppIcons.h"
#include "app/KorvantoUI/panel/PanelViews.h"
#include "app/KorvantoUI/panel/SourceRows.h"
#include "app/KorvantoUI/shell/RecorderPanelModel.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// The titles of a menu's entries as a user reads them: items with "✓ " when checked, headers in
// brackets, separators as "—".
std::vector<std::string> titles(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        if (const auto* i = std::get_if<MenuEntry::Item>(&entry.value))
            out.push_back((i->checked ? "✓ " : "") + i->title.toStdString());
        else if (const auto* h = std::get_if<MenuEntry::Header>(&entry.value))
            out.push_back("[" + h->title.toStdString() + "]");
        else if (std::holds_alternative<MenuEntry::Separator>(entry.value))
            out.push_back("—");
        else if (const auto* s = std::get_if<MenuEntry::Submenu>(&entry.value))
            out.push_back(s->title.toStdString() + " ›");
    }
    return out;
}

void choose(const std::vector<MenuEntry>& entries, const std::string& title) {
    for (const auto& entry : entries)
        if (const auto* i = std::get_if<MenuEntry::Item>(&entry.value))
            if (i->title.toStdString() == title || ("✓ " + i->title.toStdString()) == title) return i->action();
    ADD_FAILURE() << "no entry " << title;
}

struct RowsFixture : public ::testing::Test {
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        scope = std::make_unique<MainExecutor::Scope>(QtExecutor::make());
        // What an Estonian user reads: the catalog's own Estonian texts name this desktop, not a Mac.
        Localizer::shared().loadBundledCatalog();
        Localizer::shared().setLanguage("et");
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions"), &settings, false);
        model->displays.set({{1, "Ekraan 1", 1920, 1080, 1920, true, "0:0:0"}});
        model->selectedDisplay.set(1u);
    }
    void TearDown() override {
        host.reset();
        QApplication::processEvents();
    }
    template <class Row>
    Row& show(Row* row) {
        host.reset(row);
        row->setFixedWidth(432);
        row->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(row));
        settle();
        return *row;
    }
    static void settle() {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }
    static std::string value(SourceRow* row) { return row->valueButton()->property("value").toString().toStdString(); }
    static std::string why(SourceRow* row) { return row->why().value_or("<none>").toStdString(); }

    std::unique_ptr<MainExecutor::Scope> scope;
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    Shell shell;
    // No displays of its own: the tests set the model's.
    std::shared_ptr<testing::QuietEnvironment> env = [] {
        auto quiet = std::make_shared<testing::QuietEnvironment>();
        quiet->displayList.clear();
        return quiet;
    }();
    std::shared_ptr<RecorderModel> model;
    std::unique_ptr<QWidget> host;
    Palette p = Palette::darkSet();
};

TEST_F(RowsFixture, TargetRowNamesDisplaysWindowsAndTheAudioMode) {
    auto& row = show(new TargetRow(p, *model, settings, shell));
    EXPECT_EQ(row.row()->valueButton()->objectName(), "src.Ekraan");
    EXPECT_EQ(value(row.row()), "Ekraan 1 (põhiekraan)");
    EXPECT_EQ(why(row.row()), "1920 × 1080 punkti");

    model->displays.set({{1, "Ekraan 1", 1920, 1080, 1920, true, "0:0:0"}, {2, "Ekraan 2", 1280, 1024, 1280, false, "0:0:0"}});
    settle();
    EXPECT_EQ(why(row.row()), "1920 × 1080 punkti · 2 ekraani");
    choose(row.menu(), "Ekraan 2");
    settle();
    EXPECT_EQ(value(row.row()), "Ekraan 2");
    EXPECT_EQ(titles(row.menu()), (std::vector<std::string>{"Ekraan 1 (põhiekraan)", "✓ Ekraan 2"}));

    model->selectedDisplay.set(9u);
    settle();
    EXPECT_EQ(value(row.row()), "Ekraani ei leitud");
    EXPECT_EQ(why(row.row()), "<none>");
    EXPECT_EQ(titles(row.menu()), (std::vector<std::string>{"Ekraan 1 (põhiekraan)", "Ekraan 2"}));

    // Windows: none → the separator and the reload; a titled window with its application and a dash.
    settings.mode.set(RecordMode::window);
    settle();
    EXPECT_EQ(row.row()->valueButton()->objectName(), "src.Aken");
    EXPECT_EQ(value(row.row()), "Aknaid ei leitud");
    EXPECT_EQ(titles(row.menu()), (std::vector<std::string>{"—", "Värskenda loendit"}));
    WindowInfo notes;
    notes.id = 7;
    notes.app = "XTerm";
    notes.title = "Notes & more";
    notes.width = 484;
    notes.height = 316;
    WindowInfo bare = notes;
    bare.id = 8;
    bare.title.clear();
    model->windows.set({notes, bare});
    settle();
    EXPECT_EQ(value(row.row()), "Vali aken");
    EXPECT_EQ(why(row.row()), "2 akent");
    EXPECT_EQ(titles(row.menu()), (std::vector<std::string>{"XTerm — Notes & more", "XTerm", "—", "Värskenda loendit"}));
    choose(row.menu(), "XTerm — Notes & more");
    settle();
    EXPECT_EQ(value(row.row()), "XTerm — Notes & more");
    EXPECT_EQ(why(row.row()), "484 × 316 punkti · ka siis, kui aken on teiste taga · arvuti helist ainult selle rakenduse heli");

    settings.mode.set(RecordMode::audio);
    settle();
    EXPECT_EQ(value(row.row()), "Ainult heli (.m4a)");
    choose(row.menu(), "Salvesta hoopis kogu ekraan");
    EXPECT_EQ(settings.mode(), RecordMode::display);
}

TEST_F(RowsFixture, AreaModeOffersChoosingAgainAndForgettingAndPicturesTakeAPicture) {
    int pictures = 0, selections = 0;
    shell.takePicture = [&] { ++pictures; };
    shell.selectArea = [&] { ++selections; };
    settings.mode.set(RecordMode::area);
    auto& row = show(new TargetRow(p, *model, settings, shell));
    EXPECT_EQ(value(row.row()), "Ala on valimata");
    EXPECT_EQ(titles(row.menu()), std::vector<std::string>{"Vali ala uuesti…"});
    model->area.set(SavedArea{1, {100.7, 50, 640.9, 480}});
    shell.setAreaArmed(true);
    settle();
    EXPECT_EQ(value(row.row()), "640 × 480 punkti");
    EXPECT_EQ(why(row.row()), "Ekraan 1 · vasakult 100, ülalt 50");
    EXPECT_EQ(titles(row.menu()), (std::vector<std::string>{"Vali ala uuesti…", "Unusta ala"}));
    model->area.set(SavedArea{1, {1800, 50, 640, 480}});
    settle();
    EXPECT_EQ(value(row.row()), "Vana ala ei mahu enam ekraanile");
    EXPECT_EQ(row.row()->whyColor(), p.warn);
    choose(row.menu(), "Vali ala uuesti…");
    EXPECT_EQ(selections, 1);
    settings.photoMode.set(true);
    settle();
    EXPECT_EQ(value(row.row()), "Lohista ala hiirega");
    choose(row.menu(), "Vali ala…");
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(selections, 1);
}

TEST_F(RowsFixture, MicrophoneRowValuesMenuAndLevelBar) {
    MicCandidate usb{"alsa_input.usb", "USB Mic", "usb", true, 10, {"vaikimisi sisend"}, std::nullopt};
    MicCandidate loop{"virtual_mic", "Virtual Mic", "virtual", false, 1, {}, std::nullopt};
    model->micAuthorized.set(true);
    model->microphones.set({usb, loop});
    model->micChoice.set(MicChoice::device("alsa_input.usb"));
    auto& row = show(new MicRow(p, *model));
    EXPECT_EQ(row.row()->valueButton()->objectName(), "src.Mikrofon");
    EXPECT_EQ(value(row.row()), "USB Mic");
    EXPECT_EQ(titles(row.menu()), (std::vector<std::string>{"Automaatne", "Ainult arvuti heli (ilma mikrofonita)", "[Seadmed]",
                                                           "✓ USB Mic", "[Virtuaalsed (mitte arvuti heli)]", "Virtual Mic"}));
    model->micChoice.set(MicChoice::automatic());
    model->autoChoice.set(usb);
    settle();
    EXPECT_EQ(value(row.row()), "USB Mic (automaatne)");

    // A live level moves the bar; no microphone shows it inactive and says only the computer's sound.
    model->levelFeed().set(EngineLevels{0, 0.5f});
    settle();
    EXPECT_GT(row.bar()->fillFraction(), 0.5);
    choose(row.menu(), "Ainult arvuti heli (ilma mikrofonita)");
    settle();
    EXPECT_EQ(value(row.row()), "Ilma mikrofonita");
    EXPECT_EQ(why(row.row()), "salvestan ainult arvuti heli");
    EXPECT_EQ(row.bar()->shownKey(), -3);

    model->micAuthorized.set(false);
    model->autoPickRunning.set(true);  // leaving "none" starts no probe of the test's microphones then
    model->micChoice.set(MicChoice::automatic());
    model->autoPickRunning.set(false);
    settle();
    const auto menu = titles(row.menu());
    // The desktop has no microphone permission: without one the sound server is what is missing.
    EXPECT_EQ(menu.back(), "Ühenda heliserveriga");
    EXPECT_EQ(menu[menu.size() - 2], "—");
    EXPECT_EQ(why(row.row()).rfind("heliserveriga pole ühendust", 0), 0u) << why(row.row());
}

TEST_F(RowsFixture, SystemAudioPopoverListsAppsAndTogglesThemBackToAll) {
    model->outputDeviceName.set(std::string("TestOutput"));
    env->apps = {{"paplay", "paplay", 4242}};
    QWidget panel;
    panel.setFixedWidth(460);
    auto* row = new SystemAudioRow(p, *model, settings, &panel);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    settle();
    EXPECT_EQ(row->row()->valueButton()->objectName(), "src.Arvuti heli");
    EXPECT_EQ(value(row->row()), "Kõik rakendused");
    EXPECT_EQ(why(row->row()), "väljund: TestOutput");

    QTest::mouseClick(row->row()->valueButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return row->row()->popoverShown(); }));
    auto* popover = QApplication::activePopupWidget();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    // The list is read when the popover opens.
    ASSERT_TRUE(testing::processUntil([&] { return popover->findChild<QAbstractButton*>("apps.app.paplay") != nullptr; }));
    auto* all = popover->findChild<QAbstractButton*>("apps.all");
    auto* app = popover->findChild<QAbstractButton*>("apps.app.paplay");
    // Each line's mark, as drawn: filled in the accent when chosen, an outline otherwise.
    auto* off = popover->findChild<QAbstractButton*>("apps.off");
    const auto marks = [&] {
        std::string shown;
        const QImage image = popover->grab().toImage();
        for (QAbstractButton* line : {all, app, off}) {
            const QPoint at = line->mapTo(popover, QPoint(4, (line->height() - 14) / 2));
            int lit = 0, drawn = 0;
            for (int y = at.y(); y < at.y() + 14; ++y)
                for (int x = at.x(); x < at.x() + 14; ++x) {
                    const QColor c = testing::pixel(image, x, y);
                    lit += testing::near(c, p.tileOn, 24);
                    drawn += !testing::near(c, p.bg, 24);
                }
            // A chosen mark is drawn in the accent; an unchosen one is an outline in the quiet colour.
            shown += lit > 12 ? "●" : drawn > 12 ? "○" : "·";
        }
        return shown;
    };
    EXPECT_EQ(all->property("value").toString(), "1");
    EXPECT_EQ(marks(), "●○○");
    QTest::mouseClick(app, Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return app->property("value").toString() == "1"; }));
    EXPECT_EQ(all->property("value").toString(), "0");
    EXPECT_EQ(marks(), "○●○");
    EXPECT_EQ(model->systemAudioApps(), std::vector<std::string>{"paplay"});
    EXPECT_TRUE(testing::processUntil([&] { return value(row->row()) != "Kõik rakendused"; }));
    QTest::mouseClick(app, Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return all->property("value").toString() == "1"; }));
    EXPECT_TRUE(model->systemAudio());
    EXPECT_TRUE(testing::processUntil([&] { return value(row->row()) == "Kõik rakendused"; }));
    // The choice made in the popover refreshed the row without closing the popover.
    EXPECT_TRUE(row->row()->popoverShown());
    QTest::mouseClick(off, Qt::LeftButton);
    EXPECT_FALSE(model->systemAudio());
    EXPECT_TRUE(testing::processUntil([&] { return marks() == "○○●"; })) << marks();
    EXPECT_TRUE(testing::processUntil([&] { return value(row->row()) == "Väljas" && why(row->row()) == "<none>"; }));
    // Escape closes the popover.
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_TRUE(testing::processUntil([&] { return !row->row()->popoverShown(); }));
}

// The applications' list in the popover reads in both themes: its names, as the popover window shows
// them, stand out from the list's ground by at least 4.5 : 1.
TEST_F(RowsFixture, ThePopoversApplicationListIsReadableInBothThemes) {
    env->apps = {{"paplay", "paplay", 4242}, {"org.example.Music", "Music", 4243}};
    for (const Palette& theme : {Palette::darkSet(), Palette::lightSet()}) {
        SCOPED_TRACE(theme.dark ? "dark" : "light");
        QWidget panel;
        panel.setFixedWidth(460);
        auto* row = new SystemAudioRow(theme, *model, settings, &panel);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QTest::mouseClick(row->row()->valueButton(), Qt::LeftButton);
        ASSERT_TRUE(testing::processUntil([&] { return row->row()->popoverShown(); }));
        QWidget* popover = QApplication::activePopupWidget();
        ASSERT_TRUE(popover);
        ASSERT_TRUE(testing::processUntil([&] { return popover->findChild<QWidget*>("apps.app.paplay") != nullptr; }));
        settle();
        QWidget* list = popover->findChild<QWidget*>("apps.list");
        ASSERT_TRUE(list && list->isVisible());
        const QImage shown = popover->grab().toImage();
        // Right of the check marks and the applications' icons: the names.
        const QRect area = QRect(list->mapTo(popover, QPoint(0, 0)), list->size()).adjusted(48, 0, 0, 0);
        std::map<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) ++counts[shown.pixel(x, y)];
        const QColor ground(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
        double best = 1;
        for (const auto& [rgb, n] : counts) best = std::max(best, testing::contrast(QColor(rgb), ground));
        EXPECT_GE(best, 4.5) << "ground " << ground.name().toStdString();
        QTest::keyClick(popover, Qt::Key_Escape);
        ASSERT_TRUE(testing::processUntil([&] { return !row->row()->popoverShown(); }));
    }
}

// The setup view with its real rows and the recording view, laid out in each language of the catalog:
// no label is cut, also the take cards' line that says the sound server cannot be reached.
TEST_F(RowsFixture, NoLabelIsCutInAnyLanguage) {
    RecorderPanelModel panelModel(model);
    const std::vector<std::string> shortened{};
    model->micChoice.set(MicChoice::automatic());
    model->microphones.set({MicCandidate{"usb-mic", "USB Mic", "usb", true, 10, {}, std::nullopt}});
    struct State {
        const char* name;
        bool recording;
        bool soundServer;
    };
    const State states[] = {{"setup", false, true}, {"recording", true, true}, {"setup without a sound server", false, false}};
    for (const char* language : {"et", "en", "es"}) {
        Localizer::shared().setLanguage(language);
        for (const State& state : states) {
            SCOPED_TRACE(std::string(language) + " " + state.name);
            model->phase.set(state.recording ? Phase::recording() : Phase::idle());
            model->micAuthorized.set(state.soundServer);
            LumbrevixPanel panel;  // as the program hosts it: 460 wide, as high as the view asks
            auto* view = new PanelView(p, panelModel, settings, shell, FileReveal{});
            panel.setContent(view);
            panel.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
            settle();
            panel.fitToContent();
            settle();
            auto* serverLine = view->findChild<QWidget*>("take.micPermissionRow");
            ASSERT_TRUE(serverLine);
            EXPECT_EQ(serverLine->isVisible(), !state.soundServer);
            EXPECT_EQ(testing::cutTexts(view, shortened), std::vector<std::string>{});
        }
    }
    model->phase.set(Phase::idle());
    model->micAuthorized.set(true);

    // The computer sound's popover, opened again and again while the playing applications change in
    // between: each opening lays out the list it finds, and no text of it is cut.
    const std::vector<std::vector<AudioApp>> lists = {
        {{"paplay", "paplay", 4242}},
        {{"paplay", "paplay", 4242}, {"org.example.Music", "Music", 4243}, {"org.example.Video", "Video", 4244},
         {"org.example.Chat", "Chat", 4245}, {"org.example.Game", "Game", 4246}},
        {},
        {{"org.example.Music", "Music", 4243}, {"org.example.Chat", "Chat", 4245}},
    };
    for (const char* language : {"et", "en", "es"}) {
        Localizer::shared().setLanguage(language);
        QWidget panel;
        panel.setFixedWidth(460);
        auto* row = new SystemAudioRow(p, *model, settings, &panel);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        for (std::size_t i = 0; i < lists.size(); ++i) {
            SCOPED_TRACE(std::string(language) + " computer sound, opening " + std::to_string(i + 1));
            env->apps = lists[i];
            QTest::mouseClick(row->row()->valueButton(), Qt::LeftButton);
            ASSERT_TRUE(testing::processUntil([&] { return row->row()->popoverShown(); }));
            QWidget* popover = QApplication::activePopupWidget();
            ASSERT_TRUE(popover);
            ASSERT_TRUE(testing::processUntil([&] { return model->audioApps() == lists[i]; }));
            settle();
            EXPECT_EQ(testing::cutTexts(popover, shortened), std::vector<std::string>{});
            QTest::keyClick(popover, Qt::Key_Escape);
            ASSERT_TRUE(testing::processUntil([&] { return !row->row()->popoverShown(); }));
        }
    }
    Localizer::shared().setLanguage("et");
}

TEST_F(RowsFixture, ChosenAppsThatAllQuitTurnTheReasonIntoAWarning) {
    model->outputDeviceName.set(std::string("TestOutput"));
    model->audioAppsLoaded.set(true);
    model->systemAudioApps.set({"gone.app"});
    auto& row = show(new SystemAudioRow(p, *model, settings));
    EXPECT_EQ(why(row.row()), "ükski valitud rakendus ei tööta");
    EXPECT_EQ(row.row()->whyColor(), p.warn);
}

TEST_F(RowsFixture, CameraRowWithoutCamerasAndWithOne) {
    int changes = 0;
    shell.cameraChanged = [&] { ++changes; };
    auto& row = show(new CameraRow(p, settings, shell));
    EXPECT_EQ(value(row.row()), "Väljas");
    EXPECT_EQ(why(row.row()), "<none>");
    EXPECT_EQ(titles(row.menu()), (std::vector<std::string>{"✓ Väljas", "[Seadmed]", "—", "Kuju ›", "Suurus ›", "✓ Peegelda", "—",
                                                           "Kaamera eraldi failina („… (kaamera).mp4“)"}));
    shell.setCameras({{"cam0", "Test Camera"}});
    choose(row.menu(), "Test Camera");
    settle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(value(row.row()), "Test Camera");
    EXPECT_EQ(why(row.row()), "ring · keskmine · peegeldatud · mull salvestub videosse · lohista mulli ekraanil");
    choose(row.menu(), "Kaamera eraldi failina („… (kaamera).mp4“)");
    EXPECT_EQ(changes, 1);  // the separate file is no business of the bubble
    EXPECT_TRUE(settings.cameraSeparateFile());
    // The list is read again as the menu opens: a camera plugged in since is offered.
    shell.reloadCameras = [&] { shell.setCameras({{"cam0", "Test Camera"}, {"cam1", "USB Camera"}}); };
    choose(row.menu(), "USB Camera");
    EXPECT_EQ(settings.cameraUID(), "cam1");
}

TEST_F(RowsFixture, VideoRowAndItsPopoverFollowEveryChoice) {
    QWidget panel;
    panel.setFixedWidth(460);
    auto* row = new PictureRow(p, settings, *model, &panel);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    settle();
    EXPECT_EQ(value(row->row()), "1080p · Tavaline · 30 kaadrit · mp4");
    const std::string detail = why(row->row());
    EXPECT_NE(detail.find(" · H.264 · kursor nähtav · loendur väljas"), std::string::npos) << detail;
    EXPECT_EQ(detail.rfind("kuni ", 0), 0u) << detail;

    QTest::mouseClick(row->row()->valueButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return row->row()->popoverShown(); }));
    QWidget* popover = QApplication::activePopupWidget();
    ASSERT_TRUE(popover);
    auto chip = [&](const char* id) { return popover->findChild<QAbstractButton*>(id); };
    auto on = [&](const char* id) { return chip(id) && chip(id)->property("selected").toBool(); };
    const std::vector<std::vector<const char*>> groups{
        {"video.res.p720", "video.res.p1080", "video.res.p1440", "video.res.full"},
        {"video.quality.tiny", "video.quality.small", "video.quality.normal", "video.quality.high"},
        {"video.fps.15", "video.fps.24", "video.fps.30", "video.fps.60"},
        {"video.format.mp4", "video.format.mov"},
        {"video.codec.h264", "video.codec.hevc"},
        {"video.countdown.0", "video.countdown.3", "video.countdown.5"}};
    auto oneOnPerGroup = [&] {
        for (const auto& group : groups) {
            int count = 0;
            for (const char* id : group) count += on(id);
            if (count != 1) return false;
        }
        return true;
    };
    EXPECT_TRUE(oneOnPerGroup());
    EXPECT_FALSE(on("video.long"));
    QTest::mouseClick(chip("video.long"), Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return on("video.long"); }));
    EXPECT_TRUE(on("video.fps.15") && on("video.quality.tiny") && on("video.codec.hevc"));
    EXPECT_TRUE(oneOnPerGroup());
    EXPECT_TRUE(testing::processUntil([&] { return why(row->row()).find(" · HEVC · ") != std::string::npos; }));
    QTest::mouseClick(chip("video.fps.30"), Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return !on("video.long"); }));
    QTest::mouseClick(chip("video.countdown.3"), Qt::LeftButton);
    QTest::mouseClick(chip("video.format.mov"), Qt::LeftButton);
    auto* cursor = popover->findChild<Switch*>("video.cursor");
    ASSERT_TRUE(cursor);
    QTest::mouseClick(cursor, Qt::LeftButton);
    EXPECT_TRUE(testing::processUntil([&] {
        return why(row->row()).ends_with(" · HEVC · kursor peidus · loendur 3 s") &&
               value(row->row()) == "1080p · Väikseim fail · 30 kaadrit · mov";
    })) << why(row->row()) << " / " << value(row->row());
    auto* resolution = popover->findChild<QLabel*>("video.value.Eraldusvõime");
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->text(), "1080p");
    EXPECT_TRUE(row->row()->popoverShown());
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_TRUE(testing::processUntil([&] { return !row->row()->popoverShown(); }));
}

TEST(AppIcons, WindowIconsAreCheckedAgainstTheirLength) {
    // Two pictures: 2 × 2 and 16 × 16; the 16-pixel one suits the list.
    std::vector<std::uint32_t> items{2, 2, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 16, 16};
    items.resize(items.size() + 256, 0xFF00FF00);
    const QImage both = AppIcons::fromWmIcon(items);
    EXPECT_EQ(both.width(), 16);
    EXPECT_EQ(QColor(both.pixel(3, 3)), QColor(0, 255, 0));
    // Cut short: the second picture is skipped, the first stays.
    items.resize(items.size() - 1);
    EXPECT_EQ(AppIcons::fromWmIcon(items).width(), 2);
    // Sizes that promise more than there is, or absurd sizes: nothing.
    EXPECT_TRUE(AppIcons::fromWmIcon({4, 4, 1, 2}).isNull());
    EXPECT_TRUE(AppIcons::fromWmIcon({100000, 100000}).isNull());
    EXPECT_TRUE(AppIcons::fromWmIcon({}).isNull());
}

}  // namespace
}  // namespace korvanto
