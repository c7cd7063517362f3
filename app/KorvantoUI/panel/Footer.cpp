#include "app/KorvantoUI/panel/Footer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/overlays/ToolsView.h"
#include "app/KorvantoUI/panel/SeriesFooter.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {

Footer::Footer(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files,
               QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings), shell_(shell) {
    setObjectName("Footer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    const QColor white(Qt::white);
    countdown_ = new PillButton({}, p.tile, p.text, 18, this);
    countdown_->setObjectName("countdown.cancel");
    countdown_->setAccessibleName(qL("Tühista loendur"));
    timer_ = new PillButton({}, p.tile, p.text, 18, this);
    timer_->setObjectName("photo.timer.cancel");
    picture_ = new PillButton({}, p.red, white, 18, this);
    picture_->setObjectName("photo");
    record_ = new PillButton({}, p.red, white, 18, this);
    record_->setObjectName("record");
    record_->setAccessibleName(qL("Salvesta"));
    newArea_ = new PillButton(qL("Vali uus ala"), p.tile, p.text, 12, this);
    newArea_->setObjectName("area.reselect");
    area_ = new PillButton(qL("Vali ala"), p.red, white, 18, this);
    area_->setObjectName("area.select");
    area_->setSymbol("rectangle.dashed");

    series_ = new SeriesFooter(p, model, settings, shell, std::move(files), this);

    caption_ = textLabel({}, 12.5, p.why, this);
    caption_->setWordWrap(true);
    caption_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    for (QWidget* w : std::initializer_list<QWidget*>{countdown_, timer_, series_, picture_, record_, newArea_, area_})
        buttons->addWidget(w, w == series_ ? 1 : 0);
    buttons->addWidget(caption_, 1);
    layout->addLayout(buttons);

    connect(countdown_, &QAbstractButton::clicked, this, [this] { model_.record(); });
    connect(timer_, &QAbstractButton::clicked, this, [this] { shell_.cancelPictureTimer(); });
    connect(picture_, &QAbstractButton::clicked, this, [this] { shell_.takePicture(); });
    connect(record_, &QAbstractButton::clicked, this, [this] { model_.record(); });
    connect(newArea_, &QAbstractButton::clicked, this, [this] { shell_.selectArea(); });
    connect(area_, &QAbstractButton::clicked, this, [this] { shell_.selectArea(); });

    auto* links = new QHBoxLayout;
    links->setSpacing(6);
    links->addStretch(1);
    tools_ = new FooterLink(p, "Tööriistad", "wrench.and.screwdriver", qL("Automaatne lõpetamine, kuvatõmmis ja muu"), this);
    auto* library = new FooterLink(p, "Salvestused", "film.stack",
                                   qL("Vaata kõiki salvestusi; rikutud faili parandamiseks vali „Paranda“"), this);
    auto* settingsLink = new FooterLink(p, "Seaded", "gearshape", qL("Kaust, vorming, kiirklahvid, teema"), this);
    links->addWidget(tools_);
    links->addWidget(textLabel(QStringLiteral("·"), 13, p.why, this));
    links->addWidget(library);
    links->addWidget(textLabel(QStringLiteral("·"), 13, p.why, this));
    links->addWidget(settingsLink);
    layout->addLayout(links);
    connect(tools_, &QAbstractButton::clicked, this, &Footer::openTools);
    connect(library, &QAbstractButton::clicked, this, [this] { shell_.openLibrary(); });
    connect(settingsLink, &QAbstractButton::clicked, this, [this] { shell_.openSettings(); });

    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        if (f == PanelModel::Field::phase || f == PanelModel::Field::setup) refresh();
    });
    connect(&shell_, &Shell::changed, this, [this](Shell::Field f) {
        if (f == Shell::Field::pictureSecondsLeft || f == Shell::Field::areaArmed) refresh();
    });
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

Footer::~Footer() { settings_.removeObserver(observer_); }

FooterInput Footer::input() const {
    FooterInput in;
    in.countdownLeft = model_.countdownLeft();
    in.photoMode = settings_.photoMode();
    in.mode = settings_.mode();
    in.pictureSecondsLeft = shell_.pictureSecondsLeft();
    in.seriesSet = shell_.series != nullptr;
    in.seriesRunning = model_.pictureSeriesRunning();
    in.seriesOn = settings_.seriesOn();
    in.areaArmed = shell_.areaArmed();
    in.areaUsable = model_.areaUsable();
    in.canRecord = model_.canRecord();
    in.displaysEmpty = model_.displaysEmpty();
    in.windowChosen = model_.windowChosen();
    in.recordButtonEnabled = model_.recordButtonEnabled();
    in.recordButtonHint = model_.recordButtonHint();
    in.takeSources = model_.takeSources();
    in.hotkeyRecord = settings_.hotkeyRecord();
    return in;
}

void Footer::refresh() {
    look_ = footerLook(input());
    PillButton* main = nullptr;
    switch (look_.control) {
        case FooterControl::countdownCancel: main = countdown_; break;
        case FooterControl::timerCancel: main = timer_; break;
        case FooterControl::series: break;
        case FooterControl::picture: main = picture_; break;
        case FooterControl::record: main = record_; break;
        case FooterControl::area: main = area_; break;
    }
    for (PillButton* button : {countdown_, timer_, picture_, record_, area_}) button->setVisible(button == main);
    series_->setVisible(look_.control == FooterControl::series);
    if (look_.control == FooterControl::series) series_->refresh();
    newArea_->setVisible(look_.newArea);
    if (main) {
        main->setText(qs(look_.title));
        if (main != record_) main->setAccessibleName(main == countdown_ ? qL("Tühista loendur") : qs(look_.title));
        main->setSymbol(qs(look_.symbol));
        main->setEnabled(look_.enabled);
        main->setToolTip(qs(look_.tooltip));
        main->updateGeometry();
    }
    caption_->setVisible(look_.caption.has_value());
    caption_->setText(qs(look_.caption.value_or("")));
    caption_->setObjectName(look_.captionIsHint ? "record.hint" : "footer.caption");
    setTextColour(caption_, look_.captionGreen ? p_.green : p_.why);
}

QAbstractButton* Footer::defaultButton() const {
    QAbstractButton* button = nullptr;
    switch (look_.control) {
        case FooterControl::picture: button = picture_; break;
        case FooterControl::record: button = record_; break;
        case FooterControl::area: button = area_; break;
        case FooterControl::series: button = series_->defaultButton(); break;
        case FooterControl::countdownCancel:
        case FooterControl::timerCancel: return nullptr;
    }
    return button && button->isEnabled() && !button->isHidden() ? button : nullptr;
}

bool Footer::escapeCancels() const { return look_.control == FooterControl::timerCancel; }

void Footer::openTools() {
    if (toolsPopover_) return;
    auto* content = new ToolsView(p_, model_, settings_, shell_, OverlayCenter::shared(), reveal_);
    toolsPopover_ = new PanelPopover(p_, content, tools_);
    toolsPopover_->setObjectName("tools.popover");
    // The view brings its own padding; with the popover's border the whole is the view's width.
    toolsPopover_->layout()->setContentsMargins(0, 0, 0, 0);
    toolsPopover_->ensurePolished();
    const QMargins border = toolsPopover_->contentsMargins();
    content->setFixedWidth(ToolsView::popoverWidth - border.left() - border.right());
    content->fitHeight();
    toolsPopover_->popUp();
}

}  // namespace korvanto
