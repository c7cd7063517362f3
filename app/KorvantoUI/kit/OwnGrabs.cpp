#include "app/KorvantoUI/kit/OwnGrabs.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "platform/input/SecureInput.h"

namespace korvanto::OwnGrabs {
namespace {

// A popup grabs the keyboard right after its show event and lets it go when the last one hides: held from
// the show event on, read again once the event has been handled.
class PopupWatch final : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        const auto type = event->type();
        if ((type != QEvent::Show && type != QEvent::Hide) || !object->isWidgetType()) return false;
        if (type == QEvent::Show && static_cast<QWidget*>(object)->windowType() == Qt::Popup)
            OwnKeyGrabs::setActive(qApp, true);
        QMetaObject::invokeMethod(qApp, [] { refresh(); }, Qt::QueuedConnection);
        return false;
    }
};

}  // namespace

void watch() {
    static bool watching = false;
    if (watching || !qApp) return;
    watching = true;
    qApp->installEventFilter(new PopupWatch);
    refresh();
}

void refresh() {
    const bool held = QWidget::keyboardGrabber() != nullptr || QApplication::activePopupWidget() != nullptr;
    OwnKeyGrabs::setActive(qApp, held);
}

}  // namespace korvanto::OwnGrabs
