/*
 * Keeps a JSON list of grants, each tying a credential to a session scope, a root process or both
 * until it expires, and finds the credential that applies to a caller. recordGrant adds a grant
 * and drops those it overlaps, while activeCredentialID matches a caller and prunes expired grants
 * on the way. Changes to the list hold the file's lock from loadRecords to the write, so that
 * concurrent changes are not lost. Scopes are trimmed both when stored and when looked up, and
 * must stay so for the comparisons to work.
 */
#include "bridge/SSHAutomationGrantStore.h"

#include "bridge/BridgeCoder.h"
#include "bridge/internal/StatusFiles.h"
#include "core/Text.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridge", QStringLiteral("SSHAutomationGrants"));
    return logger;
}

const QString kStartTimeKey = QStringLiteral("rootProcessStartTime");

QList<SSHAutomationGrantRecord> unexpired(const QList<SSHAutomationGrantRecord>& records, const QDateTime& now)
{
    QList<SSHAutomationGrantRecord> kept;
    // A grant that expires exactly now is dropped. The others keep their order, which decides the
    // winner in activeCredentialID.
    for (const auto& record : records)
        if (record.expiresAt > now)
            kept.append(record);
    return kept;
}

// Saves the list, or deletes the file when it is empty; failures are logged and dropped.
void saveOrRemoveQuietly(const QList<SSHAutomationGrantRecord>& records, const QString& path)
{
    if (records.isEmpty()) {
        internal::removeStatusFile(path);
        return;
    }
    try {
        internal::writeStatusFile(path, SSHAutomationGrantStore::encodeRecords(records));
    } catch (const FileError& error) {
        log().warning(error.message());
    }
}

bool rootProcessMatches(const SSHAutomationGrantRecord& record, const QSet<std::int32_t>& processIDs)
{
    // The cheap set lookup comes first, so the system is asked for a start time only when the
    // recorded pid is among the caller's processes.
    if (!record.rootProcessID || !processIDs.contains(*record.rootProcessID))
        return false;
    // Without a recorded start time the pid could be anyone's by now: such a grant never
    // matches by process.
    return record.rootProcessStartTime && ProcessInfo::startTime(*record.rootProcessID) == record.rootProcessStartTime;
}

} // namespace

QJsonObject SSHAutomationGrantRecord::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), json::uuidText(id)},
                       {QStringLiteral("credentialID"), json::uuidText(credentialID)},
                       {QStringLiteral("createdAt"), json::encodeDate(createdAt)},
                       {QStringLiteral("expiresAt"), json::encodeDate(expiresAt)}};
    json::insertOptional(object, QStringLiteral("sessionScope"), sessionScope);
    if (rootProcessID)
        object.insert(QStringLiteral("rootProcessID"), *rootProcessID);
    if (rootProcessStartTime)
        object.insert(kStartTimeKey, qint64(*rootProcessStartTime));
    return object;
}

SSHAutomationGrantRecord SSHAutomationGrantRecord::fromJson(const QJsonObject& object)
{
    SSHAutomationGrantRecord record;
    record.id = json::requireUuid(object, QStringLiteral("id"));
    record.credentialID = json::requireUuid(object, QStringLiteral("credentialID"));
    record.sessionScope = json::optionalString(object, QStringLiteral("sessionScope"));
    record.rootProcessID = bridgeJson::optionalInt32(object, QStringLiteral("rootProcessID"));
    record.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    record.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    record.rootProcessStartTime = internal::optionalStartTime(object, kStartTimeKey);
    return record;
}

namespace SSHAutomationGrantStore {

QString defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("ssh-automation-grants.json"));
}

