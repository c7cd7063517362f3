// The finder panel and the suggestion rows: on a picture and a video of drawn text with the real text
// recognizer (the search proposes boxes over the drawn address and card number; accepting adds them as
// regions), and through their states with a scripted finder.
#include "app/KorvantoUI/redaction/SuggestionFinder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "core/zoom/Redaction.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using Finding = RedactSuggestions::Finding;

// A stand-in for the editor around the views: its regions, playhead and phase.
struct FinderEditor {
    fs::path source;
    bool picture = false;
    double duration = 0;
    bool ready = true;
    std::vector<RedactRegion> regions;
    std::optional<double> playhead;

    RedactSuggestions::Editor model() {
        RedactSuggestions::Editor e;
        e.ready = [this] { return ready; };
        e.source = [this] { return source; };
        e.isPicture = [this] { return picture; };
        e.duration = [this] { return duration; };
        e.regionRects = [this] {
            std::vector<Rect> rects;
            for (const auto& r : regions) rects.push_back(r.rect);
            return rects;
        };
        e.add = [this](const RedactSuggestions::RegionRequest& r) {
            const double end = r.end.value_or(picture ? std::numeric_limits<double>::max() : duration);
            regions.push_back(RedactRegion::make("R" + std::to_string(regions.size()), r.rect, r.start, end,
                                                 RedactStyle::blur));
        };
        return e;
    }
    SuggestionEditorSide side() {
        return {[this] { return ready; }, [this] { return picture; }, [this] { return duration; },
                [this](double t) { playhead = t; }};
    }
};

// The panel above the rows, as the editor's region column holds them.
struct FinderColumn {
    QWidget window;
    SuggestionFinderPanel* panel = nullptr;
    SuggestionList* list = nullptr;

    FinderColumn(RedactSuggestions& model, FinderEditor& editor) {
        auto* column = new QVBoxLayout(&window);
        panel = new SuggestionFinderPanel(Palette::darkSet(), model, editor.side(), &window);
        list = new SuggestionList(Palette::darkSet(), model, editor.side(), &window);
        column->addWidget(panel);
        column->addWidget(list);
        column->addStretch(1);
        window.resize(300, 600);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    template <class T = QWidget>
    T* shown(const QString& name) {
        for (T* w : window.findChildren<T*>(name))
            if (w->isVisibleTo(&window)) return w;
        return nullptr;
    }
    bool click(const QString& name) {
        auto* button = shown<QAbstractButton>(name);
        if (!button || !button->isEnabled()) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
};

class SuggestionFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        Localizer::shared().setLanguage("et");
        scope_.emplace(QtExecutor::make());
    }
    testing::TempDir dir_;
    std::optional<MainExecutor::Scope> scope_;
};

// A 1280×720 screen with an address and a card number drawn in dark text; their places on it.
struct DrawnScreen {
    QImage image;
    QRect address, card;
};

DrawnScreen finderScreen() {
    DrawnScreen s{QImage(1280, 720, QImage::Format_RGB32), {}, {}};
    s.image.fill(QColor(250, 250, 250));
    QPainter painter(&s.image);
    QFont font("DejaVu Sans");
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    const QFontMetrics metrics(font);
    auto put = [&](const QString& text, QPoint at) {
        painter.drawText(at, text);
        return metrics.boundingRect(text).translated(at);
    };
    put("Saaja:", {80, 140});
    s.address = put("mari.maasikas@example.com", {200, 140});
    s.card = put("4111 1111 1111 1111", {640, 480});
    return s;
}

bool finderCovers(const Rect& r, const QRect& drawn, QSize frame) {
    const QRectF box(r.x * frame.width(), r.y * frame.height(), r.width * frame.width(), r.height * frame.height());
    return box.adjusted(-3, -3, 3, 3).contains(QRectF(drawn)) && box.width() < drawn.width() * 1.6;
}

