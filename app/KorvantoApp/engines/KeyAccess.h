#pragma once
// The one permission check for what the activity recorder and the click and key overlays read from
// other applications. Keys need the display server to deliver other applications' input (XInput 2.1);
// accessibility element lookups need that and, besides, the accessibility bus reachable and enabled.
// Stateless; every call asks the system afresh (an X connection, a session-bus call of at most 1 s), so
// callers ask at the moments they need the answer (opening a log, refreshing a trust state), on any
// thread but not in a tight loop.

namespace korvanto::KeyAccess {

// What key capture needs: XInput 2.1 on the display.
bool preflight();
// What element lookups need: `preflight()` and the accessibility bus reachable with IsEnabled true.
bool lookupsReady();
// Switches the accessibility bus on (IsEnabled) and opens the desktop's accessibility settings where the
// desktop has them. Does not wait for the user.
void request();

}  // namespace korvanto::KeyAccess
