#include "AuthenticatorData/VaultChangeNotificationCenter.h"

namespace kestrow {

VaultChangeNotificationCenter::VaultChangeNotificationCenter(QObject* parent) : QObject(parent) {}

VaultChangeNotificationCenter& VaultChangeNotificationCenter::defaultCenter()
{
    // Never destroyed: observers may still disconnect from it while the process shuts down.
    static VaultChangeNotificationCenter* const center = new VaultChangeNotificationCenter();
    return *center;
}

void VaultChangeNotificationCenter::post(const QString& name)
{
    // A direct emission: every observer on this thread has run when it returns.
    Q_EMIT posted(name);
}

} // namespace kestrow
