#include "app/KorvantoUI/kit/Controls.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {

QFont pixelFont(qreal size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    bool same = true;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (auto role : {QPalette::WindowText, QPalette::Text})
            same = same && colours.isBrushSet(group, role) && colours.color(group, role) == colour;
    if (same) return;
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    widget->setPalette(colours);
}

namespace {

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

}  // namespace

// ---- ModeTile ----

ModeTile::ModeTile(const Palette& p, QString symbol, QString titleKey, QWidget* parent)
    : QAbstractButton(parent), p_(p), symbol_(std::move(symbol)), titleKey_(std::move(titleKey)) {
    setObjectName("mode." + titleKey_);
    setText(qL(titleKey_.toStdString()));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refreshAccessibility();
}

void ModeTile::setPalette(const Palette& p) {
    p_ = p;
    update();
}

void ModeTile::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    refreshAccessibility();
    update();
}

void ModeTile::setDisabledNote(std::optional<QString> note) {
    note_ = std::move(note);
    updateGeometry();
    update();
}

void ModeTile::refreshAccessibility() {
    setAccessibleName(text());
    setProperty("selected", selected_);
    setProperty("value", selected_ ? qL("valitud") : QString());
    setAccessibleDescription(selected_ ? qL("valitud") : QString());
}

QSize ModeTile::sizeHint() const { return {76, note_ ? 80 : 68}; }
QSize ModeTile::minimumSizeHint() const { return {48, 68}; }

ModeTile::TitleLayout ModeTile::titleLayout() const {
    // One line of 16 px below the 24 px symbol; two lines start a little higher, inside the tile.
    constexpr qreal sizes[] = {11.5, 10.5, 9.5};
    TitleLayout layout;
    layout.room = std::max(1, width() - 6);
    const QFont::Weight weight = selected_ ? QFont::DemiBold : QFont::Normal;
    const QString title = text();
    for (const qreal size : sizes) {
        const QFont font = pixelFont(size, weight);
        if (QFontMetrics(font).horizontalAdvance(title) <= layout.room) {
            layout.font = font;
            layout.lines = {title};
            layout.top = 40;
            layout.lineHeight = 16;
            return layout;
        }
    }
    for (const qreal size : sizes) {
        const QFont font = pixelFont(size, weight);
        const QFontMetrics metrics(font);
        // The break that leaves the wider line narrowest.
        int best = -1, bestWidth = 0;
        for (int at = title.indexOf(' '); at > 0; at = title.indexOf(' ', at + 1)) {
            const int wider = std::max(metrics.horizontalAdvance(title.left(at)), metrics.horizontalAdvance(title.mid(at + 1)));
            if (best < 0 || wider < bestWidth) best = at, bestWidth = wider;
        }
        if (best > 0 && bestWidth <= layout.room) {
            layout.font = font;
            layout.lines = {title.left(best), title.mid(best + 1)};
            layout.lineHeight = metrics.height();
            layout.top = 38;
            return layout;
        }
    }
    layout.font = pixelFont(sizes[std::size(sizes) - 1], weight);
    layout.lines = {QFontMetrics(layout.font).elidedText(title, Qt::ElideRight, layout.room)};
    layout.top = 40;
    layout.lineHeight = 16;
    return layout;
}

void ModeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (note_) painter.setOpacity(0.55);
    fillRounded(painter, rect(), 10, selected_ ? p_.tileOn : p_.tile);
    const QColor fg = selected_ ? p_.onTile : p_.text;
    int y = 8;
    const QPixmap symbol = Symbols::pixmap(symbol_, selected_ ? p_.onTile : p_.icon, 24, devicePixelRatioF());
    if (!symbol.isNull()) painter.drawPixmap((width() - 24) / 2, y + 2, symbol);
    const TitleLayout title = titleLayout();
    painter.setFont(title.font);
    painter.setPen(fg);
    y = title.top;
    for (const QString& line : title.lines) {
        painter.drawText(QRect(0, y, width(), title.lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += title.lineHeight;
    }
    y = std::min(std::max(y, 56) + 4, height() - 12);
    if (note_) {
        painter.setFont(pixelFont(9));
        painter.setPen(p_.why);
        painter.drawText(QRect(2, y, width() - 4, 12), Qt::AlignHCenter | Qt::AlignVCenter, *note_);
    }
}

// ---- SegmentButton and Segmented ----

SegmentButton::SegmentButton(const Palette& p, QString title, QString symbol, Style style, QWidget* parent)
    : QAbstractButton(parent), p_(p), title_(std::move(title)), symbol_(std::move(symbol)), style_(style) {
    setText(title_);
    setAccessibleName(title_);
    setCursor(Qt::PointingHandCursor);
    setSelected(false);
}

void SegmentButton::setPalette(const Palette& p) {
    p_ = p;
    update();
}

void SegmentButton::setSelected(bool selected) {
    selected_ = selected;
    setProperty("selected", selected);
    setProperty("value", selected ? qL("valitud") : QString());
    setAccessibleDescription(selected ? qL("valitud") : QString());
    update();
}

QSize SegmentButton::sizeHint() const {
    QFontMetrics metrics(pixelFont(style_.fontSize, QFont::DemiBold));
    int width = metrics.horizontalAdvance(title_) + 2 * style_.hPad + (symbol_.isEmpty() ? 0 : 22);
    int height = qMax(style_.minHeight, metrics.height() + 2 * style_.vPad);
    return {width, height};
}

void SegmentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_)
        fillRounded(painter, rect(), style_.radius, p_.tileOn);
    else if (!style_.clearWhenUnselected)
        fillRounded(painter, rect(), style_.radius, p_.tile);
    const QColor fg = selected_ ? p_.onTile : p_.text;
    const QFont font = pixelFont(style_.fontSize, selected_ ? QFont::DemiBold : QFont::Normal);
    QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(title_);
    const int iconWidth = symbol_.isEmpty() ? 0 : 18;
    int x = (width() - textWidth - iconWidth) / 2;
    if (iconWidth) {
        const QPixmap icon = Symbols::pixmap(symbol_, fg, 14, devicePixelRatioF());
        painter.drawPixmap(x, (height() - 14) / 2, icon);
        x += iconWidth;
    }
    painter.setFont(font);
    painter.setPen(fg);
    painter.drawText(QRect(x, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
}

Segmented::Segmented(const Palette& p, std::vector<Option> options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const Option& option : options_) {
        auto* button = new SegmentButton(p, option.title, {}, SegmentButton::Style{}, this);
        button->setObjectName("seg." + option.title);
        const QVariant value = option.value;
        connect(button, &QAbstractButton::clicked, this, [this, value] {
            setSelection(value);
            Q_EMIT chosen(value);
        });
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    layout->addStretch();
}

void Segmented::setSelection(const QVariant& value) {
    selection_ = value;
    for (std::size_t i = 0; i < options_.size(); ++i) buttons_[i]->setSelected(options_[i].value == value);
}

void Segmented::setPalette(const Palette& p) {
    for (auto* button : buttons_) button->setPalette(p);
}

// ---- PillButton ----

PillButton::PillButton(QString title, QColor fill, QColor fg, int hPad, QWidget* parent)
    : QAbstractButton(parent), fill_(std::move(fill)), fg_(std::move(fg)), hPad_(hPad) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::setColors(QColor fill, QColor fg) {
    fill_ = std::move(fill);
    fg_ = std::move(fg);
    update();
}

void PillButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    setProperty("symbol", symbol);
    updateGeometry();
    update();
}

