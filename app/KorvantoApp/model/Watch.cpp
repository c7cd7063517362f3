#include "app/KorvantoApp/model/Watch.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace korvanto {

namespace {

// Owns a watch for the life of a QObject it is parented to.
class WatchKeeper final : public QObject {
public:
    WatchKeeper(QObject* parent, Watch watch) : QObject(parent), watch_(std::move(watch)) {}

private:
    Watch watch_;
};

}  // namespace

void Watch::cancel() {
    if (alive_) alive_->store(false);
    if (disconnect_) std::exchange(disconnect_, nullptr)();
}

void Watch::bindTo(QObject* context) && {
    if (!context) {
        cancel();
        return;
    }
    new WatchKeeper(context, std::move(*this));
}

void watch_detail::postToMain(std::function<void()> work) {
    if (auto main = MainExecutor::get()) {
        main->post(std::move(work));
        return;
    }
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }
}

Watch watchAny(ObservableModel& model, std::function<void()> fn, WatchOptions options) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    if (options.initial) (*shared)();
    bool queued = options.queued;
    auto connection = QObject::connect(&model, &ObservableModel::anyChanged, &model, [alive, shared, queued] {
        if (!queued) {
            if (alive->load()) (*shared)();
            return;
        }
        watch_detail::postToMain([alive, shared] {
            if (alive->load()) (*shared)();
        });
    });
    return Watch(alive, [connection] { QObject::disconnect(connection); });
}

}  // namespace korvanto
