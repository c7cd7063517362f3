#include "app/KorvantoUI/overlays/OverlayCenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <cstdio>
#include <thread>

#include "app/KorvantoApp/engines/KeyAccess.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/HotkeyKeys.h"
#include "app/KorvantoUI/kit/OwnGrabs.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/overlays/DrawBar.h"
#include "app/KorvantoUI/overlays/InkWindow.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"
#include "platform/a11y/A11yClient.h"
#include "platform/desktop/RootWindowWatch.h"
#include "platform/input/InputMonitor.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/SecureInput.h"
#include "platform/media/MediaTime.h"

namespace korvanto {
namespace {

constexpr int kCaptionHideMs = 1800;
constexpr std::uint32_t kShift = 1, kControl = 4, kMod1 = 8, kMod4 = 64;

KeyStroke strokeOf(const InputEvent& event) {
    KeyStroke stroke;
    std::uint16_t code = keyCodeForKeysym(event.keysym);
    stroke.keyCode = code;
    stroke.typed = event.typed;
    stroke.base = event.base;
    int mods = 0;
    if (event.modifiers & kControl) mods |= KeyStroke::Mods::control;
    if (event.modifiers & kMod1) mods |= KeyStroke::Mods::option;
    if (event.modifiers & kShift) mods |= KeyStroke::Mods::shift;
    if (event.modifiers & kMod4) mods |= KeyStroke::Mods::command;
    stroke.mods = {mods};
    return stroke;
}

}  // namespace

OverlayCenter& OverlayCenter::shared() {
    static OverlayCenter* center = new OverlayCenter();  // lives as long as the process
    return *center;
}

OverlayCenter::OverlayCenter() : OverlayCenter(Sources{}) {}

OverlayCenter::OverlayCenter(Sources sources) : sources_(std::move(sources)) {
    OwnGrabs::watch();
    if (!sources_.keyAccess) sources_.keyAccess = [] { return KeyAccess::preflight(); };
    keysTrusted_ = sources_.keyAccess();
    captionHide_.setSingleShot(true);
    captionHide_.setInterval(kCaptionHideMs);
    connect(&captionHide_, &QTimer::timeout, this, [this] { hideCaption(); });
}

OverlayCenter::~OverlayCenter() { stop(); }

bool OverlayCenter::supports(RecordMode mode) { return mode == RecordMode::display || mode == RecordMode::area; }

InkWindow* OverlayCenter::window() const { return window_.get(); }
OverlayCanvas* OverlayCenter::canvas() const { return window_ ? window_->canvas() : nullptr; }
DrawBar* OverlayCenter::bar() const { return bar_.get(); }

void OverlayCenter::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    Q_EMIT activeChanged();
}

void OverlayCenter::setMarkCount(int count) {
    if (count == markCount_) return;
    markCount_ = count;
    Q_EMIT markCountChanged();
    resizeBar();
}

void OverlayCenter::setTool(DrawTool tool) {
    tool_ = tool;
    if (canvas()) canvas()->setTool(tool);
    Q_EMIT toolChanged();
}

int OverlayCenter::chosenColor() const { return settings_ ? DrawPalette::clamp(settings_->drawColor()) : 0; }

void OverlayCenter::chooseColor(int index) {
    if (settings_) settings_->drawColor.set(index);
    if (canvas()) canvas()->setColorIndex(index);
    Q_EMIT colorChanged();
}

void OverlayCenter::start(AppSettings& settings, std::uint32_t displayID, std::optional<RectD> area, bool force) {
    settings_ = &settings;
    stop();
    if (!force && !settings.showClicks() && !settings.showKeys() && !settings.drawingBar()) return;
    const OverlayScreens screens = OverlayScreens::current();
    QScreen* screen = screens.screen(displayID);
    if (!screen) {
        std::fprintf(stderr, "Lumbrevix: no screen shows display %u; no overlays\n", displayID);
        return;
    }
    displayID_ = displayID;
    screen_ = screen;
    screenGeometry_ = screen->geometry();
    screens_ = screens.map;
    std::optional<RectD> areaPoints;
    if (const ScreenMap::Display* display = screens_.display(displayID); display && area)
        areaPoints = display->toPoints(*area);
    target_ = overlayTarget({double(screenGeometry_.width()), double(screenGeometry_.height())}, areaPoints);

    window_ = std::make_unique<InkWindow>(screenGeometry_, target_);
    OverlayCanvas* canvas = window_->canvas();
    canvas->setColorIndex(settings.drawColor());
    canvas->setTool(tool_);
    QPointer<OverlayCenter> self(this);
    canvas->onMarksChanged = [self](int count) {
        if (self) self->setMarkCount(count);
    };
    canvas->ownWindowAt = [self](QPoint global) -> QWidget* {
        if (!self || !self->bar_ || !self->bar_->isVisible() || !self->bar_->geometry().contains(global)) return nullptr;
        return self->bar_.get();
    };
    window_->present();
    setActive(true);
    caption_.clear();
    installListeners();
    refreshTrust();
    if (settings.drawingBar() || force) showBar();
}

