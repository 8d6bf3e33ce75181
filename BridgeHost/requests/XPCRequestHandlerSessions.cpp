// The session requests: ping, status, unlock and lock.
#include "BridgeHost/requests/XPCRequestHandler.h"

#include "BridgeHost/policy/BridgeSessionManager.h"
#include "bridge/BridgePingPayload.h"

#include <QFileInfo>

#include <cmath>

namespace kestrow {

// Answers four session requests: two report on a session, one ends it and one asks for approval to
// open it. Ping and status differ in which session they look up, then share one payload builder.
// The requests that carry bytes are decoded first, and a failed decode ends the handler. Unlock
// goes through its refusals, moves to the main thread, and replies from the approval callback.
// Ping, status and lock treat a null session manager as having no session.
BridgePingPayload XPCRequestHandler::pingPayload(const std::optional<BridgeSession>& session) const
{
    BridgePingPayload payload;
    payload.protocolVersion = BridgePingPayload::kProtocolVersion;
    // The host and the tool it ships with carry the build's version; there is no bundle file.
    payload.appVersion = QStringLiteral(KESTROW_VERSION);
    // The tool's path is filled in only when a regular file exists there, so a configured bundle
    // without the tool leaves the field as it was.
    if (!m_config.appBundlePath.isEmpty()) {
        const QString tool = m_config.appBundlePath + QStringLiteral("/libexec/kestrow");
        if (QFileInfo(tool).isFile())
            payload.bundledCLIPath = tool;
    }
    payload.sessionActive = session.has_value();
    if (session)
        payload.sessionExpiresAt = session->expiresAt;
    return payload;
}

// Takes no request bytes, so there is no id to echo and the reply gets a fresh one.
void XPCRequestHandler::ping(Reply reply)
{
    const std::optional<BridgeSession> session =
        m_config.sessionManager ? m_config.sessionManager->currentSession() : std::nullopt;
    XPCReply out(std::move(reply));
    sendSuccess(out, QUuid::createUuid(), pingPayload(session));
}

void XPCRequestHandler::status(const QByteArray& bytes, Reply reply)
{
    XPCReply out(std::move(reply));
    const std::optional<BridgeRequest> request = decodeRequest(bytes, Method::status, out);
    if (!request)
        return;
    const std::optional<QString> scope = sessionScope(*request);
    // Without a scope the lookup is skipped and the reply says inactive, even if a session exists
    // elsewhere.
    const std::optional<BridgeSession> session =
        m_config.sessionManager && scope ? m_config.sessionManager->session(scope) : std::nullopt;
    sendSuccess(out, request->id, pingPayload(session));
}

void XPCRequestHandler::lock(const QByteArray& bytes, Reply reply)
{
    XPCReply out(std::move(reply));
    const std::optional<BridgeRequest> request = decodeRequest(bytes, Method::lock, out);
    if (!request)
        return;
    bool ended = false;
    if (const std::optional<QString> scope = sessionScope(*request); m_config.sessionManager && scope) {
        // An empty token counts as none given, and the lock then goes by scope alone.
        if (request->sessionToken && !request->sessionToken->isEmpty())
            ended = m_config.sessionManager->endSessionWithToken(*request->sessionToken, scope);
        else
            ended = m_config.sessionManager->endSession(scope);
    }
    // Finding nothing to lock is still a success; only the message tells the two outcomes apart.
    sendSuccess(out, request->id,
                WriteResultPayload{QStringLiteral("session"), ended ? QStringLiteral("Session locked")
                                                                    : QStringLiteral("No matching active session")});
}

void XPCRequestHandler::unlock(const QByteArray& bytes, Reply reply)
{
    // Shared because the answer may be sent from a later callback, after this function has
    // returned.
    auto out = std::make_shared<XPCReply>(std::move(reply));
    std::optional<BridgeRequest> request = decodeRequest(bytes, Method::unlock, *out);
    if (!request || refuseSSHAndCI(*request, *out))
        return;
    // The request is moved from here, so later steps read it through pending.
    const Pending pending = beginRequest(std::move(*request), out);
    if (const std::optional<Refusal> refusal = agentJITCommandRefusal(pending->request, pending->caller)) {
        sendFailure(*out, pending->request.id, refusal->code, refusal->message);
        return;
    }
    // A session belongs to one terminal: without one there is nothing to unlock, so nobody is asked.
    if (!sessionScope(pending->request)) {
        sendFailure(*out, pending->request.id, BridgeErrorCode::policyDenied, kUnlockNeedsTerminalMessage);
        return;
    }
    runOnMainThread(pending, [this, pending] { handleUnlock(pending); });
}

void XPCRequestHandler::handleUnlock(const Pending& pending)
{
    // One reading serves the prompt, the session's expiry and the reply.
    const double ttl = cliSessionTTL();
    // Truncated just as in the reply, so both show the same whole seconds: 899.9 gives 899.
    const QString prompt = QStringLiteral("Unlock CLI session for %1 seconds").arg(qint64(std::trunc(ttl)));
    approveWithSession(
        pending, prompt, std::nullopt, ttl, QStringLiteral("Unlock denied"),
        [this, pending, ttl](const QString& approvedBy, const std::optional<BridgeSession>& session) {
            // Unlock is refused before asking when the request has no terminal scope.
            if (!session) {
                sendFailure(*pending->reply, pending->request.id, BridgeErrorCode::policyDenied,
                            kUnlockNeedsTerminalMessage);
                return;
            }
            // Recorded only once a session exists, and before the token is sent.
            recordAudit(auditRecord(*pending, BridgeRequestType::unlock, QString(), std::nullopt, approvedBy));
            sendSuccess(*pending->reply, pending->request.id,
                        UnlockPayload{session->expiresAt, qint64(std::trunc(ttl)), session->sessionToken});
        });
}

} // namespace kestrow
