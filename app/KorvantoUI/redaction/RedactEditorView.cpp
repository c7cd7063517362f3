#include "app/KorvantoUI/redaction/RedactEditorView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/redaction/RedactEdits.h"
#include "app/KorvantoApp/redaction/RedactSuggestions.h"
#include "app/KorvantoUI/editors/SheetLines.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/redaction/RedactEditorParts.h"
#include "app/KorvantoUI/redaction/SuggestionFinder.h"

namespace korvanto {

namespace {

using RedactPhaseKind = RedactEditorModel::Phase::Kind;
using RedactExportKind = RedactEditorModel::Export::Kind;

QLabel* redactWrapped(const QString& text, qreal size, const QColor& colour, QWidget* parent) {
    auto* label = textLabel(text, size, colour, parent);
    label->setWordWrap(true);
    return label;
}

void redactClearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once (a row may be clearing itself from its own button's click).
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) redactClearLayout(inner);
        delete item;
    }
}

// A region row's card: a rounded rectangle, `tile` when selected (with a thin outline), else `tile` at
// 45 %.
class RedactRowCard : public QFrame {
public:
    RedactRowCard(const Palette& p, bool selected) : p_(p), selected_(selected) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QColor fill = p_.tile;
        if (!selected_) fill.setAlphaF(0.45f);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(fill);
        if (selected_) {
            QColor line = p_.text;
            line.setAlphaF(0.6f);
            painter.setPen(QPen(line, 1));
        } else {
            painter.setPen(Qt::NoPen);
        }
        painter.drawRoundedRect(r, 7, 7);
    }

private:
    Palette p_;
    bool selected_;
};

PillButton* redactSymbolPill(const Palette& p, const QString& symbol, int hPad, QWidget* parent) {
    auto* button = new PillButton({}, p.tile, p.text, hPad, parent);
    button->setSymbol(symbol);
    return button;
}

}  // namespace

std::unique_ptr<RedactEditorModel> RedactEditorView::makeModel(const std::filesystem::path& item,
                                                              std::optional<std::filesystem::path> sessionsRoot) {
    return std::make_unique<RedactEditorModel>(item, std::move(sessionsRoot), RedactEdits::folder());
}

