#pragma once

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>

namespace kestrow {

// A notice posted to every process of the logged-in user.
struct DistributedNotification {
    QString name;
    QString object;
    QVariantMap userInfo;
    // The poster's process id as the bus reports it (0 when the bus could not tell).
    qint64 senderPid = 0;

    bool operator==(const DistributedNotification&) const = default;
};

// Cross-process notices over the D-Bus session bus: each post is one signal
// app.kestrow.DistributedNotifications.Posted(name, object, userInfo) on /app/kestrow/notifications,
// and every center on the bus, the poster's own included, delivers it to its observers.
//
// A process id inside a message is only the sender's claim, so on receipt the center asks the
// bus daemon for the sending connection's pid and stores that both in senderPid and under the
// userInfo key "pid", replacing whatever the sender wrote there. A sender that has already left
// the bus cannot be identified; its notice then carries no "pid" and counts as another process's.
// The bus is asked asynchronously, once per sending connection (a unique bus name is never given
// to another connection), so a flood of notices never blocks the receiver on the bus daemon;
// notices of one sender are delivered in the order they came.
//
// Without a session bus, posting logs one warning and does nothing; nothing is received.
class DistributedNotificationCenter final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kPath = "/app/kestrow/notifications";
    static constexpr const char* kInterface = "app.kestrow.DistributedNotifications";
    static constexpr const char* kSignal = "Posted";

    explicit DistributedNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus(),
                                           QObject* parent = nullptr);
    ~DistributedNotificationCenter() override;

    bool isConnected() const { return m_connection.isConnected(); }

    void post(const QString& name, const QString& object, const QVariantMap& userInfo);

    // Whether a notice was posted by this process: its "pid" entry, read as an integer, equals
    // our process id. A missing or non-numeric entry means it came from elsewhere.
    static bool isFromCurrentProcess(const DistributedNotification& notification);

Q_SIGNALS:
    void received(const kestrow::DistributedNotification& notification);

private Q_SLOTS:
    // QtDBus delivers signals only to slots named by signature in Qt 6.4.
    void onPosted(const QDBusMessage& message);

public:
    // How many times the bus daemon was asked for a sender's pid.
    int senderLookupCount() const { return m_senderLookups; }

private:
    void lookUpSender(const QString& sender);
    void deliver(DistributedNotification notification, qint64 senderPid);

    // Senders with a lookup under way, and their notices waiting for it, in order.
    QHash<QString, QList<DistributedNotification>> m_waiting;
    // The pids of senders already asked about; bounded, since every connection has a new name.
    QHash<QString, qint64> m_senderPids;
    int m_senderLookups = 0;
    QDBusConnection m_connection;
    bool m_subscribed = false;
    std::atomic<bool> m_warnedNoBus{false};
    Logger m_log{"notifications", QStringLiteral("Notifications")};
};

} // namespace kestrow
Q_DECLARE_METATYPE(kestrow::DistributedNotification)
