#pragma once
// The state one markup editor shares between its toolbar and its canvas: the annotations of the picture
// (`doc`), the current tool and colour, and the captured picture with its size in picture points. The
// editor's window placement is computed here too, so it is tested without a window.
//
// Main thread only.

#include <functional>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/pictures/MarkupDocument.h"
#include "app/KorvantoApp/pictures/PictureSeries.h"

namespace korvanto {

// What the model asks of the canvas that shows it; the canvas registers itself and clears itself before
// it goes away.
class MarkupCanvasLink {
public:
    virtual ~MarkupCanvasLink() = default;
    // Ends an open text field: keeps its text unless `discard`.
    virtual void commitText(bool discard) = 0;
    // The colour was picked: an open field takes it, else the canvas redraws.
    virtual void colorChanged() = 0;
    virtual void redraw() = 0;
};

class MarkupEditorModel : public ObservableModel {
    Q_OBJECT
public:
    // `scale` (pixels per point) below 1 counts as 1; `startColor` is clamped into the palette.
    MarkupEditorModel(StillPicture image, double scale, long long startColor, QObject* parent = nullptr);

    ModelField<MarkupDocument> doc{this, "doc", MarkupDocument{}};
    ModelField<MarkupTool> tool{this, "tool", MarkupTool::arrow};
    ModelField<int> colorIndex{this, "colorIndex", 0};

    const StillPicture& image() const { return image_; }
    double scale() const { return scale_; }
    SizeD pointSize() const { return pointSize_; }

    MarkupCanvasLink* canvas = nullptr;
    // Told every colour the user picks (the remembered drawing colour).
    std::function<void(int)> onColor = [](int) {};

    // Changes the document and publishes it.
    void edit(const std::function<void(MarkupDocument&)>& change);
    // Picks a colour: reported, the selected item recoloured as one undo step, an open field recoloured.
    void pick(int index);
    // Commits an open field, then deletes the selected item.
    void deleteSelected();
    // Commits an open field, then undoes one step.
    void undo();
    // Commits an open field, then switches the tool.
    void chooseTool(MarkupTool tool);

    // The editor window's rectangle (its outer frame) for a picture of `pointSize` on a screen whose
    // usable area is `available`: content wanted = the picture + 32 × 78, at least 620 × 400 (wider where
    // the toolbar needs `leastWidth` for its texts), at most 90 % of the usable area, centred on it.
    static RectD windowRect(SizeD pointSize, const RectD& available, double leastWidth = 620);

private:
    StillPicture image_;
    double scale_ = 1;
    SizeD pointSize_;
};

}  // namespace korvanto
