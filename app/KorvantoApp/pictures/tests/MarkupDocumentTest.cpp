// The annotations of a picture: what counts as too small, hit tests, the undo history and the editor's
// model (colour picks, the window's placement).
#include <gtest/gtest.h>

#include "app/KorvantoApp/pictures/MarkupDocument.h"
#include "app/KorvantoApp/pictures/MarkupEditorModel.h"

namespace korvanto {
namespace {

const MarkupColor red = MarkupColor::at(0);

// Every text is 10 points per byte wide and 20 high.
SizeD fixedMeasure(const std::string& text) { return {10.0 * double(std::max<std::size_t>(text.size(), 1)), 20}; }

MarkupItem arrow(PointD a, PointD b) { return MarkupItem::make(MarkupTool::arrow, red, a, b); }
MarkupItem box(PointD a, PointD b) { return MarkupItem::make(MarkupTool::box, red, a, b); }
MarkupItem text(PointD a, std::string words) { return MarkupItem::make(MarkupTool::text, red, a, std::nullopt, words); }

TEST(MarkupDocument, TooSmallItemsAreDroppedAndOthersAddedAndSelected) {
    struct Case {
        MarkupItem item;
        bool added;
    };
    const Case cases[] = {
        {arrow({0, 0}, {5.9, 0}), false}, {arrow({0, 0}, {6, 0}), true},  {arrow({0, 0}, {3.6, 4.8}), true},
        {box({0, 0}, {100, 3}), false},   {box({0, 0}, {3.9, 50}), false}, {box({10, 10}, {6, 6}), true},
        {text({0, 0}, "   "), false},     {text({0, 0}, " \n\t"), false},  {text({0, 0}, " a "), true},
    };
    for (const auto& c : cases) {
        MarkupDocument doc;
        const MarkupDocument before = doc;
        doc.add(c.item);
        if (c.added) {
            ASSERT_EQ(doc.items().size(), 1u);
            EXPECT_EQ(doc.items()[0], c.item);
            EXPECT_EQ(doc.selected, c.item.id);
            EXPECT_TRUE(doc.canUndo());
        } else {
            EXPECT_EQ(doc, before) << "no snapshot, no selection";
        }
    }
}

TEST(MarkupDocument, HitTestsFollowOutlinesAndTakeTheTopmost) {
    struct Case {
        const char* what;
        MarkupItem item;
        double tolerance;
        PointD at;
        bool hit;
    };
    const Case cases[] = {
        {"box edge", box({100, 100}, {50, 40}), 5, {50, 70}, true},
        {"box outside edge within tolerance", box({100, 100}, {50, 40}), 5, {47, 70}, true},
        {"box inside", box({100, 100}, {50, 40}), 5, {75, 70}, false},
        {"box beyond tolerance", box({100, 100}, {50, 40}), 5, {44, 70}, false},
        {"small box anywhere inside", box({0, 0}, {8, 8}), 5, {4, 4}, true},
        {"box's far outer edge is out", box({0, 0}, {20, 20}), 5, {25, 10}, false},
        {"arrow side at tolerance", arrow({0, 0}, {100, 0}), 6, {50, 6}, true},
        {"arrow behind its tail", arrow({0, 0}, {100, 0}), 6, {-6, 0}, true},
        {"arrow side beyond", arrow({0, 0}, {100, 0}), 6, {50, 6.1}, false},
        {"arrow beyond its head", arrow({0, 0}, {100, 0}), 6, {107, 0}, false},
        {"text body", text({10, 10}, "abc"), 8, {35, 25}, true},
        {"text grown by half the tolerance", text({10, 10}, "abc"), 8, {6, 6}, true},
        {"text beyond half the tolerance", text({10, 10}, "abc"), 8, {5.9, 10}, false},
        {"text's far edge", text({10, 10}, "abc"), 8, {44, 10}, false},
    };
    for (const auto& c : cases) {
        MarkupDocument doc;
        doc.add(c.item);
        EXPECT_EQ(doc.hit(c.at, c.tolerance, fixedMeasure).has_value(), c.hit) << c.what;
    }

    MarkupDocument doc;
    const MarkupItem below = box({0, 0}, {10, 10}), above = arrow({0, 5}, {10, 5});
    doc.add(below);
    doc.add(above);
    EXPECT_EQ(doc.hit({5, 5}, 6, fixedMeasure), above.id);
}

TEST(MarkupDocument, UndoHistoryAndSelection) {
    MarkupDocument doc;
    const MarkupItem a = arrow({0, 0}, {50, 0});
    doc.add(a);
    doc.move(a.id, 10, 0);
    EXPECT_EQ(doc.items()[0].start, (PointD{10, 0}));
    doc.undo();
    EXPECT_EQ(doc, MarkupDocument{}) << "the move took no snapshot; the gone item's selection is cleared";

    const MarkupItem b = box({0, 0}, {20, 20}), c = text({5, 5}, "c");
    doc.add(a);
    doc.add(b);
    doc.add(c);
    EXPECT_FALSE(doc.remove(QUuid::createUuid())) << "unknown id";
    doc.selected = b.id;
    EXPECT_TRUE(doc.remove(a.id));
    EXPECT_EQ(doc.selected, b.id) << "deleting another item keeps the selection";
    EXPECT_TRUE(doc.deleteSelected());
    EXPECT_EQ(doc.selected, std::nullopt);
    EXPECT_FALSE(doc.deleteSelected());
    doc.undo();
    doc.undo();
    EXPECT_EQ(doc.items().size(), 3u);

    // An update to the same value takes no snapshot; a real one is a step that keeps the place.
    MarkupDocument same = doc;
    doc.update(b.id, true, [](MarkupItem& item) { item.color = red; });
    EXPECT_EQ(doc, same);
    doc.update(b.id, true, [](MarkupItem& item) { item.color = MarkupColor::at(3); });
    EXPECT_EQ(doc.items()[1].color, MarkupColor::at(3));
    doc.undo();
    EXPECT_EQ(doc.items()[1].color, red);

    for (int i = 0; i < 3; ++i) doc.undo();
    EXPECT_TRUE(doc.items().empty());
    EXPECT_FALSE(doc.canUndo());
    doc.undo();
    EXPECT_TRUE(doc.items().empty());
}

TEST(MarkupDocument, PaletteClampsAnyIndex) {
    EXPECT_EQ(MarkupColor::at(-1), (MarkupColor{1.0, 0.27, 0.23}));
    EXPECT_EQ(MarkupColor::at(9), (MarkupColor{1, 1, 1}));
    EXPECT_EQ(MarkupColor::at(3), (MarkupColor{0.04, 0.52, 1.0}));
}

TEST(MarkupEditorModel, ScaleColourAndPicks) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(1200, 800, PixelFormat::bgra));
    struct Case {
        double scale;
        long long color;
        SizeD points;
        int startColor;
    };
    const Case cases[] = {{2, 7, {600, 400}, 4}, {0.5, -1, {1200, 800}, 0}, {1, 2, {1200, 800}, 2}};
    for (const auto& c : cases) {
        MarkupEditorModel model(frame, c.scale, c.color);
        EXPECT_EQ(model.pointSize(), c.points);
        EXPECT_EQ(model.colorIndex(), c.startColor);
    }

    MarkupEditorModel model(frame, 1, 0);
    std::vector<int> told;
    model.onColor = [&](int index) { told.push_back(index); };
    model.pick(2);  // nothing selected: remembered only
    const MarkupItem a = arrow({0, 0}, {50, 0});
    model.edit([&](MarkupDocument& d) { d.add(a); });
    model.pick(3);
    EXPECT_EQ(model.doc().items()[0].color, MarkupColor::at(3));
    model.pick(3);  // the same colour again: no second step
    model.undo();
    EXPECT_EQ(model.doc().items()[0].color, MarkupColor::at(0));
    model.undo();
    EXPECT_TRUE(model.doc().items().empty());
    EXPECT_EQ(told, (std::vector<int>{2, 3, 3}));
}

TEST(MarkupEditorModel, WindowRectangle) {
    struct Case {
        SizeD points;
        RectD available;
        RectD expected;
    };
    const Case cases[] = {
        {{100, 100}, {0, 0, 1920, 1080}, {650, 340, 620, 400}},
        {{600, 400}, {0, 0, 1920, 1080}, {644, 301, 632, 478}},
        {{5000, 3000}, {0, 0, 1920, 1080}, {96, 54, 1728, 972}},
        {{100, 100}, {1920, 24, 1280, 1000}, {2250, 324, 620, 400}},  // a second monitor
        {{100, 100}, {0, 0, 600, 300}, {30, 15, 540, 270}},           // the upper bound wins
    };
    for (const auto& c : cases) EXPECT_EQ(MarkupEditorModel::windowRect(c.points, c.available), c.expected);
}

}  // namespace
}  // namespace korvanto
