#include "app/KorvantoUI/panel/PanelViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/FileNameRow.h"
#include "app/KorvantoUI/panel/Footer.h"
#include "app/KorvantoUI/panel/PictureRows.h"
#include "app/KorvantoUI/panel/RecordingView.h"
#include "app/KorvantoUI/panel/SourceRows.h"
#include "app/KorvantoUI/panel/TakeCards.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

// The phase pages: only the current page counts for the height, also for a height that depends on the
// width (Qt's own stacked layout takes the tallest page's then, which stretched the short phases to the
// setup view's height).
class CurrentPageLayout : public QStackedLayout {
public:
    using QStackedLayout::QStackedLayout;
    bool hasHeightForWidth() const override {
        const QWidget* page = currentWidget();
        return page && page->hasHeightForWidth();
    }
    int heightForWidth(int width) const override {
        const QWidget* page = currentWidget();
        return page ? page->heightForWidth(width) : -1;
    }
    QSize sizeHint() const override {
        const QWidget* page = currentWidget();
        return page ? page->sizeHint() : QSize();
    }
    QSize minimumSize() const override {
        const QWidget* page = currentWidget();
        return page ? page->minimumSizeHint() : QSize();
    }
};

QLabel* label(const QString& text, qreal size, const QColor& colour, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(pixelFont(size, weight));
    QPalette colours = result->palette();
    colours.setColor(QPalette::WindowText, colour);
    result->setPalette(colours);
    return result;
}

void fillRounded(QWidget* widget, const QColor& colour, qreal opacity, qreal radius = 10) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour;
    fill.setAlphaF(opacity);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), radius, radius);
    painter.fillPath(path, fill);
}

// A text with a symbol before it, wrapping over as many lines as it needs.
QWidget* symbolLine(const QString& symbol, const QString& text, const QColor& colour, QWidget* parent, QLabel** textLabel = nullptr) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(line);
    icon->setPixmap(Symbols::pixmap(symbol, colour, 14));
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel* words = label(text, 13, colour, line);
    words->setWordWrap(true);
    layout->addWidget(words, 1);
    if (textLabel) *textLabel = words;
    return line;
}

// A symbol button of the header: 22 × 20, `on` colours it `tileOn`.
class IconButton : public QAbstractButton {
public:
    IconButton(const Palette& p, QWidget* parent) : QAbstractButton(parent), p_(p) {
        setFixedSize(22, 20);
        setCursor(Qt::PointingHandCursor);
    }
    void set(const QString& symbol, bool on) {
        symbol_ = symbol;
        on_ = on;
        setProperty("symbol", symbol);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPixmap icon = Symbols::pixmap(symbol_, on_ ? p_.tileOn : p_.label, 13, devicePixelRatioF());
        painter.drawPixmap((width() - 13) / 2, (height() - 13) / 2, icon);
    }

private:
    Palette p_;
    QString symbol_;
    bool on_ = false;
};

// A stand-in for a row or view that is built elsewhere: its name, its place in the layout, nothing more.
QWidget* placeholder(const Palette& p, const QString& className, const QString& rowName, QWidget* parent) {
    auto* row = new SourceRow(p, rowName, nullptr, {}, parent);
    row->setObjectName(className);
    row->setValue(QStringLiteral("—"));
    return row;
}

}  // namespace

QString stoppingText(std::optional<double> progress) {
    if (!progress) return qL("Panen faili kokku…");
    if (*progress >= 0.995) return qL("Panen faili kokku… viimistlen");
    const int percent = static_cast<int>(std::floor(std::max(0.0, *progress) * 100));
    return qLf("Panen faili kokku… %@ %%", percent);
}

// ---- Busy ----

namespace {
class Spinner : public QWidget {
public:
    Spinner(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 12;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(8, 8);
        for (int i = 0; i < 12; ++i) {
            QColor c = colour_;
            c.setAlphaF(0.15 + 0.85 * ((i + 12 - step_) % 12) / 11.0);
            painter.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -4), QPointF(0, -7));
            painter.rotate(30);
        }
    }

