#include "app/KorvantoApp/controller/QuitPolicy.h"

namespace korvanto {

QuitDecision QuitPolicy::decide(Phase phase, bool busyRepairing, QuitReason reason) {
    const bool logout = reason == QuitReason::logout;
    switch (phase) {
        case Phase::idle:
        case Phase::countdown:
        case Phase::done:
            if (!busyRepairing) return QuitDecision::quitNow;
            return logout ? QuitDecision::waitThenQuit : QuitDecision::askAssembling;
        case Phase::starting: return QuitDecision::cancelStartThenQuit;
        case Phase::recording:
        case Phase::paused: return logout ? QuitDecision::finishThenQuit : QuitDecision::askRecording;
        case Phase::stopping: return logout ? QuitDecision::waitThenQuit : QuitDecision::askAssembling;
    }
    return QuitDecision::quitNow;
}

}  // namespace korvanto
