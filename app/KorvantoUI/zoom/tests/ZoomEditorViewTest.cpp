// The zoom editor sheet on real recordings: opened from the recordings window's row, its list and rows,
// the footer's format, name, keys and export, and the info button's popover.
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/zoom/ZoomEditorView.h"

#include <xcb/xcb.h>
#include <QScreen>
#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/zoom/ZoomEdits.h"
#include "app/KorvantoApp/zoom/tests/ZoomFixture.h"
#include "app/KorvantoUI/kit/InfoDot.h"
#include "app/KorvantoUI/kit/VideoPlayerWidget.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/library/LibraryRow.h"
#include "app/KorvantoUI/library/LibraryServices.h"
#include "app/KorvantoUI/library/LibraryView.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "platform/media/FrameReader.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using ExportKind = ZoomEditorModel::Export::Kind;

class ZoomEditorViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        Localizer::shared().setLanguage("et");
        scope_.emplace(QtExecutor::make());
        env_.set("XDG_DATA_HOME", (dir_ / "data").string());
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
    }

    std::unique_ptr<ZoomEditorView> sheet(const fs::path& file, const fs::path& root, int* exported = nullptr) {
        auto view = std::make_unique<ZoomEditorView>(
            Palette::darkSet(), "Talk", std::make_unique<ZoomEditorModel>(file, root), prefs_,
            [exported](const fs::path&) {
                if (exported) ++*exported;
            });
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(testing::processUntil(
            [&] { return view->model().phase().kind != ZoomEditorModel::Phase::Kind::loading; }, std::chrono::seconds(30)));
        return view;
    }

    template <class T = QWidget>
    static T* shown(QWidget& root, const QString& name) {
        for (T* w : root.findChildren<T*>(name))
            if (w->isVisibleTo(&root)) return w;
        return nullptr;
    }

    testing::TempDir dir_;
    std::optional<MainExecutor::Scope> scope_;
    testing::ScopedEnvironment env_;
    MemoryDefaultsStore prefs_;
};

ZoomBlock rowBlock(int i) {
    return ZoomBlock::make("b" + std::to_string(i), 1.0 * i, 1.0 * i + 0.8, Point{0.5, 0.5}, 1.5, true,
                           ZoomBlock::Source::autoPlanned, false);
}

