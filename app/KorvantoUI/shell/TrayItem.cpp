#include "app/KorvantoUI/shell/TrayItem.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QTimer>
#include <cstring>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {
namespace {

QColor blend(const QColor& from, const QColor& to, double amount) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * amount),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

MenuEntry item(QString title, std::function<void()> action, bool enabled = true, QString id = {}, QString symbol = {},
               QKeySequence shortcut = {}) {
    MenuEntry::Item entry{std::move(title), false, enabled, std::move(action), std::move(id)};
    if (!symbol.isEmpty()) entry.icon = Symbols::icon(symbol, QColor(128, 128, 128));
    entry.shortcut = shortcut;
    return {entry};
}

MenuEntry separator() { return {MenuEntry::Separator{}}; }

}  // namespace

std::vector<MenuEntry> statusMenuEntries(const StatusMenuState& s, const StatusMenuActions& a) {
    std::vector<MenuEntry> entries;
    if (s.seriesSaved) {
        entries.push_back(item(qLf("Lõpeta pildisari (%@)", s.seriesSaved->toStdString()), a.stopSeries, true,
                               "menu.stopSeries", "stop.circle"));
        entries.push_back(separator());
    }
    if (s.busy) {
        entries.push_back(item(qL("Lõpeta"), a.record, true, "menu.stop", "stop.circle"));
        entries.push_back(item(s.paused ? qL("Jätka") : qL("Paus"), a.pause));
        if (s.overlaysActive)
            entries.push_back(item(s.drawing ? qL("Lõpeta joonistamine") : qL("Joonista ekraanile"), a.draw));
    } else {
        entries.push_back(item(qL("Pilt alast…"), a.photoArea, s.canRecord, "menu.photoArea", "camera.viewfinder"));
        entries.push_back(item(qL("Video alast…"), a.videoArea, s.canRecord, "menu.videoArea", "record.circle"));
        entries.push_back(item(qL("Pilt tervest ekraanist"), a.photoScreen, s.canRecord, "menu.photoScreen", "macwindow"));
        entries.push_back(separator());
        entries.push_back(item(qL("Salvesta paneeli seadetega"), a.record, s.canRecord, "menu.record"));
        if (s.scheduleLabel)
            entries.push_back(item(qLf("Tühista ajastus (%@)", s.scheduleLabel->toStdString()), a.cancelSchedule));
    }
    entries.push_back(separator());
    entries.push_back(item(s.panelVisible ? qL("Peida paneel") : qL("Näita paneeli"), a.togglePanel, true, "menu.togglePanel"));
    entries.push_back(item(qL("Salvestused"), a.library, true, "menu.library"));
    entries.push_back(item(qL("Jaga viimast salvestust…"), a.share, s.shareAvailable, "menu.share"));
    entries.push_back(item(qL("Taasta katkenud salvestus…"), a.recover, s.canRecord && !s.recovering && s.repairable,
                           "menu.recover"));
    entries.push_back(item(qL("Seaded…"), a.settings, true, "menu.settings", {}, QKeySequence("Ctrl+,")));
    entries.push_back(separator());
    entries.push_back(item(qLf("Sulge %@", Product::name), a.quit, true, "menu.quit", {}, QKeySequence("Ctrl+Q")));
    return entries;
}

TrayItem::TrayItem(QObject* parent) : QObject(parent) {
    connect(&tray_, &QSystemTrayIcon::activated, this, &TrayItem::clicked);
    setPhase(StatusPhase::idle);
    // The icon is a window of Qt's own that a tray host embeds; it is made when a host appears and
    // made again for a new host. Its showing, moves and resizes are watched wherever it is.
    qApp->installEventFilter(this);
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) &&
        watched->isWidgetType() && std::strcmp(watched->metaObject()->className(), "QSystemTrayIconSys") == 0 &&
        !placeQueued_) {
        // The icon's own geometry is settled once this event is handled.
        placeQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            placeQueued_ = false;
            const QRect now = tray_.isVisible() ? tray_.geometry() : QRect();
            if (now == place_) return;
            place_ = now;
            Q_EMIT placeChanged(now);
        });
    }
    return false;
}

