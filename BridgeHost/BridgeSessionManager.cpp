/*
 * Creates bridge sessions whose expiry is counted from an injected clock, and settles the scope
 * name and the lifetime to use when none is given. Clock, configured lifetime and scope check
 * arrive as functions, so a caller can replace them; systemClock and defaultScopePredicate supply
 * simple ones. tryCreateSession wraps createSession for callers that want an empty result instead
 * of an exception.
 */
#include "BridgeHost/BridgeSessionManager.h"

namespace kestrow {

// An absent scope gets the same shared name that normalizeScope uses, so both refer to one
// unscoped session.
QString BridgeActiveSession::identifier() const { return scope.value_or(BridgeSessionStatusStore::unscopedScope); }

// The functions are stored, not called. An empty lifetime provider is allowed because
// configuredTTL checks for it, but the clock must be callable, since createSession invokes it
// unchecked.
BridgeSessionManager::BridgeSessionManager(QString sessionStatusFilePath, std::int32_t processIdentifier,
                                           LifetimeProvider configuredTTL, ScopePredicate terminalScopeIsUsable,
                                           Clock clock)
    : m_sessionStatusFilePath(std::move(sessionStatusFilePath)),
      m_processIdentifier(processIdentifier),
      m_configuredTTL(std::move(configuredTTL)),
      m_terminalScopeIsUsable(std::move(terminalScopeIsUsable)),
      m_clock(std::move(clock))
{
}

QString BridgeSessionManager::normalizeScope(const std::optional<QString>& scope)
{
    // Absent, empty and all-blank scopes become the unscoped name, while " tty1 " becomes "tty1".
    const QString trimmed = scope.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? BridgeSessionStatusStore::unscopedScope : trimmed;
}

BridgeSessionManager::ScopePredicate BridgeSessionManager::defaultScopePredicate()
{
    // Accepts every scope.
    return [](const QString&) { return true; };
}

BridgeSessionManager::Clock BridgeSessionManager::systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

// The provider is asked on each call, so a changed setting takes effect without a new manager.
double BridgeSessionManager::configuredTTL() const { return m_configuredTTL ? m_configuredTTL() : defaultTTL; }

BridgeSession BridgeSessionManager::createSession(const std::optional<QString>& /*scope*/, double lifetimeSeconds,
                                                  const std::optional<QString>& /*workingDirectory*/,
                                                  const std::optional<BridgeSessionOrigin>& /*origin*/)
{
    // Multiplying before the cast keeps fractions of a second: 1.5 gives 1500 ms, while casting
    // first would give 1000. Parts of a millisecond are cut off. The lifetime must be finite and
    // fit qint64 after scaling, and a negative one gives an expiry in the past.
    return BridgeSession::create(m_clock().addMSecs(qint64(lifetimeSeconds * 1000)));
}

std::optional<BridgeSession> BridgeSessionManager::tryCreateSession(const std::optional<QString>& scope,
                                                                    double lifetimeSeconds,
                                                                    const std::optional<QString>& workingDirectory,
                                                                    const std::optional<BridgeSessionOrigin>& origin)
{
    try {
        return createSession(scope, lifetimeSeconds, workingDirectory, origin);
    } catch (const Error&) {
        // Only Error and types derived from it become an empty result; other exceptions still
        // reach the caller.
        return std::nullopt;
    }
}

bool BridgeSessionManager::validateSession(const QUuid&, const QString&, const std::optional<QString>&) { return false; }
std::optional<BridgeSession> BridgeSessionManager::session(const std::optional<QString>&) { return std::nullopt; }
std::optional<BridgeSession> BridgeSessionManager::currentSession() { return std::nullopt; }
bool BridgeSessionManager::hasSessionWithToken(const QString&) { return false; }
bool BridgeSessionManager::endSessionWithToken(const QString&, const std::optional<QString>&) { return false; }
bool BridgeSessionManager::endSession(const std::optional<QString>&) { return false; }
void BridgeSessionManager::removeAllSessions() {}
QList<BridgeActiveSession> BridgeSessionManager::activeSessions() { return {}; }

QList<BridgeActiveSession> BridgeSessionManager::loadActiveSessionsFromStatusFile(const QString&, const QDateTime&)
{
    return {};
}

} // namespace kestrow