private:
    QColor colour_;
    QTimer timer_;
    int step_ = 0;
};
}  // namespace

Busy::Busy(const Palette& p, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 14, 0, 14);
    layout->setSpacing(8);
    layout->addWidget(new Spinner(p.text, this));
    label_ = label(text, 13, p.text, this);
    label_->setObjectName("busy.text");
    label_->setWordWrap(true);
    layout->addWidget(label_, 1);
}

void Busy::setText(const QString& text) { label_->setText(text); }
QString Busy::text() const { return label_->text(); }

// ---- RecoveryBox ----

RecoveryBox::RecoveryBox(const Palette& p, PanelModel& model, FileReveal files, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), files_(std::move(files)) {
    setObjectName("recovery");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    busy_ = new Busy(p, qL("Taastan katkenud salvestust…"), this);
    layout->addWidget(busy_);
    lines_ = new QVBoxLayout;
    lines_->setSpacing(6);
    layout->addLayout(lines_);
    auto* close = new QPushButton(qL("Sulge teade"), this);
    close->setObjectName("recovery.close");
    close->setFlat(true);
    close->setFont(pixelFont(13));
    close->setStyleSheet(QStringLiteral("QPushButton{border:none;color:%1;text-align:left;padding:0}").arg(p.label.name()));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, [this] { model_.dismissRecovery(); });
    layout->addWidget(close, 0, Qt::AlignLeft);
    close_ = close;
    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        if (f == PanelModel::Field::recovery) refresh();
    });
    refresh();
}

void RecoveryBox::refresh() {
    const bool recovering = model_.recovering();
    busy_->setVisible(recovering);
    close_->setVisible(!recovering);
    while (QLayoutItem* item = lines_->takeAt(0)) {
        if (item->widget()) delete item->widget();
        delete item;
    }
    for (const auto& message : model_.recoveryMessages()) {
        QLabel* text = label(qs(message), 12.5, p_.text, this);
        text->setWordWrap(true);
        lines_->addWidget(text);
    }
    // Asking the desktop for the file manager's name takes a moment: only when a line needs it.
    const bool needsViewer = !model_.recovered().empty() || !model_.keptParts().empty();
    const QString viewer = needsViewer && files_.viewerName ? files_.viewerName() : QString();
    auto revealLine = [&](const QString& name, const QString& buttonTitle, const QString& id,
                          const std::filesystem::path& target, const QString& tip) {
        auto* line = new QWidget(this);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel* title = label(name, 12.5, p_.label, line);
        title->setToolTip(tip);
        title->setMinimumWidth(40);
        title->setText(QFontMetrics(title->font()).elidedText(name, Qt::ElideMiddle, 250));
        layout->addWidget(title, 1);
        auto* button = new PillButton(buttonTitle, p_.tile, p_.text, 18, line);
        if (!id.isEmpty()) button->setObjectName(id);
        button->setToolTip(qLf("Avab faili asukoha rakenduses %@", viewer.toStdString()));
        connect(button, &QAbstractButton::clicked, this, [this, target] {
            if (files_.reveal) files_.reveal({target});
        });
        layout->addWidget(button);
        lines_->addWidget(line);
    };
    for (const auto& file : model_.recovered())
        revealLine(qs(file.filename().string()), qL("Näita kaustas"), "recovery.showFile", file, qs(file.string()));
    for (const auto& folder : model_.keptParts())
        revealLine(qL("Algsed osad"), qL("Näita osi"), "recovery.showParts", folder, qs(folder.string()));
}

void RecoveryBox::paintEvent(QPaintEvent*) { fillRounded(this, p_.green, 0.14); }

// ---- KindSwitch ----

