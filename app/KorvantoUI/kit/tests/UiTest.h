#pragma once
// The one QApplication of a test program (on the test display, xcb forced) and helpers to judge widgets
// by their grabbed pixels.

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// The texts of a view that do not show whole where they are laid out: a label that does not wrap needs its
// text's width and a line's height, a wrapping one the height its text takes at its width; a label that
// shortens its text (its "fullText" property differs from what it shows) is cut unless its object name is
// in `mayShorten`; a button narrower than it asks to be (lower than its wrapped title) cuts its title.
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
        if (!fits) cut.push_back((full.isValid() ? full.toString() : label->text()).toStdString());
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty() || allowed(button)) continue;
        const bool fits = button->hasHeightForWidth() ? button->height() >= button->heightForWidth(button->width())
                                                      : button->width() >= button->sizeHint().width();
        if (!fits) cut.push_back(button->text().toStdString());
    }
    return cut;
}

// Runs the event loop until `done`, for at most `turns` waits of 10 ms (a bound, never a measurement).
template <class F>
bool processUntil(F done, int turns = 1000) {
    for (int i = 0; i < turns; ++i) {
        if (done()) return true;
        QTest::qWait(10);
    }
    return done();
}

}  // namespace korvanto::testing
