#include "app/KorvantoUI/panel/PictureRows.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <string_view>

#include "app/KorvantoApp/pictures/PictureCountdown.h"
#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoApp/pictures/PictureTimer.h"
#include "app/KorvantoApp/pictures/SeriesPlan.h"
#include "app/KorvantoApp/pictures/ShutterSound.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

constexpr int kLabelColumn = 86;

// The row's name in the label column; `shrink` lets a long name (another language) shrink to 0.75 of
// its size before it is cut.
QLabel* columnLabel(const QString& text, qreal size, const QColor& colour, QWidget* parent, bool shrink = false) {
    QLabel* label = textLabel(text, size, colour, parent);
    label->setFixedWidth(kLabelColumn);
    if (shrink) {
        const int advance = QFontMetrics(label->font()).horizontalAdvance(text);
        if (advance > kLabelColumn) {
            const qreal scaled = std::max(0.75 * size, size * kLabelColumn / advance);
            label->setFont(pixelFont(scaled));
        }
    }
    return label;
}

QWidget* columnSpacer(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setFixedSize(kLabelColumn, 1);
    return spacer;
}

// A pill of a choice: `tileOn` with `onTile` when chosen, else `tile` with `text`; the chosen one
// carries "selected" and the value "valitud" (or `chosenValue`).
void showChosen(PillButton* pill, const Palette& p, bool chosen, const QString& chosenValue = {}) {
    pill->setColors(chosen ? p.tileOn : p.tile, chosen ? p.onTile : p.text);
    pill->setProperty("selected", chosen);
    pill->setProperty("value", chosen ? (chosenValue.isEmpty() ? qL("valitud") : chosenValue) : QString());
    pill->setAccessibleDescription(pill->property("value").toString());
}

QCheckBox* checkBox(const QString& text, qreal size, const Palette& p, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setFont(pixelFont(size));
    QPalette colours = box->palette();
    colours.setColor(QPalette::WindowText, p.text);
    colours.setColor(QPalette::ButtonText, p.text);
    colours.setColor(QPalette::Base, p.tile);
    colours.setColor(QPalette::Text, p.text);
    colours.setColor(QPalette::Highlight, p.tileOn);
    box->setPalette(colours);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

NumberField* numberField(const Palette& p, const QString& id, const QString& label, int width, QWidget* parent) {
    auto* field = new NumberField(parent);
    field->setObjectName(id);
    field->setAccessibleName(label);
    field->setFixedWidth(width);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setFont(pixelFont(13));
    field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;border-radius:5px;"
                                        "padding:1px 4px}")
                             .arg(p.tile.name(), p.text.name(), p.line.name()));
    return field;
}

QString number(std::int64_t value) { return QString::number(value); }

// On a drop-down's open list: every key pressed there is the list's own. Return chooses an entry and
// closes the list before the window's shortcuts are asked, so unclaimed it would reach the window's
// Return shortcut too (the panel's default action).
class ListKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) event->accept();
        return false;
    }
};

// A label that toggles a check box when clicked, for a check box text that wraps.
class ToggleLabel : public QLabel {
public:
    ToggleLabel(QCheckBox* box, QWidget* parent) : QLabel(parent), box_(box) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton) box_->click();
    }

private:
    QCheckBox* box_;
};

}  // namespace

// ---- NumberField ----

NumberField::NumberField(QWidget* parent) : QLineEdit(parent) {}

bool NumberField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Up || key == Qt::Key_Down) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void NumberField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (commit) commit();
            event->accept();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (step) step(event->key() == Qt::Key_Up ? 1 : -1);
            event->accept();
            return;
        default: QLineEdit::keyPressEvent(event);
    }
}

void NumberField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (commit) commit();
}

// ---- Stepper ----

Stepper::Stepper(const Palette& p, const QString& id, const QString& label, std::int64_t low, std::int64_t high,
                 QWidget* parent)
    : QWidget(parent), low_(low), high_(high), value_(low) {
    setObjectName(id);
    setAccessibleName(label);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto arrow = [&](Qt::ArrowType type, const char* suffix, int delta) {
        auto* button = new QToolButton(this);
        button->setObjectName(id + suffix);
        button->setArrowType(type);
        button->setAutoRaise(true);
        button->setAutoRepeat(true);
        button->setAutoRepeatDelay(400);
        button->setAutoRepeatInterval(60);
        button->setFixedSize(18, 12);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAccessibleName(label);
        QPalette colours = button->palette();
        colours.setColor(QPalette::ButtonText, p.text);
        colours.setColor(QPalette::WindowText, p.text);
        button->setPalette(colours);
        connect(button, &QToolButton::clicked, this, [this, delta] {
            const std::int64_t next = std::clamp(value_ + delta, low_, high_);
            if (next == value_) return;
            value_ = next;
            refresh();
            if (stepTo) stepTo(next);
        });
        layout->addWidget(button);
        return button;
    };
    up_ = arrow(Qt::UpArrow, ".up", 1);
    down_ = arrow(Qt::DownArrow, ".down", -1);
    refresh();
}

