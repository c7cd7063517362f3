#include "app/KorvantoUI/zoom/ZoomEditorView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/editors/SheetLines.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/InfoDot.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/VideoPlayerWidget.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/zoom/ZoomEditorParts.h"
#include "core/zoom/ZoomRenderer.h"

namespace korvanto {

namespace {

using PhaseKind = ZoomEditorModel::Phase::Kind;

QLabel* sheetLabel(const QString& text, qreal size, const QColor& colour, QWidget* parent, bool wrap = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(size));
    label->setWordWrap(wrap);
    label->setStyleSheet(QString("QLabel { color: %1; }").arg(colourCss(colour)));
    return label;
}

// One line of the start/end popover: title, value, and a stepper of ±0.5 s from the shown value.
QWidget* edgeLine(const Palette& p, const QString& title, const std::string& id, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = sheetLabel(title, 13, p.text, line);
    name->setFixedWidth(50);
    auto* value = sheetLabel({}, 13, p.text, line);
    value->setObjectName(qs(id + ".value"));
    value->setFixedWidth(70);
    row->addWidget(name);
    row->addWidget(value);
    row->addStretch(1);
    auto* stepper = new QWidget(line);
    stepper->setObjectName(qs(id));
    stepper->setAccessibleName(title);
    auto* arrows = new QVBoxLayout(stepper);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (const char* which : {"increment", "decrement"}) {
        auto* arrow = new QToolButton(stepper);
        arrow->setObjectName(which);
        arrow->setArrowType(std::string_view(which) == "increment" ? Qt::UpArrow : Qt::DownArrow);
        arrow->setFixedSize(18, 11);
        arrows->addWidget(arrow);
    }
    row->addWidget(stepper);
    return line;
}

// Room kept for the window manager's frame around the sheet.
constexpr int kFrameAllowance = 48;

}  // namespace

