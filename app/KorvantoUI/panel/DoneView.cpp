#include "app/KorvantoUI/panel/DoneView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoUI/kit/ShareButton.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

QString fileName(const std::filesystem::path& path) { return qs(path.filename().string()); }

}  // namespace

DoneView::DoneView(const Palette& p, PanelModel& model, Shell& shell, FileReveal files, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), files_(std::move(files)) {
    setObjectName("DoneView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    auto* check = new QLabel(this);
    check->setPixmap(Symbols::pixmap("checkmark.circle.fill", p.green, 16));
    titleLine->addWidget(check);
    title_ = textLabel({}, 16, p.green, this, QFont::DemiBold);
    title_->setObjectName("done.title");
    titleLine->addWidget(title_, 1);
    layout->addLayout(titleLine);

    reason_ = symbolText("externaldrive.badge.exclamationmark", {}, 13, p.warn, this, &reasonText_);
    reason_->setObjectName("done.stopReason");
    layout->addWidget(reason_);

    name_ = textLabel({}, 14.5, p.text, this);
    name_->setObjectName("done.file");
    name_->setWordWrap(true);
    name_->setMaximumHeight(QFontMetrics(name_->font()).lineSpacing() * 2 + 2);
    layout->addWidget(name_);
    // A take's files each say what they recorded of the sound: the main file's line under its name.
    sound_ = textLabel({}, 12.5, p.why, this);
    sound_->setObjectName("done.sound");
    sound_->setWordWrap(true);
    layout->addWidget(sound_);
    takeFiles_ = new QVBoxLayout;
    takeFiles_->setSpacing(8);
    layout->addLayout(takeFiles_);
    length_ = textLabel({}, 13, p.why, this);
    length_->setObjectName("done.length");
    layout->addWidget(length_);

    duration_ = symbolText("info.circle", {}, 12.5, p.why, this, &durationText_);
    duration_->setObjectName("done.durationWarning");
    duration_->setToolTip(qL("Raja pikkus erineb salvestuse kellast (pausid välja arvatud) üle 50 ms. Fail on kasutatav; "
                             "mõõtmine on salvestuse märkmetes."));
    layout->addWidget(duration_);
    takeWarnings_ = new QVBoxLayout;
    takeWarnings_->setSpacing(10);
    layout->addLayout(takeWarnings_);

    allApps_ = new PillButton(qL("Salvesta edaspidi kõigi rakenduste heli"), p.tile, p.text, 12, this);
    allApps_->setObjectName("done.allApps");
    connect(allApps_, &QAbstractButton::clicked, this, [this] { model_.recordAllAppsFromNow(); });
    layout->addWidget(allApps_, 0, Qt::AlignLeft);

    tracks_ = new ElidedLabel(12.5, p.why, Qt::ElideMiddle, this);
    tracks_->setObjectName("done.tracksFile");
    layout->addWidget(tracks_);
    camera_ = new ElidedLabel(12.5, p.why, Qt::ElideMiddle, this);
    camera_->setObjectName("done.cameraFile");
    layout->addWidget(camera_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* open = new PillButton(qL("Ava"), p.tileOn, p.onTile, 14, this);
    open->setObjectName("done.open");
    connect(open, &QAbstractButton::clicked, this, [this] {
        // The desktop's default application for the file; what it makes of it is not examined.
        if (auto delivered = model_.delivered())
            QDesktopServices::openUrl(QUrl::fromLocalFile(qs(delivered->url.string())));
    });
    actions->addWidget(open);
    reveal_ = new PillButton(qL("Näita kaustas"), p.tile, p.text, 14, this);
    reveal_->setObjectName("done.reveal");
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        if (auto delivered = model_.delivered(); delivered && files_.reveal) files_.reveal({delivered->url});
    });
    actions->addWidget(reveal_);
    share_ = new ShareButton(p, std::nullopt, qL("Jaga"), "done.share", true, this);
    share_->reveal = [this](const std::filesystem::path& file) {
        if (files_.reveal) files_.reveal({file});
    };
    actions->addWidget(share_);
    actions->addSpacing(4);
    actions->addStretch(1);
    auto* again = new PillButton(qL("Uus salvestus"), p.red, QColor(Qt::white), 14, this);
    again->setObjectName("new");
    connect(again, &QAbstractButton::clicked, this, [this] { model_.newRecording(); });
    actions->addWidget(again);
    layout->addLayout(actions);

    auto* libraryRow = new QHBoxLayout;
    libraryRow->addStretch(1);
    auto* library = new FooterLink(p, "Salvestused", "film.stack", qL("Kõik salvestused"), this);
    connect(library, &QAbstractButton::clicked, this, [&shell] { shell.openLibrary(); });
    libraryRow->addWidget(library);
    layout->addLayout(libraryRow);

    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        if ((f == PanelModel::Field::phase || f == PanelModel::Field::done) && model_.phase() == PanelPhase::done)
            refresh();
    });
    refresh();
}

