#pragma once

#include "app/tray/DeveloperControlCenterSnapshot.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "bridge/AgentJITGrantStore.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <functional>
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
    };

    static constexpr qint64 kAuditWindowSeconds = 2'592'000; // 30 days

    explicit DeveloperControlCenterMenuModel(Dependencies dependencies);

    const DeveloperControlCenterSnapshot& snapshot() const { return m_snapshot; }
    const std::optional<QString>& loadError() const { return m_loadError; }

    void refresh();
    void revokeAll();
    void setCliAccessEnabled(bool enabled);

    static DeveloperControlCenterGrant menuGrant(const AgentJITGrant& grant);

private:
    bool isCliAccessEnabled();
    QList<AgentJITGrant> loadCurrentGrants(const QDateTime& now);

    Dependencies m_deps;
    DeveloperControlCenterSnapshot m_snapshot;
    std::optional<QString> m_loadError;
};

} // namespace kestrow