ZoomEditorView::ZoomEditorView(const Palette& p, const QString& name, std::unique_ptr<ZoomEditorModel> model,
                               DefaultsStore& preferences, Exported onExported, QWidget* parent)
    : QDialog(parent), p_(p), model_(std::move(model)), preferences_(preferences), onExported_(std::move(onExported)) {
    setObjectName("sheet.zoom");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qLf("Lisa suumid: %@", name.toStdString()));
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, p.bg);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->setSizeConstraint(QLayout::SetFixedSize);

    column->addWidget(sheetTitle(p, qLf("Lisa suumid: %@", name.toStdString()), sheetWidth - 40, "zoom.title", this));

    loading_ = sheetLabel(qL("Loen logi…"), 13, p.why, this);
    loading_->setObjectName("zoom.loading");
    column->addWidget(loading_);

    unavailable_ = unavailableLine(p, "zoom.unavailable", &unavailableText_, this);
    column->addWidget(unavailable_);

    editor_ = new QWidget(this);
    auto* section = new QVBoxLayout(editor_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(12);
    player_ = new VideoPlayerWidget(p, editor_);
    player_->setObjectName("zoom.preview");
    player_->setFixedSize(sheetWidth - 40, 300);
    section->addWidget(player_);

    auto* densityRow = new QHBoxLayout();
    densityRow->setSpacing(6);
    densityRow->addWidget(sheetLabel(qL("Suume"), 13, p.text, editor_));
    std::vector<Segmented::Option> options;
    for (auto d : ZoomPlanner::allDensities)
        options.push_back({QVariant(static_cast<int>(d)), qs(ZoomEditorModel::densityLabel(d))});
    density_ = new Segmented(p, std::move(options), editor_);
    density_->setObjectName("zoom.density");
    connect(density_, &Segmented::chosen, this,
            [this](const QVariant& value) { model_->setDensity(static_cast<ZoomPlanner::Density>(value.toInt())); });
    densityRow->addWidget(density_);
    densityRow->addStretch(1);
    regenerate_ = new PillButton(qL("Loo uuesti"), p.tile, p.text, 10, editor_);
    regenerate_->setObjectName("zoom.regenerate");
    connect(regenerate_, &PillButton::clicked, this, [this] { model_->regenerate(true); });
    removeAll_ = new PillButton(qL("Eemalda kõik suumid"), p.tile, p.text, 10, editor_);
    removeAll_->setObjectName("zoom.removeAll");
    connect(removeAll_, &PillButton::clicked, this, [this] { model_->removeAll(); });
    densityRow->addWidget(regenerate_);
    densityRow->addWidget(removeAll_);
    section->addLayout(densityRow);

    auto* sharp = new QVBoxLayout();
    sharp->setSpacing(4);
    auto* captionRow = new QHBoxLayout();
    captionRow->setSpacing(6);
    caption_ = sheetLabel({}, 12, p.why, editor_, true);
    caption_->setObjectName("zoom.cap");
    captionRow->addWidget(caption_, 1);
    hint4k_ = new InfoDot(p,
                          qL("Parima suumi jaoks salvesta „Kuni 4K“. Nii saab salvestada ka HD-ekraanilt. Vali vähemalt "
                             "1080p."),
                          "zoom.hint4k", editor_);
    captionRow->addWidget(hint4k_);
    sharp->addLayout(captionRow);
    notesBox_ = new QVBoxLayout();
    notesBox_->setSpacing(4);
    sharp->addLayout(notesBox_);
    section->addLayout(sharp);

    list_ = new QScrollArea(editor_);
    list_->setObjectName("zoom.blocks");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    canvas_ = new QWidget(list_);
    rowsBox_ = new QVBoxLayout(canvas_);
    rowsBox_->setContentsMargins(0, 0, 0, 0);
    rowsBox_->setSpacing(0);
    rowsBox_->addStretch(1);
    list_->setWidget(canvas_);
    section->addWidget(list_);
    empty_ = sheetLabel(qL("Suumikohti ei leitud. Proovi valikut „Palju“."), 13, p.why, editor_);
    empty_->setObjectName("zoom.empty");
    empty_->setContentsMargins(0, 8, 0, 8);
    section->addWidget(empty_);
    column->addWidget(editor_);

    footer_ = new ZoomExportFooter(*this, this);
    column->addWidget(footer_);

    connect(model_.get(), &ObservableModel::changed, this, &ZoomEditorView::modelChanged);
    refreshPhase();
}

ZoomEditorView::~ZoomEditorView() {
    if (model_->isExporting()) model_->cancelExport();
    delete timesPopover_;
}

std::string ZoomEditorView::exportFormat(const DefaultsStore& preferences) {
    const auto stored = preferences.text(formatKey);
    // The value becomes a file's extension: only the two offered ones are taken.
    return stored && *stored == "mov" ? "mov" : "mp4";
}

void ZoomEditorView::setExportFormat(const std::string& format) {
    preferences_.set(formatKey, DefaultsValue(format == "mov" ? std::string("mov") : std::string("mp4")));
    footer_->refresh();
}

void ZoomEditorView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (loaded_) return;
    loaded_ = true;
    model_->load();
}

void ZoomEditorView::modelChanged(int field) {
    if (field == model_->phase.id()) {
        refreshPhase();
    } else if (field == model_->blocks.id()) {
        refreshBlocks();
        recompose();
        footer_->refresh();
    } else if (field == model_->density.id()) {
        density_->setSelection(static_cast<int>(model_->density()));
        empty_->setText(qs(ZoomEditorModel::noPointsText(model_->density())));
    } else if (field == model_->notes.id()) {
        refreshNotes();
    } else if (field == model_->exportState.id() || field == model_->exportPass.id()) {
        const auto& state = model_->exportState();
        if (state.kind == ZoomEditorModel::Export::Kind::done) {
            if (!lastDone_ || *lastDone_ != state.file) {
                lastDone_ = state.file;
                if (onExported_) onExported_(state.file);
            }
        }
        refreshExporting();
        footer_->refresh();
    }
}

