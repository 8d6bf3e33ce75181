/*
 * Decides whether a request to sign with an SSH key goes ahead, using the key's policy, a
 * remembered approval or a fresh prompt. approve() picks the route; for session-based keys it
 * tries reuseSession() first and then promptAndRememberSession(), and both bring the in-memory
 * cache into line with the status file before they use it. m_lock covers the cache and the
 * rewriting of the file together, but is not held while a prompt is open. The mutex is not
 * recursive, and the clock and lifetime callbacks can run under it, so they must not call back
 * into the panel's locking methods.
 */
#include "sshagent/approval/SSHAgentApprovalPanel.h"

#include "sshagent/approval/SSHAgentPromptWait.h"

#include "bridge/SSHAgentSessionStatusStore.h"

#include "platform/Error.h"
#include "platform/ProcessInfo.h"

#include <QSet>

#include <unistd.h>

namespace kestrow {

namespace {

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// The instigator comes before the peer because the peer may be just an SSH tool: with peer "ssh"
// and instigator "git" the user reads "git".
QString processName(const SSHAgentRequester& requester)
{
    if (requester.instigator)
        return requester.instigator->name;
    if (requester.peer)
        return requester.peer->name;
    return QStringLiteral("An application");
}

// Ends without punctuation because the title may continue it with the host, while the details
// close it with a full stop.
QString sentence(const QString& keyName, const SSHAgentRequester& requester)
{
    return quoted(processName(requester)) + QStringLiteral(" wants to use SSH key ") + quoted(keyName);
}

} // namespace

QString SSHAgentApprovalPromptModel::promptTitle(const QString& keyName, const SSHAgentRequester& requester)
{
    QString title = sentence(keyName, requester);
    if (requester.targetHost)
        title += QStringLiteral(" for ") + *requester.targetHost;
    return title;
}

QString SSHAgentApprovalPromptModel::promptDetails(const QString& keyName, const SSHAgentRequester& requester)
{
    QStringList lines{sentence(keyName, requester) + u'.'};
    if (const auto& peer = requester.peer) {
        lines.append(QStringLiteral("Requested by: %1 (PID %2, %3)")
                         .arg(peer->name)
                         .arg(peer->pid)
                         .arg(peer->path.value_or(peer->name)));
    }
    // The ancestry includes the peer itself, so a single entry would only repeat the line above.
    if (requester.ancestry.size() > 1) {
        QStringList names;
        // The list runs nearest first; walking it backwards puts the oldest ancestor in front, so
        // ssh, git, zsh is shown as zsh → git → ssh.
        for (auto it = requester.ancestry.crbegin(); it != requester.ancestry.crend(); ++it)
            names.append(it->name);
        lines.append(QStringLiteral("Parent chain: ") + names.join(QStringLiteral(" \u2192 ")));
    }
    if (requester.targetHost)
        lines.append(QStringLiteral("Target host: ") + *requester.targetHost);
    return lines.join(u'\n');
}

SSHAgentApprovalPromptModel SSHAgentApprovalPromptModel::make(const QString& keyName,
                                                              const SSHAgentRequester& requester)
{
    SSHAgentApprovalPromptModel model;
    model.title = promptTitle(keyName, requester);
    model.details = promptDetails(keyName, requester);
    return model;
}

SSHAgentApprovalPanel::SSHAgentApprovalPanel(std::shared_ptr<SSHAgentApprovalPrompting> prompter,
                                             SSHAgentApprovalPanelOptions options)
    : m_prompter(std::move(prompter)), m_options(std::move(options))
{}

std::int64_t SSHAgentApprovalPanel::sessionTTLFromSetting(std::optional<std::int64_t> stored)
{
    if (!stored || *stored == 0)
        return kDefaultSessionTTL;
    // A negative setting does not mean unlimited: -1 becomes 86400, one day.
    if (*stored < 0)
        return kMaxSessionTTL;
    // Positive values are only capped, not raised: 5 stays 5 and 100000 becomes 86400.
    return std::min(*stored, kMaxSessionTTL);
}

// Touches no cached state, so it can be called with or without m_lock held. The callback's value
// is used as it comes; the limits are applied in sessionTTLFromSetting().
std::int64_t SSHAgentApprovalPanel::sessionLifetime() const
{
    return m_options.sessionTTL ? m_options.sessionTTL() : kDefaultSessionTTL;
}

QDateTime SSHAgentApprovalPanel::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

// Lets a shortened lifetime reach approvals already given, while a lengthened one never extends
// them. An approval from 12:00 with 1800 seconds ends at 12:30; if the setting drops to 600 it
// ends at 12:10, and if it rises to 3600 it still ends at 12:30.
QDateTime SSHAgentApprovalPanel::effectiveExpiry(const Session& session, std::int64_t lifetime) const
{
    return std::min(session.expiresAt, session.createdAt.addSecs(lifetime));
}

qsizetype SSHAgentApprovalPanel::cachedSessionCount() const
{
    std::lock_guard lock(m_lock);
    return m_sessionCache.size();
}

SSHAgentApprovalOutcome SSHAgentApprovalPanel::approve(const SSHAgentApprovalRequest& request)
{
    switch (request.approvalPolicy) {
    case SSHKeyApprovalPolicy::autoApprove:
        return SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::autoApprove);
    case SSHKeyApprovalPolicy::alwaysPrompt:
        return prompt(request);
    case SSHKeyApprovalPolicy::sessionBased:
        break;
    }
    const std::optional<QString>& scope = request.requester.sessionScope;
    // Without a scope there is nothing to remember the approval under, so a session-based key then
    // asks every time.
    if (!scope)
        return prompt(request);
    if (reuseSession(request, *scope))
        return SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::session);
    return promptAndRememberSession(request, *scope);
}

