/*
 * Builds each snapshot in a fixed order: grants and human sessions, then the command history, file
 * activity, audit records and known vault items, and last the findings, drawn from the grants,
 * both histories and the audit records. Grants have to come before the command history because
 * that step hands them to processEvents. A failure in one of the four middle steps is caught there
 * and left as text in insightLoadError, so the remaining steps still run. An exception that leaves
 * loadSnapshot becomes a plain message in loadOutcome. The caches outlive a call and are used
 * under the mutex that loadSnapshot holds.
 */
#include "activity/AccessCenterSnapshotLoader.h"

#include "platform/Error.h"

#include <QFile>

#include <sys/stat.h>

namespace kestrow {

namespace {

qint64 nanoseconds(const struct timespec& time)
{
    // Widened to 64 bits before multiplying, so the product does not depend on the width of
    // time_t: 2 s and 5 ns give 2'000'000'005.
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

AccessCenterSnapshotLoader::AccessCenterSnapshotLoader(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{}

QString AccessCenterSnapshotLoader::messageOf(const std::exception& error)
{
    // Error carries its message as a QString, while other exceptions offer only the bytes of
    // what(), which are read as UTF-8.
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

std::optional<AccessCenterSnapshotLoader::FileFingerprint> AccessCenterSnapshotLoader::fileFingerprint(
    const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    FileFingerprint fingerprint;
    fingerprint.size = static_cast<std::uint64_t>(info.st_size);
    fingerprint.modificationNanoseconds = nanoseconds(info.st_mtim);
    fingerprint.changeNanoseconds = nanoseconds(info.st_ctim);
    fingerprint.inode = info.st_ino;
    fingerprint.device = info.st_dev;
    return fingerprint;
}

void AccessCenterSnapshotLoader::loadCommandEvents(AccessCenterRefreshSnapshot& snapshot, const QDateTime& now)
{
    const QString& path = m_dependencies.commandEventsFilePath;
    try {
        const std::optional<FileFingerprint> fingerprint = fileFingerprint(path);
        // Two absent fingerprints compare equal, so a file that stays missing is loaded once and
        // then served from the cache.
        if (!m_commandEventsCache || m_commandEventsCache->fingerprint != fingerprint) {
            AgentActivityLoad<AgentCommandEvent> load = m_dependencies.loadCommandEvents();
            m_commandEventsCache = {{fileFingerprint(path), std::move(load)}};
        }
        const QList<AgentCommandEvent> live = m_dependencies.processEvents(snapshot.grants, now);
        // Live events are recorded first and the history is loaded again after them, so the
        // snapshot takes them from the stored history and the cache does not keep the list from
        // before they were added.
        if (!live.isEmpty()) {
            for (const AgentCommandEvent& event : live)
                m_dependencies.recordCommandEvent(event);
            AgentActivityLoad<AgentCommandEvent> load = m_dependencies.loadCommandEvents();
            m_commandEventsCache = {{fileFingerprint(path), std::move(load)}};
        }
        snapshot.commandEvents = m_commandEventsCache->value.events;
        snapshot.unreadableCommandLineCount = m_commandEventsCache->value.unreadableLineCount;
    } catch (const std::exception& error) {
        snapshot.insightLoadError = messageOf(error);
        // A failed step shows no command events, even when an earlier load left some in the cache.
        snapshot.commandEvents.clear();
    }
}

void AccessCenterSnapshotLoader::loadFileActivity(AccessCenterRefreshSnapshot& snapshot)
{
    const QString& path = m_dependencies.fileActivityFilePath;
    try {
        const std::optional<FileFingerprint> fingerprint = fileFingerprint(path);
        if (!m_fileActivityCache || m_fileActivityCache->fingerprint != fingerprint) {
            AgentActivityLoad<AgentFileActivityEvent> load = m_dependencies.loadFileActivityEvents();
            m_fileActivityCache = {{fileFingerprint(path), std::move(load)}};
        }
        snapshot.fileActivityEvents = m_fileActivityCache->value.events;
        snapshot.unreadableFileActivityLineCount = m_fileActivityCache->value.unreadableLineCount;
    } catch (const std::exception& error) {
        snapshot.insightLoadError = messageOf(error);
    }
}

void AccessCenterSnapshotLoader::loadAuditRecords(AccessCenterRefreshSnapshot& snapshot, const QDateTime& now)
{
    const QString& path = m_dependencies.auditFilePath;
    const QDateTime since = now.addSecs(-kAuditWindowSeconds);
    try {
        const std::optional<FileFingerprint> fingerprint = fileFingerprint(path);
        // A clock set back widens the window past what was read: read again.
        if (!m_auditRecordsCache || m_auditRecordsCache->fingerprint != fingerprint ||
            since < m_auditRecordsCache->value.since) {
            // The window start is kept beside the records: a list read for a window from 1 June
            // also serves one from 2 June, but not one from 31 May.
            QList<BridgeAuditRecord> records = m_dependencies.loadAuditRecords(since);
            m_auditRecordsCache = {{fileFingerprint(path), {std::move(records), since}}};
        }
        // The window moves with the clock even while the file stays as it was. The cache holds
        // the newest records of a window that began no later, so dropping those now too old
        // leaves exactly the newest records of the current window.
        for (const BridgeAuditRecord& record : m_auditRecordsCache->value.records) {
            if (record.timestamp >= since)
                snapshot.auditRecords.append(record);
        }
    } catch (const std::exception& error) {
        snapshot.insightLoadError = messageOf(error);
    }
}

void AccessCenterSnapshotLoader::loadKnownItems(AccessCenterRefreshSnapshot& snapshot, bool refreshVaultMetadata)
{
    if (refreshVaultMetadata || !m_knownVaultItemsCache) {
        try {
            m_knownVaultItemsCache = m_dependencies.loadKnownVaultItems();
        } catch (const std::exception& error) {
            // Returning here leaves knownVaultItems empty for this snapshot. An earlier cached
            // list is not overwritten, and a later load without a refresh serves it.
            snapshot.insightLoadError = messageOf(error);
            return;
        }
    }
    snapshot.knownVaultItems = *m_knownVaultItemsCache;
}

AccessCenterRefreshSnapshot AccessCenterSnapshotLoader::loadSnapshot(bool refreshVaultMetadata, const QDateTime& now)
{
    // Held for the whole load, since the steps below read and replace the caches without locking
    // themselves.
    const std::lock_guard lock(m_mutex);
    AccessCenterRefreshSnapshot snapshot;
    snapshot.grants = m_dependencies.loadGrants(now);
    snapshot.humanSessions = m_dependencies.loadHumanSessions();
    loadCommandEvents(snapshot, now);
    loadFileActivity(snapshot);
    loadAuditRecords(snapshot, now);
    loadKnownItems(snapshot, refreshVaultMetadata);

    FindingInputs inputs{snapshot.grants, snapshot.commandEvents, snapshot.fileActivityEvents, snapshot.auditRecords};
    if (!m_findingInputsCache || !(*m_findingInputsCache == inputs)) {
        m_findingsCache = m_dependencies.makeFindings(inputs.grants, inputs.commandEvents, inputs.fileActivityEvents,
                                                      inputs.auditRecords);
        // Stored only after makeFindings has returned. If it throws, the old inputs stay paired
        // with the old findings, and the next load with the new inputs runs it again.
        m_findingInputsCache = std::move(inputs);
    }
    snapshot.findings = m_findingsCache;
    for (const AgentCommandFinding& finding : snapshot.findings) {
        // A finding without a grant ID appears only in the full list; the others keep that list's
        // order within their grant.
        if (finding.agentJITGrantID)
            snapshot.findingsByGrantID[*finding.agentJITGrantID].append(finding);
    }
    return snapshot;
}

AccessCenterRefreshOutcome AccessCenterSnapshotLoader::loadOutcome(bool refreshVaultMetadata, const QDateTime& now)
{
    try {
        return loadSnapshot(refreshVaultMetadata, now);
    } catch (const std::exception& error) {
        return messageOf(error);
    }
}

} // namespace kestrow
