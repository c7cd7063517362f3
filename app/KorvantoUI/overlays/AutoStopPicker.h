#pragma once
// The automatic stop after a recorded time, the first section of the tools popover: a header telling the
// choice, a grid of chips (off, the presets, "Muu…") and, while "Muu…" is open, hours and minutes fields
// with the button that stores them. The choice is the preference `autoStopMinutes`, written through the
// recording controller when the panel has one; the chips and the header follow the stored value. A
// refused entry shows its reason under the fields and leaves the stored choice as it was.
//
// Main thread.

#include <QAbstractButton>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/KorvantoUI/kit/Palette.h"

class QLabel;
class QLineEdit;

namespace korvanto {

class AppSettings;
class PanelModel;
class PillButton;

// A choice chip: its title on a rounded rectangle, `tileOn` when on, `tile` when off, filling its cell.
// Its state is the dynamic properties "selected" and "value" ("valitud" when on).
class AutoStopChip : public QAbstractButton {
    Q_OBJECT
public:
    AutoStopChip(const Palette& p, const QString& title, QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    bool on_ = false;
};

// Children laid out in rows of equal cells: as many columns as fit cells of at least `minCell` pixels
// with `gap` between columns and rows; each child fills its cell.
class ChipGrid : public QWidget {
    Q_OBJECT
public:
    ChipGrid(int minCell, int gap, QWidget* parent = nullptr);
    void add(QWidget* child);
    int columns(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    int rowHeight() const;
    int minCell_;
    int gap_;
    std::vector<QWidget*> children_;
};

class AutoStopPicker : public QWidget {
    Q_OBJECT
public:
    AutoStopPicker(const Palette& p, PanelModel& model, AppSettings& settings, QWidget* parent = nullptr);
    ~AutoStopPicker() override;

    // Shows the stored choice on the chips and in the header.
    void refresh();
    bool customOpen() const { return custom_; }

private:
    std::optional<std::int64_t> current() const;
    void store(std::optional<std::int64_t> minutes);
    void choose(std::optional<std::int64_t> minutes);
    void openCustom();
    void applyCustom();

    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    QLabel* detail_;
    AutoStopChip* off_;
    std::vector<std::pair<std::int64_t, AutoStopChip*>> presets_;
    AutoStopChip* other_;
    QWidget* customGroup_;
    QLineEdit* hours_;
    QLineEdit* minutes_;
    QLabel* problem_;
    bool custom_ = false;
    // The texts of the last refused entry; its reason is worded again whenever it is shown.
    std::optional<std::pair<std::string, std::string>> refused_;
    std::uint64_t observer_ = 0;
};

}  // namespace korvanto
