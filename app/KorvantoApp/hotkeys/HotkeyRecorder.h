#pragma once
// What one shortcut row of the settings does while it listens for a key combination, without the
// widgets: starting releases every global shortcut (so a combination in use reaches the row instead of
// its action), each key press is judged, and every stop registers the shortcuts again.
//
// A press: Escape stops with the shortcut unchanged; Backspace or Delete removes the shortcut and stops;
// a key without a key code of the application's table beeps and listening goes on; any other
// combination is checked against each of the other two shortcuts in order (`Hotkey::conflict`): none
// stores it and stops, a conflict sets `problem` (rendered anew when shown, so it follows the interface
// language), beeps and goes on listening. `problem` stays after a stop until the next start.
//
// Main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/Hotkey.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

class HotkeyRecorder {
public:
    static constexpr std::uint32_t escapeKey = 53, backspaceKey = 51, forwardDeleteKey = 117;

    struct Hooks {
        std::function<void()> releaseShortcuts;                // every global shortcut off
        std::function<void()> apply;                           // the shortcuts registered again
        std::function<void(std::optional<Hotkey>)> store;      // the row's shortcut written
        std::function<void()> beep;
    };
    explicit HotkeyRecorder(Hooks hooks) : hooks_(std::move(hooks)) {}

    bool listening() const { return listening_; }
    const std::optional<LText>& problem() const { return problem_; }

    void start();
    // Ends listening (nothing when idle) and registers the shortcuts again.
    void stop();
    // A key press while listening (ignored when idle); `candidate` is none for a key without a key code.
    void press(const std::optional<Hotkey>& candidate, const std::vector<std::optional<Hotkey>>& others);

    // The first conflict of `candidate` with `others`, in order (with no others: the answer for none).
    static std::optional<std::string> firstConflict(const Hotkey& candidate,
                                                    const std::vector<std::optional<Hotkey>>& others);

private:
    Hooks hooks_;
    bool listening_ = false;
    std::optional<LText> problem_;
};

}  // namespace korvanto
