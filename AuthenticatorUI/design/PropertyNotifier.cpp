#include "AuthenticatorUI/design/PropertyNotifier.h"

#include <QMetaProperty>

#include <algorithm>

namespace kestrow::design {

PropertyNotifier::PropertyNotifier(QObject* owner, const QMetaObject& meta, std::initializer_list<const char*> secrets)
    : m_owner(owner), m_meta(meta)
{
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const bool secret = std::any_of(secrets.begin(), secrets.end(),
                                        [&](const char* name) { return qstrcmp(name, property.name()) == 0; });
        // A signal that carries the value is the owner's own to send.
        if (property.hasNotifySignal() && !property.isConstant() && property.notifySignal().parameterCount() == 0 &&
            !secret)
            m_properties.append(i);
    }
}

void PropertyNotifier::reset()
{
    m_told.clear();
    m_told.reserve(m_properties.size());
    for (int index : m_properties)
        m_told.append(m_meta.property(index).read(m_owner));
}

void PropertyNotifier::notify()
{
    tell([](int) { return true; });
}

void PropertyNotifier::notify(const QByteArrayList& among)
{
    tell([&](int index) { return among.contains(m_meta.property(index).name()); });
}

void PropertyNotifier::tell(const std::function<bool(int index)>& among)
{
    if (m_told.size() != m_properties.size())
        reset();
    // Every value is read before any signal goes out, so a slot that changes the owner again
    // meets a consistent record and its own notify() tells only what it moved.
    QList<int> moved;
    for (qsizetype i = 0; i < m_properties.size(); ++i) {
        if (!among(m_properties.at(i)))
            continue;
        QVariant now = m_meta.property(m_properties.at(i)).read(m_owner);
        if (now != m_told.at(i)) {
            m_told[i] = std::move(now);
            moved.append(m_properties.at(i));
        }
    }
    for (int index : moved)
        m_meta.property(index).notifySignal().invoke(m_owner, Qt::DirectConnection);
}

} // namespace kestrow::design
