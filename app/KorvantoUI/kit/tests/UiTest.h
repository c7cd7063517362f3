#pragma once
// The one QApplication of a test program (on the test display, xcb forced) and helpers to judge widgets
// by their grabbed pixels.

#include <QAbstractButton>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/KorvantoUI/kit/Controls.h"

namespace korvanto::testing {

// nullptr without a display (the test then skips).
inline QApplication* uiApp() {
    static QApplication* app = [] () -> QApplication* {
        if (!std::getenv("DISPLAY")) return nullptr;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "lumbrevix-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

#define REQUIRE_DISPLAY()                                           \
    do {                                                            \
        if (!::korvanto::testing::uiApp()) GTEST_SKIP() << "no X display"; \
    } while (0)

inline QImage grabbed(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The colour at a point of a grabbed image, in logical pixels.
inline QColor pixel(const QImage& image, int x, int y) {
    const qreal dpr = image.devicePixelRatio();
    return QColor(image.pixel(qRound(x * dpr), qRound(y * dpr)));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether some pixel of the image (in a rectangle, default all) has this colour.
inline bool contains(const QImage& image, const QColor& colour, QRect area = {}, int tolerance = 3) {
    if (area.isNull()) area = image.rect();
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            if (near(QColor(image.pixel(x, y)), colour, tolerance)) return true;
    return false;
}

// WCAG's relative luminance and contrast ratio of two colours.
inline double luminance(const QColor& c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The median colour of a rectangle of the image, in device pixels (text and borders are the minority).
inline QColor median(const QImage& image, QRect area) {
    area &= image.rect();
    std::vector<int> r, g, b;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(image.pixel(x, y));
            r.push_back(c.red());
            g.push_back(c.green());
            b.push_back(c.blue());
        }
    if (r.empty()) return {};
    auto mid = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return QColor(mid(r), mid(g), mid(b));
}

// How far the text in a rectangle of the image (device pixels) stands out from its ground: the contrast
// of the pixel that differs most from the rectangle's median colour.
inline double textContrast(const QImage& image, QRect area) {
    area &= image.rect();
    const QColor back = median(image, area);
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrast(QColor(image.pixel(x, y)), back));
    return best;
}

// Whether a widget shows whole inside its ancestors up to `root`: a box smaller than its content cuts it
// off. Content scrolled partly out of a scroll area's sight is not cut.
inline bool insideAncestors(QWidget* widget, QWidget* root) {
    QRect box = widget->rect(), seen = box;  // in the coordinates of the ancestor reached
    for (QWidget* child = widget; child != root && !child->isWindow() && child->parentWidget(); child = child->parentWidget()) {
        QWidget* parent = child->parentWidget();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent)
            return true;
        box.translate(child->pos());
        seen = seen.translated(child->pos()) & parent->rect();
    }
    return seen == box;
}

// The texts of a view that do not show whole where they are laid out: a label that does not wrap needs its
// text's width and a line's height, a wrapping one the height its text takes at its width, and its box
// inside its parents' (`insideAncestors`); a label that shortens its text (its "fullText" property
// differs from what it shows) is cut unless its object name is in `mayShorten`; a button narrower than it
// asks to be (lower than its wrapped title) cuts its title; a mode tile whose painted lines are wider
// than their room, lower than the tile or not its whole title cuts it; a combo box whose field is
// narrower than its current entry cuts that entry.
inline std::vector<std::string> cutTexts(QWidget* root, const std::vector<std::string>& mayShorten = {}) {
    std::vector<std::string> cut;
    const auto allowed = [&](const QObject* o) {
        for (const auto& name : mayShorten)
            if (o->objectName().toStdString() == name) return true;
        return false;
    };
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        const QVariant full = label->property("fullText");
        bool fits = label->wordWrap()
                        ? metrics.boundingRect(room, Qt::TextWordWrap | label->alignment(), label->text()).height() <=
                              room.height()
                        : metrics.horizontalAdvance(label->text()) <= room.width() &&
                              metrics.height() <= room.height() + 1;
        if (full.isValid() && full.toString() != label->text() && !allowed(label)) fits = false;
        if (!insideAncestors(label, root)) fits = false;
        if (!fits) cut.push_back((full.isValid() ? full.toString() : label->text()).toStdString());
    }
    for (ModeTile* tile : root->findChildren<ModeTile*>()) {
        // A tile paints its title itself: each painted line within its room, and together the whole title.
        if (!tile->isVisibleTo(root) || tile->text().isEmpty() || allowed(tile)) continue;
        const ModeTile::TitleLayout layout = tile->titleLayout();
        const QFontMetrics metrics(layout.font);
        bool fits = layout.lines.join(' ') == tile->text() && layout.top + int(layout.lines.size()) * layout.lineHeight <= tile->height();
        for (const QString& line : layout.lines) fits = fits && metrics.horizontalAdvance(line) <= layout.room;
        if (!fits || !insideAncestors(tile, root)) cut.push_back(tile->text().toStdString());
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty() || allowed(button) || qobject_cast<ModeTile*>(button))
            continue;
        const bool fits = button->hasHeightForWidth() ? button->height() >= button->heightForWidth(button->width())
                                                      : button->width() >= button->sizeHint().width();
        if (!fits) cut.push_back(button->text().toStdString());
    }
    for (QComboBox* box : root->findChildren<QComboBox*>()) {
        if (!box->isVisibleTo(root) || box->currentText().isEmpty() || allowed(box)) continue;
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        int needed = box->fontMetrics().horizontalAdvance(box->currentText());
        if (!box->itemIcon(box->currentIndex()).isNull()) needed += box->iconSize().width() + 4;
        if (needed > field.width() || !insideAncestors(box, root)) cut.push_back(box->currentText().toStdString());
    }
    return cut;
}

// The largest empty band from top to bottom between a view's visible texts and buttons, from its first
// one to its last.
inline int widestBand(QWidget* root) {
    std::vector<std::pair<int, int>> spans;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))) continue;
        const QRect at(w->mapTo(root, QPoint(0, 0)), w->size());
        spans.emplace_back(at.top(), at.bottom() + 1);
    }
    std::sort(spans.begin(), spans.end());
    int widest = 0, reached = spans.empty() ? 0 : spans.front().first;
    for (const auto& [top, bottom] : spans) {
        widest = std::max(widest, top - reached);
        reached = std::max(reached, bottom);
    }
    return widest;
}

// Runs the event loop until `done`, for at most `limit` of real time on the steady clock, however long
// each turn of the loop takes (a bound that only ends a failed test, never a measurement).
template <class F>
bool processUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace korvanto::testing