TEST_F(SuggestionFinderTest, APictureOfDrawnTextGetsBoxesOverItAndAddingAllMakesThemRegions) {
    const DrawnScreen screen = finderScreen();
    FinderEditor editor{dir_.path() / "shot.png", true, 0};
    ASSERT_TRUE(screen.image.save(QString::fromStdString(editor.source.string())));
    RedactSuggestions model(editor.model());
    FinderColumn column(model, editor);
    ASSERT_FALSE(column.list->isVisibleTo(&column.window));

    ASSERT_TRUE(column.click("redact.find"));
    ASSERT_TRUE(testing::processUntil([&] { return model.finding().kind == Finding::Kind::done; }, std::chrono::seconds(30)));
    ASSERT_TRUE(column.shown("redact.find.result"));
    ASSERT_EQ(model.suggestions().size(), 2u) << (model.suggestions().empty() ? "" : model.suggestions()[0].text);
    EXPECT_EQ(column.shown<QLabel>("redact.find.count")->text(),
              "Soovitused: 2. Ühtegi soovitatud ala ei peideta enne, kui oled selle lisanud.");
    EXPECT_FALSE(column.shown("redact.find.more"));
    // One row each, the address first (reading order), without times on a picture.
    auto* first = column.shown<ElidedLabel>("redact.suggestion.text.1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fullText(), "mari.maasikas@example.com");
    EXPECT_TRUE(column.shown("redact.suggestion.add.2"));
    EXPECT_FALSE(column.shown("redact.suggestion.time.1"));

    ASSERT_TRUE(column.click("redact.find.addAll"));
    ASSERT_EQ(editor.regions.size(), 2u);
    EXPECT_TRUE(finderCovers(editor.regions[0].rect, screen.address, screen.image.size()));
    EXPECT_TRUE(finderCovers(editor.regions[1].rect, screen.card, screen.image.size()));
    EXPECT_EQ(editor.regions[0].start, 0);
    EXPECT_EQ(editor.regions[0].end, std::numeric_limits<double>::max());
    // The rows are gone, the result says nothing new is left, and no second search starts from it.
    ASSERT_TRUE(testing::processUntil([&] { return !column.shown("redact.suggestion.add.1"); }));
    EXPECT_TRUE(column.shown("redact.find.none"));
    EXPECT_FALSE(column.shown("redact.find"));
}

TEST_F(SuggestionFinderTest, AVideoOfDrawnTextGetsTimedSuggestionsAndARowClickSeeks) {
    // Two seconds of the drawn screen, then two of an empty one, encoded by ffmpeg from raw frames.
    const DrawnScreen screen = finderScreen();
    QImage blank(screen.image.size(), QImage::Format_RGB32);
    blank.fill(QColor(250, 250, 250));
    const fs::path raw = dir_.path() / "frames.rgba";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < 20; ++i) {
            const QImage frame = (i < 10 ? screen.image : blank).convertToFormat(QImage::Format_RGBA8888);
            out.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
        }
    }
    FinderEditor editor{dir_.path() / "screen.mp4", false, 0};
    ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "1280x720",
                                   "-r", "5", "-i", raw.string(), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                   editor.source.string()}).exitCode, 0);
    editor.duration = 4;
    RedactSuggestions model(editor.model());
    FinderColumn column(model, editor);
    ASSERT_TRUE(column.click("redact.find"));
    ASSERT_TRUE(testing::processUntil([&] { return model.finding().kind == Finding::Kind::done; }, std::chrono::seconds(30)));
    ASSERT_EQ(model.suggestions().size(), 2u);
    // Seen at 0.25 and 1.25 s: from 0 to 2.25 s.
    auto* time = column.shown<QLabel>("redact.suggestion.time.2");
    ASSERT_TRUE(time);
    EXPECT_EQ(time->text(), "0:00,00\u20130:02,25");
    QWidget* row = column.shown("redact.suggestion.2");
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 3, row->height() / 2));
    ASSERT_TRUE(editor.playhead);
    EXPECT_DOUBLE_EQ(*editor.playhead, 0.01);
    EXPECT_TRUE(editor.regions.empty()) << "a click on a row adds nothing";

    // The card number is added alone, with its times; the address row becomes the first.
    ASSERT_TRUE(column.click("redact.suggestion.add.2"));
    ASSERT_EQ(editor.regions.size(), 1u);
    EXPECT_TRUE(finderCovers(editor.regions[0].rect, screen.card, screen.image.size()));
    EXPECT_DOUBLE_EQ(editor.regions[0].start, 0);
    EXPECT_DOUBLE_EQ(editor.regions[0].end, 2.25);
    ASSERT_TRUE(testing::processUntil([&] { return !column.shown("redact.suggestion.add.2"); }));
    EXPECT_EQ(column.shown<ElidedLabel>("redact.suggestion.text.1")->fullText(), "mari.maasikas@example.com");
    EXPECT_EQ(column.shown<QLabel>("redact.find.count")->text(),
              "Soovitused: 1. Ühtegi soovitatud ala ei peideta enne, kui oled selle lisanud.");
    // A second search offers only what no region covers yet.
    ASSERT_TRUE(column.click("redact.find.hide"));
    ASSERT_TRUE(column.click("redact.find"));
    ASSERT_TRUE(testing::processUntil([&] { return model.finding().kind == Finding::Kind::done; }, std::chrono::seconds(30)));
    ASSERT_EQ(model.suggestions().size(), 1u);
    EXPECT_EQ(model.suggestions()[0].kind, SensitiveKind::email);
}

