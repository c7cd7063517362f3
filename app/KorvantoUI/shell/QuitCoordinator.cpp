#include "app/KorvantoUI/shell/QuitCoordinator.h"

#include <QPointer>

#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {

QuitCoordinator::QuitCoordinator(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

QuitCoordinator::AlertText QuitCoordinator::alertText(Alert alert) {
    if (alert == Alert::recording)
        return {qL("Salvestus käib"),
                qL("Enne sulgemist lõpetan salvestuse ja panen faili valmis. Või jätka salvestamist."),
                qL("Lõpeta ja salvesta"), qL("Jätka salvestamist")};
    return {qL("Panen faili kokku"), qLf("Fail pannakse kokku. Sulgen %@ kohe, kui see on valmis.", Product::name),
            qL("Sulge, kui fail on valmis"), qL("Ära sulge")};
}

void QuitCoordinator::replyQuit(bool quit) {
    if (quit && relaunchPending_ && hooks_.startSuccessor) hooks_.startSuccessor();
    relaunchPending_ = false;
    if (hooks_.reply) hooks_.reply(quit);
}

QuitCoordinator::Answer QuitCoordinator::requestQuit(Reason reason) {
    if (finishing_) {
        relaunchPending_ = false;
        return Answer::cancel;
    }
    const Decision decision = hooks_.decide ? hooks_.decide(reason) : Decision::quitNow;
    auto finishSequence = [&] {
        finishing_ = true;
        if (hooks_.showPanel) hooks_.showPanel();
        finishThenReply(reason);
        return finishing_ ? Answer::later : Answer::now;
    };
    switch (decision) {
        case Decision::quitNow:
        case Decision::cancelStartThenQuit:
            if (decision == Decision::cancelStartThenQuit && hooks_.cancelStart) hooks_.cancelStart();
            if (hooks_.stopMicMonitor) hooks_.stopMicMonitor();
            replyQuit(true);
            return Answer::now;
        case Decision::askRecording:
        case Decision::askAssembling:
            if (hooks_.ask && !hooks_.ask(decision == Decision::askRecording ? Alert::recording : Alert::assembling)) {
                relaunchPending_ = false;
                return Answer::cancel;
            }
            return finishSequence();
        case Decision::finishThenQuit:
        case Decision::waitThenQuit:
            return finishSequence();
    }
    return Answer::cancel;
}

void QuitCoordinator::finishThenReply(Reason reason) {
    if (!hooks_.finishForQuit) {
        finishing_ = false;
        replyQuit(true);
        return;
    }
    QPointer<QuitCoordinator> self(this);
    hooks_.finishForQuit([self, reason](Outcome outcome) {
        if (!self) return;
        self->finishing_ = false;
        // A recording that could not be put together keeps the application open for a user's quit, so
        // the user sees the kept parts and the repair offer; a logout always ends.
        if (outcome == Outcome::partsKept && reason == Reason::user) {
            if (self->hooks_.showPanel) self->hooks_.showPanel();
            self->replyQuit(false);
            return;
        }
        if (self->hooks_.stopMicMonitor) self->hooks_.stopMicMonitor();
        self->replyQuit(true);
    });
}

bool QuitCoordinator::relaunch() {
    if (finishing_ || !hooks_.mayRelaunch || !hooks_.mayRelaunch()) return false;
    relaunchPending_ = true;
    const Answer answer = requestQuit(Reason::user);
    if (answer == Answer::cancel) relaunchPending_ = false;
    return answer != Answer::cancel;
}

}  // namespace korvanto
