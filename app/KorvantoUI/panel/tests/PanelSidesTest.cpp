// The footer, the recording view with its end time row, the done view and the file name row, driven
// through a stand-in controller and judged by their texts, states and grabbed colours.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimeEdit>
#include <QPaintEvent>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/ShareButton.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/FileNameRow.h"
#include "app/KorvantoUI/panel/Footer.h"
#include "app/KorvantoUI/panel/PanelViews.h"
#include "app/KorvantoUI/panel/RecordingView.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/panel/tests/StandInModel.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::contains;
using testing::grabbed;
using testing::processUntil;

const QColor green(0x6F, 0xD6, 0x9A);
const QColor amber(0xF0, 0xB0, 0x60);

PanelModel::Date utc(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

// Receives what the desktop would open (QDesktopServices' handler for file URLs).
class OpenSink : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.push_back(url); }
};

struct SidesFixture : public ::testing::Test {
    testing::TempDir temp;
    testing::ScopedEnvironment environment;
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<AppSettings> settings;
    Shell shell;
    testing::StandInModel model;
    std::vector<std::filesystem::path> revealed;
    std::unique_ptr<PanelView> view;
    std::map<std::string, int> shellCalls;

    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        environment.set("TZ", "UTC");
        ::tzset();
        Localizer::shared().setLanguage("et");
        defaults = std::make_unique<MemoryDefaultsStore>();
        settings = std::make_unique<AppSettings>(*defaults);
        for (auto [name, slot] : std::initializer_list<std::pair<const char*, Shell::Action*>>{
                 {"takePicture", &shell.takePicture},
                 {"cancelPictureTimer", &shell.cancelPictureTimer},
                 {"selectArea", &shell.selectArea},
                 {"openLibrary", &shell.openLibrary},
                 {"openSettings", &shell.openSettings},
                 {"hidePanel", &shell.hidePanel},
                 {"startSeries", &shell.startSeries}}) {
            const std::string key = name;
            *slot = [this, key] { ++shellCalls[key]; };
        }
    }
    void TearDown() override {
        view.reset();
        Localizer::shared().setLanguage("et");
        ::tzset();
    }
    PanelView& build(const Palette& p = Palette::darkSet()) {
        FileReveal files{[this](const std::vector<std::filesystem::path>& paths) { revealed = paths; },
                         [] { return QString("Failid"); }};
        view = std::make_unique<PanelView>(p, model, *settings, shell, files);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        return *view;
    }
    template <class T = QWidget>
    T* find(const char* name) {
        return view->findChild<T*>(name);
    }
    QString text(const char* name) {
        if (auto* label = find<QLabel>(name)) return label->text();
        if (auto* button = find<QAbstractButton>(name)) return button->text();
        if (auto* digits = find<DigitLabel>(name)) return digits->text();
        return "<missing>";
    }
    bool shown(const char* name) {
        QWidget* widget = find(name);
        return widget && widget->isVisible();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    void activate() {
        view->activateWindow();
        processUntil([&] { return QApplication::activeWindow() == view.get(); }, std::chrono::seconds(2));
    }
};

