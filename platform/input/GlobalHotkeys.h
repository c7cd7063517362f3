#pragma once
// System-wide shortcuts: a chord registered under an id fires that id wherever the keyboard focus is.
// Each chord is held by this process alone; a chord another program holds is reported as taken.
// Registration runs on any thread (calls are serialised inside); the handler runs on the hot keys' own
// thread ("korvanto.hotkeys") and must hand the id over to where it is acted upon (the app posts it to
// its main queue).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/input/x11/X11KeyMap.h"

namespace korvanto {

enum class HotkeyError {
    none,
    taken,      // another program holds the chord
    noKey,      // no key of this keyboard produces the chord's key
    xError,     // the display refused the grab for another reason (`code` says which)
    noDisplay,  // the display connection is gone
};

struct HotkeyResult {
    HotkeyError error = HotkeyError::none;
    int code = 0;  // the X error code for `xError`
    bool ok() const { return error == HotkeyError::none; }
};

// An English description for logs.
std::string hotkeyErrorText(const HotkeyResult& result);

class GlobalHotkeys {
public:
    using Handler = std::function<void(int id)>;
    virtual ~GlobalHotkeys() = default;

    // The handler of every press of a registered chord; set it before registering.
    virtual void setHandler(Handler handler) = 0;

    // Holds `chord` under `id`, replacing (and freeing) what `id` held before. On failure nothing of the
    // chord stays held and `id` holds nothing.
    virtual HotkeyResult registerHotkey(int id, const KeyChord& chord) = 0;

    // Frees the chord of `id`; nothing when `id` holds none.
    virtual void unregisterHotkey(int id) = 0;
    virtual void unregisterAll() = 0;

    // The modifiers of `chord` (KeyChord bits) whose own key another program holds in a grab of its own
    // (a window manager keeping the Super key, say): pressed on the way to the chord, alone or after the
    // chord's other modifiers, that key goes to the other program, so the chord never comes here although
    // its own grab is ours. 0 when none is.
    virtual std::uint32_t modifiersHeldElsewhere(const KeyChord& chord) = 0;
};

// Global hot keys on the default display; null when it cannot be reached.
std::unique_ptr<GlobalHotkeys> openGlobalHotkeys();

}  // namespace korvanto
