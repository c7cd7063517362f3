#include "app/KorvantoUI/redaction/SuggestionFinder.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

using FindingKind = RedactSuggestions::Finding::Kind;

// The desktop's standard orange of suggestions (the rows' outline and kind names).
const QColor suggestionOrange(255, 149, 0);

PillButton* smallButton(const Palette& p, const QString& title, const QString& id, QWidget* parent) {
    auto* button = new PillButton(title, p.tile, p.text, 8, parent);
    button->setObjectName(id);
    button->setAccessibleName(title);
    return button;
}

QLabel* wrappedLabel(const QString& text, const Palette& p, QWidget* parent) {
    QLabel* label = textLabel(text, 11.5, p.why, parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return label;
}

QWidget* plainRow(QWidget* parent, QHBoxLayout** layout, int spacing) {
    auto* row = new QWidget(parent);
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return row;
}

}  // namespace

// ---- SuggestionFinderPanel ----

SuggestionFinderPanel::SuggestionFinderPanel(const Palette& p, RedactSuggestions& model, SuggestionEditorSide editor,
                                             QWidget* parent)
    : QWidget(parent), p_(p), model_(model), editor_(std::move(editor)) {
    setObjectName("redact.finder");
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);

    // Idle (and failed): the start button, and why a search could not run.
    auto* idle = new QWidget(this);
    auto* idleColumn = new QVBoxLayout(idle);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(4);
    start_ = new PillButton(qL("Leia tundlik tekst"), p.tile, p.text, 10, idle);
    start_->setObjectName("redact.find");
    start_->setAccessibleName(qL("Leia tundlik tekst"));
    start_->setToolTip(qL("Otsib selles Macis e-posti aadresse, pikki numbreid (kaardi- ja kontonumbrid, isikukoodid) "
                          "ja paroole. Pakub alad välja; ise ei peida midagi."));
    connect(start_, &PillButton::clicked, this, [this] { model_.findSensitive(); });
    auto* startRow = new QHBoxLayout;
    startRow->setContentsMargins(0, 0, 0, 0);
    startRow->addWidget(start_);
    startRow->addStretch(1);
    idleColumn->addLayout(startRow);
    unavailable_ = wrappedLabel(qL("Tekstituvastus pole selles arvutis saadaval."), p, idle);
    unavailable_->setObjectName("redact.find.failed");
    idleColumn->addWidget(unavailable_);
    pages_->addWidget(idle);

    // Running: progress, what happens, cancel.
    QHBoxLayout* runningRow = nullptr;
    QWidget* running = plainRow(this, &runningRow, 8);
    running->setObjectName("redact.find.progress");
    bar_ = new QProgressBar(running);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(120);
    bar_->setFixedHeight(6);
    runningRow->addWidget(bar_, 0, Qt::AlignVCenter);
    runningRow->addWidget(textLabel(qL("Otsin teksti…"), 12, p.why, running), 0, Qt::AlignVCenter);
    runningRow->addStretch(1);
    auto* cancel = smallButton(p, qL("Katkesta"), "redact.find.cancel", running);
    connect(cancel, &PillButton::clicked, this, [this] { model_.cancelFinding(); });
    runningRow->addWidget(cancel, 0, Qt::AlignVCenter);
    pages_->addWidget(running);

    // Done: the count with the bulk actions (or that nothing new was found), then the places not offered.
    auto* result = new QWidget(this);
    result->setObjectName("redact.find.result");
    auto* resultColumn = new QVBoxLayout(result);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(4);
    // The count sentence takes the column's whole width (beside the buttons it wrapped into more lines
    // than its box held); the bulk actions stand under it.
    countRow_ = new QWidget(result);
    auto* countColumn = new QVBoxLayout(countRow_);
    countColumn->setContentsMargins(0, 0, 0, 0);
    countColumn->setSpacing(4);
    count_ = wrappedLabel({}, p, countRow_);
    count_->setObjectName("redact.find.count");
    countColumn->addWidget(count_);
    QHBoxLayout* actions = nullptr;
    QWidget* actionRow = plainRow(countRow_, &actions, 6);
    auto* addAll = smallButton(p, qL("Lisa kõik"), "redact.find.addAll", actionRow);
    connect(addAll, &PillButton::clicked, this, [this] { model_.acceptAll(); });
    auto* hide = smallButton(p, qL("Loobu"), "redact.find.hide", actionRow);
    connect(hide, &PillButton::clicked, this, [this] { model_.dismissSuggestions(); });
    actions->addWidget(addAll);
    actions->addWidget(hide);
    actions->addStretch(1);
    countColumn->addWidget(actionRow);
    resultColumn->addWidget(countRow_);
    none_ = wrappedLabel(qL("Uusi soovitusi pole. Vaata video ise ka üle: kõike ei pruugi tekstituvastus leida."), p, result);
    none_->setObjectName("redact.find.none");
    resultColumn->addWidget(none_);
    more_ = wrappedLabel({}, p, result);
    more_->setObjectName("redact.find.more");
    resultColumn->addWidget(more_);
    pages_->addWidget(result);

    watches_.push_back(watch(model_, &RedactSuggestions::finding, [this](const auto& f) { show(f); }));
    watches_.push_back(watch(model_, &RedactSuggestions::suggestions,
                             [this](const auto&) { show(model_.finding()); }, {.initial = false}));
}

