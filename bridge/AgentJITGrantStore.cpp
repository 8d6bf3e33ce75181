/*
 * Keeps the grants in one JSON file and runs each operation on them as a locked read, change and
 * write. A public operation opens a Transaction, reads the whole list, alters it in memory and
 * writes it back whole if something changed. The private helpers take no lock themselves and rely
 * on the caller's Transaction. Calls that use grants first revoke those of closed sessions, so
 * that such a grant cannot match, and then save revocations and use dates in a single write.
 */
#include "bridge/AgentJITGrantStore.h"

#include "bridge/BridgeCoder.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>

namespace kestrow {

namespace {

// The largest grant file read. Grants are never deleted and take about a kilobyte each, so this
// holds tens of thousands; a larger file, a symlink or anything but a regular file of ours fails
// the operation with FileError(unsafeFile), unread.
constexpr qsizetype kMaxGrantFileSize = qsizetype(64) << 20;

// One lock for every store of the process; the file's flock guard covers the other processes.
std::mutex& processWideMutex()
{
    // Created on first use, which C++ makes thread-safe. The mutex is not recursive, so code that
    // holds a Transaction must not call a method that opens another; that is why
    // saveGrantsUnlocked exists beside saveGrants.
    static std::mutex mutex;
    return mutex;
}

qsizetype indexOfGrant(const QList<AgentJITGrant>& grants, const QUuid& id)
{
    // The search stops at the first match, so if the file holds an id twice, only the earlier
    // grant is changed.
    for (qsizetype index = 0; index < grants.size(); ++index)
        if (grants.at(index).id == id)
            return index;
    return -1;
}

} // namespace

AgentJITGrantStoreError::AgentJITGrantStoreError(AgentJITGrantStoreErrorCode code, QString message, QUuid grantID)
    : CodedError(code, std::move(message)), m_grantID(grantID)
{}

AgentJITGrantStoreError AgentJITGrantStoreError::notFound(const QUuid& grantID)
{
    return AgentJITGrantStoreError(
        AgentJITGrantStoreErrorCode::notFound,
        QStringLiteral("JIT grant '") + json::uuidText(grantID) + QStringLiteral("' was not found."), grantID);
}

AgentJITGrantStoreError AgentJITGrantStoreError::corruptedStore()
{
    // The null id makes any two corruptedStore errors compare equal, since operator== looks at
    // both code and id.
    return AgentJITGrantStoreError(AgentJITGrantStoreErrorCode::corruptedStore,
                                   QStringLiteral("The JIT grant store is corrupted."), QUuid());
}

// Holds the process-wide mutex and the file's flock guard for one read-change-write, after
// making sure the directory exists and is private.
class AgentJITGrantStore::Transaction final {
public:
    // Members are initialised in the order they are declared, not the order written here: mutex,
    // directory, file lock. The directory has to exist before the lock file beside the grants can
    // be opened. Destruction runs the other way, so the file lock is released before the mutex.
    explicit Transaction(const QString& filePath)
        : m_guard(processWideMutex()), m_directoryReady(prepare(filePath)), m_fileLock(files::lockPathFor(filePath))
    {}

private:
    // The result carries no information; returning a value lets the call initialise a member and
    // so run between the two locks.
    static bool prepare(const QString& filePath)
    {
        files::ensurePrivateDirectory(QFileInfo(filePath).absolutePath());
        return true;
    }

    std::lock_guard<std::mutex> m_guard;
    // Must stay declared between the mutex and the file lock, as its position is what makes
    // prepare run at the right moment.
    bool m_directoryReady;
    files::FileLock m_fileLock;
};

AgentJITGrantStore::AgentJITGrantStore(QString filePath, SessionLiveness liveness, AtomicWriter writer)
    : m_filePath(std::move(filePath)), m_liveness(std::move(liveness)), m_writer(std::move(writer))
{
    // The default writer reads m_filePath because the filePath parameter has already been moved
    // from. It captures its own copy of the path rather than this, so it does not depend on where
    // the store object lives.
    if (!m_writer) {
        m_writer = [path = m_filePath](const QByteArray& bytes) { writeAtomically(bytes, path); };
    }
}

QString AgentJITGrantStore::defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.dataDir(), QStringLiteral("agent-jit-grants.json"));
}

TerminalSessionLiveness AgentJITGrantStore::systemSessionLiveness(const std::optional<QString>& scope,
                                                                  std::optional<std::uint64_t> startTime)
{
    return TerminalSessionScope::livenessSince(scope, startTime);
}

