#include "app/KorvantoUI/panel/RecordingView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <ctime>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/panel/PanelLogic.h"
#include "app/KorvantoApp/settings/Quality.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/TakeCards.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

// A filled circle of 10 × 10.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
    void setColour(const QColor& colour) {
        if (colour == colour_) return;
        colour_ = colour;
        setProperty("colour", colour.name());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(rect());
    }

private:
    QColor colour_;
};

QTime localTime(PanelModel::Date instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return QTime(parts.tm_hour, parts.tm_min);
}

// The overlays draw on display and area recordings only.
bool overlaysApply(RecordMode mode) { return mode == RecordMode::display || mode == RecordMode::area; }

}  // namespace

// ---- EndTimePicker ----

EndTimePicker::EndTimePicker(const Palette& p, PanelModel& model, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(model), close_(std::move(close)) {
    setObjectName("EndTimePicker");
    setFixedWidth(contentWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(textLabel(qL("Salvestus lõpeb ise"), 13, p.text, this, QFont::DemiBold));

    std::vector<PillButton*> quick;
    int width = 0;
    for (std::int64_t minutes : EndTime::quickChoices) {
        auto* button = new PillButton(qs(EndTime::quickTitle(minutes)), p.tile, p.text, 9, this);
        button->setObjectName(QStringLiteral("endTime.in%1").arg(minutes));
        connect(button, &QAbstractButton::clicked, this, [this, minutes] {
            model_.setStopAt(EndTime::in(minutes, model_.now()));
            close_();
        });
        width += button->sizeHint().width();
        quick.push_back(button);
    }
    width += 6 * static_cast<int>(quick.size() - 1);
    oneLine_ = width <= contentWidth;
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    for (std::size_t start = 0; start < quick.size(); start += oneLine_ ? quick.size() : 2) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        for (std::size_t i = start; i < std::min(quick.size(), start + (oneLine_ ? quick.size() : 2)); ++i)
            line->addWidget(quick[i]);
        line->addStretch(1);
        lines->addLayout(line);
    }
    layout->addLayout(lines);

    auto* clock = new QHBoxLayout;
    clock->setSpacing(8);
    clock->addWidget(textLabel(qL("Kell"), 13, p.label, this));
    time_ = new QTimeEdit(this);
    time_->setObjectName("endTime.clock");
    time_->setAccessibleName(qL("Lõpuaeg"));
    time_->setDisplayFormat(QStringLiteral("HH:mm"));
    time_->setFixedWidth(80);
    // The field shows the end time when one is set, else half an hour from now.
    time_->setTime(localTime(model_.stopAt().value_or(std::chrono::system_clock::now() + std::chrono::seconds(1800))));
    clock->addWidget(time_);
    auto* apply = new PillButton(qL("Määra"), p.tileOn, p.onTile, 12, this);
    apply->setObjectName("endTime.apply");
    connect(apply, &QAbstractButton::clicked, this, [this] {
        const QTime chosen = time_->time();
        model_.setStopAt(EndTime::at(chosen.isValid() ? chosen.hour() : 0, chosen.isValid() ? chosen.minute() : 0,
                                     model_.now()));
        close_();
    });
    clock->addWidget(apply);
    clock->addStretch(1);
    layout->addLayout(clock);

    QLabel* note = textLabel(qL("Fail pannakse kokku nagu Lõpeta-nupuga. Kuni selle ajani ei jää arvuti ega ekraan magama."),
                             12.5, p.why, this);
    note->setWordWrap(true);
    layout->addWidget(note);
    if (model_.stopAt()) {
        auto* clear = new PillButton(qL("Ära lõpeta ise"), p.tile, p.text, 10, this);
        clear->setObjectName("endTime.clear");
        connect(clear, &QAbstractButton::clicked, this, [this] {
            model_.setStopAt(std::nullopt);
            close_();
        });
        layout->addWidget(clear, 0, Qt::AlignLeft);
    }
}

// ---- EndTimeRow ----

EndTimeRow::EndTimeRow(const Palette& p, PanelModel& model, AppSettings& settings, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings) {
    setObjectName("EndTimeRow");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 5);
    layout->setSpacing(8);
    QLabel* caption = textLabel(qL("Lõpetan"), 14.5, p.label, this);
    caption->setFixedWidth(nameColumnWidth());
    layout->addWidget(caption);
    value_ = textLabel({}, 14.5, p.why, this);
    value_->setObjectName("endTime.value");
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value_->setWordWrap(true);  // a longer text ("does not stop by itself") takes a second line, not a cut
    layout->addWidget(value_, 1);
    button_ = new PillButton({}, p.tile, p.text, 10, this);
    button_->setObjectName("endTime.set");
    connect(button_, &QAbstractButton::clicked, this, &EndTimeRow::pressed);
    layout->addWidget(button_);
    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        if (f == PanelModel::Field::endTime || f == PanelModel::Field::phase) refresh();
    });
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

