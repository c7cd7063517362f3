// The tools popover and its automatic stop picker on the test display: the custom entry's rules, the
// chips following the stored choice, the flow grid, the overlay switches writing the preferences, the
// mode warning, the sharing row with real and fake recordings, the keystroke note, and the popover opened
// from the footer, judged in both palettes by the pixels the X server shows.
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <thread>

#include <gtest/gtest.h>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/ShareButton.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/overlays/AutoStopPicker.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/overlays/ToolsView.h"
#include "app/KorvantoUI/schedule/SchedulePicker.h"
#include "app/KorvantoUI/panel/Footer.h"
#include "app/KorvantoUI/panel/tests/StandInModel.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using korvanto::testing::processUntil;

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        Localizer::shared().setLanguage("et");
        scope.emplace(QtExecutor::make());
        settings.saveFolder.set(dir.path());
    }
    void TearDown() override {
        picker.reset();
        view.reset();
        overlay.reset();
        scope.reset();
    }

    AutoStopPicker& makePicker() {
        picker = std::make_unique<AutoStopPicker>(Palette::darkSet(), model, settings);
        picker->setFixedWidth(ToolsView::popoverWidth - 28);
        picker->show();
        return *picker;
    }
    ToolsView& makeView(const Palette& p = Palette::darkSet(), std::function<bool()> trusted = {}) {
        OverlayCenter::Sources sources;
        sources.keyAccess = trusted ? std::move(trusted) : [] { return true; };
        sources.followActiveWindow = false;
        view.reset();
        overlay = std::make_unique<OverlayCenter>(std::move(sources));
        view = std::make_unique<ToolsView>(p, model, settings, shell, *overlay, nullptr);
        view->show();
        return *view;
    }
    // The tools popover opened from the footer's link, as a click opens it; nullptr when it did not show.
    PanelPopover* openPopover(Footer& footer) {
        footer.move(40, 40);
        footer.show();
        if (!QTest::qWaitForWindowExposed(&footer)) return nullptr;
        QTest::mouseClick(in<QAbstractButton>(footer, "link.Tööriistad"), Qt::LeftButton);
        PanelPopover* popover = footer.toolsPopover();
        return popover && QTest::qWaitForWindowExposed(popover) ? popover : nullptr;
    }
    template <class W = QWidget>
    W* in(QWidget& root, const QString& name) {
        auto* found = root.findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    bool chipOn(const QString& name) { return in<AutoStopChip>(*picker, name)->on(); }
    QString text(QWidget& root, const QString& name) { return in<QLabel>(root, name)->text(); }

    MemoryDefaultsStore store;
    AppSettings settings{store};
    Shell shell;
    testing::StandInModel model;
    testing::TempDir dir;
    std::optional<MainExecutor::Scope> scope;
    std::unique_ptr<AutoStopPicker> picker;
    std::unique_ptr<OverlayCenter> overlay;
    std::unique_ptr<ToolsView> view;
};

