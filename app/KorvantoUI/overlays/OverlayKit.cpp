#include "app/KorvantoUI/overlays/OverlayKit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <memory>
#include <mutex>

#include "app/KorvantoUI/kit/X11.h"
#include "platform/desktop/RootWindowWatch.h"
#include "platform/screen/ScreenSource.h"

namespace korvanto {
namespace {

std::vector<QPointer<OverlayWindow>>& shownOverlays() {
    static std::vector<QPointer<OverlayWindow>> shown;
    return shown;
}

}  // namespace

OverlayWindows* overlayWindows() {
    static std::unique_ptr<OverlayWindows> windows;
    static std::once_flag once;
    std::call_once(once, [] {
        if (X11::connection()) windows = openOverlayWindows();
    });
    return windows.get();
}

CompositorState& CompositorState::shared() {
    static CompositorState* state = new CompositorState();  // lives as long as the process
    return *state;
}

CompositorState::CompositorState() {
    OverlayWindows* x = overlayWindows();
    if (!x) return;
    present_ = x->compositorPresent();
    watch_ = openRootWindowWatch();
    if (!watch_) return;
    watch_->addListener([this](RootWindowWatch::Change change) {
        if (change == RootWindowWatch::Change::compositor)
            QMetaObject::invokeMethod(this, [this] { recheck(); }, Qt::QueuedConnection);
    });
}

void CompositorState::recheck() {
    OverlayWindows* x = overlayWindows();
    const bool present = x && x->compositorPresent();
    if (present == present_) return;
    present_ = present;
    Q_EMIT changed(present);
}

bool OverlayWindow::compositorPresent() { return CompositorState::shared().present(); }

OverlayWindow::OverlayWindow(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    flags |= kind.bypassManager ? Qt::Window | Qt::X11BypassWindowManagerHint : Qt::Tool;
    if (!kind.takesFocus) flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating, !kind.takesFocus);
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (compositorPresent()) setAttribute(Qt::WA_TranslucentBackground);
    if (kind.mark == CaptureMark::recorded) setProperty(recordedWindowProperty, true);
}

OverlayWindow::~OverlayWindow() {
    auto& shown = shownOverlays();
    shown.erase(std::remove_if(shown.begin(), shown.end(), [this](const QPointer<OverlayWindow>& w) { return !w || w == this; }),
                shown.end());
}

void OverlayWindow::prepareNative() {
    if (prepared_) return;
    prepared_ = true;
    const auto id = static_cast<std::uint32_t>(winId());  // creates the X window
    if (!X11::connection() || !id) return;
    // On Qt's connection, so it is in place before the map request that follows on the same one.
    X11::setCardinal(id, captureMarkProperty, static_cast<std::uint32_t>(kind_.mark));
    X11::flush();
    if (OverlayWindows* x = overlayWindows()) {
        x->keepAbove(id);
        if (kind_.clickThrough) x->setClickThrough(id, true);
    }
}

void OverlayWindow::setClickThrough(bool through) {
    kind_.clickThrough = through;
    if (!prepared_) return;
    if (OverlayWindows* x = overlayWindows()) x->setClickThrough(static_cast<std::uint32_t>(winId()), through);
}

void OverlayWindow::setShape(const QRegion& region) {
    // Qt writes the mask as the window's XShape bounding region, and keeps it across its own updates.
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
}

void OverlayWindow::showOverlay() {
    prepareNative();
    show();
    X11::flush();
    auto& shown = shownOverlays();
    if (std::find(shown.begin(), shown.end(), this) == shown.end()) shown.emplace_back(this);
    restackAll();
}

bool OverlayWindow::event(QEvent* event) {
    if (event->type() == QEvent::Hide) {
        auto& shown = shownOverlays();
        shown.erase(std::remove(shown.begin(), shown.end(), this), shown.end());
    }
    return QWidget::event(event);
}

void OverlayWindow::restackAll() {
    OverlayWindows* x = overlayWindows();
    if (!x) return;
    std::vector<LeveledWindow> windows;
    for (const auto& w : shownOverlays())
        if (w && w->isVisible()) windows.push_back({static_cast<std::uint32_t>(w->winId()), w->kind().level});
    X11::flush();
    x->restack(windows);
}

OverlayScreens OverlayScreens::current() {
    OverlayScreens result;
    std::vector<ScreenDisplay> displays;
    if (auto source = openScreenSource(); source.ok())
        if (auto listed = source.value()->displays(); listed.ok()) displays = *listed;
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    std::stable_partition(screens.begin(), screens.end(), [primary](QScreen* s) { return s == primary; });
    for (QScreen* screen : screens) {
        const QRect g = screen->geometry();
        // The screen source counts pixels; the toolkit counts points (pixels / the scale factor).
        const qreal dpr = screen->devicePixelRatio();
        const ScreenRect inPixels{qRound(g.x() * dpr), qRound(g.y() * dpr), qRound(g.width() * dpr),
                                  qRound(g.height() * dpr)};
        const std::string name = screen->name().toStdString();
        auto match = std::find_if(displays.begin(), displays.end(),
                                  [&](const ScreenDisplay& d) { return !name.empty() && d.name == name; });
        if (match == displays.end())
            match = std::find_if(displays.begin(), displays.end(),
                                 [&](const ScreenDisplay& d) { return d.bounds == inPixels; });
        if (match == displays.end()) continue;
        const QRect a = screen->availableGeometry();
        ScreenMap::Display d;
        d.id = match->id;
        d.frame = {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
        d.available = {double(a.x()), double(a.y()), double(a.width()), double(a.height())};
        d.scale = screen->devicePixelRatio();
        d.pixels = {double(match->bounds.x), double(match->bounds.y), double(match->bounds.width),
                    double(match->bounds.height)};
        result.map.displays.push_back(d);
        result.screens.emplace_back(screen);
    }
    return result;
}

QScreen* OverlayScreens::screen(std::uint32_t displayID) const {
    for (std::size_t i = 0; i < map.displays.size(); ++i)
        if (map.displays[i].id == displayID) return screens[i];
    return nullptr;
}

std::optional<std::uint32_t> OverlayScreens::displayID(const QScreen* screen) const {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i] == screen) return map.displays[i].id;
    return std::nullopt;
}

}  // namespace korvanto
