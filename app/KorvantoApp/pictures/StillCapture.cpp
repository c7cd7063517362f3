#include "app/KorvantoApp/pictures/StillCapture.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/KorvantoApp/pictures/StillFiles.h"
#include "platform/media/StillImage.h"
#include "platform/screen/ScreenStill.h"

namespace korvanto {

namespace {

namespace fs = std::filesystem;

const char* stillErrorName(StillError error) {
    switch (error) {
        case StillError::noDisplay: return "no display";
        case StillError::windowGone: return "window gone";
        case StillError::areaOff: return "area off its display";
    }
    return "";
}

// What a grab on a worker thread gives back (no exception crosses the thread as a StillFailure copy).
struct Grab {
    std::optional<StillShot> shot;
    std::optional<StillError> error;
    std::string failure;
};

Grab grab(const std::function<ScreenResult<std::unique_ptr<ScreenSource>>()>& openSource,
          const StillRequest& request) {
    auto opened = openSource ? openSource() : openScreenSource();
    if (!opened) {
        if (opened.error() == ScreenError::noDisplay) return {std::nullopt, StillError::noDisplay, {}};
        return {std::nullopt, std::nullopt, std::string(screenErrorText(opened.error()))};
    }
    ScreenSource& source = **opened;
    auto displays = source.displays();
    if (!displays) return {std::nullopt, std::nullopt, std::string(screenErrorText(displays.error()))};
    if (displays->empty()) return {std::nullopt, StillError::noDisplay, {}};

    std::optional<std::uint32_t> wanted = request.area ? std::optional(request.area->displayID)
                                          : request.displayID ? request.displayID
                                                              : request.selectedDisplay;
    const ScreenDisplay* display = nullptr;
    if (wanted) {
        for (const auto& d : *displays) {
            if (d.id == *wanted) display = &d;
        }
    }
    if (!display) {
        // No display asked for: the primary one (listed first); an unknown one: the first.
        display = &displays->front();
    }

    if (request.windowID) {
        auto picture = grabStill(source, ScreenTarget::window(*request.windowID), request.showCursor);
        if (!picture) {
            if (picture.error() == ScreenError::noWindow) return {std::nullopt, StillError::windowGone, {}};
            return {std::nullopt, std::nullopt, std::string(screenErrorText(picture.error()))};
        }
        return {StillShot{*picture, display->scale, display->id}, std::nullopt, {}};
    }

    std::optional<ScreenRect> cut;
    if (request.area) {
        const auto& r = request.area->rect;
        const int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
        const int x1 = static_cast<int>(std::ceil(r.x + r.width)), y1 = static_cast<int>(std::ceil(r.y + r.height));
        const ScreenRect inside =
            ScreenRect{x0, y0, x1 - x0, y1 - y0}.intersection({0, 0, display->bounds.width, display->bounds.height});
        if (inside.width < 1 || inside.height < 1) return {std::nullopt, StillError::areaOff, {}};
        cut = inside;
    }
    auto picture = grabStill(source, ScreenTarget::display(display->id), cut ? false : request.showCursor);
    if (!picture) {
        if (picture.error() == ScreenError::noDisplay) return {std::nullopt, StillError::noDisplay, {}};
        return {std::nullopt, std::nullopt, std::string(screenErrorText(picture.error()))};
    }
    StillPicture result = *picture;
    if (cut) {
        result = cropStill(**picture, *cut);
        if (!result) return {std::nullopt, StillError::areaOff, {}};
    }
    return {StillShot{result, display->scale, display->id}, std::nullopt, {}};
}

struct Written {
    StillFiles::Saved saved;
    bool encoded = false;
};

}  // namespace

StillFailure::StillFailure(StillError error) : std::runtime_error(stillErrorName(error)), error_(error) {}
StillFailure::StillFailure(std::string text) : std::runtime_error(std::move(text)) {}

StillCapture::StillCapture() : StillCapture(Facilities{}) {}

StillCapture::StillCapture(Facilities facilities) : facilities_(std::move(facilities)) {}

Task<StillShot> StillCapture::captureStill(StillRequest request) {
    std::function<void()> restore;
    if (facilities_.hideOwnWindows) {
        restore = facilities_.hideOwnWindows();
        if (restore && facilities_.settleSeconds > 0) co_await sleepForSeconds(facilities_.settleSeconds);
    }
    auto openSource = facilities_.openSource;
    auto work = [openSource, request] { return grab(openSource, request); };
    auto grabbing = runDetached(std::move(work));
    Grab outcome;
    try {
        outcome = co_await grabbing;
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    if (restore) restore();
    if (outcome.error) throw StillFailure(*outcome.error);
    if (!outcome.shot || !outcome.shot->picture) {
        throw StillFailure(outcome.failure.empty() ? std::string("capture failed") : outcome.failure);
    }
    co_return *outcome.shot;
}

Task<ScreenshotResult> StillCapture::takeScreenshot(StillRequest request, ScreenshotOptions options) {
    ScreenshotResult result{LT("Teen kuvatõmmist…"), std::nullopt, std::nullopt, std::nullopt};
    std::exception_ptr failure;
    try {
        result.shot = co_await captureStill(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        result.notice = failureNotice(failure);
        bool toast = false;
        try {
            std::rethrow_exception(failure);
        } catch (const StillFailure& still) {
            toast = !still.error() || *still.error() == StillError::windowGone;
        } catch (...) {
            toast = true;
        }
        if (toast && options.fromMenu) result.errorToast = result.notice.text();
        co_return result;
    }
    if (options.shutter) options.shutter();

    const bool jpg = options.format == PictureFormat::jpg;
    auto picture = result.shot->picture;
    auto folder = options.saveFolder;
    auto name = options.baseName;
    auto work = [picture, folder, name, jpg] {
        std::error_code ec;
        fs::create_directories(folder, ec);  // a failure shows in the write
        Written written;
        const auto bytes = encodeStill(*picture, jpg ? StillFormat::jpeg : StillFormat::png);
        written.encoded = !bytes.empty();
        if (written.encoded) written.saved = StillFiles::saveNew(folder, name, jpg ? "jpg" : "png", bytes);
        return written;
    };
    auto writing = runDetached(std::move(work));
    Written written = co_await writing;
    if (!written.encoded || written.saved.failure == StillFiles::Saved::Failure::write) {
        result.notice = LT("Faili ei saanud kirjutada.");
        co_return result;
    }
    if (written.saved.failure == StillFiles::Saved::Failure::create) {
        result.notice = LT("Faili ei saanud luua.");
        co_return result;
    }
    result.file = written.saved.file;
    result.notice = LT("Salvestatud: %1$@ (%2$@ × %3$@)", written.saved.file.filename().string(),
                       result.shot->picture->width, result.shot->picture->height);
    co_return result;
}

LText StillCapture::failureNotice(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StillFailure& still) {
        if (!still.error()) return LT("Kuvatõmmis ebaõnnestus: %@", std::string(still.what()));
        switch (*still.error()) {
            case StillError::noDisplay: return LT("Ekraani ei leitud.");
            case StillError::windowGone: return LT("Akent ei leitud.");
            case StillError::areaOff: return LT("Ala on ekraanist väljas.");
        }
    } catch (const std::exception& other) {
        return LT("Kuvatõmmis ebaõnnestus: %@", std::string(other.what()));
    } catch (...) {
    }
    return LT("Kuvatõmmis ebaõnnestus: %@", std::string("unknown error"));
}

SeriesCaptureError StillCapture::seriesError(const std::exception_ptr& error, bool screenLocked) {
    try {
        std::rethrow_exception(error);
    } catch (const SeriesCaptureError& series) {
        return series;
    } catch (const StillFailure& still) {
        if (!still.error()) return SeriesCaptureError::other(still.what());
        switch (*still.error()) {
            case StillError::noDisplay:
                return screenLocked ? SeriesCaptureError::screenLocked() : SeriesCaptureError::other("no display");
            case StillError::windowGone: return SeriesCaptureError::windowGone();
            case StillError::areaOff: return SeriesCaptureError::other(still.what());
        }
    } catch (const std::exception& other) {
        return SeriesCaptureError::other(other.what());
    } catch (...) {
    }
    return SeriesCaptureError::other("unknown error");
}

}  // namespace korvanto