// Whatever is typed, the rules decide; a refused entry keeps the stored choice and says why.
TEST_F(ToolsTest, CustomEntryStoresOnlyWhatTheRulesAccept) {
    struct Case {
        std::string hours, minutes;
        std::optional<std::int64_t> before;
        std::optional<std::int64_t> after;
        std::string problem;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"", "", 30, 30, "Aeg peab olema pikem kui 0."},
        {"", "90", 30, 30, "Minuteid saab olla 0–59."},
        {"24", "0", 30, 1440, ""},
        {"24", "1", 30, 30, "Kõige pikem on 24 tundi."},
        {" 2\t", "", std::nullopt, 120, ""},
        {"+2", "+5", std::nullopt, 125, ""},
        {"-1", "75", 120, 120, "Minuteid saab olla 0–59."},
        {"-1", "", 120, 120, "Tunnid ei saa olla negatiivsed."},
        {"1,5", "", std::nullopt, std::nullopt, "Sisesta tunnid ja minutid numbritena."},
        {"99999999999999999999", "", 5, 5, "Sisesta tunnid ja minutid numbritena."},
        {"1", "0", 5, 60, ""},  // a preset's value entered here keeps the custom chip on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours + " h " + c.minutes + " min");
        settings.autoStopMinutes.set(c.before);
        AutoStopPicker& p = makePicker();
        QTest::mouseClick(in<AutoStopChip>(p, "autostop.Muu…"), Qt::LeftButton);
        in<QLineEdit>(p, "autostop.hours")->setText(QString::fromStdString(c.hours));
        in<QLineEdit>(p, "autostop.minutes")->setText(QString::fromStdString(c.minutes));
        QTest::mouseClick(in<QAbstractButton>(p, "autostop.set"), Qt::LeftButton);

        EXPECT_EQ(settings.autoStopMinutes(), c.after);
        auto* problem = in<QLabel>(p, "autostop.problem");
        EXPECT_EQ(problem->isVisible(), !c.problem.empty());
        if (!c.problem.empty()) {
            EXPECT_EQ(problem->text().toStdString(), c.problem);
        }
        EXPECT_TRUE(p.customOpen());
        EXPECT_TRUE(chipOn("autostop.Muu…"));
        EXPECT_FALSE(chipOn("autostop.1 h"));
        EXPECT_FALSE(chipOn("autostop.Väljas"));
        const std::string detail = text(p, "autostop.detail").toStdString();
        if (c.after)
            EXPECT_EQ(detail, "Lõpetan " + AutoStop::label(*c.after) + " salvestamise järel; pausid ei loe");
        else
            EXPECT_EQ(detail, "Väljas: salvestus kestab, kuni vajutad Lõpeta");
    }
}

// The chips show the stored choice; "Muu…" fills its fields from it; choosing a chip stores it.
TEST_F(ToolsTest, ChipsFollowTheStoredChoice) {
    struct Case {
        std::optional<std::int64_t> stored;
        QString chipOn;
        QString detail;
        QString hours, minutes;  // what "Muu…" fills in
    };
    const std::vector<Case> cases = {
        {std::nullopt, "autostop.Väljas", "Väljas: salvestus kestab, kuni vajutad Lõpeta", "", ""},
        {5, "autostop.5 min", "Lõpetan 5 min salvestamise järel; pausid ei loe", "0", "5"},
        {60, "autostop.1 h", "Lõpetan 1 h salvestamise järel; pausid ei loe", "1", "0"},
        {90, "autostop.Muu…", "Lõpetan 1 h 30 min salvestamise järel; pausid ei loe", "1", "30"},
        {1440, "autostop.Muu…", "Lõpetan 24 h salvestamise järel; pausid ei loe", "24", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chipOn.toStdString());
        settings.autoStopMinutes.set(c.stored);
        AutoStopPicker& p = makePicker();
        const auto chips = p.findChildren<AutoStopChip*>();
        ASSERT_EQ(chips.size(), 9);
        for (auto* chip : chips) EXPECT_EQ(chip->on(), chip->objectName() == c.chipOn) << chip->objectName().toStdString();
        EXPECT_EQ(text(p, "autostop.detail"), c.detail);
        EXPECT_FALSE(in<QWidget>(p, "autostop.custom")->isVisible());

        QTest::mouseClick(in<AutoStopChip>(p, "autostop.Muu…"), Qt::LeftButton);
        EXPECT_TRUE(in<QWidget>(p, "autostop.custom")->isVisible());
        EXPECT_EQ(in<QLineEdit>(p, "autostop.hours")->text(), c.hours);
        EXPECT_EQ(in<QLineEdit>(p, "autostop.minutes")->text(), c.minutes);
        for (auto* chip : chips) EXPECT_EQ(chip->on(), chip->objectName() == "autostop.Muu…");
        EXPECT_EQ(settings.autoStopMinutes(), c.stored);
    }

    // Choosing chips, and a change of the preference from elsewhere.
    AutoStopPicker& p = makePicker();
    QTest::mouseClick(in<AutoStopChip>(p, "autostop.3 h"), Qt::LeftButton);
    EXPECT_EQ(settings.autoStopMinutes(), 180);
    EXPECT_TRUE(chipOn("autostop.3 h"));
    QTest::mouseClick(in<AutoStopChip>(p, "autostop.Väljas"), Qt::LeftButton);
    EXPECT_EQ(settings.autoStopMinutes(), std::nullopt);
    EXPECT_EQ(store.object("autoStopMinutes"), std::nullopt);
    settings.autoStopMinutes.set(15);
    EXPECT_TRUE(processUntil([&] { return chipOn("autostop.15 min"); }));
}