void SSHAgentApprovalPanel::clearSessions()
{
    // The lock spans both steps, so no other thread can write the old approvals back between them.
    std::lock_guard lock(m_lock);
    m_sessionCache.clear();
    SSHAgentSessionStatusStore::clear(m_options.sessionFilePath);
}

SSHAgentApprovalOutcome SSHAgentApprovalPanel::prompt(const SSHAgentApprovalRequest& request)
{
    if (!m_prompter)
        return SSHAgentApprovalOutcome::denied();
    const SSHAgentApprovalPromptModel model = SSHAgentApprovalPromptModel::make(request.keyName, request.requester);
    // The queued call may still run after the wait has timed out and this method has returned, so
    // the lambda owns its prompter reference and its copy of the model and does not touch the
    // panel.
    const std::shared_ptr<SSHAgentApprovalPrompting> prompter = m_prompter;
    const std::optional<SSHAgentPromptAnswer> answer = SSHAgentPromptWait<SSHAgentPromptAnswer>::run(
        m_options.mainThreadContext,
        [prompter, model](SSHAgentApprovalPrompting::Completion completion) {
            return prompter->present(model, std::move(completion));
        },
        m_options.promptTimeout);
    // An empty answer means the wait timed out or could not start (no main-thread object, or a
    // call on the main thread itself); it is refused just like a click on Deny.
    if (!answer || !answer->approved)
        return SSHAgentApprovalOutcome::denied();
    return SSHAgentApprovalOutcome::approved(answer->deviceOwnerAuthenticated ? SSHAgentApprovalSource::deviceOwner
                                                                              : SSHAgentApprovalSource::panel);
}