// Searches the test ends when it likes, with the progress they report first.
struct FinderHeldScans {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::map<int, std::tuple<std::vector<double>, SensitiveText::Found, bool>> endings;

    RedactSuggestions::Scanner scanner(const std::shared_ptr<FinderHeldScans>& self) {
        return [self](const fs::path&, bool, const std::function<bool()>&, const std::function<void(double)>& progress,
                      bool* failed) {
            std::unique_lock lock(self->mutex);
            const int index = self->started++;
            self->changed.wait(lock, [&] { return self->endings.count(index) > 0; });
            auto [fractions, found, didFail] = self->endings[index];
            lock.unlock();
            for (double f : fractions) progress(f);
            *failed = didFail;
            return found;
        };
    }
    void finish(int index, std::vector<double> fractions, SensitiveText::Found found, bool failed = false) {
        std::lock_guard lock(mutex);
        endings[index] = {std::move(fractions), std::move(found), failed};
        changed.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex);
        return started;
    }
};

SensitiveHit finderHit(int i, std::string text = {}) {
    return {"h" + std::to_string(i), i % 2 ? SensitiveKind::number : SensitiveKind::keyword,
            text.empty() ? "12345678" + std::to_string(i) : text, {0.05 * i, 0.07 * i, 0.04, 0.03}, 1.0 * i, 9.0 + i};
}

