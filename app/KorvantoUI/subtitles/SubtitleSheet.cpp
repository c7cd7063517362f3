#include "app/KorvantoUI/subtitles/SubtitleSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/subtitles/SubtitleCenter.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/InfoDot.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {

namespace {

QString colourRule(const QColor& colour) { return "color:" + colour.name(QColor::HexArgb) + ";"; }

QLabel* note(const QString& text, const QColor& colour, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(colourRule(colour) + "font-size:12px;");
    return label;
}

// "%@ %%" with the whole percentage, the fraction dropped (0.999 → 99).
QString percentText(double value) { return qLf("%@ %%", static_cast<int>(value * 100.0)); }

}  // namespace

SubtitleSheet::SubtitleSheet(const Palette& p, std::filesystem::path video, const QString& name, QWidget* parent)
    : QDialog(parent), p_(p), video_(std::move(video)) {
    setObjectName("sheet.subtitles");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qL("Subtiitrid") + " — " + name);
    setFixedWidth(480);
    setStyleSheet("QDialog{background:" + p.bg.name() + ";}");
    SubtitleCenter& center = SubtitleCenter::shared();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel(qLf("Subtiitrid: %@", name.toStdString()), this);
    title->setObjectName("subtitles.title");
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(colourRule(p.text) + "font-size:15px;font-weight:600;");
    column->addWidget(title);
    column->addWidget(note(qL("Kõne tuvastab macOS ise selles arvutis. Heli ei lahku arvutist. Valmis failid (.srt ja .vtt, soovi korral ka .txt) tekivad video kõrvale."),
                           p.why, "subtitles.about", this));

    // The main area: unavailable, loading, or the rows.
    auto* mainHolder = new QWidget(this);
    main_ = new QStackedLayout(mainHolder);
    auto* unavailable = note("⚠ " + qL("Subtiitrid vajavad macOS 26 või uuemat."), p.warn, "subtitles.unavailable", mainHolder);
    main_->addWidget(unavailable);
    auto* loading = new QProgressBar(mainHolder);
    loading->setObjectName("subtitles.loading");
    loading->setRange(0, 0);
    loading->setMaximumWidth(120);
    main_->addWidget(loading);

    auto* rows = new QWidget(mainHolder);
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    // The notice after the kit's information mark (a font may lack the "ⓘ" character).
    auto* noticeRow = new QWidget(rows);
    noticeRow->setObjectName("subtitles.noticeRow");
    auto* noticeLine = new QHBoxLayout(noticeRow);
    noticeLine->setContentsMargins(0, 0, 0, 0);
    noticeLine->setSpacing(6);
    noticeDot_ = new InfoDot(p, QString(), "subtitles.notice.info", noticeRow);
    noticeLine->addWidget(noticeDot_, 0, Qt::AlignTop);
    notice_ = note("", p.label, "subtitles.notice", noticeRow);
    noticeLine->addWidget(notice_, 1);
    list->addWidget(noticeRow);
    auto* languageRow = new QHBoxLayout;
    auto* languageLabel = new QLabel(qL("Keel"), rows);
    languageLabel->setStyleSheet(colourRule(p.text));
    languageRow->addWidget(languageLabel);
    picker_ = new QComboBox(rows);
    picker_->setObjectName("subtitles.language");
    // As wide as its longest entry: a missing model's entry ("… (mudel paigaldamata)") is wider than 320.
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->setAccessibleName(qL("Keel"));
    languageRow->addWidget(picker_, 1);
    list->addLayout(languageRow);
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        chosen_ = picker_->itemData(index).toString().toStdString();
        refresh();
    });

    downloadBlock_ = new QWidget(rows);
    auto* download = new QVBoxLayout(downloadBlock_);
    download->setContentsMargins(0, 0, 0, 0);
    download->setSpacing(6);
    downloadText_ = note(qL("Selle keele mudel tuleb kõigepealt Apple'ilt alla laadida. See jääb arvutisse ja töötab edaspidi ilma internetita."),
                         p.why, "subtitles.download.text", downloadBlock_);
    download->addWidget(downloadText_);
    downloadRow_ = new QWidget(downloadBlock_);
    downloadRow_->setObjectName("subtitles.download.progress");
    auto* downloadLine = new QHBoxLayout(downloadRow_);
    downloadLine->setContentsMargins(0, 0, 0, 0);
    downloadBar_ = new QProgressBar(downloadRow_);
    downloadBar_->setRange(0, 1000);
    downloadBar_->setTextVisible(false);
    downloadBar_->setFixedWidth(160);
    downloadLine->addWidget(downloadBar_);
    downloadPercent_ = new QLabel(downloadRow_);
    downloadLine->addWidget(downloadPercent_);
    downloadLine->addStretch(1);
    download->addWidget(downloadRow_);
    downloadButton_ = new PillButton("", p.tileOn, p.onTile, 18, downloadBlock_);
    downloadButton_->setObjectName("subtitles.download");
    connect(downloadButton_, &QAbstractButton::clicked, this, [this] {
        for (const auto& l : SubtitleCenter::shared().languages())
            if (l.id == chosen_) SubtitleCenter::shared().download(l);
    });
    download->addWidget(downloadButton_, 0, Qt::AlignLeft);
    downloadError_ = note("", p.warn, "subtitles.download.error", downloadBlock_);
    download->addWidget(downloadError_);
    list->addWidget(downloadBlock_);

    transcript_ = new QCheckBox(qL("Tee ka tekstifail (.txt)"), rows);
    transcript_->setObjectName("subtitles.txt");
    transcript_->setChecked(center.transcriptWanted());
    list->addWidget(transcript_);
    overwrite_ = note(qL("Sellel failil on juba subtiitrid; need kirjutatakse üle."), p.warn, "subtitles.overwrite", rows);
    list->addWidget(overwrite_);

    progressRow_ = new QWidget(rows);
    progressRow_->setObjectName("subtitles.progress");
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    progressBar_ = new QProgressBar(progressRow_);
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedWidth(200);
    progress->addWidget(progressBar_);
    percent_ = new QLabel(progressRow_);
    percent_->setObjectName("subtitles.percent");
    percent_->setStyleSheet(colourRule(p.text));
    progress->addWidget(percent_);
    auto* cancel = new QPushButton(qL("Katkesta"), progressRow_);
    cancel->setObjectName("subtitles.cancel");
    cancel->setAutoDefault(false);  // Return is the start button's alone
    connect(cancel, &QPushButton::clicked, this, [this] { SubtitleCenter::shared().cancel(video_.string()); });
    progress->addWidget(cancel);
    progress->addStretch(1);
    list->addWidget(progressRow_);
    list->addStretch(1);
    main_->addWidget(rows);
    column->addWidget(mainHolder);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new QPushButton(this);
    close_->setObjectName("subtitles.close");
    close_->setAutoDefault(false);  // Return never closes the sheet, also while start is disabled
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);  // Escape does the same
    buttons->addWidget(close_);
    start_ = new QPushButton(qL("Tee subtiitrid"), this);
    start_->setObjectName("subtitles.start");
    start_->setDefault(true);
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    buttons->addWidget(start_);
    column->addLayout(buttons);

    connect(&center, &SubtitleCenter::languagesChanged, this, [this] {
        if (chosen_.empty() && SubtitleCenter::shared().loaded()) {
            const auto pick = SubtitleCenter::shared().defaultLanguage();
            if (pick)
                chosen_ = pick->id;
            else if (!SubtitleCenter::shared().languages().empty())
                chosen_ = SubtitleCenter::shared().languages().front().id;
        }
        refresh();
    });
    connect(&center, &SubtitleCenter::jobsChanged, this, [this] { refresh(); });
    connect(&center, &SubtitleCenter::downloadsChanged, this, [this] { refresh(); });
    if (!center.loaded()) {
        center.refreshLanguages();
    } else {
        if (const auto pick = center.defaultLanguage())
            chosen_ = pick->id;
        else if (!center.languages().empty())
            chosen_ = center.languages().front().id;
        // A model may have been installed, or become installable, since the list was made.
        const bool missing = std::any_of(center.languages().begin(), center.languages().end(), [](const SpeechLanguage& l) {
            return l.status != SpeechLanguage::Status::installed;
        });
        if (missing && center.downloads().empty()) center.refreshLanguages();
    }
    refresh();
}