void SSHAgentApprovalPanel::reconcileWithStatusFile(const QDateTime& time)
{
    // With nothing remembered there is nothing to revoke, and the file is neither read nor
    // rewritten.
    if (m_sessionCache.isEmpty())
        return;
    // Scopes the file still lists as live approvals of this very process. Anything else was
    // revoked from outside (the file deleted, trimmed, or written by another agent).
    QSet<QString> listed;
    // If no snapshot is loaded the set stays empty, so every remembered approval is dropped below
    // and the user is asked again.
    if (const std::optional<SSHAgentSessionSnapshot> snapshot =
            SSHAgentSessionStatusStore::loadSnapshot(m_options.sessionFilePath)) {
        // A PID can be reused after a process ends, so a recorded start time has to match as well;
        // a file without one is accepted on the PID alone.
        const bool ours = snapshot->agentPID == ::getpid() &&
                          (!snapshot->agentStartTime || snapshot->agentStartTime == ProcessInfo::startTime(::getpid()));
        if (ours) {
            for (const SSHAgentSessionRecord& record : snapshot->sessions) {
                if (record.expiresAt > time)
                    listed.insert(record.scope);
            }
        }
    }
    const std::int64_t lifetime = sessionLifetime();
    bool expired = false;
    for (auto it = m_sessionCache.begin(); it != m_sessionCache.end();) {
        // The match is by scope, not by key, so two keys remembered under one scope pass or fail
        // this test together. Entries dropped here need no rewrite, since the file does not list
        // them as live.
        if (!listed.contains(it.key().sessionScope)) {
            it = m_sessionCache.erase(it);
        } else if (effectiveExpiry(it.value(), lifetime) <= time) {
            it = m_sessionCache.erase(it);
            expired = true;
        } else {
            ++it;
        }
    }
    // Only ever narrows the file: what is written is a subset of what it listed.
    if (expired)
        writeSessionStatus(time);
}

bool SSHAgentApprovalPanel::reuseSession(const SSHAgentApprovalRequest& request, const QString& scope)
{
    std::lock_guard lock(m_lock);
    const QDateTime time = now();
    reconcileWithStatusFile(time);
    // Presence is enough, because reconciling has just removed the expired entries. Key and scope
    // must both match: an approval given in one terminal does not cover another.
    return m_sessionCache.contains(CacheKey{request.keyID, scope});
}

SSHAgentApprovalOutcome SSHAgentApprovalPanel::promptAndRememberSession(const SSHAgentApprovalRequest& request,
                                                                        const QString& scope)
{
    // Runs before the lock is taken, since it can block for the whole prompt timeout and would
    // hold up approvals on other threads.
    const SSHAgentApprovalOutcome outcome = prompt(request);
    if (!outcome.isApproved())
        return outcome;
    const std::int64_t lifetime = sessionLifetime();
    std::lock_guard lock(m_lock);
    // Read after the answer, so the lifetime counts from the approval: asked at 12:00:00, answered
    // at 12:00:40, with 1800 seconds it ends at 12:30:40.
    const QDateTime time = now();
    // Revocations that happened while the prompt was open are applied before the new entry is
    // written, so they are not undone by it.
    reconcileWithStatusFile(time);
    m_sessionCache.insert(CacheKey{request.keyID, scope}, Session{time, time.addSecs(lifetime)});
    writeSessionStatus(time);
    return outcome;
}

void SSHAgentApprovalPanel::writeSessionStatus(const QDateTime& time)
{
    const std::int64_t lifetime = sessionLifetime();
    SSHAgentSessionSnapshot snapshot;
    snapshot.agentPID = ::getpid();
    snapshot.updatedAt = time;
    for (auto it = m_sessionCache.cbegin(); it != m_sessionCache.cend(); ++it) {
        const QDateTime expiry = effectiveExpiry(it.value(), lifetime);
        if (expiry > time)
            snapshot.sessions.append({it.key().sessionScope, expiry});
    }
    // No entry outlives this moment, so the cache is emptied and the file cleared instead of being
    // written with an empty list. A lifetime of 0 ends here too, as its expiry equals the current
    // time and is not later.
    if (snapshot.sessions.isEmpty()) {
        m_sessionCache.clear();
        SSHAgentSessionStatusStore::clear(m_options.sessionFilePath);
        return;
    }
    // A failed save does not take back the current answer: the caller still returns it as
    // approved.
    try {
        SSHAgentSessionStatusStore::saveSnapshot(snapshot, m_options.sessionFilePath);
    } catch (const Error&) {
        // An approval the file does not list is dropped at the next request: it is asked again.
    }
}

} // namespace kestrow
