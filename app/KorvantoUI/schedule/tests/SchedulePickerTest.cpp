// The tools popover's scheduling section on the test display, on a fixed clock in Tallinn's zone: the
// form and its problems, the end following the start, Return in the time field, the pending lines and
// the cancel, the open-before-recording disclosure (links typed, pasted and refused, chosen entries and
// files, the lead and window preferences, hand-edited values) and the warnings for each kind of target.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/schedule/SchedulePicker.h"
#include "platform/desktop/DisplayWake.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

const QTimeZone tallinn("Europe/Tallinn");

ScheduleDate local(const char* text) {
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
    time.setTimeZone(tallinn);
    return ScheduleDate(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

class SchedulePickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        Localizer::shared().setLanguage("et");
        scope.emplace(QtExecutor::make());
        center = std::make_unique<ScheduleCenter>();
        center->now = [this] { return now; };
        center->keepAwake = [this] {
            ++awakeTaken;
            return std::shared_ptr<void>(new int(0), [this](void* token) {
                delete static_cast<int*>(token);
                ++awakeReleased;
            });
        };
    }
    void TearDown() override {
        picker.reset();
        if (center) center->cancel(true);
        center.reset();
        scope.reset();
    }
    SchedulePicker& make() {
        picker = std::make_unique<SchedulePicker>(Palette::darkSet(), settings, *center);
        SchedulePicker::Desktop desktop;
        desktop.now = [this] { return now; };
        desktop.zone = [] { return tallinn; };
        desktop.clipboardText = [this] { return clipboard; };
        desktop.chooseApp = [this](QWidget*) { return chosenApp; };
        desktop.chooseFile = [this](QWidget*) { return chosenFile; };
        desktop.onBattery = [this] { return battery; };
        desktop.zoomInstalled = [this] { return zoom; };
        desktop.openGuide = [this](const std::string& url) { guides.push_back(url); };
        picker->setDesktop(std::move(desktop));
        picker->setFixedWidth(332);
        picker->show();
        return *picker;
    }
    template <class W = QWidget>
    W* in(const char* name) {
        auto* found = picker->findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) { return in<QLabel>(name)->text(); }
    bool shows(const char* name) { return in(name)->isVisibleTo(picker.get()); }
    void click(const char* name) { in<QAbstractButton>(name)->click(); }
    QString shownTime(const char* name) { return in<QTimeEdit>(name)->time().toString("HH:mm"); }

    std::vector<std::string> guides;
    std::optional<MainExecutor::Scope> scope;
    MemoryDefaultsStore store;
    AppSettings settings{store};
    std::unique_ptr<ScheduleCenter> center;
    std::unique_ptr<SchedulePicker> picker;
    ScheduleDate now = local("2026-06-10 14:03:20");
    int awakeTaken = 0, awakeReleased = 0;
    std::optional<QString> clipboard, chosenApp, chosenFile;
    bool battery = false, zoom = true;
    testing::TempDir dir;
};

TEST_F(SchedulePickerTest, TheFormSchedulesAndThePendingLinesCancel) {
    make();
    EXPECT_EQ(shownTime("schedule.time"), "14:15");
    EXPECT_EQ(shownTime("schedule.end.time"), "15:15");
    EXPECT_FALSE(in<QCheckBox>("schedule.end.toggle")->isChecked());
    EXPECT_FALSE(in("schedule.end.time")->isEnabled());
    EXPECT_FALSE(shows("schedule.status"));
    EXPECT_FALSE(shows("schedule.cancel"));

    click("schedule.end.toggle");
    click("schedule.set");
    EXPECT_EQ(center->at(), local("2026-06-10 14:15:00"));
    EXPECT_EQ(center->endAt(), local("2026-06-10 15:15:00"));
    EXPECT_FALSE(center->plan());
    EXPECT_EQ(awakeTaken, 1);
    EXPECT_TRUE(shows("schedule.cancel"));
    EXPECT_FALSE(shows("schedule.set"));
    EXPECT_EQ(text("schedule.status"), "Salvestus algab täna kell 14:15 · 12 min pärast");
    EXPECT_EQ(text("schedule.end.status"), "Lõpetab ise kell 15:15.");
    EXPECT_FALSE(shows("schedule.open.status"));

    now = local("2026-06-10 15:00:00");
    click("schedule.cancel");
    EXPECT_FALSE(center->at());
    EXPECT_EQ(awakeReleased, 1);
    EXPECT_TRUE(shows("schedule.set"));
    EXPECT_EQ(shownTime("schedule.time"), "15:15") << "a fresh offer";
    EXPECT_EQ(shownTime("schedule.end.time"), "16:15");
    EXPECT_FALSE(in<QCheckBox>("schedule.end.toggle")->isChecked());

    // Return in the time field schedules; typing in it does not.
    auto* time = in<QTimeEdit>("schedule.time");
    time->setFocus();
    QTest::keyClick(time, Qt::Key_Up);
    EXPECT_FALSE(center->at());
    QTest::keyClick(time, Qt::Key_Return);
    EXPECT_EQ(center->at(), local("2026-06-10 16:15:00"));
}