void OverlayCenter::stop() {
    removeListeners();
    captionHide_.stop();
    setDrawing(false);
    removeBar();
    window_.reset();
    setActive(false);
    setMarkCount(0);
}

void OverlayCenter::syncTools() {
    if (!active_ || !settings_ || !screen_) return;
    if (!settings_->showKeys()) {
        caption_.clear();
        captionHide_.stop();
        if (canvas()) canvas()->pill().setVisible(false);
    }
    if (settings_->drawingBar()) {
        if (!bar_) showBar();
    } else if (!drawing_) {
        removeBar();
    }
}

void OverlayCenter::showBar() {
    if (!screen_) return;
    bar_ = std::make_unique<DrawBar>(*this);
    bar_->placeOn(screen_->availableGeometry());
    bar_->showOverlay();
    // Laid out for real once shown: placed again at its true size.
    bar_->placeOn(screen_->availableGeometry());
}

void OverlayCenter::removeBar() { bar_.reset(); }

void OverlayCenter::resizeBar() {
    if (!bar_ || resizeQueued_) return;
    resizeQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        resizeQueued_ = false;
        if (bar_) bar_->refit();
    }, Qt::QueuedConnection);
}

void OverlayCenter::setDrawing(bool on) {
    if (on == drawing_) return;
    if (!window_) {
        if (!on) {
            drawing_ = false;
            Q_EMIT drawingChanged();
        }
        return;
    }
    drawing_ = on;
    window_->canvas()->setDrawing(on);
    if (on) {
        if (!bar_ && screen_) showBar();
        // The window to give the keyboard back to: the active one, or the last other one when the
        // active window is this process's.
        previousApp_.reset();
        if (auto activeWindow = X11::activeWindow())
            previousApp_ = X11::windowIsOwn(*activeWindow) ? lastOtherApp_ : activeWindow;
        window_->setTakesInput(true);
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        window_->setTakesInput(false);
        if (previousApp_) X11::activateWindow(*previousApp_);
        previousApp_.reset();
    }
    if (bar_) bar_->refresh();
    Q_EMIT drawingChanged();
    resizeBar();
}

void OverlayCenter::clearAll() {
    OverlayCanvas* c = canvas();
    if (!c) return;
    c->cancelText();
    c->marks.clear();
    c->marksEdited();
}

void OverlayCenter::undo() {
    OverlayCanvas* c = canvas();
    if (!c) return;
    c->commitText();
    if (c->marks.empty()) return;
    c->marks.pop_back();
    c->marksEdited();
}

void OverlayCenter::refreshTrust() {
    const bool trusted = sources_.keyAccess();
    if (trusted == keysTrusted_) return;
    keysTrusted_ = trusted;
    Q_EMIT keysTrustedChanged();
}

std::vector<std::uint32_t> OverlayCenter::recordedWindowNumbers() const {
    if (!window_) return {};
    return {static_cast<std::uint32_t>(window_->winId())};
}

void OverlayCenter::installListeners() {
    OwnGrabs::watch();  // also when the center was made before the application
    if (!sources_.input) sources_.input = sharedInputMonitor();
    if (!sources_.secureInput) {
        // The accessibility client may take a while to reach its bus: opened on a thread of its own, and
        // until it answers no focus is known.
        auto holder = std::make_shared<A11yHolder>();
        a11y_ = holder;
        std::thread([holder] {
            auto client = openA11yClient();
            std::lock_guard guard(holder->lock);
            holder->client = std::move(client);
        }).detach();
        // Besides password fields: another client holding the keyboard (a password prompt, a lock
        // screen) and a terminal reading without echo.
        std::shared_ptr<SecureInputProbe> probe = openSecureInputProbe();
        sources_.secureInput = [holder, probe] {
            {
                std::lock_guard guard(holder->lock);
                if (holder->client && holder->client->focusIsSecure()) return true;
            }
            return probe && probe->secure();
        };
    }
    if (sources_.input && !inputToken_) {
        auto secure = sources_.secureInput;
        inputToken_ = sources_.input->addListener(
            [this, secure](const InputEvent& event) {
                // On the monitor's thread: only what the main thread needs crosses over.
                if (event.kind == InputEvent::Kind::buttonDown) {
                    const bool control = (event.modifiers & kControl) != 0;
                    QMetaObject::invokeMethod(this, [this, event, control] {
                        handleClick(event.x, event.y, event.button, event.clickCount, event.own, control);
                    }, Qt::QueuedConnection);
                } else if (event.kind == InputEvent::Kind::key) {
                    if (event.own) return;
                    const KeyStroke stroke = strokeOf(event);
                    // A password being typed: typed text changes nothing at all.
                    if (KeyCaption::isTyping(stroke) && secure && secure()) return;
                    QMetaObject::invokeMethod(this, [this, stroke] { handleKey(stroke); }, Qt::QueuedConnection);
                }
            },
            true);
    }
    if (sources_.followActiveWindow) {
        lastOtherApp_.reset();
        if (auto activeWindow = X11::activeWindow(); activeWindow && !X11::windowIsOwn(*activeWindow)) lastOtherApp_ = activeWindow;
        if (!rootWatch_) rootWatch_ = openRootWindowWatch();
        if (rootWatch_ && !rootToken_)
            rootToken_ = rootWatch_->addListener([this](RootWindowWatch::Change change) {
                if (change == RootWindowWatch::Change::activeWindow)
                    QMetaObject::invokeMethod(this, [this] { activeWindowChanged(); }, Qt::QueuedConnection);
            });
    }
}

