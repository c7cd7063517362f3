#include "app/KorvantoUI/settings/CameraLatencySection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "app/KorvantoApp/latency/CameraLatencyStore.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/settings/LatencyScreenWindows.h"

namespace korvanto {

namespace {

constexpr int kManualMax = 600;
constexpr int kManualStep = 10;

// Whole milliseconds with their unit, the same in every language.
QString msText(double ms) { return QString("%1 ms").arg(std::isfinite(ms) ? std::llround(ms) : 0LL); }

// Digits of one width: the desktop's sans font draws its figures tabular already.
QFont tabularFont(qreal size, QFont::Weight weight = QFont::Normal) { return pixelFont(size, weight); }

}  // namespace

CameraLatencySection::CameraLatencySection(const Palette& p, Deps deps, QWidget* parent)
    : QWidget(parent), p_(p), deps_(std::move(deps)) {
    setObjectName("latency.section");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    value_ = new QLabel(this);
    value_->setObjectName("latency.value");
    value_->setFont(tabularFont(13, QFont::Medium));
    value_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(p.text)));
    column->addWidget(new SettingRow(p, qL("Kaamera viivitus"),
                                     qL("Kaamera pilt jõuab ekraanile hiljem kui hääl mikrofoni. Mõõdetud viivituse "
                                        "võrra nihutatakse mikrofoni heli, et huuled ja hääl klapiksid. Ainult kui "
                                        "kaamera oli salvestuses."),
                                     value_, this));

    picker_ = new QComboBox(this);
    picker_->setObjectName("latency.camera");
    picker_->setMaximumWidth(220);
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(cameras_.size())) chosen_ = cameras_[index].uid;
        refresh();
    });
    cameraRow_ = new SettingRow(p, qL("Kaamera"), std::nullopt, picker_, this);
    column->addWidget(cameraRow_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 8);
    buttons->setSpacing(8);
    auto pill = [&](const char* key, const char* id) {
        auto* button = new PillButton(qL(key), p.tile, p.text, 18, this);
        button->setObjectName(id);
        return button;
    };
    flash_ = pill("Mõõda (ekraan vilgub)", "latency.flash");
    flash_->setToolTip(qL("Ekraan läheb ~15 sekundiks mustaks ja vilgub 6 korda valgelt. Istu kaamera ees; sinu nägu "
                          "peegeldab ekraani valgust."));
    clap_ = pill("Mõõda plaksutades", "latency.clap");
    clap_->setToolTip(qL("8 sekundit: plaksuta 3 korda kaamera ees, käed pildis."));
    cancel_ = pill("Katkesta", "latency.cancel");
    buttons->addWidget(flash_);
    buttons->addWidget(clap_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(flash_, &QAbstractButton::clicked, this, [this] { runner().runFlash(camera()); });
    connect(clap_, &QAbstractButton::clicked, this, [this] {
        const std::string mic = deps_.settings.lastMic();
        runner().runClap(camera(), mic.empty() ? std::nullopt : std::optional<std::string>(mic));
    });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { runner().cancel(); });

    manual_ = new QWidget(this);
    manual_->setObjectName("latency.manualRow");
    auto* manualRow = new QHBoxLayout(manual_);
    manualRow->setContentsMargins(0, 0, 0, 0);
    manualRow->setSpacing(8);
    auto* own = new QLabel(qL("Või määra ise:"), manual_);
    own->setFont(pixelFont(12));
    own->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(p.why)));
    manualRow->addWidget(own);
    auto* stepper = new QWidget(manual_);
    stepper->setObjectName("latency.manual");
    auto* arrows = new QVBoxLayout(stepper);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    auto arrow = [&](Qt::ArrowType type, const char* suffix, int direction) {
        auto* button = new QToolButton(stepper);
        button->setObjectName(QStringLiteral("latency.manual") + suffix);
        button->setArrowType(type);
        button->setAutoRaise(true);
        button->setFixedSize(18, 12);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, [this, direction] { step(direction); });
        arrows->addWidget(button);
        return button;
    };
    up_ = arrow(Qt::UpArrow, ".up", 1);
    down_ = arrow(Qt::DownArrow, ".down", -1);
    manualRow->addWidget(stepper);
    manualValue_ = new QLabel(manual_);
    manualValue_->setObjectName("latency.manual.value");
    manualValue_->setFont(tabularFont(12));
    manualValue_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(p.text)));
    manualRow->addWidget(manualValue_);
    reset_ = new PillButton(qL("Lähtesta"), p.tile, p.text, 18, manual_);
    reset_->setObjectName("latency.reset");
    connect(reset_, &QAbstractButton::clicked, this, [this] {
        CameraLatencyStore(deps_.settings.defaults()).clear(camera());
        refresh();
    });
    manualRow->addWidget(reset_);
    manualRow->addStretch(1);
    column->addWidget(manual_);

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 6, 0, 6);
    statusRow->setSpacing(6);
    statusSymbol_ = new QLabel(this);
    status_ = new QLabel(this);
    status_->setObjectName("latency.status");
    status_->setFont(pixelFont(12));
    status_->setWordWrap(true);
    statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);

    connect(deps_.runner.get(), &CameraLatencyRunner::phaseChanged, this, &CameraLatencySection::refresh);
    refresh();
}

