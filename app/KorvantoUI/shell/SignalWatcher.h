#pragma once
// SIGINT and SIGTERM read on the event loop: SIGINT is the user's quit, SIGTERM (the session ending) a
// logout. `blockQuitSignals` must run before any thread starts, so every thread inherits the mask and
// the signals wait in the signalfd; SIGPIPE is ignored, so a write to a closed pipe gives EPIPE.
//
// Main thread.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace korvanto {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    static void blockQuitSignals();

    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;
    bool watching() const { return fd_ >= 0; }

Q_SIGNALS:
    void interrupted();  // SIGINT
    void terminated();   // SIGTERM

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace korvanto