// In each language, while editing (the open section shown) and while waiting with a file to open first:
// no text is cut, and the waiting lines ("Tühista ajastus", the file's note, "Kuidas see töötab") stand
// together without empty bands.
TEST_F(SchedulePickerTest, NoTextIsCutAndTheWaitingLinesStandTogetherInAnyLanguage) {
    const auto page = dir.path() / "page.html";
    std::ofstream(page) << "<p>x</p>";
    for (const char* language : {"et", "en", "es"}) {
        SCOPED_TRACE(language);
        Localizer::shared().setLanguage(language);
        make();
        click("schedule.open.toggle");
        chosenFile = QString::fromStdString(page.string());
        click("schedule.open.file");
        ASSERT_TRUE(testing::processUntil([&] { return shows("schedule.open.kind"); }));
        picker->adjustSize();
        // The wrapped lines are laid out again in later turns of the event loop; a busy machine may
        // need several. A text that is really cut stays so.
        testing::processUntil([&] { return testing::cutTexts(picker.get()).empty(); }, std::chrono::seconds(2));
        EXPECT_EQ(testing::cutTexts(picker.get()), std::vector<std::string>{}) << "editing";
        click("schedule.set");
        ASSERT_TRUE(center->at());
        ASSERT_TRUE(testing::processUntil([&] { return picker->height() < picker->sizeHint().height() + 2; }));
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        EXPECT_TRUE(shows("schedule.pending.kind"));
        EXPECT_EQ(testing::cutTexts(picker.get()), std::vector<std::string>{}) << "waiting";
        EXPECT_LE(testing::widestBand(picker.get()), 12);
        click("schedule.cancel");
        picker.reset();
    }
    Localizer::shared().setLanguage("et");
}

TEST_F(SchedulePickerTest, ProblemsTheirClearingAndTheEndFollowingTheStart) {
    make();
    auto* time = in<QTimeEdit>("schedule.time");
    auto* end = in<QTimeEdit>("schedule.end.time");
    // A time already past today proposes tomorrow; choosing today again is refused when confirmed.
    time->setTime(QTime(14, 0));
    EXPECT_EQ(picker->day(), ScheduleDay::tomorrow);
    EXPECT_EQ(end->time(), QTime(15, 15)) << "the end stays after the start";
    click("seg.Täna");
    click("schedule.set");
    EXPECT_FALSE(center->at());
    EXPECT_TRUE(shows("schedule.problem"));
    EXPECT_EQ(text("schedule.problem"), "See kellaaeg on täna juba möödas. Vali hilisem aeg või „Homme“.");
    click("schedule.end.toggle");
    EXPECT_FALSE(shows("schedule.problem")) << "the next edit clears it";

    time->setTime(QTime(15, 30));
    EXPECT_EQ(end->time(), QTime(16, 30));
    time->setTime(QTime(13, 0));
    EXPECT_EQ(end->time(), QTime(16, 30));
    time->setTime(QTime(23, 30));
    EXPECT_EQ(end->time(), QTime(0, 30));
    click("schedule.set");
    EXPECT_FALSE(center->at());
    EXPECT_EQ(text("schedule.problem"), "Lõpuaeg peab olema samal päeval pärast algusaega (23:30). Vali hilisem lõpuaeg.");
    end->setTime(QTime(23, 45));
    EXPECT_FALSE(shows("schedule.problem"));
    click("schedule.set");
    EXPECT_EQ(center->at(), local("2026-06-10 23:30:00"));
    EXPECT_EQ(center->endAt(), local("2026-06-10 23:45:00"));

}

