#pragma once

#include <QByteArray>
#include <QMetaProperty>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kestrow::testing {

// The properties of `object`'s own class whose change signal `action` sent, sorted: a table of
// "this change tells these properties" without naming the signals one by one. With `from`, a
// base class of the object's, the properties that class and the classes between declare too.
inline QStringList notifiedProperties(QObject* object, const std::function<void()>& action,
                                      const QMetaObject* from = nullptr)
{
    const QMetaObject* meta = object->metaObject();
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    for (int i = (from ? from : meta)->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal())
            continue;
        const QByteArray signature = QByteArray("2") + property.notifySignal().methodSignature();
        spies.emplace_back(QString::fromLatin1(property.name()),
                           std::make_unique<QSignalSpy>(object, signature.constData()));
    }
    action();
    QStringList told;
    for (const auto& [name, spy] : spies)
        if (!spy->isEmpty())
            told.append(name);
    told.sort();
    return told;
}

} // namespace kestrow::testing
