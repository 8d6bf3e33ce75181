/*
 * Opens, checks and ends bridge sessions, at most one per normalized scope. Each is held in memory
 * and published in a status file; validateSession() and purge() keep it only while its dates hold,
 * the file lists it for this process and its terminal leader is unchanged. m_sessionsByScope and
 * m_scopeOrder change together under m_mutex, which the public methods using them take and the
 * private helpers expect to be held. The last reading of the file is cached, so each write made
 * here goes with a forgetStatusFile().
 */
#include "BridgeHost/policy/BridgeSessionManager.h"

#include "bridge/TerminalSessionScope.h"
#include "platform/Error.h"
#include "platform/ProcessInfo.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace kestrow {

QString BridgeActiveSession::identifier() const
{
    // The reverse of the mapping in listSessions(), which turns the unscoped marker into an absent
    // scope.
    return scope.value_or(BridgeSessionStatusStore::unscopedScope);
}

// Empty closures get defaults here, except configuredTTL, which is handled when it is read. A
// supplied leaderStartTime turns m_leaderFromProc off, so openedOn() does not pair the provider's
// answers with a real process handle.
BridgeSessionManager::BridgeSessionManager(QString sessionStatusFilePath, std::int32_t processIdentifier,
                                           LifetimeProvider configuredTTL, ScopePredicate terminalScopeIsUsable,
                                           Clock clock, LeaderStartTimeProvider leaderStartTime)
    : m_sessionStatusFilePath(std::move(sessionStatusFilePath)),
      m_processIdentifier(processIdentifier),
      m_configuredTTL(std::move(configuredTTL)),
      m_terminalScopeIsUsable(terminalScopeIsUsable ? std::move(terminalScopeIsUsable) : defaultScopePredicate()),
      m_clock(clock ? std::move(clock) : systemClock()),
      // Copied, not moved: whether one was given is still to be read below.
      m_leaderStartTime(leaderStartTime ? leaderStartTime : systemLeaderStartTime()),
      m_leaderFromProc(!leaderStartTime)
{}

// Absent, empty and blank scopes share the unscoped key, and " a " and "a" share another. Methods
// taking a scope go through here, so one terminal cannot hold two sessions under two spellings.
QString BridgeSessionManager::normalizeScope(const std::optional<QString>& scope)
{
    const QString trimmed = scope.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? BridgeSessionStatusStore::unscopedScope : trimmed;
}

BridgeSessionManager::ScopePredicate BridgeSessionManager::defaultScopePredicate()
{
    return [](const QString& scope) {
        // A scope that does not split into terminal components cannot be probed and counts as
        // usable. Below, only a definite `closed` rules a terminal out.
        if (scope == BridgeSessionStatusStore::unscopedScope || !TerminalSessionScope::components(scope))
            return true;
        return TerminalSessionScope::liveness(scope) != TerminalSessionLiveness::closed;
    };
}

BridgeSessionManager::Clock BridgeSessionManager::systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

BridgeSessionManager::LeaderStartTimeProvider BridgeSessionManager::systemLeaderStartTime()
{
    return [](const QString& scope) -> std::optional<std::uint64_t> {
        if (scope == BridgeSessionStatusStore::unscopedScope)
            return std::nullopt;
        return TerminalSessionScope::leaderStartTime(scope);
    };
}

// Asked again at each validity check, so a changed setting also applies to sessions already open.
double BridgeSessionManager::configuredTTL() const
{
    return m_configuredTTL ? m_configuredTTL() : defaultTTL;
}

