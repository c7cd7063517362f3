// The picture rows of the setup view and the series footer: typed numbers and their snapping, the
// choices and their grabbed colours, the arrangements a narrow width forces, and a real series started,
// followed and stopped from the footer of the panel.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoApp/pictures/PictureTimer.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/PanelViews.h"
#include "app/KorvantoUI/panel/PictureRows.h"
#include "app/KorvantoUI/panel/SeriesFooter.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/panel/tests/StandInModel.h"
#include "app/KorvantoUI/pictures/PictureDesk.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::contains;
using testing::grabbed;
using testing::processUntil;

class PictureRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        Localizer::shared().setLanguage("et");
    }
    void TearDown() override { host.reset(); }

    // Shows `row` alone in a window `width` wide.
    template <class Row>
    Row* show(Row* row, int width = 432) {
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        row->setParent(host.get());
        layout->addWidget(row);
        layout->addStretch(1);
        host->resize(width, 300);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        activate(host.get());
        return row;
    }
    void settle() {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }
    void activate(QWidget* window) {
        window->activateWindow();
        processUntil([&] { return QApplication::activeWindow() == window; }, std::chrono::seconds(2));
        settle();
    }
    template <class T = QWidget>
    T* find(const char* name) {
        return host->findChild<T*>(name);
    }
    bool shown(const char* name) {
        QWidget* widget = find(name);
        return widget && widget->isVisible();
    }
    bool chosen(const char* name) { return find(name)->property("selected").toBool(); }
    void click(const char* name) {
        QTest::mouseClick(find(name), Qt::LeftButton);
        settle();
    }
    void type(const char* field, const QString& text, Qt::Key key = Qt::Key_Return) {
        auto* edit = find<QLineEdit>(field);
        edit->setFocus();
        edit->selectAll();
        edit->insert(text);  // typed (the test's key clicks know only ASCII)
        QTest::keyClick(edit, key);
        settle();
    }

    MemoryDefaultsStore store;
    AppSettings settings{store};
    Palette p = Palette::darkSet();
    std::unique_ptr<QWidget> host;
};

TEST_F(PictureRowsTest, FormatRowChoosesAndExplains) {
    show(new PictureFormatRow(p, settings));
    EXPECT_TRUE(chosen("pictureFormat.png"));
    EXPECT_FALSE(chosen("pictureFormat.jpg"));
    EXPECT_EQ(find<QAbstractButton>("pictureFormat.png")->text(), "PNG");
    EXPECT_EQ(find<QLabel>("pictureFormat.hint")->text(), "Terav, iga piksel täpselt");
    EXPECT_TRUE(contains(grabbed(find("pictureFormat.png")), p.tileOn, {}, 6));
    click("pictureFormat.jpg");
    EXPECT_EQ(settings.pictureFormat(), PictureFormat::jpg);
    EXPECT_EQ(find<QLabel>("pictureFormat.hint")->text(), "Väiksem fail, sobib saatmiseks");
    EXPECT_EQ(find("pictureFormat.jpg")->property("value").toString(), "valitud");
    EXPECT_TRUE(contains(grabbed(find("pictureFormat.jpg")), p.tileOn, {}, 6));
    EXPECT_FALSE(contains(grabbed(find("pictureFormat.png")), p.tileOn, {}, 6));
}

