#include "app/KorvantoUI/shell/AreaActions.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "app/KorvantoUI/kit/Text.h"
#include "platform/exec/Task.h"

namespace korvanto {

AreaActions::AreaActions(std::shared_ptr<RecorderModel> model, AppSettings& settings, Shell& shell, Hooks hooks,
                         QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      settings_(settings),
      shell_(shell),
      hooks_(std::move(hooks)),
      selector_(std::make_unique<AreaSelector>()),
      countdown_(std::make_unique<CountdownOverlay>()),
      hud_(std::make_unique<AreaRecordHUD>()) {
    selector_->beep = [this] { beep(); };
    auto forget = [this] {
        screens_.reset();
        lastKey_.clear();
    };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, forget);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, forget);
    for (QScreen* s : QGuiApplication::screens()) {
        connect(s, &QScreen::geometryChanged, this, forget);
        connect(s, &QScreen::availableGeometryChanged, this, forget);
    }
    hud_->onPause = [this] { model_->togglePause(); };
    hud_->onStop = [this] { spawn(model_->stop(), whileAlive(model_->weak())); };
    hud_->onRecord = [this] {
        shell_.setAreaArmed(false);
        startRecording();
    };
    hud_->onDismiss = [this] {
        shell_.setAreaArmed(false);
        refreshAreaHUD();
    };
}

AreaActions::~AreaActions() = default;

AreaLimits AreaActions::limitsFor(Resolution resolution) {
    switch (resolution) {
        case Resolution::p720: return {720, 5120};
        case Resolution::p1080: return {1080, 7680};
        case Resolution::p1440: return {1440, 10240};
        case Resolution::full: return {2160, 15360};
    }
    return {1080, 7680};
}

const OverlayScreens& AreaActions::screens() {
    if (!screens_) screens_ = OverlayScreens::current();
    return *screens_;
}

void AreaActions::beep() {
    if (hooks_.beep)
        hooks_.beep();
    else
        QApplication::beep();
}

void AreaActions::showPanelIfWas(bool was) {
    if (was && hooks_.showPanel) hooks_.showPanel();
}

void AreaActions::startRecording() {
    // On the main queue, after the caller's own work is done.
    QTimer::singleShot(0, this, [this] { spawn(model_->record(), whileAlive(model_->weak())); });
}

void AreaActions::selectArea() {
    const bool wasVisible = hooks_.panelVisible && hooks_.panelVisible();
    if (hooks_.hidePanel) hooks_.hidePanel();
    const std::optional<SavedArea> initial = model_->areaUsable() ? model_->area() : std::nullopt;
    QPointer<AreaActions> self = this;
    selector_->open(
        initial, limitsFor(model_->effectiveResolution()), std::nullopt, std::nullopt, false,
        [self, wasVisible](SavedArea area) {
            if (!self) return;
            self->model_->area.set(area);
            self->settings_.mode.set(RecordMode::area);
            self->settings_.photoMode.set(false);
            self->shell_.setAreaArmed(false);
            self->showPanelIfWas(wasVisible);
            self->startRecording();
        },
        [self, wasVisible](std::optional<SavedArea> area) {
            if (!self) return;
            if (area) {
                self->model_->area.set(*area);
                self->settings_.mode.set(RecordMode::area);
                self->settings_.photoMode.set(false);
                self->shell_.setAreaArmed(true);
            }
            self->showPanelIfWas(wasVisible);
        });
}

void AreaActions::selectTakeArea(std::optional<SavedArea> initial, std::function<void(const SavedArea&)> done) {
    if (selector_->isOpen() || !model_->canRecord()) {
        beep();
        return;
    }
    const bool wasVisible = hooks_.panelVisible && hooks_.panelVisible();
    if (hooks_.hidePanel) hooks_.hidePanel();
    QPointer<AreaActions> self = this;
    selector_->open(initial, limitsFor(model_->effectiveResolution()), qL("Valmis"),
                    qL("Lohista ala, mida see kaart salvestab"), false, nullptr,
                    [self, wasVisible, done = std::move(done)](std::optional<SavedArea> area) {
                        if (area && done) done(*area);
                        if (self) self->showPanelIfWas(wasVisible);
                    });
}

