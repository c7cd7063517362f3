#pragma once
// The bridge between the panel's views and the application: the views observe its published fields and
// call its action slots; the application fills the slots once at launch and writes the fields when its
// own state changes. It has no behaviour beyond storage and three texts rendered on every read.
//
// Main thread. Qt Core only.

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/settings/SettingsTab.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/camera/Cameras.h"

namespace korvanto {

class Shell : public QObject {
    Q_OBJECT
public:
    struct Camera {
        std::string uid;
        std::string name;
        bool operator==(const Camera&) const = default;
    };
    enum class Field {
        cameras, cameraNotice, screenshotNotice, hotkeyNotices, areaArmed, pictureSecondsLeft, seriesEndText,
        seriesLastFolder, requestedSettingsTab
    };
    using Action = std::function<void()>;

    Shell() = default;

    // The cameras as the menus name them: a device by its own name, the synthetic test camera in the
    // user's language. Main thread (reads the localizer's language).
    static std::vector<CameraDevice> namedCameras(std::vector<CameraDevice> devices);

    // ---- Published fields: each setter stores and emits `changed(field)` and `anyChanged()` ----
    const std::vector<Camera>& cameras() const { return cameras_; }
    void setCameras(std::vector<Camera> value) { store(cameras_, std::move(value), Field::cameras); }
    const std::optional<LText>& cameraNotice() const { return cameraNotice_; }
    void setCameraNotice(std::optional<LText> value) { store(cameraNotice_, std::move(value), Field::cameraNotice); }
    const std::optional<LText>& screenshotNotice() const { return screenshotNotice_; }
    void setScreenshotNotice(std::optional<LText> value) {
        store(screenshotNotice_, std::move(value), Field::screenshotNotice);
    }
    const std::vector<LText>& hotkeyNotices() const { return hotkeyNotices_; }
    void setHotkeyNotices(std::vector<LText> value) { store(hotkeyNotices_, std::move(value), Field::hotkeyNotices); }
    bool areaArmed() const { return areaArmed_; }
    void setAreaArmed(bool value) { store(areaArmed_, value, Field::areaArmed); }
    std::optional<int> pictureSecondsLeft() const { return pictureSecondsLeft_; }
    void setPictureSecondsLeft(std::optional<int> value) {
        store(pictureSecondsLeft_, value, Field::pictureSecondsLeft);
    }
    const std::optional<std::string>& seriesEndText() const { return seriesEndText_; }
    void setSeriesEndText(std::optional<std::string> value) {
        store(seriesEndText_, std::move(value), Field::seriesEndText);
    }
    const std::optional<std::filesystem::path>& seriesLastFolder() const { return seriesLastFolder_; }
    void setSeriesLastFolder(std::optional<std::filesystem::path> value) {
        store(seriesLastFolder_, std::move(value), Field::seriesLastFolder);
    }
    // A tab the settings window is asked to show; the window takes it and sets it back to none.
    const std::optional<SettingsTab>& requestedSettingsTab() const { return requestedSettingsTab_; }
    void setRequestedSettingsTab(std::optional<SettingsTab> value) {
        store(requestedSettingsTab_, value, Field::requestedSettingsTab);
    }

    // The application's picture series (not published; observed by the series footer), or nullptr.
    QObject* series = nullptr;

    // ---- Action slots: each does nothing until the application fills it ----
    Action selectArea = nothing();
    std::function<void(std::optional<SavedArea>, std::function<void(SavedArea)>)> selectTakeArea =
        [](std::optional<SavedArea>, std::function<void(SavedArea)>) {};
    Action recordArea = nothing();
    Action takePicture = nothing();
    Action cancelPictureTimer = nothing();
    Action startSeries = nothing();
    Action stopSeries = nothing();
    Action openSettings = nothing();
    Action openLibrary = nothing();
    Action hidePanel = nothing();
    Action takeScreenshot = nothing();
    Action relaunch = nothing();
    Action cameraChanged = nothing();
    // Reads the camera list again into `cameras` (the camera menu calls it as it opens).
    Action reloadCameras = nothing();

    // Clears the remembered cameras (`cameraUID`, then `cameraModeUID`) that are not among the bridge
    // object's `cameras` (disconnected since they were chosen). Runs once at launch.
    void clearStaleCameraChoices(AppSettings& settings) const;

    // ---- Rendered on every read, so a language switch shows at once ----
    std::optional<std::string> cameraError() const;
    std::optional<std::string> screenshotMessage() const;
    std::vector<std::string> hotkeyErrors() const;

Q_SIGNALS:
    void changed(korvanto::Shell::Field field);
    void anyChanged();

private:
    static Action nothing() {
        return [] {};
    }
    template <class T, class V>
    void store(T& field, V&& value, Field which) {
        field = std::forward<V>(value);
        Q_EMIT changed(which);
        Q_EMIT anyChanged();
    }

    std::vector<Camera> cameras_;
    std::optional<LText> cameraNotice_;
    std::optional<LText> screenshotNotice_;
    std::vector<LText> hotkeyNotices_;
    bool areaArmed_ = false;
    std::optional<int> pictureSecondsLeft_;
    std::optional<std::string> seriesEndText_;
    std::optional<std::filesystem::path> seriesLastFolder_;
    std::optional<SettingsTab> requestedSettingsTab_;
};

}  // namespace korvanto
