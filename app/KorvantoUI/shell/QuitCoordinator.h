#pragma once
// The only way out of the application. Every quit request (the menus, Ctrl+Q, SIGINT, and SIGTERM or the
// session manager meaning a logout) comes here; the quit rule decides by the controller's phase and the
// reason, and the coordinator carries the decision out: quit now, cancel a start and quit, ask, or finish
// (or wait for) the recording and only then end the event loop. A relaunch starts the waiting successor
// only once the quit is decided.
//
// Main thread. The hooks are filled once by the application and hold it weakly where they outlive it.

#include <QObject>
#include <functional>

namespace korvanto {

class QuitCoordinator : public QObject {
    Q_OBJECT
public:
    enum class Reason { user, logout };
    enum class Decision { quitNow, cancelStartThenQuit, askRecording, askAssembling, finishThenQuit, waitThenQuit };
    enum class Outcome { delivered, partsKept, nothing };
    enum class Answer { now, later, cancel };
    enum class Alert { recording, assembling };

    struct Hooks {
        std::function<Decision(Reason)> decide;                             // the quit rule for the moment
        std::function<void()> cancelStart;                                  // the controller's
        std::function<void()> stopMicMonitor;
        std::function<void()> showPanel;
        std::function<void(std::function<void(Outcome)>)> finishForQuit;   // finishes, then calls back
        std::function<bool(Alert)> ask;                                     // true: the first button
        std::function<void(bool quit)> reply;                               // true ends the event loop
        std::function<bool()> mayRelaunch;                                  // nothing under way, no repair
        std::function<void()> startSuccessor;                               // the relaunched copy
    };

    explicit QuitCoordinator(Hooks hooks, QObject* parent = nullptr);

    // A terminate request. `now` has already replied true; `later` replies when the finishing ends;
    // `cancel` leaves the application running (and a pending finish-then-quit untouched).
    Answer requestQuit(Reason reason);
    // Quits and starts a new copy, when nothing is under way; false (nothing happens) otherwise.
    bool relaunch();
    bool finishing() const { return finishing_; }

    // The alerts' texts (message, information, first and second button).
    struct AlertText {
        QString message, information, consent, refusal;
    };
    static AlertText alertText(Alert alert);

private:
    void finishThenReply(Reason reason);
    void replyQuit(bool quit);

    Hooks hooks_;
    bool finishing_ = false;
    bool relaunchPending_ = false;
};

}  // namespace korvanto