TEST_F(PictureRowsTest, TimerRowCustomDelayTakesTypedTextOrSnapsBack) {
    show(new PictureTimerRow(p, settings));
    EXPECT_TRUE(chosen("pictureDelay.0"));
    EXPECT_FALSE(shown("pictureDelay.editor"));
    EXPECT_EQ(find<QLabel>("pictureDelay.hint")->text(), "Pilt tehakse kohe");

    click("pictureDelay.custom");
    EXPECT_EQ(settings.pictureDelay(), 15);
    EXPECT_TRUE(shown("pictureDelay.editor"));
    EXPECT_EQ(find<QLineEdit>("pictureDelay.seconds")->text(), "15");
    EXPECT_TRUE(processUntil([&] { return find("pictureDelay.seconds")->hasFocus(); }, std::chrono::seconds(1)));
    EXPECT_TRUE(chosen("pictureDelay.custom"));
    EXPECT_EQ(find("pictureDelay.custom")->property("value").toString(), "15 s, valitud");
    for (const char* id : {"pictureDelay.0", "pictureDelay.3", "pictureDelay.5", "pictureDelay.10"})
        EXPECT_FALSE(chosen(id)) << id;

    struct Case {
        const char* typed;
        int seconds;
    };
    // Each case starts from 7; an unusable text changes nothing and the field shows 7 again.
    const Case cases[] = {{"7", 7},  {"12,5", 12}, {"12.5", 12}, {"5 sekundit", 5}, {"-3", 3}, {"0", 1},
                          {"90", 60}, {"00005", 60}, {"abc", 7},  {"", 7},           {"\u0663", 60}};
    for (const auto& c : cases) {
        type("pictureDelay.seconds", "7");
        type("pictureDelay.seconds", QString::fromUtf8(c.typed));
        EXPECT_EQ(settings.pictureCustomDelay(), c.seconds) << c.typed;
        EXPECT_EQ(settings.pictureDelay(), c.seconds) << c.typed;
        EXPECT_EQ(find<QLineEdit>("pictureDelay.seconds")->text(), QString::number(c.seconds)) << c.typed;
    }
    // Focus loss takes the text too.
    auto* field = find<QLineEdit>("pictureDelay.seconds");
    field->setFocus();
    field->setText("9");
    field->clearFocus();
    settle();
    EXPECT_EQ(settings.pictureDelay(), 9);

    // The arrow keys and the stepper stay within 1…60.
    type("pictureDelay.seconds", "60", Qt::Key_Up);
    EXPECT_EQ(settings.pictureDelay(), 60);
    EXPECT_FALSE(find("pictureDelay.stepper.up")->isEnabled());
    type("pictureDelay.seconds", "1", Qt::Key_Down);
    EXPECT_EQ(settings.pictureDelay(), 1);
    click("pictureDelay.stepper.up");
    EXPECT_EQ(settings.pictureDelay(), 2);
    EXPECT_EQ(settings.pictureCustomDelay(), 2);
    EXPECT_EQ(field->text(), "2");
}

TEST_F(PictureRowsTest, TimerRowChoiceWinsOverTheFieldAndANewShowingFollowsTheStoredDelay) {
    show(new PictureTimerRow(p, settings));
    click("pictureDelay.custom");
    // Typing 5 while editing keeps the custom button chosen while the row stays on screen.
    type("pictureDelay.seconds", "5");
    EXPECT_EQ(settings.pictureDelay(), 5);
    EXPECT_TRUE(chosen("pictureDelay.custom"));
    EXPECT_FALSE(chosen("pictureDelay.5"));
    // Shown anew (as when the setup view comes back to picture mode).
    QWidget* row = find("PictureTimerRow");
    row->hide();
    row->show();
    settle();
    EXPECT_TRUE(chosen("pictureDelay.5"));
    EXPECT_FALSE(shown("pictureDelay.editor"));

    // A choice clicked while the field holds typed text: the text is kept as the custom delay, the choice holds.
    click("pictureDelay.custom");
    auto* field = find<QLineEdit>("pictureDelay.seconds");
    ASSERT_TRUE(processUntil([&] { return field->hasFocus(); }, std::chrono::seconds(1)));
    field->selectAll();
    QTest::keyClicks(field, "8");
    click("pictureDelay.3");
    EXPECT_EQ(settings.pictureDelay(), 3);
    EXPECT_EQ(settings.pictureCustomDelay(), 8);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_TRUE(chosen("pictureDelay.3"));
    EXPECT_FALSE(shown("pictureDelay.editor"));
}

