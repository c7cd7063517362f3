#pragma once
// The status item in the desktop's tray: one icon per phase of the recording (the drawn mark, or a
// symbol while waiting or with a schedule), the status title (elapsed time, schedule start) in its
// tooltip since tray icons are square, and a menu built afresh on every click from the state of that
// moment. `statusMenuEntries` is the menu's content as a pure function of that state.
//
// Main thread.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoUI/kit/MenuPopper.h"

#include <QMenu>

namespace korvanto {

enum class StatusPhase { idle, done, countdown, starting, recording, paused, stopping };

struct StatusMenuState {
    std::optional<QString> seriesSaved;  // a picture series runs: its saved-count text ("3 pilti")
    bool busy = false;                   // recording or paused
    bool paused = false;
    bool overlaysActive = false;
    bool drawing = false;
    bool canRecord = true;
    std::optional<QString> scheduleLabel;  // a schedule is pending
    bool panelVisible = false;
    bool shareAvailable = false;
    bool recovering = false;
    bool repairable = false;  // unfinished sessions exist
};

struct StatusMenuActions {
    std::function<void()> stopSeries, record, pause, draw, photoArea, videoArea, photoScreen, cancelSchedule,
        togglePanel, library, share, recover, settings, quit;
};

std::vector<MenuEntry> statusMenuEntries(const StatusMenuState& state, const StatusMenuActions& actions);

class TrayItem : public QObject {
    Q_OBJECT
public:
    inline static const QColor markRed = QColor::fromRgbF(1.00f, 0.12f, 0.10f);
    inline static const QColor markGreen = QColor::fromRgbF(0.22f, 1.00f, 0.08f);
    inline static const QColor markAmber = QColor::fromRgbF(1.00f, 0.70f, 0.00f);

    explicit TrayItem(QObject* parent = nullptr);

    // The menu's entries, asked at every click.
    void setMenuSource(std::function<std::vector<MenuEntry>()> source) { menuSource_ = std::move(source); }
    // Asked first at every click: false means the click was used (the picture timer was cancelled) and
    // no menu opens.
    void setClickFilter(std::function<bool()> filter) { clickFilter_ = std::move(filter); }

    // The icon and the tooltip's first line for the phase; `scheduleLabel` when a schedule is pending.
    void setPhase(StatusPhase phase, std::optional<QString> scheduleLabel = std::nullopt);
    // The status title (" 1:23", " 14:30" or empty); written only when it changed.
    void setTitle(const QString& title);
    QString tooltip() const { return tray_.toolTip(); }
    QString iconName() const { return iconName_; }
    int titleWrites() const { return titleWrites_; }

    // Shown, the icon waits for a tray host when there is none yet: it appears once one starts.
    void show() { tray_.show(); }
    void hide() { tray_.hide(); }
    bool visible() const { return tray_.isVisible(); }
    // Whether a tray host shows the icon (the geometry is empty without one, and under StatusNotifier).
    static bool hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
    // The icon on the screen; empty until a host has embedded and mapped it.
    QRect geometry() const { return tray_.geometry(); }

    // Builds the menu now and pops it at `where`; the menu deletes itself when it closes.
    QMenu* openMenu(QPoint where);
    QMenu* openMenuPointer() const { return menu_; }

    // The drawn mark: a rounded ring (none: the text colour) around a shaded dot, 20 × 18 design units
    // scaled into a square of `size` pixels.
    static QImage mark(std::optional<QColor> ring, const QColor& dot, int size);
    static QIcon markIcon(std::optional<QColor> ring, const QColor& dot);

Q_SIGNALS:
    void menuOpened(QMenu* menu);
    // The icon's place on the screen changed: it was embedded by a (new) host, moved in the tray, or
    // left it (`geometry()` is then empty).
    void placeChanged(QRect geometry);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clicked(QSystemTrayIcon::ActivationReason reason);
    void refreshTooltip();

    QSystemTrayIcon tray_;
    std::function<std::vector<MenuEntry>()> menuSource_;
    std::function<bool()> clickFilter_;
    QPointer<QMenu> menu_;
    QString text_;
    QString title_;
    bool scheduleInText_ = false;  // the text names a pending schedule's start
    QString iconName_;
    int titleWrites_ = 0;
    QRect place_;
    bool placeQueued_ = false;
};

}  // namespace korvanto
