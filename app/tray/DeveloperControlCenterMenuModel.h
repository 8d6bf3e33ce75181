#pragma once

#include "app/tray/DeveloperControlCenterSnapshot.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "bridge/AgentJITGrantStore.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class BridgeAuditLogger;

// The status menu's model: reads what the bridge host and the SSH agent keep on disk (grants,
// CLI sessions, SSH approval sessions and automation grants, the audit log, the CLI switch) into
// one snapshot, and revokes all of it. It runs in the windowed application and reaches the
// host's state only through those shared files and stores.
class DeveloperControlCenterMenuModel final {
public:
    struct Dependencies {
        Paths paths;
        AgentJITGrantStoring& grantStore;
        BridgeAuditLogger& auditLogger;
        // The host's live CLI sessions as its status file lists them, and ending them all (the
        // host honours a session only while the file holds it).
        std::function<QList<BridgeActiveSession>(const QDateTime& now)> activeSessions;
        std::function<void()> removeAllSessions;
        SettingsStore& settings;
        std::function<QDateTime()> clock;
        // Empties the SSH agent's in-memory approval cache when it runs in this process.
        std::function<void()> clearSSHApprovalCache;
        // Whether the app is locked now: while it is, CLI access is not turned on.
        std::function<bool()> isLocked = {};
        // The device owner's password before CLI access is turned on; `done` runs once, on the
        // main thread. Without it CLI access is never turned on from the menu.
        std::function<void(const QString& reason, std::function<void(bool approved)> done)> authenticateOwner = {};
    };

    // What a request to switch CLI access came to.
    enum class CliAccessChange {
        done,
        // Turning it on waits for the device owner; the switch follows the answer.
        awaitingOwner,
        // Nothing turns it on while the app is locked or without an owner check.
        refused,
    };
    static inline const QString kEnableCliAccessReason = QStringLiteral("Turn on CLI access");

    static constexpr qint64 kAuditWindowSeconds = 2'592'000; // 30 days

    explicit DeveloperControlCenterMenuModel(Dependencies dependencies);

    const DeveloperControlCenterSnapshot& snapshot() const { return m_snapshot; }
    const std::optional<QString>& loadError() const { return m_loadError; }

    void refresh();
    void revokeAll();
    // Pausing is immediate; resuming asks the device owner first, and never happens while
    // locked. `changed` runs once the stored switch has changed.
    CliAccessChange setCliAccessEnabled(bool enabled, std::function<void()> changed = {});

    static DeveloperControlCenterGrant menuGrant(const AgentJITGrant& grant);

private:
    bool isCliAccessEnabled();
    QList<AgentJITGrant> loadCurrentGrants(const QDateTime& now);

    void storeCliAccess(bool enabled);

    Dependencies m_deps;
    // Tells a late answer of the owner check that the model is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_awaitingOwner = false;
    DeveloperControlCenterSnapshot m_snapshot;
    std::optional<QString> m_loadError;
};

} // namespace kestrow
