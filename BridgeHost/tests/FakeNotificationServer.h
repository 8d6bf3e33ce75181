/*
 * Takes the place of the desktop's notification service on D-Bus, answering its two calls and
 * keeping what they carried for the test to read.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <map>

namespace kestrow::testing {

// A notification server on the test's private session bus, on a connection of its own: it
// answers Notify with the next id and records CloseNotification.
class FakeNotificationServer final : public QDBusVirtualObject {
public:
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = -1;
    };
    std::map<uint, Shown> shown;
    QList<uint> closed;
    // Raised before use, so the first notification gets id 42.
    uint nextID = 41;

    QString introspect(const QString& /*path*/) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> arguments = message.arguments();
        if (message.member() == QLatin1String("Notify") && arguments.size() == 8) {
            // The id to replace, the icon and the actions (arguments 1, 2 and 5) are not kept, so
            // a replacing call also gets a new id. Hints arrive as a packed D-Bus map and need
            // qdbus_cast.
            shown[++nextID] = Shown{arguments[0].toString(), arguments[3].toString(), arguments[4].toString(),
                                    qdbus_cast<QVariantMap>(arguments[6]), arguments[7].toInt()};
            return connection.send(message.createReply(QVariant::fromValue(nextID)));
        }
        if (message.member() == QLatin1String("CloseNotification") && arguments.size() == 1) {
            closed.append(arguments[0].toUInt());
            return connection.send(message.createReply());
        }
        // Tells Qt the call was not handled; a wrong argument count ends here too.
        return false;
    }
};

} // namespace kestrow::testing