QSize PillButton::sizeHint() const {
    QFontMetrics metrics(pixelFont(14.5, QFont::DemiBold));
    const int icon = symbol_.isEmpty() ? 0 : (text().isEmpty() ? 15 : 21);
    return {metrics.horizontalAdvance(text()) + icon + 2 * hPad_ + 2, metrics.height() + 18};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    QColor fill = fill_;
    if (isDown()) fill.setAlphaF(fill.alphaF() * 0.75);
    fillRounded(painter, bounds, radius, fill);
    // Gloss: white 0.22 at the top fading to nothing at the middle.
    QLinearGradient gloss(bounds.topLeft(), QPointF(bounds.left(), bounds.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, qRound(0.22 * 255)));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    QPainterPath inner;
    const QRectF insetRect = bounds.adjusted(1, 1, -1, -1);
    inner.addRoundedRect(insetRect, insetRect.height() / 2, insetRect.height() / 2);
    painter.fillPath(inner, gloss);
    QPainterPath border;
    border.addRoundedRect(bounds, radius, radius);
    painter.setPen(QPen(QColor(0, 0, 0, qRound(0.12 * 255)), 0.5));
    painter.drawPath(border);
    painter.setPen(fg_);
    QFont font = pixelFont(14.5, QFont::DemiBold);
    const int icon = symbol_.isEmpty() ? 0 : (text().isEmpty() ? 15 : 21);
    if (QFontMetrics(font).horizontalAdvance(text()) > width() - 2 * hPad_ - icon) font.setPixelSize(qRound(14.5 * 0.8));
    painter.setFont(font);
    if (symbol_.isEmpty()) {
        painter.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    const int textWidth = QFontMetrics(font).horizontalAdvance(text());
    const int left = (width() - textWidth - icon) / 2;
    painter.drawPixmap(left, (height() - 15) / 2, Symbols::pixmap(symbol_, fg_, 15, devicePixelRatioF()));
    painter.drawText(QRect(left + icon, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- FooterLink ----

FooterLink::FooterLink(const Palette& p, QString titleKey, QString symbol, QString help, QWidget* parent)
    : QAbstractButton(parent), p_(p), symbol_(std::move(symbol)) {
    setObjectName("link." + titleKey);
    setText(qL(titleKey.toStdString()));
    setAccessibleName(text());
    setToolTip(help);
    setCursor(Qt::PointingHandCursor);
}

QSize FooterLink::sizeHint() const {
    QFontMetrics metrics(pixelFont(13));
    return {metrics.horizontalAdvance(text()) + 14, metrics.height() + 4};
}

void FooterLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPixmap icon = Symbols::pixmap(symbol_, p_.label, 11, devicePixelRatioF());
    painter.drawPixmap(0, (height() - 11) / 2, icon);
    painter.setFont(pixelFont(13));
    painter.setPen(p_.label);
    painter.drawText(rect().adjusted(14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- SourceRow ----

namespace {

// The value of a source row: the value text wrapped over as many lines as it needs, then a chevron.
class ValueButton : public QAbstractButton {
public:
    ValueButton(const Palette& p, QWidget* parent) : QAbstractButton(parent), p_(p) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        QFontMetrics metrics(pixelFont(14.5));
        return metrics.boundingRect(QRect(0, 0, qMax(1, width - 14), 10000), Qt::TextWordWrap, text()).height();
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(pixelFont(14.5));
        painter.setPen(p_.text);
        QRect bounds;
        painter.drawText(QRect(0, 0, width() - 14, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text(),
                         &bounds);
        const QPixmap chevron = Symbols::pixmap("chevron.down", p_.why, 9, devicePixelRatioF());
        painter.drawPixmap(qMin(bounds.right() + 4, width() - 10), bounds.bottom() - 12, chevron);
    }

private:
    Palette p_;
};

}  // namespace

int nameColumnWidth() {
    static constexpr std::string_view names[] = {"Ekraan", "Ala",     "Aken",  "Salvestan",  "Mikrofon",  "Maci heli",
                                                 "Arvuti heli", "Kaamera", "Video", "Faili nimi", "Lõpetan"};
    const QFontMetrics metrics(pixelFont(14.5));
    int widest = 86;
    for (const std::string_view name : names) widest = std::max(widest, metrics.horizontalAdvance(qL(name)) + 2);
    return widest;
}

SourceRow::SourceRow(const Palette& p, QString nameKey, QWidget* trailing, QString axID, QWidget* parent)
    : QWidget(parent), p_(p), nameKey_(nameKey), ownID_(!axID.isEmpty()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 7);  // 1 px rule painted above, then 7 px
    outer->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    outer->addLayout(line);
    auto* name = new QLabel(qL(nameKey.toStdString()), this);
    name->setFont(pixelFont(14.5));
    name->setFixedWidth(nameColumnWidth());
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette labelColours = name->palette();
    labelColours.setColor(QPalette::WindowText, p.label);
    name->setPalette(labelColours);
    line->addWidget(name, 0, Qt::AlignTop);
    nameLabel_ = name;
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    valueButton_ = new ValueButton(p, this);
    valueButton_->setObjectName(axID.isEmpty() ? "src." + nameKey : axID);
    valueButton_->setAccessibleName(name->text());
    column->addWidget(valueButton_);
    whyLabel_ = new QLabel(this);
    whyLabel_->setTextFormat(Qt::PlainText);
    whyLabel_->setWordWrap(true);
    whyLabel_->setFont(pixelFont(12.5));
    whyLabel_->hide();
    column->addWidget(whyLabel_);
    line->addLayout(column, 1);
    if (trailing) line->addWidget(trailing, 0, Qt::AlignVCenter);
    connect(valueButton_, &QAbstractButton::clicked, this, &SourceRow::clicked);
}

void SourceRow::setValue(const QString& value) {
    valueButton_->setText(value);
    valueButton_->setToolTip(value);
    valueButton_->setProperty("value", value);
    valueButton_->setAccessibleDescription(value);
    valueButton_->updateGeometry();
}

void SourceRow::setName(const QString& nameKey) {
    if (nameKey == nameKey_) return;
    nameKey_ = nameKey;
    nameLabel_->setText(qL(nameKey.toStdString()));
    valueButton_->setAccessibleName(nameLabel_->text());
    if (!ownID_) valueButton_->setObjectName("src." + nameKey);
}

void SourceRow::setWhy(std::optional<QString> why, std::optional<QColor> color) {
    whyLabel_->setVisible(why.has_value());
    whyLabel_->setText(why.value_or(QString()));
    QPalette colours = whyLabel_->palette();
    colours.setColor(QPalette::WindowText, color.value_or(p_.why));
    whyLabel_->setPalette(colours);
}

std::optional<QString> SourceRow::why() const {
    if (whyLabel_->isHidden()) return std::nullopt;
    return whyLabel_->text();
}

QColor SourceRow::whyColor() const { return whyLabel_->palette().color(QPalette::WindowText); }

bool SourceRow::popoverShown() const { return open_ && open_->isVisible(); }

void SourceRow::clicked() {
    if (popover_) {
        if (popoverShown()) {
            open_->close();
            return;
        }
        auto* popover = new PanelPopover(p_, nullptr, valueButton_);
        QPointer<PanelPopover> weak(popover);
        QWidget* content = popover_([weak] {
            if (weak) weak->close();
        });
        if (content) popover->layout()->addWidget(content);
        open_ = popover;
        popover->popUp();
        return;
    }
    if (menu_) MenuPopper::pop(menu_(), valueButton_);
}

void SourceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), p_.line);
}

}  // namespace korvanto
