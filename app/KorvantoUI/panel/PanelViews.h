#pragma once
// The main panel's views: the root `PanelView` (header with brand, theme and pin buttons; the recovery
// box; the content of the controller's phase in a stacked layout), `RecoveryBox`, `KindSwitch`,
// `ModeTiles`, `SetupView`, `PermissionBox` and the busy line `Busy`. Views subscribe per field and
// refresh in place; nothing is rebuilt on a change of the observed objects, so an open popover
// survives. Without a recording controller (a stand-in) the source rows stand as placeholders with their names. Return presses the footer's main control; Escape, with no popover open, cancels a running picture self-timer before it hides the panel.
//
// Main thread.

#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/panel/DoneView.h"
#include "app/KorvantoUI/panel/PanelModel.h"

class QShortcut;
class QVBoxLayout;

namespace korvanto {

class Footer;
class RecordingView;

// A small spinner and a text.
class Busy : public QWidget {
    Q_OBJECT
public:
    Busy(const Palette& p, const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* label_;
};

class RecoveryBox : public QWidget {
    Q_OBJECT
public:
    RecoveryBox(const Palette& p, PanelModel& model, FileReveal files, QWidget* parent = nullptr);
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    PanelModel& model_;
    FileReveal files_;
    QVBoxLayout* lines_;
    Busy* busy_;
    QAbstractButton* close_;
};

class KindSwitch : public QWidget {
    Q_OBJECT
public:
    KindSwitch(const Palette& p, AppSettings& settings, QWidget* parent = nullptr);
    ~KindSwitch() override;
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    AppSettings& settings_;
    SegmentButton* video_;
    SegmentButton* photo_;
    std::uint64_t observer_ = 0;
};

class ModeTiles : public QWidget {
    Q_OBJECT
public:
    ModeTiles(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, QWidget* parent = nullptr);
    ~ModeTiles() override;
    void refresh();

private:
    void choose(RecordMode mode);
    PanelModel& model_;
    AppSettings& settings_;
    Shell& shell_;
    std::vector<std::pair<RecordMode, ModeTile*>> tiles_;
    std::uint64_t observer_ = 0;
};

class PermissionBox : public QWidget {
    Q_OBJECT
public:
    PermissionBox(const Palette& p, PanelModel& model, Shell& shell, QWidget* parent = nullptr);
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    PanelModel& model_;
    QLabel* notice_;
};

class SetupView : public QWidget {
    Q_OBJECT
public:
    SetupView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files = {},
              QWidget* parent = nullptr);
    ~SetupView() override;
    void refresh();
    Footer* footer() const { return footer_; }

private:
    // The picture mode's rows are made at the first showing of picture mode (the view starts without
    // them in video mode, where they are hidden).
    void ensurePictureRows();

    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    QWidget* videoRows_;
    QWidget* pictureRows_;
    bool pictureRowsMade_ = false;
    QWidget* cameraVideoRows_;
    QWidget* takeCards_;
    QLabel* seriesNotice_;
    QVBoxLayout* warnings_;
    QWidget* appSound_;
    QLabel* appSoundText_;
    PermissionBox* permission_;
    QLabel* error_;
    QWidget* repair_;
    Footer* footer_;
    std::uint64_t observer_ = 0;
};

class PanelView : public QWidget {
    Q_OBJECT
public:
    PanelView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, FileReveal files,
              QWidget* parent = nullptr);
    ~PanelView() override;
    const Palette& palette() const { return p_; }
    QWidget* currentPhaseView() const;
    // The panel's default action (Return): presses the footer's main control when it is shown and enabled.
    void defaultAction();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // The views of the later phases and the recovery box are made when first needed: the panel's first
    // showing needs only the setup view.
    void makePhaseViews();
    void refreshRecovery();
    void refreshPhase();
    void refreshProgress();
    void refreshHeader();
    Palette p_;
    PanelModel& model_;
    AppSettings& settings_;
    Shell& shell_;
    FileReveal files_;
    QVBoxLayout* layout_;
    RecoveryBox* recovery_ = nullptr;
    QStackedLayout* phases_;
    SetupView* setup_;
    QWidget* starting_ = nullptr;
    Busy* startingBusy_ = nullptr;
    RecordingView* recording_ = nullptr;
    QShortcut* escape_;
    QWidget* stopping_ = nullptr;
    Busy* stoppingBusy_ = nullptr;
    QLabel* startQueued_ = nullptr;
    DoneView* done_ = nullptr;
    QWidget* brand_;
    QAbstractButton* theme_;
    QAbstractButton* pin_;
    std::uint64_t observer_ = 0;
};

// "Panen faili kokku…", "… 42 %" or "… viimistlen" for the assembly's progress.
QString stoppingText(std::optional<double> progress);

}  // namespace korvanto