TEST_F(PictureRowsTest, TimerHintFollowsModeAndNarrowRowsStackTheEditor) {
    settings.pictureDelay.set(12);
    auto* row = show(new PictureTimerRow(p, settings));
    EXPECT_TRUE(shown("pictureDelay.editor"));  // a stored custom delay brings the editor back
    EXPECT_EQ(find<QLabel>("pictureDelay.hint")->text(), "Jõuad avada menüü");
    settings.mode.set(RecordMode::window);
    settle();
    EXPECT_EQ(find<QLabel>("pictureDelay.hint")->text(), "Menüü jaoks vali Kogu ekraan või Ala");
    settings.mode.set(RecordMode::area);
    settle();
    EXPECT_EQ(find<QLabel>("pictureDelay.hint")->text(), "Jõuad avada menüü");

    auto* fit = find<FitBox>("pictureDelay.fit");
    host->resize(700, 300);
    settle();
    EXPECT_TRUE(fit->inRow());
    const int wideHeight = row->height();
    host->resize(300, 300);
    settle();
    EXPECT_FALSE(fit->inRow());
    EXPECT_GT(find("pictureDelay.hint")->y(), find("pictureDelay.editor")->y());
    EXPECT_GT(row->sizeHint().height(), wideHeight);
}

TEST_F(PictureRowsTest, SeriesRowTypedIntervalsSteppersAndQuickChoices) {
    show(new PictureSeriesRow(p, settings));
    EXPECT_FALSE(find<QCheckBox>("series.on")->isChecked());
    EXPECT_FALSE(shown("series.stop"));
    EXPECT_FALSE(shown("series.sentence"));

    // Text that does not read as a 64-bit number changes nothing, series mode included.
    struct Case {
        const char* typed;
        int interval;
        bool on;
    };
    const Case cases[] = {{"letters", 10, false}, {"1234567890123456789012345", 10, false}, {"\u0663", 10, false},
                          {"0", 1, true},          {"5000", 3600, true},                     {"1,5", 15, true},
                          {"-7", 7, true}};
    for (const auto& c : cases) {
        type("series.seconds", QString::fromUtf8(c.typed));
        EXPECT_EQ(settings.seriesInterval(), c.interval) << c.typed;
        EXPECT_EQ(settings.seriesOn(), c.on) << c.typed;
        EXPECT_EQ(find<QLineEdit>("series.seconds")->text(), QString::number(c.interval)) << c.typed;
    }
    EXPECT_TRUE(shown("series.stop"));
    EXPECT_TRUE(shown("series.sentence"));

    // The stepper leaves text being typed alone; leaving the field takes that text.
    auto* field = find<QLineEdit>("series.seconds");
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "42");
    click("series.stepper.up");
    EXPECT_EQ(settings.seriesInterval(), 8);
    EXPECT_EQ(field->text(), "42");
    field->clearFocus();
    settle();
    EXPECT_EQ(settings.seriesInterval(), 42);

    // A quick choice sets the interval and switches the series on; the chosen pill is drawn chosen.
    settings.seriesOn.set(false);
    click("series.quick.30");
    EXPECT_EQ(settings.seriesInterval(), 30);
    EXPECT_TRUE(settings.seriesOn());
    EXPECT_TRUE(chosen("series.quick.30"));
    EXPECT_FALSE(chosen("series.quick.10"));
    EXPECT_TRUE(contains(grabbed(find("series.quick.30")), p.tileOn, {}, 6));
    EXPECT_FALSE(contains(grabbed(find("series.quick.10")), p.tileOn, {}, 6));
    EXPECT_EQ(find<QLabel>("series.sentence")->text().toStdString(),
              SeriesStart::plan(settings).sentence(settings.pictureDelay()));
}

