#pragma once

#include <QByteArrayList>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QVariant>

#include <functional>
#include <initializer_list>

namespace kestrow::design {

// Tells a view model's changes one property at a time: after a change, `notify()` reads every
// property of the class that has a change signal and emits the signal of each one whose value is
// not the one it last told, and no other. A view model whose state moves many properties at once
// calls it instead of one shared signal, so a binding is re-evaluated only for what changed.
class PropertyNotifier final {
public:
    // `meta` is the owner's own class: the properties it declares are the ones told. The ones
    // named in `secrets` (a typed password) are never read here, so no copy of their value
    // outlives the owner's wipe: the owner sends their change signals itself.
    PropertyNotifier(QObject* owner, const QMetaObject& meta, std::initializer_list<const char*> secrets = {});

    // Takes the values the properties hold now as told, without a signal: at the end of the
    // owner's constructor, once every property can be read.
    void reset();
    // Emits the change signal of each property whose value moved since it was last told.
    void notify();
    // The same, among the properties named in `among` only; the others keep what they last told
    // until a later call. For a view model whose values follow the clock as well as its state:
    // a change tells what it may have moved, and a text that aged meanwhile waits for the next
    // change that concerns it rather than making a list of rows be rebuilt on its own.
    void notify(const QByteArrayList& among);

private:
    void tell(const std::function<bool(int index)>& among);

    QObject* m_owner;
    const QMetaObject& m_meta;
    QList<int> m_properties;
    QList<QVariant> m_told;
};

} // namespace kestrow::design
