#pragma once

#include "activity/AgentActivityLoad.h"
#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandFinding.h"
#include "activity/AgentFileActivityEvent.h"
#include "activity/DirectCLISession.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/BridgeAuditRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

namespace kestrow {

// Everything one refresh of the Access Center shows.
struct AccessCenterRefreshSnapshot {
    QList<AgentJITGrant> grants;
    QList<DirectCLISession> humanSessions;
    QList<BridgeAuditRecord> auditRecords; // the newest of the last 30 days, oldest first
    QList<AgentCommandEvent> commandEvents;
    QList<AgentFileActivityEvent> fileActivityEvents;
    QList<AgentJITGrantItemReference> knownVaultItems;
    QList<AgentCommandFinding> findings;
    QHash<QUuid, QList<AgentCommandFinding>> findingsByGrantID;
    std::optional<QString> insightLoadError;
    // Lines of the two histories that could not be read (left out, kept in the files).
    qsizetype unreadableCommandLineCount = 0;
    qsizetype unreadableFileActivityLineCount = 0;

    bool operator==(const AccessCenterRefreshSnapshot&) const = default;
};

// A refresh's result: the snapshot, or the message of the failure that stopped it.
using AccessCenterRefreshOutcome = std::variant<AccessCenterRefreshSnapshot, QString>;

// Gathers an Access Center snapshot, re-reading a history or the audit log only when the file
// changed and re-running the findings detector only when its inputs changed. One loader serves
// every screen of the process; loads run one at a time, off the GUI thread.
class AccessCenterSnapshotLoader final {
public:
    // What identifies a file's contents without reading them. The change time and the inode are
    // part of it: a rewrite that keeps size and modification time (a restored copy, a rename over
    // the file) still moves one of them.
    struct FileFingerprint {
        std::uint64_t size = 0;
        qint64 modificationNanoseconds = 0;
        qint64 changeNanoseconds = 0;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;

        bool operator==(const FileFingerprint&) const = default;
    };

    // The loader's sources; each may throw kestrow::Error (or any std::exception) where it says so.
    struct Dependencies {
        std::function<QList<AgentJITGrant>(const QDateTime& now)> loadGrants; // throws: fails the load
        std::function<QList<DirectCLISession>()> loadHumanSessions;
        std::function<AgentActivityLoad<AgentCommandEvent>()> loadCommandEvents; // throws
        QString commandEventsFilePath;
        std::function<QList<AgentCommandEvent>(const QList<AgentJITGrant>& grants, const QDateTime& now)> processEvents;
        std::function<void(const AgentCommandEvent& event)> recordCommandEvent;            // throws
        std::function<AgentActivityLoad<AgentFileActivityEvent>()> loadFileActivityEvents; // throws
        QString fileActivityFilePath;
        // The newest records since `since`, oldest first. Throws.
        std::function<QList<BridgeAuditRecord>(const QDateTime& since)> loadAuditRecords;
        QString auditFilePath;
        std::function<QList<AgentJITGrantItemReference>()> loadKnownVaultItems; // throws
        std::function<QList<AgentCommandFinding>(const QList<AgentJITGrant>&, const QList<AgentCommandEvent>&,
                                                 const QList<AgentFileActivityEvent>&, const QList<BridgeAuditRecord>&)>
            makeFindings;
    };

    static constexpr qint64 kAuditWindowSeconds = 2'592'000; // 30 days

    explicit AccessCenterSnapshotLoader(Dependencies dependencies);

    // Throws only what `loadGrants` throws. `refreshVaultMetadata` reads the vault's items again
    // (always on the first call).
    AccessCenterRefreshSnapshot loadSnapshot(bool refreshVaultMetadata, const QDateTime& now);

    // Wraps loadSnapshot: a thrown error becomes its message.
    AccessCenterRefreshOutcome loadOutcome(bool refreshVaultMetadata, const QDateTime& now);

    // None when the file cannot be looked at (missing, no permission).
    static std::optional<FileFingerprint> fileFingerprint(const QString& path);

    // The text a failure shows.
    static QString messageOf(const std::exception& error);

private:
    template <typename Value>
    struct CacheEntry {
        std::optional<FileFingerprint> fingerprint;
        Value value;
    };
    struct FindingInputs {
        QList<AgentJITGrant> grants;
        QList<AgentCommandEvent> commandEvents;
        QList<AgentFileActivityEvent> fileActivityEvents;
        QList<BridgeAuditRecord> auditRecords;
        bool operator==(const FindingInputs&) const = default;
    };
    struct AuditCache {
        QList<BridgeAuditRecord> records;
        QDateTime since; // the window start they were read for
    };

    void loadCommandEvents(AccessCenterRefreshSnapshot& snapshot, const QDateTime& now);
    void loadFileActivity(AccessCenterRefreshSnapshot& snapshot);
    void loadAuditRecords(AccessCenterRefreshSnapshot& snapshot, const QDateTime& now);
    void loadKnownItems(AccessCenterRefreshSnapshot& snapshot, bool refreshVaultMetadata);

    Dependencies m_dependencies;
    std::mutex m_mutex;
    std::optional<CacheEntry<AgentActivityLoad<AgentCommandEvent>>> m_commandEventsCache;
    std::optional<CacheEntry<AgentActivityLoad<AgentFileActivityEvent>>> m_fileActivityCache;
    std::optional<CacheEntry<AuditCache>> m_auditRecordsCache;
    std::optional<QList<AgentJITGrantItemReference>> m_knownVaultItemsCache;
    std::optional<FindingInputs> m_findingInputsCache;
    QList<AgentCommandFinding> m_findingsCache;
};

} // namespace kestrow
