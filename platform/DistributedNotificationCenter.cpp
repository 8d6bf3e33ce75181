#include "platform/DistributedNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>

#include <unistd.h>

namespace kestrow {

namespace {

QVariantMap toVariantMap(const QVariant& argument)
{
    if (argument.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(argument.value<QDBusArgument>());
    return argument.toMap();
}

} // namespace

DistributedNotificationCenter::DistributedNotificationCenter(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{
    if (!m_connection.isConnected())
        return;
    m_subscribed = m_connection.connect(QString(), QString::fromLatin1(kPath),
                                        QString::fromLatin1(kInterface), QString::fromLatin1(kSignal),
                                        this, SLOT(onPosted(QDBusMessage)));
    if (!m_subscribed)
        m_log.warning(QStringLiteral("Could not subscribe to cross-process notices"));
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    if (m_subscribed)
        m_connection.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                QString::fromLatin1(kSignal), this, SLOT(onPosted(QDBusMessage)));
}

void DistributedNotificationCenter::post(const QString& name, const QString& object,
                                         const QVariantMap& userInfo)
{
    if (!m_connection.isConnected()) {
        if (!m_warnedNoBus.exchange(true))
            m_log.warning(QStringLiteral("No session bus; cross-process notices are not sent"));
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface),
                                                     QString::fromLatin1(kSignal));
    signal << name << object << userInfo;
    if (!m_connection.send(signal))
        m_log.warning(QStringLiteral("Could not send notice ") + name);
}

bool DistributedNotificationCenter::isFromCurrentProcess(const DistributedNotification& notification)
{
    const auto found = notification.userInfo.constFind(QStringLiteral("pid"));
    if (found == notification.userInfo.constEnd())
        return false;
    const QVariant& value = *found;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong() == static_cast<qint64>(::getpid());
    case QMetaType::Double:
    case QMetaType::Float:
        return static_cast<qint64>(value.toDouble()) == static_cast<qint64>(::getpid());
    default:
        return false;
    }
}

qint64 DistributedNotificationCenter::senderPidOf(const QDBusMessage& message) const
{
    QDBusConnectionInterface* bus = m_connection.interface();
    if (bus == nullptr || message.service().isEmpty())
        return 0;
    const QDBusReply<uint> pid = bus->servicePid(message.service());
    return pid.isValid() ? static_cast<qint64>(pid.value()) : 0;
}

void DistributedNotificationCenter::onPosted(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3 || arguments[0].typeId() != QMetaType::QString ||
        arguments[1].typeId() != QMetaType::QString) {
        m_log.warning(QStringLiteral("Ignored a malformed notice from ") + message.service());
        return;
    }
    DistributedNotification notification;
    notification.name = arguments[0].toString();
    notification.object = arguments[1].toString();
    notification.userInfo = toVariantMap(arguments[2]);
    notification.senderPid = senderPidOf(message);
    if (notification.senderPid > 0)
        notification.userInfo.insert(QStringLiteral("pid"), notification.senderPid);
    else
        notification.userInfo.remove(QStringLiteral("pid"));
    Q_EMIT received(notification);
}

} // namespace kestrow