EndTimeRow::~EndTimeRow() {
    settings_.removeObserver(observer_);
    if (popover_) popover_->close();
}

void EndTimeRow::refresh() {
    const auto stopAt = model_.stopAt();
    const auto minutes = model_.autoStopMinutes();
    const QString text = qs(EndTime::text(stopAt, minutes, model_.now()));
    if (value_->text() != text) value_->setText(text);
    setTextColour(value_, stopAt || minutes ? p_.text : p_.why);
    const QString title = stopAt ? qL("Muuda") : qL("Määra lõpuaeg");
    if (button_->text() != title) {
        button_->setText(title);
        button_->setAccessibleName(title);
        button_->updateGeometry();
    }
}

void EndTimeRow::pressed() {
    if (!popover_) {
        open();
        return;
    }
    // Shown anew, with content built for the end time of now.
    popover_->close();
    QTimer::singleShot(50, this, [this] {
        if (!popover_) open();
    });
}

void EndTimeRow::open() {
    popover_ = new PanelPopover(p_, nullptr, button_);
    popover_->setObjectName("endTime.popover");
    QPointer<PanelPopover> weak = popover_;
    popover_->layout()->addWidget(new EndTimePicker(p_, model_, [weak] {
        if (weak) weak->close();
    }));
    popover_->layout()->setContentsMargins(14, 14, 14, 14);
    popover_->popUp();
}

// ---- ToolChip ----

ToolChip::ToolChip(const Palette& p, QString symbol, QString title, QString id, QWidget* parent)
    : QAbstractButton(parent), p_(p), symbol_(std::move(symbol)) {
    setObjectName(id);
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setOn(false);
}

void ToolChip::setOn(bool on) {
    on_ = on;
    setProperty("value", on ? qL("sees") : qL("väljas"));
    setAccessibleDescription(property("value").toString());
    update();
}

QSize ToolChip::sizeHint() const {
    const QFontMetrics metrics(pixelFont(12, QFont::Medium));
    return {metrics.horizontalAdvance(text()) + 13 + 4 + 20, metrics.height() + 10};
}

void ToolChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF bounds(rect());
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, on_ ? p_.tileOn : p_.tile);
    const QColor fg = on_ ? p_.onTile : p_.text;
    painter.drawPixmap(10, (height() - 13) / 2, Symbols::pixmap(symbol_, fg, 13, devicePixelRatioF()));
    painter.setPen(fg);
    painter.setFont(pixelFont(12, QFont::Medium));
    painter.drawText(rect().adjusted(27, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- LevelLine ----

LevelLine::LevelLine(const Palette& p, const QString& name, LevelBar::Source source, QWidget* parent)
    : QWidget(parent), p_(p) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 7);
    layout->setSpacing(8);
    QLabel* title = textLabel(name, 14.5, p.label, this);
    title->setFixedWidth(nameColumnWidth());
    layout->addWidget(title);
    text_ = new ElidedLabel(14.5, p.text, Qt::ElideRight, this);
    text_->setObjectName("value");
    layout->addWidget(text_, 1);
    bar_ = new LevelBar(p, source, this);
    bar_->setFixedSize(84, 8);
    layout->addWidget(bar_);
}

void LevelLine::set(const QString& text, bool on) {
    if (text != text_->fullText()) {
        text_->setFullText(text);
        text_->setToolTip(text);
    }
    if (on != on_) {
        on_ = on;
        bar_->configure(p_, on);
    }
}

void LevelLine::showLevels(const MeterLevels& levels) { bar_->showLevels(levels); }

QString LevelLine::text() const { return text_->fullText(); }

void LevelLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), p_.line);
}

// ---- RecordingView ----