TEST_F(SidesFixture, FooterShowsTheControlOfEachState) {
    build();
    EXPECT_TRUE(shown("record"));
    EXPECT_EQ(text("record"), "●  Salvesta");
    EXPECT_EQ(text("footer.caption"), "Salvestub kettale iga sekund");
    EXPECT_TRUE(contains(grabbed(find("footer.caption")), green, {}, 6));
    EXPECT_TRUE(contains(grabbed(find("record")), Palette::darkSet().red, {}, 6));

    model.countdown = 3;
    model.setPhase(PanelPhase::countdown);
    EXPECT_FALSE(shown("record"));
    EXPECT_TRUE(shown("countdown.cancel"));
    EXPECT_EQ(text("countdown.cancel"), "3…  Tühista");
    EXPECT_FALSE(shown("footer.caption"));
    QTest::mouseClick(find("countdown.cancel"), Qt::LeftButton);
    EXPECT_EQ(model.calls["record"], 1);
    EXPECT_EQ(model.phaseValue, PanelPhase::idle);
    EXPECT_TRUE(shown("record"));

    model.sources = 3;
    model.announce(PanelModel::Field::setup);
    EXPECT_EQ(text("record"), "●  Salvesta 3 faili");
    model.sources = 1;

    settings->mode.set(RecordMode::window);
    model.recordEnabled = false;
    model.recordHint = "Vali enne aken, mida salvestada.";
    model.announce(PanelModel::Field::setup);
    settle();
    EXPECT_FALSE(find("record")->isEnabled());
    EXPECT_EQ(text("record.hint"), "Vali enne aken, mida salvestada.");
    EXPECT_FALSE(contains(grabbed(find("record.hint")), green, {}, 6));

    // No displays: every starting control is disabled.
    model.noDisplays = true;
    model.announce(PanelModel::Field::setup);
    EXPECT_FALSE(find("record")->isEnabled());
    settings->mode.set(RecordMode::area);
    settle();
    EXPECT_TRUE(shown("area.select"));
    EXPECT_FALSE(find("area.select")->isEnabled());
    settings->photoMode.set(true);
    settle();
    EXPECT_TRUE(shown("photo"));
    EXPECT_FALSE(find("photo")->isEnabled());
}

TEST_F(SidesFixture, FooterAreaSeriesAndSelfTimer) {
    build();
    settings->mode.set(RecordMode::area);
    settle();
    EXPECT_TRUE(shown("area.select"));
    EXPECT_EQ(text("footer.caption"), "Siis tuleb ala ümber raam ja nupp Salvesta");
    QTest::mouseClick(find("area.select"), Qt::LeftButton);
    EXPECT_EQ(shellCalls["selectArea"], 1);
    model.areaIsUsable = true;
    shell.setAreaArmed(true);
    EXPECT_TRUE(shown("record"));
    EXPECT_TRUE(shown("area.reselect"));
    EXPECT_FALSE(shown("footer.caption"));

    // A running series replaces the picture button even with the series switched off.
    settings->photoMode.set(true);
    settings->mode.set(RecordMode::display);
    settle();
    EXPECT_TRUE(shown("photo"));
    QObject series;
    shell.series = &series;
    model.series = true;
    model.announce(PanelModel::Field::setup);
    EXPECT_TRUE(shown("SeriesFooter"));
    EXPECT_FALSE(shown("photo"));
    model.series = false;
    model.announce(PanelModel::Field::setup);
    EXPECT_TRUE(shown("photo"));
    shell.series = nullptr;

    // The self-timer's cancel button, and Escape cancels it.
    shell.setPictureSecondsLeft(3);
    EXPECT_TRUE(shown("photo.timer.cancel"));
    EXPECT_EQ(text("photo.timer.cancel"), "3…  Tühista");
    activate();
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(shellCalls["cancelPictureTimer"], 1);
    shell.setPictureSecondsLeft(std::nullopt);
    EXPECT_TRUE(shown("photo"));
}

TEST_F(SidesFixture, ReturnPressesTheShownMainControl) {
    build();
    activate();
    ASSERT_EQ(QApplication::activeWindow(), view.get());
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(model.calls["record"], 1);
    // Also from the file name field.
    find("fileName.field")->setFocus();
    QTest::keyClick(find("fileName.field"), Qt::Key_Enter);
    EXPECT_EQ(model.calls["record"], 2);
    // A disabled control is not pressed.
    model.recordEnabled = false;
    model.announce(PanelModel::Field::setup);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(model.calls["record"], 2);
    settings->photoMode.set(true);
    settle();
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(shellCalls["takePicture"], 1);
}