RedactEditorView::RedactEditorView(const Palette& p, const QString& name, std::unique_ptr<RedactEditorModel> model,
                                   Exported onExported, QWidget* parent)
    : QDialog(parent), p_(p), model_(std::move(model)), preview_(std::make_unique<RedactPreview>()),
      onExported_(std::move(onExported)) {
    setObjectName("sheet.redact");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qLf("Udusta: %@", name.toStdString()));
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, p.bg);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    column->addWidget(sheetTitle(p, qLf("Udusta: %@", name.toStdString()), sheetWidth - 2 * inset, "redact.title", this));

    loading_ = new QWidget(this);
    auto* loadingRow = new QHBoxLayout(loading_);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(8);
    loadingRow->addWidget(textLabel(qL("Avan faili…"), 13, p.why, loading_));
    loadingRow->addStretch(1);
    column->addWidget(loading_);

    unavailable_ = unavailableLine(p, "redact.unavailable", &unavailableText_, this);
    column->addWidget(unavailable_);

    editor_ = new QWidget(this);
    auto* editorColumn = new QVBoxLayout(editor_);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(10);
    auto* editRow = new QHBoxLayout();
    editRow->setSpacing(14);
    editRow->setAlignment(Qt::AlignTop);

    auto* left = new QVBoxLayout();
    left->setSpacing(8);
    canvas_ = new RedactCanvas(*this, editor_);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    left->addWidget(canvas_, 1);
    transport_ = new QWidget(editor_);
    auto* transportRow = new QHBoxLayout(transport_);
    transportRow->setContentsMargins(0, 0, 0, 0);
    transportRow->setSpacing(8);
    play_ = redactSymbolPill(p, "play.fill", 10, transport_);
    play_->setObjectName("redact.play");
    play_->setAccessibleName(qL("Esita"));
    connect(play_, &PillButton::clicked, this, [this] {
        if (playing())
            stopPlaying();
        else
            startPlaying();
    });
    auto* back = redactSymbolPill(p, "backward.frame", 8, transport_);
    back->setObjectName("redact.frameBack");
    back->setAccessibleName(qL("Kaader tagasi"));
    connect(back, &PillButton::clicked, this, [this] {
        stopPlaying();
        model_->stepFrames(-1);
    });
    auto* forward = redactSymbolPill(p, "forward.frame", 8, transport_);
    forward->setObjectName("redact.frameForward");
    forward->setAccessibleName(qL("Kaader edasi"));
    connect(forward, &PillButton::clicked, this, [this] {
        stopPlaying();
        model_->stepFrames(1);
    });
    scrubber_ = new QSlider(Qt::Horizontal, transport_);
    scrubber_->setObjectName("redact.scrubber");
    scrubber_->setAccessibleName(qL("Asukoht videos"));
    connect(scrubber_, &QSlider::valueChanged, this, [this](int ms) { model_->playhead.set(ms / 1000.0); });
    time_ = textLabel({}, 12, p.why, transport_);
    time_->setObjectName("redact.time");
    QFont digits = time_->font();
    digits.setStyleHint(QFont::Monospace);
    time_->setFont(digits);
    time_->setMinimumWidth(140);
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    transportRow->addWidget(play_);
    transportRow->addWidget(back);
    transportRow->addWidget(forward);
    transportRow->addWidget(scrubber_, 1);
    transportRow->addWidget(time_);
    left->addWidget(transport_);
    editRow->addLayout(left, 1);

    auto* side = new QWidget(editor_);
    side->setFixedWidth(columnWidth);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->addWidget(textLabel(qL("Alad"), 13, p.text, side, QFont::DemiBold));
    header->addStretch(1);
    auto* add = new PillButton(qL("Uus ala"), p.tile, p.text, 10, side);
    add->setObjectName("redact.add");
    add->setToolTip(qL("Uus ala keskele (klahv N)"));
    connect(add, &PillButton::clicked, this, [this] {
        model_->addCentred();
        focusCanvas();
    });
    undo_ = redactSymbolPill(p, "arrow.uturn.backward", 8, side);
    undo_->setObjectName("redact.undo");
    undo_->setToolTip(qL("Võta tagasi (Ctrl+Z)"));
    undo_->setAccessibleName(qL("Võta tagasi"));
    connect(undo_, &PillButton::clicked, this, [this] { model_->undo(); });
    header->addWidget(add);
    header->addWidget(undo_);
    sideColumn->addLayout(header);
    emptyText_ = redactWrapped(qL("Lohista eelvaatel hiirega ümber selle, mida peita, või vajuta N."), 12, p.why, side);
    emptyText_->setObjectName("redact.empty");
    sideColumn->addWidget(emptyText_);
    finderSlot_ = new QVBoxLayout();
    finderSlot_->setSpacing(0);
    sideColumn->addLayout(finderSlot_);
    list_ = new QScrollArea(side);
    list_->setObjectName("redact.regions");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listCanvas = new QWidget(list_);
    auto* listColumn = new QVBoxLayout(listCanvas);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(6);
    suggestionSlot_ = new QVBoxLayout();
    suggestionSlot_->setSpacing(6);
    listColumn->addLayout(suggestionSlot_);
    rowsBox_ = new QVBoxLayout();
    rowsBox_->setSpacing(6);
    listColumn->addLayout(rowsBox_);
    listColumn->addStretch(1);
    list_->setWidget(listCanvas);
    sideColumn->addWidget(list_, 1);
    editRow->addWidget(side);
    editorColumn->addLayout(editRow, 1);

    hints_ = new QWidget(editor_);
    hintsBox_ = new QVBoxLayout(hints_);
    hintsBox_->setContentsMargins(0, 0, 0, 0);
    hintsBox_->setSpacing(3);
    editorColumn->addWidget(hints_);
    column->addWidget(editor_, 1);

    footer_ = new RedactFooter(*this, this);
    column->addWidget(footer_);

    connect(model_.get(), &ObservableModel::changed, this, &RedactEditorView::modelChanged);
    connect(preview_.get(), &ObservableModel::changed, this, [this](int) { canvas_->setPicture(preview_->image()); });
    attachFinder();
    refreshPhase();
}

