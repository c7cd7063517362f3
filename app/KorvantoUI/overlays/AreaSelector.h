#pragma once
// The area selector: the user marks a rectangle on one of the screens, adjusts it by its handles, body
// or an aspect preset, and confirms it (Return, keypad Enter or the confirm button), confirms it and
// starts recording (the record button), or cancels (Escape or the cancel button).
//
// While open, every screen the screen source knows is covered by an override-redirect window (`AreaView`)
// showing a picture of that screen taken before mapping, dimmed everywhere but the selection, with the
// outline, eight handles, a size label, a hint while nothing is selected and a toolbar. The keyboard is
// grabbed while open, so the keys work without a window manager, and released on close. The windows
// are marked never to be recorded. At most one screen holds a selection.
//
// The result is a `SavedArea`: the screen's display id and the selection rounded out to whole points in
// that display's local coordinates (origin at its top-left corner, y down), given in the display's
// device pixels, the unit the recorder cuts the screen in. The view itself works in points.
//
// Main thread; one per application.

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/tools/AreaMath.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"

#include <QScreen>

namespace korvanto {

class AreaToolbar;

// Pixel limits of the recording, for the size label.
struct AreaLimits {
    std::optional<int> maxHeight;
    int maxWidth = 7680;
};

// One screen's overlay: its own view of the selection.
class AreaView : public OverlayWindow {
    Q_OBJECT
public:
    AreaView(QScreen* screen, const ScreenMap::Display& display, AreaLimits limits, QPixmap background);
    ~AreaView() override;

    std::uint32_t displayID() const { return display_.id; }
    double scale() const { return display_.scale; }
    const ScreenMap::Display& display() const { return display_; }
    QScreen* targetScreen() const { return targetScreen_; }
    const std::optional<RectD>& selection() const { return selection_; }
    // Sets the selection as given (not clamped), redraws and updates the toolbar; calls no `onChange`.
    void setSelection(std::optional<RectD> selection);
    void setConfirmTitle(QString title);
    void setHint(QString hint);
    void setConfirmOnRelease(bool on);
    void setRecordable(bool recordable);

    // The handle squares (12 × 12, in handle order) of a selection and the handle under a point.
    static std::vector<RectD> handleRects(const RectD& selection);
    std::optional<AreaMath::Handle> hit(PointD p) const;
    // The size label's text for the current selection (empty without one).
    QString sizeText() const;
    QWidget* toolbar() const;

    std::function<void()> onChange, onConfirm, onCancel, onRecord;
    // Keys while the view has the keyboard; the selector decides.
    std::function<bool(QKeyEvent*)> onKey;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    RectD bounds() const;
    void updateToolbar();
    void applyPreset(AreaMath::Preset preset);
    Qt::CursorShape cursorAt(PointD p) const;
    void changed();

    ScreenMap::Display display_;
    AreaLimits limits_;
    QPixmap background_;
    QPointer<QScreen> targetScreen_;
    std::optional<RectD> selection_;
    QString confirmTitle_;
    QString hint_;
    bool confirmOnRelease_ = false;
    bool recordable_ = false;
    std::optional<PointD> dragStart_;
    std::optional<AreaMath::Handle> dragHandle_;
    std::optional<RectD> startRect_;
    std::optional<Qt::CursorShape> dragCursor_;
    AreaToolbar* toolbar_ = nullptr;
};

class AreaSelector : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<SavedArea>)>;
    using RecordCallback = std::function<void(SavedArea)>;

    explicit AreaSelector(QObject* parent = nullptr);
    ~AreaSelector() override;

    // Opens the selector on every screen (an open one is first closed, its completion getting none).
    // `initial`: shown as the selection on the screen of its display id, that screen's window taking the
    // keyboard. `confirmTitle`/`hint`: none gives "Valmis" and "Lohista, et valida salvestatav ala · Esc
    // tühistab". `confirmOnRelease`: a newly drawn selection is confirmed at mouse release, the toolbar
    // hidden. `onRecord`: when given, a record button confirms to it instead of the completion.
    // `completion`: called at most once per opening, with the area or none. With no screen to cover, the
    // selector closes at once and the completion gets none.
    void open(std::optional<SavedArea> initial, AreaLimits limits, std::optional<QString> confirmTitle,
              std::optional<QString> hint, bool confirmOnRelease, RecordCallback onRecord, Completion completion);

    bool isOpen() const { return !windows_.empty(); }
    const std::vector<QPointer<AreaView>>& windows() const { return windows_; }

    // Confirms the first selection (beeps and stays open when there is none or it is under 4 points).
    void confirm(bool record);
    // Closes and hands `area` to the completion, if any.
    void close(std::optional<SavedArea> area);

    // The beep of a refused confirm: the X bell unless replaced.
    std::function<void()> beep;
    // The screens to cover, read at each opening: `OverlayScreens::current` unless replaced.
    std::function<OverlayScreens()> screens;

private:
    bool handleKey(QKeyEvent* event);
    void screenRemoved(QScreen* screen);

    std::vector<QPointer<AreaView>> windows_;
    Completion done_;
    RecordCallback recordDone_;
    QPointer<AreaView> keyWindow_;
};

}  // namespace korvanto