RecordingView::RecordingView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings) {
    setObjectName("RecordingView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    auto* dot = new Dot(this);
    dot->setObjectName("rec.dot");
    dot_ = dot;
    status->addWidget(dot_);
    status_ = textLabel({}, 14.5, p.label, this);
    status_->setObjectName("rec.status");
    status->addWidget(status_);
    modeName_ = textLabel({}, 13, p.why, this);
    status->addWidget(modeName_);
    status->addStretch(1);
    size_ = new DigitLabel(14.5, QFont::Normal, p.why, this);
    size_->setObjectName("recorded.size");
    size_->setToolTip(qL("Salvestuse suurus kettal praegu"));
    status->addWidget(size_, 0, Qt::AlignBaseline);
    clock_ = new DigitLabel(30, QFont::Medium, p.text, this);
    clock_->setObjectName("rec.clock");
    clock_->setAccessibleName(qL("Kestus"));
    status->addWidget(clock_);
    layout->addLayout(status);
    layout->addSpacing(8);

    // Sampled at the controller's 0.1 s tick, with the clock: one repaint of the view per tick.
    waveform_ = new Waveform(p, [this] { return model_.levels(); }, this, Waveform::Pacing::owner);
    waveform_->setObjectName("rec.waveform");
    waveform_->setFixedHeight(34);
    layout->addWidget(waveform_);
    layout->addSpacing(8);

    mic_ = new LevelLine(p, qL("Mikrofon"), LevelBar::Source::mic, this);
    mic_->setObjectName("rec.mic");
    layout->addWidget(mic_);
    system_ = new LevelLine(p, qL("Arvuti heli"), LevelBar::Source::system, this);
    system_->setObjectName("rec.system");
    layout->addWidget(system_);
    endTime_ = new EndTimeRow(p, model, settings, this);
    layout->addWidget(endTime_);
    // One row per file of a take; nothing for a recording of one file.
    if (RecorderModel* recorder = model.recorder()) {
        layout->addWidget(new TakeRecordingRows(p, *recorder, this));
    } else {
        auto* takeRows = new QWidget(this);
        takeRows->setObjectName("TakeRecordingRows");
        takeRows->setFixedHeight(0);
        layout->addWidget(takeRows);
    }

    chips_ = new QWidget(this);
    chips_->setObjectName("rec.chips");
    auto* chipLayout = new QHBoxLayout(chips_);
    chipLayout->setContentsMargins(0, 10, 0, 0);
    chipLayout->setSpacing(6);
    clicks_ = new ToolChip(p, "cursorarrow.click.2", qL("Klikid"), "rec.clicks", chips_);
    keys_ = new ToolChip(p, "keyboard", qL("Klahvid"), "rec.keys", chips_);
    drawing_ = new ToolChip(p, "pencil.tip", qL("Joonistusriba"), "rec.drawbar", chips_);
    connect(clicks_, &QAbstractButton::clicked, this, [this] { settings_.showClicks.set(!settings_.showClicks()); });
    connect(keys_, &QAbstractButton::clicked, this, [this] { settings_.showKeys.set(!settings_.showKeys()); });
    connect(drawing_, &QAbstractButton::clicked, this, [this] { settings_.drawingBar.set(!settings_.drawingBar()); });
    for (ToolChip* chip : {clicks_, keys_, drawing_}) chipLayout->addWidget(chip);
    chipLayout->addStretch(1);
    layout->addWidget(chips_);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 12, 0, 0);
    controls->setSpacing(10);
    pause_ = new PillButton(qL("❚❚  Paus"), p.tile, p.text, 18, this);
    pause_->setObjectName("pause");
    // As wide as the wider of its two titles, so it never jumps.
    const int pausedWidth = PillButton(qL("▶  Jätka"), p.tile, p.text, 18).sizeHint().width();
    pause_->setMinimumWidth(std::max(pausedWidth, pause_->sizeHint().width()));
    stop_ = new PillButton(qL("■  Lõpeta"), p.red, QColor(Qt::white), 18, this);
    stop_->setObjectName("stop");
    stop_->setAccessibleName(qL("Lõpeta"));
    connect(pause_, &QAbstractButton::clicked, this, [this] { model_.togglePause(); });
    connect(stop_, &QAbstractButton::clicked, this, [this] { model_.stop(); });
    controls->addWidget(pause_);
    controls->addWidget(stop_);
    controls->addStretch(1);
    auto* hide = new FooterLink(p, "Peida paneel", "eye.slash", qL("Paneel tuleb tagasi tegumiriba ikoonist"), this);
    connect(hide, &QAbstractButton::clicked, this, [&shell] { shell.hidePanel(); });
    controls->addWidget(hide);
    layout->addLayout(controls);

    warnings_ = new QVBoxLayout;
    warnings_->setSpacing(0);
    layout->addLayout(warnings_);
    micNotice_ = symbolText("checkmark.circle.fill", {}, 13, p.green, this, &micNoticeText_);
    micNotice_->setObjectName("mic.back");
    micNotice_->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(micNotice_);
    protection_ = textLabel({}, 12.5, p.green, this);
    protection_->setObjectName("rec.protection");
    protection_->setAccessibleName(qL("Kaitse"));
    protection_->setContentsMargins(0, 8, 0, 0);
    // Its text changes every second or so: in a slot of its own, without a new layout each time.
    layout->addWidget(new LineSlot(protection_, this));

    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        switch (f) {
            case PanelModel::Field::phase: refresh(); break;
            case PanelModel::Field::elapsed:
                refreshClock();
                if (waveform_->isVisible()) waveform_->sample();
                break;
            case PanelModel::Field::live: refreshLive(); break;
            case PanelModel::Field::levels: refreshLevels(); break;
            default: break;
        }
    });
    observer_ = followSettings(settings_, this, [this] { refreshSettings(); });
    refresh();
}

RecordingView::~RecordingView() { settings_.removeObserver(observer_); }

void RecordingView::refresh() {
    refreshPhase();
    refreshClock();
    refreshLive();
    refreshLevels();
    refreshSettings();
}

void RecordingView::refreshPhase() {
    const bool paused = model_.phase() == PanelPhase::paused;
    static_cast<Dot*>(dot_)->setColour(paused ? p_.warn : p_.red);
    setTextIfChanged(status_, paused ? qL("Pausil") : qL("Salvestab"));
    waveform_->setPaused(paused);
    pause_->setText(paused ? qL("▶  Jätka") : qL("❚❚  Paus"));
    pause_->setAccessibleName(paused ? qL("Jätka") : qL("Paus"));
    refreshSettings();
    refreshLive();
}

void RecordingView::refreshClock() {
    clock_->setText(qs(RecorderModel::clockText(model_.elapsedSeconds())));
}

void RecordingView::refreshLive() {
    const bool paused = model_.phase() == PanelPhase::paused;
    size_->setText(qs(SizeEstimate::text(model_.recordedBytes())));
    mic_->set(qs(micLineText(model_.micOff(), model_.effectiveMicName())), !model_.micOff());
    system_->set(qs(model_.systemAudioValue()), model_.systemAudio());

    std::vector<std::string> lines = model_.liveWarnings();
    for (auto& line : model_.takeWarnings()) lines.push_back(std::move(line));
    if (lines != shownWarnings_) {
        shownWarnings_ = lines;
        while (QLayoutItem* item = warnings_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& line : lines) {
            QWidget* warning = symbolText("exclamationmark.triangle.fill", qs(line), 13, p_.warn, this);
            warning->setObjectName(qs(line));
            warning->setContentsMargins(0, 6, 0, 0);
            warnings_->addWidget(warning);
        }
    }
    const auto notice = model_.micNotice();
    micNotice_->setVisible(notice.has_value());
    setTextIfChanged(micNoticeText_, qs(notice.value_or("")));

    const auto age = model_.diskAge();
    const QString protection = qs(protectionLine(paused, age));
    if (protection_->text() != protection) {
        protection_->setText(protection);
        protection_->setAccessibleDescription(protection);
    }
    setTextColour(protection_, protectionWarns(paused, age) ? p_.warn : p_.green);
}

void RecordingView::refreshLevels() {
    const MeterLevels levels = model_.levels();
    mic_->showLevels(levels);
    system_->showLevels(levels);
}

void RecordingView::refreshSettings() {
    const bool paused = model_.phase() == PanelPhase::paused;
    setTextIfChanged(modeName_, QStringLiteral("· ") + qs(label(settings_.mode())));
    chips_->setVisible(overlaysApply(settings_.mode()));
    clicks_->setOn(settings_.showClicks());
    keys_->setOn(settings_.showKeys());
    drawing_->setOn(settings_.drawingBar());
    const auto pauseKey = settings_.hotkeyPause();
    pause_->setToolTip(pauseKey ? (paused ? qLf("Jätka (%@)", pauseKey->label()) : qLf("Paus (%@)", pauseKey->label()))
                                : QString());
    const auto recordKey = settings_.hotkeyRecord();
    stop_->setToolTip(recordKey ? qLf("Lõpeta (%@)", recordKey->label()) : QString());
}

}  // namespace korvanto