void Stepper::setValue(std::int64_t value) {
    value_ = std::clamp(value, low_, high_);
    refresh();
}

void Stepper::refresh() {
    up_->setEnabled(value_ < high_);
    down_->setEnabled(value_ > low_);
    setProperty("value", QString::number(value_));
}

// ---- FitBox ----

FitBox::FitBox(int rowSpacing, int columnSpacing, QWidget* parent)
    : QWidget(parent), rowSpacing_(rowSpacing), columnSpacing_(columnSpacing) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(rowSpacing);
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    layout_->addStretch(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void FitBox::add(QWidget* child) {
    layout_->insertWidget(static_cast<int>(children_.size()), child, 0, Qt::AlignLeft | Qt::AlignVCenter);
    children_.push_back(child);
}

bool FitBox::inRow() const { return layout_->direction() == QBoxLayout::LeftToRight; }

QSize FitBox::minimumSizeHint() const { return {0, sizeHint().height()}; }

void FitBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

bool FitBox::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) arrange();
    return handled;
}

void FitBox::arrange() {
    int needed = 0, shown = 0;
    for (QWidget* child : children_) {
        if (child->isHidden()) continue;
        needed += child->sizeHint().width();
        ++shown;
    }
    if (shown > 1) needed += rowSpacing_ * (shown - 1);
    const bool row = needed <= width();
    const auto direction = row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (layout_->direction() == direction) return;
    layout_->setDirection(direction);
    layout_->setSpacing(row ? rowSpacing_ : columnSpacing_);
    updateGeometry();
}

// ---- QuickPills ----

namespace {
constexpr int kPillSpacing = 4;
}

QuickPills::QuickPills(std::vector<PillButton*> pills, QWidget* parent) : QWidget(parent), pills_(std::move(pills)) {
    for (PillButton* pill : pills_) pill->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    arrange();
}

int QuickPills::fitting(const std::vector<int>& widths, int spacing, int available) {
    for (int count : {4, 3, 2}) {
        if (count > static_cast<int>(widths.size())) continue;
        int needed = spacing * (count - 1);
        for (int i = 0; i < count; ++i) needed += widths[static_cast<std::size_t>(i)];
        if (needed <= available) return count;
    }
    return 0;
}

QSize QuickPills::sizeHint() const {
    int width = 0, height = 0;
    for (PillButton* pill : pills_) {
        width += pill->sizeHint().width();
        height = std::max(height, pill->sizeHint().height());
    }
    if (!pills_.empty()) width += kPillSpacing * static_cast<int>(pills_.size() - 1);
    return {width, height};
}

QSize QuickPills::minimumSizeHint() const { return {0, sizeHint().height()}; }

void QuickPills::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void QuickPills::arrange() {
    std::vector<int> widths;
    for (PillButton* pill : pills_) widths.push_back(pill->sizeHint().width());
    shown_ = fitting(widths, kPillSpacing, width());
    int right = width();
    for (int i = static_cast<int>(pills_.size()) - 1; i >= 0; --i) {
        PillButton* pill = pills_[static_cast<std::size_t>(i)];
        const bool show = i < shown_;
        pill->setVisible(show);
        if (!show) continue;
        const QSize size = pill->sizeHint();
        right -= size.width();
        pill->setGeometry(right, (height() - size.height()) / 2, size.width(), size.height());
        right -= kPillSpacing;
    }
}

// ---- PictureRowBase ----

PictureRowBase::PictureRowBase(const Palette& p, AppSettings& settings, const QString& name, QWidget* parent)
    : QWidget(parent), p_(p), settings_(settings) {
    setObjectName(name);
}

PictureRowBase::~PictureRowBase() { settings_.removeObserver(observer_); }

void PictureRowBase::follow() {
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

void PictureRowBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), p_.line);
}

// ---- PictureFormatRow ----

