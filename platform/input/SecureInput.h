#pragma once
// Whether the user is typing a secret now, as far as the desktop lets us see it: another client holds the
// keyboard grabbed (a password prompt such as pinentry, a lock screen, a terminal's secure keyboard), or
// the window holding the focus is a terminal whose pty reads a line without echo (`sudo`, `ssh`,
// `read -s`), also inside a terminal multiplexer's pane. Raw input reaches the input monitor through other clients' grabs and past disabled echo,
// so the key captions and the activity log ask this before they show or write a typed key. The other
// rule, a focused accessible password field, is the accessibility client's (`A11yClient::focusIsSecure`).
//
// `openSecureInputProbe()` picks the implementation (X11, on a connection of its own). Threads: any; the
// calls of one probe are serialised. Each answer costs a few round trips to the X server and a few
// reads under /proc: meant for a typed key, not for every frame.

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvanto {

class SecureInputProbe {
public:
    virtual ~SecureInputProbe() = default;

    // True while another program holds the keyboard grab (actively, or through a passive grab a key press
    // activated). Grabs of this process (its global hot keys, see `OwnKeyGrabs`) are not counted. The
    // probe never takes the grab itself and changes nothing.
    virtual bool keyboardGrabbed() = 0;
    // True when the window holding the keyboard focus (with focus following the pointer: the top-level
    // window under it) belongs to a process (_NET_WM_PID, not ours) whose child's terminal reads a secret.
    virtual bool focusedTerminalReadsSecret() = 0;

    bool secure() { return keyboardGrabbed() || focusedTerminalReadsSecret(); }
};

// The passive key grabs this process holds (its global hot keys), so that the probe never reads one of
// them, activated by its key, as another program's grab. Process-wide; any thread.
struct OwnKeyGrab {
    std::uint8_t keycode = 0;
    std::uint16_t state = 0;  // the modifier state the grab asks for, lock variants included
    bool operator==(const OwnKeyGrab&) const = default;
};
namespace OwnKeyGrabs {
// Replaces what `owner` holds (empty: nothing).
void set(const void* owner, std::vector<OwnKeyGrab> grabs);
// The key whose press activated one of `owner`'s grabs, until its release (0: none). A passive grab is
// active while its key is down, also when its modifiers were let go first.
void setPressed(const void* owner, std::uint8_t keycode);
// Whether a window of this process holds the keyboard actively (a menu, a window taking the keys).
void setActive(const void* owner, bool active);
std::vector<OwnKeyGrab> held();
std::vector<std::uint8_t> pressed();
bool active();
}  // namespace OwnKeyGrabs

// The probe of the given X display ("" = $DISPLAY); null when the display cannot be reached.
std::shared_ptr<SecureInputProbe> openSecureInputProbe(const std::string& displayName = "");

// Whether a terminal with these settings is reading a secret: echo off while whole lines are read
// (canonical mode), as password prompts do. Line editors (a shell's readline, full-screen programs) turn
// canonical mode off and echo what they choose themselves: not a secret. Pure.
bool readsSecret(const termios& settings);

// Whether the pseudo-terminal of one of the direct child processes of `terminalPid` (a terminal
// emulator's shells) reads a secret now. When a tmux or GNU screen client is in that terminal's
// foreground (its terminal is then always raw), the pane it shows is read instead, found by asking the
// client's server (`tmux display-message`, `screen -Q number`); a pane that cannot be found counts as
// reading a secret, so only key combinations are shown for that terminal. A relay such as script(1) is
// followed to its own terminal. Terminals that cannot be opened count as not reading one.
bool terminalReadsSecret(std::int32_t terminalPid);

}  // namespace korvanto