namespace {

QDateTime addSeconds(const QDateTime& start, double seconds)
{
    // llround() has no defined result for infinity or NaN. Returning the start makes a session
    // with such a lifetime expired from the outset. A finite 1.5 becomes 1500 ms.
    if (!std::isfinite(seconds))
        return start;
    return start.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

} // namespace

bool BridgeSessionManager::isSessionValid(const BridgeSession& session, const std::optional<QDateTime>& createdAt,
                                          const QDateTime& now) const
{
    // The comparison is strict: a session is over at the very moment it expires. The earlier of
    // two limits wins: opened at 12:00 with expiry 13:00 and a configured lifetime of 1800
    // seconds, it ends at 12:30.
    if (!(session.expiresAt > now))
        return false;
    if (!createdAt)
        return true;
    return addSeconds(*createdAt, configuredTTL()) > now;
}

bool BridgeSessionManager::leaderIsUnchanged(const QString& key, const StoredSession& stored) const
{
    // Signal 0 alone would take a newer process that got the leader's pid for the old terminal.
    if (stored.leaderStartTime) {
        // The very process the start time was read from, still there: its pid is still its own.
        if (stored.leader && stored.leader->hasNotExited())
            return true;
        // Without a live handle the start time is read again. An absent answer differs from the
        // stored value and so counts as changed.
        return m_leaderStartTime(key) == stored.leaderStartTime;
    }
    return m_terminalScopeIsUsable(key);
}

const std::optional<BridgeSessionStatusSnapshot>& BridgeSessionManager::statusSnapshot() const
{
    // Taken before the file is looked at. A later time would make a fresh change seem older than
    // it was when seen, and the view could be called settled too early.
    const std::int64_t moment = FileIdentity::wallClockNs();
    // The reader refuses a symlink in the file's place, so the link itself is the version.
    const std::optional<FileIdentity> identity =
        FileIdentity::of(m_sessionStatusFilePath, FileIdentity::Links::noFollow);
    // A missing file has no identity and is therefore tried again at each call.
    if (identity && m_statusFile.settled && m_statusFile.identity == identity)
        return m_statusFile.snapshot;
    // A rewrite between the look and the read leaves the older identity recorded, so the next
    // check reads again. The snapshot is decoded from the bytes alone, so bytes the same as the
    // last ones decoded give the same snapshot: a file read again only because it changed too
    // recently for its times to tell is decoded again only when it did change.
    std::optional<QByteArray> bytes = BridgeSessionStatusStore::readBytes(m_sessionStatusFilePath);
    // Both sides are optional, so a file missing twice running is not decoded either. The snapshot
    // is set first because the next line moves the bytes away.
    if (bytes != m_statusFile.bytes) {
        m_statusFile.snapshot = bytes ? BridgeSessionStatusStore::decodeSnapshot(*bytes) : std::nullopt;
        m_statusFile.bytes = std::move(bytes);
    }
    m_statusFile.identity = identity;
    m_statusFile.settled = identity && identity->isSettled(moment);
    return m_statusFile.snapshot;
}

void BridgeSessionManager::forgetStatusFile() const
{
    // With no identity recorded, the next statusSnapshot() has to read the file, so noticing our
    // own write does not depend on the file's times.
    m_statusFile = StatusFileView{};
}

std::optional<std::uint64_t> BridgeSessionManager::hostStartTime() const
{
    // Another process's pid can be reused, so its start time is read each time. Our own cannot
    // change while we run and is kept once read; a failed read is tried again.
    if (m_processIdentifier != std::int32_t(::getpid()))
        return ProcessInfo::startTime(m_processIdentifier);
    if (!m_ownStartTime)
        m_ownStartTime = ProcessInfo::startTime(m_processIdentifier);
    return m_ownStartTime;
}

bool BridgeSessionManager::isPublished(const QString& key, const QDateTime& now) const
{
    // The file can end a session: once it no longer lists the key for this process, the copy in
    // memory fails too, even if its dates still hold.
    const std::optional<BridgeSessionStatusSnapshot>& snapshot = statusSnapshot();
    // Another pid's file needs no look at this host's start time.
    return snapshot && snapshot->bridgePID == m_processIdentifier &&
           BridgeSessionStatusStore::containsActiveSession(*snapshot, key, m_processIdentifier, hostStartTime(), now);
}

bool BridgeSessionManager::isStoredSessionLive(const QString& key, const StoredSession& stored,
                                               const QDateTime& now) const
{
    // The dates come first because they need no file or process access; a session past its time
    // stops there.
    return isSessionValid(stored.session, stored.createdAt, now) && isPublished(key, now) &&
           leaderIsUnchanged(key, stored);
}

// Drops each session that is no longer live from both the map and the order list. A key in the
// list without a map entry is dropped as well.
void BridgeSessionManager::purge(const QDateTime& now)
{
    for (auto it = m_scopeOrder.begin(); it != m_scopeOrder.end();) {
        const auto stored = m_sessionsByScope.constFind(*it);
        if (stored != m_sessionsByScope.cend() && isStoredSessionLive(*it, *stored, now)) {
            ++it;
            continue;
        }
        // Must run before the removal, which destroys the entry `stored` points to.
        if (stored != m_sessionsByScope.cend())
            unpublishIfLeaderChanged(*it, *stored, now);
        m_sessionsByScope.remove(*it);
        it = m_scopeOrder.erase(it);
    }
}

void BridgeSessionManager::unpublishIfLeaderChanged(const QString& key, const StoredSession& stored,
                                                    const QDateTime& now)
{
    // The published record would otherwise still list the closed terminal as open.
    if (stored.leaderStartTime && !leaderIsUnchanged(key, stored)) {
        BridgeSessionStatusStore::removeSession(key, m_sessionStatusFilePath, now);
        forgetStatusFile();
    }
}

// Iterators and references to the entry are invalid afterwards, so callers take what they need
// from it first.
void BridgeSessionManager::forget(const QString& key)
{
    if (m_sessionsByScope.remove(key) > 0)
        m_scopeOrder.removeOne(key);
}

BridgeSession BridgeSessionManager::createSession(const std::optional<QString>& scope, double lifetimeSeconds,
                                                  const std::optional<QString>& workingDirectory,
                                                  const std::optional<BridgeSessionOrigin>& origin)
{
    std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    BridgeSession session = BridgeSession::create(addSeconds(now, lifetimeSeconds));
    const QString key = normalizeScope(scope);
    // Dropped before the write, so no old view remains even if the write throws.
    forgetStatusFile();
    // Published before memory changes: if this throws, an earlier session of the same scope stays
    // as it was.
    BridgeSessionStatusStore::upsertSession(key, session.expiresAt, m_processIdentifier, m_sessionStatusFilePath, now,
                                            workingDirectory, origin);
    // Keeps each key in the order list once. With order A, B, opening A again gives B, A; without
    // this it would be A, B, A.
    forget(key);
    m_sessionsByScope.insert(key, openedOn(key, session, now));
    m_scopeOrder.append(key);
    return session;
}

BridgeSessionManager::StoredSession BridgeSessionManager::openedOn(const QString& key, const BridgeSession& session,
                                                                    const QDateTime& now) const
{
    StoredSession stored{session, now, std::nullopt, {}, {}, nullptr};
    // With no pid, no handle is opened, and leaderIsUnchanged() falls back on the start time, or
    // on the scope predicate if that is absent too.
    const std::optional<std::int32_t> pid =
        m_leaderFromProc && key != BridgeSessionStatusStore::unscopedScope ? TerminalSessionScope::leaderProcess(key)
                                                                           : std::nullopt;
    std::shared_ptr<const ProcessHandle> leader = pid ? ProcessHandle::open(*pid) : nullptr;
    stored.leaderStartTime = m_leaderStartTime(key);
    // Read after the pidfd was opened, while its process still runs: the start time is its own.
    if (leader && stored.leaderStartTime && leader->hasNotExited())
        stored.leader = std::move(leader);
    return stored;
}

std::optional<BridgeSession> BridgeSessionManager::tryCreateSession(const std::optional<QString>& scope,
                                                                    double lifetimeSeconds,
                                                                    const std::optional<QString>& workingDirectory,
                                                                    const std::optional<BridgeSessionOrigin>& origin)
{
    try {
        // Only Error is turned into an absent session; other exceptions still reach the caller.
        return createSession(scope, lifetimeSeconds, workingDirectory, origin);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool BridgeSessionManager::validateSession(const QUuid& requestId, const QString& sessionToken,
                                           const std::optional<QString>& scope)
{
    std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    const QString key = normalizeScope(scope);
    const auto found = m_sessionsByScope.find(key);
    if (found == m_sessionsByScope.end())
        return false;
    if (!isStoredSessionLive(key, *found, now)) {
        // Uses the entry, so it comes before forget(), after which `found` must not be touched.
        unpublishIfLeaderChanged(key, *found, now);
        forget(key);
        return false;
    }
    StoredSession& stored = *found;
    // A wrong token returns before the request id is recorded, so such calls neither use up an id
    // nor push older ones out. With the right token each remembered id is accepted once.
    if (sessionToken != stored.session.sessionToken || stored.usedRequestIds.contains(requestId))
        return false;
    stored.usedRequestIds.insert(requestId);
    // The set answers the lookup and the queue remembers arrival order. They must hold the same
    // ids, or the trimming below would remove the wrong ones.
    stored.usedRequestOrder.push_back(requestId);
    // Oldest first, so the ids most likely to be replayed (the recent ones) are kept.
    while (stored.usedRequestOrder.size() > size_t(kUsedRequestIdCap)) {
        stored.usedRequestIds.remove(stored.usedRequestOrder.front());
        stored.usedRequestOrder.pop_front();
    }
    return true;
}

std::optional<BridgeSession> BridgeSessionManager::session(const std::optional<QString>& scope)
{
    std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    // Covers all scopes, so asking for one session also drops dead ones of other terminals.
    purge(now);
    const QString key = normalizeScope(scope);
    const auto found = m_sessionsByScope.constFind(key);
    if (found != m_sessionsByScope.cend() && isSessionValid(found->session, found->createdAt, now))
        return found->session;
    forget(key);
    return std::nullopt;
}

std::optional<BridgeSession> BridgeSessionManager::currentSession()
{
    std::lock_guard lock(m_mutex);
    purge(m_clock());
    if (m_scopeOrder.isEmpty())
        return std::nullopt;
    // createSession() appends, so the first key is the live session opened longest ago.
    return m_sessionsByScope.value(m_scopeOrder.first()).session;
}

bool BridgeSessionManager::hasSessionWithToken(const QString& token)
{
    std::lock_guard lock(m_mutex);
    // Purging first keeps the token of a dead session from matching. The search covers all scopes
    // and records no request id.
    purge(m_clock());
    return std::any_of(m_sessionsByScope.cbegin(), m_sessionsByScope.cend(),
                       [&](const StoredSession& stored) { return stored.session.sessionToken == token; });
}

bool BridgeSessionManager::endSessionWithToken(const QString& token, const std::optional<QString>& scope)
{
    std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    const QString key = normalizeScope(scope);
    const auto found = m_sessionsByScope.constFind(key);
    // A wrong token ends nothing: whoever holds the right one keeps the session.
    if (found == m_sessionsByScope.cend() || found->session.sessionToken != token)
        return false;
    // Read before forget() removes the entry. Only the dates are tested here; a session past them
    // is dropped from memory, but the file is left alone and the answer is false.
    const bool live = isSessionValid(found->session, found->createdAt, now);
    forget(key);
    if (!live)
        return false;
    BridgeSessionStatusStore::removeSession(key, m_sessionStatusFilePath, now);
    forgetStatusFile();
    return true;
}

bool BridgeSessionManager::endSession(const std::optional<QString>& scope)
{
    std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    const QString key = normalizeScope(scope);
    // Done even when memory holds no session for the scope, so a record found only in the file can
    // be ended too, and the result is then still true.
    const bool removedRecord = BridgeSessionStatusStore::removeSession(key, m_sessionStatusFilePath, now);
    forgetStatusFile();
    const auto found = m_sessionsByScope.constFind(key);
    const bool hadSession = found != m_sessionsByScope.cend() && isSessionValid(found->session, found->createdAt, now);
    forget(key);
    return hadSession || removedRecord;
}

void BridgeSessionManager::removeAllSessions()
{
    std::lock_guard lock(m_mutex);
    // Memory is emptied before the file, so no session stays valid here even if clearing the file
    // throws.
    m_sessionsByScope.clear();
    m_scopeOrder.clear();
    BridgeSessionStatusStore::clear(m_sessionStatusFilePath);
    forgetStatusFile();
}

QList<BridgeActiveSession> BridgeSessionManager::activeSessions()
{
    std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    // The list below comes from the file, not from memory, so records of terminals whose leader
    // changed have to be taken out of it first.
    purge(now);
    return listSessions(m_sessionStatusFilePath, now, m_terminalScopeIsUsable);
}

QList<BridgeActiveSession> BridgeSessionManager::loadActiveSessionsFromStatusFile(const QString& sessionStatusFilePath,
                                                                                  const QDateTime& now)
{
    // Works from the given path and time alone, without the lock, the cached view or the sessions
    // in memory.
    return listSessions(sessionStatusFilePath, now, defaultScopePredicate());
}

QList<BridgeActiveSession> BridgeSessionManager::listSessions(const QString& path, const QDateTime& now,
                                                              const ScopePredicate& usable)
{
    QList<BridgeActiveSession> sessions;
    for (const auto& record : BridgeSessionStatusStore::activeSessions(path, now)) {
        if (!usable(record.scope))
            continue;
        std::optional<QString> scope;
        if (record.scope != BridgeSessionStatusStore::unscopedScope)
            scope = record.scope;
        sessions.append(BridgeActiveSession{scope, record.expiresAt, record.workingDirectory, record.origin});
    }
    // Scoped sessions come first, by scope text, then unscoped ones by expiry: "b", none, "a"
    // becomes "a", "b", none. After the first test both sides have a scope or neither does, so
    // reading *b.scope needs no check of its own.
    std::stable_sort(sessions.begin(), sessions.end(), [](const BridgeActiveSession& a, const BridgeActiveSession& b) {
        if (a.scope.has_value() != b.scope.has_value())
            return a.scope.has_value();
        if (a.scope)
            return *a.scope < *b.scope;
        return a.expiresAt < b.expiresAt;
    });
    return sessions;
}

} // namespace kestrow
