#pragma once
// The redaction editor's canvas (the preview picture fitted into it, the region overlay with its numbers,
// handle, suggestion outlines and rubber band, and the pointer's drawing, moving, resizing and clicking)
// and its export footer (the editors' shared footer with the sound choice). Every edit goes through the
// model. Main thread.

#include <QImage>
#include <QWidget>
#include <optional>
#include <string>

#include "app/KorvantoApp/redaction/RedactEditorModel.h"
#include "app/KorvantoUI/kit/ExportFooter.h"
#include "platform/media/Thumbnail.h"

class QCheckBox;

namespace korvanto {

class RedactEditorView;

class RedactCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int minWidth = 600;
    static constexpr int minHeight = 340;
    static constexpr double grabMargin = 6;
    static constexpr double resizeReach = 14;
    static constexpr int dragThreshold = 2;

    explicit RedactCanvas(RedactEditorView& view, QWidget* parent = nullptr);

    // The picture as the preview made it (kept as a copy).
    void setPicture(const std::optional<media::RgbaImage>& image);
    const QImage& picture() const { return picture_; }
    // The picture's aspect fitted and centred inside the canvas (16 : 9 without a size).
    QRectF fitted() const;
    QRectF viewRect(const Rect& normalised) const;
    const std::optional<QRectF>& band() const { return drawing_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    struct Grab {
        std::string id;
        Rect rect;
        int mode = 0;  // 0 move, 1 resize
    };
    void dragChanged(QPointF at);
    void dragEnded();
    void clicked(QPointF at);
    bool current(const RedactRegion& region) const;

    RedactEditorView& view_;
    QImage picture_;
    std::optional<QPointF> pressed_;
    bool dragging_ = false;
    std::optional<QRectF> drawing_;
    std::optional<Grab> grab_;
};

class RedactFooter : public ExportFooter {
    Q_OBJECT
public:
    explicit RedactFooter(RedactEditorView& view, QWidget* parent = nullptr);
    void refresh();

protected:
    const Export& exportState() const override;
    QString doneText(const std::filesystem::path& file) const override;
    void cancelExport() override;

private:
    RedactEditorView& view_;
    QCheckBox* dropAudio_ = nullptr;
};

}  // namespace korvanto
