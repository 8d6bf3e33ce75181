#pragma once

#include "BridgeHost/policy/grants/AgentJITPreflightSupport.h"
#include "BridgeHost/requests/XPCRequestHandler.h"

#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace kestrow {

Q_DECLARE_LOGGING_CATEGORY(remoteApprovalLog)

// One agent preflight from its first check to its one reply: resolve the references, reuse the
// grants that cover a scope, ask (once for a whole-vault list, else scope by scope), re-check
// everything the answer was bound to, store the grants, audit and reply. Lives as long as its
// pending continuations; the handler it serves may go first, and then nothing more happens.
class AgentJITPreflightOperation final : public std::enable_shared_from_this<AgentJITPreflightOperation> {
public:
    AgentJITPreflightOperation(XPCRequestHandler& handler, XPCRequestHandler::Pending pending);

    // Main thread.
    void start();

private:
    using Failure = XPCRequestHandler::Refusal;

    bool prepare();
    void buildRemoteRequests(QList<AgentJITScopeResolution> resolutions,
                             std::function<void(QList<RemoteJITApprovalRequest>)> completion);
    void askBatched(QList<RemoteJITApprovalRequest> remoteRequests);
    void askScope(qsizetype index, QList<RemoteJITApprovalRequest> remoteRequests);
    void finish();
    // Every re-check of the final phase; true when the grants may be stored.
    bool stillBound(const AgentJITCallerFingerprint& revalidated, std::int64_t now);
    void storeAndReply(const AgentJITCallerFingerprint& revalidated);

    void reply(const AgentJITPreflightResultPayload& payload);
    void fail(BridgeErrorCode code, const QString& message);
    void refuse() { fail(BridgeErrorCode::notAuthorized, QStringLiteral("Access denied")); }
    void recordDenial(const QString& label, const QString& approvedBy);
    QDateTime clock() const;
    AgentJITCapability grantCapability() const
    {
        return m_isList ? AgentJITCapability::list : AgentJITCapability::exec;
    }
    QStringList environmentNames() const;
    AgentJITPreflight::LocalAuthoritySnapshot snapshotOf(const AgentJITCallerFingerprint& fingerprint,
                                                         const QList<AgentJITScopeResolution>& pending) const;
    bool alive() const { return !m_handler.isNull() && !m_pending->connectionGone(); }

    QPointer<XPCRequestHandler> m_handler;
    XPCRequestHandler::Pending m_pending;

    AgentJITCallerFingerprint m_fingerprint;
    AgentJITPreflightPayload m_payload;
    bool m_isList = false;
    double m_ttlSeconds = 0;
    std::int64_t m_ttlMs = 0;
    QString m_ttlText;
    AgentJITPreflight::TimeBounds m_bounds;
    QList<AgentJITGrant> m_activeCallerGrants;
    QList<QUuid> m_coveredGrantIDs;
    QList<AgentJITScopeResolution> m_pendingResolutions;
    QList<AgentJITCapability> m_capabilities;
    AgentJITPreflight::LocalAuthoritySnapshot m_snapshot;
    bool m_batched = false;
    QList<AgentJITPreflight::ApprovedResolution> m_approved;
};

} // namespace kestrow
