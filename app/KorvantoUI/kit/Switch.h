#pragma once
// A switch-style toggle: a capsule with a round knob, tinted `tileOn` while on. It shows no label of its
// own; its label is its accessible name. Its state is the dynamic property "value" ("1" or "0") too.
//
// Main thread.

#include <QAbstractButton>

#include "app/KorvantoUI/kit/Palette.h"

namespace korvanto {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    Switch(const Palette& p, const QString& label, QWidget* parent = nullptr);
    // Sets the state without emitting `toggled` (for a refresh from the bound value).
    void setOn(bool on);
    bool on() const { return isChecked(); }
    QSize sizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
};

}  // namespace korvanto
