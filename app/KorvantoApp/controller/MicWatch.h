#pragma once
// The microphone watch of a running recording: tells a microphone that has been quiet for long, one that
// delivers only exact zeros (digital silence) and one that delivers no buffers at all apart, produces the
// short "works again" notice after such a warning ends, and sums the recording seconds without input.
//
// A plain value: the controller keeps one per recording (fresh at each start) and calls `update` from its
// tick on the main thread with every reading. No timers, no side effects beyond its own fields.

#include <chrono>
#include <optional>

#include "app/KorvantoApp/engines/EngineTypes.h"

namespace korvanto {

struct MicWatch {
    enum class State { ok, quiet, digitalSilence, noInput };
    using Date = std::chrono::system_clock::time_point;

    // Seconds the signal may be inaudible, or all zeros, before `quiet` or `digitalSilence`.
    static constexpr double warnAfter = 10.0;
    // Seconds buffers may be missing before `noInput`.
    static constexpr double noInputAfter = 2.0;
    // Seconds the works-again notice stays.
    static constexpr double backNoticeSeconds = 6.0;
    // A level is heard only when strictly above this (linear peak).
    static constexpr float levelThreshold = 0.001f;

    State state = State::ok;
    double lastHeard = 0;      // recording time of the last audible reading
    double lastNonZero = 0;    // recording time of the last reading that was not all zeros
    double lastBuffer = 0;     // recording time of the last reading with buffers arriving
    double noInputSeconds = 0; // recording time spent in noInput, summed
    double lastElapsed = 0;    // recording time of the previous update
    bool warned = false;       // a warning was reached and no audible ok reading followed yet
    std::optional<Date> backUntil;  // wall clock: while set, the works-again notice shows

    // One reading: `elapsed` recording seconds now, the microphone's peak `level`, what the engine says
    // of its buffers, the wall clock `now`. Returns whether the works-again notice is to be shown.
    bool update(double elapsed, float level, MicSignal signal, Date now);
};

}  // namespace korvanto
