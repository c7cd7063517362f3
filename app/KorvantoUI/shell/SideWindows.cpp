#include "app/KorvantoUI/shell/SideWindows.h"


#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <xcb/xcb.h>

#include "app/KorvantoApp/settings/PanelPlacement.h"
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/LocalizedRoot.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/X11.h"

namespace korvanto {
namespace {

// The window's title in the interface language.
QString titleOf(const QWidget* window) {
    return window->objectName() == QLatin1String("settingsWindow") ? qL("Seaded") : qL("Salvestused");
}

// The height reserved above and below for a window manager's frame not seen yet.
constexpr int kUnknownFrame = 32;

bool windowManagerRuns() {
    const auto check = X11::idList(X11::rootWindow(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    return !check.empty() && X11::windowExists(check.front());
}

QWidget* visiblePanel(QWidget* panel) { return panel && panel->isVisible() ? panel : nullptr; }

}  // namespace

SideWindows::SideWindows(AppSettings& settings, std::function<QWidget*()> panel, std::function<void(QWidget*)> decorate,
                         QObject* parent)
    : QObject(parent), prefs_(settings), panel_(std::move(panel)), decorate_(std::move(decorate)) {
    // Titles follow the interface language (announced before the change is held: one turn later).
    QPointer<SideWindows> self(this);
    languageObserver_ = Localizer::shared().addObserver([self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->restyle();
        });
    });
}

SideWindows::~SideWindows() {
    Localizer::shared().removeObserver(languageObserver_);
    delete settings_.data();
    delete library_.data();
}

QWidget* SideWindows::make(const QString& objectName, QSize size, const Builder& content) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(objectName);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(size);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new LocalizedRoot(
        [content, window]() -> QWidget* {
            if (content) return content();
            // Until the window's content exists: its title as a placeholder.
            auto* placeholder = new QLabel(titleOf(window));
            placeholder->setAlignment(Qt::AlignCenter);
            return placeholder;
        },
        window);
    layout->addWidget(root);
    style(window);
    if (decorate_) decorate_(window);
    return window;
}

void SideWindows::style(QWidget* window) {
    const Palette& p = Palette::forTheme(prefs_.theme(), Dialogs::desktopPalette());
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window, p.bg);
    colours.setColor(QPalette::WindowText, p.text);
    window->setPalette(colours);
    window->setAutoFillBackground(true);
    window->setWindowTitle(titleOf(window));
}

void SideWindows::restyle() {
    for (QWidget* window : {settings_.data(), library_.data()})
        if (window) style(window);
}