// The guide's link opens the installed help page of the interface language.
TEST_F(SchedulePickerTest, TheGuideLinkOpensTheHelpPageOfTheLanguage) {
    for (const std::string language : {"et", "es", "en"}) {
        Localizer::shared().setLanguage(language);
        make();
        click("schedule.open.toggle");
        auto* toggle = picker->findChild<QAbstractButton*>("schedule.how.toggle");
        ASSERT_TRUE(toggle);
        toggle->click();
        QAbstractButton* link = nullptr;
        for (auto* b : picker->findChildren<QAbstractButton*>("schedule.how.guide"))
            if (b->isVisibleTo(picker.get())) link = b;
        ASSERT_TRUE(link) << language;
        guides.clear();
        link->click();
        ASSERT_EQ(guides.size(), 1u) << language;
        EXPECT_EQ(guides[0], ScheduleOpen::guideURL(language).value_or("")) << language;
        EXPECT_NE(guides[0].find("/" + language + "/"), std::string::npos) << guides[0];
    }
}

TEST_F(SchedulePickerTest, TheOpenSectionItsLinksAndItsPreferences) {
    make();
    EXPECT_FALSE(shows("schedule.open.link"));
    EXPECT_EQ(in<QPushButton>("schedule.open.toggle")->accessibleName(), "Ava enne salvestust (Zoom, link, fail)…");
    click("schedule.open.toggle");
    ASSERT_TRUE(shows("schedule.open.link"));
    EXPECT_FALSE(shows("schedule.open.clear"));
    EXPECT_FALSE(shows("schedule.open.lead"));

    auto* link = in<QLineEdit>("schedule.open.link");
    link->setFocus();
    QTest::keyClicks(link, "javascript:alert(1)");
    EXPECT_FALSE(shows("schedule.open.problem")) << "no message while typing";
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_TRUE(shows("schedule.open.problem"));
    EXPECT_FALSE(picker->target());
    link->clear();
    QTest::keyClicks(link, "meet.google.com/abc-defg-hij");
    ASSERT_TRUE(picker->target());
    EXPECT_EQ(picker->target()->url, "https://meet.google.com/abc-defg-hij");
    EXPECT_FALSE(shows("schedule.open.problem"));
    EXPECT_EQ(in<QPushButton>("schedule.open.toggle")->accessibleName(), "Avan enne: Google Meeti koosolek");
    EXPECT_TRUE(shows("schedule.open.clear"));
    EXPECT_TRUE(shows("schedule.open.kind"));
    EXPECT_FALSE(shows("schedule.open.battery"));

    // Pasted: a Zoom link without the Zoom client warns; on battery the battery line shows.
    battery = true;
    zoom = false;
    clipboard = "  https://us02web.zoom.us/j/123456789?pwd=x \n";
    click("schedule.open.paste");
    EXPECT_EQ(picker->target()->url, "https://us02web.zoom.us/j/123456789?pwd=x");
    EXPECT_TRUE(shows("schedule.open.battery"));
    EXPECT_EQ(text("schedule.open.battery"), "Arvuti töötab praegu akult — ühenda laadija.");
    EXPECT_EQ(text("schedule.open.kind"),
              "Zoomi rakendust selles arvutis ei ole: link avaneb brauseris ja võib jääda klõpsu ootama.");
    clipboard.reset();
    click("schedule.open.paste");  // an empty clipboard changes nothing
    EXPECT_EQ(picker->target()->url, "https://us02web.zoom.us/j/123456789?pwd=x");

    // A chosen file; an entry that is no application is refused with the link message.
    battery = false;
    const auto page = dir.path() / "page.html";
    std::ofstream(page) << "<p>x</p>";
    chosenFile = QString::fromStdString(page.string());
    click("schedule.open.file");
    EXPECT_EQ(ScheduleOpen::kind(*picker->target()), ScheduleOpen::Kind::file);
    EXPECT_EQ(text("schedule.open.kind"), "Fail avaneb oma rakenduses; video ei pruugi ise mängima hakata.");
    const auto notApp = dir.path() / "link.desktop";
    std::ofstream(notApp) << "[Desktop Entry]\nType=Link\nName=x\nURL=https://example.org\n";
    chosenApp = QString::fromStdString(notApp.string());
    click("schedule.open.app");
    EXPECT_EQ(ScheduleOpen::kind(*picker->target()), ScheduleOpen::Kind::file) << "kept";
    EXPECT_TRUE(shows("schedule.open.problem"));
    const auto app = dir.path() / "viewer.desktop";
    std::ofstream(app) << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true\n";
    chosenApp = QString::fromStdString(app.string());
    click("schedule.open.app");
    EXPECT_EQ(ScheduleOpen::kind(*picker->target()), ScheduleOpen::Kind::app);
    EXPECT_FALSE(shows("schedule.open.problem"));
    EXPECT_FALSE(shows("schedule.open.kind"));
    QTest::keyClicks(link, "x y");  // unreadable typing leaves an application in place
    link->clear();
    QTest::keyClicks(link, " ");
    EXPECT_EQ(ScheduleOpen::kind(*picker->target()), ScheduleOpen::Kind::app);

    // The lead and the window choice are preferences; hand-edited values read as defaults or bounds.
    EXPECT_EQ(picker->lead(), 60);
    EXPECT_TRUE(picker->recordWindow());
    click("seg.30 s");
    EXPECT_EQ(store.object("scheduleOpenLead"), DefaultsValue(30.0));
    in<Switch>("schedule.open.window")->click();
    EXPECT_EQ(store.object("scheduleRecordWindow"), DefaultsValue(false));
    struct Stored {
        DefaultsValue value;
        double lead;
    };
    for (const Stored& s : {Stored{DefaultsValue("abc"), 60}, Stored{DefaultsValue(-5.0), 0},
                            Stored{DefaultsValue(1e308), 300}, Stored{DefaultsValue(std::int64_t(120)), 120}})
    {
        store.set("scheduleOpenLead", s.value);
        EXPECT_EQ(picker->lead(), s.lead);
    }
    store.set("scheduleRecordWindow", DefaultsValue("no"));
    EXPECT_TRUE(picker->recordWindow());
    store.set("scheduleRecordWindow", DefaultsValue(false));
    store.set("scheduleOpenLead", DefaultsValue(120.0));

    // Scheduled with the target: the plan carries the lead and the window choice; pending lines name it.
    click("schedule.set");
    ASSERT_TRUE(center->plan());
    EXPECT_EQ(center->plan()->lead, 120);
    EXPECT_FALSE(center->plan()->recordWindow);
    EXPECT_EQ(text("schedule.open.status"), "Avan kell 14:13: Viewer");
    EXPECT_TRUE(shows("schedule.pending.preflight"));
    EXPECT_FALSE(shows("schedule.pending.kind")) << "an application has no warning of its own";
    EXPECT_TRUE(text("schedule.status").startsWith("Salvestus algab täna kell 14:15"));
    click("schedule.cancel");
    EXPECT_TRUE(picker->target()) << "the target stays for the next schedule";
    click("schedule.open.clear");
    EXPECT_FALSE(picker->target());
    EXPECT_FALSE(shows("schedule.open.clear"));
}

TEST(SchedulePowerTest, BatteryFromThePowerSupplyFolder) {
    testing::TempDir dir;
    auto supply = [&](const char* name, std::map<std::string, std::string> files) {
        std::filesystem::create_directories(dir.path() / name);
        for (const auto& [file, value] : files) std::ofstream(dir.path() / name / file) << value << "\n";
    };
    EXPECT_FALSE(DisplayWake::onBattery(dir.path() / "missing"));
    supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}});
    EXPECT_TRUE(DisplayWake::onBattery(dir.path()));
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    EXPECT_FALSE(DisplayWake::onBattery(dir.path()));
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    EXPECT_TRUE(DisplayWake::onBattery(dir.path()));
}

}  // namespace
}  // namespace korvanto
