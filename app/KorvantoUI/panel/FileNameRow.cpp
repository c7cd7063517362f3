#include "app/KorvantoUI/panel/FileNameRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/KorvantoApp/panel/PanelLogic.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

QToolButton* symbolButton(const QString& symbol, const QColor& colour, int size, const QString& id, const QString& label,
                          const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(id);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, colour));
    button->setIconSize(QSize(size, size));
    button->setAccessibleName(label);
    button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:0}"));
    return button;
}

}  // namespace

FileNameRow::FileNameRow(const Palette& p, AppSettings& settings, QWidget* parent)
    : QWidget(parent), p_(p), settings_(settings) {
    setObjectName("FileNameRow");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 7);
    layout->setSpacing(8);
    QLabel* name = textLabel(qL("Faili nimi"), 14.5, p.label, this);
    name->setFixedWidth(nameColumnWidth());
    layout->addWidget(name, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    field_ = new QLineEdit(this);
    field_->setObjectName("fileName.field");
    field_->setAccessibleName(qL("Faili nimi"));
    field_->setFrame(false);
    field_->setFont(pixelFont(14.5));
    field_->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;color:%1;border:none;padding:0}")
                              .arg(p.text.name()));
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Stored exactly as typed; the name rules clean it when a name is made.
        if (settings_.photoMode())
            settings_.pictureTitle.set(text.toStdString());
        else
            settings_.recordingTitle.set(text.toStdString());
    });
    line->addWidget(field_, 1);
    clear_ = symbolButton("xmark.circle.fill", p.why, 13, "fileName.clear", qL("Tühjenda nimi"),
                          qL("Tühjenda: kasutan seadete failinime algust"), this);
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        if (settings_.photoMode())
            settings_.pictureTitle.set("");
        else
            settings_.recordingTitle.set("");
    });
    line->addWidget(clear_);
    infoButton_ = symbolButton("info.circle", p.why, 15, "fileName.info", qL("Kuidas failinimi tekib"),
                               qL("Kuidas failinimi tekib"), this);
    connect(infoButton_, &QAbstractButton::clicked, this, &FileNameRow::openInfo);
    line->addWidget(infoButton_);
    column->addLayout(line);
    preview_ = new ElidedLabel(12.5, p.why, Qt::ElideMiddle, this);
    preview_->setObjectName("fileName.preview");
    column->addWidget(preview_);
    layout->addLayout(column, 1);

    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &FileNameRow::refresh);
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

FileNameRow::~FileNameRow() {
    settings_.removeObserver(observer_);
    if (info_) info_->close();
}

void FileNameRow::refresh() {
    const bool picture = settings_.photoMode();
    const QString title = qs(picture ? settings_.pictureTitle() : settings_.recordingTitle());
    if (field_->text() != title) field_->setText(title);
    field_->setPlaceholderText(picture ? qL("Mis nime pildile soovid?") : qL("Mis nime failile soovid?"));
    clear_->setVisible(!title.isEmpty());
    preview_->setFullText(qLf("Fail: %@", fileNamePreview(settings_, picture, now())));
    preview_->setToolTip(preview_->fullText());
}

void FileNameRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    tick_.start();
}

void FileNameRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    tick_.stop();
}

void FileNameRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), p_.line);
}

void FileNameRow::openInfo() {
    if (info_) return;
    const bool picture = settings_.photoMode();
    auto* content = new QWidget;
    content->setObjectName("FileNameInfo");
    content->setFixedWidth(320 - 28);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(textLabel(qL("Failinimi"), 14, p_.text, content, QFont::DemiBold));
    const QString first =
        picture ? qLf("Kirjuta väljale nimi, näiteks „Juhend“. %@ lisab sellele pildistamise kuupäeva ja kellaaja: "
                      "„Juhend 2026-11-20 15.10.00.png“.",
                      Product::name)
                : qLf("Kirjuta väljale nimi, näiteks „Koolitus“. %@ lisab sellele salvestuse alguse kuupäeva ja "
                      "kellaaja: „Koolitus 2026-11-20 15.10.00.mp4“.",
                      Product::name);
    const QString second =
        picture ? qL("Nimi jääb meelde ka järgmistele piltidele, kuni kustutad selle ✕-ga. Video nimi on eraldi.")
                : qL("Nimi jääb meelde ka järgmistele salvestustele, kuni kustutad selle ✕-ga. Nii saab näiteks "
                     "koolituse mitu osa sama nime, aga eri kellaaja.");
    for (const QString& text : {first, second, qs(fileNameDefaultParagraph(settings_.filePrefix()))}) {
        QLabel* paragraph = textLabel(text, 14.5, p_.text, content);
        paragraph->setWordWrap(true);
        layout->addWidget(paragraph);
    }
    info_ = new PanelPopover(p_, content, infoButton_);
    info_->setObjectName("fileName.infoPopover");
    info_->layout()->setContentsMargins(14, 14, 14, 14);
    info_->popUp();
}

}  // namespace korvanto