TEST_F(SidesFixture, FooterLinksKeepTheirIdentifiersInEveryLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("en");
    build();
    auto* footer = find<Footer>("Footer");
    for (const char* id : {"link.Tööriistad", "link.Salvestused", "link.Seaded"}) {
        auto* link = footer->findChild<QWidget*>(id);
        ASSERT_TRUE(link) << id;
        EXPECT_TRUE(link->isVisible()) << id;
    }
    EXPECT_EQ(footer->findChild<QAbstractButton*>("link.Seaded")->text(), "Settings");
    QTest::mouseClick(footer->findChild<QWidget*>("link.Salvestused"), Qt::LeftButton);
    QTest::mouseClick(footer->findChild<QWidget*>("link.Seaded"), Qt::LeftButton);
    EXPECT_EQ(shellCalls["openLibrary"], 1);
    EXPECT_EQ(shellCalls["openSettings"], 1);
}

TEST_F(SidesFixture, RecordingViewFollowsPauseClockAndDisk) {
    build();
    model.setPhase(PanelPhase::recording);
    ASSERT_EQ(view->currentPhaseView()->objectName(), "RecordingView");
    EXPECT_TRUE(contains(grabbed(find("rec.dot")), Palette::darkSet().red, {}, 6));
    EXPECT_EQ(text("rec.status"), "Salvestab");
    EXPECT_TRUE(shown("rec.chips"));

    struct Clock {
        double elapsed;
        const char* text;
    };
    for (const Clock& c : {Clock{59.9, "00:59"}, Clock{3600, "1:00:00"}, Clock{-2, "00:00"}}) {
        model.elapsed = c.elapsed;
        model.announce(PanelModel::Field::elapsed);
        EXPECT_EQ(text("rec.clock"), c.text);
    }
    auto* clock = find<DigitLabel>("rec.clock");
    model.elapsed = 11;
    model.announce(PanelModel::Field::elapsed);
    const int width = clock->sizeHint().width();
    for (int s = 12; s <= 18; ++s) {
        model.elapsed = s;
        model.announce(PanelModel::Field::elapsed);
        EXPECT_EQ(clock->sizeHint().width(), width) << s;
    }

    struct Disk {
        std::optional<double> age;
        const char* text;
        QColor colour;
    };
    for (const Disk& d : {Disk{std::nullopt, "Esimene sekund salvestub…", green},
                          Disk{5.0, "Kõik on alles · salvestatud 5 s tagasi", green},
                          Disk{5.4, "Salvestamine viibib · viimati 5 s tagasi", amber}}) {
        model.age = d.age;
        model.announce(PanelModel::Field::live);
        EXPECT_EQ(text("rec.protection"), d.text);
        EXPECT_TRUE(contains(grabbed(find("rec.protection")), d.colour, {}, 8)) << d.text;
    }

    model.meter = {0.5f, 0.5f};
    model.setPhase(PanelPhase::paused);
    EXPECT_TRUE(contains(grabbed(find("rec.dot")), amber, {}, 6));
    EXPECT_EQ(text("rec.status"), "Pausil");
    EXPECT_EQ(text("rec.protection"), "Paus · kõik senine on alles");
    EXPECT_TRUE(contains(grabbed(find("rec.protection")), green, {}, 8));
    EXPECT_EQ(find("pause")->accessibleName(), "Jätka");
    auto* waveform = find<Waveform>("rec.waveform");
    waveform->sample();
    EXPECT_EQ(waveform->history().back(), 0.0);  // paused: flat

    QTest::mouseClick(find("pause"), Qt::LeftButton);
    QTest::mouseClick(find("stop"), Qt::LeftButton);
    EXPECT_EQ(model.calls["togglePause"], 1);
    EXPECT_EQ(model.calls["stop"], 1);

    settings->mode.set(RecordMode::window);
    settle();
    EXPECT_FALSE(shown("rec.chips"));
}