CameraLatencySection::~CameraLatencySection() = default;

void CameraLatencySection::showEvent(QShowEvent* event) {
    cameras_.clear();
    if (deps_.cameras) {
        for (CameraDevice& device : deps_.cameras())
            if (device.uid != CameraLatencyStore::testPatternUID) cameras_.push_back(std::move(device));
    }
    picker_->clear();
    for (const CameraDevice& device : cameras_) picker_->addItem(QString::fromStdString(device.name));
    refresh();
    QWidget::showEvent(event);
}

std::string CameraLatencySection::camera() const {
    if (!chosen_.empty()) return chosen_;
    if (auto active = deps_.settings.activeCameraUID()) return *active;
    if (auto uid = deps_.settings.cameraUID()) return *uid;
    if (auto uid = deps_.settings.cameraModeUID()) return *uid;
    if (!cameras_.empty()) return cameras_.front().uid;
    return {};
}

bool CameraLatencySection::canMeasure(const std::string& uid) const {
    if (uid.empty() || uid == CameraLatencyStore::testPatternUID) return false;
    return !deps_.runner->isRunning();
}

void CameraLatencySection::step(int direction) {
    const std::string uid = camera();
    if (uid.empty()) return;
    CameraLatencyStore store(deps_.settings.defaults());
    const double now = store.ms(uid).value_or(0);
    const double next = std::clamp(now + direction * kManualStep, 0.0, double(kManualMax));
    if (next == now) return;
    store.set(next, CameraLatencyStore::Method::manual, uid, std::chrono::system_clock::now());
    refresh();
}

void CameraLatencySection::refresh() {
    const std::string uid = camera();
    const std::optional<double> stored = CameraLatencyStore(deps_.settings.defaults()).ms(uid);
    value_->setText(stored ? msText(*stored) : qL("mõõtmata"));

    cameraRow_->setVisible(cameras_.size() >= 2);
    for (int i = 0; i < static_cast<int>(cameras_.size()); ++i)
        if (cameras_[i].uid == uid) picker_->setCurrentIndex(i);

    const bool measurable = canMeasure(uid);
    flash_->setEnabled(measurable);
    clap_->setEnabled(measurable);
    const CameraLatencyRunner::Phase& phase = deps_.runner->phase();
    using Kind = CameraLatencyRunner::Phase::Kind;
    cancel_->setVisible(phase.kind == Kind::running);

    manual_->setEnabled(!uid.empty());
    const double shown = stored.value_or(0);
    manualValue_->setText(msText(shown));
    up_->setEnabled(shown < kManualMax);
    down_->setEnabled(shown > 0);
    reset_->setVisible(stored.has_value());

    QString symbol;
    QColor colour = p_.text;
    switch (phase.kind) {
        case Kind::idle: break;
        case Kind::running: symbol = "camera.viewfinder"; break;
        case Kind::done: symbol = "checkmark.circle.fill", colour = p_.green; break;
        case Kind::failed: symbol = "exclamationmark.triangle.fill", colour = p_.warn; break;
    }
    statusSymbol_->setVisible(!symbol.isEmpty());
    status_->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty()) statusSymbol_->setPixmap(Symbols::pixmap(symbol, colour, 14, devicePixelRatioF()));
    status_->setText(QString::fromStdString(phase.text));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(colour)));
    status_->setProperty("phase", static_cast<int>(phase.kind));
}

std::shared_ptr<CameraLatencyRunner> makeCameraLatencyRunner(
    AppSettings& settings, std::function<CameraOpenResult(const std::string& uid)> open) {
    CameraLatencyRunner::Facilities f;
    f.openCamera = std::move(open);
    f.openMicrophone = openServerMicrophone;
    f.windows = std::make_shared<LatencyScreenWindows>();
    f.hotkeys = &HotKeyCenter::shared();
    f.defaults = &settings.defaults();
    f.logsFolder = Product::logsFolder();
    return CameraLatencyRunner::make(std::move(f));
}

}  // namespace korvanto
