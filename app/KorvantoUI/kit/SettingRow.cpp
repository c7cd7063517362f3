#include "app/KorvantoUI/kit/SettingRow.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/WrappedLabel.h"

namespace korvanto {

SettingRow::SettingRow(const Palette& p, const QString& title, std::optional<QString> why, QWidget* control,
                       QWidget* parent)
    : QWidget(parent), control_(control) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = new WrappedLabel(title, this);
    title_->setFont(pixelFont(13));
    setTextColour(title_, p.text);
    column->addWidget(title_);
    why_ = new WrappedLabel(this);
    why_->setObjectName("why");
    why_->setFont(pixelFont(11.5));
    setTextColour(why_, p.why);
    column->addWidget(why_);
    line->addLayout(column, 1);
    if (control_) {
        // The control keeps its whole width; the title wraps instead.
        control_->setMinimumWidth(std::max(control_->minimumWidth(), control_->sizeHint().width()));
        line->addWidget(control_, 0, Qt::AlignVCenter);
    }
    outer->addLayout(line);
    auto* rule = new QFrame(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette colours = rule->palette();
    colours.setColor(QPalette::Window, p.line);
    rule->setPalette(colours);
    outer->addWidget(rule);
    setWhy(why);
}

void SettingRow::setWhy(const std::optional<QString>& why) {
    why_->setText(why.value_or(QString()));
    why_->setVisible(why.has_value());
}

std::optional<QString> SettingRow::why() const {
    if (why_->isHidden()) return std::nullopt;
    return why_->text();
}

}  // namespace korvanto