TEST_F(PictureRowsTest, SeriesQuickChoicesDropFromTheEndAsTheRowNarrows) {
    show(new PictureSeriesRow(p, settings), 900);
    const auto visible = [&] {
        std::vector<int> shownValues;
        for (int value : {5, 10, 30, 60})
            if (shown(QStringLiteral("series.quick.%1").arg(value).toUtf8().constData())) shownValues.push_back(value);
        return shownValues;
    };
    EXPECT_EQ(visible(), (std::vector<int>{5, 10, 30, 60}));
    auto* pills = find<QuickPills>("series.quick");
    std::vector<std::vector<int>> seen{visible()};
    for (int width = 900; width >= 250; width -= 10) {
        host->resize(width, 300);
        settle();
        if (visible() != seen.back()) seen.push_back(visible());
        // Nothing shown sticks out of the row.
        for (int value : visible()) {
            QWidget* pill = find(QStringLiteral("series.quick.%1").arg(value).toUtf8().constData());
            EXPECT_LE(pill->mapTo(host.get(), QPoint(pill->width(), 0)).x(), host->width()) << width;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{5, 10, 30, 60}, {5, 10, 30}, {5, 10}, {}}));
    EXPECT_EQ(pills->shownCount(), 0);
    EXPECT_EQ(QuickPills::fitting({40, 40, 40, 40}, 4, 130), 3);
    EXPECT_EQ(QuickPills::fitting({40, 40, 40, 40}, 4, 83), 0);  // one pill alone is never offered
}

TEST_F(PictureRowsTest, SeriesEndRuleShowsItsStepperAndKeepsValuesWhenOff) {
    settings.seriesOn.set(true);
    show(new PictureSeriesRow(p, settings));
    EXPECT_FALSE(shown("series.count"));
    EXPECT_FALSE(shown("series.minutes"));
    auto* stop = find<QComboBox>("series.stop");
    EXPECT_EQ(stop->currentText(), "lõpetan ise");
    stop->setCurrentIndex(1);
    Q_EMIT stop->activated(1);
    settle();
    EXPECT_EQ(settings.seriesStop(), SeriesStop::count);
    EXPECT_TRUE(shown("series.count"));
    EXPECT_EQ(find<QLineEdit>("series.count.field")->text(), "100");
    EXPECT_EQ(find<QLabel>("series.count.unit")->text(), "pilti");
    click("series.count.stepper.down");
    EXPECT_EQ(settings.seriesCount(), 99);
    EXPECT_NE(find<QLabel>("series.sentence")->text().indexOf("99"), -1);
    stop->setCurrentIndex(2);
    Q_EMIT stop->activated(2);
    settle();
    EXPECT_FALSE(shown("series.count"));
    EXPECT_TRUE(shown("series.minutes"));
    EXPECT_EQ(find<QLineEdit>("series.minutes.field")->text(), "60");
    EXPECT_EQ(find<QLabel>("series.minutes.unit")->text(), "min");

    // Off hides the lines, the values stay.
    click("series.on");
    EXPECT_FALSE(settings.seriesOn());
    EXPECT_FALSE(shown("series.stop"));
    EXPECT_EQ(settings.seriesStop(), SeriesStop::minutes);
    EXPECT_EQ(settings.seriesCount(), 99);
    // The keep-awake box.
    settings.seriesOn.set(true);
    settle();
    EXPECT_TRUE(find<QCheckBox>("series.awake")->isChecked());
    click("series.awake");
    EXPECT_FALSE(settings.seriesKeepAwake());
}

TEST_F(PictureRowsTest, MarkupAndShutterSoundBoxes) {
    int plays = 0;
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    auto* markup = new PictureMarkupRow(p, settings, host.get());
    layout->addWidget(markup);
    layout->addWidget(new ShutterSoundRow(p, settings, [&] { ++plays; }, host.get()));
    host->resize(432, 200);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    activate(host.get());
    EXPECT_FALSE(find<QCheckBox>("pictureMarkup.toggle")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("shutterSound.toggle")->isChecked());

    click("shutterSound.toggle");  // off: silent
    EXPECT_FALSE(settings.shutterSound());
    EXPECT_EQ(plays, 0);
    click("shutterSound.toggle");  // on: one sample
    EXPECT_TRUE(settings.shutterSound());
    EXPECT_EQ(plays, 1);

    click("pictureMarkup.text");  // the wrapped text switches the box too
    EXPECT_TRUE(settings.pictureMarkup());
    EXPECT_TRUE(find<QCheckBox>("pictureMarkup.toggle")->isChecked());
    host->resize(260, 200);
    settle();
    auto* text = find<QLabel>("pictureMarkup.text");
    EXPECT_GT(text->height(), QFontMetrics(text->font()).height() * 3 / 2);  // wrapped onto a second line
}