void AreaActions::captureArea(Purpose purpose, bool rememberArea) {
    if (!model_->canRecord() || selector_->isOpen()) {
        beep();
        return;
    }
    const bool wasVisible = hooks_.panelVisible && hooks_.panelVisible();
    if (hooks_.hidePanel) hooks_.hidePanel();
    QString title, hint;
    bool onRelease = true;
    std::optional<SavedArea> initial;
    switch (purpose) {
        case Purpose::picture:
            title = qL("Pildista");
            hint = qL("Lohista hiirega ala — pilt tehakse, kui hiirenupu lahti lased · Esc tühistab");
            break;
        case Purpose::video:
            title = qL("Salvesta video");
            hint = qL("Lohista hiirega ala, mida videosse salvestada · Esc tühistab");
            onRelease = false;
            if (model_->areaUsable()) initial = model_->area();
            break;
        case Purpose::series:
            title = qL("Alusta pildisarja");
            hint = qL("Lohista hiirega ala — pildisari algab, kui hiirenupu lahti lased · Esc tühistab");
            break;
    }
    QPointer<AreaActions> self = this;
    selector_->open(initial, limitsFor(model_->effectiveResolution()), title, hint, onRelease, nullptr,
                    [self, purpose, rememberArea, wasVisible](std::optional<SavedArea> area) {
                        if (!self) return;
                        if (!area) {
                            self->showPanelIfWas(wasVisible);
                            return;
                        }
                        const SavedArea chosen = *area;
                        switch (purpose) {
                            case Purpose::video:
                                self->model_->area.set(chosen);
                                self->settings_.mode.set(RecordMode::area);
                                self->settings_.photoMode.set(false);
                                self->showPanelIfWas(wasVisible);
                                self->startRecording();
                                break;
                            case Purpose::series:
                                self->model_->area.set(chosen);
                                // The overlays are gone from the screen by then.
                                QTimer::singleShot(120, self, [self, chosen, wasVisible] {
                                    if (!self) return;
                                    if (self->hooks_.startSeries)
                                        self->hooks_.startSeries(chosen);
                                    else
                                        self->showPanelIfWas(wasVisible);
                                });
                                break;
                            case Purpose::picture:
                                if (rememberArea) self->model_->area.set(chosen);
                                QTimer::singleShot(120, self, [self, chosen] {
                                    if (self && self->hooks_.takePicture) self->hooks_.takePicture(chosen);
                                });
                                break;
                        }
                    });
}

void AreaActions::refreshAreaHUD() {
    using K = Phase::Kind;
    const Phase phase = model_->phase();
    const bool areaMode = settings_.mode() == RecordMode::area && !settings_.photoMode();
    // (1) The armed flag holds only for an area recording that has not started.
    if (shell_.areaArmed() && (!areaMode || phase.kind == K::starting || phase.kind == K::recording))
        shell_.setAreaArmed(false);
    const bool armed = shell_.areaArmed();
    // (2) Look and bar.
    std::optional<AreaRecordHUD::Look> look;
    bool bar = false;
    const std::optional<SavedArea> area = model_->area();
    if (settings_.mode() == RecordMode::area && area && !selector_->isOpen()) {
        switch (phase.kind) {
            case K::idle:
            case K::done:
                if (armed && model_->areaUsable()) look = AreaRecordHUD::Look::preview, bar = true;
                break;
            case K::countdown:
            case K::starting: look = AreaRecordHUD::Look::preview; break;
            case K::recording: look = AreaRecordHUD::Look::recording, bar = true; break;
            case K::paused: look = AreaRecordHUD::Look::paused, bar = true; break;
            case K::stopping: break;
        }
    }
    // (3) Only a changed decision reaches the HUD: while recording, once a second.
    const double elapsed = model_->elapsed();
    const long long seconds = bar ? static_cast<long long>(std::floor(elapsed)) : -1;
    const std::string key = std::to_string(look ? int(*look) : -1) + "|" + (bar ? "1" : "0") + "|" + (armed ? "1" : "0") +
                            "|" + (area ? area->encoded() : std::string()) + "|" + std::to_string(seconds);
    if (key == lastKey_) return;
    lastKey_ = key;
    ++hudUpdates_;
    // (4)
    if (!look || !area) {
        hud_->hide();
        return;
    }
    const ScreenMap& map = screens().map;
    auto placed = AreaRecordHUD::globalRect(*area, map);
    if (!placed) {
        hud_->hide();
        return;
    }
    hud_->showFrame(placed->first, *look, map);
    const bool idleLike = phase.kind == K::idle || phase.kind == K::done;
    if (bar)
        hud_->showBar(placed->first, placed->second, armed && idleLike, elapsed, phase.kind == K::paused, map);
    else
        hud_->hideBar();
}

void AreaActions::phaseChanged(const Phase& phase) {
    if (phase.kind != Phase::Kind::countdown) {
        countdown_->hide();
        return;
    }
    QScreen* screen = nullptr;
    if (auto id = model_->selectedDisplay()) screen = screens().screen(*id);
    countdown_->show(static_cast<int>(phase.secondsLeft), screen);
}

}  // namespace korvanto
