#include "app/KorvantoUI/shell/OwnWindowRegistry.h"

#include "app/KorvantoUI/overlays/OverlayKit.h"

#include <QApplication>
#include <QEvent>

#include "app/KorvantoUI/kit/X11.h"

namespace korvanto {

OwnWindowRegistry::OwnWindowRegistry(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

OwnWindowRegistry::~OwnWindowRegistry() {
    if (qApp) qApp->removeEventFilter(this);
}

void OwnWindowRegistry::exempt(QWidget* window) {
    exempt_.insert(window);
    if (window->testAttribute(Qt::WA_WState_Created)) markWindow(window);
}

std::vector<std::uint32_t> OwnWindowRegistry::hiddenFromCapture() const {
    std::vector<std::uint32_t> ids;
    for (const auto& window : windows_)
        if (window && window->isVisible() && !exempt_.contains(window.data()))
            ids.push_back(static_cast<std::uint32_t>(window->winId()));
    return ids;
}

std::optional<std::uint32_t> OwnWindowRegistry::mark(std::uint32_t window) { return X11::cardinal(window, captureProperty); }

void OwnWindowRegistry::markWindow(QWidget* window) {
    // The ink window is recorded by design: it keeps the mark 1 it was made with.
    if (window->property(recordedWindowProperty).toBool()) exempt_.insert(window);
    X11::setCardinal(static_cast<std::uint32_t>(window->winId()), captureProperty, exempt_.contains(window) ? 1u : 0u);
    for (const auto& known : windows_)
        if (known == window) return;
    std::erase_if(windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    windows_.emplace_back(window);
}

bool OwnWindowRegistry::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes after the native window exists and before it is mapped.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) markWindow(widget);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvanto
