#include "app/KorvantoUI/panel/SeriesFooter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {
namespace {

QPushButton* link(const Palette& p, const QString& text, const QString& id, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    button->setFlat(true);
    button->setFont(pixelFont(12.5));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(
        QStringLiteral("QPushButton{border:none;color:%1;text-align:left;padding:0}").arg(p.tileOn.name()));
    return button;
}

}  // namespace

SeriesFooter::SeriesFooter(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files,
                           QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings), shell_(shell), files_(std::move(files)) {
    setObjectName("SeriesFooter");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const QColor white(Qt::white);

    stop_ = new PillButton(qL("Lõpeta sari"), p.red, white, 18, this);
    stop_->setObjectName("series.stopButton");
    stop_->setSymbol("stop.fill");
    connect(stop_, &QAbstractButton::clicked, this, [this] { shell_.stopSeries(); });
    layout->addWidget(stop_);
    status_ = new DigitLabel(12.5, QFont::Normal, p.text, this);
    status_->setObjectName("series.status");
    layout->addWidget(status_);
    folder_ = link(p, qL("Ava kaust"), "series.folder", this);
    connect(folder_, &QAbstractButton::clicked, this, [this] {
        if (series_ && series_->folder() && files_.reveal) files_.reveal({*series_->folder()});
    });
    layout->addWidget(folder_);

    start_ = new PillButton({}, p.red, white, 18, this);
    start_->setObjectName("series.start");
    start_->setSymbol("photo.stack");
    connect(start_, &QAbstractButton::clicked, this, [this] { shell_.startSeries(); });
    layout->addWidget(start_);
    noteColumn_ = new QWidget(this);
    auto* column = new QVBoxLayout(noteColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    note_ = textLabel({}, 12.5, p.why, noteColumn_);
    note_->setObjectName("series.note");
    note_->setWordWrap(true);
    column->addWidget(note_);
    lastFolder_ = link(p, qL("Ava kaust"), "series.lastFolder", noteColumn_);
    connect(lastFolder_, &QAbstractButton::clicked, this, [this] {
        if (shell_.seriesLastFolder() && files_.reveal) files_.reveal({*shell_.seriesLastFolder()});
    });
    column->addWidget(lastFolder_, 0, Qt::AlignLeft);
    layout->addWidget(noteColumn_, 1);
    layout->addStretch(0);

    connect(&model_, &PanelModel::changed, this, [this](PanelModel::Field f) {
        if (f == PanelModel::Field::setup || f == PanelModel::Field::phase) refresh();
    });
    connect(&shell_, &Shell::changed, this, [this](Shell::Field f) {
        if (f == Shell::Field::seriesEndText || f == Shell::Field::seriesLastFolder) refresh();
    });
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

SeriesFooter::~SeriesFooter() { settings_.removeObserver(observer_); }

void SeriesFooter::followSeries() {
    auto* series = qobject_cast<PictureSeries*>(shell_.series);
    if (series == series_.data()) return;
    disconnect(seriesConnection_);
    series_ = series;
    if (series) seriesConnection_ = connect(series, &ObservableModel::anyChanged, this, &SeriesFooter::refresh);
}

bool SeriesFooter::running() const { return series_ ? series_->isRunning() : model_.pictureSeriesRunning(); }

void SeriesFooter::refresh() {
    followSeries();
    const bool isRunning = running();
    stop_->setVisible(isRunning);
    status_->setVisible(isRunning);
    folder_->setVisible(isRunning && series_ && series_->folder());
    if (isRunning && series_) {
        status_->setText(qs(series_->statusText()));
        status_->updateGeometry();
    }

    const RecordMode mode = settings_.mode();
    start_->setVisible(!isRunning);
    start_->setText(mode == RecordMode::area ? qL("Vali ala ja alusta") : qL("Alusta sarja"));
    start_->setAccessibleName(start_->text());
    start_->setEnabled(model_.canRecord() && !model_.displaysEmpty() &&
                       (mode != RecordMode::window || model_.windowChosen()));
    start_->updateGeometry();
    noteColumn_->setVisible(!isRunning);
    const auto& endText = shell_.seriesEndText();
    note_->setText(endText ? qs(*endText) : qL("Pildid lähevad salvestuste kausta, iga sari oma kausta"));
    setTextColour(note_, endText ? p_.text : p_.why);
    lastFolder_->setVisible(!isRunning && endText && shell_.seriesLastFolder());
}

QAbstractButton* SeriesFooter::defaultButton() const {
    if (running()) return stop_;
    return start_->isEnabled() ? start_ : nullptr;
}

}  // namespace korvanto
