/*
 * Sends notices as D-Bus signals and hands on those that arrive, each with its sender's pid
 * settled first. A signal enters at onPosted: if its sender is in m_senderPids it is delivered at
 * once, otherwise it is parked in m_waiting while lookUpSender asks the bus. The reply stores the
 * pid and drains that sender's queue. Both routes end in deliver, the one place that emits
 * received. No lock guards the two maps.
 */
#include "platform/DistributedNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

#include <unistd.h>

namespace kestrow {

namespace {

QVariantMap toVariantMap(const QVariant& argument)
{
    // A nested map arrives from the bus still marshalled as a QDBusArgument; toMap gives an empty
    // map for a value it cannot convert.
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
    // The empty service name matches every sender.
    m_subscribed = m_connection.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                        QString::fromLatin1(kSignal), this, SLOT(onPosted(QDBusMessage)));
    if (!m_subscribed)
        m_log.warning(QStringLiteral("Could not subscribe to cross-process notices"));
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    if (m_subscribed)
        m_connection.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                QString::fromLatin1(kSignal), this, SLOT(onPosted(QDBusMessage)));
}

void DistributedNotificationCenter::post(const QString& name, const QString& object, const QVariantMap& userInfo)
{
    if (!m_connection.isConnected()) {
        // exchange returns the old value, so just the first caller logs, even if several threads
        // post at once.
        if (!m_warnedNoBus.exchange(true))
            m_log.warning(QStringLiteral("No session bus; cross-process notices are not sent"));
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                     QString::fromLatin1(kSignal));
    signal << name << object << userInfo;
    // send only queues the signal; success does not mean that a receiver got it.
    if (!m_connection.send(signal))
        m_log.warning(QStringLiteral("Could not send notice ") + name);
}

bool DistributedNotificationCenter::isFromCurrentProcess(const DistributedNotification& notification)
{
    const auto found = notification.userInfo.constFind(QStringLiteral("pid"));
    if (found == notification.userInfo.constEnd())
        return false;
    const QVariant& value = *found;
    // The type is checked before converting because toLongLong would also parse text: a string
    // "4321" must not match pid 4321. deliver stores a qint64, which takes the LongLong case.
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

namespace {
// Far more peers than one user runs at once; past it the cache starts over.
constexpr qsizetype kMaxCachedSenders = 512;
// A sender's notices waiting for its pid; beyond this they are dropped, not queued without end.
constexpr qsizetype kMaxWaitingPerSender = 4096;
} // namespace

void DistributedNotificationCenter::lookUpSender(const QString& sender)
{
    ++m_senderLookups;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << sender;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sender](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        // A failed lookup is cached as 0 too, so that sender is not asked about again while the
        // entry stands.
        const qint64 pid = reply.isValid() ? static_cast<qint64>(reply.value()) : 0;
        // Cleared before the insert, so the new pid survives: at 512 entries the map restarts with
        // this one.
        if (m_senderPids.size() >= kMaxCachedSenders)
            m_senderPids.clear();
        m_senderPids.insert(sender, pid);
        // take also removes the key, which onPosted reads as a lookup under way, and leaves the
        // loop a local list that slots cannot alter.
        const QList<DistributedNotification> waiting = m_waiting.take(sender);
        for (const DistributedNotification& notification : waiting)
            deliver(notification, pid);
    });
}

void DistributedNotificationCenter::deliver(DistributedNotification notification, qint64 senderPid)
{
    notification.senderPid = senderPid;
    if (senderPid > 0)
        notification.userInfo.insert(QStringLiteral("pid"), senderPid);
    else
        notification.userInfo.remove(QStringLiteral("pid"));
    Q_EMIT received(notification);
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
    const QString sender = message.service();
    if (sender.isEmpty()) {
        deliver(std::move(notification), 0);
        return;
    }
    if (const auto known = m_senderPids.constFind(sender); known != m_senderPids.constEnd()) {
        deliver(std::move(notification), *known);
        return;
    }
    // Must be read before operator[] below, which inserts a missing key and would make a new
    // sender look already asked about.
    const bool asking = m_waiting.contains(sender);
    QList<DistributedNotification>& waiting = m_waiting[sender];
    // The 4096th waiting notice is kept and the 4097th dropped; the lookup in progress goes on.
    if (waiting.size() >= kMaxWaitingPerSender) {
        m_log.warning(QStringLiteral("Dropped a notice from ") + sender + QStringLiteral(": too many waiting"));
        return;
    }
    waiting.append(std::move(notification));
    if (!asking)
        lookUpSender(sender);
}

} // namespace kestrow