// A dock bar takes most of the screen's height: the sheet with many blocks stays whole inside what is
// left (its list scrolls), however many blocks it lists.
TEST_F(ZoomEditorViewTest, ManyBlocksFitALowScreen) {
    const auto rec = testing::makeZoomRecording(dir_ / "save", dir_ / "sessions", "Talk.mp4", 12);
    ASSERT_TRUE(rec);
    QWidget bar(nullptr, Qt::FramelessWindowHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    bar.setGeometry(0, screen.height() - 420, screen.width(), 420);
    bar.winId();
    const std::uint32_t dock = X11::atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(X11::connection(), XCB_PROP_MODE_REPLACE, static_cast<std::uint32_t>(bar.winId()),
                        X11::atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    const QRect area = X11::availableArea(QGuiApplication::primaryScreen());
    ASSERT_EQ(area.bottom(), screen.height() - 421);

    auto view = std::make_unique<ZoomEditorView>(Palette::darkSet(), "Talk",
                                                 std::make_unique<ZoomEditorModel>(rec->file, dir_ / "sessions"), prefs_,
                                                 [](const fs::path&) {});
    Dialogs::keepOnScreen(view.get());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(testing::processUntil(
        [&] { return view->model().phase().kind != ZoomEditorModel::Phase::Kind::loading; }, std::chrono::seconds(30)));
    std::vector<ZoomBlock> blocks;
    for (int i = 0; i < 12; ++i) blocks.push_back(rowBlock(i));
    view->model().blocks.set(blocks);
    auto* list = view->findChild<QScrollArea*>("zoom.blocks");
    EXPECT_TRUE(testing::processUntil([&] {
        const auto shown = X11::geometryOnDisplay(view.get());
        return shown && area.contains(*shown) && list->verticalScrollBar()->maximum() > 0;
    })) << X11::geometryOnDisplay(view.get()).value_or(QRect()).bottom() << " in " << area.bottom();
    // The footer's export button is whole on the screen.
    auto* footer = shown(*view, "zoom.export");
    ASSERT_TRUE(footer);
    EXPECT_LE(footer->mapToGlobal(footer->rect().bottomLeft()).y(), area.bottom());
}

TEST_F(ZoomEditorViewTest, TheListRowsAndCaptionFollowTheModel) {
    const auto rec = testing::makeZoomRecording(dir_ / "save", dir_ / "sessions", "Talk.mp4", 12);
    ASSERT_TRUE(rec);
    auto view = sheet(rec->file, dir_ / "sessions");
    ZoomEditorModel& model = view->model();
    ASSERT_EQ(model.phase(), ZoomEditorModel::Phase::ready());
    auto* list = view->findChild<QScrollArea*>("zoom.blocks");
    ASSERT_TRUE(list);

    struct Case {
        int blocks;
        int height;
        bool scrolls;
    } cases[] = {{3, 123, false}, {5, 205, false}, {8, 205, true}};
    for (const auto& c : cases) {
        std::vector<ZoomBlock> blocks;
        for (int i = 0; i < c.blocks; ++i) blocks.push_back(rowBlock(i));
        model.blocks.set(blocks);
        EXPECT_TRUE(testing::processUntil([&] { return (list->verticalScrollBar()->maximum() > 0) == c.scrolls; }))
            << c.blocks;
        EXPECT_EQ(list->height(), c.height) << c.blocks;
        EXPECT_EQ(testing::grabbed(list).height(), c.height);
    }
    // A delete renumbers the rows below it; their controls act on their own block.
    view->findChild<QAbstractButton*>("zoom.block.1.delete")->click();
    QApplication::processEvents();
    EXPECT_EQ(model.blocks().size(), 7u);
    EXPECT_FALSE(view->findChild<QWidget*>("zoom.block.7.on"));
    view->findChild<QAbstractButton*>("zoom.block.1.level.2.0")->click();
    EXPECT_EQ(model.blocks()[1].id, "b2");
    EXPECT_EQ(model.blocks()[1].level, 2.0);
    EXPECT_TRUE(view->findChild<QWidget*>("zoom.block.1.level.2.0")->property("selected").toBool());
    EXPECT_FALSE(view->findChild<QWidget*>("zoom.block.1.level.1.5")->property("selected").toBool());
    // A 240-row source is not sharp beyond 1: the caption warns and 1.8 and 2.0 are softer.
    EXPECT_EQ(view->findChild<QLabel*>("zoom.cap")->text().toStdString(),
              "Selle salvestuse terav piir on 1,0×. Suurem suum teeb teksti suuremaks, aga pehmemaks.");
    EXPECT_EQ(view->findChild<QWidget*>("zoom.block.1.level.1.8")->toolTip(), "pehmem");
    EXPECT_TRUE(view->findChild<QWidget*>("zoom.hint4k")->isVisible());

    // The start/end popover: the stepper asks for the shown value + 0.5 s each time.
    view->findChild<QAbstractButton*>("zoom.block.2.times")->click();
    ASSERT_EQ(view->timesFor(), "b3");
    auto* endStepper = QApplication::activePopupWidget()->findChild<QWidget*>("zoom.block.2.end");
    ASSERT_TRUE(endStepper);
    for (int i = 0; i < 3; ++i) endStepper->findChild<QAbstractButton*>("increment")->click();
    EXPECT_NEAR(model.blocks()[2].end, 4.0, 1e-9);  // 3.8 → 4.0, the next block starts at 4
    EXPECT_EQ(QApplication::activePopupWidget()->findChild<QLabel*>("zoom.block.2.end.value")->text(), "0:04,0");

    // While an export runs (as its reports show it): the progress row, and no edits but the seek.
    model.exportState.set(ZoomEditorModel::Export::running(0.999, 11, false));
    ASSERT_TRUE(shown(*view, "zoom.progress"));
    QStringList texts;
    for (auto* label : shown(*view, "zoom.progress")->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("99 %")) << texts.join("|").toStdString();
    EXPECT_EQ(view->findChild<QLabel*>("zoom.eta")->text(), "Jäänud umbes 15 s");
    for (const char* name : {"zoom.block.0.on", "zoom.block.0.times", "zoom.block.0.level.1.25", "zoom.block.0.delete",
                             "zoom.regenerate", "zoom.removeAll", "zoom.density"})
        EXPECT_FALSE(view->findChild<QWidget*>(name)->isEnabled()) << name;
    EXPECT_TRUE(view->findChild<QWidget*>("zoom.block.0.seek")->isEnabled());
    EXPECT_FALSE(shown(*view, "zoom.export"));
    model.exportState.set(ZoomEditorModel::Export::idle());
    EXPECT_TRUE(view->findChild<QWidget*>("zoom.block.0.delete")->isEnabled());

    model.removeAll();
    QApplication::processEvents();
    auto* empty = view->findChild<QLabel*>("zoom.empty");
    EXPECT_TRUE(empty->isVisible());
    // The advice names "Palju" only while another density is chosen.
    struct Advice {
        ZoomEditorModel::Density density;
        const char* text;
    };
    for (const Advice& c : {Advice{ZoomEditorModel::Density::many, "Suumikohti ei leitud."},
                            Advice{ZoomEditorModel::Density::some, "Suumikohti ei leitud. Proovi valikut „Palju“."}}) {
        model.density.set(c.density);
        QApplication::processEvents();
        EXPECT_EQ(empty->text().toStdString(), c.text);
    }
    EXPECT_FALSE(view->findChild<QWidget*>("zoom.removeAll")->isEnabled());
    EXPECT_FALSE(shown<QAbstractButton>(*view, "zoom.export")->isEnabled());
}

TEST_F(ZoomEditorViewTest, TheFooterNamesTheCopyRemembersTheFormatAndRoutesTheKeys) {
    const auto rec = testing::makeZoomRecording(dir_ / "save", dir_ / "sessions", "Talk.mp4", 6);
    ASSERT_TRUE(rec);
    testing::writeText(dir_ / "save" / "Talk (suumiga).mov", "taken");
    prefs_.set(ZoomEditorView::formatKey, DefaultsValue(std::string("../x")));  // not a format
    int exported = 0;
    {
        auto view = sheet(rec->file, dir_ / "sessions", &exported);
        auto* name = shown<ElidedLabel>(*view, "zoom.newFile");
        ASSERT_TRUE(name);
        EXPECT_EQ(name->fullText(), "Uus fail: „Talk (suumiga).mp4“. Originaal jääb alles.");
        EXPECT_TRUE(view->findChild<QWidget*>("zoom.format.mp4")->property("selected").toBool());
        view->findChild<QAbstractButton*>("zoom.format.mov")->click();
        EXPECT_EQ(name->fullText(), "Uus fail: „Talk (suumiga) 2.mov“. Originaal jääb alles.");

        // Return starts the export; Escape then cancels it and leaves the sheet open.
        QTest::keyClick(view.get(), Qt::Key_Return);
        EXPECT_TRUE(view->model().isExporting());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        ASSERT_TRUE(testing::processUntil([&] { return !view->model().isExporting(); }, std::chrono::seconds(30)));
        EXPECT_EQ(view->model().exportState().kind, ExportKind::cancelled);
        EXPECT_TRUE(view->isVisible());
        EXPECT_TRUE(shown(*view, "zoom.cancelled"));
        EXPECT_FALSE(fs::exists(dir_ / "save" / "Talk (suumiga) 2.mov"));

        // Again, to the end: the callback runs once.
        QTest::keyClick(view.get(), Qt::Key_Return);
        ASSERT_TRUE(testing::processUntil([&] { return !view->model().isExporting(); }, std::chrono::seconds(30)));
        ASSERT_EQ(view->model().exportState().kind, ExportKind::done);
        QApplication::processEvents();
        EXPECT_EQ(exported, 1);
        auto* done = shown<ElidedLabel>(*view, "zoom.done");
        ASSERT_TRUE(done);
        EXPECT_EQ(done->fullText(), "Valmis: Talk (suumiga) 2.mov");
        EXPECT_EQ(shown<QAbstractButton>(*view, "zoom.reveal")->text(), "Näita kaustas");
        QTest::keyClick(view.get(), Qt::Key_Return);  // no export button now: nothing
        EXPECT_EQ(view->model().exportState().kind, ExportKind::done);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        EXPECT_FALSE(view->isVisible());
    }
    EXPECT_EQ(exported, 1);
    // The format outlives the sheet.
    auto again = sheet(rec->file, dir_ / "sessions");
    EXPECT_TRUE(again->findChild<QWidget*>("zoom.format.mov")->property("selected").toBool());
    EXPECT_EQ(ZoomEditorView::exportFormat(prefs_), "mov");
}

// The sheet in each language, for a recording named as the program names them: no text is cut in the
// footer's rows before, after a cancelled and after a finished export (the title may shorten in the
// middle; the new file's line wraps over two lines; the done line is whole).
TEST_F(ZoomEditorViewTest, NoTextIsCutInAnyLanguage) {
    const auto rec = testing::makeZoomRecording(dir_ / "save", dir_ / "sessions", "2026-12-17 23.39.12.mp4", 6);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    using Export = ZoomEditorModel::Export;
    for (const char* language : {"et", "en", "es"}) {
        Localizer::shared().setLanguage(language);
        auto view = sheet(rec->file, dir_ / "sessions");
        view->model().blocks.set({rowBlock(1), rowBlock(2)});
        for (const Export& state : {Export::idle(), Export::cancelled(),
                                    Export::done(dir_ / "save" / "2026-12-17 23.39.12 (suumiga).mp4")}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(int(state.kind)));
            view->model().exportState.set(state);
            for (int i = 0; i < 4; ++i) QApplication::processEvents();
            EXPECT_EQ(testing::cutTexts(view.get(), {"zoom.title"}), std::vector<std::string>{});
        }
        auto* name = shown<ElidedLabel>(*view, "zoom.newFile");
        EXPECT_FALSE(name) << "no new file after the export";
    }
    Localizer::shared().setLanguage("et");
}

TEST_F(ZoomEditorViewTest, ClosingDuringAnExportLeavesNoCopy) {
    const auto rec = testing::makeZoomRecording(dir_ / "save", dir_ / "sessions", "Talk.mp4", 6);
    ASSERT_TRUE(rec);
    auto view = sheet(rec->file, dir_ / "sessions");
    shown<QAbstractButton>(*view, "zoom.export")->click();
    ASSERT_TRUE(view->model().isExporting());
    view.reset();
    const auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "save")) n += e.path().filename() != "Talk.mp4";
        return n;
    };
    // The worker notices the cancel and removes its partial file.
    EXPECT_TRUE(testing::processUntil([&] { return leftovers() == 0; }, std::chrono::seconds(30)));
}

