#pragma once
// The main executor of the application: work posted to it runs in the Qt event loop of the thread that
// owns the executor's context object (the main thread), one event at a time, in the order posted; its
// clock is the host clock (SystemClock::shared()), whose timers hand their work to the event loop.

#include <QObject>
#include <QPointer>

#include <memory>

#include "platform/exec/Executor.h"

namespace korvanto {

class QtExecutor final : public Executor {
public:
    // An executor on the thread of the running QCoreApplication, made on that thread after the
    // application object exists. Work posted after the application object is gone is dropped.
    static std::shared_ptr<QtExecutor> make();
    ~QtExecutor() override;

    void post(std::function<void()> work) override;
    Clock& clock() override;
    bool isCurrent() const override;

private:
    QtExecutor();
    QPointer<QObject> context_;
};

}  // namespace korvanto