std::optional<std::uint64_t> AgentJITGrantStore::sessionProcessStartTime(const std::optional<QString>& scope)
{
    return TerminalSessionScope::leaderStartTime(scope);
}

void AgentJITGrantStore::writeAtomically(const QByteArray& bytes, const QString& path)
{
    files::writeFileAtomically(path, bytes, files::kPrivateFileMode);
}

QList<AgentJITGrant> AgentJITGrantStore::readGrants() const
{
    if (!QFileInfo::exists(m_filePath))
        return {};
    // Narrowed and read without following a symlink or waiting on a FIFO.
    files::setFileMode(m_filePath, files::kPrivateFileMode);
    const auto bytes = files::readOwnedFile(m_filePath, kMaxGrantFileSize, false);
    if (!bytes || bytes->isEmpty())
        return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        throw AgentJITGrantStoreError::corruptedStore();
    try {
        return bridgeJson::recordList<AgentJITGrant>(document.array(), QStringLiteral("grants"));
    } catch (const Error&) {
        // The decoder's own error names a key of someone's grant; the caller only needs to know
        // that the file as a whole cannot be used.
        throw AgentJITGrantStoreError::corruptedStore();
    }
}

// Must run inside a Transaction, with a list that was read in that same Transaction; otherwise
// grants added in between would be overwritten. The list is encoded in full before the writer is
// called, so an encoding error leaves the file as it was.
void AgentJITGrantStore::writeGrants(const QList<AgentJITGrant>& grants) const
{
    files::ensurePrivateDirectory(QFileInfo(m_filePath).absolutePath());
    // QJsonObject keeps its keys sorted, so the indented text has sorted keys throughout.
    const QByteArray bytes = QJsonDocument(bridgeJson::toJsonArray(grants)).toJson(QJsonDocument::Indented);
    m_writer(bytes);
}

// Changes the list in memory only and returns copies of the grants it revoked; the caller must
// write the list when the result is not empty. Of three grants, one live, one with a closed
// session and one expired, only the second is changed and returned.
QList<AgentJITGrant> AgentJITGrantStore::applyClosedSessionRevocations(QList<AgentJITGrant>& grants,
                                                                       const QDateTime& date) const
{
    QList<AgentJITGrant> revoked;
    for (AgentJITGrant& grant : grants) {
        // Grants already revoked keep their first revocation date, and expired ones are not
        // revoked afterwards.
        if (grant.status(date) != AgentJITGrantStatus::active)
            continue;
        // Only a definite closed revokes; a session whose state is unknown keeps its grant. The
        // check runs with both locks held, so a custom liveness function must not call back into
        // the store.
        if (m_liveness(grant.callerFingerprint.sessionScope, grant.sessionProcessStartTime) !=
            TerminalSessionLiveness::closed)
            continue;
        // Set before the copy is appended, so the returned grants carry their revocation date.
        grant.revokedAt = date;
        revoked.append(grant);
    }
    return revoked;
}

QList<AgentJITGrant> AgentJITGrantStore::loadGrants()
{
    Transaction transaction(m_filePath);
    return readGrants();
}

void AgentJITGrantStore::saveGrant(const AgentJITGrant& grant)
{
    saveGrants({grant});
}

void AgentJITGrantStore::saveGrants(const QList<AgentJITGrant>& grants)
{
    if (grants.isEmpty())
        return;
    Transaction transaction(m_filePath);
    saveGrantsUnlocked(grants);
}

// Merges the given grants into the stored list; the caller must hold a Transaction. With A and B
// stored, saving a new B and a C gives A, new B, C. Each lookup searches the growing list, so an
// id given twice ends as one entry holding the later copy.
void AgentJITGrantStore::saveGrantsUnlocked(const QList<AgentJITGrant>& grants)
{
    QList<AgentJITGrant> stored = readGrants();
    for (const AgentJITGrant& grant : grants) {
        const qsizetype index = indexOfGrant(stored, grant.id);
        if (index < 0) {
            stored.append(grant);
            continue;
        }
        AgentJITGrant replacement = grant;
        // Only the revocation is carried over from the stored grant. Other fields, lastUsedAt
        // among them, come from the incoming copy, and a revocation date in that copy replaces the
        // stored one.
        if (!replacement.revokedAt)
            replacement.revokedAt = stored.at(index).revokedAt;
        stored[index] = replacement;
    }
    writeGrants(stored);
}

