#include "app/KorvantoUI/overlays/AutoStopPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/PanelModel.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

constexpr int chipHPad = 8;
constexpr int chipVPad = 5;

QLineEdit* minutesField(const Palette& p, const QString& id, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(id);
    field->setPlaceholderText(QStringLiteral("0"));
    field->setFixedWidth(44);
    field->setFont(pixelFont(13));
    QPalette colours = field->palette();
    colours.setColor(QPalette::Base, p.tile);
    colours.setColor(QPalette::Text, p.text);
    colours.setColor(QPalette::PlaceholderText, p.why);
    field->setPalette(colours);
    return field;
}

}  // namespace

// ---- AutoStopChip ----

AutoStopChip::AutoStopChip(const Palette& p, const QString& title, QWidget* parent) : QAbstractButton(parent), p_(p) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setOn(false);
}

void AutoStopChip::setOn(bool on) {
    on_ = on;
    setProperty("selected", on);
    setProperty("value", on ? qL("valitud") : QString());
    setAccessibleDescription(on ? qL("valitud") : QString());
    update();
}

QSize AutoStopChip::sizeHint() const {
    const QFontMetrics metrics(pixelFont(12, QFont::DemiBold));
    return {metrics.horizontalAdvance(text()) + 2 * chipHPad, metrics.height() + 2 * chipVPad};
}

void AutoStopChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    QColor fill = on_ ? p_.tileOn : p_.tile;
    if (isDown()) fill.setAlphaF(fill.alphaF() * 0.75);
    painter.fillPath(shape, fill);
    painter.setFont(pixelFont(12, on_ ? QFont::DemiBold : QFont::Normal));
    painter.setPen(on_ ? p_.onTile : p_.text);
    const QRect inside = rect().adjusted(chipHPad, chipVPad, -chipHPad, -chipVPad);
    const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, inside.width());
    painter.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

// ---- ChipGrid ----

ChipGrid::ChipGrid(int minCell, int gap, QWidget* parent) : QWidget(parent), minCell_(minCell), gap_(gap) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChipGrid::add(QWidget* child) {
    child->setParent(this);
    children_.push_back(child);
    updateGeometry();
}

int ChipGrid::columns(int width) const { return std::max(1, (width + gap_) / (minCell_ + gap_)); }

int ChipGrid::rowHeight() const {
    int height = 0;
    for (auto* child : children_) height = std::max(height, child->sizeHint().height());
    return height;
}

int ChipGrid::heightForWidth(int width) const {
    if (children_.empty()) return 0;
    const int count = static_cast<int>(children_.size());
    const int cols = columns(width);
    const int rows = (count + cols - 1) / cols;
    return rows * rowHeight() + (rows - 1) * gap_;
}

QSize ChipGrid::sizeHint() const { return {minCell_ * 5 + gap_ * 4, heightForWidth(minCell_ * 5 + gap_ * 4)}; }

QSize ChipGrid::minimumSizeHint() const { return {minCell_, heightForWidth(minCell_)}; }

void ChipGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int cols = columns(width());
    const double cell = double(width() - (cols - 1) * gap_) / cols;
    const int height = rowHeight();
    for (int i = 0; i < static_cast<int>(children_.size()); ++i) {
        const int col = i % cols, row = i / cols;
        const int left = int(col * (cell + gap_));
        const int right = int(col * (cell + gap_) + cell);
        children_[i]->setGeometry(left, row * (height + gap_), right - left, height);
    }
}

// ---- AutoStopPicker ----

