#pragma once
// The zoom editor's block row and export footer (the editors' shared footer with the format chips). Rows
// are keyed by block id and updated in place (their index-bearing identifiers are renamed after a
// delete); every action goes to the model. Main thread.

#include <QAbstractButton>
#include <QWidget>
#include <string>

#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "app/KorvantoUI/kit/ExportFooter.h"
#include "app/KorvantoUI/kit/Palette.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace korvanto {

class ElidedLabel;
class PillButton;
class ZoomEditorView;

// A small selectable chip (a level or a format): rounded, filled `tileOn` when selected; an optional
// softness dot at its top-trailing corner. Dynamic property "selected".
class ZoomChip : public QAbstractButton {
    Q_OBJECT
public:
    ZoomChip(const Palette& p, const QString& text, int hPad, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    void setSofter(bool softer);
    bool softer() const { return softer_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    int hPad_;
    bool selected_ = false;
    bool softer_ = false;
};

class ZoomBlockRow : public QWidget {
    Q_OBJECT
public:
    ZoomBlockRow(ZoomEditorView& view, const std::string& id, QWidget* parent = nullptr);
    // Redraws from the block at `index` (identifiers follow the index).
    void update(int index, const ZoomBlock& block);
    const std::string& id() const { return id_; }
    QWidget* timesButton() const;

private:
    ZoomEditorView& view_;
    std::string id_;
    double start_ = 0;
    QCheckBox* on_ = nullptr;
    QAbstractButton* seek_ = nullptr;
    QToolButton* times_ = nullptr;
    std::vector<ZoomChip*> chips_;
    QLabel* softNote_ = nullptr;
    QToolButton* delete_ = nullptr;
};

class ZoomExportFooter : public ExportFooter {
    Q_OBJECT
public:
    explicit ZoomExportFooter(ZoomEditorView& view, QWidget* parent = nullptr);
    void refresh();

protected:
    const Export& exportState() const override;
    QString doneText(const std::filesystem::path& file) const override;
    void cancelExport() override;

private:
    ZoomEditorView& view_;
    QWidget* formats_ = nullptr;
    ZoomChip* mp4_ = nullptr;
    ZoomChip* mov_ = nullptr;
};

}  // namespace korvanto
