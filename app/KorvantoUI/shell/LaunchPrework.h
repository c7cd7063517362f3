#pragma once
// Launch work that needs neither the display nor the event loop, done on a thread of its own while the
// main thread runs the migration, opens the display and makes the QApplication: the font configuration
// is read (fontconfig's settings and font caches, which the panel's first text would otherwise read on
// the main thread), and the string catalog is parsed into the shared localizer.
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

private:
    std::thread thread_;
};

}  // namespace korvanto