void SubtitleSheet::refresh() {
    SubtitleCenter& center = SubtitleCenter::shared();
    const std::string path = video_.string();
    const auto& languages = center.languages();
    const SpeechLanguage* chosen = nullptr;
    for (const auto& l : languages)
        if (l.id == chosen_) chosen = &l;

    if (!center.speechAvailable())
        main_->setCurrentIndex(0);
    else if (!center.loaded())
        main_->setCurrentIndex(1);
    else
        main_->setCurrentIndex(2);

    const bool unsupported = SpeechLanguagePick::uiLanguageUnsupported(Localizer::shared().language(), languages);
    if (unsupported) {
        std::string names;
        for (const auto& l : languages)
            if (l.status != SpeechLanguage::Status::unsupported) names += (names.empty() ? "" : ", ") + l.displayName();
        notice_->setText(qL("Eesti keelt macOS-i kõnetuvastus ei toeta. Vali keel, milles salvestuses räägitakse.") + " " +
                         qLf("Selles arvutis saab tuvastada: %@.", names.empty() ? std::string("—") : names));
        noticeDot_->setToolTip(notice_->text());
    }
    notice_->setVisible(unsupported);
    notice_->parentWidget()->setVisible(unsupported);

    picker_->clear();
    for (const auto& l : languages) {
        const QString label = l.status == SpeechLanguage::Status::installed ? qs(l.displayName())
                                                                             : qLf("%@ (mudel alla laadimata)", l.displayName());
        picker_->addItem(label, qs(l.id));
    }
    picker_->setCurrentIndex(chosen ? picker_->findData(qs(chosen->id)) : -1);

    // A missing model: its package installs from here while PackageKit offers it; otherwise the block
    // says how to install it by hand, and no button is offered.
    const bool needsModel = chosen && chosen->status != SpeechLanguage::Status::installed;
    downloadBlock_->setVisible(needsModel);
    if (needsModel) {
        const auto package = SystemSpeech::modelPackage(chosen->id);
        const auto running = center.downloads().find(chosen->id);
        const bool installing = running != center.downloads().end();
        const bool installable = package && (installing || chosen->status == SpeechLanguage::Status::downloadable);
        if (installable)
            downloadText_->setText(qL("Selle keele mudel tuleb kõigepealt Apple'ilt alla laadida. See jääb arvutisse ja töötab edaspidi ilma internetita."));
        else if (package)
            downloadText_->setText(qLf("Selle keele kõnemudelit siit paigaldada ei saa. Paigalda pakett %1$@ süsteemi paketihalduriga: sudo apt install %1$@",
                                       package->first));
        else
            downloadText_->setText(qs(TranscribeError{TranscribeError::Kind::modelNotInstalled, chosen->id}.description()));
        // The package goes in the tooltip: with it the title was wider than the sheet in English and Spanish.
        if (package) {
            downloadButton_->setText(qLf("Paigalda kõnemudel (umbes %@)", package->second));
            downloadButton_->setToolTip(qLf("Pakett %@", package->first));
        }
        downloadRow_->setVisible(installing);
        downloadButton_->setVisible(installable && !installing);
        if (installing) {
            downloadBar_->setValue(static_cast<int>(running->second * 1000));
            downloadPercent_->setText(percentText(running->second));
        }
        const auto error = center.downloadError();
        downloadError_->setVisible(error.has_value());
        if (error) downloadError_->setText(qs(*error));
    }

    overwrite_->setVisible(Library::hasSubtitles(video_));
    const auto job = center.jobs().find(path);
    const bool running = job != center.jobs().end();
    progressRow_->setVisible(running);
    if (running) {
        progressBar_->setValue(static_cast<int>(job->second * 1000));
        percent_->setText(percentText(job->second));
    }
    close_->setText(running ? qL("Sulge (töö jätkub)") : qL("Sulge"));
    start_->setEnabled(chosen && chosen->status == SpeechLanguage::Status::installed && !running &&
                       center.speechAvailable());
    // The sheet's height follows its rows: a window takes its height from the layout's minimum, which
    // is too low for wrapped texts at the fixed width, so the last lines were clipped.
    adjustSize();
}

void SubtitleSheet::start() {
    if (!start_->isEnabled()) return;
    for (const auto& l : SubtitleCenter::shared().languages())
        if (l.id == chosen_) SubtitleCenter::shared().start(video_, l, transcript_->isChecked());
}

}  // namespace korvanto
