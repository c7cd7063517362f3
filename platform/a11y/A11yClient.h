#pragma once
// Accessibility lookups: the user-interface element at a point of the screen and the element that holds
// the keyboard focus, each as a role and a frame, and whether the focus is on a password field.
// `openA11yClient()` picks the implementation (AT-SPI2 through libatspi, on a thread of its own).
//
// Everything read here comes from other programs: an application that hangs costs at most the time-out
// of each call (250 ms), roles are reduced to a fixed table of names, and frames are passed on as the
// application gives them (callers normalise them). Lookups block the calling thread: call them only
// from a worker (the activity recorder's ax queue), never from a user-interface thread. Every operation
// may be called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvanto {

struct A11yFrame {
    double x = 0;  // screen (root) coordinates
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const A11yFrame&) const = default;
};

struct A11yElement {
    std::optional<std::string> role;  // an "AX…" name of `axRoleName`; nothing for roles outside its table
    A11yFrame frame;
    bool operator==(const A11yElement&) const = default;
};

class A11yClient {
public:
    // The time-out of every call to another application.
    static constexpr int callTimeoutMs = 250;

    virtual ~A11yClient() = default;

    // The deepest element under the point, searched in the application of `pidFirst` before the others;
    // nothing when no application exposes an element there or an element has no readable frame.
    virtual std::optional<A11yElement> elementAt(double x, double y, std::optional<std::int32_t> pidFirst) = 0;
    // The element that last received the keyboard focus (followed through focus events), read now;
    // nothing when no focus is known or it cannot be read.
    virtual std::optional<A11yElement> focusedElement() = 0;
    // True while the focus is known to be on a password field. Answered from the followed focus without
    // asking any application, so it is cheap enough for every key.
    virtual bool focusIsSecure() = 0;
};

// The process's accessibility client (one per process: the accessibility library keeps global state);
// null when the accessibility bus cannot be reached.
std::shared_ptr<A11yClient> openA11yClient();

// The "AX…" name of an AT-SPI role number (AtspiRole): ATSPI_ROLE_PUSH_BUTTON → "AXButton",
// ATSPI_ROLE_ENTRY → "AXTextField", …; nothing for a role outside the table.
std::optional<std::string> axRoleName(int atspiRole);

}  // namespace korvanto