// The paint events a window's widgets receive, with the painted area in the window's coordinates.
struct PaintLog : public QObject {
    QWidget* window;
    std::vector<QWidget*> widgets;
    QRegion area;
    int layoutRequests = 0;  // new layouts asked of the window's widgets
    explicit PaintLog(QWidget* w) : window(w) { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window) return false;
        if (event->type() == QEvent::LayoutRequest) ++layoutRequests;
        if (event->type() != QEvent::Paint) return false;
        auto* widget = static_cast<QWidget*>(watched);
        widgets.push_back(widget);
        area += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(window, QPoint()));
        return false;
    }
    bool painted(QWidget* widget) const { return std::find(widgets.begin(), widgets.end(), widget) != widgets.end(); }
};

// Ten times a second the clock, the readings and the waveform are refreshed; only what changes on
// screen repaints, without a new layout: nothing for equal readings, the changed digit cell for a new
// second, the disk line for its new text.
TEST_F(SidesFixture, RecordingViewRepaintsOnlyWhatChanges) {
    model.meter = {0.3f, 0.3f};
    model.elapsed = 11;
    model.age = 0.1;
    build();
    model.setPhase(PanelPhase::recording);
    settle();
    auto* clock = find<DigitLabel>("rec.clock");
    auto* waveform = find<Waveform>("rec.waveform");
    // Until the waveform's bars fill its width, every tick moves them; then a steady level shows still.
    for (int i = 0; i < 150; ++i) model.announce(PanelModel::Field::elapsed);
    settle();

    auto* disk = find<QLabel>("rec.protection");
    struct Tick {
        const char* what;
        double elapsed;
        double age;
        QWidget* changed;  // the one widget that repaints, or nullptr
    };
    for (const Tick& t : {Tick{"equal readings", 11.05, 0.3, nullptr}, Tick{"a new second", 12, 0.2, clock},
                          Tick{"a new disk age", 12.1, 1.2, disk}}) {
        PaintLog log(view.get());
        model.elapsed = t.elapsed;
        model.age = t.age;
        for (auto field : {PanelModel::Field::elapsed, PanelModel::Field::live, PanelModel::Field::levels,
                           PanelModel::Field::endTime})
            model.announce(field);
        settle();
        EXPECT_EQ(log.layoutRequests, 0) << t.what;
        if (!t.changed) {
            EXPECT_TRUE(log.widgets.empty()) << t.what;
            continue;
        }
        EXPECT_TRUE(log.painted(t.changed)) << t.what;
        // Nothing but the changed widget and the widgets it lies on.
        for (QWidget* widget : log.widgets)
            EXPECT_TRUE(widget == t.changed || widget->isAncestorOf(t.changed))
                << t.what << ": " << widget->objectName().toStdString();
        EXPECT_TRUE(QRect(t.changed->mapTo(view.get(), QPoint()), t.changed->size()).contains(log.area.boundingRect()));
        if (t.changed == clock) {
            EXPECT_LT(log.area.boundingRect().width(), clock->width() / 3) << "one digit of " << text("rec.clock").toStdString();
        }
    }
    EXPECT_EQ(text("rec.clock"), "00:12");
    EXPECT_EQ(text("rec.protection"), "Kõik on alles · salvestatud 1 s tagasi");

    // A level that moves repaints the waveform at the tick.
    PaintLog log(view.get());
    model.meter = {0.8f, 0.8f};
    model.announce(PanelModel::Field::elapsed);
    settle();
    EXPECT_TRUE(log.painted(waveform));
}