// The end rule's number is typed like the interval; its arrows keep their place as the number gets
// shorter, so a held arrow goes on repeating under the pointer.
TEST_F(PictureRowsTest, SeriesEndNumbersAreTypedAndTheirArrowsStayPut) {
    settings.seriesOn.set(true);
    settings.seriesStop.set(SeriesStop::count);
    settings.seriesCount.set(10);
    show(new PictureSeriesRow(p, settings));
    QWidget* down = find("series.count.stepper.down");
    const QPoint arrow = down->mapTo(host.get(), QPoint(0, 0));
    click("series.count.stepper.down");
    EXPECT_EQ(settings.seriesCount(), 9);
    EXPECT_EQ(find<QLineEdit>("series.count.field")->text(), "9");
    EXPECT_EQ(down->mapTo(host.get(), QPoint(0, 0)), arrow);

    struct Case {
        const char* field;
        const char* typed;
        int count, minutes;
        const char* shown;
        const char* unit;
    };
    const Case cases[] = {
        {"series.count.field", "250", 250, 60, "250", "pilti"},
        {"series.count.field", "1", 1, 60, "1", "pilt"},
        {"series.count.field", "letters", 1, 60, "1", "pilt"},  // not a number: kept
        {"series.count.field", "123456", 99999, 60, "99999", "pilti"},
        {"series.count.field", "0", 1, 60, "1", "pilt"},
        {"series.minutes.field", "90", 1, 90, "90", "min"},
        {"series.minutes.field", "20000", 1, 10080, "10080", "min"},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.field) == "series.minutes.field" && settings.seriesStop() != SeriesStop::minutes) {
            settings.seriesStop.set(SeriesStop::minutes);
            settle();
        }
        type(c.field, QString::fromUtf8(c.typed));
        EXPECT_EQ(settings.seriesCount(), c.count) << c.typed;
        EXPECT_EQ(settings.seriesMinutes(), c.minutes) << c.typed;
        EXPECT_EQ(find<QLineEdit>(c.field)->text(), c.shown) << c.typed;
        const std::string unit = std::string(c.field).replace(std::string(c.field).find("field"), 5, "unit");
        EXPECT_EQ(find<QLabel>(unit.c_str())->text(), c.unit) << c.typed;
    }
    EXPECT_NE(find<QLabel>("series.sentence")->text().indexOf("10080 min"), -1);
    // Up and Down in the field step from what was typed.
    auto* minutes = find<QLineEdit>("series.minutes.field");
    type("series.minutes.field", "42", Qt::Key_Up);
    EXPECT_EQ(settings.seriesMinutes(), 43);
    EXPECT_EQ(minutes->text(), "43");
    QTest::keyClick(minutes, Qt::Key_Down);
    QTest::keyClick(minutes, Qt::Key_Down);
    settle();
    EXPECT_EQ(settings.seriesMinutes(), 41);
}

// ---- The panel with its picture rows and the series footer, on a real series ----

