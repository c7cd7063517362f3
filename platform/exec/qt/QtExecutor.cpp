#include "platform/exec/qt/QtExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace korvanto {

std::shared_ptr<QtExecutor> QtExecutor::make() { return std::shared_ptr<QtExecutor>(new QtExecutor()); }

QtExecutor::QtExecutor() : context_(new QObject()) {
    // The context lives on the application's thread and dies with the application object, so queued
    // work never reaches a destroyed event loop.
    if (auto* app = QCoreApplication::instance()) {
        context_->moveToThread(app->thread());
        context_->setParent(app);
    }
}

QtExecutor::~QtExecutor() {
    if (context_ && !context_->parent()) delete context_.data();
}

void QtExecutor::post(std::function<void()> work) {
    QObject* context = context_.data();
    if (!context) return;
    QMetaObject::invokeMethod(context, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

Clock& QtExecutor::clock() { return SystemClock::shared(); }

bool QtExecutor::isCurrent() const {
    QObject* context = context_.data();
    return context && QThread::currentThread() == context->thread();
}

}  // namespace korvanto
