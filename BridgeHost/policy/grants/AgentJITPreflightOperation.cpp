/*
 * Decides whether an agent may run an exec or list request against a set of folder scopes, and
 * turns each yes into stored grants. Control runs from start through prepare, which splits the
 * scopes into covered and pending, then through one batched question or a chain of single ones, to
 * finish, which re-checks time, caller and vault before anything new is stored. The steps share
 * member state: prepare fills the bounds, fingerprint, capabilities and snapshot, and the later
 * steps compare against them. Approvals gather in m_approved and are stored together or not at
 * all.
 */
#include "BridgeHost/policy/grants/AgentJITPreflightOperation.h"

#include "BridgeHost/policy/grants/AgentJITCallerContext.h"
#include "BridgeHost/requests/list/BridgeListPayloadFactory.h"
#include "bridge/AgentJITGrantAuthorizer.h"
#include "bridge/AgentJITGrantStore.h"
#include "bridge/RemoteJITApprovalAuthorizationPolicy.h"
#include "bridge/RemoteJITApprovalRequestBuilding.h"
#include "core/JsonDecoding.h"

#include <QTimer>

#include <cmath>

namespace kestrow {

Q_LOGGING_CATEGORY(remoteApprovalLog, "app.kestrow.RemoteApproval")

namespace {

using namespace AgentJITPreflight;

// Stands in for a single folder's label in the batched question and in its denial records.
const QString kAllFolders = QStringLiteral("All folders");

} // namespace

AgentJITPreflightOperation::AgentJITPreflightOperation(XPCRequestHandler& handler, XPCRequestHandler::Pending pending)
    : m_handler(&handler), m_pending(std::move(pending))
{}

// The issue time, the approval times and the final check all read this one clock, which keeps them
// comparable. A configured approval clock wins over the handler's own. The handler must still
// exist when this is called.
QDateTime AgentJITPreflightOperation::clock() const
{
    const auto& config = m_handler->m_config;
    return config.agentJITApprovalClock ? config.agentJITApprovalClock() : m_handler->now();
}

// Gives either no name or exactly one. A missing scope and a default-only scope look the same to
// the grant lookup: both give an empty list.
QStringList AgentJITPreflightOperation::environmentNames() const
{
    if (m_payload.environmentScope && !m_payload.environmentScope->isDefaultOnly())
        return {m_payload.environmentScope->environment()};
    return {};
}

void AgentJITPreflightOperation::reply(const AgentJITPreflightResultPayload& payload)
{
    XPCRequestHandler::sendSuccess(*m_pending->reply, m_pending->request.id, payload);
}

void AgentJITPreflightOperation::fail(BridgeErrorCode code, const QString& message)
{
    XPCRequestHandler::sendFailure(*m_pending->reply, m_pending->request.id, code, message);
}

// Only writes the audit entry; the caller still has to send the failure itself. The label fills
// both the identifier and the display position, because a denial has no grant id to show.
void AgentJITPreflightOperation::recordDenial(const QString& label, const QString& approvedBy)
{
    BridgeAuditRecord record =
        m_handler->auditRecord(*m_pending, BridgeRequestType::agentJITPreflight, label, label, approvedBy);
    record.environmentScope = m_payload.environmentScope;
    m_handler->recordAudit(record);
}

// Built twice: in prepare from the first fingerprint, and in stillBound from the revalidated one.
// The request id, bounds, capabilities and environment scope come from the same members both
// times, so a difference can only come from the caller or from the pending scopes. m_capabilities
// must be set before the first call.
LocalAuthoritySnapshot AgentJITPreflightOperation::snapshotOf(const AgentJITCallerFingerprint& fingerprint,
                                                              const QList<AgentJITScopeResolution>& pending) const
{
    LocalAuthoritySnapshot snapshot{m_pending->request.id,      m_bounds.issuedAtMs,       fingerprint, m_capabilities,
                                    m_payload.environmentScope, m_bounds.grantExpiresAtMs, {}};
    for (const AgentJITScopeResolution& resolution : pending)
        snapshot.pendingResolutions.append(LocalResolutionAuthority::from(resolution));
    return snapshot;
}

// The operation must already be owned by a shared_ptr, because shared_from_this is used to keep it
// alive until the asynchronous answers arrive.
void AgentJITPreflightOperation::start()
{
    if (!prepare())
        return;
    // Existing grants cover everything, so the user is not asked.
    if (m_pendingResolutions.isEmpty()) {
        reply({m_coveredGrantIDs});
        return;
    }
    auto self = shared_from_this();
    // The emptiness test keeps a list request without references off the batched path, which asks
    // about all folders at once.
    m_batched = m_isList && !m_payload.references.isEmpty() && areWholeVaultReferences(m_payload.references);
    if (m_batched) {
        buildRemoteRequests(m_pendingResolutions, [self](QList<RemoteJITApprovalRequest> requests) {
            self->askBatched(std::move(requests));
        });
        return;
    }
    // Only the first scope's remote request is built now; askScope builds each later one after the
    // scope before it was approved.
    buildRemoteRequests({m_pendingResolutions.first()},
                        [self](QList<RemoteJITApprovalRequest> requests) { self->askScope(0, std::move(requests)); });
}

// Steps up to the prompt: nothing suspends here, and nothing is written but the covering
// grants' use marks and extensions. False when it replied.
bool AgentJITPreflightOperation::prepare()
{
    XPCRequestHandler& handler = *m_handler;
    const BridgeRequest& request = m_pending->request;
    const std::optional<QString>& command = request.context.requestedCommand;
    if (!command || (*command != QLatin1String("exec") && *command != QLatin1String("list"))) {
        fail(BridgeErrorCode::invalidRequest,
             QStringLiteral("Agent JIT preflight requires requestedCommand 'exec' or 'list'"));
        return false;
    }
    const std::optional<AgentJITCallerFingerprint> fingerprint =
        AgentJITCallerContext::callerFingerprint(request, m_pending->caller);
    if (!fingerprint) {
        fail(BridgeErrorCode::invalidRequest, QStringLiteral("Missing caller identity"));
        return false;
    }
    m_fingerprint = *fingerprint;
    // An absent body is parsed as empty bytes, and whatever the parser or the payload decoder
    // throws becomes one invalid-request reply.
    try {
        m_payload = AgentJITPreflightPayload::fromJson(json::parseObject(request.body.value_or(QByteArray())));
    } catch (const std::exception&) {
        fail(BridgeErrorCode::invalidRequest, QStringLiteral("Invalid JIT preflight payload"));
        return false;
    }
    // Later steps read the command from both places: m_isList comes from the context, while the
    // resolver and the single-scope prompt use the payload. If they could differ, the user might
    // be asked about one command and the grant made for another.
    if (m_payload.requestedCommand != *command) {
        fail(BridgeErrorCode::invalidRequest,
             QStringLiteral("Agent JIT preflight payload requestedCommand must match the request context"));
        return false;
    }
    m_isList = *command == QLatin1String("list");
    m_ttlSeconds = handler.cliSessionTTL();
    const std::optional<TimeBounds> bounds = preflightTimeBounds(clock(), m_ttlSeconds);
    const std::optional<std::int64_t> ttlMs = ttlMilliseconds(m_ttlSeconds);
    if (!bounds || !ttlMs) {
        refuse();
        return false;
    }
    m_bounds = *bounds;
    m_ttlMs = *ttlMs;
    // Both the status filter and the coverage lookup below use this one instant, so a grant cannot
    // count as active in one and expired in the other through a later clock reading.
    const QDateTime issueDate = dateOfMilliseconds(m_bounds.issuedAtMs);

    QList<AgentJITScopeResolution> resolutions;
    try {
        resolutions = AgentJITPreflightResolver::resolve(m_payload.requestedCommand, m_payload.references,
                                                         handler.loadListPayload());
    } catch (const AgentJITPreflightFailure& failure) {
        fail(failure.code(), failure.message());
        return false;
    } catch (...) {
        fail(BridgeErrorCode::appUnavailable, QStringLiteral("Failed to resolve JIT preflight references: ") +
                                                  BridgeListFailureMapper::describe(std::current_exception()));
        return false;
    }

    const auto& config = handler.m_config;
    // stillBound and storeAndReply use the store and the authorizer without testing them again, so
    // they depend on this check.
    if (!config.agentJITGrantStore || !config.agentJITGrantAuthorizer) {
        fail(BridgeErrorCode::appUnavailable, QStringLiteral("Failed to load JIT grants: no grant store"));
        return false;
    }
    try {
        // These grants only feed the prompts, which can tell the user what the caller already
        // holds. Coverage is decided separately below by the authorizer.
        for (const AgentJITGrant& grant : config.agentJITGrantStore->loadGrants())
            if (grant.status(issueDate) == AgentJITGrantStatus::active &&
                grant.callerFingerprint.matches(m_fingerprint))
                m_activeCallerGrants.append(grant);
    } catch (...) {
        fail(BridgeErrorCode::appUnavailable, QStringLiteral("Failed to load JIT grants: ") +
                                                  BridgeListFailureMapper::describe(std::current_exception()));
        return false;
    }
    m_ttlText = XPCRequestHandler::formatTTL(m_ttlSeconds);

    // Each scope ends up in one of two places: its covering grant's id goes to m_coveredGrantIDs,
    // or the scope itself goes to m_pendingResolutions. With three scopes and one covered, the
    // user is asked about the other two.
    for (const AgentJITScopeResolution& resolution : resolutions) {
        std::optional<AgentJITGrant> covering;
        try {
            // The root scope is passed as an absent path. The lookup also marks the grant it finds
            // as used, so it is more than a query.
            covering = config.agentJITGrantAuthorizer->store().useAuthorizingGrant(
                grantCapability(), resolution.scope.isRoot() ? std::nullopt : resolution.scope.normalizedPath(),
                environmentNames(), m_fingerprint, issueDate);
        } catch (...) {
            fail(BridgeErrorCode::appUnavailable, QStringLiteral("Failed to check JIT grants: ") +
                                                      BridgeListFailureMapper::describe(std::current_exception()));
            return false;
        }
        if (!covering) {
            m_pendingResolutions.append(resolution);
            continue;
        }
        const AgentJITGrant extended = extendGrantItems(*covering, resolution.requestedItems);
        if (extended.requestedItems != covering->requestedItems) {
            // The grant already covers the scope; recording the extra items is a courtesy to the
            // grant's history, never a reason to refuse.
            try {
                config.agentJITGrantStore->saveGrant(extended);
            } catch (...) {}
        }
        m_coveredGrantIDs.append(covering->id);
    }
    // An approved exec also carries list, while an approved list carries nothing more.
    m_capabilities = m_isList ? QList<AgentJITCapability>{AgentJITCapability::list}
                              : QList<AgentJITCapability>{AgentJITCapability::exec, AgentJITCapability::list};
    // Must come last: it freezes the capabilities and pending scopes the user is about to be asked
    // about, and stillBound later demands an equal snapshot.
    m_snapshot = snapshotOf(m_fingerprint, m_pendingResolutions);
    return true;
}

// Passes one request per resolution, in the same order, or an empty list when remote approval is
// off or building fails. An empty list is not a refusal: the question is still asked, only without
// remote requests. If the handler or connection has gone, the completion is never called.
void AgentJITPreflightOperation::buildRemoteRequests(QList<AgentJITScopeResolution> resolutions,
                                                     std::function<void(QList<RemoteJITApprovalRequest>)> completion)
{
    const auto& config = m_handler->m_config;
    // The switch is itself an optional callback, so its presence is tested before it is called.
    if (!config.remoteJITApprovalEnabled || !config.remoteJITApprovalEnabled() ||
        !config.remoteJITApprovalRequestBuilder) {
        completion({});
        return;
    }
    QList<RemoteJITApprovalDescriptorInput> inputs;
    try {
        for (const AgentJITScopeResolution& resolution : resolutions) {
            QList<RemoteJITApprovalItemReference> items;
            for (const AgentJITGrantItemReference& item : resolution.requestedItems)
                items.append(remoteApprovalItemReference(item));
            inputs.append(RemoteJITApprovalDescriptorInput::make(
                m_pending->request.id, m_bounds.issuedAtMs, m_fingerprint, m_capabilities, resolution.scope,
                m_payload.environmentScope, std::move(items), m_bounds.grantExpiresAtMs));
        }
    } catch (...) {
        qCCritical(remoteApprovalLog, "remote-request-build-rejected: %s",
                   qUtf8Printable(BridgeListFailureMapper::describe(std::current_exception())));
        completion({});
        return;
    }
    auto self = shared_from_this();
    // Shared by all copies of the callback, so that a builder reporting twice cannot start two
    // questions for the same scope.
    auto done = std::make_shared<bool>(false);
    config.remoteJITApprovalRequestBuilder->buildRequests(
        inputs, [self, inputs, done, completion = std::move(completion)](QList<RemoteJITApprovalRequest> requests,
                                                                         std::exception_ptr error) {
            // The flag is set before the liveness test, so the first call uses up the callback
            // even when the operation is already dead.
            if (std::exchange(*done, true) || !self->alive())
                return;
            if (error) {
                qCCritical(remoteApprovalLog, "remote-request-build-rejected: %s",
                           qUtf8Printable(BridgeListFailureMapper::describe(error)));
                completion({});
                return;
            }
            // Requests are paired with resolutions by position later on, so count and order must
            // both hold. Two requests for three inputs, or two swapped ones, drop the whole batch
            // rather than attach an approval to the wrong folder.
            bool matches = requests.size() == inputs.size();
            for (qsizetype i = 0; matches && i < inputs.size(); ++i)
                matches = requests[i].descriptor.normalizedInput == inputs[i];
            if (!matches) {
                qCCritical(remoteApprovalLog, "remote-request-batch-mismatch");
                completion({});
                return;
            }
            completion(std::move(requests));
        });
}

// Asks one question for all pending scopes, so a single verdict applies to all of them and gives
// one approved entry per scope.
void AgentJITPreflightOperation::askBatched(QList<RemoteJITApprovalRequest> remoteRequests)
{
    QList<AgentJITFolderScope> pendingScopes;
    for (const AgentJITScopeResolution& resolution : m_pendingResolutions)
        pendingScopes.append(resolution.scope);
    QList<AgentJITFolderScope> activeScopes;
    for (const AgentJITGrant& grant : m_activeCallerGrants)
        activeScopes.append(grant.folderScope);
    BridgeApprovalQuestion question;
    question.prompt =
        batchedListApprovalPrompt(m_fingerprint, m_ttlText, pendingScopes, activeScopes, m_payload.environmentScope);
    question.itemLabel = kAllFolders;
    question.remoteRequests = remoteRequests;
    auto self = shared_from_this();
    m_handler->askApprovalQuestion(m_pending, std::move(question),
                                   [self, remoteRequests](RemoteJITApprovalOutcome outcome) {
                                       const auto verdict = RemoteJITApprovalAuthorizationPolicy::evaluate(
                                           outcome, BridgeRequestType::agentJITPreflight, remoteRequests);
                                       if (!verdict.isAllowed()) {
                                           self->recordDenial(kAllFolders, verdict.attribution);
                                           self->refuse();
                                           return;
                                       }
                                       // Read once, so all entries share the same approval time.
                                       // An unreadable clock gives -1, which finish treats as late
                                       // for an approval made on this computer.
                                       const std::int64_t approvedAt = unixMilliseconds(self->clock()).value_or(-1);
                                       for (qsizetype i = 0; i < self->m_pendingResolutions.size(); ++i) {
                                           std::optional<RemoteJITApprovalRequest> remote;
                                           // The list is either empty or as long as the pending
                                           // scopes. When it is empty, the entries simply carry no
                                           // remote request.
                                           if (i < remoteRequests.size())
                                               remote = remoteRequests[i];
                                           self->m_approved.append({self->m_pendingResolutions[i], verdict.source,
                                                                    verdict.attribution, remote, approvedAt});
                                       }
                                       self->finish();
                                   });
}

// Asks about one scope and, on a yes, moves on to the next through buildRemoteRequests. The index
// must lie within m_pendingResolutions. With three pending scopes it runs for 0, 1 and 2, and then
// finish takes over.
void AgentJITPreflightOperation::askScope(qsizetype index, QList<RemoteJITApprovalRequest> remoteRequests)
{
    const AgentJITScopeResolution& current = m_pendingResolutions[index];
    BridgeApprovalQuestion question;
    question.prompt = scopeApprovalPrompt(m_fingerprint, current.scope, m_ttlText, m_payload.requestedCommand,
                                          m_activeCallerGrants, m_payload.environmentScope);
    question.itemLabel = scopeLabel(current.scope);
    question.remoteRequests = remoteRequests;
    auto self = shared_from_this();
    m_handler->askApprovalQuestion(
        m_pending, std::move(question), [self, index, remoteRequests](RemoteJITApprovalOutcome outcome) {
            // Looked up again by index, because the reference taken before the question does not
            // outlive the outer call.
            const AgentJITScopeResolution& resolution = self->m_pendingResolutions[index];
            const auto verdict = RemoteJITApprovalAuthorizationPolicy::evaluate(
                outcome, BridgeRequestType::agentJITPreflight, remoteRequests);
            // One no ends the whole preflight. After yes, yes, no, the two earlier approvals are
            // discarded, since nothing is stored before finish.
            if (!verdict.isAllowed()) {
                self->recordDenial(scopeLabel(resolution.scope), verdict.attribution);
                self->refuse();
                return;
            }
            std::optional<RemoteJITApprovalRequest> remote;
            // Requests were built for this scope alone, so the first one is its own.
            if (!remoteRequests.isEmpty())
                remote = remoteRequests.first();
            self->m_approved.append({resolution, verdict.source, verdict.attribution, remote,
                                     unixMilliseconds(self->clock()).value_or(-1)});
            const qsizetype next = index + 1;
            if (next >= self->m_pendingResolutions.size()) {
                self->finish();
                return;
            }
            self->buildRemoteRequests(
                {self->m_pendingResolutions[next]},
                [self, next](QList<RemoteJITApprovalRequest> requests) { self->askScope(next, std::move(requests)); });
        });
}

void AgentJITPreflightOperation::finish()
{
    if (m_approved.isEmpty()) {
        reply({m_coveredGrantIDs});
        return;
    }
    const std::optional<std::int64_t> now = unixMilliseconds(clock());
    // A clock that cannot be read, or that now stands before the issue time, makes the expiry
    // comparisons below meaningless, so the request is refused.
    if (!now || *now < m_bounds.issuedAtMs) {
        refuse();
        return;
    }
    // An answer after the approval window, or a phone's answer after the bounds it signed, stores
    // nothing; it is told apart from a refusal so the user who said yes learns why.
    for (const ApprovedResolution& entry : m_approved) {
        const bool remote = entry.source.kind == RemoteJITApprovalSource::Kind::pairedIPhone;
        // A phone's approval is judged by the time now, a local one by the moment it was given. If
        // the request expires at 60,000 ms and this runs at 61,000, a local yes from 59,000 still
        // counts but a phone's does not. This matters when later scopes kept the user busy.
        const bool late = remote ? (*now >= m_bounds.requestExpiresAtMs || *now >= m_bounds.grantExpiresAtMs)
                                 : (entry.approvedAtMs < 0 || entry.approvedAtMs >= m_bounds.requestExpiresAtMs);
        // A single late entry discards the others too, so the caller never gets part of what it
        // asked for.
        if (late) {
            recordDenial(m_batched ? kAllFolders : scopeLabel(entry.resolution.scope),
                         QStringLiteral("denied:late:") + entry.attribution);
            fail(BridgeErrorCode::notAuthorized, QStringLiteral("Access denied: the approval arrived too late"));
            return;
        }
    }
    // Without a caller or a revalidation provider there is no fresh identity, and the request is
    // refused below.
    const std::optional<CallerIdentity> revalidatedIdentity =
        m_pending->caller && m_handler->m_config.callerIdentityRevalidationProvider
            ? m_handler->m_config.callerIdentityRevalidationProvider(*m_pending->caller)
            : std::nullopt;
    const std::optional<AgentJITCallerFingerprint> revalidated =
        revalidatedIdentity ? AgentJITCallerContext::callerFingerprint(m_pending->request, revalidatedIdentity)
                            : std::nullopt;
    // The order matters: stillBound may mark grants as used, so it runs only once the caller has
    // proved to be the same.
    if (!revalidated || !(*revalidated == m_fingerprint) || !stillBound(*revalidated, *now)) {
        refuse();
        return;
    }
    storeAndReply(*revalidated);
}

// Repeats prepare's resolving and coverage check against the present state, because the vault, the
// grants or the settings may have changed while the prompt was open. Returns false on any
// difference or exception, and leaves the reply to finish.
bool AgentJITPreflightOperation::stillBound(const AgentJITCallerFingerprint& revalidated, std::int64_t now)
{
    XPCRequestHandler& handler = *m_handler;
    if (!handler.isCLIAccessEnabled())
        return false;
    QList<AgentJITScopeResolution> fresh;
    QList<AgentJITScopeResolution> stillPending;
    try {
        fresh = AgentJITPreflightResolver::resolve(m_payload.requestedCommand, m_payload.references,
                                                   handler.loadListPayload());
        (void)handler.m_config.agentJITGrantStore->loadGrants();
        // Coverage is judged at the present time, not the issue time. If folders A and B were
        // pending and another grant has since covered A, only B remains, the snapshot no longer
        // matches and nothing is stored. A grant that expired meanwhile adds its scope back, with
        // the same effect.
        for (const AgentJITScopeResolution& resolution : fresh) {
            const auto covering = handler.m_config.agentJITGrantAuthorizer->store().useAuthorizingGrant(
                grantCapability(), resolution.scope.isRoot() ? std::nullopt : resolution.scope.normalizedPath(),
                environmentNames(), revalidated, dateOfMilliseconds(now));
            if (!covering)
                stillPending.append(resolution);
        }
    } catch (...) {
        return false;
    }
    // The equal sizes also let the loop below use one index for both lists.
    if (!(snapshotOf(revalidated, stillPending) == m_snapshot) || m_approved.size() != stillPending.size())
        return false;
    for (qsizetype i = 0; i < m_approved.size(); ++i) {
        const ApprovedResolution& entry = m_approved[i];
        // Only a phone's approval is tied to a descriptor; local ones are already covered by the
        // snapshot comparison.
        if (entry.source.kind != RemoteJITApprovalSource::Kind::pairedIPhone)
            continue;
        if (!entry.remoteRequest)
            return false;
        try {
            QList<RemoteJITApprovalItemReference> items;
            for (const AgentJITGrantItemReference& item : stillPending[i].requestedItems)
                items.append(remoteApprovalItemReference(item));
            // Rebuilt with the original request id and bounds but the fresh fingerprint, scope and
            // items, so that an inequality means the phone approved something other than what
            // would be stored now.
            const RemoteJITApprovalDescriptorInput input = RemoteJITApprovalDescriptorInput::make(
                m_pending->request.id, m_bounds.issuedAtMs, revalidated, m_capabilities, stillPending[i].scope,
                m_payload.environmentScope, std::move(items), m_bounds.grantExpiresAtMs);
            if (entry.remoteRequest->descriptor.normalizedInput != input)
                return false;
        } catch (...) {
            return false;
        }
    }
    return true;
}

// Expects finish to have passed every check. All grants are built before any is saved, so a
// refusal halfway through the loop leaves the store unchanged.
void AgentJITPreflightOperation::storeAndReply(const AgentJITCallerFingerprint& revalidated)
{
    XPCRequestHandler& handler = *m_handler;
    const BridgeRequest& request = m_pending->request;
    QList<AgentJITGrant> grants;
    for (const ApprovedResolution& entry : m_approved) {
        AgentJITGrant grant;
        grant.id = QUuid::createUuid();
        grant.agentName = revalidated.displayName();
        grant.callerFingerprint = revalidated;
        grant.folderScope = entry.resolution.scope;
        grant.capabilities = QSet<AgentJITCapability>(m_capabilities.begin(), m_capabilities.end());
        // The phone approved the bounds it signed; on this computer the lifetime the user agreed
        // to starts when they agreed, so a slow answer does not hand out an already expired grant.
        const bool remote = entry.source.kind == RemoteJITApprovalSource::Kind::pairedIPhone;
        // With an issue time of 1,000 ms and a lifetime of 60,000, a local yes at 31,000 gives a
        // grant from 31,000 to 91,000. A phone's grant starts at 1,000 and ends at the bound fixed
        // in prepare.
        const std::int64_t createdAtMs = remote ? m_bounds.issuedAtMs : entry.approvedAtMs;
        const std::int64_t expiresAtMs = remote ? m_bounds.grantExpiresAtMs : entry.approvedAtMs + m_ttlMs;
        // Keeps the expiry within the last millisecond the date conversion is allowed to receive.
        if (expiresAtMs > kLastMillisecond) {
            refuse();
            return;
        }
        grant.createdAt = dateOfMilliseconds(createdAtMs);
        grant.expiresAt = dateOfMilliseconds(expiresAtMs);
        grant.requestedItems = entry.resolution.requestedItems;
        grant.agentRuntimeContext = request.context.agentRuntimeContext;
        grant.approvedBy = entry.attribution;
        grant.environmentScope = m_payload.environmentScope;
        grant.sessionProcessStartTime = AgentJITGrantStore::sessionProcessStartTime(revalidated.sessionScope);
        grants.append(grant);
    }
    // The grants go to the store in one call, and a failure returns before any approval is audited
    // or any id is reported.
    try {
        handler.m_config.agentJITGrantStore->saveGrants(grants);
    } catch (...) {
        fail(BridgeErrorCode::appUnavailable, QStringLiteral("Failed to save JIT grants: ") +
                                                  BridgeListFailureMapper::describe(std::current_exception()));
        return;
    }
    // The reply names the reused grants first, then the new ones in the order they were approved.
    QList<QUuid> ids = m_coveredGrantIDs;
    for (const AgentJITGrant& grant : grants) {
        BridgeAuditRecord record = handler.auditRecord(*m_pending, BridgeRequestType::agentJITPreflight,
                                                       grant.id.toString(QUuid::WithoutBraces).toUpper(),
                                                       scopeLabel(grant.folderScope), grant.approvedBy);
        record.agentJITGrantID = grant.id;
        // When the grant carries no environment scope, the handler is asked for one by grant id,
        // which is why this comes after the save.
        record.environmentScope =
            grant.environmentScope ? grant.environmentScope : handler.environmentScopeForJITGrant(grant.id);
        handler.recordAudit(record);
        ids.append(grant.id);
    }
    reply({ids});
}

} // namespace kestrow