KindSwitch::KindSwitch(const Palette& p, AppSettings& settings, QWidget* parent)
    : QWidget(parent), p_(p), settings_(settings) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);
    SegmentButton::Style style{13, 8, 28, 10, 5, true};
    video_ = new SegmentButton(p, qL("Video"), "video", style, this);
    video_->setObjectName("kind.video");
    photo_ = new SegmentButton(p, qL("Pilt"), "camera", style, this);
    photo_->setObjectName("kind.photo");
    for (auto* button : {video_, photo_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(button, 1);
    }
    connect(video_, &QAbstractButton::clicked, this, [this] { settings_.photoMode.set(false); });
    connect(photo_, &QAbstractButton::clicked, this, [this] {
        settings_.photoMode.set(true);
        if (settings_.mode() == RecordMode::camera || settings_.mode() == RecordMode::audio)
            settings_.mode.set(RecordMode::display);
    });
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

KindSwitch::~KindSwitch() { settings_.removeObserver(observer_); }

void KindSwitch::refresh() {
    video_->setSelected(!settings_.photoMode());
    photo_->setSelected(settings_.photoMode());
}

void KindSwitch::paintEvent(QPaintEvent*) { fillRounded(this, p_.tile, 1.0); }

// ---- ModeTiles ----

ModeTiles::ModeTiles(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings), shell_(shell) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const std::vector<std::tuple<RecordMode, QString, QString>> list{
        {RecordMode::display, "display", "Kogu ekraan"},
        {RecordMode::area, "rectangle.dashed", "Ala"},
        {RecordMode::window, "macwindow", "Aken"},
        {RecordMode::camera, "web.camera", "Kaamera"},
        {RecordMode::audio, "waveform", "Ainult heli"},
    };
    for (const auto& [mode, symbol, title] : list) {
        auto* tile = new ModeTile(p, symbol, title, this);
        layout->addWidget(tile, 1);
        const RecordMode chosen = mode;
        connect(tile, &QAbstractButton::clicked, this, [this, chosen] { choose(chosen); });
        tiles_.emplace_back(mode, tile);
    }
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

ModeTiles::~ModeTiles() { settings_.removeObserver(observer_); }

void ModeTiles::refresh() {
    const bool photo = settings_.photoMode();
    for (auto& [mode, tile] : tiles_) {
        tile->setVisible(!(photo && (mode == RecordMode::camera || mode == RecordMode::audio)));
        tile->setSelected(settings_.mode() == mode);
    }
}

void ModeTiles::choose(RecordMode mode) {
    settings_.mode.set(mode);
    switch (mode) {
        case RecordMode::area: break;
        case RecordMode::window: model_.loadWindows(); break;
        case RecordMode::camera:
            if (!settings_.cameraModeUID() && !shell_.cameras().empty())
                settings_.cameraModeUID.set(shell_.cameras().front().uid);
            shell_.cameraChanged();
            break;
        case RecordMode::display:
        case RecordMode::audio: shell_.cameraChanged(); break;
    }
}

// ---- PermissionBox ----

PermissionBox::PermissionBox(const Palette& p, PanelModel& model, Shell& shell, QWidget* parent)
    : QWidget(parent), p_(p), model_(model) {
    setObjectName("permission");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    notice_ = label({}, 12.5, p.text, this);
    notice_->setWordWrap(true);
    layout->addWidget(notice_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* settingsButton = new PillButton(qL("Ava süsteemi seaded"), p.tileOn, p.onTile, 18, this);
    settingsButton->setObjectName("permission.settings");
    auto* relaunch = new PillButton(qL("Sulge ja ava uuesti"), p.tile, p.text, 18, this);
    relaunch->setObjectName("permission.relaunch");
    connect(settingsButton, &QAbstractButton::clicked, this, [this] { model_.openScreenPermissionSettings(); });
    connect(relaunch, &QAbstractButton::clicked, this, [&shell] { shell.relaunch(); });
    buttons->addWidget(settingsButton);
    buttons->addWidget(relaunch);
    buttons->addStretch();
    layout->addLayout(buttons);
    refresh();
}

void PermissionBox::refresh() { notice_->setText(qs(model_.permissionNotice())); }

void PermissionBox::paintEvent(QPaintEvent*) { fillRounded(this, p_.warn, 0.14); }

// ---- SetupView ----

SetupView::SetupView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files,
                     QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings) {
    setObjectName("setup");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new KindSwitch(p, settings, this));
    layout->addSpacing(8);
    layout->addWidget(new ModeTiles(p, model, settings, shell, this));
    layout->addSpacing(10);

    // Without a recording controller (a stand-in model) the source rows stand as placeholders.
    RecorderModel* recorder = model.recorder();
    layout->addWidget(recorder ? static_cast<QWidget*>(new TargetRow(p, *recorder, settings, shell, this))
                               : placeholder(p, "TargetRow", qL("Ekraan"), this));
    if (recorder) {
        takeCards_ = new TakeCardsView(p, *recorder, settings, shell, this);
    } else {
        takeCards_ = new QWidget(this);
        takeCards_->setObjectName("TakeCardsView");
        takeCards_->setFixedHeight(0);
    }
    layout->addWidget(takeCards_);
    layout->addWidget(new FileNameRow(p, settings, this));
    pictureRows_ = new QWidget(this);
    auto* pictureLayout = new QVBoxLayout(pictureRows_);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    pictureLayout->setSpacing(0);
    layout->addWidget(pictureRows_);
    videoRows_ = new QWidget(this);
    auto* videoLayout = new QVBoxLayout(videoRows_);
    videoLayout->setContentsMargins(0, 0, 0, 0);
    videoLayout->setSpacing(0);
    if (recorder) {
        videoLayout->addWidget(new MicRow(p, *recorder, videoRows_));
        videoLayout->addWidget(new SystemAudioRow(p, *recorder, settings, videoRows_));
    } else {
        videoLayout->addWidget(placeholder(p, "MicRow", qL("Mikrofon"), videoRows_));
        videoLayout->addWidget(placeholder(p, "SystemAudioRow", qL("Arvuti heli"), videoRows_));
    }
    layout->addWidget(videoRows_);
    cameraVideoRows_ = new QWidget(this);
    auto* cameraLayout = new QVBoxLayout(cameraVideoRows_);
    cameraLayout->setContentsMargins(0, 0, 0, 0);
    cameraLayout->setSpacing(0);
    if (recorder) {
        cameraLayout->addWidget(new CameraRow(p, settings, shell, cameraVideoRows_));
        cameraLayout->addWidget(new PictureRow(p, settings, *recorder, cameraVideoRows_));
    } else {
        cameraLayout->addWidget(placeholder(p, "CameraRow", qL("Kaamera"), cameraVideoRows_));
        cameraLayout->addWidget(placeholder(p, "PictureRow", qL("Video"), cameraVideoRows_));
    }
    layout->addWidget(cameraVideoRows_);

    seriesNotice_ = label(qL("Pildisari käib. Lõpeta see enne video salvestamist (Pilt → Lõpeta sari või menüüribalt)."),
                          13, p.warn, this);
    seriesNotice_->setWordWrap(true);
    layout->addSpacing(6);
    layout->addWidget(seriesNotice_);
    warnings_ = new QVBoxLayout;
    warnings_->setSpacing(0);
    layout->addLayout(warnings_);

    appSound_ = new QWidget(this);
    auto* appLayout = new QVBoxLayout(appSound_);
    appLayout->setContentsMargins(0, 6, 0, 0);
    appLayout->setSpacing(6);
    QWidget* warning = symbolLine("speaker.slash.fill", {}, p.warn, appSound_, &appSoundText_);
    warning->setObjectName("appSound.warning");
    appLayout->addWidget(warning);
    auto* answers = new QHBoxLayout;
    answers->setSpacing(8);
    auto* allApps = new PillButton(qL("Salvesta kõigi rakenduste heli"), p.tileOn, p.onTile, 12, appSound_);
    allApps->setObjectName("appSound.allApps");
    auto* keep = new PillButton(qL("Jäta nii"), p.tile, p.text, 12, appSound_);
    keep->setObjectName("appSound.keep");
    connect(allApps, &QAbstractButton::clicked, this, [this] { model_.recordAllAppsFromNow(); });
    connect(keep, &QAbstractButton::clicked, this, [this] { model_.keepAppSoundChoice(); });
    answers->addWidget(allApps);
    answers->addWidget(keep);
    answers->addStretch();
    appLayout->addLayout(answers);
    layout->addWidget(appSound_);

    permission_ = new PermissionBox(p, model, shell, this);
    layout->addSpacing(8);
    layout->addWidget(permission_);
    error_ = label({}, 12.5, p.red, this);
    error_->setObjectName("setup.error");
    error_->setWordWrap(true);
    layout->addWidget(error_);

    repair_ = new QWidget(this);
    auto* repairLayout = new QHBoxLayout(repair_);
    repairLayout->setContentsMargins(0, 8, 0, 0);
    repairLayout->setSpacing(8);
    auto* now = new PillButton(qL("Taasta kohe"), p.tileOn, p.onTile, 18, repair_);
    now->setObjectName("repair.now");
    now->setToolTip(qL("Pane salvestus osadest kokku nüüd (vabasta enne kettaruumi)"));
    auto* later = new PillButton(qL("Hiljem"), p.tile, p.text, 18, repair_);
    later->setObjectName("repair.later");
    later->setToolTip(qL("Osad jäävad alles; taastan järgmisel käivitusel või menüüst"));
    connect(now, &QAbstractButton::clicked, this, [this] { model_.repairNow(); });
    connect(later, &QAbstractButton::clicked, this, [this] { model_.repairLater(); });
    repairLayout->addStretch();
    repairLayout->addWidget(now);
    repairLayout->addWidget(later);
    repairLayout->addStretch();
    layout->addWidget(repair_);

    footer_ = new Footer(p, model, settings, shell, std::move(files), this);
    layout->addWidget(footer_);

    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        if (f == PanelModel::Field::setup || f == PanelModel::Field::recovery) refresh();
    });
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

