// The activity recorder's probes and event sources wired to the desktop.

#include "app/KorvantoApp/engines/ActivityRecorder.h"

#include "app/KorvantoApp/engines/KeyAccess.h"
#include "platform/a11y/A11yClient.h"
#include "platform/desktop/RootWindowWatch.h"
#include "platform/desktop/WindowFrames.h"
#include "platform/input/InputMonitor.h"
#include "platform/input/SecureInput.h"
#include "platform/media/MediaTime.h"
#include "platform/screen/ScreenSource.h"

namespace korvanto {
namespace {

Rect toRect(const ScreenRect& r) {
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
            static_cast<double>(r.height)};
}

std::optional<ScreenDisplay> findDisplay(ScreenSource* screens, std::uint32_t id) {
    if (!screens) return std::nullopt;
    auto displays = screens->displays();
    if (!displays) return std::nullopt;
    for (const auto& display : *displays)
        if (display.id == id) return display;
    return std::nullopt;
}

std::optional<ActivityRecorder::Element> toElement(const std::optional<A11yElement>& element) {
    if (!element) return std::nullopt;
    return ActivityRecorder::Element{element->role,
                                     {element->frame.x, element->frame.y, element->frame.width, element->frame.height}};
}

}  // namespace

ActivityRecorder::LiveSystem ActivityRecorder::LiveSystem::open(const std::string& displayName) {
    LiveSystem system;
    system.input = displayName.empty() ? sharedInputMonitor() : openInputMonitor(displayName);
    system.desktop = openRootWindowWatch(displayName);
    system.frames = openWindowFrames(displayName);
    if (auto screens = openScreenSource(displayName)) system.screens = std::move(screens.value());
    system.a11y = openA11yClient();
    system.secure = openSecureInputProbe(displayName);
    return system;
}

ActivityRecorder::Inputs ActivityRecorder::liveInputs(const LiveSystem& system) {
    Inputs inputs;
    inputs.now = [] { return hostNowSeconds(); };
    inputs.cursor = [input = system.input]() -> std::optional<Point> {
        if (!input) return std::nullopt;
        auto where = input->pointer();
        if (!where) return std::nullopt;
        return Point{where->first, where->second};
    };
    inputs.secureInput = [a11y = system.a11y, secure = system.secure] {
        return (a11y && a11y->focusIsSecure()) || (secure && secure->secure());
    };
    inputs.keysTrusted = [input = system.input] { return input && input->rawInput(); };
    inputs.axTrusted = [input = system.input, a11y = system.a11y] {
        return input && input->rawInput() && a11y && KeyAccess::lookupsReady();
    };
    inputs.elementDetection = true;
    inputs.displayBounds = [screens = system.screens](std::uint32_t id) {
        auto display = findDisplay(screens.get(), id);
        return display ? toRect(display->bounds) : Rect{};
    };
    inputs.displayScale = [screens = system.screens](std::uint32_t id) {
        auto display = findDisplay(screens.get(), id);
        return display ? display->scale : 1.0;
    };
    inputs.windowFrame = [frames = system.frames](std::uint32_t window) -> std::optional<Rect> {
        if (!frames) return std::nullopt;
        auto frame = frames->windowFrame(window);
        if (!frame) return std::nullopt;
        return toRect(*frame);
    };
    inputs.frontApp = [frames = system.frames]() -> std::optional<FrontApp> {
        if (!frames) return std::nullopt;
        auto app = frames->frontApplication();
        if (!app) return std::nullopt;
        return FrontApp{app->bundle, app->pid};
    };
    inputs.frontWindowFrame = [frames = system.frames](std::int32_t pid) -> std::optional<Rect> {
        if (!frames) return std::nullopt;
        auto frame = frames->frontWindowFrame(pid);
        if (!frame) return std::nullopt;
        return toRect(*frame);
    };
    inputs.axElementAt = [a11y = system.a11y, frames = system.frames](Point p) -> std::optional<Element> {
        if (!a11y) return std::nullopt;
        std::optional<std::int32_t> pid;
        if (frames)
            if (auto app = frames->frontApplication()) pid = app->pid;
        return toElement(a11y->elementAt(p.x, p.y, pid));
    };
    inputs.axFocused = [a11y = system.a11y]() -> std::optional<Element> {
        if (!a11y) return std::nullopt;
        return toElement(a11y->focusedElement());
    };
    inputs.live = true;
    inputs.mainDisplay = [screens = system.screens]() -> std::uint32_t {
        if (!screens) return 0;
        auto displays = screens->displays();
        return displays && !displays->empty() ? displays->front().id : 0;
    };
    return inputs;
}

ActivityRecorder::Sources ActivityRecorder::liveSources(const LiveSystem& system) {
    return {system.input, system.desktop};
}

}  // namespace korvanto
