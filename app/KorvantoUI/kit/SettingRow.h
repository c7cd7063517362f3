#pragma once
// One line of a settings list: the title (13 px, `text`) with an optional explanation under it (11.5 px,
// `why`, wrapping), the control on the right, vertically centred, and a 1 px `line` rule below. Titles
// and explanations are shown as plain text (they may hold folder names). The row owns its control.
//
// Main thread.

#include <QLabel>
#include <QWidget>
#include <optional>

#include "app/KorvantoUI/kit/Palette.h"

namespace korvanto {

class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(const Palette& p, const QString& title, std::optional<QString> why, QWidget* control,
               QWidget* parent = nullptr);

    // None hides the explanation.
    void setWhy(const std::optional<QString>& why);
    std::optional<QString> why() const;
    QString title() const { return title_->text(); }
    QWidget* control() const { return control_; }

private:
    QLabel* title_ = nullptr;
    QLabel* why_ = nullptr;
    QWidget* control_ = nullptr;
};

}  // namespace korvanto