// A refused entry's reason stays through closing and reopening the custom group.
TEST_F(ToolsTest, ARefusalIsStillShownWhenTheGroupOpensAgain) {
    settings.autoStopMinutes.set(30);
    AutoStopPicker& p = makePicker();
    QTest::mouseClick(in<AutoStopChip>(p, "autostop.Muu…"), Qt::LeftButton);
    in<QLineEdit>(p, "autostop.hours")->setText("25");
    QTest::mouseClick(in<QAbstractButton>(p, "autostop.set"), Qt::LeftButton);
    QTest::mouseClick(in<AutoStopChip>(p, "autostop.5 min"), Qt::LeftButton);
    EXPECT_FALSE(in<QWidget>(p, "autostop.custom")->isVisible());
    EXPECT_EQ(settings.autoStopMinutes(), 5);
    QTest::mouseClick(in<AutoStopChip>(p, "autostop.Muu…"), Qt::LeftButton);
    EXPECT_EQ(text(p, "autostop.problem"), "Kõige pikem on 24 tundi.");
    EXPECT_EQ(in<QLineEdit>(p, "autostop.hours")->text(), "0");  // filled from the stored 5 min
}

// Chips sit in equal cells of at least 62 px, as many to a row as fit, never overlapping.
TEST_F(ToolsTest, ChipsFlowInCellsOfAtLeast62Pixels) {
    AutoStopPicker& p = makePicker();
    auto* grid = in<ChipGrid>(p, "autostop.chips");
    struct Case {
        int width, columns;
    };
    for (const Case c : {Case{332, 5}, Case{200, 3}, Case{130, 2}, Case{62, 1}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(grid->columns(c.width), c.columns);
        grid->resize(c.width, grid->heightForWidth(c.width));
        const auto chips = grid->findChildren<AutoStopChip*>();
        for (auto* chip : chips) {
            EXPECT_GE(chip->width(), 62);
            EXPECT_LE(chip->geometry().right(), c.width - 1);
            EXPECT_LE(chip->geometry().bottom(), grid->height() - 1);
            for (auto* other : chips)
                if (other != chip) {
                    EXPECT_FALSE(chip->geometry().intersects(other->geometry()));
                }
        }
    }
}

// Each switch writes its preference; a preference changed elsewhere moves the switch.
TEST_F(ToolsTest, SwitchesWriteTheOverlayPreferences) {
    ToolsView& v = makeView();
    struct Case {
        QString id;
        Published<bool>& preference;
        const char* key;
    };
    for (const Case& c : {Case{"tools.clicks", settings.showClicks, "showClicks"},
                          Case{"tools.keys", settings.showKeys, "showKeys"},
                          Case{"tools.draw", settings.drawingBar, "drawingBar"}}) {
        SCOPED_TRACE(c.key);
        auto* toggle = in<Switch>(v, c.id);
        EXPECT_FALSE(toggle->on());
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_TRUE(c.preference());
        EXPECT_EQ(store.object(c.key), DefaultsValue(true));
        c.preference.set(false);
        EXPECT_TRUE(processUntil([&] { return !toggle->on(); }));
        EXPECT_EQ(toggle->accessibleName().isEmpty(), false);
    }
}

// The screenshot button asks the application for a screenshot; its notice shows beside the button.
TEST_F(ToolsTest, ScreenshotButtonAndItsNotice) {
    int shots = 0;
    shell.takeScreenshot = [&] { ++shots; };
    ToolsView& v = makeView();
    auto* message = in<QLabel>(v, "tools.screenshotMessage");
    EXPECT_FALSE(message->isVisible());
    QTest::mouseClick(in<QAbstractButton>(v, "tools.screenshot"), Qt::LeftButton);
    EXPECT_EQ(shots, 1);
    shell.setScreenshotNotice(LText::deferred([] { return std::string("Kuvatõmmis ebaõnnestus: <i>ketas</i>"); }));
    EXPECT_TRUE(processUntil([&] { return message->isVisible(); }));
    EXPECT_EQ(message->text(), "Kuvatõmmis ebaõnnestus: <i>ketas</i>");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    shell.setScreenshotNotice(std::nullopt);
    EXPECT_TRUE(processUntil([&] { return !message->isVisible(); }));
}

// The warning shows only when an overlay is on in a mode whose recording leaves the overlays out.
TEST_F(ToolsTest, ModeWarningNamesTheMode) {
    struct Case {
        RecordMode mode;
        bool clicks, keys, draw;
        std::string warning;  // empty: none
    };
    const std::string window = "Režiimis „Aken“ salvestatakse ainult akna sisu – need ei tule salvestusse. Kasuta "
                               "„Kogu ekraan“ või „Ala“.";
    const std::vector<Case> cases = {
        {RecordMode::window, false, false, true, window},
        {RecordMode::window, true, false, false, window},
        {RecordMode::window, false, false, false, ""},
        {RecordMode::audio, false, false, false, ""},
        {RecordMode::camera, false, true, false, "Režiimis „Kaamera“ salvestatakse ainult akna sisu – need ei tule "
                                                 "salvestusse. Kasuta „Kogu ekraan“ või „Ala“."},
        {RecordMode::display, true, true, true, ""},
        {RecordMode::area, true, true, true, ""},
    };
    ToolsView& v = makeView();
    auto* warning = in<QLabel>(v, "tools.modeWarning");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        settings.mode.set(c.mode);
        settings.showClicks.set(c.clicks);
        settings.showKeys.set(c.keys);
        settings.drawingBar.set(c.draw);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        EXPECT_EQ(warning->isVisible(), !c.warning.empty());
        if (!c.warning.empty()) {
            EXPECT_EQ(warning->text().toStdString(), c.warning);
        }
    }
}

// The sharing row names the newest real recording as plain text, passing over files that only look like
// recordings; with none the button stays disabled.
TEST_F(ToolsTest, SharingRowNamesTheNewestRealRecording) {
    ToolsView& empty = makeView();
    ASSERT_TRUE(processUntil([&] { return empty.latestKnown(); }));
    EXPECT_EQ(text(empty, "tools.shareDetail"), "Salvestusi veel ei ole");
    EXPECT_FALSE(in<ShareButton>(empty, "tools.share")->isEnabled());

    const fs::path real = dir / "<b>Loeng<b> & co.m4a";
    const auto made = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=0.5", "-c:a", "aac", real.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    for (const char* fake : {"Pole video.mp4", "Tühi.mp4"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // distinct time stamps, not a timing test
        testing::writeText(dir / fake, std::string(fake) == "Tühi.mp4" ? "" : "not a movie at all");
    }

    ToolsView& v = makeView();
    ASSERT_TRUE(processUntil([&] { return v.latestKnown(); }));
    EXPECT_EQ(v.latest(), real);
    auto* detail = in<QLabel>(v, "tools.shareDetail");
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    EXPECT_EQ(detail->text(), "Viimane: <b>Loeng<b> & co.m4a");
    auto* share = in<ShareButton>(v, "tools.share");
    EXPECT_TRUE(share->isEnabled());
    EXPECT_EQ(share->file(), real);
    EXPECT_EQ(share->menuEntries().size(), 3u);
    const auto [program, arguments] = ShareButton::mailCommand(real);
    EXPECT_EQ(program, "xdg-email");
    EXPECT_EQ(arguments, (QStringList{"--attach", QString::fromStdString(real.string())}));
}

