#include "app/KorvantoUI/kit/MenuPopper.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <optional>

namespace korvanto {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void connectAction(QAction* action, std::function<void()> run) {
    if (!run) return;
    // Queued, so the menu (and its parents) have closed before the action runs.
    QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] {
        QTimer::singleShot(0, qApp, run);
    });
}

void fill(QMenu* menu, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& entry : entries) {
        std::visit(Overloaded{
                       [&](const MenuEntry::Item& item) {
                           QAction* action = menu->addAction(MenuPopper::escapedTitle(item.title));
                           action->setCheckable(item.checked);
                           action->setChecked(item.checked);
                           action->setEnabled(item.enabled);
                           if (!item.objectName.isEmpty()) action->setObjectName(item.objectName);
                           if (!item.icon.isNull()) action->setIcon(item.icon);
                           if (!item.shortcut.isEmpty()) action->setShortcut(item.shortcut);
                           connectAction(action, item.action);
                       },
                       [&](const MenuEntry::Header& header) {
                           menu->addSection(MenuPopper::escapedTitle(header.title));
                       },
                       [&](const MenuEntry::Submenu& sub) {
                           QMenu* child = menu->addMenu(MenuPopper::escapedTitle(sub.title));
                           fill(child, sub.entries);
                       },
                       [&](const MenuEntry::ImageItem& item) {
                           QAction* action = menu->addAction(MenuPopper::escapedTitle(item.title));
                           if (!item.image.isNull()) action->setIcon(QIcon(item.image.pixmap(16, 16)));
                           action->setCheckable(item.checked);
                           action->setChecked(item.checked);
                           connectAction(action, item.action);
                       },
                       [&](const MenuEntry::Separator&) { menu->addSeparator(); },
                   },
                   entry.value);
    }
}

}  // namespace

namespace MenuPopper {

QString escapedTitle(const QString& title) {
    QString result = title;
    result.replace(QLatin1Char('&'), QLatin1String("&&"));
    return result;
}

QMenu* build(const std::vector<MenuEntry>& entries, QWidget* parent) {
    auto* menu = new QMenu(parent);
    fill(menu, entries);
    return menu;
}

std::optional<QPoint> popPoint(QWidget* anchor) {
    if (anchor && anchor->isVisible() && anchor->window()) return anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    QWidget* window = QApplication::activeWindow();
    if (!window || !window->isVisible()) {
        window = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets())
            if (candidate->isVisible() && candidate->windowType() != Qt::Popup) {
                window = candidate;
                break;
            }
    }
    if (!window) return std::nullopt;
    return window->mapToGlobal(QPoint(window->width() / 2 - 100, 60));
}

QPoint placedInside(QSize size, QPoint at, const QRect& area) {
    if (area.isEmpty()) return at;
    int x = at.x(), y = at.y();
    if (y + size.height() > area.bottom() + 1) y = std::min(at.y(), area.bottom() + 1) - size.height();
    if (x + size.width() > area.right() + 1) x = area.right() + 1 - size.width();
    return {std::max(x, area.left()), std::max(y, area.top())};
}

void popInside(QMenu* menu, QPoint at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    menu->ensurePolished();
    menu->popup(screen ? placedInside(menu->sizeHint(), at, screen->availableGeometry()) : at);
}

void pop(const std::vector<MenuEntry>& entries, QWidget* anchor) {
    QMenu* menu = build(entries);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> weakAnchor(anchor);
    QPointer<QMenu> weakMenu(menu);
    QTimer::singleShot(0, qApp, [weakAnchor, weakMenu] {
        if (!weakMenu) return;
        auto point = popPoint(weakAnchor.data());
        if (!point || QApplication::activePopupWidget()) {
            delete weakMenu.data();
            return;
        }
        popInside(weakMenu.data(), *point);
    });
}

}  // namespace MenuPopper

}  // namespace korvanto