PictureFormatRow::PictureFormatRow(const Palette& p, AppSettings& settings, QWidget* parent)
    : PictureRowBase(p, settings, "PictureFormatRow", parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 7, 0, 6);
    layout->setSpacing(8);
    layout->addWidget(columnLabel(qL("Vorming"), 14.5, p.label, this));
    hint_ = textLabel({}, 13, p.why, this);
    hint_->setObjectName("pictureFormat.hint");
    hint_->setWordWrap(true);
    layout->addWidget(hint_, 1);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(4);
    for (PictureFormat format : {PictureFormat::png, PictureFormat::jpg}) {
        const QString raw = qs(rawValue(format));
        auto* pill = new PillButton(raw.toUpper(), p.tile, p.text, 10, this);
        pill->setObjectName("pictureFormat." + raw);
        connect(pill, &QAbstractButton::clicked, this, [this, format] { settings_.pictureFormat.set(format); });
        pills->addWidget(pill);
        pills_.emplace_back(format, pill);
    }
    layout->addLayout(pills);
    follow();
}

void PictureFormatRow::refresh() {
    const PictureFormat current = settings_.pictureFormat();
    hint_->setText(current == PictureFormat::png ? qL("Terav, iga piksel täpselt") : qL("Väiksem fail, sobib saatmiseks"));
    for (auto& [format, pill] : pills_) showChosen(pill, p_, format == current);
}

// ---- PictureTimerRow ----

PictureTimerRow::PictureTimerRow(const Palette& p, AppSettings& settings, QWidget* parent)
    : PictureRowBase(p, settings, "PictureTimerRow", parent) {
    setToolTip(qL("Aeg klõpsust pildini: jõuad avada menüü või viia hiire nupule. Esc tühistab."));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 7, 0, 6);
    layout->setSpacing(4);

    auto* choices = new QHBoxLayout;
    choices->setSpacing(8);
    choices->addWidget(columnLabel(qL("Taimer"), 14.5, p.label, this, true));
    auto* pills = new QHBoxLayout;
    pills->setSpacing(4);
    for (int choice : PictureCountdown::choices) {
        auto* pill = new PillButton(choice == 0 ? qL("Väljas") : QStringLiteral("%1 s").arg(choice), p.tile, p.text, 9, this);
        pill->setObjectName(QStringLiteral("pictureDelay.%1").arg(choice));
        connect(pill, &QAbstractButton::clicked, this, [this, choice] {
            editing_ = false;
            // Leaving the field takes its text first; the choice then holds, as editing has ended.
            if (field_->hasFocus()) field_->clearFocus();
            settings_.pictureDelay.set(choice);
            refresh();
        });
        pills->addWidget(pill);
        choices_.emplace_back(choice, pill);
    }
    custom_ = new PillButton(qL("Oma…"), p.tile, p.text, 9, this);
    custom_->setObjectName("pictureDelay.custom");
    custom_->setAccessibleName(qL("Oma viivitus sekundites"));
    connect(custom_, &QAbstractButton::clicked, this, &PictureTimerRow::chooseCustom);
    pills->addWidget(custom_);
    choices->addLayout(pills);
    choices->addStretch(1);
    layout->addLayout(choices);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    second->addWidget(columnSpacer(this));
    auto* fit = new FitBox(10, 3, this);
    fit->setObjectName("pictureDelay.fit");
    editor_ = new QWidget(fit);
    editor_->setObjectName("pictureDelay.editor");
    auto* editor = new QHBoxLayout(editor_);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(5);
    editor->addWidget(textLabel(qL("Pilt"), 13, p.text, editor_));
    const QString secondsLabel = qL("Sekundeid klõpsust pildini");
    field_ = numberField(p, "pictureDelay.seconds", secondsLabel, 40, editor_);
    field_->commit = [this] { commit(); };
    field_->step = [this](int delta) {
        commit();
        setCustom(settings_.pictureCustomDelay() + delta);
    };
    editor->addWidget(field_);
    stepper_ = new Stepper(p, "pictureDelay.stepper", secondsLabel, PictureCountdown::minCustom,
                           PictureCountdown::maxCustom, editor_);
    stepper_->stepTo = [this](std::int64_t value) { setCustom(value); };
    editor->addWidget(stepper_);
    editor->addWidget(textLabel(qL("s pärast klõpsu"), 13, p.text, editor_));
    fit->add(editor_);
    hint_ = textLabel({}, 12, p.why, fit);
    hint_->setObjectName("pictureDelay.hint");
    fit->add(hint_);
    second->addWidget(fit, 1);
    layout->addLayout(second);

    field_->setText(number(settings_.pictureCustomDelay()));
    follow();
}

