// The redaction editor sheet on real files: opened from the recordings window's row, a region drawn on
// the canvas, exported with Ctrl+Return and found hidden in the copy's pixels; the canvas keys and the
// region list; closing with work never exported; a picture's sheet.
#include "app/KorvantoUI/redaction/RedactEditorView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSlider>
#include <QTest>
#include <filesystem>

#include "app/KorvantoApp/redaction/RedactEdits.h"
#include "app/KorvantoApp/redaction/RedactSuggestions.h"
#include "app/KorvantoApp/redaction/tests/RedactFixture.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/library/LibraryRow.h"
#include "app/KorvantoUI/library/LibraryServices.h"
#include "app/KorvantoUI/library/LibraryView.h"
#include "app/KorvantoUI/redaction/RedactEditorParts.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/system/Files.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using ExportKind = RedactEditorModel::Export::Kind;
using PhaseKind = RedactEditorModel::Phase::Kind;

class RedactEditorViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        Localizer::shared().setLanguage("et");
        scope_.emplace(QtExecutor::make());
        env_.set("XDG_DATA_HOME", (dir_ / "data").string());
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
        fs::create_directories(dir_ / "save");
    }

    std::unique_ptr<RedactEditorView> sheet(const fs::path& file, int* exported = nullptr) {
        auto view = std::make_unique<RedactEditorView>(Palette::darkSet(), "Talk",
                                                       RedactEditorView::makeModel(file, std::nullopt),
                                                       [exported](const fs::path&) {
                                                           if (exported) ++*exported;
                                                       });
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(testing::processUntil([&] { return view->model().phase().kind != PhaseKind::loading; }, std::chrono::seconds(30)));
        return view;
    }

    template <class T = QWidget>
    static T* shown(QWidget& root, const QString& name) {
        for (T* w : root.findChildren<T*>(name))
            if (w->isVisibleTo(&root)) return w;
        return nullptr;
    }

    static void drag(QWidget* canvas, QPoint from, QPoint to, const std::function<void()>& midway = {}) {
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
        const QPoint half = (from + to) / 2;
        QTest::mouseMove(canvas, half);
        if (midway) midway();
        QTest::mouseMove(canvas, to);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
    }

    static void key(QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {},
                    bool repeat = false) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text, repeat);
        QApplication::sendEvent(target, &press);
    }

    testing::TempDir dir_;
    std::optional<MainExecutor::Scope> scope_;
    testing::ScopedEnvironment env_;
};