AgentJITGrant AgentJITGrantStore::updateGrant(const QUuid& grantID,
                                              const std::function<AgentJITGrant(const AgentJITGrant&)>& change)
{
    Transaction transaction(m_filePath);
    QList<AgentJITGrant> grants = readGrants();
    const qsizetype index = indexOfGrant(grants, grantID);
    if (index < 0)
        throw AgentJITGrantStoreError::notFound(grantID);
    // The callback runs with both locks held, so it must not call a store method that opens a
    // Transaction. If it throws, nothing has been written yet.
    grants[index] = change(grants.at(index));
    writeGrants(grants);
    return grants.at(index);
}

AgentJITGrant AgentJITGrantStore::markGrantUsed(const QUuid& grantID, const QDateTime& date)
{
    // The grant's status is not checked: an expired or revoked grant also receives the date,
    // without becoming active again.
    return updateGrant(grantID, [&date](const AgentJITGrant& grant) { return grant.withDates(std::nullopt, date); });
}

AgentJITGrant AgentJITGrantStore::revokeGrant(const QUuid& grantID, const QDateTime& date)
{
    // Revoking a grant that is already revoked moves its revocation date to the new one.
    return updateGrant(grantID, [&date](const AgentJITGrant& grant) { return grant.revoked(date); });
}

QList<AgentJITGrant> AgentJITGrantStore::revokeGrantsForClosedSessions(const QDateTime& date)
{
    Transaction transaction(m_filePath);
    QList<AgentJITGrant> grants = readGrants();
    const QList<AgentJITGrant> revoked = applyClosedSessionRevocations(grants, date);
    // The file is rewritten only when a grant changed, so a call that finds no closed session
    // leaves its contents alone.
    if (!revoked.isEmpty())
        writeGrants(grants);
    return revoked;
}

QList<AgentJITGrant> AgentJITGrantStore::loadGrantsRevokingClosedSessions(const QDateTime& date)
{
    Transaction transaction(m_filePath);
    QList<AgentJITGrant> grants = readGrants();
    if (!applyClosedSessionRevocations(grants, date).isEmpty())
        writeGrants(grants);
    // The list still includes the grants just revoked, now carrying their revocation date.
    return grants;
}

std::optional<AgentJITGrant> AgentJITGrantStore::useAuthorizingGrant(AgentJITCapability capability,
                                                                     const std::optional<QString>& itemFolderPath,
                                                                     const QStringList& itemEnvironmentTags,
                                                                     const AgentJITCallerFingerprint& caller,
                                                                     const QDateTime& date)
{
    Transaction transaction(m_filePath);
    QList<AgentJITGrant> grants = readGrants();
    // Runs before the search so that a grant of a closed session already counts as revoked when
    // authorizes looks at it.
    const bool revokedAny = !applyClosedSessionRevocations(grants, date).isEmpty();
    for (AgentJITGrant& grant : grants) {
        if (!grant.authorizes(capability, itemFolderPath, itemEnvironmentTags, caller, date))
            continue;
        // Only this first match is marked, even if later grants would authorise the item too.
        grant.lastUsedAt = date;
        const AgentJITGrant used = grant;
        // The write comes before the return and also saves revocations made above. If it throws,
        // the caller receives the exception and no grant, so a use that could not be recorded is
        // not authorised.
        writeGrants(grants);
        return used;
    }
    // No grant matched, but revocations made above exist only in memory until they are written
    // here.
    if (revokedAny)
        writeGrants(grants);
    return std::nullopt;
}

QList<AgentJITFolderScope> AgentJITGrantStore::useGrantsMatchingCaller(AgentJITCapability capability,
                                                                       const AgentJITCallerFingerprint& caller,
                                                                       const QDateTime& date)
{
    Transaction transaction(m_filePath);
    QList<AgentJITGrant> grants = readGrants();
    const bool revokedAny = !applyClosedSessionRevocations(grants, date).isEmpty();
    QList<AgentJITFolderScope> scopes;
    for (AgentJITGrant& grant : grants) {
        // No item is given, so the folder scope is handed back to the caller instead of being
        // tested.
        if (grant.status(date) != AgentJITGrantStatus::active || !grant.capabilities.contains(capability) ||
            !grant.callerFingerprint.matches(caller))
            continue;
        grant.lastUsedAt = date;
        // One entry is added per grant, so two matching grants for "Work" give that scope twice.
        scopes.append(grant.folderScope);
    }
    // One write after the loop saves the use dates and revocations together; with neither, the
    // file is not rewritten.
    if (!scopes.isEmpty() || revokedAny)
        writeGrants(grants);
    return scopes;
}

} // namespace kestrow
