#pragma once
// Observable models: QObjects (Qt Core only) whose published fields views and the controller follow.
//
// A model derives from `ObservableModel` and declares its published fields as `ModelField<T>` members.
// Assigning a field (`set`) stores the value, runs the field's observer synchronously (the model's own
// reaction to the change, with the old value), then emits `changed(field id)` and `anyChanged()`.
// `set` notifies also when the value is equal; `setIfChanged` assigns only a different value (the rule
// for values refreshed periodically, so observers are not woken for nothing).
//
// Followers use `watch` (Watch.h), which follows `ModelField`s and the preferences' `Published` fields
// alike. Everything here lives on the main thread.

#include <QObject>

#include <functional>
#include <string>
#include <utility>

namespace korvanto {

class ObservableModel : public QObject {
    Q_OBJECT
public:
    explicit ObservableModel(QObject* parent = nullptr) : QObject(parent) {}

    // Tells the followers of the whole object that it changed outside its published fields.
    void announceChange() { Q_EMIT anyChanged(); }

Q_SIGNALS:
    // A published field changed (its id, `ModelField::id()`).
    void changed(int field);
    // Something of the object changed: after every field's `changed`, and on `announceChange`.
    void anyChanged();

private:
    template <class T>
    friend class ModelField;
    int nextFieldId() { return fieldCount_++; }
    void fieldChanged(int field) {
        Q_EMIT changed(field);
        Q_EMIT anyChanged();
    }
    int fieldCount_ = 0;
};

// One published field of a model. Ids are given in declaration order, from 0.
template <class T>
class ModelField {
public:
    using Observer = std::function<void(const T& old)>;

    ModelField(ObservableModel* owner, std::string name, T initial, Observer observer = {})
        : owner_(owner), id_(owner->nextFieldId()), name_(std::move(name)), value_(std::move(initial)),
          observer_(std::move(observer)) {}
    ModelField(const ModelField&) = delete;
    ModelField& operator=(const ModelField&) = delete;

    const T& operator()() const { return value_; }
    const T& value() const { return value_; }
    int id() const { return id_; }
    const std::string& name() const { return name_; }
    ObservableModel* owner() const { return owner_; }

    // Stores, runs the observer, notifies (also for an equal value).
    void set(T value) {
        T old = std::exchange(value_, std::move(value));
        if (observer_) observer_(old);
        owner_->fieldChanged(id_);
    }
    // Assigns only a value that differs from the stored one; true when it did.
    bool setIfChanged(T value) {
        if (value_ == value) return false;
        set(std::move(value));
        return true;
    }

private:
    ObservableModel* owner_;
    int id_;
    std::string name_;
    T value_;
    Observer observer_;
};

}  // namespace korvanto
