#include "app/KorvantoUI/zoom/ZoomEditorParts.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/zoom/ZoomEditorView.h"

namespace korvanto {

namespace {

using Kind = ZoomEditorModel::Export::Kind;

// "1.25", "1.5", "1.8", "2.0": the shortest form with at least one fraction digit.
std::string levelId(double level) {
    std::string text = formatC("%.2f", level);
    while (text.size() > 3 && text.back() == '0') text.pop_back();
    return text;
}

QToolButton* symbolButton(const Palette& p, const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(Symbols::icon(symbol, p.label));
    button->setIconSize(QSize(14, 14));
    button->setAutoRaise(true);
    button->setStyleSheet("QToolButton { border: none; background: transparent; }");
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}


}  // namespace

// ---- ZoomChip ----

ZoomChip::ZoomChip(const Palette& p, const QString& text, int hPad, QWidget* parent)
    : QAbstractButton(parent), p_(p), hPad_(hPad) {
    setText(text);
    setFont(pixelFont(11.5));
    setCursor(Qt::PointingHandCursor);
    setProperty("selected", false);
}

void ZoomChip::setSelected(bool selected) {
    selected_ = selected;
    setProperty("selected", selected);
    QFont f = font();
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    setFont(f);
    updateGeometry();
    update();
}

void ZoomChip::setSofter(bool softer) {
    softer_ = softer;
    update();
}

QSize ZoomChip::sizeHint() const {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    const QFontMetrics m(f);
    return {m.horizontalAdvance(text()) + 2 * hPad_, m.height() + 8};
}

void ZoomChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(path, selected_ ? p_.tileOn : p_.tile);
    painter.setPen(selected_ ? p_.onTile : p_.text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (softer_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(p_.warn);
        painter.drawEllipse(QRectF(width() - 7, 2, 5, 5));
    }
}

// ---- ZoomBlockRow ----

ZoomBlockRow::ZoomBlockRow(ZoomEditorView& view, const std::string& id, QWidget* parent)
    : QWidget(parent), view_(view), id_(id) {
    const Palette& p = view.colours();
    setFixedHeight(ZoomEditorView::rowHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);

    on_ = new QCheckBox(line);
    connect(on_, &QCheckBox::clicked, this, [this](bool checked) { view_.model().setEnabled(id_, checked); });
    row->addWidget(on_);

    auto* seek = new QPushButton(line);
    seek->setFlat(true);
    seek->setAutoDefault(false);
    seek->setFixedWidth(110);
    seek->setFont(pixelFont(13));
    seek->setStyleSheet("QPushButton { text-align: left; border: none; padding: 0; }");
    seek->setToolTip(qL("Näita eelvaates"));
    connect(seek, &QPushButton::clicked, this, [this] { view_.seek(start_); });
    seek_ = seek;
    row->addWidget(seek);

    times_ = symbolButton(p, "clock.arrow.2.circlepath", qL("Muuda suumi algust ja lõppu"), line);
    connect(times_, &QToolButton::clicked, this, [this] { view_.openTimes(id_, times_); });
    row->addWidget(times_);

    auto* chips = new QWidget(line);
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(3);
    for (double level : ZoomPolicy::levels) {
        auto* chip = new ZoomChip(p, qs(ZoomEditorModel::levelText(level)), 7, chips);
        connect(chip, &ZoomChip::clicked, this, [this, level] { view_.model().setLevel(id_, level); });
        chipRow->addWidget(chip);
        chips_.push_back(chip);
    }
    row->addWidget(chips);

    softNote_ = textLabel(qL("pehmem"), 11, p.warn, line);
    row->addWidget(softNote_);
    row->addStretch(1);
    delete_ = symbolButton(p, "trash", qL("Kustuta suum"), line);
    connect(delete_, &QToolButton::clicked, this, [this] { view_.model().deleteBlock(id_); });
    row->addWidget(delete_);
    column->addWidget(line, 1);

    auto* separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette sp = separator->palette();
    sp.setColor(QPalette::Window, p.line);
    separator->setPalette(sp);
    column->addWidget(separator);
}

QWidget* ZoomBlockRow::timesButton() const { return times_; }

void ZoomBlockRow::update(int index, const ZoomBlock& block) {
    const Palette& p = view_.colours();
    const ZoomEditorModel& model = view_.model();
    const std::string prefix = "zoom.block." + std::to_string(index);
    const bool exporting = model.isExporting();
    const std::string range = ZoomEditorModel::rangeText(block);
    start_ = block.start;

    on_->setObjectName(qs(prefix + ".on"));
    on_->setChecked(block.enabled);
    on_->setEnabled(!exporting);
    on_->setAccessibleName(qLf("Suum %@", range));

    seek_->setObjectName(qs(prefix + ".seek"));
    seek_->setText(qs(range));
    seek_->setStyleSheet(QString("QPushButton { text-align: left; border: none; padding: 0; color: %1; }")
                             .arg(colourCss(block.enabled ? p.text : p.why)));
    times_->setObjectName(qs(prefix + ".times"));
    times_->setEnabled(!exporting);
    delete_->setObjectName(qs(prefix + ".delete"));
    delete_->setEnabled(!exporting);

    const double limit = std::max(model.sharpLimit(), 1.5) + 1e-9;
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const double level = ZoomPolicy::levels[i];
        const bool softer = level > limit;
        ZoomChip* chip = chips_[i];
        chip->setObjectName(qs(prefix + ".level." + levelId(level)));
        chip->setSelected(std::abs(block.level - level) < 1e-9);
        chip->setSofter(softer);
        chip->setToolTip(softer ? qL("pehmem") : QString());
        chip->setAccessibleName(qs(ZoomEditorModel::levelText(level) + (softer ? ", " + L("pehmem") : "")));
        chip->setEnabled(!exporting);
    }
    softNote_->setVisible(block.level > limit);
}

