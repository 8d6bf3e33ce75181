/*
 * Holds the snapshot behind the status menu and carries out the changes that affect it: switching
 * CLI access and revoking access. A refresh collects grants, sessions, SSH state and audit records
 * into one inputs value and makes a new snapshot from it. Storing the switch and revoking
 * everything both end in a refresh, so the snapshot follows the change. The stores, clock and
 * callbacks come in through m_deps, and m_alive lets a late owner answer notice that the model is
 * gone.
 */
#include "app/tray/DeveloperControlCenterMenuModel.h"

#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "bridge/SSHAutomationGrantStore.h"

#include <algorithm>
#include <cerrno>

#include <signal.h>

namespace kestrow {

namespace {

// Signal 0 delivers nothing and only tests for existence. EPERM means the process exists but
// belongs to someone else. Zero and negative ids would address process groups, so they are
// rejected first.
bool processIsAlive(std::int32_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

template <typename T>
void sortByExpiry(QList<T>& list)
{
    // Soonest expiry first; the stable sort leaves entries with equal times in the order they were
    // loaded.
    std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.expiresAt < b.expiresAt; });
}

} // namespace

DeveloperControlCenterMenuModel::DeveloperControlCenterMenuModel(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    // Only the switch is read here; the lists stay empty until the first refresh.
    m_snapshot.isCliAccessEnabled = isCliAccessEnabled();
}

DeveloperControlCenterGrant DeveloperControlCenterMenuModel::menuGrant(const AgentJITGrant& grant)
{
    return DeveloperControlCenterGrant{grant.id,
                                       grant.agentName,
                                       grant.folderScope.displayPath(),
                                       grant.callerFingerprint.sessionScope,
                                       grant.callerFingerprint.workingDirectory,
                                       grant.expiresAt};
}

bool DeveloperControlCenterMenuModel::isCliAccessEnabled()
{
    // Another process may have changed the setting, so it is synchronised before each read.
    m_deps.settings.sync();
    return BridgeSettings::isCLIAccessEnabled(m_deps.settings);
}

DeveloperControlCenterMenuModel::CliAccessChange DeveloperControlCenterMenuModel::setCliAccessEnabled(
    bool enabled, std::function<void()> changed)
{
    // Turning access off, or on when it is on already, needs no owner and takes effect at once.
    if (!enabled || isCliAccessEnabled() == enabled) {
        storeCliAccess(enabled);
        if (changed)
            changed();
        return CliAccessChange::done;
    }
    // Turning it on opens the vault to the command-line tool: never while locked, and only once
    // the device owner says so; one question at a time.
    if ((m_deps.isLocked && m_deps.isLocked()) || !m_deps.authenticateOwner || m_awaitingOwner)
        return CliAccessChange::refused;
    // Set before asking, because the callback may answer before authenticateOwner returns; set
    // afterwards, the flag would stay true and block later requests.
    m_awaitingOwner = true;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.authenticateOwner(kEnableCliAccessReason, [this, alive, changed = std::move(changed)](bool approved) {
        if (alive.expired())
            return;
        m_awaitingOwner = false;
        // Locked while the question was open: the answer no longer counts.
        if (!approved || (m_deps.isLocked && m_deps.isLocked()))
            return;
        storeCliAccess(true);
        if (changed)
            changed();
    });
    return CliAccessChange::awaitingOwner;
}

void DeveloperControlCenterMenuModel::storeCliAccess(bool enabled)
{
    m_deps.settings.setValue(BridgeSettings::cliAccessEnabledKey, enabled);
    // Written out before the refresh, which reads the switch back through isCliAccessEnabled.
    m_deps.settings.sync();
    refresh();
}

QList<AgentJITGrant> DeveloperControlCenterMenuModel::loadCurrentGrants(const QDateTime& now)
{
    try {
        // Grants of closed sessions are revoked before the list is read. If either step throws,
        // the caller gets an empty list and the message is kept in m_loadError.
        m_deps.grantStore.revokeGrantsForClosedSessions(now);
        QList<AgentJITGrant> grants = m_deps.grantStore.loadGrants();
        m_loadError.reset();
        return grants;
    } catch (const std::exception& error) {
        m_loadError = QString::fromUtf8(error.what());
        return {};
    }
}

void DeveloperControlCenterMenuModel::refresh()
{
    // One time is used throughout, so all sources are judged against the same instant.
    const QDateTime now = m_deps.clock();
    DeveloperControlCenterInputs inputs;
    for (const AgentJITGrant& grant : loadCurrentGrants(now)) {
        if (grant.status(now) == AgentJITGrantStatus::active) {
            inputs.grants << menuGrant(grant);
        }
    }
    sortByExpiry(inputs.grants);
    inputs.sessions = m_deps.activeSessions(now);

    const QString sshSessionFile = SSHAgentSessionStatusStore::defaultFilePath(m_deps.paths);
    // Each source has its own try block, so one that fails leaves its part empty and the others
    // still load.
    try {
        if (const auto snapshot = SSHAgentSessionStatusStore::loadSnapshot(sshSessionFile)) {
            inputs.sshStatus = snapshot->overallStatus(now, processIsAlive);
        }
    } catch (const std::exception&) {
        // An unreadable session file counts as no SSH approvals.
    }
    try {
        inputs.auditRecords = m_deps.auditLogger.readRecords(std::nullopt, now.addSecs(-kAuditWindowSeconds));
    } catch (const std::exception&) {
        // An unreadable log shows no recent access and no commands.
    }
    try {
        for (const SSHAutomationGrantRecord& record :
             SSHAutomationGrantStore::loadRecords(SSHAutomationGrantStore::defaultFilePath(m_deps.paths))) {
            // A grant expiring exactly now is already left out.
            if (record.expiresAt > now) {
                inputs.automationGrants << record;
            }
        }
    } catch (const std::exception&) {}
    sortByExpiry(inputs.automationGrants);
    inputs.isCliAccessEnabled = isCliAccessEnabled();
    m_snapshot = DeveloperControlCenterSnapshot::make(inputs);
}

void DeveloperControlCenterMenuModel::revokeAll()
{
    const QDateTime now = m_deps.clock();
    try {
        for (const AgentJITGrant& grant : m_deps.grantStore.loadGrants()) {
            if (grant.status(now) != AgentJITGrantStatus::active) {
                continue;
            }
            m_deps.grantStore.revokeGrant(grant.id, now);
            try {
                m_deps.auditLogger.record(
                    BridgeAuditRecord::revocation(grant.id, grant.folderScope.normalizedPath(), now));
            } catch (const std::exception&) {
                // The revocation stands even when its audit line cannot be written.
            }
        }
    } catch (const std::exception& error) {
        // Grants already revoked stay revoked; the rest of the sweep waits for the next try.
        m_loadError = QString::fromUtf8(error.what());
        refresh();
        return;
    }
    // Reached only when the grant sweep ran through; after a failure there, sessions and SSH
    // approvals are left as they were.
    m_deps.removeAllSessions();
    if (m_deps.clearSSHApprovalCache) {
        m_deps.clearSSHApprovalCache();
    }
    try {
        SSHAgentSessionStatusStore::clear(SSHAgentSessionStatusStore::defaultFilePath(m_deps.paths));
        SSHAutomationGrantStore::clear(SSHAutomationGrantStore::defaultFilePath(m_deps.paths));
    } catch (const std::exception&) {}
    m_loadError.reset();
    refresh();
}

} // namespace kestrow