std::optional<QString> normalizedScope(const std::optional<QString>& scope)
{
    if (!scope)
        return std::nullopt;
    // A blank scope counts as none. Kept as an empty string, it would make unrelated callers
    // without a real scope match each other's grants.
    QString trimmed = text::trimmed(*scope);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QList<SSHAutomationGrantRecord>> decodeRecords(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    // An Error while reading the records gives up the whole list, so a caller gets either all of
    // the file's grants or nullopt.
    try {
        return bridgeJson::recordList<SSHAutomationGrantRecord>(document.array(), QStringLiteral("grants"));
    } catch (const Error&) {
        return std::nullopt;
    }
}

QByteArray encodeRecords(const QList<SSHAutomationGrantRecord>& records)
{
    return QJsonDocument(bridgeJson::toJsonArray(records)).toJson(QJsonDocument::Indented);
}

QList<SSHAutomationGrantRecord> loadRecords(const QString& path)
{
    const auto bytes = internal::readStatusFile(path);
    // A file that cannot be read or decoded counts as an empty list. A caller that then saves
    // replaces its content.
    if (!bytes)
        return {};
    auto records = decodeRecords(*bytes);
    if (!records)
        return {};
    try {
        // The file is set back to private mode whenever it has been read successfully. A failure
        // is only logged, because the records are already in memory.
        files::setFileMode(path, files::kPrivateFileMode); // through a descriptor, never a symlink
    } catch (const FileError& error) {
        log().warning(error.message());
    }
    return *records;
}

void saveRecords(const QList<SSHAutomationGrantRecord>& records, const QString& path)
{
    files::FileLock lock(files::lockPathFor(path));
    internal::writeStatusFile(path, encodeRecords(records));
}

SSHAutomationGrantRecord recordGrant(const QUuid& credentialID, const std::optional<QString>& sessionScope,
                                     std::optional<std::int32_t> rootProcessID, const QDateTime& expiresAt,
                                     const QString& path, const QDateTime& now)
{
    // The final value is the root process's start time, filled in below when there is a root
    // process.
    SSHAutomationGrantRecord grant{QUuid::createUuid(), credentialID, normalizedScope(sessionScope), rootProcessID, now,
                                   expiresAt,           std::nullopt};
    if (rootProcessID) {
        grant.rootProcessStartTime = ProcessInfo::startTime(*rootProcessID);
        // A root process whose start time cannot be read is not recorded: its pid alone would
        // match whatever process reuses it later. The grant keeps its scope, if it has one.
        if (!grant.rootProcessStartTime) {
            log().warning(QStringLiteral("Not recording root process %1 of a grant: its start time is unreadable")
                              .arg(*rootProcessID));
            grant.rootProcessID.reset();
        }
    }

    // The start time is looked up before this point, so the lock is held only for the file work.
    files::FileLock lock(files::lockPathFor(path));
    QList<SSHAutomationGrantRecord> records;
    for (const auto& record : unexpired(loadRecords(path), now)) {
        const bool sameScope = record.sessionScope && grant.sessionScope && *record.sessionScope == *grant.sessionScope;
        const bool sameRoot =
            record.rootProcessID && grant.rootProcessID && *record.rootProcessID == *grant.rootProcessID;
        // A grant is replaced when it shares the scope or the root pid, whichever credential it
        // names. A new grant with scope s1 and root 50 drops one with s1 and root 40 and one with
        // s2 and root 50, but keeps one with s3 and root 60. A value missing on either side never
        // counts as shared.
        if (!sameScope && !sameRoot)
            records.append(record);
    }
    records.append(grant);
    // Written directly and not through saveOrRemoveQuietly, so a FileError reaches the caller, who
    // would otherwise hold a grant that was not stored.
    internal::writeStatusFile(path, encodeRecords(records));
    return grant;
}

std::optional<QUuid> activeCredentialID(const std::optional<QString>& sessionScope,
                                        const QList<std::int32_t>& processIDs, const QDateTime& now,
                                        const QString& path)
{
    // Declared outside the try block so that matching can run on this copy after the lock is
    // released.
    QList<SSHAutomationGrantRecord> live;
    try {
        files::FileLock lock(files::lockPathFor(path));
        const auto records = loadRecords(path);
        live = unexpired(records, now);
        // Pruning only removes entries, so equal sizes mean nothing expired and an ordinary lookup
        // does not rewrite the file.
        if (live.size() != records.size())
            saveOrRemoveQuietly(live, path);
    } catch (const FileError& error) {
        // The lookup still answers from what it can read; only the pruning waits for next time.
        log().warning(error.message());
        live = unexpired(loadRecords(path), now);
    }
    const auto scope = normalizedScope(sessionScope);
    const QSet<std::int32_t> ids(processIDs.begin(), processIDs.end());
    for (const auto& record : live) {
        // Either the scope or the root process is enough. The first match in file order wins, and
        // as recordGrant appends, that is the earliest recorded one. A caller without a usable
        // scope can match only by process.
        const bool scopeMatches = record.sessionScope && scope && *record.sessionScope == *scope;
        if (scopeMatches || rootProcessMatches(record, ids))
            return record.credentialID;
    }
    return std::nullopt;
}

void removeGrant(const QUuid& grantID, const QString& path)
{
    try {
        files::FileLock lock(files::lockPathFor(path));
        auto records = loadRecords(path);
        // An unknown id removes nothing and is no error. When the last grant goes,
        // saveOrRemoveQuietly deletes the file.
        records.removeIf([&](const auto& record) { return record.id == grantID; });
        saveOrRemoveQuietly(records, path);
    } catch (const FileError& error) {
        log().warning(error.message());
    }
}

void removeGrantsForScope(const QString& sessionScope, const QString& path)
{
    const QString scope = text::trimmed(sessionScope);
    // recordGrant never stores a blank scope, so there would be nothing to remove; returning here
    // avoids the lock and a rewrite.
    if (scope.isEmpty())
        return;
    try {
        files::FileLock lock(files::lockPathFor(path));
        auto records = loadRecords(path);
        // A grant with this scope goes even if it also names a root process, while grants without
        // any scope stay.
        records.removeIf([&](const auto& record) { return record.sessionScope && *record.sessionScope == scope; });
        saveOrRemoveQuietly(records, path);
    } catch (const FileError& error) {
        log().warning(error.message());
    }
}

void clear(const QString& path)
{
    internal::removeStatusFile(path);
}

} // namespace SSHAutomationGrantStore
} // namespace kestrow