// ---- ZoomExportFooter ----

ZoomExportFooter::ZoomExportFooter(ZoomEditorView& view, QWidget* parent)
    : ExportFooter(view.colours(), "zoom", 12, 8, parent), view_(view) {
    auto* play = pill(qL("Esita"), "play", done_);
    connect(play, &PillButton::clicked, this, [this] {
        const auto& state = view_.model().exportState();
        if (state.kind == Kind::done)
            QDesktopServices::openUrl(QUrl::fromLocalFile(qs(std::filesystem::absolute(state.file).string())));
    });
    PillButton* reveal = revealPill();
    doneClose_ = pill(qL("Sulge"), "close", done_);
    connect(doneClose_, &PillButton::clicked, &view_, &QDialog::reject);
    doneRow_->addWidget(play);
    doneRow_->addWidget(reveal);
    doneRow_->addWidget(doneClose_);

    close_ = pill(qL("Sulge"), "close", actions_);
    connect(close_, &PillButton::clicked, &view_, &QDialog::reject);
    actionRow_->addWidget(close_);
    formats_ = new QWidget(actions_);
    formats_->setToolTip(qL("Valik jääb meelde: iga järgmine eksport tehakse samas vormingus."));
    auto* formatRow = new QHBoxLayout(formats_);
    formatRow->setContentsMargins(0, 0, 0, 0);
    formatRow->setSpacing(3);
    formatRow->addWidget(textLabel(qL("Vorming"), 12, p_.label, formats_));
    mp4_ = new ZoomChip(p_, "mp4", 8, formats_);
    mp4_->setObjectName("zoom.format.mp4");
    mov_ = new ZoomChip(p_, "mov", 8, formats_);
    mov_->setObjectName("zoom.format.mov");
    connect(mp4_, &ZoomChip::clicked, this, [this] { view_.setExportFormat("mp4"); });
    connect(mov_, &ZoomChip::clicked, this, [this] { view_.setExportFormat("mov"); });
    formatRow->addWidget(mp4_);
    formatRow->addWidget(mov_);
    actionRow_->addWidget(formats_);
    export_ = new PillButton(qL("Ekspordi"), p_.tileOn, p_.onTile, 14, actions_);
    export_->setObjectName("zoom.export");
    connect(export_, &PillButton::clicked, this, [this] {
        view_.pausePreview();
        view_.model().startExport(view_.exportFormat());
    });
    actionRow_->addWidget(export_);
    refresh();
}

const ExportFooter::Export& ZoomExportFooter::exportState() const { return view_.model().exportState(); }

QString ZoomExportFooter::doneText(const std::filesystem::path& file) const {
    return qLf("Valmis: %@", file.filename().string());
}

void ZoomExportFooter::cancelExport() { view_.model().cancelExport(); }

void ZoomExportFooter::refresh() {
    const ZoomEditorModel& model = view_.model();
    if (!showState(model.exportState(), model.exportPass())) return;
    const bool ready = model.phase().kind == ZoomEditorModel::Phase::Kind::ready;
    formats_->setVisible(ready);
    export_->setVisible(ready);
    if (!ready) {
        showNewFile(std::nullopt);
        return;
    }
    const std::string format = view_.exportFormat();
    showNewFile(ZoomExporter::destination(model.source(), ZoomEditorModel::fileSuffix(), format));
    mp4_->setSelected(format == "mp4");
    mov_->setSelected(format == "mov");
    export_->setEnabled(model.enabledCount() > 0);
}

}  // namespace korvanto