AutoStopPicker::AutoStopPicker(const Palette& p, PanelModel& model, AppSettings& settings, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings) {
    setObjectName("AutoStopPicker");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setFixedWidth(18);
    icon->setPixmap(Symbols::pixmap("timer", p.label, 16, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->addWidget(textLabel(qL("Automaatne lõpetamine"), 13, p.text, this));
    detail_ = textLabel({}, 11, p.why, this);
    detail_->setObjectName("autostop.detail");
    detail_->setWordWrap(true);
    words->addWidget(detail_);
    header->addLayout(words, 1);
    layout->addLayout(header);

    auto* grid = new ChipGrid(62, 4, this);
    grid->setObjectName("autostop.chips");
    off_ = new AutoStopChip(p, qL("Väljas"), grid);
    off_->setObjectName(QStringLiteral("autostop.Väljas"));
    grid->add(off_);
    connect(off_, &QAbstractButton::clicked, this, [this] { choose(std::nullopt); });
    for (const std::int64_t minutes : AutoStop::presets) {
        const QString label = qs(AutoStop::label(minutes));
        auto* chip = new AutoStopChip(p, label, grid);
        chip->setObjectName("autostop." + label);
        grid->add(chip);
        presets_.emplace_back(minutes, chip);
        connect(chip, &QAbstractButton::clicked, this, [this, minutes] { choose(minutes); });
    }
    other_ = new AutoStopChip(p, qL("Muu…"), grid);
    other_->setObjectName(QStringLiteral("autostop.Muu…"));
    grid->add(other_);
    connect(other_, &QAbstractButton::clicked, this, &AutoStopPicker::openCustom);
    layout->addWidget(grid);

    customGroup_ = new QWidget(this);
    customGroup_->setObjectName("autostop.custom");
    auto* group = new QVBoxLayout(customGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(6);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(6);
    hours_ = minutesField(p, "autostop.hours", customGroup_);
    hours_->setAccessibleName(qL("Tunnid"));
    minutes_ = minutesField(p, "autostop.minutes", customGroup_);
    minutes_->setAccessibleName(qL("Minutid"));
    auto* set = new PillButton(qL("Määra"), p.tileOn, p.onTile, 18, customGroup_);
    set->setObjectName("autostop.set");
    fields->addWidget(hours_);
    fields->addWidget(textLabel(QStringLiteral("h"), 13, p.label, customGroup_));
    fields->addWidget(minutes_);
    fields->addWidget(textLabel(QStringLiteral("min"), 13, p.label, customGroup_));
    fields->addWidget(set);
    fields->addStretch(1);
    group->addLayout(fields);
    problem_ = textLabel({}, 11.5, p.warn, customGroup_);
    problem_->setObjectName("autostop.problem");
    problem_->setWordWrap(true);
    group->addWidget(problem_);
    layout->addWidget(customGroup_);
    connect(set, &QAbstractButton::clicked, this, &AutoStopPicker::applyCustom);

    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

AutoStopPicker::~AutoStopPicker() { settings_.removeObserver(observer_); }

std::optional<std::int64_t> AutoStopPicker::current() const { return settings_.autoStopMinutes(); }

void AutoStopPicker::store(std::optional<std::int64_t> minutes) {
    // Through the controller, so everything that observes it is redrawn.
    if (RecorderModel* recorder = model_.recorder())
        recorder->setAutoStopMinutes(minutes);
    else
        settings_.autoStopMinutes.set(minutes);
}

void AutoStopPicker::refresh() {
    const auto minutes = current();
    detail_->setText(minutes ? qLf("Lõpetan %@ salvestamise järel; pausid ei loe", AutoStop::label(*minutes))
                             : qL("Väljas: salvestus kestab, kuni vajutad Lõpeta"));
    off_->setOn(!minutes && !custom_);
    bool preset = false;
    for (auto& [value, chip] : presets_) {
        chip->setOn(minutes == value && !custom_);
        preset = preset || minutes == value;
    }
    other_->setOn(custom_ || (minutes && !preset));
    customGroup_->setVisible(custom_);
    problem_->setVisible(refused_.has_value());
    if (refused_) problem_->setText(qs(AutoStop::problem(refused_->first, refused_->second).value_or("")));
}

void AutoStopPicker::choose(std::optional<std::int64_t> minutes) {
    custom_ = false;
    store(minutes);
    refresh();
}

void AutoStopPicker::openCustom() {
    custom_ = true;
    if (const auto minutes = current()) {
        hours_->setText(QString::number(*minutes / 60));
        minutes_->setText(QString::number(*minutes % 60));
    }
    refresh();
    hours_->setFocus();
}

void AutoStopPicker::applyCustom() {
    const std::string hours = hours_->text().toStdString();
    const std::string minutes = minutes_->text().toStdString();
    if (AutoStop::problem(hours, minutes)) {
        refused_.emplace(hours, minutes);
    } else {
        refused_.reset();
        if (const auto total = AutoStop::minutes(hours, minutes)) store(*total);
    }
    refresh();
}

}  // namespace korvanto