QImage TrayItem::mark(std::optional<QColor> ring, const QColor& dot, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The design is 20 × 18 units; centred in the square at the scale of its width.
    const double scale = size / 20.0;
    painter.translate(0, (size - 18 * scale) / 2);
    painter.scale(scale, scale);
    const QPointF c(10, 9);
    QPainterPath ringPath;
    ringPath.addRoundedRect(QRectF(c.x() - 8 + 0.85, c.y() - 8 + 0.85, 14.3, 14.3), 4.6, 4.6);
    painter.setPen(QPen(ring.value_or(QColor(40, 40, 40)), 1.7));
    painter.drawPath(ringPath);
    // The dot: lit from the upper left (the design's y grows upwards; here downwards).
    const double radius = 9.8 / 2;
    QRadialGradient gradient(QPointF(c.x() - 0.35 * radius, c.y() - 0.40 * radius), radius * 1.4);
    gradient.setColorAt(0.0, blend(dot, Qt::white, 0.35));
    gradient.setColorAt(0.55, dot);
    gradient.setColorAt(1.0, blend(dot, Qt::black, 0.35));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(c, radius, radius);
    painter.setBrush(QColor(255, 255, 255, qRound(0.55 * 255)));
    painter.drawEllipse(QRectF(c.x() - 2.695, c.y() - 0.98 - 1.862, 2.94, 1.862));
    painter.end();
    return image;
}

QIcon TrayItem::markIcon(std::optional<QColor> ring, const QColor& dot) {
    QIcon icon;
    for (int size : {22, 32, 48}) icon.addPixmap(QPixmap::fromImage(mark(ring, dot, size)));
    return icon;
}

void TrayItem::setPhase(StatusPhase phase, std::optional<QString> scheduleLabel) {
    // Called at every tick of the controller: the icon is drawn and sent to the tray host only when it
    // changes.
    QString icon;
    bool textHasSchedule = false;
    switch (phase) {
        case StatusPhase::idle:
        case StatusPhase::done:
            if (scheduleLabel) {
                icon = "calendar.badge.clock";
                text_ = qLf("Salvestus algab %@", scheduleLabel->toStdString());
                textHasSchedule = true;
            } else {
                icon = "mark.green";
                text_ = qs(Product::name);
            }
            break;
        case StatusPhase::recording:
            icon = "mark.red";
            text_ = qL("Salvestab");
            break;
        case StatusPhase::paused:
            icon = "mark.amber";
            text_ = qL("Pausil");
            break;
        case StatusPhase::countdown:
        case StatusPhase::starting:
        case StatusPhase::stopping:
            icon = "hourglass.circle";
            text_ = qL("Oota");
            break;
    }
    scheduleInText_ = textHasSchedule;
    if (icon != iconName_) {
        iconName_ = icon;
        if (icon == "mark.green") tray_.setIcon(markIcon(markGreen, markRed));
        else if (icon == "mark.red") tray_.setIcon(markIcon(markRed, markRed));
        else if (icon == "mark.amber") tray_.setIcon(markIcon(markAmber, markRed));
        else tray_.setIcon(Symbols::icon(icon, QColor(230, 230, 230)));
    }
    refreshTooltip();
}

void TrayItem::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    ++titleWrites_;
    refreshTooltip();
}

void TrayItem::refreshTooltip() {
    // A pending schedule's start is in the text already; the title would only repeat it.
    const QString tip = title_.trimmed().isEmpty() || scheduleInText_ ? text_ : text_ + " —" + title_;
    if (tip != tray_.toolTip()) tray_.setToolTip(tip);
}

void TrayItem::clicked(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (clickFilter_ && !clickFilter_()) return;
    openMenu(QCursor::pos());
}

QMenu* TrayItem::openMenu(QPoint where) {
    if (menu_) menu_->close();
    QMenu* menu = MenuPopper::build(menuSource_ ? menuSource_() : std::vector<MenuEntry>{});
    menu->setObjectName("menu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = menu;
    MenuPopper::popInside(menu, where);
    Q_EMIT menuOpened(menu);
    return menu;
}

}  // namespace korvanto
