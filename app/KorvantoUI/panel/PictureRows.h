#pragma once
// The setup rows of picture mode, below the file name row: the format (PNG or JPG), the self-timer with
// its custom delay, the picture series (interval, end rule, plan), markup after a picture, and the
// shutter sound. They only read and write preferences; the picture road and the series read them.
//
// Built once and refreshed in place on every preference change, so a field being typed in keeps its text
// and focus. A typed number is taken on Return and when its field loses the focus; Up and Down step it.
//
// Main thread.

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/kit/Palette.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QToolButton;

namespace korvanto {

class DigitLabel;
class PillButton;

// A one-line number field: Return and focus loss call `commit`; Up and Down call `step` with +1 or -1
// (after nothing else: the callback commits first if it wants to). Return stays in the field rather than
// reaching the panel's default action.
class NumberField : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberField(QWidget* parent = nullptr);
    std::function<void()> commit;
    std::function<void(int)> step;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// Two small arrow buttons that step a whole number within a range: `stepTo` gets the neighbour value, an
// arrow at the end of the range is disabled. Holding an arrow repeats. The buttons are named
// objectName + ".up" / ".down".
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(const Palette& p, const QString& id, const QString& label, std::int64_t low, std::int64_t high,
            QWidget* parent = nullptr);
    void setValue(std::int64_t value);
    std::int64_t value() const { return value_; }
    std::function<void(std::int64_t)> stepTo;

private:
    void refresh();
    QToolButton* up_;
    QToolButton* down_;
    std::int64_t low_, high_, value_;
};

// Lays its two or more children side by side when they fit its width, else one under the other.
class FitBox : public QWidget {
    Q_OBJECT
public:
    FitBox(int rowSpacing, int columnSpacing, QWidget* parent = nullptr);
    void add(QWidget* child);
    bool inRow() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void arrange();
    QBoxLayout* layout_;
    int rowSpacing_, columnSpacing_;
    std::vector<QWidget*> children_;
};

// The series row's interval pills: all of them, the first three, the first two or none, whichever fits
// the width it gets; right-aligned.
class QuickPills : public QWidget {
    Q_OBJECT
public:
    QuickPills(std::vector<PillButton*> pills, QWidget* parent = nullptr);
    // How many of the pills (widths in order, `spacing` between) fit `available`: 4, 3, 2 or 0 of four.
    static int fitting(const std::vector<int>& widths, int spacing, int available);
    int shownCount() const { return shown_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    std::vector<PillButton*> pills_;
    int shown_ = 0;
};

// A row's frame: the rule at its top in the palette's `line`, and the preference observer.
class PictureRowBase : public QWidget {
    Q_OBJECT
public:
    PictureRowBase(const Palette& p, AppSettings& settings, const QString& name, QWidget* parent);
    ~PictureRowBase() override;
    virtual void refresh() = 0;

protected:
    void follow();
    void paintEvent(QPaintEvent*) override;
    Palette p_;
    AppSettings& settings_;

private:
    std::uint64_t observer_ = 0;
};

class PictureFormatRow : public PictureRowBase {
    Q_OBJECT
public:
    PictureFormatRow(const Palette& p, AppSettings& settings, QWidget* parent = nullptr);
    void refresh() override;

private:
    QLabel* hint_;
    std::vector<std::pair<PictureFormat, PillButton*>> pills_;
};

class PictureTimerRow : public PictureRowBase {
    Q_OBJECT
public:
    PictureTimerRow(const Palette& p, AppSettings& settings, QWidget* parent = nullptr);
    void refresh() override;
    // Whether the custom delay's editor is active (the custom button chosen or a custom delay stored).
    bool customActive() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseCustom();
    void commit();
    void setCustom(std::int64_t seconds);
    bool editing_ = false;
    std::vector<std::pair<int, PillButton*>> choices_;
    PillButton* custom_;
    QWidget* editor_;
    NumberField* field_;
    Stepper* stepper_;
    QLabel* hint_;
};

class PictureSeriesRow : public PictureRowBase {
    Q_OBJECT
public:
    PictureSeriesRow(const Palette& p, AppSettings& settings, QWidget* parent = nullptr);
    void refresh() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The end rule's number: typed in its field (Return or leaving it takes it; Up and Down step it) or
    // stepped with its arrows, and its unit after them.
    struct Counter {
        NumberField* field = nullptr;
        Stepper* stepper = nullptr;
        QLabel* unit = nullptr;
        // Shows `value` (a field being typed in keeps its text) with its unit; `name` for accessibility.
        void show(int value, const QString& unitText, const QString& name);
    };
    void commit();
    QCheckBox* on_;
    NumberField* field_;
    Stepper* stepper_;
    std::vector<std::pair<int, PillButton*>> quick_;
    QWidget* endLine_;
    QComboBox* stop_;
    QWidget* count_;
    Counter countEdit_;
    QWidget* minutes_;
    Counter minutesEdit_;
    QWidget* planLine_;
    QLabel* sentence_;
    QCheckBox* awake_;
};

class PictureMarkupRow : public PictureRowBase {
    Q_OBJECT
public:
    PictureMarkupRow(const Palette& p, AppSettings& settings, QWidget* parent = nullptr);
    void refresh() override;

private:
    QCheckBox* box_;
};

class ShutterSoundRow : public PictureRowBase {
    Q_OBJECT
public:
    // `play` sounds the shutter once (the application's shutter sound unless a test gives its own).
    ShutterSoundRow(const Palette& p, AppSettings& settings, std::function<void()> play = {}, QWidget* parent = nullptr);
    void refresh() override;

private:
    QCheckBox* box_;
    std::function<void()> play_;
};

}  // namespace korvanto