TEST_F(SidesFixture, RecordingViewSourcesChipsAndWarnings) {
    model.micIsOff = true;
    model.live = {"Mikrofon on vait"};
    model.takeLines = {"Fail 2: aken suleti"};
    build();
    model.setPhase(PanelPhase::recording);
    EXPECT_EQ(find<LevelLine>("rec.mic")->text(), "Väljas");
    EXPECT_EQ(find<LevelLine>("rec.mic")->bar()->shownKey(), -3);  // inactive
    EXPECT_TRUE(shown("Mikrofon on vait"));
    EXPECT_TRUE(shown("Fail 2: aken suleti"));
    EXPECT_FALSE(shown("mic.back"));
    model.micIsOff = false;
    model.micName.reset();
    model.micBack = "Mikrofon on tagasi";
    model.live.clear();
    model.announce(PanelModel::Field::live);
    EXPECT_EQ(find<LevelLine>("rec.mic")->text(), "");
    EXPECT_FALSE(find("Mikrofon on vait"));
    EXPECT_TRUE(shown("mic.back"));

    auto* clicks = find<ToolChip>("rec.clicks");
    const bool before = settings->showClicks();
    QTest::mouseClick(clicks, Qt::LeftButton);
    settle();
    EXPECT_EQ(settings->showClicks(), !before);
    EXPECT_EQ(clicks->on(), !before);
    if (before) {
        EXPECT_EQ(clicks->property("value").toString(), "väljas");
        EXPECT_TRUE(contains(grabbed(clicks), Palette::darkSet().tile, {}, 4));
    }
}

TEST_F(SidesFixture, EndTimeRowAndPickerAgainstTheControllerClock) {
    model.clock = utc(2026, 11, 20, 23, 50);
    build();
    model.setPhase(PanelPhase::recording);
    EXPECT_EQ(text("endTime.value"), "ise ei lõpeta");
    EXPECT_EQ(text("endTime.set"), "Määra lõpuaeg");
    QTest::mouseClick(find("endTime.set"), Qt::LeftButton);
    auto* row = find<EndTimeRow>("EndTimeRow");
    ASSERT_TRUE(processUntil([&] { return row->popover() && row->popover()->isVisible(); }));
    EXPECT_EQ(PanelPopovers::shared().open(), 1);
    auto* in30 = row->popover()->findChild<QAbstractButton*>("endTime.in30");
    ASSERT_TRUE(in30);
    EXPECT_FALSE(row->popover()->findChild<QWidget*>("endTime.clear"));
    // Refreshes while the picker is open keep it open.
    for (int i = 0; i < 5; ++i) {
        model.elapsed = i;
        model.announce(PanelModel::Field::elapsed);
        model.announce(PanelModel::Field::live);
    }
    EXPECT_TRUE(row->popover() && row->popover()->isVisible());
    in30->click();
    EXPECT_EQ(model.endAt, utc(2026, 11, 21, 0, 20));
    ASSERT_TRUE(processUntil([&] { return !row->popover(); }));
    EXPECT_EQ(text("endTime.value"), "homme kell 00:20 · veel 30 min");
    EXPECT_EQ(text("endTime.set"), "Muuda");

    // A clock time that has begun goes to the next day.
    model.clock = utc(2026, 11, 20, 14, 30, 20);
    QTest::mouseClick(find("endTime.set"), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return row->popover() != nullptr; }));
    auto* field = row->popover()->findChild<QTimeEdit*>("endTime.clock");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->time(), QTime(0, 20));  // the end time set now
    field->setTime(QTime(14, 30));
    row->popover()->findChild<QAbstractButton*>("endTime.apply")->click();
    EXPECT_EQ(model.endAt, utc(2026, 11, 21, 14, 30));
    EXPECT_EQ(text("endTime.value"), "homme kell 14:30 · veel 23 h 59 min");

    model.clock = utc(2026, 11, 21, 13, 30, 50);  // 59 min 10 s before the end
    model.announce(PanelModel::Field::endTime);
    EXPECT_EQ(text("endTime.value"), "kell 14:30 · veel 1 h");

    // A second press closes the picker and opens it anew a moment later.
    ASSERT_TRUE(processUntil([&] { return !row->popover(); }));
    QTest::mouseClick(find("endTime.set"), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return row->popover() != nullptr; }));
    PanelPopover* first = row->popover();
    static_cast<QAbstractButton*>(find("endTime.set"))->click();
    EXPECT_FALSE(row->popover() && row->popover()->isVisible());
    ASSERT_TRUE(processUntil([&] { return row->popover() && row->popover() != first && row->popover()->isVisible(); }));
    auto* clear = row->popover()->findChild<QAbstractButton*>("endTime.clear");
    ASSERT_TRUE(clear);
    clear->click();
    EXPECT_FALSE(model.endAt);
    model.autoMinutes = 90;
    model.announce(PanelModel::Field::endTime);
    EXPECT_EQ(text("endTime.value"), "automaatselt 1 h 30 min järel");
    processUntil([&] { return PanelPopovers::shared().open() == 0; });
}