class SeriesPanelTest : public PictureRowsTest {
protected:
    void SetUp() override {
        PictureRowsTest::SetUp();
        if (IsSkipped()) return;
        scope.emplace(QtExecutor::make());
        settings.saveFolder.set(dir.path() / "Salvestused");
        settings.photoMode.set(true);
        otherPanel = std::make_unique<QWidget>();
        PictureDesk::Context context;
        context.settings = &settings;
        context.shell = &shell;
        context.panel = [this] { return otherPanel.get(); };
        context.beep = [this] { ++beeps; };
        desk = std::make_unique<PictureDesk>(context);
        desk->install();
        FileReveal files{[this](const std::vector<std::filesystem::path>& paths) { revealed = paths; },
                         [] { return QString("Failid"); }};
        panel = std::make_unique<PanelView>(p, model, settings, shell, files);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        activate(panel.get());
    }
    void TearDown() override {
        panel.reset();
        desk.reset();
        otherPanel.reset();
        scope.reset();
        PictureRowsTest::TearDown();
    }
    template <class T = QWidget>
    T* in(const char* name) {
        return panel->findChild<T*>(name);
    }
    bool visible(const char* name) {
        QWidget* widget = in(name);
        return widget && widget->isVisible();
    }

    testing::TempDir dir;
    std::optional<MainExecutor::Scope> scope;
    Shell shell;
    testing::StandInModel model;
    std::unique_ptr<QWidget> otherPanel;
    std::unique_ptr<PictureDesk> desk;
    std::unique_ptr<PanelView> panel;
    std::vector<std::filesystem::path> revealed;
    int beeps = 0;
};

TEST_F(SeriesPanelTest, PictureModeShowsTheRowsAndSeriesModeDropsTheMarkupRow) {
    for (const char* row : {"PictureFormatRow", "PictureTimerRow", "PictureSeriesRow", "PictureMarkupRow", "ShutterSoundRow"})
        EXPECT_TRUE(visible(row)) << row;
    const auto top = [&](const char* name) { return in(name)->mapTo(panel.get(), QPoint(0, 0)).y(); };
    EXPECT_LT(top("FileNameRow"), top("PictureFormatRow"));
    EXPECT_LT(top("PictureFormatRow"), top("PictureTimerRow"));
    EXPECT_LT(top("PictureTimerRow"), top("PictureSeriesRow"));
    EXPECT_LT(top("PictureSeriesRow"), top("PictureMarkupRow"));
    EXPECT_LT(top("PictureMarkupRow"), top("ShutterSoundRow"));
    EXPECT_TRUE(visible("photo"));
    EXPECT_FALSE(visible("SeriesFooter"));
    settings.pictureMarkup.set(true);
    settings.seriesOn.set(true);
    settle();
    EXPECT_FALSE(visible("PictureMarkupRow"));
    EXPECT_TRUE(visible("SeriesFooter"));
    EXPECT_FALSE(visible("photo"));
    EXPECT_EQ(in<QAbstractButton>("series.start")->text(), "Alusta sarja");
    EXPECT_EQ(in<QLabel>("series.note")->text(), "Pildid lähevad salvestuste kausta, iga sari oma kausta");
    EXPECT_TRUE(contains(grabbed(in("series.note")), p.why, {}, 12));
    EXPECT_FALSE(visible("series.lastFolder"));
    settings.seriesOn.set(false);
    settle();
    EXPECT_TRUE(visible("PictureMarkupRow"));
    EXPECT_TRUE(in<QCheckBox>("pictureMarkup.toggle")->isChecked());
    settings.photoMode.set(false);
    settle();
    EXPECT_FALSE(visible("PictureFormatRow"));

    // The start button's title and when it can be pressed.
    settings.photoMode.set(true);
    settings.seriesOn.set(true);
    settings.mode.set(RecordMode::area);
    settle();
    EXPECT_EQ(in<QAbstractButton>("series.start")->text(), "Vali ala ja alusta");
    settings.mode.set(RecordMode::window);
    settle();
    EXPECT_FALSE(in("series.start")->isEnabled());
    model.windowIsChosen = true;
    model.announce(PanelModel::Field::setup);
    EXPECT_TRUE(in("series.start")->isEnabled());
    settings.mode.set(RecordMode::display);
    model.noDisplays = true;
    model.announce(PanelModel::Field::setup);
    settle();
    EXPECT_FALSE(in("series.start")->isEnabled());
    panel->defaultAction();
    EXPECT_FALSE(desk->series().isRunning());
}

