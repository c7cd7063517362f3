#pragma once
// The application's two ordinary windows beside the panel: the settings window and the recordings
// window. Each is made on first use and kept; each opening places it on the panel's screen beside the
// visible panel (left of it, else right, below, above, else centred), unless the user moved it since
// and it neither covers the panel nor stands on another screen. Half a second after a placement a
// recordings window that the pinned panel still overlaps is raised to the panel's level, so the panel
// does not cover it; the settings window stays a normal window. Every placement ends with the window's
// frame inside the screen's available area (the work area less docked bars). The settings window grows once to the height its content asks for, and a closed settings
// window is made anew at the next opening; the recordings window only hides.
//
// The windows' contents come from their builders (each wrapped in a LocalizedRoot, so a language switch
// rebuilds them); without one a window shows its title as a placeholder.
//
// Main thread.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

class SideWindows : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*()>;

    // `panel` gives the panel (may answer nullptr); `decorate` installs the application's shortcuts on a
    // new window.
    SideWindows(AppSettings& settings, std::function<QWidget*()> panel, std::function<void(QWidget*)> decorate,
                QObject* parent = nullptr);
    ~SideWindows() override;

    Builder settingsContent;
    Builder libraryContent;
    // The library's rescan, run at every opening of the recordings window.
    std::function<void()> reloadLibrary;

    // Shows the window, creating it when needed, placed beside the panel, in front and focused.
    void openSettings();
    void openLibrary();
    // Grows the settings window once by `extra` pixels (its content asks for more height): nothing when
    // it already grew or `extra` ≤ 1. The top edge stays unless the window would leave the screen's
    // available area; never taller than that area. Asked before the window manager has framed the
    // window (it grows while being shown), the frame's height is taken as the one last seen, or a
    // usual title bar's before any was seen.
    void fitSettingsOnce(double extra);
    // The pin was switched off: windows raised to the panel's level go back to the normal level.
    void unfloat();
    // The theme or the language changed: colours and titles again.
    void restyle();

    // Whether the half-second step after the window's last placement has run.
    bool settled(QWidget* window) const { return appPlaced_.contains(window); }

    QWidget* settingsWindow() const { return settings_; }
    QWidget* libraryWindow() const { return library_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* make(const QString& objectName, QSize size, const Builder& content);
    void place(QWidget* window);
    void style(QWidget* window);
    void setFloating(QWidget* window, bool floating);
    // Gives the window a dialog's type before it is shown, for tiling window managers.
    void floatOnTiling(QWidget* window);
    // Once the window manager has framed it: the frame moved (and shrunk) into the available area.
    void keepInside(QWidget* window);

    AppSettings& prefs_;
    std::function<QWidget*()> panel_;
    std::function<void(QWidget*)> decorate_;
    QPointer<QWidget> settings_;
    QPointer<QWidget> library_;
    bool noteFrame();
    void learnFrame(int triesLeft);

    bool settingsFitted_ = false;
    // The window manager's frame above and below the settings window when last seen; -1: never seen.
    int frameAbove_ = -1;
    int frameBelow_ = -1;
    // The frame each window had half a second after the application last placed it.
    QHash<QWidget*, QRect> appPlaced_;
    Localizer::ObserverId languageObserver_{};
};

}  // namespace korvanto