TEST_F(SidesFixture, EndTimeQuickChoicesFoldIntoTwoLinesWhenNarrow) {
    build();
    EndTimePicker picker(Palette::darkSet(), model, [] {});
    // Four pills of these titles fit the picker; the fold is by the measured width.
    int width = 0;
    for (auto* button : picker.findChildren<PillButton*>())
        if (button->objectName().startsWith("endTime.in")) width += button->sizeHint().width() + 6;
    EXPECT_EQ(picker.quickInOneLine(), width - 6 <= EndTimePicker::contentWidth);
}

// The panel takes the height of what its current phase shows: the short phases are not stretched to the
// setup view's height, and no band of empty ground much taller than the panel's bottom margin stays below
// the content (a recording warning's symbol stands beside its text, not on a line of its own).
TEST_F(SidesFixture, ThePanelFitsEachPhasesContent) {
    model.live = {"Mikrofoni pole: salvestan ainult pildi ja arvuti heli."};
    LumbrevixPanel panel;
    auto* content = new PanelView(Palette::darkSet(), model, *settings, shell, FileReveal{});
    panel.setContent(content);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(processUntil([&] { return panel.height() > 300; }));
    const int setupHeight = panel.height();
    for (const PanelPhase phase : {PanelPhase::starting, PanelPhase::recording, PanelPhase::stopping}) {
        SCOPED_TRACE(static_cast<int>(phase));
        model.setPhase(phase);
        processUntil([&] { return panel.height() < setupHeight; }, std::chrono::seconds(1));
        EXPECT_LT(panel.height(), setupHeight - 60);
        // Empty rows of the panel's ground at its bottom.
        const QImage image = grabbed(&panel);
        const QRgb ground = image.pixel(2, image.height() - 2);
        int empty = 0;
        for (int y = image.height() - 1; y >= 0; --y) {
            bool blank = true;
            for (int x = 20; x < image.width() - 20 && blank; ++x) blank = image.pixel(x, y) == ground;
            if (!blank) break;
            ++empty;
        }
        // The panel's bottom margin and a row's own padding; a panel at its least height (120) may show more.
        if (panel.height() > 120) {
            EXPECT_LE(empty, 40) << "an empty band of " << empty << " px under the content";
        }
    }
    const auto warnings = content->findChildren<QWidget*>(QString::fromStdString(model.live.front()));
    EXPECT_FALSE(warnings.isEmpty()) << "no recording warning shown";
    for (const auto* warning : warnings) {
        auto* symbol = warning->findChildren<QLabel*>().value(0);
        auto* text = warning->findChild<QLabel*>("text");
        ASSERT_TRUE(symbol && text);
        EXPECT_LT(symbol->geometry().top(), text->geometry().bottom()) << "the symbol on a line of its own";
        EXPECT_LT(symbol->geometry().right(), text->geometry().left());
    }
    model.live.clear();
    model.setPhase(PanelPhase::idle);
}