// With keys on and other applications' keys out of reach the note shows, and goes once they are in reach.
TEST_F(ToolsTest, KeystrokeNoteFollowsTheTrust) {
    auto trusted = std::make_shared<bool>(false);
    settings.showKeys.set(true);
    ToolsView& v = makeView(Palette::darkSet(), [trusted] { return *trusted; });
    auto* note = in<QWidget>(v, "tools.keys.note");
    EXPECT_TRUE(processUntil([&] { return note->isVisible(); }));
    EXPECT_NE(in<QAbstractButton>(v, "tools.keys.permission"), nullptr);
    *trusted = true;
    EXPECT_TRUE(processUntil([&] { return !note->isVisible(); }));

    *trusted = false;
    settings.showKeys.set(false);
    ToolsView& off = makeView(Palette::darkSet(), [trusted] { return *trusted; });
    QTest::qWait(50);
    EXPECT_FALSE(in<QWidget>(off, "tools.keys.note")->isVisible());
}

// The footer's tools link opens the popover, 360 px wide, painted in the panel's palette: judged by the
// pixels the X server shows, in the light and the dark set.
TEST_F(ToolsTest, FooterOpensThePopoverInBothPalettes) {
    settings.drawingBar.set(true);
    settings.autoStopMinutes.set(90);
    for (const Palette* p : {&Palette::lightSet(), &Palette::darkSet()}) {
        SCOPED_TRACE(p->dark ? "dark" : "light");
        Footer footer(*p, model, settings, shell);
        PanelPopover* popover = openPopover(footer);
        ASSERT_NE(popover, nullptr);
        EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
        EXPECT_EQ(popover->width(), ToolsView::popoverWidth);
        auto* tools = popover->findChild<ToolsView*>("ToolsView");
        ASSERT_NE(tools, nullptr);
        EXPECT_TRUE(processUntil([&] { return tools->latestKnown(); }));
        QTest::qWait(100);

        const QRect area = popover->frameGeometry();
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        if (const char* out = std::getenv("LUMBREVIX_SHOTS"))
            shot.save(QString("%1/tools-%2.png").arg(out, p->dark ? "dark" : "light"));
        EXPECT_TRUE(testing::near(testing::pixel(shot, area.width() / 2, 6), p->bg));
        // The drawing switch is on and so is the custom chip (90 min): both in `tileOn`.
        for (const QString id : {"tools.draw", "autostop.Muu…"}) {
            auto* control = in<QWidget>(*tools, id);
            const QRect where(control->mapTo(popover, QPoint(0, 0)), control->size());
            EXPECT_TRUE(testing::contains(shot, p->tileOn, where, 6)) << id.toStdString();
        }
        // The off chip is not chosen: `tile`, and never `tileOn`.
        auto* off = in<QWidget>(*tools, "autostop.Väljas");
        const QRect offArea(off->mapTo(popover, QPoint(0, 0)), off->size());
        EXPECT_TRUE(testing::contains(shot, p->tile, offArea, 6));
        EXPECT_FALSE(testing::contains(shot, p->tileOn, offArea, 2));

        // Opening the custom entry grows the popover so that everything stays inside it.
        const int before = popover->height();
        QTest::mouseClick(in<QAbstractButton>(*tools, "autostop.Muu…"), Qt::LeftButton);
        auto* set = in<QWidget>(*tools, "autostop.set");
        EXPECT_TRUE(processUntil([&] { return popover->height() > before; }));
        EXPECT_TRUE(popover->rect().contains(QRect(set->mapTo(popover, QPoint(0, 0)), set->size())));
        auto* share = in<QWidget>(*tools, "tools.share");
        EXPECT_LE(share->mapTo(popover, QPoint(0, share->height())).y(), popover->height());
        popover->close();
        QCoreApplication::processEvents();
    }
}

