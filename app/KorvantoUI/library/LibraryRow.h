#pragma once
// One row of the recordings window: checkbox, thumbnail, name (or the rename line) over duration, size
// and date, the progress of work on the file or its repair button, the actions button and the
// show-in-folder button. Updated in place by `show`; owned by the window's list.
//
// Main thread.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>

#include "app/KorvantoApp/library/RecordingItem.h"
#include "app/KorvantoUI/kit/Palette.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace korvanto {

class LibraryView;
class PillButton;

// The 96 × 54 thumbnail: the picture cut to fill, or the entry's symbol on `tile`.
class ThumbView : public QWidget {
    Q_OBJECT
public:
    explicit ThumbView(QWidget* parent = nullptr);
    void show(const Palette& p, const QImage& picture, const QString& symbol);
    const QString& symbol() const { return symbol_; }
    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    QImage picture_;
    QString symbol_;
};

// The actions button ("ellipsis.circle"): pops the entry's actions menu under itself and offers the nine
// named actions to assistive technologies.
class MoreButton : public QAbstractButton {
    Q_OBJECT
public:
    MoreButton(LibraryView& view, QWidget* parent = nullptr);
    void setItem(const RecordingItem& item);
    const RecordingItem& item() const { return item_; }
    LibraryView& view() const { return *view_; }
    // Runs a named action as assistive technologies do ("Ava", "Jaga", …).
    bool runNamedAction(const QString& name);
    QStringList namedActions() const;
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<LibraryView> view_;
    RecordingItem item_;
};

class LibraryRow : public QWidget {
    Q_OBJECT
public:
    LibraryRow(LibraryView& view, QWidget* parent = nullptr);
    // Shows the entry (and the window's and store's state for it).
    void show(const RecordingItem& item);
    const RecordingItem& item() const { return item_; }

    QString durationShown() const;
    ThumbView* thumb() const { return thumb_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // The entry's note (length or what is wrong) is never cut: where the second line has no room for all
    // of it, the date gives way first, then the size.
    void fitSecondLine();

    LibraryView& view_;
    RecordingItem item_;
    QCheckBox* check_ = nullptr;
    ThumbView* thumb_ = nullptr;
    QStackedWidget* nameStack_ = nullptr;
    QLabel* name_ = nullptr;
    QToolButton* expander_ = nullptr;
    QLabel* ccBadge_ = nullptr;
    QLabel* recoveryBadge_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* date_ = nullptr;
    struct Progress {
        QWidget* group = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* text = nullptr;
        QToolButton* cancel = nullptr;
    };
    Progress makeProgress(const QString& cancelLabel, bool embedding);
    void showProgress(Progress& progress, const std::map<std::string, double>& jobs, const char* format,
                      const std::string& groupPrefix, const std::string& cancelPrefix);
    Progress subtitles_;
    Progress embedding_;
    QWidget* repairProgress_ = nullptr;
    QProgressBar* repairBar_ = nullptr;
    QLabel* repairText_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    PillButton* repairButton_ = nullptr;
    MoreButton* more_ = nullptr;
    PillButton* reveal_ = nullptr;
};

// Installs the accessibility factory that gives `MoreButton` its named actions (once per process).
void installLibraryAccessibility();

}  // namespace korvanto