TEST_F(RedactEditorViewTest, OpenedFromTheLibraryADrawnRegionIsHiddenInTheExportedCopy) {
    const fs::path save = dir_ / "save";
    const fs::path sessions = save / ".sessions";
    ASSERT_TRUE(testing::makeRedactVideo(save / "Talk.mp4", 2, "320x240", 30));
    LibraryStore store(save, sessions, [&] { return Storage(save, sessions); }, LibraryServices::forDesktop());
    LibraryView library(store, Palette::darkSet());
    library.resize(820, 560);
    library.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&library));
    ASSERT_TRUE(testing::processUntil([&] { return library.shown().size() == 1u; }));
    auto* more = library.row(library.shown()[0].id())->findChild<QWidget*>("more.Talk");
    ASSERT_TRUE(more);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(more);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction("Udusta");
    RedactEditorView* view = nullptr;
    ASSERT_TRUE(testing::processUntil([&] { return (view = library.findChild<RedactEditorView*>()) != nullptr; }));
    ASSERT_TRUE(testing::processUntil([&] { return view->model().phase().kind == PhaseKind::ready; }, std::chrono::seconds(30)));
    EXPECT_EQ(view->windowModality(), Qt::WindowModal);
    EXPECT_EQ(view->size(), QSize(980, 660));
    RedactCanvas* canvas = view->canvas();
    EXPECT_GE(canvas->width(), 600);
    EXPECT_GE(canvas->height(), 340);
    ASSERT_TRUE(testing::processUntil([&] { return !canvas->picture().isNull(); }, std::chrono::seconds(30)));
    EXPECT_EQ(canvas->picture().size(), QSize(320, 240));
    EXPECT_TRUE(canvas->hasFocus());
    EXPECT_TRUE(shown(*view, "redact.empty"));
    EXPECT_FALSE(view->findChild<QAbstractButton*>("redact.export")->isEnabled());

    // Draw over the picture's left half, middle third in height: the band shows while dragging.
    const QRectF f = canvas->fitted();
    const QPoint from(static_cast<int>(f.left() + 0.1 * f.width()), static_cast<int>(f.top() + 0.3 * f.height()));
    const QPoint to(static_cast<int>(f.left() + 0.4 * f.width()), static_cast<int>(f.top() + 0.7 * f.height()));
    bool bandShown = false;
    QImage midway;
    drag(canvas, from, to, [&] {
        bandShown = canvas->band().has_value();
        midway = testing::grabbed(canvas);
    });
    EXPECT_TRUE(bandShown);
    EXPECT_TRUE(testing::contains(midway, QColor(255, 214, 10), QRect(from, to).adjusted(-2, -2, 2, 2), 40));
    ASSERT_EQ(view->model().regions().size(), 1u);
    const RedactRegion drawn = view->model().regions()[0];
    EXPECT_NEAR(drawn.rect.x, 0.1, 0.01);
    EXPECT_NEAR(drawn.rect.width, 0.3, 0.01);
    EXPECT_EQ(drawn.style, RedactStyle::blur);
    EXPECT_EQ(view->model().selected(), drawn.id);
    EXPECT_FALSE(shown(*view, "redact.empty"));
    EXPECT_TRUE(fs::exists(RedactEdits::file(save / "Talk.mp4", RedactEdits::folder())));
    // Its row: a black box.
    view->findChild<QAbstractButton*>("redact.style.1.box")->click();
    EXPECT_EQ(view->model().regions()[0].style, RedactStyle::box);
    EXPECT_TRUE(view->findChild<QWidget*>("redact.style.1.box")->property("selected").toBool());
    EXPECT_EQ(view->findChild<QAbstractButton*>("redact.region.1")->accessibleName().toStdString(),
              view->model().accessibilityText(view->model().regions()[0], 0));
    EXPECT_EQ(shown<ElidedLabel>(*view, "redact.newFile")->fullText(), "Uus fail: „Talk (udustatud).mp4“. Originaal jääb alles.");

    QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(testing::processUntil([&] { return shown(*view, "redact.done") != nullptr; }, std::chrono::seconds(60)))
        << (view->model().exportState().reason ? view->model().exportState().reason->text() : "");
    ASSERT_TRUE(testing::processUntil([&] { return library.shown().size() == 2u; }, std::chrono::seconds(10)));
    const fs::path out = save / "Talk (udustatud).mp4";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(testing::redactProbe(out, "stream=width,height", "v:0"), "320,240\n");
    const std::string a = testing::redactPixels(save / "Talk.mp4", 1.0), b = testing::redactPixels(out, 1.0);
    ASSERT_EQ(b.size(), 320u * 240u);
    const int x0 = static_cast<int>(drawn.rect.x * 320) + 4, y0 = static_cast<int>(drawn.rect.y * 240) + 4;
    EXPECT_LT(testing::redactStats(b, 320, 1, x0, y0, 80, 80).mean, 3);  // black
    EXPECT_GT(testing::redactStats(a, 320, 1, x0, y0, 80, 80).mean, 30);
    EXPECT_GE(testing::redactPsnr(a, b, 320, 1, [](int x, int) { return x > 150; }), 35);
    shown<QAbstractButton>(*view, "redact.close")->click();
    ASSERT_TRUE(testing::processUntil([&] { return library.findChild<RedactEditorView*>() == nullptr; }));
}