// Return in the end rule's open list chooses there and closes the list; the panel's Return (start the
// series) does not see it.
TEST_F(SeriesPanelTest, ReturnInTheEndListChoosesAndStartsNothing) {
    settings.seriesOn.set(true);
    settings.seriesInterval.set(3600);
    settle();
    auto* stop = in<QComboBox>("series.stop");
    ASSERT_TRUE(stop && stop->isVisible());
    for (const SeriesStop expected : {SeriesStop::count, SeriesStop::minutes}) {
        stop->showPopup();
        ASSERT_TRUE(processUntil([&] { return stop->view()->isVisible(); }, std::chrono::seconds(2)));
        QTest::keyClick(stop->view(), Qt::Key_Down);
        QTest::keyClick(stop->view(), Qt::Key_Return);
        settle();
        EXPECT_FALSE(stop->view()->isVisible());
        EXPECT_EQ(settings.seriesStop(), expected);
        EXPECT_FALSE(desk->series().isRunning());
        EXPECT_FALSE(desk->timer().isRunning());
    }
}

TEST_F(SeriesPanelTest, ReturnStartsASeriesTheFooterFollowsItAndStopsIt) {
    // One picture now, the next an hour later: our windows step aside only for that one grab.
    settings.seriesOn.set(true);
    settings.seriesInterval.set(3600);
    settle();
    ASSERT_EQ(QApplication::activeWindow(), panel.get());
    QTest::keyClick(panel.get(), Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return desk->series().saved() == 1 && panel->isVisible(); }, std::chrono::seconds(10)));
    activate(panel.get());
    ASSERT_TRUE(desk->series().isRunning());
    EXPECT_TRUE(visible("series.stopButton"));
    EXPECT_FALSE(visible("series.start"));
    EXPECT_TRUE(visible("series.folder"));
    for (const char* button : {"series.stopButton", "series.start"})
        EXPECT_TRUE(Symbols::has(in(button)->property("symbol").toString())) << button;
    EXPECT_EQ(in<DigitLabel>("series.status")->text().toStdString(), desk->series().statusText());
    EXPECT_TRUE(in<DigitLabel>("series.status")->text().startsWith("1 pilt · ")) << in<DigitLabel>("series.status")->text().toStdString();

    // Switching series mode off does not hide a running series.
    settings.seriesOn.set(false);
    settle();
    model.series = true;  // what the controller tells while the series runs
    model.announce(PanelModel::Field::setup);
    EXPECT_TRUE(visible("series.stopButton"));

    QTest::mouseClick(in("series.folder"), Qt::LeftButton);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], *desk->series().folder());

    // Return now stops it; the note tells the summary in the text colour with the folder link.
    QTest::keyClick(panel.get(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(desk->series().isRunning());
    model.series = false;
    settings.seriesOn.set(true);
    model.announce(PanelModel::Field::setup);
    settle();
    EXPECT_TRUE(visible("series.start"));
    const QString note = in<QLabel>("series.note")->text();
    EXPECT_TRUE(note.startsWith("Pildisari lõppes: ")) << note.toStdString();
    EXPECT_NE(note.indexOf("(lõpetasid ise)"), -1);
    EXPECT_EQ(in<QLabel>("series.note")->palette().color(QPalette::WindowText), p.text);
    ASSERT_TRUE(visible("series.lastFolder"));
    revealed.clear();
    QTest::mouseClick(in("series.lastFolder"), Qt::LeftButton);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], *shell.seriesLastFolder());
    EXPECT_TRUE(std::filesystem::exists(revealed[0] / ".series.json"));

    // A start that fails shows why.
    shell.setSeriesEndText(Lf("Pildisarja ei saanud alustada: %@", "kaust puudub"));
    settle();
    EXPECT_EQ(in<QLabel>("series.note")->text(), "Pildisarja ei saanud alustada: kaust puudub");
}

}  // namespace
}  // namespace korvanto
