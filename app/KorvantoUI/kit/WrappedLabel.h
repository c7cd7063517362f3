#pragma once
// A word-wrapped plain-text label that remembers its heights per width. QLabel lays its text out anew on
// every height-for-width question, and nested box layouts ask each label many times per layout pass at a
// few widths: a window of many wrapped rows spent most of its opening shaping the same texts again.

#include <QHash>
#include <QLabel>

namespace korvanto {

class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(const QString& text = {}, QWidget* parent = nullptr);
    explicit WrappedLabel(QWidget* parent) : WrappedLabel(QString(), parent) {}

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The heights are those of `measuredText_` in the label's font and margins when they were asked.
    mutable QString measuredText_;
    mutable QHash<int, int> heights_;
};

}  // namespace korvanto
