#include "app/KorvantoApp/hotkeys/HotkeyRecorder.h"

namespace korvanto {

void HotkeyRecorder::start() {
    if (hooks_.releaseShortcuts) hooks_.releaseShortcuts();
    listening_ = true;
    problem_.reset();
}

void HotkeyRecorder::stop() {
    if (!listening_) return;
    listening_ = false;
    if (hooks_.apply) hooks_.apply();
}

std::optional<std::string> HotkeyRecorder::firstConflict(const Hotkey& candidate,
                                                         const std::vector<std::optional<Hotkey>>& others) {
    if (others.empty()) return Hotkey::conflict(candidate, std::nullopt);
    for (const auto& other : others)
        if (auto text = Hotkey::conflict(candidate, other)) return text;
    return std::nullopt;
}

void HotkeyRecorder::press(const std::optional<Hotkey>& candidate, const std::vector<std::optional<Hotkey>>& others) {
    if (!listening_) return;
    if (!candidate) {
        if (hooks_.beep) hooks_.beep();
        return;
    }
    if (candidate->keyCode == escapeKey) {
        stop();
        return;
    }
    if (candidate->keyCode == backspaceKey || candidate->keyCode == forwardDeleteKey) {
        if (hooks_.store) hooks_.store(std::nullopt);
        stop();
        return;
    }
    if (!firstConflict(*candidate, others)) {
        if (hooks_.store) hooks_.store(*candidate);
        stop();
        return;
    }
    const Hotkey key = *candidate;
    problem_ = LText::deferred([key, others] { return firstConflict(key, others).value_or(std::string()); });
    if (hooks_.beep) hooks_.beep();
}

}  // namespace korvanto
