/*
 * Sends the notice that the vault changed to the user's other processes and turns the notices that
 * arrive from them into a Qt signal. post() hands the center the name, the object and this
 * process's id; what the center receives goes through onReceived(), which drops other names and
 * this process's own notices before externalChange is emitted.
 */
#include "AuthenticatorData/VaultExternalChangeNotifier.h"

#include <QVariantMap>

#include <unistd.h>

namespace kestrow {

VaultExternalChangeNotifier::VaultExternalChangeNotifier(std::shared_ptr<DistributedNotificationCenter> center,
                                                         QObject* parent)
    : QObject(parent), m_center(std::move(center))
{
    connect(m_center.get(), &DistributedNotificationCenter::received, this, &VaultExternalChangeNotifier::onReceived);
}

VaultExternalChangeNotifier& VaultExternalChangeNotifier::shared()
{
    // Never destroyed, like the bus connection it listens on.
    static VaultExternalChangeNotifier* const notifier =
        new VaultExternalChangeNotifier(std::make_shared<DistributedNotificationCenter>());
    return *notifier;
}

void VaultExternalChangeNotifier::post()
{
    const QVariantMap userInfo{{QStringLiteral("pid"), static_cast<qint32>(::getpid())}};
    m_center->post(QString::fromLatin1(notificationName), QString::fromLatin1(objectIdentifier), userInfo);
}

bool VaultExternalChangeNotifier::isFromCurrentProcess(const DistributedNotification& notification)
{
    // A sender id of zero means none was given, and the center's own check then decides.
    if (notification.senderPid != 0)
        return notification.senderPid == static_cast<qint64>(::getpid());
    return DistributedNotificationCenter::isFromCurrentProcess(notification);
}

void VaultExternalChangeNotifier::onReceived(const DistributedNotification& notification)
{
    // The name is compared first, so foreign notices never reach the sender check.
    if (notification.name != QLatin1String(notificationName) || isFromCurrentProcess(notification))
        return;
    Q_EMIT externalChange(notification);
}

} // namespace kestrow