// A saved plan that does not read: the sheet opens on the automatic plan and its note names the kept file.
TEST_F(ZoomEditorViewTest, ADamagedSavedPlanIsNamedInTheSheet) {
    const auto rec = testing::makeZoomRecording(dir_ / "save", dir_ / "sessions", "Talk.mp4", 12);
    ASSERT_TRUE(rec);
    const int width = sheet(rec->file, dir_ / "sessions")->width();
    testing::writeText(rec->session / ZoomEdits::fileName, "{\"v\":1,\"density\":\"so");
    auto view = sheet(rec->file, dir_ / "sessions");
    ASSERT_EQ(view->model().phase(), ZoomEditorModel::Phase::ready());
    EXPECT_EQ(view->model().blocks().size(), 2u);
    const std::string kept = (rec->session / ZoomEdits::fileName).string() + ".unreadable";
    const QString name = "zoom.note.Salvestatud suume ei saanud lugeda. Fail jäeti alles nimega „%@“; siin on "
                         "automaatne plaan.";
    ASSERT_TRUE(testing::processUntil([&] { return shown<QLabel>(*view, name) != nullptr; }));
    auto* note = shown<QLabel>(*view, name);
    EXPECT_NE(note->text().toStdString().find(kept), std::string::npos) << note->text().toStdString();
    EXPECT_EQ(testing::readText(kept), "{\"v\":1,\"density\":\"so");
    EXPECT_EQ(view->width(), width);  // the long path wraps inside the sheet
}