bool PictureTimerRow::customActive() const { return editing_ || PictureCountdown::isCustom(settings_.pictureDelay()); }

void PictureTimerRow::refresh() {
    const bool active = customActive();
    const std::int64_t delay = settings_.pictureDelay();
    for (auto& [choice, pill] : choices_) showChosen(pill, p_, !active && choice == delay);
    showChosen(custom_, p_, active, qLf("%@ s, valitud", delay));
    editor_->setVisible(active);
    stepper_->setValue(settings_.pictureCustomDelay());
    if (!field_->hasFocus()) field_->setText(number(settings_.pictureCustomDelay()));
    hint_->setText(qs(PictureCountdown::hint(delay, settings_.mode())));
}

void PictureTimerRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown anew: the editor stays only for a stored custom delay.
    editing_ = false;
    field_->setText(number(settings_.pictureCustomDelay()));
    refresh();
}

void PictureTimerRow::chooseCustom() {
    editing_ = true;
    const std::int64_t custom = settings_.pictureCustomDelay();
    settings_.pictureDelay.set(custom);
    field_->setText(number(custom));
    refresh();
    // The field takes the keyboard once the editor is on screen.
    QTimer::singleShot(0, field_, [field = field_] {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    });
}

void PictureTimerRow::commit() {
    if (const auto seconds = PictureCountdown::parseCustom(field_->text().toStdString())) {
        settings_.pictureCustomDelay.set(*seconds);
        if (editing_ || PictureCountdown::isCustom(settings_.pictureDelay())) settings_.pictureDelay.set(*seconds);
    }
    field_->setText(number(settings_.pictureCustomDelay()));
    refresh();
}

void PictureTimerRow::setCustom(std::int64_t seconds) {
    const int clamped = PictureCountdown::clampCustom(seconds);
    settings_.pictureCustomDelay.set(clamped);
    settings_.pictureDelay.set(clamped);
    editing_ = true;
    field_->setText(number(clamped));
    refresh();
}

// ---- PictureSeriesRow ----