// The sheet in each language, for a recording named as the program names them: no text is cut in the
// footer's rows before, after a cancelled and after a finished export (the title may shorten in the
// middle; the new file's line wraps over two lines; the done line is whole, also for a copy of a picture
// the user gave a long name), nor in the text finder's result with four suggestions (its count sentence
// wraps in the narrow column, clipped by none of its boxes).
TEST_F(RedactEditorViewTest, NoTextIsCutInAnyLanguage) {
    const fs::path file = dir_ / "save" / "2026-12-17 23.39.12.mp4";
    ASSERT_TRUE(testing::makeRedactVideo(file, 1, "320x240", 30));
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    using Export = RedactEditorModel::Export;
    for (const char* language : {"et", "en", "es"}) {
        Localizer::shared().setLanguage(language);
        auto view = sheet(file);
        for (const Export& state :
             {Export::idle(), Export::cancelled(), Export::done(dir_ / "save" / "2026-12-17 23.39.12 (udustatud).mp4"),
              Export::done(dir_ / "save" / "Kuvatõmmis 2026-12-17 kell 23.39.12 – kliendi andmed ekraanil, "
                                           "saatmiseks raamatupidajale ilma isikukoodita foto (udustatud).jpg")}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(int(state.kind)));
            view->model().exportState.set(state);
            for (int i = 0; i < 4; ++i) QApplication::processEvents();
            EXPECT_EQ(testing::cutTexts(view.get(), {"redact.title"}), std::vector<std::string>{});
        }
        SCOPED_TRACE(std::string(language) + " suggestions");
        std::vector<SensitiveHit> hits;
        for (int i = 0; i < 4; ++i)
            hits.push_back({"hit" + std::to_string(i), SensitiveKind::email, "mari" + std::to_string(i) + "@example.com",
                            Rect{0.1, 0.1 + 0.2 * i, 0.3, 0.1}, 0, 1});
        view->suggestions().suggestions.set(hits);
        view->suggestions().finding.set(RedactSuggestions::Finding::done(0));
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        auto* count = shown<QLabel>(*view, "redact.find.count");
        ASSERT_TRUE(count);
        EXPECT_TRUE(count->text().contains("4"));
        EXPECT_EQ(testing::cutTexts(view.get(), {"redact.title"}), std::vector<std::string>{});
    }
    Localizer::shared().setLanguage("et");
}

// A copy whose only area is a black box is named for what it does in each language: nothing on the sheet
// but the blur style's own button says "blurred", before the export and after it, and the copy's file
// takes the language's word for a redacted copy.
TEST_F(RedactEditorViewTest, ABlackBoxCopyIsNotCalledBlurredInAnyLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    struct Case {
        const char* language;
        const char* blurWord;  // of the blur style, in any of its forms
        const char* boxWord;   // a text naming the black box too compares the styles
        const char* blurPill;
        const char* copy;      // the copy's file name
    };
    const Case cases[] = {{"en", "blur", "black box", "Blur", "Talk (redacted).mp4"},
                          {"es", "difumin", "caja negra", "Difuminar", "Talk (censurado).mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Localizer::shared().setLanguage(c.language);
        const fs::path folder = dir_ / c.language;
        fs::create_directories(folder);
        ASSERT_TRUE(testing::makeRedactVideo(folder / "Talk.mp4", 1, "320x240", 30, false));
        auto view = sheet(folder / "Talk.mp4");
        ASSERT_EQ(view->model().phase().kind, PhaseKind::ready);
        key(view->canvas(), Qt::Key_N, Qt::NoModifier, "n");
        ASSERT_EQ(view->model().regions().size(), 1u);
        view->findChild<QAbstractButton*>("redact.style.1.box")->click();
        ASSERT_TRUE(testing::processUntil([&] { return view->findChild<QAbstractButton*>("redact.style.1.blur"); }));
        EXPECT_EQ(view->findChild<QAbstractButton*>("redact.style.1.blur")->text().toStdString(), c.blurPill);
        // Every text shown on the sheet, but the blur style's button and the hint that compares the styles.
        auto blurred = [&] {
            std::vector<std::string> found;
            auto check = [&](QWidget* w, const QString& text) {
                if (w->isVisibleTo(view.get()) && w->objectName() != "redact.style.1.blur" &&
                    text.contains(QString::fromUtf8(c.blurWord), Qt::CaseInsensitive) &&
                    !text.contains(QString::fromUtf8(c.boxWord), Qt::CaseInsensitive))
                    found.push_back(text.toStdString());
            };
            for (QLabel* label : view->findChildren<QLabel*>()) {
                const QVariant full = label->property("fullText");
                check(label, full.isValid() ? full.toString() : label->text());
            }
            for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) check(button, button->text());
            return found;
        };
        EXPECT_EQ(blurred(), std::vector<std::string>{}) << "before the export";
        QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(testing::processUntil([&] { return shown(*view, "redact.done") != nullptr; }, std::chrono::seconds(60)))
            << (view->model().exportState().reason ? view->model().exportState().reason->text() : "");
        EXPECT_TRUE(fs::exists(folder / c.copy));
        EXPECT_EQ(blurred(), std::vector<std::string>{}) << "after the export";
    }
    Localizer::shared().setLanguage("et");
}