SetupView::~SetupView() { settings_.removeObserver(observer_); }

void SetupView::ensurePictureRows() {
    if (pictureRowsMade_) return;
    pictureRowsMade_ = true;
    auto* pictureLayout = static_cast<QVBoxLayout*>(pictureRows_->layout());
    pictureLayout->addWidget(new PictureFormatRow(p_, settings_, pictureRows_));
    pictureLayout->addWidget(new PictureTimerRow(p_, settings_, pictureRows_));
    pictureLayout->addWidget(new PictureSeriesRow(p_, settings_, pictureRows_));
    pictureLayout->addWidget(new PictureMarkupRow(p_, settings_, pictureRows_));
    pictureLayout->addWidget(new ShutterSoundRow(p_, settings_, {}, pictureRows_));
}

void SetupView::refresh() {
    const bool photo = settings_.photoMode();
    if (photo) ensurePictureRows();
    pictureRows_->setVisible(photo);
    if (auto* markup = pictureRows_->findChild<QWidget*>("PictureMarkupRow")) markup->setVisible(!settings_.seriesOn());
    videoRows_->setVisible(!photo);
    cameraVideoRows_->setVisible(!photo && settings_.mode() != RecordMode::audio);
    takeCards_->setVisible(!photo && model_.takeModeAllowed());
    seriesNotice_->setVisible(model_.pictureSeriesRunning() && !photo);

    while (QLayoutItem* item = warnings_->takeAt(0)) {
        if (item->widget()) delete item->widget();
        delete item;
    }
    if (!photo)
        for (const auto& warning : model_.preStartWarnings()) {
            QWidget* line = symbolLine("exclamationmark.triangle.fill", qs(warning), p_.warn, this);
            line->setContentsMargins(0, 6, 0, 0);
            warnings_->addWidget(line);
        }
    const auto appSound = model_.appSoundWarning();
    appSound_->setVisible(!photo && appSound.has_value());
    appSoundText_->setText(qs(appSound.value_or("")));

    permission_->setVisible(model_.needsScreenPermission());
    permission_->refresh();
    const auto error = model_.errorMessage();
    error_->setVisible(error && *error != model_.permissionNotice());
    error_->setText(qs(error.value_or("")));
    repair_->setVisible(model_.pendingRepair().has_value() && !model_.recovering());
}

