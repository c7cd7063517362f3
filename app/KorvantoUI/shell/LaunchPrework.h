#pragma once
// Launch work that needs neither the display nor the event loop, done on a thread of its own while the
// main thread runs the migration, opens the display and makes the QApplication: the font configuration
// is read (fontconfig's settings and font caches, which the panel's first text would otherwise read on
// the main thread), and the string catalog is parsed into the shared localizer. Once the QApplication
// exists, `afterApplication` starts two more threads: one opens Qt's session bus connection (Qt's
// accessibility bridge asks for it at the panel's first text and waits for it there, and without a bus
// address in the environment that means starting dbus-launch and waiting for its answer), the other
// fills Qt's font database from fontconfig's list of fonts (the panel's first text waits for that too).
// Both are Qt's shared, thread-safe state; the main thread's own use later finds it made, or waits only
// for the rest.
//
// Made and finished on the main thread, after the shared localizer exists there (so the localizer's
// main thread stays the main thread). `finish` waits for the work; call it before anything is
// translated or laid out. The destructor finishes too.

#include <thread>

namespace korvanto {

class LaunchPrework {
public:
    LaunchPrework();
    ~LaunchPrework();
    LaunchPrework(const LaunchPrework&) = delete;
    LaunchPrework& operator=(const LaunchPrework&) = delete;

    void finish();

    // Opens the session bus connection and fills the font database, each on a thread of its own. Call
    // once, after the QApplication is made.
    void afterApplication();

private:
    std::thread thread_;
    std::thread bus_;
    std::thread fonts_;
};

}  // namespace korvanto
