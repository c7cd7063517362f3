#pragma once
// One shortcut row of the Hotkeys tab: its title, the conflict text under it, and a button showing the
// shortcut ("puudub" without one) that starts and stops listening. While it listens an application
// event filter takes every key press (shortcuts of our own windows included), turned into a `Hotkey`
// by the key's first-group keysym, and hands it to the row's `HotkeyRecorder`. A row that is hidden or
// destroyed while listening stops, so the global shortcuts come back.
//
// Main thread.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoApp/hotkeys/HotkeyRecorder.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/kit/Palette.h"

class QKeyEvent;

namespace korvanto {

class PillButton;
class SettingRow;

class HotkeyRow : public QWidget {
    Q_OBJECT
public:
    using Others = std::function<std::vector<std::optional<Hotkey>>()>;
    HotkeyRow(const Palette& p, const QString& title, Published<std::optional<Hotkey>>& value, Others others,
              HotkeyRecorder::Hooks hooks, QWidget* parent = nullptr);
    ~HotkeyRow() override;

    bool listening() const { return recorder_.listening(); }
    void start();
    void stop();
    QAbstractButton* button() const;
    SettingRow* row() const { return row_; }

    // The shortcut of a key press: its key's keysym in the keyboard's first group (so the key the global
    // grab watches, whatever layout is active), else the event's own keysym, with its X modifier state.
    static std::optional<Hotkey> hotkeyOf(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    Palette p_;
    Published<std::optional<Hotkey>>& value_;
    Others others_;
    HotkeyRecorder recorder_;
    SettingRow* row_ = nullptr;
    PillButton* button_ = nullptr;
    bool filtering_ = false;
};

}  // namespace korvanto