TEST_F(ZoomEditorViewTest, UnavailableShowsWhyAndNoPlayer) {
    testing::writeText(dir_ / "Broken.mp4", "nope");
    auto view = sheet(dir_ / "Broken.mp4", dir_ / "sessions");
    auto* why = shown(*view, "zoom.unavailable");
    ASSERT_TRUE(why);
    EXPECT_FALSE(view->preview()->isOpen());
    EXPECT_FALSE(shown(*view, "zoom.export"));
    EXPECT_TRUE(shown(*view, "zoom.close"));
}

TEST_F(ZoomEditorViewTest, TheInfoButtonTogglesAWrappedPopover) {
    QWidget host;
    host.resize(300, 200);
    const QString text = QString("Pikk selgitus ").repeated(20);
    auto* dot = new InfoDot(Palette::darkSet(), text, "test.info", &host);
    dot->move(20, 20);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(dot->accessibleName(), "Lisainfo");
    EXPECT_EQ(dot->toolTip(), text);
    QTest::mouseClick(dot, Qt::LeftButton);
    ASSERT_TRUE(testing::processUntil([&] { return dot->shown(); }));
    EXPECT_EQ(dot->popover()->width(), InfoDot::popoverWidth);
    EXPECT_GT(dot->popover()->height(), 3 * QFontMetrics(dot->popover()->font()).height());  // wrapped
    QTest::mouseClick(dot->popover(), Qt::LeftButton, {}, QPoint(-50, -50));  // outside: closes
    ASSERT_TRUE(testing::processUntil([&] { return !dot->shown(); }));
    QTest::mouseClick(dot, Qt::LeftButton);
    EXPECT_TRUE(testing::processUntil([&] { return dot->shown(); }));
    dot->click();
    EXPECT_FALSE(dot->shown());
}