TEST_F(SidesFixture, DoneViewTellsWhatWasDeliveredAndOffersTheNextSteps) {
    const auto file = temp.path() / "Kool 2026-11-20 15.10.00.mp4";
    testing::writeText(file, "not a real movie");
    model.deliveredFile = Delivered{file, 75.9, false, std::nullopt, temp.path() / "Kool (kaamera).mov", {}, {}};
    model.stoppedByItself = true;
    model.offer = false;
    build();
    model.setPhase(PanelPhase::done);
    EXPECT_EQ(text("done.title"), "Valmis (lõpetasin automaatselt)");
    EXPECT_EQ(text("done.file"), "Kool 2026-11-20 15.10.00.mp4");
    EXPECT_EQ(find("done.file")->toolTip().toStdString(), file.string());
    EXPECT_EQ(text("done.length"), "Pikkus 01:15");
    EXPECT_FALSE(shown("done.allApps"));
    EXPECT_FALSE(shown("done.durationWarning"));
    EXPECT_FALSE(shown("done.tracksFile"));
    EXPECT_TRUE(shown("done.cameraFile"));
    model.offer = true;
    model.durationNote = "Heli on 0,2 s lühem";
    model.announce(PanelModel::Field::done);
    EXPECT_TRUE(shown("done.allApps"));
    EXPECT_TRUE(shown("done.durationWarning"));
    QTest::mouseClick(find("done.allApps"), Qt::LeftButton);
    EXPECT_EQ(model.calls["recordAllAppsFromNow"], 1);

    OpenSink sink;
    QDesktopServices::setUrlHandler("file", &sink, "open");
    QTest::mouseClick(find("done.open"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(sink.opened.size(), 1u);
    EXPECT_EQ(sink.opened[0].toLocalFile().toStdString(), file.string());
    QTest::mouseClick(find("done.reveal"), Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{file});
    EXPECT_EQ(find("done.reveal")->toolTip(), "Avab faili asukoha rakenduses Failid");

    auto* share = find<ShareButton>("done.share");
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->isEnabled());
    const auto entries = share->menuEntries();
    ASSERT_EQ(entries.size(), 3u);
    std::get<MenuEntry::Item>(entries[0].value).action();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->hasFormat("text/uri-list"));
    EXPECT_EQ(copied->urls().value(0).toLocalFile().toStdString(), file.string());

    QTest::mouseClick(find("new"), Qt::LeftButton);
    EXPECT_EQ(model.calls["newRecording"], 1);
    EXPECT_EQ(view->currentPhaseView()->objectName(), "setup");
}

// A take of three files: every file is named, file 1 first, each with its path as its tooltip and under
// it the sound it recorded.
TEST_F(SidesFixture, DoneViewNamesEveryFileOfATake) {
    const auto folder = temp.path() / "Loeng";
    const std::vector<std::filesystem::path> files{folder / "Loeng — Ekraan.mp4", folder / "Loeng — Aken.mp4",
                                                   folder / "Loeng — Ala.mp4"};
    const std::vector<std::string> sounds{"Arvuti heli: kõik, v.a ffplay + mikrofon", "Arvuti heli: ffplay",
                                          "Arvuti heli: väljas"};
    model.deliveredFile = Delivered{files[0], 12, false, std::nullopt, std::nullopt, {files[1], files[2]}, folder, sounds};
    build();
    model.setPhase(PanelPhase::done);
    EXPECT_EQ(text("done.file"), "Loeng — Ekraan.mp4");
    EXPECT_EQ(text("done.sound").toStdString(), sounds[0]);
    std::vector<std::string> named;
    for (auto* line : view->findChildren<ElidedLabel*>("done.takeFile")) {
        if (!line->isVisibleTo(view.get())) continue;
        auto* sound = line->parentWidget()->findChild<QLabel*>("done.takeSound");
        named.push_back(line->fullText().toStdString() + " | " + line->toolTip().toStdString() + " | " +
                        (sound && sound->isVisibleTo(view.get()) ? sound->text().toStdString() : "<no sound>"));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Loeng — Aken.mp4 | " + files[1].string() + " | " + sounds[1],
                                               "Loeng — Ala.mp4 | " + files[2].string() + " | " + sounds[2]}));
    EXPECT_EQ(testing::cutTexts(view.get()), std::vector<std::string>{});
    // A single file names no other.
    model.deliveredFile = Delivered{files[0], 12, false, std::nullopt, std::nullopt, {}, std::nullopt};
    model.announce(PanelModel::Field::done);
    EXPECT_TRUE(view->findChildren<ElidedLabel*>("done.takeFile").isEmpty());
    EXPECT_FALSE(view->findChild<QLabel*>("done.sound")->isVisibleTo(view.get()));
}

