/*
 * Connects the Access Center's view model to its data by filling two sets of callbacks: one
 * through which the snapshot loader reads, one through which the model revokes, audits, ends
 * sessions, remembers dismissals and exports. The callbacks hold their stores by shared pointer,
 * so these live as long as the callbacks do. The vault is different: the loader sees only a locked
 * copy of its items, filled before the loader is made and replaced on each change the vault posts,
 * before the model is told to refresh.
 */
#include "app/composition/AccessCenterComposition.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "activity/AccessCenterAuditReader.h"
#include "activity/AgentCommandFindingDetector.h"
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentCommandProcessMonitor.h"
#include "activity/AgentFileActivityStore.h"
#include "bridge/AgentJITGrantStore.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "platform/SettingsStore.h"

#include <mutex>

namespace kestrow {

namespace {

const QString kDismissedKey = QStringLiteral("accessCenterDismissedCommandFindingIDs");

// The vault's items as references, kept for the loader's worker thread.
class KnownItems final {
public:
    // Reads the vault without a lock of its own, so it belongs on the thread that changes the
    // vault; the mutex guards only the copy.
    void update(const VaultRepository& vault)
    {
        QList<AgentJITGrantItemReference> items;
        // Drops the braces and uses capitals: where QUuid's plain toString() gives {0a1b...}, this
        // gives 0A1B....
        const auto id = [](const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); };
        for (const auto& item : vault.passwords())
            items.append({QStringLiteral("password"), id(item.id), item.name, item.folderPath});
        for (const auto& item : vault.apiKeys())
            items.append({QStringLiteral("api-key"), id(item.id), item.name, item.folderPath});
        for (const auto& item : vault.certificates())
            items.append({QStringLiteral("certificate"), id(item.id), item.name, item.folderPath});
        for (const auto& item : vault.notes())
            items.append({QStringLiteral("note"), id(item.id), item.title, item.folderPath});
        for (const auto& item : vault.sshKeys())
            items.append({QStringLiteral("ssh"), id(item.id), item.name, item.folderPath});
        // The list is built before locking, so a reader waits only for the move and sees either
        // the old list or the new one whole.
        const std::lock_guard lock(m_mutex);
        m_items = std::move(items);
    }
    QList<AgentJITGrantItemReference> items() const
    {
        // Returned by value under the lock: a later update() replaces m_items and leaves the
        // caller's list as it was.
        const std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
    mutable std::mutex m_mutex;
    QList<AgentJITGrantItemReference> m_items;
};

AccessCenterSnapshotLoader::Dependencies liveDependencies(const Paths& paths,
                                                          std::shared_ptr<AgentJITGrantStore> grants,
                                                          std::shared_ptr<KnownItems> known)
{
    // Made once and captured by the lambdas below, so successive snapshots work on the same store
    // and monitor objects.
    auto commands = std::make_shared<AgentCommandHistoryStore>(AgentCommandHistoryStore::defaultFilePath(paths));
    auto files = std::make_shared<AgentFileActivityStore>(AgentFileActivityStore::defaultFilePath(paths));
    auto monitor = std::make_shared<AgentCommandProcessMonitor>(&AgentCommandProcessMonitor::liveProcessSnapshots);
    const QString sessionFile = BridgeSessionStatusStore::defaultFilePath(paths);
    const QString auditFile = BridgeAuditLogger::defaultFilePath(paths);

    AccessCenterSnapshotLoader::Dependencies d;
    d.loadGrants = [grants](const QDateTime& now) { return grants->loadGrantsRevokingClosedSessions(now); };
    d.loadHumanSessions = [sessionFile] {
        QList<DirectCLISession> sessions;
        for (const BridgeActiveSession& s : BridgeSessionManager::loadActiveSessionsFromStatusFile(sessionFile))
            sessions.append({s.scope, s.expiresAt, s.workingDirectory});
        return sessions;
    };
    d.loadCommandEvents = [commands] { return commands->loadEvents(); };
    d.commandEventsFilePath = commands->filePath();
    d.processEvents = [monitor](const QList<AgentJITGrant>& g, const QDateTime& now) {
        return monitor->captureEvents(g, now);
    };
    d.recordCommandEvent = [commands](const AgentCommandEvent& event) { commands->record(event); };
    d.loadFileActivityEvents = [files] { return files->loadEvents(); };
    d.fileActivityFilePath = files->filePath();
    // The newest 200 of the last 30 days, decoding only those out of a log that may be long.
    d.loadAuditRecords = [auditFile](const QDateTime& since) {
        return AccessCenterAuditReader::newestRecords(auditFile, 200, since);
    };
    d.auditFilePath = auditFile;
    d.loadKnownVaultItems = [known] { return known->items(); };
    d.makeFindings = [](const auto& g, const auto& c, const auto& f, const auto& a) {
        return AgentCommandFindingDetector::detectFindings(g, c, f, a);
    };
    return d;
}

} // namespace

std::unique_ptr<AccessCenterViewModel> makeAccessCenter(const Paths& paths, std::shared_ptr<Keychain> keychain,
                                                        std::shared_ptr<SettingsStore> defaults, VaultRepository& vault)
{
    auto grants = std::make_shared<AgentJITGrantStore>(AgentJITGrantStore::defaultFilePath(paths));
    auto known = std::make_shared<KnownItems>();
    // Without this first fill the loader would see no items until the vault posted a change.
    known->update(vault);
    auto logger = std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths), *keychain);

    AccessCenterViewModel::Services services;
    // The application keeps this model, and with it the one loader whose caches outlive a closed
    // window, for the rest of the process.
    services.loader = std::make_shared<AccessCenterSnapshotLoader>(liveDependencies(paths, grants, known));
    // Uses the very grant store object the loader reads, rather than a second one on the same
    // file.
    services.revokeGrant = [grants](const QUuid& id, const QDateTime& now) { return grants->revokeGrant(id, now); };
    // The logger refers to the keychain, which it keeps alive here.
    services.recordAudit = [logger, keychain](const BridgeAuditRecord& record) { logger->record(record); };
    const QString cliSessions = BridgeSessionStatusStore::defaultFilePath(paths);
    const QString sshSessions = SSHAgentSessionStatusStore::defaultFilePath(paths);
    // The host honours a session only while the status file holds its record, so removing the
    // record ends it in the host's process too.
    services.endHumanSession = [cliSessions, sshSessions](const std::optional<QString>& scope) {
        // An absent scope is still normalized into a CLI session key but names no SSH agent
        // session, so with nullopt only the CLI file is touched; a given scope is removed from
        // both, and goes to the SSH file as it stands.
        BridgeSessionStatusStore::removeSession(BridgeSessionManager::normalizeScope(scope), cliSessions);
        if (scope)
            SSHAgentSessionStatusStore::removeSession(*scope, sshSessions);
    };
    services.loadDismissedFindingIDs = [defaults] {
        // With nothing stored yet the model gets an empty JSON array rather than an absent value.
        return defaults->optionalString(kDismissedKey).value_or(QStringLiteral("[]"));
    };
    services.storeDismissedFindingIDs = [defaults](const QString& json) { defaults->setValue(kDismissedKey, json); };
    services.writeExport = &AgentCommandHistoryStore::writeExportFile;

    auto model = std::make_unique<AccessCenterViewModel>(std::move(services));
    // The plain pointer stays valid when the unique_ptr is returned, as moving it leaves the
    // object in place.
    AccessCenterViewModel* raw = model.get();
    // The model is the context object, so its destruction ends the connection and the captured
    // pointer is not used after it. The copy is renewed first, because the refresh that
    // vaultChanged() asks for should find the new items.
    QObject::connect(&vault.notificationCenter(), &VaultChangeNotificationCenter::posted, raw,
                     [raw, known, &vault](const QString&) {
                         known->update(vault);
                         raw->vaultChanged();
                     });
    // A notice from another process only refreshes the model; the copied items change when this
    // process's vault posts.
    QObject::connect(&VaultExternalChangeNotifier::shared(), &VaultExternalChangeNotifier::externalChange, raw,
                     [raw](const DistributedNotification&) { raw->vaultChanged(); });
    return model;
}

} // namespace kestrow