// The sensitive-text search: its panel under the empty-list sentence, its rows above the region rows, its
// hits outlined on the canvas while the playhead is within their times.
void RedactEditorView::attachFinder() {
    RedactEditorModel* model = model_.get();
    RedactSuggestions::Editor side;
    side.ready = [model] { return model->phase().kind == RedactPhaseKind::ready; };
    side.source = [model] { return model->source(); };
    side.isPicture = [model] { return model->isPicture(); };
    side.duration = [model] { return model->duration(); };
    side.regionRects = [model] {
        std::vector<Rect> rects;
        for (const RedactRegion& region : model->regions()) rects.push_back(region.rect);
        return rects;
    };
    side.add = [model](const RedactSuggestions::RegionRequest& r) { model->add(r.rect, std::nullopt, r.start, r.end); };
    suggestions_ = std::make_unique<RedactSuggestions>(std::move(side));
    SuggestionEditorSide editor;
    editor.ready = [model] { return model->phase().kind == RedactPhaseKind::ready; };
    editor.isPicture = [model] { return model->isPicture(); };
    editor.duration = [model] { return model->duration(); };
    editor.seek = [model](double t) { model->playhead.set(t); };
    finder_ = new SuggestionFinderPanel(p_, *suggestions_, editor);
    setSuggestionsPanel(finder_);
    setSuggestionRows(new SuggestionList(p_, *suggestions_, editor, this));
    connect(suggestions_.get(), &ObservableModel::changed, this, [this](int field) {
        if (field != suggestions_->suggestions.id()) return;
        std::vector<Outline> outlines;
        for (const SensitiveHit& hit : suggestions_->suggestions()) outlines.push_back({hit.rect, hit.start, hit.end});
        setSuggestionOutlines(std::move(outlines));
    });
}

RedactEditorView::~RedactEditorView() {
    stopPlaying();
    if (model_ && model_->isExporting()) {
        // The export goes on: the model lives until it ends, then tells the library like any other.
        RedactEditorModel* model = model_.release();
        model->setParent(nullptr);
        QObject::disconnect(model, nullptr, this, nullptr);
        QObject::connect(model, &ObservableModel::changed, model, [model, report = onExported_](int field) {
            if (field != model->exportState.id() || model->isExporting()) return;
            if (model->exportState().kind == RedactExportKind::done && report) report(model->exportState().file);
            model->deleteLater();
        });
    }
}

void RedactEditorView::setSuggestionsPanel(QWidget* panel) {
    redactClearLayout(finderSlot_);
    if (panel) finderSlot_->addWidget(panel);
}

void RedactEditorView::setSuggestionRows(QWidget* rows) {
    redactClearLayout(suggestionSlot_);
    if (rows) suggestionSlot_->addWidget(rows);
}

void RedactEditorView::setSuggestionOutlines(std::vector<Outline> outlines) {
    outlines_ = std::move(outlines);
    canvas_->update();
}

void RedactEditorView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (started_) return;
    started_ = true;
    model_->load();
}

void RedactEditorView::focusCanvas() { canvas_->setFocus(Qt::OtherFocusReason); }

void RedactEditorView::modelChanged(int field) {
    if (field == model_->phase.id()) {
        const bool wasLoading = loading_->isVisible();
        refreshPhase();
        if (finder_) finder_->refresh();
        if (wasLoading && model_->phase().kind != RedactPhaseKind::loading) {
            preview_->open(model_->source(), model_->isPicture());
            refreshPreview();
            focusCanvas();
        }
    } else if (field == model_->regions.id()) {
        refreshRegions();
        refreshPreview();
        footer_->refresh();
    } else if (field == model_->selected.id()) {
        refreshRegions();
    } else if (field == model_->playhead.id()) {
        refreshTransport();
        refreshPreview();
        canvas_->update();
    } else if (field == model_->notes.id() || field == model_->saveFailed.id()) {
        refreshHints();
    } else if (field == model_->dropAudio.id()) {
        footer_->refresh();
    } else if (field == model_->exportState.id()) {
        const auto kind = model_->exportState().kind;
        if (kind == RedactExportKind::done && lastExport_ != RedactExportKind::done && onExported_)
            onExported_(model_->exportState().file);
        lastExport_ = kind;
        footer_->refresh();
    }
}

