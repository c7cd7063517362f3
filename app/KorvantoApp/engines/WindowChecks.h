#pragma once
// The checks of the windows a recording is about to record (the chosen window in window mode and the
// window of every extra file of a take) and the watch of recorded windows while recording.
//
// The checks ask the window list and window states through callbacks that block (the controller runs
// them on a worker and applies the outcome on the main thread); the watch step is pure.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "app/KorvantoApp/takes/TakeSource.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/capture/CaptureOptions.h"

namespace korvanto::WindowChecks {

struct Target {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const Target&) const = default;
};

// What the controller knows when it checks.
struct Input {
    RecordMode mode = RecordMode::display;
    std::optional<std::uint32_t> windowID;
    std::vector<WindowInfo> windows;                 // the listed windows
    std::map<std::uint32_t, Size> largestSeen;       // per window, the largest size listed
    std::vector<TakeSource> takeSources;             // the files of the take (file 1 first)
};

// The system's answers; `windows` is nullopt when the list cannot be read.
struct Queries {
    std::function<std::optional<WindowState>(std::uint32_t, std::optional<Size>)> state;
    std::function<std::optional<std::vector<WindowInfo>>()> windows;
};

struct Problem {
    LText text;
    bool reload = false;  // the window list should be loaded again
};

struct Outcome {
    std::optional<Problem> problem;
    bool clearWindowID = false;  // the chosen window is gone for good
};

// The chosen window in window mode (named from the list), then the window of every take file after the
// first.
std::vector<Target> targets(const Input& input);

// The first window that cannot be recorded: a chosen window no longer listed and gone ("Vali enne aken,
// mida salvestada.", the choice cleared), one minimised or on another desktop, one closed; unknown
// states count as recordable. States are asked one window after the other; the first problem ends it.
Outcome chosenWindowProblem(const Input& input, const Queries& queries);

// The name of the first target missing from a fresh window list; nullopt when all are listed or the
// list cannot be read (the list is not asked without targets).
std::optional<std::string> closedChosenWindow(const Input& input, const Queries& queries);

// ---- The recorded-window watch ----

struct RecordedWindow {
    std::uint32_t id = 0;
    std::string name;
    std::optional<Size> size;
};

// Hidden spells in recording seconds, per window.
struct HiddenTime {
    std::map<std::uint32_t, double> since;  // the open spell's start, only while hidden
    std::map<std::uint32_t, double> total;  // finished spells
};

// One watch: each window's state (hidden: off screen or a thumbnail; visible, gone and unknown are
// not) at the recording seconds `elapsed`; opens and closes spells and returns the hidden windows'
// names in the windows' order.
std::vector<std::string> watchStep(const std::vector<RecordedWindow>& windows,
                                   const std::vector<std::optional<WindowState>>& states, double elapsed,
                                   HiddenTime& hidden);

}  // namespace korvanto::WindowChecks