// ---- PanelView ----

PanelView::PanelView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files,
                     QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings), shell_(shell), files_(std::move(files)) {
    setObjectName("panel.root");
    setAttribute(Qt::WA_StyledBackground, false);
    auto* layout = new QVBoxLayout(this);
    layout_ = layout;
    layout->setContentsMargins(14, 30, 14, 14);
    layout->setSpacing(10);

    auto* phaseHost = new QWidget(this);
    phases_ = new CurrentPageLayout(phaseHost);
    setup_ = new SetupView(p, model, settings, shell, files_, phaseHost);
    setup_->footer()->setReveal(files_.reveal);
    phases_->addWidget(setup_);
    layout->addWidget(phaseHost);

    // The header floats over the top padding.
    brand_ = new QWidget(this);
    brand_->setObjectName("header.brand");
    auto* brandLayout = new QHBoxLayout(brand_);
    brandLayout->setContentsMargins(0, 0, 0, 0);
    brandLayout->setSpacing(6);
    auto* icon = new QLabel(brand_);
    icon->setPixmap(Symbols::pixmap("record.circle", p.green, 18));
    brandLayout->addWidget(icon);
    brandLayout->addWidget(label(qs(Product::name), 14, p.text, brand_, QFont::Bold));
    QLabel* tagline = label(qL("ekraanikorvanto"), 12.5, p.why, brand_);
    tagline->setObjectName("header.tagline");
    brandLayout->addWidget(tagline);
    brand_->setAccessibleName(qs(Product::name) + " " + tagline->text());
    brand_->adjustSize();

    auto* theme = new IconButton(p, this);
    theme->setObjectName("header.theme");
    theme->setAccessibleName(qL("Päev või öö"));
    connect(theme, &QAbstractButton::clicked, this,
            [this] { settings_.theme.set(p_.dark ? Theme::light : Theme::dark); });
    theme_ = theme;
    auto* pin = new IconButton(p, this);
    pin->setObjectName("header.pin");
    pin->setAccessibleName(qL("Hoia paneel peal"));
    connect(pin, &QAbstractButton::clicked, this, [this] { settings_.panelPinned.set(!settings_.panelPinned()); });
    pin_ = pin;

    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        if (f == PanelModel::Field::phase) refreshPhase();
        if (f == PanelModel::Field::progress) refreshProgress();
        if (f == PanelModel::Field::recovery) refreshRecovery();
    });
    observer_ = followSettings(settings_, this, [this] { refreshHeader(); });

    // Return and Enter are the panel's default action; Escape cancels a self-timer only while one runs, so
    // otherwise it reaches the panel, which closes popovers or hides itself.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &PanelView::defaultAction);
    }
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (PanelPopovers::shared().open() > 0)
            PanelPopovers::shared().closeAll();
        else
            shell_.cancelPictureTimer();
    });
    auto followEscape = [this] { escape_->setEnabled(phases_->currentWidget() == setup_ && setup_->footer()->escapeCancels()); };
    connect(&shell_, &Shell::changed, escape_, followEscape);
    connect(&model_, &PanelModel::changed, escape_, followEscape);
    setFixedWidth(460);
    refreshRecovery();
    refreshPhase();
    refreshHeader();
}

