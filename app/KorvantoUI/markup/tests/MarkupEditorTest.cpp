// The markup editor on the test display: its window's place and title, drawing, moving and typing on the
// canvas with the mouse and keys, and the ways it ends ("Valmis", "Tühista", the close question).
#include "app/KorvantoUI/markup/MarkupEditor.h"

#include <QAction>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"

namespace korvanto {
namespace {

StillPicture editorPicture(int width, int height) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(width, height, PixelFormat::bgra));
    std::fill(frame->planes[0].begin(), frame->planes[0].end(), std::uint8_t(0x80));
    return frame;
}

// A press, moves and a release of the left button on the canvas, at picture points.
void dragOn(MarkupCanvas* canvas, std::vector<PointD> path) {
    auto send = [canvas](QEvent::Type type, PointD p) {
        const QPointF at = canvas->toCanvas(p);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, path.front());
    for (std::size_t i = 1; i < path.size(); ++i) send(QEvent::MouseMove, path[i]);
    send(QEvent::MouseButtonRelease, path.back());
}

// Clicks the button `name` of the next modal dialog once it shows.
void answerMarkupQuestion(const char* name) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, name] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* button = modal->findChild<QPushButton*>(QString::fromLatin1(name))) {
                timer->stop();
                timer->deleteLater();
                button->click();
            }
        }
    });
    timer->start();
}

class MarkupEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        Localizer::shared().setLanguage("et");
    }

    std::unique_ptr<MarkupEditorController> open(int width = 400, int height = 300, std::string name = "pilt.png") {
        auto editor = std::make_unique<MarkupEditorController>(editorPicture(width, height), 1, name, 0, nullptr);
        editor->onDone = [this](const std::vector<MarkupItem>& items) {
            done.push_back(items);
            return acceptDone;
        };
        editor->onCancel = [this] { ++cancels; };
        editor->onClosed = [this] { ++closes; };
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor->window()));
        return editor;
    }

    std::vector<std::vector<MarkupItem>> done;
    int cancels = 0, closes = 0;
    bool acceptDone = true;
};

TEST_F(MarkupEditorTest, OpensCentredWithAPlainTitle) {
    auto editor = open(100, 100);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect free = screen->availableGeometry();
    // At least 620 wide, wider where the toolbar's texts need it.
    const int least = editor->window()->minimumWidth();
    EXPECT_GE(least, 620);
    const RectD wanted = MarkupEditorModel::windowRect(
        {100, 100}, {double(free.x()), double(free.y()), double(free.width()), double(free.height())}, least);
    EXPECT_TRUE(testing::processUntil([&] { return editor->window()->frameGeometry().size() == QSize(least, 400); }))
        << editor->window()->frameGeometry().width() << "x" << editor->window()->frameGeometry().height();
    // Placed as the editor places it: the planned corner rounded to whole pixels.
    EXPECT_EQ(editor->window()->frameGeometry().topLeft(),
              QPoint(int(std::lround(wanted.x)), int(std::lround(wanted.y))));
    EXPECT_EQ(editor->window()->objectName(), "markupEditor");
    EXPECT_EQ(editor->window()->windowTitle(), QString::fromUtf8("Märgi pilti — pilt.png"));

    auto odd = open(100, 100, "rida\nteine \"x\" \xff" + std::string(80, 'a') + ".png");
    const QString title = odd->window()->windowTitle();
    EXPECT_FALSE(title.contains(QLatin1Char('\n')));
    EXPECT_TRUE(title.contains(QChar(0x2026))) << "elided in the middle";
    EXPECT_TRUE(title.endsWith(QStringLiteral("aaa.png")));
}

// A small picture gives the smallest window: in each language of the catalog its toolbar shows every
// text whole.
TEST_F(MarkupEditorTest, NoTextOfTheToolbarIsCutInAnyLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    for (const char* language : {"et", "en", "es"}) {
        SCOPED_TRACE(language);
        Localizer::shared().setLanguage(language);
        auto editor = open(120, 90);
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        EXPECT_EQ(testing::cutTexts(editor->window()), std::vector<std::string>{});
        editor.reset();
    }
    Localizer::shared().setLanguage("et");
}

TEST_F(MarkupEditorTest, DoneWithNothingDrawnCancelsOnce) {
    auto editor = open();
    editor->window()->findChild<QPushButton*>("markup.done")->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(done.empty());
    EXPECT_FALSE(editor->window()->isVisible());
    editor->finishDone();
    editor->cancel();
    EXPECT_EQ(cancels, 1);
}