PictureSeriesRow::PictureSeriesRow(const Palette& p, AppSettings& settings, QWidget* parent)
    : PictureRowBase(p, settings, "PictureSeriesRow", parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 7, 0, 6);
    layout->setSpacing(6);

    auto* main = new QHBoxLayout;
    main->setSpacing(8);
    main->addWidget(columnLabel(qL("Sari"), 14.5, p.label, this));
    on_ = checkBox(qL("Pilt iga"), 13, p, this);
    on_->setObjectName("series.on");
    on_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(on_, &QCheckBox::clicked, this, [this](bool on) { settings_.seriesOn.set(on); });
    main->addWidget(on_);
    const QString secondsLabel = qL("Sekundeid piltide vahel");
    field_ = numberField(p, "series.seconds", secondsLabel, 52, this);
    field_->commit = [this] { commit(); };
    field_->step = [this](int delta) {
        commit();
        settings_.seriesInterval.set(SeriesPlan::clampInterval(settings_.seriesInterval() + delta));
    };
    main->addWidget(field_);
    stepper_ = new Stepper(p, "series.stepper", secondsLabel, SeriesPlan::minInterval, SeriesPlan::maxInterval, this);
    stepper_->stepTo = [this](std::int64_t value) { settings_.seriesInterval.set(value); };
    main->addWidget(stepper_);
    main->addWidget(textLabel(QStringLiteral("s"), 13, p.text, this));
    main->addSpacing(4);
    std::vector<PillButton*> pills;
    for (int seconds : SeriesPlan::quickChoices()) {
        auto* pill = new PillButton(QStringLiteral("%1 s").arg(seconds), p.tile, p.text, 8, this);
        pill->setObjectName(QStringLiteral("series.quick.%1").arg(seconds));
        connect(pill, &QAbstractButton::clicked, this, [this, seconds] {
            settings_.seriesInterval.set(seconds);
            settings_.seriesOn.set(true);
        });
        pills.push_back(pill);
        quick_.emplace_back(seconds, pill);
    }
    auto* tail = new QuickPills(std::move(pills), this);
    tail->setObjectName("series.quick");
    main->addWidget(tail, 1);
    layout->addLayout(main);

    endLine_ = new QWidget(this);
    auto* end = new QHBoxLayout(endLine_);
    end->setContentsMargins(0, 0, 0, 0);
    end->setSpacing(8);
    end->addWidget(columnLabel(qL("Lõpp"), 13, p.label, endLine_));
    stop_ = new QComboBox(endLine_);
    stop_->setObjectName("series.stop");
    stop_->setAccessibleName(qL("Millal sari lõpeb"));
    stop_->setFixedWidth(150);
    stop_->setFont(pixelFont(13));
    {
        QPalette colours = stop_->palette();
        colours.setColor(QPalette::Button, p.tile);
        colours.setColor(QPalette::ButtonText, p.text);
        colours.setColor(QPalette::Base, p.bg);
        colours.setColor(QPalette::Text, p.text);
        colours.setColor(QPalette::Window, p.bg);
        colours.setColor(QPalette::WindowText, p.text);
        stop_->setPalette(colours);
    }
    stop_->addItem(qL("lõpetan ise"), static_cast<int>(SeriesStop::never));
    stop_->addItem(qL("piltide arvu järgi"), static_cast<int>(SeriesStop::count));
    stop_->addItem(qL("aja järgi"), static_cast<int>(SeriesStop::minutes));
    connect(stop_, &QComboBox::activated, this,
            [this](int index) { settings_.seriesStop.set(static_cast<SeriesStop>(stop_->itemData(index).toInt())); });
    stop_->view()->installEventFilter(new ListKeys(stop_));
    end->addWidget(stop_);
    // A typed number, its arrows and its unit: the field keeps its width whatever the number, so the
    // arrows stay under the pointer while they repeat.
    auto counter = [&](const QString& id, std::int64_t low, std::int64_t high, Counter& c,
                       std::function<void(std::int64_t)> store, std::optional<int> (*parse)(std::string_view)) {
        auto* box = new QWidget(endLine_);
        box->setObjectName(id);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        c.field = numberField(p, id + ".field", {}, 56, box);
        c.field->commit = [this, &c, store, parse] {
            if (const auto value = parse(c.field->text().toStdString())) store(*value);
            refresh();
            c.field->setText(number(c.stepper->value()));  // what was kept, also for text that reads as no number
        };
        c.field->step = [&c, store](int delta) {
            c.field->commit();
            c.stepper->setValue(c.stepper->value() + delta);  // within its range
            store(c.stepper->value());
            c.field->setText(number(c.stepper->value()));
        };
        row->addWidget(c.field);
        c.stepper = new Stepper(p, id + ".stepper", {}, low, high, box);
        c.stepper->stepTo = [store](std::int64_t value) { store(value); };
        row->addWidget(c.stepper);
        c.unit = textLabel({}, 13, p.text, box);
        c.unit->setObjectName(id + ".unit");
        row->addWidget(c.unit);
        end->addWidget(box);
        return box;
    };
    count_ = counter("series.count", SeriesPlan::minCount, SeriesPlan::maxCount, countEdit_,
                     [this](std::int64_t value) { settings_.seriesCount.set(SeriesPlan::clampCount(value)); },
                     &SeriesPlan::parseCount);
    minutes_ = counter("series.minutes", SeriesPlan::minMinutes, SeriesPlan::maxMinutes, minutesEdit_,
                       [this](std::int64_t value) { settings_.seriesMinutes.set(SeriesPlan::clampMinutes(value)); },
                       &SeriesPlan::parseMinutes);
    end->addStretch(1);
    layout->addWidget(endLine_);

    planLine_ = new QWidget(this);
    auto* plan = new QHBoxLayout(planLine_);
    plan->setContentsMargins(0, 0, 0, 0);
    plan->setSpacing(8);
    plan->addWidget(columnSpacer(planLine_));
    auto* planColumn = new QVBoxLayout;
    planColumn->setSpacing(3);
    sentence_ = textLabel({}, 12, p.why, planLine_);
    sentence_->setObjectName("series.sentence");
    sentence_->setWordWrap(true);
    planColumn->addWidget(sentence_);
    awake_ = checkBox(qL("Hoia Mac ja ekraan sarja ajal ärkvel"), 12, p, planLine_);
    awake_->setObjectName("series.awake");
    awake_->setToolTip(qL("Kui ekraan on unerežiimis, pilte ei tehta: vahelejäänud pildid loetakse kokku ja näidatakse lõpus."));
    connect(awake_, &QCheckBox::clicked, this, [this](bool on) { settings_.seriesKeepAwake.set(on); });
    planColumn->addWidget(awake_);
    plan->addLayout(planColumn, 1);
    layout->addWidget(planLine_);

    field_->setText(number(settings_.seriesInterval()));
    follow();
}

