#pragma once
// The setup row that names the next recording (or, in picture mode, the next picture): the title field,
// its clear and info buttons, and a preview of the file name a start at this second would get, computed
// by the delivery's own rules and refreshed every second while the row is shown.
//
// Main thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/kit/Palette.h"

class QAbstractButton;
class QLineEdit;

namespace korvanto {

class ElidedLabel;
class PanelPopover;

class FileNameRow : public QWidget {
    Q_OBJECT
public:
    FileNameRow(const Palette& p, AppSettings& settings, QWidget* parent = nullptr);
    ~FileNameRow() override;
    void refresh();
    // The clock of the preview (tests set it).
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    bool ticking() const { return tick_.isActive(); }
    PanelPopover* info() const { return info_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void openInfo();
    Palette p_;
    AppSettings& settings_;
    QLineEdit* field_;
    QAbstractButton* clear_;
    QAbstractButton* infoButton_;
    ElidedLabel* preview_;
    QTimer tick_;
    QPointer<PanelPopover> info_;
    std::uint64_t observer_ = 0;
};

}  // namespace korvanto
