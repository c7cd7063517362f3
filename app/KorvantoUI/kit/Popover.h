#pragma once
// Popovers of the panel: `Qt::Popup` windows counted while shown, so Escape in the panel closes every
// open popover before it does anything else.
//
// Main thread.

#include <QFrame>
#include <QObject>

#include "app/KorvantoUI/kit/Palette.h"

namespace korvanto {

// The count of shown panel popovers and the request that closes them all.
class PanelPopovers : public QObject {
    Q_OBJECT
public:
    static PanelPopovers& shared();
    // Popovers shown now (never below 0).
    int open() const { return open_; }
    // Asks every shown popover to close.
    void closeAll() { Q_EMIT closeAllRequested(); }

Q_SIGNALS:
    void closeAllRequested();

private:
    friend class PanelPopover;
    void shown() { ++open_; }
    void hidden() { open_ = open_ > 0 ? open_ - 1 : 0; }
    int open_ = 0;
};

// A popover below an anchor, holding one content widget; painted on the palette's background with a
// rounded border. Escape inside it closes every panel popover.
class PanelPopover : public QFrame {
    Q_OBJECT
public:
    PanelPopover(const Palette& p, QWidget* content, QWidget* anchor);
    ~PanelPopover() override;
    // Shows it with its top-left 4 px below the anchor's bottom-left corner, or, where the screen has no
    // room below, its bottom-left 4 px above the anchor's top-left corner; always inside the screen.
    void popUp();

protected:
    bool event(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    // Sizes it to its content (wrapped texts at their height) and places it by its anchor.
    void place();
    QWidget* anchor_;
    bool counted_ = false;
};

}  // namespace korvanto