TEST_F(SidesFixture, ShareButtonWithoutFileAndItsMailCommand) {
    REQUIRE_DISPLAY();
    ShareButton none(Palette::darkSet(), std::nullopt, "Jaga", "share", false);
    EXPECT_FALSE(none.isEnabled());
    EXPECT_EQ(none.toolTip(), "Salvestusi veel ei ole");
    EXPECT_TRUE(none.menuEntries().empty());
    // A name a shell would read as two commands stays one argument.
    const auto [program, arguments] = ShareButton::mailCommand("/tmp/a; rm -rf ~ $(x).mp4");
    EXPECT_EQ(program, "xdg-email");
    EXPECT_EQ(arguments, (QStringList{"--attach", "/tmp/a; rm -rf ~ $(x).mp4"}));
}

TEST_F(SidesFixture, FileNameRowPreviewsTheNameAndTicksOnlyWhileShown) {
    build();
    auto* row = find<FileNameRow>("FileNameRow");
    ASSERT_TRUE(row);
    row->now = [] { return utc(2026, 11, 20, 15, 10); };
    row->refresh();
    auto* preview = find<ElidedLabel>("fileName.preview");
    EXPECT_EQ(preview->fullText(), "Fail: 2026-11-20 15.10.00.mp4");
    EXPECT_TRUE(row->ticking());
    EXPECT_FALSE(shown("fileName.clear"));

    auto* field = find<QLineEdit>("fileName.field");
    field->setFocus();
    QTest::keyClicks(field, " Kool/2024:1 ");
    settings->format.set(VideoFormat::mov);
    settle();
    EXPECT_EQ(settings->recordingTitle(), " Kool/2024:1 ");
    EXPECT_EQ(preview->fullText(), "Fail: Kool-2024-1 2026-11-20 15.10.00.mov");
    EXPECT_TRUE(shown("fileName.clear"));
    QTest::mouseClick(find("fileName.clear"), Qt::LeftButton);
    settle();
    EXPECT_EQ(settings->recordingTitle(), "");
    EXPECT_FALSE(shown("fileName.clear"));

    settings->recordingTitle.set("   ");
    settle();
    EXPECT_TRUE(shown("fileName.clear"));  // the raw text is not empty
    EXPECT_EQ(preview->fullText(), "Fail: 2026-11-20 15.10.00.mov");

    settings->photoMode.set(true);
    settings->filePrefix.set("Loeng");
    settings->pictureFormat.set(PictureFormat::jpg);
    settle();
    EXPECT_EQ(field->placeholderText(), "Mis nime pildile soovid?");
    EXPECT_EQ(preview->fullText(), "Fail: Loeng Kuvatõmmis 2026-11-20 15.10.00.jpg");
    // A long name stays on one line with its middle elided.
    settings->pictureTitle.set(std::string(150, 'x'));
    settle();
    EXPECT_NE(preview->text(), preview->fullText());
    EXPECT_TRUE(preview->text().contains(QChar(0x2026)));
    EXPECT_TRUE(preview->text().endsWith(".jpg"));

    model.setPhase(PanelPhase::recording);
    settle();
    EXPECT_FALSE(row->ticking());
}

}  // namespace
}  // namespace korvanto

#include "PanelSidesTest.moc"