TEST_F(MarkupEditorTest, DrawingClampsAndEachDragIsOneUndoStep) {
    auto editor = open();
    MarkupCanvas* canvas = editor->canvas();
    QAction* undo = editor->window()->findChild<QAction*>("markup.undoAction");
    auto* undoButton = editor->window()->findChild<QToolButton*>("markup.undo");
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(undoButton->isEnabled());

    // From inside the picture to beyond its right edge: the arrow ends on the edge.
    dragOn(canvas, {{100, 100}, {300, 120}, {900, 150}});
    const auto& items = editor->model().doc().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].end, (PointD{400, 150}));
    EXPECT_EQ(editor->model().doc().selected, items[0].id);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(undoButton->isEnabled());

    // A click on empty space draws nothing and clears the selection.
    dragOn(canvas, {{300, 250}});
    EXPECT_EQ(editor->model().doc().items().size(), 1u);
    EXPECT_FALSE(editor->model().doc().selected);

    // A long move of the arrow is undone by one step.
    dragOn(canvas, {{200, 117}, {210, 122}, {230, 132}, {260, 152}, {300, 192}});
    EXPECT_EQ(editor->model().doc().items()[0].start, (PointD{200, 175}));
    undo->trigger();
    EXPECT_EQ(editor->model().doc().items()[0].start, (PointD{100, 100}));

    // Recolouring the selected arrow is one step as well.
    editor->window()->findChild<QAbstractButton*>("markup.color.3")->click();
    EXPECT_EQ(editor->model().doc().items()[0].color, MarkupColor::at(3));
    undo->trigger();
    EXPECT_EQ(editor->model().doc().items()[0].color, MarkupColor::at(0));

    // Esc clears the selection; Delete with nothing selected deletes nothing.
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_FALSE(editor->model().doc().selected);
    QTest::keyClick(canvas, Qt::Key_Delete);
    EXPECT_EQ(editor->model().doc().items().size(), 1u);
}

// The canvas keeps the items that stand still in layers while one moves: what it shows follows every
// change (a move, its undo, a recolouring) and matches a canvas that painted everything afresh.
TEST_F(MarkupEditorTest, TheCanvasShowsEveryChangeOfTheItemsItKeepsInLayers) {
    auto editor = open();
    MarkupCanvas* canvas = editor->canvas();
    dragOn(canvas, {{40, 40}, {160, 60}});
    dragOn(canvas, {{60, 150}, {200, 200}});
    dragOn(canvas, {{300, 250}});  // nothing selected
    const QImage first = canvas->grab().toImage();
    dragOn(canvas, {{100, 50}, {130, 120}, {160, 190}});  // moves the first arrow over the second
    const QImage moved = canvas->grab().toImage();
    EXPECT_NE(moved, first);
    editor->window()->findChild<QAction*>("markup.undoAction")->trigger();
    dragOn(canvas, {{300, 250}});
    EXPECT_EQ(canvas->grab().toImage(), first) << "the undone move shows as before";
    editor->model().edit([](MarkupDocument& d) { d.selected.reset(); });

    // A second editor given the same document paints everything afresh: the same picture.
    auto second = open();
    second->model().edit([&](MarkupDocument& d) { d = editor->model().doc(); });
    EXPECT_EQ(second->canvas()->grab().toImage(), canvas->grab().toImage());
}

TEST_F(MarkupEditorTest, TypedTextCountsAndEscapeDiscards) {
    auto editor = open();
    editor->window()->findChild<QToolButton*>("markup.tool.text")->click();
    MarkupCanvas* canvas = editor->canvas();

    dragOn(canvas, {{50, 60}});
    QLineEdit* field = canvas->field();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->objectName(), "markup.textField");
    EXPECT_EQ(field->placeholderText(), "Tekst");
    EXPECT_GE(field->width(), 80);
    QTest::keyClicks(field, "Nope");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(canvas->field());
    EXPECT_TRUE(editor->model().doc().items().empty()) << "Esc in the field discards";

    dragOn(canvas, {{50, 60}});
    ASSERT_TRUE(canvas->field());
    QTest::keyClicks(canvas->field(), "Tere");
    editor->window()->findChild<QPushButton*>("markup.done")->click();
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0].size(), 1u);
    EXPECT_EQ(done[0][0].text, "Tere");
    EXPECT_EQ(done[0][0].tool, MarkupTool::text);
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(closes, 1);
}

TEST_F(MarkupEditorTest, CloseQuestionAnswers) {
    struct Case {
        const char* button;
        bool stillOpen;
        int dones, cancels, closes;
    };
    const Case cases[] = {
        {"markup.closeQuestion.keep", true, 0, 0, 0},
        {"markup.closeQuestion.discard", false, 0, 1, 1},
        {"markup.closeQuestion.done", false, 1, 0, 1},
    };
    for (const Case& c : cases) {
        done.clear();
        cancels = closes = 0;
        auto editor = open();
        dragOn(editor->canvas(), {{10, 10}, {100, 100}});
        answerMarkupQuestion(c.button);
        editor->window()->close();
        EXPECT_EQ(editor->window()->isVisible(), c.stillOpen) << c.button;
        EXPECT_EQ(int(done.size()), c.dones) << c.button;
        EXPECT_EQ(cancels, c.cancels) << c.button;
        EXPECT_EQ(closes, c.closes) << c.button;
    }

    // A save that fails keeps the editor open; after a save, closing asks nothing.
    acceptDone = false;
    auto editor = open();
    dragOn(editor->canvas(), {{10, 10}, {100, 100}});
    editor->window()->findChild<QPushButton*>("markup.done")->click();
    EXPECT_TRUE(editor->window()->isVisible());
    acceptDone = true;
    editor->finishDone();
    EXPECT_FALSE(editor->window()->isVisible());
    EXPECT_EQ(cancels, 0);
}

}  // namespace
}  // namespace korvanto