void SuggestionFinderPanel::refresh() { show(model_.finding()); }

void SuggestionFinderPanel::show(const RedactSuggestions::Finding& finding) {
    switch (finding.kind) {
        case FindingKind::idle:
        case FindingKind::failed:
            start_->setEnabled(editor_.ready && editor_.ready());
            unavailable_->setVisible(finding.kind == FindingKind::failed);
            pages_->setCurrentIndex(0);
            break;
        case FindingKind::running:
            bar_->setValue(static_cast<int>(std::lround(std::clamp(finding.progress, 0.0, 1.0) * 1000)));
            pages_->setCurrentIndex(1);
            break;
        case FindingKind::done: {
            const auto count = model_.suggestions().size();
            countRow_->setVisible(count > 0);
            none_->setVisible(count == 0);
            count_->setText(qLf("Soovitused: %@. Ühtegi soovitatud ala ei peideta enne, kui oled selle lisanud.",
                                static_cast<int>(count)));
            more_->setVisible(finding.more >= 1);
            more_->setText(qLf("Leidsin veel %@ kohta. Märgi need vajadusel ise.", finding.more));
            pages_->setCurrentIndex(2);
            break;
        }
    }
    // The stack takes the height of the page shown, not of its tallest page.
    for (int i = 0; i < pages_->count(); ++i)
        pages_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                         i == pages_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    updateGeometry();
}

// ---- SuggestionList ----

SuggestionList::SuggestionList(const Palette& p, RedactSuggestions& model, SuggestionEditorSide editor, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), editor_(std::move(editor)) {
    setObjectName("redact.suggestions");
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);
    watches_.push_back(watch(model_, &RedactSuggestions::suggestions, [this](const auto& hits) { rebuild(hits); }));
}

void SuggestionList::rebuild(const std::vector<SensitiveHit>& hits) {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const bool picture = editor_.isPicture && editor_.isPicture();
    const double duration = editor_.duration ? editor_.duration() : 0;
    int number = 0;
    for (const SensitiveHit& hit : hits) {
        auto* row = new SuggestionRow(p_, hit, ++number, picture, duration, this);
        const std::string id = hit.id;
        connect(row, &SuggestionRow::addClicked, this, [this, id] { model_.accept(id); });
        connect(row, &SuggestionRow::skipClicked, this, [this, id] { model_.dismiss(id); });
        if (!picture) {
            const double target = RedactSuggestions::seekTime(hit, duration);
            connect(row, &SuggestionRow::rowClicked, this, [this, target] {
                if (editor_.seek) editor_.seek(target);
            });
        }
        rows_->addWidget(row);
    }
    setVisible(!hits.empty());
}

// ---- SuggestionRow ----

SuggestionRow::SuggestionRow(const Palette& p, const SensitiveHit& hit, int number, bool isPicture, double duration,
                             QWidget* parent)
    : QWidget(parent) {
    setObjectName("redact.suggestion." + QString::number(number));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(6);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    const QString kind = qs(RedactSuggestions::kindName(hit.kind));
    lines->addWidget(textLabel(kind, 11, suggestionOrange, this, QFont::DemiBold));
    auto* text = new ElidedLabel(11.5, p.text, Qt::ElideMiddle, this);
    text->setObjectName("redact.suggestion.text." + QString::number(number));
    text->setTextFormat(Qt::PlainText);
    text->setFullText(oneLine(hit.text));
    lines->addWidget(text);
    if (!isPicture) {
        QLabel* time = textLabel(qs(RedactSuggestions::timeText(hit, duration)), 11, p.why, this);
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPixelSize(11);
        time->setFont(digits);
        time->setObjectName("redact.suggestion.time." + QString::number(number));
        lines->addWidget(time);
    }
    row->addLayout(lines, 1);
    row->addSpacing(4);
    auto* add = smallButton(p, qL("Lisa"), "redact.suggestion.add." + QString::number(number), this);
    connect(add, &PillButton::clicked, this, &SuggestionRow::addClicked);
    row->addWidget(add, 0, Qt::AlignVCenter);
    auto* skip = new QToolButton(this);
    skip->setObjectName("redact.suggestion.skip." + QString::number(number));
    skip->setIcon(Symbols::icon(Symbols::has("xmark") ? "xmark" : "xmark.circle", p.text));
    skip->setIconSize(QSize(12, 12));
    skip->setAutoRaise(true);
    skip->setAccessibleName(qL("Ära lisa"));
    skip->setToolTip(qL("Ära lisa"));
    connect(skip, &QToolButton::clicked, this, &SuggestionRow::skipClicked);
    row->addWidget(skip, 0, Qt::AlignVCenter);
    setAccessibleName(kind + ": " + text->fullText());
}

QString SuggestionRow::oneLine(const std::string& text) {
    QString out = qs(text);
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            (c.unicode() >= 0x202A && c.unicode() <= 0x202E) || (c.unicode() >= 0x2066 && c.unicode() <= 0x2069))
            c = QLatin1Char(' ');  // bidirectional overrides would turn the rest of the row around
    return out;
}

void SuggestionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor line = suggestionOrange;
    line.setAlphaF(0.8);
    painter.setPen(QPen(line, 1));
    painter.setBrush(Qt::NoBrush);
    // Inside the edge: the 1 px line's centre half a pixel in.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

void SuggestionRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT rowClicked();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace korvanto