void SideWindows::openSettings() {
    if (!settings_) {
        settings_ = make("settingsWindow", {560, 540}, settingsContent);
        settings_->setMinimumSize(560, 420);
        settings_->installEventFilter(this);
        settingsFitted_ = false;
    }
    place(settings_);
    floatOnTiling(settings_);
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void SideWindows::openLibrary() {
    if (!library_) library_ = make("libraryWindow", {820, 560}, libraryContent);
    if (reloadLibrary) reloadLibrary();
    place(library_);
    floatOnTiling(library_);
    library_->show();
    library_->raise();
    library_->activateWindow();
}

void SideWindows::place(QWidget* window) {
    QWidget* panel = visiblePanel(panel_ ? panel_() : nullptr);
    QScreen* target = panel ? (panel->screen() ? panel->screen() : QGuiApplication::primaryScreen())
                            : QGuiApplication::primaryScreen();
    const QRect frame = X11::frameOf(window);
    const bool overlapsPanel = panel && panel->frameGeometry().intersects(frame);
    // Moved or resized by the user since the application placed it: left where it is while it stays on
    // the panel's screen and clear of the panel.
    if (auto it = appPlaced_.find(window); it != appPlaced_.end() && *it != frame) {
        QScreen* own = window->isVisible() || window->testAttribute(Qt::WA_WState_Created) ? window->screen() : nullptr;
        if (own == target && !overlapsPanel) return;
    }
    if (target) {
        const QRect v = X11::availableArea(target);
        const QScreen* primary = QGuiApplication::primaryScreen();
        const FlippedAxis flip{primary ? static_cast<double>(primary->geometry().bottom() + 1) : 0.0};
        std::optional<PlacementRect> panelRect;
        if (panel && panel->screen() == target) {
            const QRect f = panel->frameGeometry();
            panelRect = flip.rect(f.x(), f.y(), f.width(), f.height());
        }
        const PlacementPoint origin = PanelPlacement::besidePanel(
            {static_cast<double>(frame.width()), static_cast<double>(frame.height())},
            flip.rect(v.x(), v.y(), v.width(), v.height()), panelRect);
        window->move(qRound(origin.x),
                     qRound(flip.topDownY(PlacementRect{origin.x, origin.y, 0, static_cast<double>(frame.height())})));
    }
    setFloating(window, false);
    appPlaced_.remove(window);
    QPointer<QWidget> weak(window);
    QTimer::singleShot(500, this, [this, weak] {
        if (!weak) return;
        QWidget* shown = visiblePanel(panel_ ? panel_() : nullptr);
        keepInside(weak);
        // One look at the frame (a round trip to the server), again only once floating re-showed the window.
        QRect placed = X11::frameOf(weak);
        // The settings window stays a normal window: it is placed clear of the panel and grows once, and
        // a window above all others would cover every other program's dialogs.
        if (weak != settings_ && prefs_.panelPinned() && shown && shown->frameGeometry().intersects(placed)) {
            setFloating(weak, true);
            placed = X11::frameOf(weak);
        }
        appPlaced_[weak.data()] = placed;
    });
}

void SideWindows::floatOnTiling(QWidget* window) {
    // Under a tiling window manager (i3) a dialog's type: it floats the window at its own size and place,
    // clear of the panel, instead of tiling it over the screen under the panel, which floats above every
    // tile. Stacking window managers keep a normal window (under openbox, while a dialog-typed settings window
    // was open, another program's new window was not activated). Before each showing: a change of flags (`setFloating`) gives the
    // window a new native window of the normal type.
    if (!window->isVisible() && X11::windowManagerName() == "i3") X11::setDialogType(window);
}

void SideWindows::setFloating(QWidget* window, bool floating) {
    if (bool(window->windowFlags() & Qt::WindowStaysOnTopHint) == floating) return;
    const bool visible = window->isVisible();
    const QPoint where = window->pos();
    X11::setStaysOnTop(window, floating);
    window->move(where);
    floatOnTiling(window);
    if (visible) window->show();
}

void SideWindows::unfloat() {
    for (QWidget* window : {settings_.data(), library_.data()})
        if (window) setFloating(window, false);
}

void SideWindows::fitSettingsOnce(double extra) {
    if (!settings_ || settingsFitted_ || !(extra > 1)) return;
    QScreen* screen = settings_->screen() ? settings_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    settingsFitted_ = true;
    const QRect v = X11::availableArea(screen);
    const QRect frame = X11::frameOf(settings_);
    int decoration = frame.height() - settings_->height();
    // Not framed yet (asked while it is being shown): the window manager keeps the window's own place
    // and puts its frame around it, as thick as the last one seen, or a usual title bar's and border's
    // above and below before any was seen.
    int above = 0;
    if (frame == settings_->geometry() && windowManagerRuns()) {
        above = frameAbove_ >= 0 ? frameAbove_ : kUnknownFrame;
        decoration = above + (frameBelow_ >= 0 ? frameBelow_ : kUnknownFrame);
        learnFrame(30);
    }
    const int height = std::min(settings_->height() + decoration + static_cast<int>(std::ceil(extra)), v.height());
    int top = frame.top();
    if (top + height > v.bottom() + 1) top = v.bottom() + 1 - height;
    if (top < v.top()) top = v.top();
    settings_->move(frame.left(), top + above);
    // A widening asked for just before (the view's minimum width) may not be in `width()` yet: the
    // window manager answers it later, and this request would undo it.
    settings_->resize(std::max(settings_->width(), settings_->minimumWidth()), height - decoration);
}

void SideWindows::keepInside(QWidget* window) {
    // Only once the window manager has framed it: before that its own placement stands.
    if (window->isVisible() && X11::frameExtents(window)) Dialogs::keepFrameInside(window);
}

// How thick the window manager's frame is above and below the settings window, once it has framed it:
// the expected frame of the next settings window, grown before it is framed.
bool SideWindows::noteFrame() {
    if (!settings_ || !settings_->isVisible()) return false;
    const QRect frame = X11::frameOf(settings_);
    if (frame == settings_->geometry()) return false;
    frameAbove_ = settings_->geometry().top() - frame.top();
    frameBelow_ = frame.bottom() - settings_->geometry().bottom();
    return true;
}

void SideWindows::learnFrame(int triesLeft) {
    if (!settings_ || !settings_->isVisible() || triesLeft <= 0) return;
    if (noteFrame()) {
        keepInside(settings_);
        return;
    }
    QPointer<SideWindows> self(this);
    QTimer::singleShot(100, this, [self, triesLeft] {
        if (self) self->learnFrame(triesLeft - 1);
    });
}

bool SideWindows::eventFilter(QObject* watched, QEvent* event) {
    // A closed settings window is made anew at the next opening, so it can grow once again.
    if (event->type() == QEvent::Close && watched == settings_.data()) {
        noteFrame();
        QPointer<QWidget> closed(settings_);
        QTimer::singleShot(0, this, [this, closed] {
            if (!closed || closed != settings_ || closed->isVisible()) return;
            appPlaced_.remove(closed.data());
            settings_ = nullptr;
            closed->deleteLater();
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvanto
