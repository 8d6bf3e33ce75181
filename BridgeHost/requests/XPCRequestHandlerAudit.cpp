// Audit verification and the account export.
#include "BridgeHost/requests/XPCRequestHandler.h"

#include "AuthenticatorData/ExportEncryptor.h"

#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "bridge/AuditVerifyPayload.h"
#include "bridge/ExportAccountsPayload.h"
#include "platform/Crypto.h"

namespace kestrow {

// Has the signature of the configuration's exportEncryptor. finishExport calls that configured
// function, not this one, so a handler configured without it cannot seal an export.
QByteArray XPCRequestHandler::sealExport(const QByteArray& plaintext, const QString& password)
{
    return kestrow::ExportEncryptor::encrypt(plaintext, password);
}

// Runs wholly inside the protocol call: no task is posted, no approval is asked and no audit
// record is written.
void XPCRequestHandler::auditVerify(const QByteArray& bytes, Reply reply)
{
    XPCReply out(std::move(reply));
    const std::optional<BridgeRequest> request = decodeRequest(bytes, Method::auditVerify, out);
    // decodeRequest has already answered the error through `out`, so returning is enough.
    if (!request)
        return;
    // No other gate: any admitted client may ask whether the log is intact.
    try {
        AuditVerifyPayload payload;
        if (m_config.auditLogger) {
            const AuditVerification found = m_config.auditLogger->verifyChain();
            // A broken chain is a result, not a failure: it travels in a success envelope with
            // `valid` false. Only an exception gives appUnavailable.
            payload = AuditVerifyPayload{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        }
        sendSuccess(out, request->id, payload);
    } catch (...) {
        sendFailure(out, request->id, BridgeErrorCode::appUnavailable,
                    QStringLiteral("Audit verification failed: ") +
                        BridgeListFailureMapper::describe(std::current_exception()));
    }
}

// The synchronous half of the export: it makes the refusals that need no vault or approver, then
// posts the rest to the main loop.
void XPCRequestHandler::exportAccounts(const QByteArray& bytes, Reply reply)
{
    // Shared, unlike in auditVerify, because the posted task and the approval callback outlive
    // this call.
    auto out = std::make_shared<XPCReply>(std::move(reply));
    std::optional<BridgeRequest> request = decodeRequest(bytes, Method::exportAccounts, *out);
    if (!request)
        return;
    // Secrets of every account never leave through an automation credential, whatever else.
    if (request->context.automationCredentialID) {
        sendFailure(*out, request->id, BridgeErrorCode::policyDenied,
                    QStringLiteral("Automation credentials are not permitted to export accounts."));
        return;
    }
    if (refuseSSHAndCI(*request, *out))
        return;
    // Must happen during the call, since it gathers the current call's caller and connection. The
    // request is moved away here; read pending->request from now on.
    const Pending pending = beginRequest(std::move(*request), out);
    if (const std::optional<Refusal> refusal = agentJITCommandRefusal(pending->request, pending->caller)) {
        sendFailure(*out, pending->request.id, refusal->code, refusal->message);
        return;
    }
    // A missing body, one that does not decode, and an absent password all mean a plain export;
    // an empty password is a password.
    std::optional<QString> password;
    if (pending->request.body) {
        try {
            password = BridgeCoder::decode<ExportAccountsRequestPayload>(*pending->request.body).password;
        } catch (const Error&) {}
    }
    runOnMainThread(pending, [this, pending, password] { handleExportAccounts(pending, password); });
}

// The CLI switch comes before session reuse, so a live session does not get past a switch turned
// off after it was opened.
void XPCRequestHandler::handleExportAccounts(const Pending& pending, std::optional<QString> password)
{
    const BridgeRequest& request = pending->request;
    if (!isCLIAccessEnabled()) {
        sendFailure(*pending->reply, request.id, BridgeErrorCode::policyDenied,
                    QStringLiteral("CLI access is disabled"));
        return;
    }
    if (acceptsSession(request)) {
        // No session is passed on, as none was opened here: the reply carries no token, and a
        // failed audit has no session to end.
        finishExport(pending, password, QStringLiteral("session"), std::nullopt);
        return;
    }
    // Denial and a failed session opening are answered inside approveWithSession; the callback
    // runs only after approval, and its session is none for a request without a terminal scope.
    approveWithSession(
        pending, QStringLiteral("Allow CLI to export all 2FA accounts"), std::nullopt, cliSessionTTL(),
        QStringLiteral("Access denied"),
        [this, pending, password](const QString& approvedBy, const std::optional<BridgeSession>& session) {
            finishExport(pending, password, approvedBy, session);
        });
}

void XPCRequestHandler::finishExport(const Pending& pending, const std::optional<QString>& password,
                                     const QString& approvedBy, const std::optional<BridgeSession>& session)
{
    const BridgeRequest& request = pending->request;
    QByteArray bytes;
    try {
        // Thrown rather than answered directly, so that it shares the catch below and its "Export
        // failed: " prefix.
        if (!m_config.accountExportProvider)
            throw Error(QStringLiteral("The account store is not available"));
        bytes = m_config.accountExportProvider();
        if (password) {
            if (!m_config.exportEncryptor)
                throw Error(QStringLiteral("Failed to encrypt export data."));
            // Sealed into a second buffer so the plaintext can be wiped before `bytes` is
            // replaced.
            QByteArray sealed = m_config.exportEncryptor(bytes, *password);
            crypto::secureWipe(bytes);
            bytes = std::move(sealed);
        }
    } catch (...) {
        // When sealing throws, `bytes` still holds the plaintext export.
        crypto::secureWipe(bytes);
        sendFailure(*pending->reply, request.id, BridgeErrorCode::appUnavailable,
                    QStringLiteral("Export failed: ") + BridgeListFailureMapper::describe(std::current_exception()));
        return;
    }
    const bool encrypted = password.has_value();
    // Base64 makes the bytes plain ASCII text, so fromLatin1 loses nothing; 10 bytes become 16
    // characters, padding included.
    ExportAccountsPayload payload{QString::fromLatin1(bytes.toBase64()), encrypted,
                                  ExportAccountsPayload::suggestedFilenameFor(now(), encrypted)};
    crypto::secureWipe(bytes);
    // The record must be written before the accounts go out. On failure this call has already
    // refused the request and ended any session just opened.
    if (!recordAuditBeforeSecret(pending,
                                 auditRecord(*pending, BridgeRequestType::exportAccounts,
                                             QStringLiteral("all-accounts"), QStringLiteral("All Accounts"),
                                             approvedBy),
                                 session))
        return;
    sendSuccess(*pending->reply, request.id, std::move(payload),
                session ? std::optional<QString>(session->sessionToken) : std::nullopt,
                session ? std::optional<QDateTime>(session->expiresAt) : std::nullopt);
}

} // namespace kestrow