void DoneView::refresh() {
    const auto delivered = model_.delivered();
    title_->setText(model_.autoStopped() ? qL("Valmis (lõpetasin automaatselt)") : qL("Valmis"));
    const auto reason = model_.stopReason();
    reason_->setVisible(reason.has_value());
    reasonText_->setText(qs(reason.value_or("")));

    const QString path = delivered ? qs(delivered->url.string()) : QString();
    // Two lines at most; a longer name loses its middle.
    const QString name = delivered ? fileName(delivered->url) : QString();
    const QFontMetrics metrics(name_->font());
    name_->setText(metrics.horizontalAdvance(name) > 2 * 400 ? metrics.elidedText(name, Qt::ElideMiddle, 2 * 400 - 20)
                                                               : name);
    name_->setToolTip(path);
    const std::vector<std::filesystem::path> others = delivered ? delivered->takeFiles : std::vector<std::filesystem::path>{};
    const std::vector<std::string> sounds = delivered ? delivered->takeSounds : std::vector<std::string>{};
    const auto soundOf = [&sounds](std::size_t file) { return file < sounds.size() ? qs(sounds[file]) : QString(); };
    sound_->setText(soundOf(0));
    sound_->setVisible(!sound_->text().isEmpty());
    if (others != shownTakeFiles_ || sounds != shownTakeSounds_) {
        shownTakeFiles_ = others;
        shownTakeSounds_ = sounds;
        while (QLayoutItem* item = takeFiles_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (std::size_t i = 0; i < others.size(); ++i) {
            auto* block = new QWidget(this);
            auto* lines = new QVBoxLayout(block);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(2);
            auto* line = new ElidedLabel(13, p_.text, Qt::ElideMiddle, block);
            line->setObjectName("done.takeFile");
            line->setFullText(fileName(others[i]));
            line->setToolTip(qs(others[i].string()));
            lines->addWidget(line);
            if (const QString sound = soundOf(i + 1); !sound.isEmpty()) {
                QLabel* what = textLabel(sound, 12.5, p_.why, block);
                what->setObjectName("done.takeSound");
                what->setWordWrap(true);
                lines->addWidget(what);
            }
            takeFiles_->addWidget(block);
        }
    }
    length_->setText(qLf("Pikkus %@", RecorderModel::clockText(delivered ? delivered->seconds : 0)));

    const auto duration = model_.durationWarning();
    duration_->setVisible(duration.has_value());
    durationText_->setText(qs(duration.value_or("")));

    const auto warnings = model_.takeWarnings();
    if (warnings != shownTakeWarnings_) {
        shownTakeWarnings_ = warnings;
        while (QLayoutItem* item = takeWarnings_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& text : warnings) {
            QWidget* line = symbolText("exclamationmark.triangle.fill", qs(text), 12.5, p_.warn, this);
            line->setObjectName("done.takeWarning");
            line->setAccessibleName(qs(text));
            takeWarnings_->addWidget(line);
        }
    }
    allApps_->setVisible(model_.allAppsOffer());

    const auto tracks = delivered ? delivered->tracksURL : std::nullopt;
    tracks_->setVisible(tracks.has_value());
    if (tracks) tracks_->setFullText(qLf("Eraldi rajad: %@", tracks->filename().string()));
    const auto camera = delivered ? delivered->cameraURL : std::nullopt;
    camera_->setVisible(camera.has_value());
    if (camera) {
        camera_->setFullText(qLf("Kaamera eraldi: %@", camera->filename().string()));
        camera_->setToolTip(qs(camera->string()));
    }

    if (delivered && tooltipFor_ != delivered->url) {
        tooltipFor_ = delivered->url;
        const QString viewer = files_.viewerName ? files_.viewerName() : QString();
        reveal_->setToolTip(qLf("Avab faili asukoha rakenduses %@", viewer.toStdString()));
    }
    share_->setFile(delivered ? std::optional(delivered->url) : std::nullopt);
}

}  // namespace korvanto