void RedactEditorView::refreshPhase() {
    const auto& phase = model_->phase();
    showPhase(phase, loading_, unavailable_, unavailableText_, editor_);
    if (phase.kind == RedactPhaseKind::ready) {
        transport_->setVisible(!model_->isPicture());
        refreshTransport();
        refreshRegions();
        refreshHints();
    }
    footer_->refresh();
}

void RedactEditorView::refreshTransport() {
    const double top = model_->duration() > 0.1 ? model_->duration() : 0.1;
    const QSignalBlocker block(scrubber_);
    scrubber_->setRange(0, static_cast<int>(std::lround(top * 1000)));
    scrubber_->setValue(static_cast<int>(std::lround(model_->playhead() * 1000)));
    scrubber_->setAccessibleDescription(qs(RedactEditorModel::clock(model_->shownTime())));
    time_->setText(qs(RedactEditorModel::clock(model_->shownTime()) + " / " + RedactEditorModel::clock(model_->duration())));
    const bool on = playing();
    play_->setSymbol(on ? "pause.fill" : "play.fill");
    play_->setAccessibleName(on ? qL("Paus") : qL("Esita"));
}

void RedactEditorView::refreshRegions() {
    const auto& regions = model_->regions();
    emptyText_->setVisible(regions.empty());
    undo_->setEnabled(model_->canUndo());
    redactClearLayout(rowsBox_);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RedactRegion& region = regions[i];
        const std::string n = std::to_string(i + 1);
        const bool selected = model_->selected() && *model_->selected() == region.id;
        auto* row = new RedactRowCard(p_, selected);
        row->setObjectName(qs("redact.row." + n));
        auto* rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(8, 8, 8, 8);
        rowColumn->setSpacing(6);

        auto* pick = new QPushButton(row);
        pick->setObjectName(qs("redact.region." + n));
        pick->setFlat(true);
        pick->setAccessibleName(qs(model_->accessibilityText(region, i)));
        pick->setProperty("selected", selected);
        auto* pickRow = new QHBoxLayout(pick);
        pickRow->setContentsMargins(0, 0, 0, 0);
        pickRow->addWidget(textLabel(qLf("Ala %@", n), 12.5, p_.text, pick, QFont::DemiBold));
        if (!model_->isPicture()) {
            auto* range = textLabel(qs(model_->rangeText(region)), 11.5, p_.why, pick);
            range->setObjectName(qs("redact.range." + n));
            pickRow->addWidget(range);
        }
        pickRow->addStretch(1);
        pick->setMinimumHeight(20);
        const std::string id = region.id;
        connect(pick, &QPushButton::clicked, this, [this, id] {
            model_->select(id);
            focusCanvas();
        });
        rowColumn->addWidget(pick);

        std::vector<PillButton*> pills;
        int total = 0;
        for (RedactStyle style : allRedactStyles) {
            const bool current = region.style == style;
            auto* pill = new PillButton(qs(RedactEditorModel::styleName(style)), current ? p_.tileOn : p_.tile,
                                        current ? p_.onTile : p_.text, 8, row);
            pill->setObjectName(qs("redact.style." + n + "." + std::string(redactStyleName(style))));
            pill->setProperty("selected", current);
            pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            connect(pill, &PillButton::clicked, this, [this, id, style] { model_->setStyle(id, style); });
            total += pill->sizeHint().width();
            pills.push_back(pill);
        }
        total += 2 * 4;
        const int available = columnWidth - 16 - 14;  // the row's padding and the scroll bar
        auto* first = new QHBoxLayout();
        first->setSpacing(4);
        first->addWidget(pills[0]);
        first->addWidget(pills[1]);
        if (total <= available) {
            first->addWidget(pills[2]);
            first->addStretch(1);
            rowColumn->addLayout(first);
        } else {
            first->addStretch(1);
            rowColumn->addLayout(first);
            auto* second = new QHBoxLayout();
            second->addWidget(pills[2]);
            second->addStretch(1);
            rowColumn->addLayout(second);
        }

        if (!model_->isPicture()) {
            auto* times = new QHBoxLayout();
            times->setSpacing(4);
            auto* start = new QPushButton(qL("Algus siit"), row);
            start->setObjectName(qs("redact.start." + n));
            start->setToolTip(qL("Ala algab praegusest kohast (klahv I)"));
            connect(start, &QPushButton::clicked, this, [this, id] {
                model_->select(id);
                model_->setStart(id);
            });
            auto* end = new QPushButton(qL("Lõpp siin"), row);
            end->setObjectName(qs("redact.end." + n));
            end->setToolTip(qL("Ala lõpeb praeguses kohas (klahv O)"));
            connect(end, &QPushButton::clicked, this, [this, id] {
                model_->select(id);
                model_->setEnd(id);
            });
            auto* whole = new QPushButton(qL("Kogu video"), row);
            whole->setObjectName(qs("redact.whole." + n));
            connect(whole, &QPushButton::clicked, this, [this, id] { model_->wholeVideo(id); });
            for (auto* b : {start, end, whole}) {
                b->setFont(pixelFont(11));
                times->addWidget(b);
            }
            times->addStretch(1);
            rowColumn->addLayout(times);
        }
        auto* remove = new QPushButton(qL("Kustuta ala"), row);
        remove->setObjectName(qs("redact.delete." + n));
        remove->setFont(pixelFont(11));
        connect(remove, &QPushButton::clicked, this, [this, id] { model_->remove(id); });
        auto* removeRow = new QHBoxLayout();
        removeRow->addWidget(remove);
        removeRow->addStretch(1);
        rowColumn->addLayout(removeRow);
        rowsBox_->addWidget(row);
    }
    canvas_->update();
}

void RedactEditorView::refreshHints() {
    redactClearLayout(hintsBox_);
    for (const auto& note : model_->notes()) hintsBox_->addWidget(redactWrapped(qs(note.text()), 11.5, p_.text, hints_));
    if (!model_->isPicture())
        hintsBox_->addWidget(redactWrapped(qL("Alad ei liigu sisuga kaasa: kui tekst kerib või aken liigub, vaata video enne "
                                        "eksporti läbi. Suumidega on kõik korras: peidetud koht suureneb ja liigub "
                                        "suumiga kaasa."),
                                     11.5, p_.why, hints_));
    hintsBox_->addWidget(redactWrapped(qL("Must kast peidab kindlalt. Udustus ja pikseldus peidavad silma eest, aga "
                                    "paroolide ja võtmete jaoks vali must kast."),
                                 11.5, p_.why, hints_));
    if (!model_->isPicture())
        hintsBox_->addWidget(redactWrapped(qL("Klahvid: N uus ala · nooled liigutavad (Shift 10 px) · Alt+nooled suurus · "
                                        "I/O algus/lõpp · tühik esita · Ctrl+Z tagasi"),
                                     11.5, p_.why, hints_));
    if (model_->saveFailed()) {
        auto* warning = redactWrapped(qL("Alasid ei saanud meelde jätta: sulgemisel lähevad need kaotsi."), 11.5, p_.warn, hints_);
        warning->setObjectName("redact.saveFailed");
        hintsBox_->addWidget(warning);
    }
}

void RedactEditorView::refreshPreview() {
    if (model_->phase().kind == RedactPhaseKind::loading) return;
    preview_->show(model_->shownTime(), model_->regions());
}

void RedactEditorView::startPlaying() {
    if (model_->isPicture() || playTimer_) return;
    if (model_->playhead() >= model_->duration() - 0.05) model_->playhead.set(0);
    playTimer_ = new QTimer(this);
    playTimer_->setInterval(static_cast<int>(tick * 1000));
    connect(playTimer_, &QTimer::timeout, this, &RedactEditorView::playTick);
    playTimer_->start();
    refreshTransport();
}

void RedactEditorView::stopPlaying() {
    if (!playTimer_) return;
    playTimer_->stop();
    playTimer_->deleteLater();
    playTimer_ = nullptr;
    if (scrubber_) refreshTransport();
}

void RedactEditorView::playTick() {
    const double next = model_->playhead() + tick;
    if (next >= model_->duration()) {
        model_->playhead.set(model_->duration());
        stopPlaying();
    } else {
        model_->playhead.set(next);
    }
}

bool RedactEditorView::key(QKeyEvent* event) {
    const auto mods = event->modifiers();
    const double step = (mods & Qt::ShiftModifier) ? 10 : 1;
    const bool alt = mods & Qt::AltModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    int dx = 0, dy = 0;
    switch (event->key()) {
        case Qt::Key_Left: dx = -1; break;
        case Qt::Key_Right: dx = 1; break;
        case Qt::Key_Up: dy = -1; break;
        case Qt::Key_Down: dy = 1; break;
        default: break;
    }
    if (dx != 0 || dy != 0) {
        if (ctrl && !model_->isPicture()) {
            stopPlaying();
            model_->stepFrames(dx);
            return true;
        }
        if (!model_->selected()) return false;
        if (alt)
            model_->resize(std::nullopt, dx * step, dy * step, true);
        else
            model_->move(std::nullopt, dx * step, dy * step, true);
        return true;
    }
    if (event->key() == Qt::Key_Space) {
        if (!model_->isPicture()) {
            if (playing())
                stopPlaying();
            else
                startPlaying();
        }
        return true;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        model_->remove();
        return true;
    }
    if (ctrl) return false;
    const QString typed = event->text().toLower();
    if (typed == "n") {
        model_->addCentred();
        return true;
    }
    if (typed == "i") {
        model_->setStart();
        return true;
    }
    if (typed == "o") {
        model_->setEnd();
        return true;
    }
    return false;
}

void RedactEditorView::requestClose() {
    if (!model_->regions().empty() && model_->exportState().kind == RedactExportKind::idle) {
        if (question_) return;
        auto* box = new QMessageBox(QMessageBox::NoIcon, qL("Sulgeda ilma eksportimata?"),
                                    qL("Alad jäävad selle faili juurde meelde, aga udustatud koopiat ei tehtud."),
                                    QMessageBox::NoButton, this);
        box->setObjectName("redact.confirmClose");
        auto* close = box->addButton(qL("Sulge"), QMessageBox::AcceptRole);
        close->setObjectName("redact.confirmClose.close");
        auto* keep = box->addButton(qL("Tühista"), QMessageBox::RejectRole);
        keep->setObjectName("redact.confirmClose.cancel");
        box->setDefaultButton(static_cast<QPushButton*>(keep));
        box->setEscapeButton(keep);
        box->setAttribute(Qt::WA_DeleteOnClose);
        Dialogs::prepare(*box, this);
        connect(box, &QMessageBox::buttonClicked, this, [this, close](QAbstractButton* clicked) {
            if (clicked == close) QTimer::singleShot(0, this, [this] { reject(); });
        });
        question_ = box;
        box->open();
        return;
    }
    reject();
}

void RedactEditorView::escape() {
    if (model_->isExporting()) {
        model_->cancelExport();
        return;
    }
    if (QAbstractButton* close = footer_->activeCloseButton()) close->click();
}

void RedactEditorView::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
        case Qt::Key_Escape: escape(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (ctrl) {
                if (QAbstractButton* button = footer_->activeExportButton()) button->click();
                return;
            }
            break;
        case Qt::Key_Z:
            if (ctrl && !event->isAutoRepeat()) {
                if (model_->phase().kind == RedactPhaseKind::ready && undo_->isEnabled()) undo_->click();
                return;
            }
            break;
        default: break;
    }
    QDialog::keyPressEvent(event);
}

void RedactEditorView::done(int result) {
    stopPlaying();
    if (suggestions_) suggestions_->cancelFinding();
    QDialog::done(result);
}

}  // namespace korvanto
