#pragma once
// The windows around still pictures: the toast after a picture (its thumbnail, "Ava" and "Näita
// kaustas"), after a series that ended by itself, or after a failure; the seconds panel of the picture
// self-timer; the picture and its file on the clipboard; and our own windows hidden around a grab.
//
// Main thread. The windows never take the keyboard focus and carry the never-record mark of every window
// of ours (the shell's registry marks them when they are shown).

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/KorvantoApp/pictures/PictureSeries.h"

class QScreen;

namespace korvanto {

// The toast in the bottom-right corner of a screen, for 6 s; a new one replaces the old at once.
class ShotToast {
public:
    static constexpr int showMilliseconds = 6000;

    ShotToast();
    ~ShotToast();
    ShotToast(const ShotToast&) = delete;
    ShotToast& operator=(const ShotToast&) = delete;

    // "Pilt salvestatud ja kopeeritud", the file's name, "Ava" (default application) and "Näita kaustas".
    void show(const StillPicture& picture, const std::filesystem::path& file, QScreen* screen = nullptr);
    // "Pilti ei saanud teha" with the message; no actions.
    void showError(const std::string& message, QScreen* screen = nullptr);
    // "Pildisari lõppes" with the end text; "Näita kaustas" for the folder when there is one.
    void showSeriesEnd(const std::string& text, const std::optional<std::filesystem::path>& folder,
                       QScreen* screen = nullptr);
    void hide();

    // The toast's window while shown (tests), else null.
    QWidget* window() const { return window_; }

private:
    void present(QWidget* content, QScreen* screen);

    QPointer<QWidget> window_;
    QTimer hideTimer_;
};

// The self-timer's seconds panel: the seconds left, "Pildistan", "Esc tühistab" and "Tühista".
class PictureTimerHUD {
public:
    PictureTimerHUD() = default;
    ~PictureTimerHUD();
    PictureTimerHUD(const PictureTimerHUD&) = delete;
    PictureTimerHUD& operator=(const PictureTimerHUD&) = delete;

    // Shows the panel on `screen` (else the primary one) or updates its number in place.
    void show(int seconds, QScreen* screen = nullptr);
    void hide();
    QWidget* window() const { return window_; }

    std::function<void()> onCancel = [] {};

private:
    QPointer<QWidget> window_;
    QPointer<QLabel> seconds_;
};

namespace PictureClipboard {
// Puts the picture (as image/png) and its file (as text/uri-list) on the clipboard.
void put(const StillPicture& picture, const std::filesystem::path& file);
}  // namespace PictureClipboard

// Hides our visible top-level windows except `keep` (windows a still must show, such as the camera
// bubble), the tray icon (docked in the tray host) and open menus and popups, and nothing while a menu is
// open (it would close; the grab leaves our windows out by their mark); returns what shows them again, at
// once, or when a menu opened meanwhile is open then, once it has closed (showing a window closes every
// open menu). For `StillCapture::Facilities::hideOwnWindows`.
std::function<void()> hideOwnWindows(const std::function<bool(QWidget*)>& keep = {});

}  // namespace korvanto