TEST_F(RedactEditorViewTest, CanvasKeysAndTheRegionListEditTheModel) {
    ASSERT_TRUE(testing::makeRedactVideo(dir_ / "save" / "Keys.mp4", 2, "320x240", 30, false));
    int exported = 0;
    auto view = sheet(dir_ / "save" / "Keys.mp4", &exported);
    RedactEditorModel& m = view->model();
    ASSERT_EQ(m.phase().kind, PhaseKind::ready);
    RedactCanvas* canvas = view->canvas();
    EXPECT_FALSE(shown(*view, "redact.dropAudio"));  // no sound
    EXPECT_EQ(view->findChild<QLabel*>("redact.time")->text(), "0:00,00 / 0:02,00");

    key(canvas, Qt::Key_N, Qt::NoModifier, "n");
    ASSERT_EQ(m.regions().size(), 1u);
    const Rect centred = m.regions()[0].rect;
    key(canvas, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(m.regions()[0].rect.x, centred.x + 10.0 / 320, 1e-9);
    key(canvas, Qt::Key_Right, Qt::NoModifier, {}, true);  // a held key acts once
    EXPECT_NEAR(m.regions()[0].rect.x, centred.x + 10.0 / 320, 1e-9);
    key(canvas, Qt::Key_Down, Qt::AltModifier);
    EXPECT_NEAR(m.regions()[0].rect.height, centred.height + 1.0 / 240, 1e-9);
    key(canvas, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_NEAR(m.playhead(), 1.0 / 30, 1e-12);
    EXPECT_EQ(view->findChild<QLabel*>("redact.time")->text(), "0:00,03 / 0:02,00");
    key(canvas, Qt::Key_I, Qt::NoModifier, "i");
    EXPECT_NEAR(m.regions()[0].start, 1.0 / 30, 1e-12);
    key(canvas, Qt::Key_N, Qt::ControlModifier, "n");  // ignored by the canvas
    EXPECT_EQ(m.regions().size(), 1u);
    key(canvas, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(view->playing());
    EXPECT_TRUE(testing::processUntil([&] { return m.playhead() > 0.15; }, std::chrono::seconds(3)));
    key(canvas, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_FALSE(view->playing());

    // The list: a second region renumbers after deleting the first; undo through Ctrl+Z.
    view->findChild<QAbstractButton*>("redact.add")->click();
    ASSERT_EQ(m.regions().size(), 2u);
    EXPECT_TRUE(canvas->hasFocus());
    const std::string second = m.regions()[1].id;
    view->findChild<QAbstractButton*>("redact.delete.1")->click();
    QApplication::processEvents();
    ASSERT_EQ(m.regions().size(), 1u);
    EXPECT_EQ(m.regions()[0].id, second);
    EXPECT_FALSE(view->findChild<QWidget*>("redact.delete.2"));
    EXPECT_TRUE(view->findChild<QWidget*>("redact.region.1"));
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m.regions().size(), 2u);
    key(canvas, Qt::Key_Delete);
    key(canvas, Qt::Key_Delete);
    EXPECT_TRUE(m.regions().empty());

    // Closing: with regions and no export the question comes first; "Tühista" keeps the sheet.
    view->findChild<QAbstractButton*>("redact.add")->click();
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(testing::processUntil([&] { return view->closeQuestion() && view->closeQuestion()->isVisible(); }));
    EXPECT_EQ(view->closeQuestion()->text(), "Alad jäävad selle faili juurde meelde, aga udustatud koopiat ei tehtud.");
    view->closeQuestion()->findChild<QAbstractButton*>("redact.confirmClose.cancel")->click();
    EXPECT_TRUE(testing::processUntil([&] { return !view->closeQuestion(); }));
    EXPECT_TRUE(view->isVisible());
    shown<QAbstractButton>(*view, "redact.close")->click();
    ASSERT_TRUE(testing::processUntil([&] { return view->closeQuestion() && view->closeQuestion()->isVisible(); }));
    view->closeQuestion()->findChild<QAbstractButton*>("redact.confirmClose.close")->click();
    EXPECT_TRUE(testing::processUntil([&] { return !view->isVisible(); }));
    EXPECT_EQ(exported, 0);
}

TEST_F(RedactEditorViewTest, TheTextFinderInTheWindowTurnsAnAddressIntoARegion) {
    // A screenshot with an e-mail address in dark text.
    QImage shot(1280, 720, QImage::Format_RGB32);
    shot.fill(QColor(250, 250, 250));
    {
        QPainter painter(&shot);
        QFont font("DejaVu Sans");
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(QColor(20, 20, 20));
        painter.drawText(QPoint(200, 140), "mari.maasikas@example.com");
    }
    const fs::path file = dir_ / "save" / "Shot.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
    auto view = sheet(file);
    ASSERT_EQ(view->model().phase().kind, PhaseKind::ready);
    auto* find = shown<QAbstractButton>(*view, "redact.find");
    ASSERT_TRUE(find) << "no finder in the window";
    EXPECT_TRUE(find->isEnabled());
    find->click();
    using FindingKind = RedactSuggestions::Finding::Kind;
    ASSERT_TRUE(testing::processUntil([&] { return view->suggestions().finding().kind != FindingKind::running; }, std::chrono::seconds(30)));
    ASSERT_EQ(view->suggestions().suggestions().size(), 1u);
    EXPECT_EQ(view->suggestionOutlines().size(), 1u);  // outlined on the canvas
    auto* add = shown<QAbstractButton>(*view, "redact.suggestion.add.1");
    ASSERT_TRUE(add);
    add->click();
    ASSERT_EQ(view->model().regions().size(), 1u);
    const Rect r = view->model().regions()[0].rect;
    EXPECT_LT(r.x * 1280, 200);
    EXPECT_GT((r.x + r.width) * 1280, 200 + 300);
    EXPECT_TRUE(view->suggestionOutlines().empty());
}

TEST_F(RedactEditorViewTest, APictureHasNoTransportAndSavesACopy) {
    ASSERT_TRUE(testing::makeRedactPicture(dir_ / "save" / "Shot.png"));
    int exported = 0;
    auto view = sheet(dir_ / "save" / "Shot.png", &exported);
    ASSERT_EQ(view->model().phase().kind, PhaseKind::ready);
    EXPECT_FALSE(shown(*view, "redact.play"));
    EXPECT_FALSE(shown(*view, "redact.scrubber"));
    EXPECT_FALSE(shown(*view, "redact.dropAudio"));
    auto* save = view->findChild<PillButton*>("redact.export");
    EXPECT_EQ(save->text(), "Salvesta udustatud koopia");
    view->model().addCentred();
    QApplication::processEvents();
    EXPECT_FALSE(view->findChild<QWidget*>("redact.start.1"));  // no times for a picture
    save->click();
    ASSERT_TRUE(shown(*view, "redact.done"));
    EXPECT_EQ(exported, 1);
    EXPECT_TRUE(fs::exists(dir_ / "save" / "Shot (udustatud).png"));
    shown<QAbstractButton>(*view, "redact.exportAgain")->click();
    EXPECT_EQ(exported, 2);
    EXPECT_TRUE(fs::exists(dir_ / "save" / "Shot (udustatud) 2.png"));

    // Hints of a picture: no movement or keys line; a failed save adds the warning.
    QStringList hints;
    for (auto* label : view->findChildren<QLabel*>())
        if (label->isVisibleTo(view.get()) && label->text().startsWith("Klahvid")) hints << label->text();
    EXPECT_TRUE(hints.isEmpty());
    view->model().saveFailed.set(true);
    QApplication::processEvents();
    EXPECT_TRUE(shown(*view, "redact.saveFailed"));

    // The text finder's places: its panel in the column, its outlines on the canvas in orange.
    auto* panel = new QLabel("finder");
    panel->setObjectName("redact.finder");
    view->setSuggestionsPanel(panel);
    auto* rows = new QLabel("suggestions");
    rows->setObjectName("redact.suggestions");
    view->setSuggestionRows(rows);
    QApplication::processEvents();
    EXPECT_TRUE(shown(*view, "redact.finder"));
    EXPECT_TRUE(shown(*view, "redact.suggestions"));
    view->setSuggestionOutlines({{Rect{0.05, 0.05, 0.2, 0.1}, 0, 0}});
    const QRectF outline = view->canvas()->viewRect(Rect{0.05, 0.05, 0.2, 0.1});
    EXPECT_TRUE(testing::contains(testing::grabbed(view->canvas()), QColor(255, 149, 0),
                                  outline.toAlignedRect().adjusted(-1, -1, 1, 1), 30));

    // A file that cannot be opened shows why, and no editor.
    testing::writeText(dir_ / "save" / "Bad.png", "not a picture");
    auto bad = sheet(dir_ / "save" / "Bad.png");
    EXPECT_TRUE(shown(*bad, "redact.unavailable"));
    EXPECT_FALSE(shown(*bad, "redact.canvas"));
    EXPECT_FALSE(bad->findChild<QAbstractButton*>("redact.export")->isEnabled());
}

TEST_F(RedactEditorViewTest, TheOverlayGrabsMovesResizesAndDraws) {
    ASSERT_TRUE(testing::makeRedactPicture(dir_ / "save" / "Over.png", "160x240"));
    auto view = sheet(dir_ / "save" / "Over.png");
    RedactEditorModel& m = view->model();
    ASSERT_EQ(m.phase().kind, PhaseKind::ready);
    RedactCanvas* canvas = view->canvas();
    ASSERT_TRUE(testing::processUntil([&] { return !canvas->picture().isNull(); }, std::chrono::seconds(30)));
    const QRectF f = canvas->fitted();
    ASSERT_GT(f.left(), 20);  // a tall picture in a wide canvas: bars left and right
    ASSERT_TRUE(m.add(Rect{0.25, 0.25, 0.25, 0.25}, RedactStyle::blur, 0, std::nullopt));
    const std::string a = m.regions()[0].id;
    auto rectOf = [&](const std::string& id) {
        for (const auto& r : m.regions())
            if (r.id == id) return r.rect;
        return Rect{};
    };
    auto at = [&](double x, double y) { return QPointF(f.left() + x * f.width(), f.top() + y * f.height()); };
    const QRectF va = canvas->viewRect(rectOf(a));
    const double px = f.width() / 160;

    struct Case {
        const char* what;
        QPointF from;
        bool resizes;
    } cases[] = {
        {"4 px outside the left edge moves", QPointF(va.left() - 4, va.center().y()), false},
        {"10 px inside from the corner resizes", va.bottomRight() - QPointF(7, 7), true},
        {"15 px inside from the corner moves", va.bottomRight() - QPointF(11, 11), false},
        {"4 px outside the right edge, 5 px above the corner resizes", va.bottomRight() + QPointF(4, -5), true},
    };
    for (const auto& c : cases) {
        const Rect before = rectOf(a);
        const auto steps = m.historySize();
        drag(canvas, c.from.toPoint(), (c.from + QPointF(20 * px, 0)).toPoint());
        const Rect after = rectOf(a);
        EXPECT_EQ(m.historySize(), steps + 1) << c.what;
        if (c.resizes) {
            EXPECT_GT(after.width, before.width + 0.03) << c.what;
            EXPECT_DOUBLE_EQ(after.x, before.x) << c.what;
        } else {
            EXPECT_GT(after.x, before.x + 0.03) << c.what;
            EXPECT_DOUBLE_EQ(after.width, before.width) << c.what;
        }
        m.setRect(a, Rect{0.25, 0.25, 0.25, 0.25}, false);
    }

    // Away and back: the same region, one undo step. Under 2 px: a click, no step.
    auto steps = m.historySize();
    const QPoint inside = at(0.3, 0.3).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, inside);
    QTest::mouseMove(canvas, inside + QPoint(30, 10));
    QTest::mouseMove(canvas, inside);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(rectOf(a), (Rect{0.25, 0.25, 0.25, 0.25}));
    EXPECT_EQ(m.historySize(), steps + 1);
    steps = m.historySize();
    drag(canvas, inside, inside + QPoint(1, 0));
    EXPECT_EQ(m.historySize(), steps);

    // A second region over the first's lower right; the first stays selected.
    ASSERT_TRUE(m.add(Rect{0.4, 0.4, 0.3, 0.3}, RedactStyle::box, 0, std::nullopt));
    const std::string b = m.regions()[1].id;
    m.select(a);
    const QPoint overlap = at(0.45, 0.45).toPoint();
    drag(canvas, overlap, overlap + QPoint(static_cast<int>(10 * px), 0));
    EXPECT_GT(rectOf(a).x, 0.25);  // the selected one wins the drag
    EXPECT_EQ(rectOf(b), (Rect{0.4, 0.4, 0.3, 0.3}));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at(0.46, 0.46).toPoint());
    EXPECT_EQ(m.selected(), b);  // the upper one takes the click
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at(0.9, 0.1).toPoint());
    EXPECT_EQ(m.selected(), b);  // empty space keeps the selection

    // A band drawn from the bar beside the picture lands inside it with its drawn size.
    const QPoint barStart(static_cast<int>(f.left() - 15), static_cast<int>(f.top() + 0.6 * f.height()));
    const QPoint barEnd(static_cast<int>(f.left() + 0.2 * f.width()), static_cast<int>(f.top() + 0.8 * f.height()));
    drag(canvas, barStart, barEnd);
    ASSERT_EQ(m.regions().size(), 3u);
    EXPECT_EQ(m.regions()[2].rect.x, 0);
    EXPECT_NEAR(m.regions()[2].rect.width, (barEnd.x() - barStart.x()) / f.width(), 0.01);
    EXPECT_EQ(m.selected(), m.regions()[2].id);
}

