#include "app/KorvantoUI/kit/ExportFooter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/library/ShareMenu.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {

ExportFooter::ExportFooter(const Palette& p, std::string prefix, int spacing, int actionSpacing, QWidget* parent)
    : QWidget(parent), p_(p), prefix_(std::move(prefix)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    running_ = new QWidget(this);
    running_->setObjectName(qs(prefix_ + ".progress"));
    auto* runRow = new QHBoxLayout(running_);
    runRow->setContentsMargins(0, 0, 0, 0);
    runRow->setSpacing(10);
    progress_ = new QProgressBar(running_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(220);
    percent_ = textLabel({}, 13, p.text, running_);
    eta_ = textLabel({}, 12, p.why, running_);
    eta_->setObjectName(qs(prefix_ + ".eta"));
    auto* cancel = pill(qL("Katkesta"), "cancel", running_);
    connect(cancel, &PillButton::clicked, this, [this] { cancelExport(); });
    runRow->addWidget(progress_);
    runRow->addWidget(percent_);
    runRow->addWidget(eta_);
    runRow->addStretch(1);
    runRow->addWidget(cancel);
    column->addWidget(running_);

    // The done line has the footer's whole width to itself, over the buttons, and wraps: a copy's name is
    // the one thing the user reads there, and beside four buttons in a long language it had no room.
    done_ = new QWidget(this);
    auto* doneColumn = new QVBoxLayout(done_);
    doneColumn->setContentsMargins(0, 0, 0, 0);
    doneColumn->setSpacing(8);
    auto* doneLine = new QHBoxLayout();
    doneLine->setSpacing(8);
    auto* check = new QLabel(done_);
    check->setPixmap(Symbols::pixmap("checkmark.circle.fill", p.green, 14, devicePixelRatioF()));
    doneText_ = new ElidedLabel(13, p.green, Qt::ElideMiddle, done_);
    doneText_->setObjectName(qs(prefix_ + ".done"));
    doneText_->setLines(3);
    doneLine->addWidget(check, 0, Qt::AlignTop);
    doneLine->addWidget(doneText_, 1);
    doneColumn->addLayout(doneLine);
    doneRow_ = new QHBoxLayout();
    doneRow_->setSpacing(8);
    doneRow_->addStretch(1);  // the editor's buttons to the right, as in the action row
    doneColumn->addLayout(doneRow_);
    column->addWidget(done_);

    other_ = new QWidget(this);
    auto* otherColumn = new QVBoxLayout(other_);
    otherColumn->setContentsMargins(0, 0, 0, 0);
    otherColumn->setSpacing(spacing);
    error_ = textLabel({}, 12, p.warn, other_);
    error_->setObjectName(qs(prefix_ + ".error"));
    error_->setWordWrap(true);
    cancelled_ = textLabel(qL("Eksport katkestatud. Originaal jäi puutumata."), 12, p.why, other_);
    cancelled_->setObjectName(qs(prefix_ + ".cancelled"));
    otherColumn->addWidget(error_);
    otherColumn->addWidget(cancelled_);
    actions_ = new QWidget(other_);
    actionRow_ = new QHBoxLayout(actions_);
    actionRow_->setContentsMargins(0, 0, 0, 0);
    actionRow_->setSpacing(actionSpacing);
    newFile_ = new ElidedLabel(12, p.why, Qt::ElideMiddle, actions_);
    newFile_->setObjectName(qs(prefix_ + ".newFile"));
    newFile_->setLines(2);
    actionRow_->addWidget(newFile_, 1);
    otherColumn->addWidget(actions_);
    column->addWidget(other_);
}

PillButton* ExportFooter::pill(const QString& text, const std::string& name, QWidget* parent) const {
    auto* button = new PillButton(text, p_.tile, p_.text, 12, parent);
    button->setObjectName(qs(prefix_ + "." + name));
    return button;
}

PillButton* ExportFooter::revealPill() {
    auto* reveal = pill(qL("Näita kaustas"), "reveal", done_);
    connect(reveal, &PillButton::clicked, this, [this] {
        const Export& state = exportState();
        if (state.kind == Export::Kind::done) ShareMenu::reveal({std::filesystem::absolute(state.file)});
    });
    return reveal;
}

bool ExportFooter::showState(const Export& state, int pass) {
    using Kind = Export::Kind;
    running_->setVisible(state.kind == Kind::running);
    done_->setVisible(state.kind == Kind::done);
    other_->setVisible(state.kind != Kind::running && state.kind != Kind::done);
    switch (state.kind) {
        case Kind::running: {
            const double fraction = std::clamp(state.fraction, 0.0, 1.0);
            progress_->setValue(static_cast<int>(fraction * 1000));
            const auto percent = static_cast<long long>(std::trunc(fraction * 100));
            percent_->setText(QString::number(percent) + " %");  // the same in every language
            eta_->setText(qs(ZoomEditorModel::etaText(state.remaining, state.finishing, pass)));
            return false;
        }
        case Kind::done: doneText_->setFullText(doneText(state.file)); return false;
        default: break;
    }
    const bool failed = state.kind == Kind::failed && state.reason;
    error_->setVisible(failed);
    if (failed) error_->setText(qs(state.reason->text()));
    cancelled_->setVisible(state.kind == Kind::cancelled);
    return true;
}

void ExportFooter::showNewFile(const std::optional<std::filesystem::path>& file) {
    newFile_->setVisible(file.has_value());
    if (file) newFile_->setFullText(qLf("Uus fail: „%@“. Originaal jääb alles.", file->filename().string()));
}

QAbstractButton* ExportFooter::activeExportButton() const {
    return export_ && export_->isVisibleTo(this) && export_->isEnabled() ? export_ : nullptr;
}

QAbstractButton* ExportFooter::activeCloseButton() const {
    if (done_->isVisibleTo(this)) return doneClose_;
    if (other_->isVisibleTo(this)) return close_;
    return nullptr;
}

}  // namespace korvanto