// The recordings window's row opens the sheet; the finished copy shows in the list.
TEST_F(ZoomEditorViewTest, OpensFromTheLibraryRowAndTheCopyJoinsTheList) {
    const fs::path save = dir_ / "save";
    const fs::path sessions = save / ".sessions";
    const auto rec = testing::makeZoomRecording(save, sessions, "Talk.mp4", 6);
    ASSERT_TRUE(rec);
    LibraryStore store(save, sessions, [&] { return Storage(save, sessions); }, LibraryServices::forDesktop());
    LibraryView library(store, Palette::darkSet());
    library.setPreferences(&prefs_);
    library.resize(820, 560);
    library.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&library));
    ASSERT_TRUE(testing::processUntil([&] { return library.shown().size() == 1u; }));
    auto* more = library.row(library.shown()[0].id())->findChild<QWidget*>("more.Talk");
    ASSERT_TRUE(more);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(more);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction("Lisa suumid");
    ZoomEditorView* view = nullptr;
    ASSERT_TRUE(testing::processUntil([&] { return (view = library.findChild<ZoomEditorView*>()) != nullptr; }));
    ASSERT_TRUE(testing::processUntil(
        [&] { return view->model().phase().kind == ZoomEditorModel::Phase::Kind::ready; }, std::chrono::seconds(30)));
    EXPECT_TRUE(view->isModal() || view->windowModality() == Qt::WindowModal);
    EXPECT_EQ(view->width(), ZoomEditorView::sheetWidth);
    view->findChild<QAbstractButton*>("zoom.format.mov")->click();
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(testing::processUntil([&] { return shown(*view, "zoom.done") != nullptr; }, std::chrono::seconds(30)));
    ASSERT_TRUE(testing::processUntil([&] { return library.shown().size() == 2u; }, std::chrono::seconds(10)));
    EXPECT_EQ(library.shown()[0].name == "Talk (suumiga)" || library.shown()[1].name == "Talk (suumiga)", true);
    const auto probe = testing::probeMedia(save / "Talk (suumiga).mov");
    ASSERT_TRUE(probe);
    EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 6.0, 0.1);
}

}  // namespace
}  // namespace korvanto