TEST_F(RedactEditorViewTest, PlaybackStepsAndEscapeCancelsARunningExport) {
    ASSERT_TRUE(testing::makeRedactVideo(dir_ / "save" / "Play.mp4", 2, "320x240", 30, false));
    auto view = sheet(dir_ / "save" / "Play.mp4");
    RedactEditorModel& m = view->model();
    ASSERT_EQ(m.phase().kind, PhaseKind::ready);
    m.playhead.set(m.duration() - 0.04);
    view->startPlaying();
    EXPECT_EQ(m.playhead(), 0);  // near the end: from the start
    view->stopPlaying();
    m.playhead.set(m.duration() - 0.15);
    view->findChild<QAbstractButton*>("redact.play")->click();
    EXPECT_TRUE(view->playing());
    EXPECT_EQ(view->findChild<QAbstractButton*>("redact.play")->accessibleName(), "Paus");
    ASSERT_TRUE(testing::processUntil([&] { return !view->playing(); }, std::chrono::seconds(3)));
    EXPECT_EQ(m.playhead(), m.duration());  // stopped exactly at the end
    EXPECT_EQ(view->findChild<QAbstractButton*>("redact.play")->accessibleName(), "Esita");
    auto* scrubber = view->findChild<QSlider*>("redact.scrubber");
    EXPECT_EQ(scrubber->maximum(), 2000);
    scrubber->setValue(500);
    EXPECT_DOUBLE_EQ(m.playhead(), 0.5);

    m.addCentred();
    QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(m.isExporting());
    EXPECT_TRUE(shown(*view, "redact.progress"));
    EXPECT_FALSE(shown(*view, "redact.close"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(testing::processUntil([&] { return !m.isExporting(); }, std::chrono::seconds(60)));
    EXPECT_EQ(m.exportState().kind, ExportKind::cancelled);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(shown(*view, "redact.cancelled"));
    EXPECT_FALSE(fs::exists(dir_ / "save" / "Play (udustatud).mp4"));
    // After a cancelled export the sheet closes without asking.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(testing::processUntil([&] { return !view->isVisible(); }));
    EXPECT_FALSE(view->closeQuestion());
}

TEST_F(RedactEditorViewTest, AnExportRunningWhenTheSheetClosesStillReachesTheLibrary) {
    ASSERT_TRUE(testing::makeRedactVideo(dir_ / "save" / "Late.mp4", 3, "320x240", 30, false));
    int exported = 0;
    auto view = sheet(dir_ / "save" / "Late.mp4", &exported);
    ASSERT_EQ(view->model().phase().kind, PhaseKind::ready);
    ASSERT_TRUE(view->model().add(Rect{0.1, 0.1, 0.3, 0.3}, RedactStyle::box, 0, std::nullopt));
    view->model().startExport();
    ASSERT_TRUE(view->model().isExporting());
    QPointer<RedactEditorModel> model = &view->model();
    view.reset();  // closed and gone; the export is not cancelled
    ASSERT_TRUE(testing::processUntil([&] { return exported == 1; }, std::chrono::seconds(10)))
        << (model && model->exportState().reason ? model->exportState().reason->text() : "");
    EXPECT_TRUE(testing::processUntil([&] { return !model; }));  // and then the model goes
    EXPECT_TRUE(fs::exists(dir_ / "save" / "Late (udustatud).mp4"));
}

}  // namespace
}  // namespace korvanto