// The schedule section in the tools popover as the footer opens it: once a recording with a file to open
// first is scheduled, the waiting lines ("Tühista ajastus", the file's note, "Kuidas see töötab") stand
// together and the popover shrinks to them; cancelling brings the form back.
TEST_F(ToolsTest, TheScheduledLinesStandTogetherInThePopover) {
    const auto page = dir.path() / "page.html";
    testing::writeText(page, "<p>x</p>");
    Footer footer(Palette::darkSet(), model, settings, shell);
    PanelPopover* popover = openPopover(footer);
    ASSERT_NE(popover, nullptr);
    auto* picker = popover->findChild<SchedulePicker*>();
    ASSERT_NE(picker, nullptr);
    SchedulePicker::Desktop desktop;
    desktop.chooseFile = [&](QWidget*) { return QString::fromStdString(page.string()); };
    picker->setDesktop(std::move(desktop));
    const auto click = [&](const char* name) {
        auto* button = in<QAbstractButton>(*picker, name);
        ASSERT_TRUE(button && button->isVisibleTo(picker)) << name;
        button->click();
        QCoreApplication::processEvents();
    };
    click("schedule.open.toggle");
    click("schedule.open.file");
    ASSERT_TRUE(processUntil([&] {
        auto* kind = picker->findChild<QWidget*>("schedule.open.kind");
        return kind && kind->isVisibleTo(picker);
    }));
    const int editing = popover->height();
    click("schedule.set");
    ASSERT_TRUE(ScheduleCenter::shared().at().has_value());
    EXPECT_TRUE(processUntil([&] { return popover->height() < editing; }));
    QTest::qWait(50);
    EXPECT_TRUE(in<QWidget>(*picker, "schedule.pending.kind")->isVisibleTo(picker));
    EXPECT_LE(testing::widestBand(picker), 12);
    auto* share = in<QWidget>(*popover, "tools.share");
    EXPECT_LE(share->mapTo(popover, QPoint(0, share->height())).y(), popover->height());
    click("schedule.cancel");
    EXPECT_FALSE(ScheduleCenter::shared().at().has_value());
    popover->close();
    QCoreApplication::processEvents();
}

// Wherever the panel's footer is, the popover opens on the screen: below its link, or above it where the
// screen has no room below; opening the custom entry keeps it there.
TEST_F(ToolsTest, ThePopoverStaysOnItsScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QPoint corner : {QPoint(0, 0), QPoint(0, 1), QPoint(1, 1)}) {
        SCOPED_TRACE(corner.x() * 10 + corner.y());
        Footer footer(Palette::darkSet(), model, settings, shell);
        footer.resize(460, footer.sizeHint().height());
        footer.move(room.left() + corner.x() * (room.width() - footer.width()),
                    room.top() + corner.y() * (room.height() - footer.height()));
        footer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer));
        auto* link = in<QAbstractButton>(footer, "link.Tööriistad");
        QTest::mouseClick(link, Qt::LeftButton);
        PanelPopover* popover = footer.toolsPopover();
        ASSERT_NE(popover, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
        QTest::mouseClick(popover->findChild<QAbstractButton*>("autostop.Muu…"), Qt::LeftButton);
        QTest::qWait(50);
        QCoreApplication::processEvents();
        EXPECT_TRUE(room.contains(popover->frameGeometry())) << popover->frameGeometry().y() << "+"
                                                              << popover->frameGeometry().height();
        const QRect linkArea(link->mapToGlobal(QPoint(0, 0)), link->size());
        EXPECT_FALSE(popover->frameGeometry().intersects(linkArea));
        popover->close();
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace korvanto
