#pragma once
// Whether the user is typing a secret now, as far as the desktop lets us see it: another client holds the
// keyboard grabbed (a password prompt such as pinentry, a lock screen, a terminal's secure keyboard), or
// the window holding the focus is a terminal whose pty reads a line without echo (`sudo`, `ssh`,
// `read -s`). Raw input reaches the input monitor through other clients' grabs and past disabled echo,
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

namespace korvanto {

class SecureInputProbe {
public:
    virtual ~SecureInputProbe() = default;

    // True while a client other than the probe holds the keyboard grab (actively, or through a passive
    // grab a key press activated). The probe never takes the grab itself and changes nothing.
    virtual bool keyboardGrabbed() = 0;
    // True when the window holding the keyboard focus (with focus following the pointer: the top-level
    // window under it) belongs to a process (_NET_WM_PID, not ours) whose child's terminal reads a secret.
    virtual bool focusedTerminalReadsSecret() = 0;

    bool secure() { return keyboardGrabbed() || focusedTerminalReadsSecret(); }
};

// The probe of the given X display ("" = $DISPLAY); null when the display cannot be reached.
std::shared_ptr<SecureInputProbe> openSecureInputProbe(const std::string& displayName = "");

// Whether a terminal with these settings is reading a secret: echo off while whole lines are read
// (canonical mode), as password prompts do. Line editors (a shell's readline, full-screen programs) turn
// canonical mode off and echo what they choose themselves: not a secret. Pure.
bool readsSecret(const termios& settings);

// Whether the pseudo-terminal of one of the direct child processes of `terminalPid` (a terminal
// emulator's shells) reads a secret now. Terminals that cannot be opened count as not reading one.
bool terminalReadsSecret(std::int32_t terminalPid);

}  // namespace korvanto