void OverlayCenter::removeListeners() {
    if (sources_.input && inputToken_) sources_.input->removeListener(inputToken_);
    inputToken_ = 0;
    if (rootWatch_ && rootToken_) rootWatch_->removeListener(rootToken_);
    rootToken_ = 0;
}

void OverlayCenter::activeWindowChanged() {
    if (!active_) return;
    if (auto activeWindow = X11::activeWindow(); activeWindow && !X11::windowIsOwn(*activeWindow))
        lastOtherApp_ = activeWindow;
}

void OverlayCenter::handleClick(double rootX, double rootY, int button, int clickCount, bool own, bool control) {
    if (!settings_ || !settings_->showClicks() || !canvas() || !screen_) return;
    const PointD at = screens_.toTopDownPoint({rootX, rootY});
    const QPointF global(at.x, at.y);
    // The drawing bar and the ink window (while it takes every click on its display) are not highlighted.
    if (own && bar_ && bar_->isVisible() && bar_->frameGeometry().contains(global.toPoint())) return;
    if (window_->takesInput() && screenGeometry_.contains(global.toPoint())) return;
    const QPointF p = global - QPointF(screenGeometry_.topLeft());
    if (!canvas()->rect().contains(p.toPoint())) return;
    canvas()->ripple(p, button == 3 || (button == 1 && control), clickCount > 1);
    window_->present();
}

void OverlayCenter::handleKey(const KeyStroke& stroke) {
    if (!settings_ || !settings_->showKeys()) return;
    showKey(stroke);
}

void OverlayCenter::showKey(const KeyStroke& stroke) {
    OverlayCanvas* c = canvas();
    if (!c) return;
    const std::string result = caption_.press(stroke, hostNowSeconds());
    c->pill().setText(QString::fromStdString(result));
    c->pill().setVisible(!result.empty());
    captionHide_.start();
}

void OverlayCenter::hideCaption() {
    if (canvas()) canvas()->pill().setVisible(false);
    caption_.clear();
}

bool OverlayCenter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !drawing_ || !window_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != window_.get() && !window_->isAncestorOf(widget))) return false;
    return !drawingKey(static_cast<QKeyEvent*>(event));
}

bool OverlayCenter::drawingKey(QKeyEvent* event) {
    OverlayCanvas* c = canvas();
    if (!drawing_ || !c) return true;
    const std::uint32_t keysym = event->nativeVirtualKey();
    const std::uint32_t state = event->nativeModifiers();
    // The drawing hot key arrives here while the keyboard is held for drawing.
    if (settings_ && settings_->hotkeyDraw() && hotkeyFromX11(keysym, state) == settings_->hotkeyDraw()) {
        setDrawing(false);
        return false;
    }
    std::optional<std::string> characters;
    if (const std::string text = keysymText(keysym); !text.empty()) characters = text;
    const std::uint16_t code = event->key() == Qt::Key_Escape ? DrawingKeyAction::escapeKeyCode : keyCodeForKeysym(keysym);
    switch (DrawingKeyAction::decide(code, (event->modifiers() & Qt::ControlModifier) != 0, characters, c->field() != nullptr)) {
        case DrawingKeyAction::cancelText: c->cancelText(); return false;
        case DrawingKeyAction::clearAndLeave:
            clearAll();
            setDrawing(false);
            return false;
        case DrawingKeyAction::undo: undo(); return false;
        case DrawingKeyAction::pass: return true;
    }
    return true;
}

}  // namespace korvanto