void ZoomEditorView::refreshPhase() {
    const auto& phase = model_->phase();
    showPhase(phase, loading_, unavailable_, unavailableText_, editor_);
    if (phase.kind == PhaseKind::ready) {
        density_->setSelection(static_cast<int>(model_->density()));
        refreshSharpness();
        refreshNotes();
        refreshBlocks();
        if (!player_->isOpen()) player_->open(model_->source());
        recompose();
    }
    footer_->refresh();
}

void ZoomEditorView::refreshSharpness() {
    const double limit = model_->sharpLimit();
    std::string text = Lf("Selle salvestuse terav piir on %@.", ZoomEditorModel::levelText(limit));
    if (limit < 2) text += " " + L("Suurem suum teeb teksti suuremaks, aga pehmemaks.");
    caption_->setText(qs(text));
    hint4k_->setVisible(model_->suggestsFourK());
}

void ZoomEditorView::refreshNotes() {
    while (QLayoutItem* item = notesBox_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& note : model_->notes()) {
        auto* label = sheetLabel(qs(note.text()), 12, p_.warn, editor_, true);
        label->setObjectName(qs("zoom.note." + note.key()));
        notesBox_->addWidget(label);
    }
}

void ZoomEditorView::refreshBlocks() {
    const auto& blocks = model_->blocks();
    std::map<std::string, ZoomBlockRow*> kept;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& id = blocks[i].id;
        if (kept.contains(id)) continue;  // a second block with the same id has no row of its own
        auto it = rows_.find(id);
        ZoomBlockRow* row = it != rows_.end() ? it->second : new ZoomBlockRow(*this, id, canvas_);
        if (it != rows_.end()) rows_.erase(it);
        rowsBox_->removeWidget(row);
        rowsBox_->insertWidget(static_cast<int>(kept.size()), row);
        row->update(static_cast<int>(i), blocks[i]);
        kept[id] = row;
    }
    for (auto& [id, row] : rows_) delete row;
    rows_ = std::move(kept);
    const int count = static_cast<int>(rows_.size());
    list_->setVisible(count > 0);
    // As tall as its rows up to a limit, and lower where the sheet would not fit the screen otherwise
    // (it scrolls then).
    int room = listMaxHeight;
    if (QScreen* screen = window()->screen(); screen && window()->layout()) {
        const int rest = window()->layout()->minimumSize().height() - list_->minimumHeight();
        room = std::max(rowHeight, X11::availableArea(screen).height() - kFrameAllowance - rest);
    }
    list_->setFixedHeight(std::min({rowHeight * count, listMaxHeight, room}));
    empty_->setText(qs(ZoomEditorModel::noPointsText(model_->density())));
    empty_->setVisible(count == 0);
    removeAll_->setEnabled(!model_->isExporting() && !blocks.empty());
    refreshTimes();
}

void ZoomEditorView::refreshExporting() {
    const bool exporting = model_->isExporting();
    density_->setEnabled(!exporting);
    regenerate_->setEnabled(!exporting);
    removeAll_->setEnabled(!exporting && !model_->blocks().empty());
    const auto& blocks = model_->blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto it = rows_.find(blocks[i].id);
        if (it != rows_.end()) it->second->update(static_cast<int>(i), blocks[i]);
    }
}

void ZoomEditorView::recompose() {
    const auto& plan = model_->plan();
    if (!plan || !player_->isOpen()) return;
    const Size source{static_cast<double>(plan->sourceWidth), static_cast<double>(plan->sourceHeight)};
    player_->setFrameTransform([camera = model_->camera(), source](QSize shown) {
        return ZoomPreview::hook(camera, source, Size{static_cast<double>(shown.width()), static_cast<double>(shown.height())},
                                 std::make_shared<ZoomRenderer>(2));
    });
}

void ZoomEditorView::seek(double seconds) {
    player_->pause();
    player_->seek(seconds);
}

