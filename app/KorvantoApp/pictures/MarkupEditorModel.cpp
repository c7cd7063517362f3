#include "app/KorvantoApp/pictures/MarkupEditorModel.h"

#include <algorithm>

namespace korvanto {

MarkupEditorModel::MarkupEditorModel(StillPicture image, double scale, long long startColor, QObject* parent)
    : ObservableModel(parent), image_(std::move(image)), scale_(std::max(scale, 1.0)) {
    colorIndex.set(int(std::clamp<long long>(startColor, 0, MarkupColor::paletteCount - 1)));
    if (image_) pointSize_ = {image_->width / scale_, image_->height / scale_};
}

void MarkupEditorModel::edit(const std::function<void(MarkupDocument&)>& change) {
    MarkupDocument next = doc();
    change(next);
    doc.set(std::move(next));
}

void MarkupEditorModel::pick(int index) {
    colorIndex.set(index);
    if (onColor) onColor(index);
    if (const auto selected = doc().selected) {
        const MarkupColor color = MarkupColor::at(index);
        edit([&](MarkupDocument& d) { d.update(*selected, true, [&](MarkupItem& item) { item.color = color; }); });
    }
    if (canvas) canvas->colorChanged();
}

void MarkupEditorModel::deleteSelected() {
    if (canvas) canvas->commitText(false);
    if (doc().selected) edit([](MarkupDocument& d) { d.deleteSelected(); });
    if (canvas) canvas->redraw();
}

void MarkupEditorModel::undo() {
    if (canvas) canvas->commitText(false);
    edit([](MarkupDocument& d) { d.undo(); });
    if (canvas) canvas->redraw();
}

void MarkupEditorModel::chooseTool(MarkupTool next) {
    if (canvas) canvas->commitText(false);
    tool.set(next);
}

RectD MarkupEditorModel::windowRect(SizeD pointSize, const RectD& available, double leastWidth) {
    double w = std::max({pointSize.width + 32, 620.0, leastWidth});
    double h = std::max(pointSize.height + 78, 400.0);
    w = std::min(w, available.width * 0.9);
    h = std::min(h, available.height * 0.9);
    const double cx = available.x + available.width / 2, cy = available.y + available.height / 2;
    return {cx - w / 2, cy - h / 2, w, h};
}

}  // namespace korvanto