void PictureSeriesRow::refresh() {
    const bool on = settings_.seriesOn();
    const std::int64_t interval = settings_.seriesInterval();
    on_->setChecked(on);
    if (!field_->hasFocus()) field_->setText(number(interval));
    stepper_->setValue(interval);
    for (auto& [seconds, pill] : quick_) showChosen(pill, p_, seconds == interval);
    endLine_->setVisible(on);
    planLine_->setVisible(on);

    const SeriesStop stop = settings_.seriesStop();
    stop_->setCurrentIndex(stop_->findData(static_cast<int>(stop)));
    count_->setVisible(stop == SeriesStop::count);
    minutes_->setVisible(stop == SeriesStop::minutes);
    const int pictures = SeriesPlan::clampCount(settings_.seriesCount());
    const int minutes = SeriesPlan::clampMinutes(settings_.seriesMinutes());
    countEdit_.show(pictures, pictures == 1 ? qL("pilt") : qL("pilti"), qs(PictureSeries::pictures(pictures)));
    minutesEdit_.show(minutes, QStringLiteral("min"), QStringLiteral("%1 min").arg(minutes));
    sentence_->setText(qs(SeriesStart::plan(settings_).sentence(settings_.pictureDelay())));
    awake_->setChecked(settings_.seriesKeepAwake());
}

void PictureSeriesRow::Counter::show(int value, const QString& unitText, const QString& name) {
    if (!field->hasFocus()) field->setText(number(value));
    stepper->setValue(value);
    unit->setText(unitText);
    field->setAccessibleName(name);
    stepper->setAccessibleName(name);
}

void PictureSeriesRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->setText(number(settings_.seriesInterval()));
    countEdit_.field->setText(number(SeriesPlan::clampCount(settings_.seriesCount())));
    minutesEdit_.field->setText(number(SeriesPlan::clampMinutes(settings_.seriesMinutes())));
}

void PictureSeriesRow::commit() {
    if (const auto seconds = SeriesPlan::parseInterval(field_->text().toStdString())) {
        settings_.seriesInterval.set(*seconds);
        settings_.seriesOn.set(true);
    }
    field_->setText(number(settings_.seriesInterval()));
    refresh();
}

// ---- PictureMarkupRow ----

PictureMarkupRow::PictureMarkupRow(const Palette& p, AppSettings& settings, QWidget* parent)
    : PictureRowBase(p, settings, "PictureMarkupRow", parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 7);
    layout->setSpacing(8);
    layout->addWidget(columnLabel(qL("Märkmed"), 14.5, p.label, this, true));
    const QString text = qL("Lisa pärast pildistamist nooled, kastid, tekst");
    box_ = checkBox({}, 13, p, this);
    box_->setObjectName("pictureMarkup.toggle");
    box_->setAccessibleName(text);
    box_->setToolTip(qL("Pärast pildistamist avaneb aken: lisa nooled, kastid ja tekst. Valmis salvestab sama faili üle."));
    connect(box_, &QCheckBox::clicked, this, [this](bool on) { settings_.pictureMarkup.set(on); });
    layout->addWidget(box_, 0, Qt::AlignTop);
    auto* words = new ToggleLabel(box_, this);
    words->setObjectName("pictureMarkup.text");
    words->setText(text);
    words->setTextFormat(Qt::PlainText);
    words->setFont(pixelFont(13));
    words->setWordWrap(true);
    words->setToolTip(box_->toolTip());
    setTextColour(words, p.text);
    layout->addWidget(words, 1);
    follow();
}

void PictureMarkupRow::refresh() { box_->setChecked(settings_.pictureMarkup()); }

// ---- ShutterSoundRow ----

ShutterSoundRow::ShutterSoundRow(const Palette& p, AppSettings& settings, std::function<void()> play, QWidget* parent)
    : PictureRowBase(p, settings, "ShutterSoundRow", parent), play_(play ? std::move(play) : [] { ShutterSound::play(); }) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 7);
    layout->setSpacing(8);
    layout->addWidget(columnLabel(qL("Heli"), 14.5, p.label, this));
    box_ = checkBox(qL("Katiku heli pildistamisel"), 13, p, this);
    box_->setObjectName("shutterSound.toggle");
    connect(box_, &QCheckBox::clicked, this, [this](bool on) {
        settings_.shutterSound.set(on);
        if (on) play_();
    });
    layout->addWidget(box_);
    layout->addStretch(1);
    follow();
}

void ShutterSoundRow::refresh() { box_->setChecked(settings_.shutterSound()); }

}  // namespace korvanto
