#pragma once
// The markup editor: a window showing one saved picture, where the user draws arrows, boxes and texts on
// it in one of five colours and ends with "Valmis" (the annotations go to `onDone`, which saves them) or
// "Tühista" (the picture stays as it was). Several editors may be open at once, each on its own picture.
//
// `MarkupCanvas` is the drawing surface (the picture fitted into it, the items, the in-place text field);
// `MarkupToolbar` the row of tools, colours, undo, delete, "Tühista" and "Valmis"; the controller owns
// the window and the finish, cancel and close flow. Main thread only.

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/pictures/MarkupEditorModel.h"

class QAction;
class QScreen;

namespace korvanto {

class MarkupCanvas : public QWidget, public MarkupCanvasLink {
    Q_OBJECT
public:
    explicit MarkupCanvas(MarkupEditorModel& model, QWidget* parent = nullptr);
    ~MarkupCanvas() override;

    // The picture's rectangle in the canvas and the scale from picture points to canvas points.
    struct Fit {
        QRectF rect;
        double k = 1;
    };
    Fit fit() const;
    QPointF toCanvas(PointD picturePoint) const;
    PointD toPicture(QPointF canvasPoint) const;

    void commitText(bool discard) override;
    void colorChanged() override;
    void redraw() override { update(); }

    // The open text field, or null.
    QLineEdit* field() const { return field_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class DragKind { none, move, draw };
    struct Editing {
        std::optional<QUuid> id;
        PointD origin;
        MarkupColor color;
    };

    void press(QPointF at, bool doubleClick);
    void beginEditing(const MarkupItem* item, PointD at);
    void layoutField();
    const QImage& scaledPicture(QSize size);
    // Items that stand still while one is moved or drawn, painted once into a layer of the canvas's size.
    struct ItemLayer {
        std::vector<MarkupItem> items;
        QRectF rect;
        double dpr = 0;
        QSize size;
        QImage image;
    };
    void paintLayer(QPainter& p, ItemLayer& layer, std::vector<MarkupItem> items, const QRectF& rect, double k);

    MarkupEditorModel& model_;
    std::optional<MarkupItem> draft_;
    DragKind drag_ = DragKind::none;
    QUuid dragId_;
    PointD dragLast_;
    bool dragRecorded_ = false;
    QPointer<QLineEdit> field_;
    std::optional<Editing> editing_;
    QImage picture_;  // the model's picture (shares its pixels)
    QImage scaled_;   // the picture at its shown size, kept between paints
    ItemLayer below_, above_;  // the items under and over the one being moved or drawn
};

class MarkupToolbar : public QWidget {
    Q_OBJECT
public:
    MarkupToolbar(MarkupEditorModel& model, std::function<void()> done, std::function<void()> cancel,
                  QWidget* parent = nullptr);

private:
    void refresh();
    MarkupEditorModel& model_;
};

class MarkupEditorController : public QObject {
    Q_OBJECT
public:
    // The editor of `image` (`scale` pixels per point), titled "Märgi pilti — <fileName>", starting on
    // colour `colorIndex`, placed on `screen` (else the primary screen). Built but not shown.
    MarkupEditorController(StillPicture image, double scale, const std::string& fileName, long long colorIndex,
                           QScreen* screen, QObject* parent = nullptr);
    ~MarkupEditorController() override;

    // Shows, raises and activates the window; the keyboard goes to the canvas.
    void show();

    QWidget* window() const { return window_; }
    MarkupEditorModel& model() { return *model_; }
    MarkupCanvas* canvas() const { return canvas_; }
    bool finished() const { return finished_; }

    // Asked to save the annotations (never with none); true when it did, which closes the editor.
    std::function<bool(const std::vector<MarkupItem>&)> onDone = [](const std::vector<MarkupItem>&) { return true; };
    // The editor ended without saving; at most once.
    std::function<void()> onCancel = [] {};
    // The window closed; exactly once, after `onDone` or `onCancel`.
    std::function<void()> onClosed = [] {};

    // The steps of "Valmis", "Tühista" and of a close request (true: the window may close).
    void finishDone();
    void cancel();
    bool closeRequested();

private:
    friend class MarkupWindow;
    void willClose();

    std::unique_ptr<MarkupEditorModel> model_;
    QPointer<QWidget> window_;
    QPointer<MarkupCanvas> canvas_;
    QAction* undoAction_ = nullptr;
    bool finished_ = false;
    bool closedReported_ = false;
};

}  // namespace korvanto
