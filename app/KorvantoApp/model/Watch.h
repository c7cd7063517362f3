#pragma once
// Following a published field: `watch(object, &Type::field, fn, {initial, queued})` calls `fn` with the
// field's current value at once (unless `initial` is false), then with the new value after every
// assignment. Works for the fields of an `ObservableModel` and for the `Published` properties of the
// preferences object (`AppSettings`), so every view follows a field the same way.
//
// Delivery, on the main thread: synchronous (inside the assignment, after the model's own observer), or
// with `queued` posted to the main executor (MainExecutor; the Qt event loop in the application): each
// change is delivered later with the value it assigned, in the order of the assignments.
//
// The returned `Watch` ends the following when it is destroyed (or `cancel`led): nothing is delivered
// afterwards, queued deliveries still on their way included. `bindTo(context)` hands it to a QObject,
// whose destruction ends it. A watched model may go first (nothing more comes); the preferences object
// must outlive the watches on it (it lives for the whole process).

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "platform/exec/Executor.h"

namespace korvanto {

struct WatchOptions {
    bool initial = true;  // deliver the current value when the watch begins (always synchronously)
    bool queued = false;  // deliver changes through the main executor instead of inside the assignment
};

class Watch {
public:
    Watch() = default;
    Watch(std::shared_ptr<std::atomic<bool>> alive, std::function<void()> disconnect)
        : alive_(std::move(alive)), disconnect_(std::move(disconnect)) {}
    Watch(Watch&& other) noexcept
        : alive_(std::exchange(other.alive_, nullptr)), disconnect_(std::exchange(other.disconnect_, nullptr)) {}
    Watch& operator=(Watch&& other) noexcept {
        if (this != &other) {
            cancel();
            alive_ = std::exchange(other.alive_, nullptr);
            disconnect_ = std::exchange(other.disconnect_, nullptr);
        }
        return *this;
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { cancel(); }

    // Ends the following; nothing is delivered afterwards. More than once is fine.
    void cancel();
    bool isActive() const { return alive_ && alive_->load(); }
    // Ties the watch to `context`: it ends when the context is destroyed.
    void bindTo(QObject* context) &&;

private:
    std::shared_ptr<std::atomic<bool>> alive_;
    std::function<void()> disconnect_;
};

namespace watch_detail {
// Runs `work` later on the main thread: through the main executor, or the Qt event loop without one.
void postToMain(std::function<void()> work);

template <class T>
std::function<void(const T&)> deliverer(std::shared_ptr<std::atomic<bool>> alive,
                                        std::shared_ptr<std::function<void(const T&)>> fn, bool queued) {
    if (!queued) {
        return [alive, fn](const T& value) {
            if (alive->load()) (*fn)(value);
        };
    }
    return [alive, fn](const T& value) {
        postToMain([alive, fn, value] {
            if (alive->load()) (*fn)(value);
        });
    };
}
}  // namespace watch_detail

template <class T>
Watch watch(ModelField<T>& field, std::type_identity_t<std::function<void(const T&)>> fn, WatchOptions options = {}) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto shared = std::make_shared<std::function<void(const T&)>>(std::move(fn));
    if (options.initial) (*shared)(field.value());
    auto deliver = watch_detail::deliverer<T>(alive, shared, options.queued);
    ModelField<T>* target = &field;
    int id = field.id();
    auto connection = QObject::connect(field.owner(), &ObservableModel::changed, field.owner(),
                                       [target, id, deliver](int changed) {
                                           if (changed == id) deliver(target->value());
                                       });
    return Watch(alive, [connection] { QObject::disconnect(connection); });
}

template <class T>
Watch watch(Published<T>& property, std::type_identity_t<std::function<void(const T&)>> fn, WatchOptions options = {}) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto shared = std::make_shared<std::function<void(const T&)>>(std::move(fn));
    if (options.initial) (*shared)(property.value());
    // Subscribers are told the new value just before it is stored.
    auto id = property.subscribe(watch_detail::deliverer<T>(alive, shared, options.queued));
    Published<T>* target = &property;
    return Watch(alive, [target, id] { target->unsubscribe(id); });
}

template <class Model, class T>
    requires std::is_base_of_v<ObservableModel, Model>
Watch watch(Model& model, ModelField<T> Model::*field, std::type_identity_t<std::function<void(const T&)>> fn, WatchOptions options = {}) {
    return watch(model.*field, std::move(fn), options);
}

template <class T>
Watch watch(AppSettings& settings, Published<T> AppSettings::*field,
            std::type_identity_t<std::function<void(const T&)>> fn,
            WatchOptions options = {}) {
    return watch(settings.*field, std::move(fn), options);
}

// Follows the whole object: `fn` after every change of any field (and on `announceChange`).
Watch watchAny(ObservableModel& model, std::function<void()> fn, WatchOptions options = {});

}  // namespace korvanto
