#include "app/KorvantoUI/shell/OwnWindowRegistry.h"

#include "app/KorvantoUI/overlays/OverlayKit.h"

#include <QApplication>
#include <QEvent>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include "app/KorvantoUI/kit/X11.h"

namespace korvanto {
namespace {

// The native window Qt maps for a widget. Qt may make a new one for a window it already made (a change of
// flags, a move to another screen) without telling the widget: `QWidget::winId()` can then name one that
// is gone, while the window handle always holds the current one.
std::uint32_t nativeWindow(QWidget* widget) {
    if (QWindow* handle = widget->windowHandle(); handle && handle->handle()) return static_cast<std::uint32_t>(handle->winId());
    return static_cast<std::uint32_t>(widget->winId());
}

}  // namespace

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
            ids.push_back(nativeWindow(window.data()));
    return ids;
}

std::optional<std::uint32_t> OwnWindowRegistry::mark(std::uint32_t window) { return X11::cardinal(window, captureProperty); }

void OwnWindowRegistry::markWindow(QWidget* window) {
    // The ink window is recorded by design: it keeps the mark 1 it was made with. The camera bubble
    // changes its property while a camera file records, and is left out of the screen file then.
    const QVariant recorded = window->property(recordedWindowProperty);
    if (recorded.isValid()) {
        if (recorded.toBool())
            exempt_.insert(window);
        else
            exempt_.remove(window);
    }
    X11::setCardinal(nativeWindow(window), captureProperty, exempt_.contains(window) ? 1u : 0u);
    for (const auto& known : windows_)
        if (known == window) return;
    std::erase_if(windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    windows_.emplace_back(window);
}

bool OwnWindowRegistry::eventFilter(QObject* watched, QEvent* event) {
    // A widget's show event comes after its native window exists and before it is mapped. A native window
    // made anew for a widget already shown announces itself to its window handle, again before it is
    // mapped.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) markWindow(widget);
    } else if (event->type() == QEvent::PlatformSurface &&
               static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        if (auto* handle = qobject_cast<QWindow*>(watched))
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->windowHandle() == handle) {
                    markWindow(widget);
                    break;
                }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvanto
