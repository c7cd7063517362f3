#include "app/KorvantoUI/editors/SheetLines.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/ViewTools.h"

namespace korvanto {

ElidedLabel* sheetTitle(const Palette& p, const QString& text, int width, const char* name, QWidget* parent) {
    auto* title = new ElidedLabel(15, p.text, Qt::ElideMiddle, parent);
    title->setObjectName(name);
    title->setFont(pixelFont(15, QFont::DemiBold));
    title->setFullText(text);
    title->setFixedWidth(width);
    return title;
}

QWidget* unavailableLine(const Palette& p, const char* name, QLabel** reason, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(line);
    icon->setPixmap(Symbols::pixmap("info.circle", p.text, 14, line->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    auto* text = textLabel({}, 13, p.text, line);
    text->setWordWrap(true);
    row->addWidget(icon);
    row->addWidget(text, 1);
    *reason = text;
    return line;
}

void showPhase(const ZoomEditorModel::Phase& phase, QWidget* loading, QWidget* unavailable, QLabel* reason,
               QWidget* editor) {
    using Kind = ZoomEditorModel::Phase::Kind;
    loading->setVisible(phase.kind == Kind::loading);
    unavailable->setVisible(phase.kind == Kind::unavailable);
    if (phase.reason) reason->setText(qs(phase.reason->text()));
    editor->setVisible(phase.kind == Kind::ready);
}

}  // namespace korvanto
