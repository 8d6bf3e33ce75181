#pragma once

#include "platform/DistributedNotificationCenter.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kestrow {

// The cross-process notice that the vault changed: "com.kestrow.vault.externalDidChange" with
// object "app.kestrow.vault" and the poster's process id under "pid", sent to every process of
// the logged-in user through the distributed notification center (a D-Bus signal on the session
// bus). Receivers learn the sender's pid from the bus, never from the message, and skip their own
// notices; `externalChange` carries only the others'.
class VaultExternalChangeNotifier final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* notificationName = "com.kestrow.vault.externalDidChange";
    static constexpr const char* objectIdentifier = "app.kestrow.vault";

    explicit VaultExternalChangeNotifier(std::shared_ptr<DistributedNotificationCenter> center,
                                         QObject* parent = nullptr);

    // The process's notifier on the session bus, created on first use on the main thread.
    static VaultExternalChangeNotifier& shared();

    // Sends the notice; without a session bus it logs once and does nothing. Never fails.
    void post();

    // Whether this process posted the notice: the pid the bus reported for its sender (which
    // the center also stores under "pid") is ours. A notice whose sender could not be identified
    // counts as another process's.
    static bool isFromCurrentProcess(const DistributedNotification& notification);

Q_SIGNALS:
    // A vault change notice posted by another process.
    void externalChange(const kestrow::DistributedNotification& notification);

private:
    void onReceived(const DistributedNotification& notification);

    std::shared_ptr<DistributedNotificationCenter> m_center;
};

} // namespace kestrow
