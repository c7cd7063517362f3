#pragma once
// Still pictures of a display, a window or an area, and the screenshot road that saves and announces
// one: the capture (`captureStill`, also the capture of every series picture), the file in the save
// folder that never replaces another, and the notice and error texts.
//
// The application's own windows stay out of every still: until the capture path composes the desktop
// without them, the `hideOwnWindows` hook (filled by the shell) hides them around the grab.
//
// Main thread: both operations are tasks of the main executor; the grab, the encoding and the file
// work run on worker threads.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Task.h"
#include "platform/screen/ScreenSource.h"

namespace korvanto {

// Why a still was not taken.
enum class StillError { noDisplay, windowGone, areaOff };

// What `captureStill` throws: a `StillError`, or another failure of the screen source with its text.
class StillFailure : public std::runtime_error {
public:
    explicit StillFailure(StillError error);
    explicit StillFailure(std::string text);  // any other failure ("captureFailed" and the like)

    std::optional<StillError> error() const { return error_; }

private:
    std::optional<StillError> error_;
};

// What to capture. At most one of `area` and `windowID` is given.
struct StillRequest {
    std::optional<SavedArea> area;          // in its display's own coordinates
    std::optional<std::uint32_t> displayID; // display pictures: this display
    std::optional<std::uint32_t> windowID;  // window pictures: this window, its own pixels even when covered
    std::optional<std::uint32_t> selectedDisplay;  // the controller's display, when no display is given
    bool showCursor = true;                 // display and window pictures only; an area never shows it
};

// A captured still.
struct StillShot {
    StillPicture picture;       // BGRA pixels
    double scale = 1;           // pixels per point (always 1 on X11)
    std::uint32_t displayID = 0;  // the display captured (for a window: the display chosen as for a display)
};

// How a screenshot went, for the shell to show.
struct ScreenshotResult {
    LText notice;                             // "Salvestatud: …", or the failure's notice
    std::optional<StillShot> shot;            // after a capture
    std::optional<std::filesystem::path> file;  // after a saved picture
    std::optional<std::string> errorToast;    // the text of the error toast, when one is due
};

class StillCapture {
public:
    struct Facilities {
        // The screen source of each capture (default: `openScreenSource()`). Called on a worker thread.
        std::function<ScreenResult<std::unique_ptr<ScreenSource>>()> openSource;
        // Hides our own windows; returns what shows them again. Main thread. Empty: nothing to hide.
        std::function<std::function<void()>()> hideOwnWindows;
        // Time for the windows below our hidden ones to repaint before the grab.
        double settleSeconds = 0.15;
    };

    StillCapture();
    explicit StillCapture(Facilities facilities);

    // One still: with an area, the area's display (else the first display) cut to the area, which is
    // clipped to its display (areaOff when less than 1 pixel remains), without the pointer; with a window,
    // that window's own picture (windowGone when it is gone or not on screen); otherwise `displayID`, else
    // `selectedDisplay`, else the primary display, falling back to the first display (noDisplay when
    // there is none). Throws `StillFailure`.
    Task<StillShot> captureStill(StillRequest request);

    // The screenshot road without its views: captures, plays the shutter (when `shutter`), writes
    // "<baseName>.png|jpg" into `saveFolder` (created when missing; " 2", " 3" … on a clash, never over
    // a file), and gives the notice. A failure's notice follows the error table; `errorToast` is set for
    // the failures that show the error toast when the picture was asked for from a menu or the panel
    // (`fromMenu`). Never throws.
    struct ScreenshotOptions {
        bool fromMenu = true;
        PictureFormat format = PictureFormat::png;
        std::filesystem::path saveFolder;
        std::string baseName;  // `AppSettings::pictureFileName` of the stamp
        std::function<void()> shutter;
    };
    Task<ScreenshotResult> takeScreenshot(StillRequest request, ScreenshotOptions options);

    // The notice of a failed capture ("Akent ei leitud.", "Kuvatõmmis ebaõnnestus: …").
    static LText failureNotice(const std::exception_ptr& error);
    // The series' view of a failed capture: a missing display while the screen is locked is a skip.
    static SeriesCaptureError seriesError(const std::exception_ptr& error, bool screenLocked);

private:
    Facilities facilities_;
};

}  // namespace korvanto