namespace korvanto {
namespace {

double psnr(const QImage& a, const QImage& b) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            for (const double d : {double(p.red() - q.red()), double(p.green() - q.green()), double(p.blue() - q.blue())}) {
                sum += d * d;
                ++n;
            }
        }
    }
    const double mse = sum / static_cast<double>(n);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A paused frame inside a held zoom shows what the exported copy shows there, scaled to the view.
TEST_F(ZoomEditorViewTest, ThePausedPreviewMatchesTheExportedFrame) {
    const auto rec = testing::makeZoomRecording(dir_ / "save", dir_ / "sessions", "Talk.mp4", 6);
    ASSERT_TRUE(rec);
    auto view = sheet(rec->file, dir_ / "sessions");
    ASSERT_EQ(view->model().phase(), ZoomEditorModel::Phase::ready());
    view->model().blocks.set({ZoomBlock::make("z", 1, 5.5, Point{0.3, 0.35}, 2.0, true, ZoomBlock::Source::manual, false)});
    view->model().startExport("mp4");
    ASSERT_TRUE(testing::processUntil([&] { return !view->model().isExporting(); }, std::chrono::seconds(30)));
    ASSERT_EQ(view->model().exportState().kind, ExportKind::done);

    VideoPlayerWidget* player = view->preview();
    bool shownAt3 = false;
    QObject::connect(player, &VideoPlayerWidget::framePresented, [&](double t) { shownAt3 = std::abs(t - 3.0) < 1e-6; });
    view->seek(3.0);
    ASSERT_TRUE(testing::processUntil([&] { return shownAt3; }));
    const QImage shown = player->picture().convertToFormat(QImage::Format_RGB32);

    auto grabber = media::FrameGrabber::open(view->model().exportState().file);
    ASSERT_TRUE(grabber);
    const auto exported = grabber->image(3.0, {0, 0, shown.width(), shown.height()});
    ASSERT_TRUE(exported);
    const QImage copy = QImage(exported->pixels.data(), exported->width, exported->height, exported->width * 4,
                               QImage::Format_RGBA8888)
                            .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(psnr(shown, copy), 30) << shown.width() << "x" << shown.height();
    // And the zoom is really there: the plain source frame differs.
    auto source = media::FrameGrabber::open(rec->file);
    const auto plain = source->image(3.0, {0, 0, shown.width(), shown.height()});
    ASSERT_TRUE(plain);
    const QImage unzoomed = QImage(plain->pixels.data(), plain->width, plain->height, plain->width * 4,
                                   QImage::Format_RGBA8888)
                                .scaled(shown.size())
                                .convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(psnr(shown, unzoomed), 20);
}

}  // namespace
}  // namespace korvanto