PanelView::~PanelView() { settings_.removeObserver(observer_); }

QWidget* PanelView::currentPhaseView() const { return phases_->currentWidget(); }

void PanelView::defaultAction() {
    if (phases_->currentWidget() != setup_) return;
    setup_->footer()->refresh();
    if (QAbstractButton* button = setup_->footer()->defaultButton()) button->click();
}

void PanelView::makePhaseViews() {
    if (starting_) return;
    const Palette& p = p_;
    QWidget* phaseHost = setup_->parentWidget();
    starting_ = new QWidget(phaseHost);
    starting_->setObjectName("phase.starting");
    auto* startLayout = new QHBoxLayout(starting_);
    startLayout->setContentsMargins(0, 0, 0, 0);
    startingBusy_ = new Busy(p, qL("Käivitan salvestust…"), starting_);
    startLayout->addWidget(startingBusy_, 1);
    auto* cancel = new PillButton(qL("Tühista"), p.tile, p.text, 18, starting_);
    cancel->setObjectName("start.cancel");
    connect(cancel, &QAbstractButton::clicked, this, [this] { model_.cancelStart(); });
    startLayout->addWidget(cancel);
    phases_->addWidget(starting_);

    recording_ = new RecordingView(p, model_, settings_, shell_, phaseHost);
    phases_->addWidget(recording_);

    stopping_ = new QWidget(phaseHost);
    stopping_->setObjectName("phase.stopping");
    auto* stoppingLayout = new QVBoxLayout(stopping_);
    stoppingLayout->setContentsMargins(0, 0, 0, 0);
    stoppingLayout->setSpacing(4);
    stoppingBusy_ = new Busy(p, stoppingText(std::nullopt), stopping_);
    stoppingBusy_->setObjectName("stopping.progress");
    stoppingLayout->addWidget(stoppingBusy_);
    startQueued_ = label(qL("Uus salvestus algab kohe, kui see fail on valmis."), 13, p.text, stopping_);
    startQueued_->setObjectName("stopping.startQueued");
    startQueued_->setWordWrap(true);
    stoppingLayout->addWidget(startQueued_);
    phases_->addWidget(stopping_);

    done_ = new DoneView(p, model_, shell_, files_, phaseHost);
    phases_->addWidget(done_);
    // A page that is not current must not count for the panel's height.
    for (QWidget* page : {starting_, static_cast<QWidget*>(recording_), stopping_, static_cast<QWidget*>(done_)})
        page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
}