TEST_F(SuggestionFinderTest, ThePanelFollowsTheSearchThroughProgressCancelResultAndFailure) {
    auto scans = std::make_shared<FinderHeldScans>();
    FinderEditor editor{dir_.path() / "x.mp4", false, 10};
    editor.ready = false;
    RedactSuggestions model(editor.model(), scans->scanner(scans));
    FinderColumn column(model, editor);
    auto* start = column.shown<QAbstractButton>("redact.find");
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled()) << "not ready";
    EXPECT_FALSE(column.shown("redact.find.failed"));
    editor.ready = true;
    column.panel->refresh();
    ASSERT_TRUE(column.click("redact.find"));

    // Running: the bar follows the progress; "Katkesta" returns to the start button at once.
    ASSERT_TRUE(column.shown("redact.find.progress"));
    auto* bar = column.window.findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->value(), bar->minimum());
    ASSERT_TRUE(testing::processUntil([&] { return scans->count() == 1; }));
    ASSERT_TRUE(column.click("redact.find.cancel"));
    EXPECT_TRUE(column.shown("redact.find"));
    scans->finish(0, {1}, {{finderHit(1)}, 0});

    // A second search: full bar at 1, then the result with the line about further places.
    ASSERT_TRUE(column.click("redact.find"));
    ASSERT_TRUE(testing::processUntil([&] { return scans->count() == 2; }));
    std::vector<SensitiveHit> hits{finderHit(1), finderHit(2, std::string(300, 'W') + "\n\u202Eparool"), finderHit(3)};
    hits[2].end = 30;
    scans->finish(1, {0.5, 1}, {hits, 3});
    ASSERT_TRUE(testing::processUntil([&] { return bar->value() == bar->maximum() || column.shown("redact.find.result"); }));
    ASSERT_TRUE(testing::processUntil([&] { return column.shown("redact.find.result") != nullptr; }));
    EXPECT_EQ(column.shown<QLabel>("redact.find.more")->text(), "Leidsin veel 3 kohta. Märgi need vajadusel ise.");
    EXPECT_EQ(model.suggestions().size(), 3u);
    // The end beyond the video shows the duration; a long text stays on one line, elided in its middle.
    EXPECT_EQ(column.shown<QLabel>("redact.suggestion.time.3")->text(), "0:03,00\u20130:10,00");
    auto* longText = column.shown<ElidedLabel>("redact.suggestion.text.2");
    ASSERT_TRUE(longText);
    EXPECT_FALSE(longText->text().contains('\n'));
    EXPECT_FALSE(longText->fullText().contains(QChar(0x202E)));
    EXPECT_TRUE(longText->text().contains(QChar(0x2026)));
    EXPECT_TRUE(longText->text().startsWith("WWW"));
    EXPECT_TRUE(longText->text().endsWith("parool"));
    EXPECT_LE(longText->sizeHint().height(), 2 * QFontMetrics(longText->font()).height());

    // Skipping the first renumbers the rest; skipping all leaves the no-suggestions sentence in `done`.
    ASSERT_TRUE(column.click("redact.suggestion.skip.1"));
    ASSERT_TRUE(testing::processUntil([&] { return !column.shown("redact.suggestion.3"); }));
    EXPECT_EQ(column.shown<ElidedLabel>("redact.suggestion.text.2")->fullText(), "123456783");
    ASSERT_TRUE(column.click("redact.suggestion.skip.1"));
    ASSERT_TRUE(testing::processUntil([&] { return !column.shown("redact.suggestion.2"); }));
    ASSERT_TRUE(column.click("redact.suggestion.skip.1"));
    ASSERT_TRUE(testing::processUntil([&] { return column.shown("redact.find.none") != nullptr; }));
    EXPECT_FALSE(column.shown("redact.find.count"));
    EXPECT_TRUE(column.shown("redact.find.more")) << "more stays 3";
    EXPECT_TRUE(editor.regions.empty());
    EXPECT_EQ(model.finding(), Finding::done(3));

    // A recognizer that cannot start: the start button stays, with the reason under it.
    model.dismissSuggestions();
    ASSERT_TRUE(column.click("redact.find"));
    ASSERT_TRUE(testing::processUntil([&] { return scans->count() == 3; }));
    scans->finish(2, {}, {}, true);
    ASSERT_TRUE(testing::processUntil([&] { return column.shown("redact.find.failed") != nullptr; }));
    EXPECT_TRUE(column.shown<QAbstractButton>("redact.find")->isEnabled());
    EXPECT_EQ(column.shown<QLabel>("redact.find.failed")->text(), "Tekstituvastus pole selles arvutis saadaval.");
    for (int i = 3; i < 6; ++i) scans->finish(i, {}, {});
}

TEST_F(SuggestionFinderTest, APictureRowHasNoTimeAndAClickOnItDoesNothing) {
    auto scans = std::make_shared<FinderHeldScans>();
    FinderEditor editor{dir_.path() / "x.png", true, 0};
    RedactSuggestions model(editor.model(), scans->scanner(scans));
    FinderColumn column(model, editor);
    ASSERT_TRUE(column.click("redact.find"));
    auto hit = finderHit(1);
    hit.start = 0;
    hit.end = std::numeric_limits<double>::max();
    scans->finish(0, {}, {{hit}, 0});
    ASSERT_TRUE(testing::processUntil([&] { return column.shown("redact.suggestion.1") != nullptr; }));
    EXPECT_FALSE(column.shown("redact.suggestion.time.1"));
    QWidget* row = column.shown("redact.suggestion.1");
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
    EXPECT_FALSE(editor.playhead);
    // The row is outlined in orange.
    const QImage image = testing::grabbed(row);
    EXPECT_TRUE(testing::contains(image, QColor(255, 149, 0), QRect(0, row->height() / 2 - 2, 3, 4), 60));
    ASSERT_TRUE(column.click("redact.suggestion.add.1"));
    ASSERT_EQ(editor.regions.size(), 1u);
    EXPECT_EQ(editor.regions[0].start, 0);
}

}  // namespace
}  // namespace korvanto