void ZoomEditorView::pausePreview() { player_->pause(); }

void ZoomEditorView::openTimes(const std::string& id, QWidget* anchor) {
    delete timesPopover_;
    timesFor_ = id;
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName("zoom.times");
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFixedWidth(250);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* title = sheetLabel(qL("Suumi aeg"), 13, p_.text, popover);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(edgeLine(p_, qL("Algus"), "start", popover));
    column->addWidget(edgeLine(p_, qL("Lõpp"), "end", popover));
    auto* length = sheetLabel({}, 12, p_.why, popover);
    length->setObjectName("length");
    column->addWidget(length);
    timesLength_ = length;
    for (const char* edge : {"start", "end"}) {
        auto* stepper = popover->findChild<QWidget*>(edge);
        const int slot = std::string_view(edge) == "start" ? 0 : 1;
        timesSteppers_[slot] = stepper;
        timesValues_[slot] = popover->findChild<QLabel*>(QString(edge) + ".value");
        for (const char* which : {"increment", "decrement"}) {
            auto* arrow = stepper->findChild<QToolButton*>(which);
            const double step = std::string_view(which) == "increment" ? 0.5 : -0.5;
            const bool start = std::string_view(edge) == "start";
            connect(arrow, &QToolButton::clicked, this, [this, step, start] {
                if (!timesFor_) return;
                const auto& blocks = model_->blocks();
                auto it = std::find_if(blocks.begin(), blocks.end(), [&](const ZoomBlock& b) { return b.id == *timesFor_; });
                if (it == blocks.end()) return;
                const std::string blockId = it->id;
                if (start) {
                    const double wanted = it->start + step;
                    model_->setRange(blockId, wanted, std::nullopt);
                    seek(wanted);
                } else {
                    const double wanted = it->end + step;
                    model_->setRange(blockId, std::nullopt, wanted);
                    seek(std::max(0.0, wanted - 0.05));
                }
            });
        }
    }
    connect(popover, &QObject::destroyed, this, [this, popover] {
        if (timesPopover_ == popover || !timesPopover_) timesFor_.reset();
    });
    timesPopover_ = popover;
    refreshTimes();
    popover->adjustSize();
    popover->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - 125, anchor->height() + 4)));
    popover->show();
}

void ZoomEditorView::refreshTimes() {
    if (!timesPopover_ || !timesFor_) return;
    const auto& blocks = model_->blocks();
    auto it = std::find_if(blocks.begin(), blocks.end(), [&](const ZoomBlock& b) { return b.id == *timesFor_; });
    const bool found = it != blocks.end();
    const std::string prefix = "zoom.block." + (found ? std::to_string(it - blocks.begin()) : std::string("-"));
    for (int edge = 0; edge < 2; ++edge) {
        const std::string id = prefix + (edge == 0 ? ".start" : ".end");
        timesSteppers_[edge]->setObjectName(qs(id));
        timesValues_[edge]->setObjectName(qs(id + ".value"));
        if (found) timesValues_[edge]->setText(qs(ZoomEditorModel::preciseClock(edge == 0 ? it->start : it->end)));
        timesSteppers_[edge]->parentWidget()->setVisible(found);
    }
    timesLength_->setObjectName(qs(prefix + ".length"));
    timesLength_->setVisible(found);
    if (found) timesLength_->setText(qLf("Pikkus %@ s", Localizer::decimal(it->end - it->start, 1)));
}

void ZoomEditorView::escape() {
    if (model_->isExporting())
        model_->cancelExport();
    else
        reject();
}

void ZoomEditorView::returnPressed() {
    if (QAbstractButton* button = footer_->activeExportButton()) button->click();
}

void ZoomEditorView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape: escape(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: returnPressed(); return;
        default: QDialog::keyPressEvent(event);
    }
}

void ZoomEditorView::done(int result) {
    player_->pause();
    if (model_->isExporting()) model_->cancelExport();
    QDialog::done(result);
}

}  // namespace korvanto