void PanelView::refreshRecovery() {
    const bool shown = !model_.recoveryMessages().empty() || model_.recovering();
    if (!recovery_) {
        if (!shown) return;
        recovery_ = new RecoveryBox(p_, model_, files_, this);
        layout_->insertWidget(0, recovery_);  // above any phase
    }
    recovery_->setVisible(shown);
}

void PanelView::refreshPhase() {
    if (model_.phase() != PanelPhase::idle && model_.phase() != PanelPhase::countdown) makePhaseViews();
    QWidget* target = setup_;
    switch (model_.phase()) {
        case PanelPhase::idle:
        case PanelPhase::countdown: target = setup_; break;
        case PanelPhase::starting: target = starting_; break;
        case PanelPhase::recording:
        case PanelPhase::paused: target = recording_; break;
        case PanelPhase::stopping: target = stopping_; break;
        case PanelPhase::done: target = done_; break;
    }
    // Only the current page counts for the panel's height.
    for (int i = 0; i < phases_->count(); ++i) {
        QWidget* page = phases_->widget(i);
        page->setSizePolicy(QSizePolicy::Preferred, page == target ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    phases_->setCurrentWidget(target);
    if (startingBusy_) {
        const auto wait = model_.startWaitText();
        startingBusy_->setText(wait ? qs(*wait) : qL("Käivitan salvestust…"));
    }
    refreshProgress();
    phases_->parentWidget()->adjustSize();
}

void PanelView::refreshProgress() {
    if (!stoppingBusy_) return;
    stoppingBusy_->setText(stoppingText(model_.assemblyProgress()));
    startQueued_->setVisible(model_.startQueued());
}

void PanelView::refreshHeader() {
    auto* theme = static_cast<IconButton*>(theme_);
    theme->set(p_.dark ? "sun.max" : "moon", false);
    theme->setToolTip(p_.dark ? qL("Hele paneel (päev)") : qL("Tume paneel (öö)"));
    const bool pinned = settings_.panelPinned();
    static_cast<IconButton*>(pin_)->set(pinned ? "pin.fill" : "pin", pinned);
    pin_->setToolTip(pinned ? qL("Paneel on alati teiste akende peal. Klõpsa, et ta läheks teise akna taha, kui sellele klõpsad.")
                            : qL("Paneel läheb teiste akende taha. Klõpsa, et hoida teda alati peal."));
    pin_->setProperty("value", pinned ? qL("sees") : qL("väljas"));
}

void PanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    brand_->move(14, 5);
    pin_->move(width() - 10 - pin_->width(), 5);
    theme_->move(pin_->x() - 2 - theme_->width(), 5);
    brand_->raise();
    theme_->raise();
    pin_->raise();
}

void PanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), p_.bg);
}

}  // namespace korvanto
