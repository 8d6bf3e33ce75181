/*
 * Holds the steps the bridge's requests have in common, from raw bytes to a single reply. Decoding
 * turns the bytes into a request and checks its claimed terminal scope; beginRequest then gathers
 * the request, reply, caller and connection into one shared pending object that the later
 * main-thread steps work from. Approval is asynchronous and hands its outcome to a completion,
 * after which a flow can open a session and write the audit record. That record has to succeed
 * before a secret is sent, because a failed one ends the new session and answers with a failure.
 * Several helpers answer the request themselves when they refuse it, so their callers must simply
 * stop.
 */
#include "BridgeHost/requests/XPCRequestHandler.h"

#include "bridge/AgentJITGrantAuthorizer.h"
#include "bridge/AgenticProcessDetector.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeRequestPolicy.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "BridgeHost/listener/admission/CallerIdentityExtractor.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "bridge/BridgeRpcExporter.h"
#include "bridge/TerminalSessionScope.h"
#include "core/JsonDates.h"
#include "core/Text.h"
#include "platform/SettingsStore.h"

#include <QTimer>

#include <cmath>
#include <cstdio>

namespace kestrow {

namespace {

// Exactly 1 takes the singular and every other count the plural, so zero reads "0 seconds".
QString unit(qint64 count, const char* singular, const char* plural)
{
    return QString::number(count) + u' ' + QString::fromLatin1(count == 1 ? singular : plural);
}

} // namespace

// --- UnlockPayload ------------------------------------------------------------------------------

QJsonObject UnlockPayload::toJson() const
{
    return QJsonObject{{QStringLiteral("expiresAt"), json::encodeDate(expiresAt)},
                       {QStringLiteral("ttlSeconds"), ttlSeconds},
                       {QStringLiteral("sessionToken"), sessionToken}};
}

// Reads the same three keys that toJson writes, so a key renamed in one must be renamed in the
// other. No field falls back to a default here.
UnlockPayload UnlockPayload::fromJson(const QJsonObject& object)
{
    UnlockPayload payload;
    payload.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    payload.ttlSeconds = json::requireInteger(object, QStringLiteral("ttlSeconds"));
    payload.sessionToken = json::requireString(object, QStringLiteral("sessionToken"));
    return payload;
}

// --- XPCReply -----------------------------------------------------------------------------------

XPCReply::~XPCReply()
{
    // A reply dropped without being sent still owes its settlement, so it runs here. Taking it out
    // of the member first means a send made from within it cannot start it a second time.
    if (const Settle settle = std::exchange(m_settle, {}))
        settle();
}

// The first answer wins and later ones are dropped without notice, which lets a helper refuse a
// request and its caller still send a refusal of its own.
void XPCReply::send(std::optional<QByteArray> data, std::optional<BridgeXPCError> error)
{
    if (m_sent)
        return;
    // The settlement runs before the answer leaves and may send through this same reply. If a
    // success is being sent and the settlement sends a failure, that inner call finds no
    // settlement left, delivers the failure and sets m_sent; the check below then drops the
    // success.
    if (const Settle settle = std::exchange(m_settle, {})) {
        settle();
        if (m_sent)
            return;
    }
    // Set before the callback runs, so a send made from inside the callback returns at the top.
    m_sent = true;
    if (m_callback)
        m_callback(std::move(data), std::move(error));
}

void XPCReply::settleBeforeSending(Settle settle)
{
    // Only one settlement is kept. A second one, or one given after the answer went out, is
    // discarded and never runs.
    if (!m_sent && !m_settle)
        m_settle = std::move(settle);
}

// --- Decisions ----------------------------------------------------------------------------------

XPCRequestHandler::SecretReadApprovalDecision XPCRequestHandler::SecretReadApprovalDecision::allowed(
    QString approvedBy, bool needsApproval, std::optional<QUuid> grantID)
{
    // The code and message stay at their defaults here, as the approver and grant do in denied(),
    // so look at kind before reading the other fields.
    SecretReadApprovalDecision decision;
    decision.kind = Kind::allowed;
    decision.approvedBy = std::move(approvedBy);
    decision.needsApproval = needsApproval;
    decision.agentJITGrantID = grantID;
    return decision;
}

XPCRequestHandler::SecretReadApprovalDecision XPCRequestHandler::SecretReadApprovalDecision::denied(
    BridgeErrorCode code, QString message)
{
    SecretReadApprovalDecision decision;
    decision.kind = Kind::denied;
    decision.code = code;
    decision.message = std::move(message);
    return decision;
}

// --- Construction -------------------------------------------------------------------------------

XPCRequestHandler::XPCRequestHandler(Configuration configuration, QObject* parent)
    : QObject(parent), m_config(std::move(configuration))
{
    if (!m_config.accountProvider)
        m_config.accountProvider = [] { return QList<BridgeAccount>(); };
    if (!m_config.containsAgenticProcess)
        m_config.containsAgenticProcess = &AgenticProcessDetector::containsAgenticProcess;
    if (!m_config.containsEditorHost)
        m_config.containsEditorHost = &AgenticProcessDetector::containsEditorHost;
    // The authorizer checks agents against the grants of the one store.
    if (!m_config.agentJITGrantAuthorizer && m_config.agentJITGrantStore)
        m_config.agentJITGrantAuthorizer = std::make_shared<AgentJITGrantAuthorizer>(m_config.agentJITGrantStore);
    if (!m_config.standardOutput)
        m_config.standardOutput = [](const QString& line) {
            // fputs adds no line end, so the text passed in must bring its own, as recordAudit
            // does. The flush makes the line appear at once even when the output is a pipe, which
            // the C library buffers.
            std::fputs(line.toUtf8().constData(), stdout);
            std::fflush(stdout);
        };
}

XPCRequestHandler::~XPCRequestHandler() = default;

// --- Requests served elsewhere ------------------------------------------------------------------

void XPCRequestHandler::unavailable(const QByteArray& bytes, Method method, Reply reply)
{
    auto shared = std::make_shared<XPCReply>(std::move(reply));
    const std::optional<BridgeRequest> request = decodeRequest(bytes, method, *shared);
    // decodeRequest has already answered in this case. Decoding comes first, although the request
    // is refused anyway, because the refusal must carry the request's id.
    if (!request)
        return;
    sendFailure(*shared, request->id, BridgeErrorCode::appUnavailable,
                QStringLiteral("This request is not available in this version of Kestrow"));
}

// --- Shared operations --------------------------------------------------------------------------

BridgeXPCError XPCRequestHandler::makeBridgeError(BridgeErrorCode code, const QString& message)
{
    return BridgeXPCError::make(code, message);
}

// Writes a duration in words and leaves out the parts that are zero. For example, 3661.5 rounds to
// 3662, giving 1 hour, 62 / 60 = 1 minute and 2 seconds: "1 hour 1 minute 2 seconds". 3600 gives
// just "1 hour".
QString XPCRequestHandler::formatTTL(double seconds)
{
    // Whole seconds, halves away from zero; a duration is never shown as a shorter one.
    const qint64 total = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
    const qint64 hours = total / 3600;
    // The operators group from the left: first the seconds beyond the whole hours, then the
    // minutes in them.
    const qint64 minutes = total % 3600 / 60;
    const qint64 rest = total % 60;
    QStringList parts;
    if (hours > 0)
        parts << unit(hours, "hour", "hours");
    if (minutes > 0)
        parts << unit(minutes, "minute", "minutes");
    // With no other part the seconds are written even when zero, so zero, negative and non-finite
    // input all give "0 seconds" and never an empty text.
    if (rest > 0 || parts.isEmpty())
        parts << unit(rest, "second", "seconds");
    return parts.join(u' ');
}

// A configured list provider replaces the vault and the accounts entirely. Otherwise the
// repository must be set, and it is refreshed before the payload is built so the list shows what
// is stored now. Errors go to the caller as exceptions.
BridgeListPayload XPCRequestHandler::loadListPayload()
{
    if (m_config.listProvider)
        return m_config.listProvider();
    m_config.repository->refreshVaultState();
    const QList<BridgeAccount> accounts = m_config.accountProvider();
    return BridgeListPayloadFactory::makePayload(accounts, *m_config.repository,
                                                 m_config.passwordSecretExistenceProvider,
                                                 m_config.apiKeySecretExistenceProvider);
}

// Delivers the payload or the error through the completion, which may run before this function
// returns or later, when the workspace provider answers. Unlike loadListPayload, it does not
// refresh the vault and uses the state as already loaded.
void XPCRequestHandler::listPayloadForRequest(
    const BridgeRequest& request, std::function<void(std::optional<BridgeListPayload>, std::exception_ptr)> completion)
{
    if (m_config.listProvider) {
        try {
            completion(m_config.listProvider(), nullptr);
        } catch (...) {
            completion(std::nullopt, std::current_exception());
        }
        return;
    }
    // The three workspace commands use the metadata provider even when the vault is loaded. Any
    // other command does so only while the vault is not loaded, so the vault payload below is
    // never built from lists that were not read yet.
    const auto& command = request.context.requestedCommand;
    const bool workspaceProvider = command == BridgeContext::workspaceSyncPreviewCommand ||
                                   command == BridgeContext::workspaceEnvValidateCommand ||
                                   command == BridgeContext::workspaceRunCommand ||
                                   !m_config.repository->hasLoadedVaultState();
    if (!workspaceProvider) {
        completion(BridgeListPayloadFactory::makeVaultPayload(*m_config.repository), nullptr);
        return;
    }
    if (!m_config.workspaceMetadataProvider) {
        completion(std::nullopt, std::make_exception_ptr(Error(QStringLiteral("Workspace metadata is unavailable"))));
        return;
    }
    m_config.workspaceMetadataProvider(
        [completion = std::move(completion)](std::optional<QByteArray> json, std::exception_ptr error) {
            // No data and no error also counts as a failure, so the completion never receives both
            // as empty.
            if (error || !json) {
                completion(std::nullopt,
                           error ? error
                                 : std::make_exception_ptr(Error(QStringLiteral("Workspace metadata is unavailable"))));
                return;
            }
            try {
                completion(BridgeCoder::decode<BridgeListPayload>(*json), nullptr);
            } catch (...) {
                // The function that asked may have returned long ago, so a decoding error goes to
                // the completion instead of being thrown into the provider.
                completion(std::nullopt, std::current_exception());
            }
        });
}

// With command-line access switched off, only the browser's native host command still passes. The
// command is merely what the request says, so the caller's parent process must also bear the
// native host's name; a caller or parent that is not known is refused.
bool XPCRequestHandler::allowsItemAccess(bool isCliEnabled, const BridgeRequest& request,
                                         const std::optional<CallerIdentity>& caller)
{
    if (isCliEnabled)
        return true;
    return request.context.requestedCommand == BridgeContext::chromeNativeHostCommand && caller &&
           caller->parentProcess && caller->parentProcess->processName == BridgeContext::nativeHostProcessName;
}

// --- Pipeline -----------------------------------------------------------------------------------

std::optional<BridgeRequest> XPCRequestHandler::decodeRequest(const QByteArray& bytes, Method method,
                                                              XPCReply& reply) const
{
    // When this returns nothing, the reply has already been sent and the caller only has to
    // return.
    std::optional<BridgeRequest> request;
    try {
        // The plain form every tool sends is read directly; any other text, refused or not, the
        // general decoder reads.
        request = BridgeRequest::decodePlain(bytes);
        if (!request)
            request = BridgeCoder::decode<BridgeRequest>(bytes);
    } catch (const Error&) {
        // Nothing was decoded, so there is no request id to answer to. The failure therefore goes
        // out as the call's error, naming the method, and not as a response.
        reply.send(std::nullopt, BridgeXPCError::decodeFailure(methodName(method)));
        return std::nullopt;
    }
    // Sessions, grants and the terminal prompt all key on the scope: a claim the caller's own
    // process does not bear out is never used for any of them.
    if (!claimsOwnScope(*request)) {
        sendFailure(reply, request->id, BridgeErrorCode::policyDenied, kForeignScopeMessage);
        return std::nullopt;
    }
    return request;
}

bool XPCRequestHandler::claimsOwnScope(const BridgeRequest& request) const
{
    const std::optional<QString>& claimed = request.context.sessionScope;
    // A missing or blank scope claims nothing, so there is nothing to compare and the request goes
    // on.
    if (!claimed || text::isBlank(*claimed))
        return true;
    const std::optional<QString> actual =
        m_config.callerTerminalScopeProvider
            ? m_config.callerTerminalScopeProvider()
            : CallerIdentityExtractor::terminalScopeForConnection(BridgeCallContext::current());
    // A claim is refused when the caller's real scope cannot be found, not only when it differs.
    // Only the claim is trimmed, so spaces around it do no harm.
    return actual && text::trimmed(*claimed) == *actual;
}

// Gives the scope only if it splits into its components; text that does not is treated as no
// scope, and no session is opened for it. The result is trimmed, so the same scope with spaces
// around it names the same session.
std::optional<QString> XPCRequestHandler::sessionScope(const BridgeRequest& request)
{
    if (!TerminalSessionScope::components(request.context.sessionScope))
        return std::nullopt;
    return text::trimmed(*request.context.sessionScope);
}

std::optional<QString> XPCRequestHandler::callerTerminal(const BridgeRequest& request)
{
    const std::optional<TerminalSessionComponents> parts =
        TerminalSessionScope::components(request.context.sessionScope);
    if (!parts)
        return std::nullopt;
    return parts->terminalIdentifier;
}

// True means the refusal has been sent and the caller must stop.
bool XPCRequestHandler::refuseSSHAndCI(const BridgeRequest& request, XPCReply& reply) const
{
    const std::optional<BridgeErrorPayload> refusal = BridgeRequestPolicy::refusal(request);
    if (!refusal)
        return false;
    sendFailure(reply, request.id, refusal->code, refusal->message);
    return true;
}

// Call this while the bridge call is still the current one: the approval callback and the
// connection are copied out of its context here, and the later steps read them from the pending
// object.
XPCRequestHandler::Pending XPCRequestHandler::beginRequest(BridgeRequest request, std::shared_ptr<XPCReply> reply) const
{
    auto pending = std::make_shared<PendingRequest>();
    pending->request = std::move(request);
    pending->reply = std::move(reply);
    if (m_config.callerIdentityProvider)
        pending->caller = m_config.callerIdentityProvider();
    if (const BridgeCallContext* context = BridgeCallContext::current()) {
        pending->callback = context->approvalCallback();
        pending->connection = context->connection();
        // Remembers that there was a connection at the start, so one that has closed since can be
        // told from a request that never had one.
        pending->hadConnection = !pending->connection.isNull();
    }
    return pending;
}

// The work is queued for a later turn of the event loop, so this returns before it runs. If the
// asker has gone by then, the work is dropped without a reply.
void XPCRequestHandler::runOnMainThread(const Pending& pending, std::function<void()> work)
{
    // The handler is the timer's context: a handler destroyed before its turn runs nothing.
    QTimer::singleShot(0, this, [pending, work = std::move(work)] {
        if (pending->connectionGone())
            return;
        // The settings the request obeys (the switch, the session lifetimes, the keychain's sync
        // switch) are read from one look at the settings file; the next request looks again.
        const SettingsStore::LookOncePerScope settingsLook;
        // The look at the settings lasts until this returns. Steps that the work leaves for later,
        // such as an approval's completion, run outside it.
        work();
    });
}

void XPCRequestHandler::askApproval(const Pending& pending, const QString& prompt,
                                    const std::optional<QString>& itemLabel,
                                    std::function<void(RemoteJITApprovalOutcome)> completion)
{
    // Only the prompt and label are set here; askApprovalQuestion fills in the command, the
    // callback and the terminal from the pending request.
    BridgeApprovalQuestion question;
    question.prompt = prompt;
    question.itemLabel = itemLabel;
    askApprovalQuestion(pending, std::move(question), std::move(completion));
}

// Asks for approval and waits for whichever comes first: an answer, the timeout or the loss of the
// connection. All of them end in finish, which stops the others. The completion may run before
// this function returns, so callers must have their state ready before calling.
void XPCRequestHandler::askApprovalQuestion(const Pending& pending, BridgeApprovalQuestion question,
                                            std::function<void(RemoteJITApprovalOutcome)> completion)
{
    // Shared by the approver's answer, the timer and the connection watch, all of which can run
    // after this function has returned.
    struct State {
        bool done = false;
        std::shared_ptr<BridgeApprovalTicket> ticket;
        QTimer* timer = nullptr;
        QMetaObject::Connection closed;
    };
    auto state = std::make_shared<State>();
    QPointer<XPCRequestHandler> self(this);
    auto finish = [state, self, pending, completion = std::move(completion)](RemoteJITApprovalOutcome outcome) {
        // Later outcomes find done set and change nothing, so the completion runs at most once.
        if (state->done)
            return;
        state->done = true;
        // finish can be running inside this timer's own timeout signal, where deleting the timer
        // outright would destroy the sender in the middle of its call.
        if (state->timer)
            state->timer->deleteLater();
        state->timer = nullptr;
        // The watch may not have been made yet, when the answer came at once; disconnecting an
        // empty connection does nothing.
        QObject::disconnect(state->closed);
        state->ticket.reset();
        // With the asker gone, the completion is not called at all, so nothing that must happen in
        // every case may depend on it.
        if (!self || pending->connectionGone())
            return;
        completion(std::move(outcome));
    };

    // Without an approver the question ends at once as timed out, not as denied.
    if (!m_config.approver) {
        finish(RemoteJITApprovalOutcome::timedOut());
        return;
    }
    // These are taken from the pending request and replace anything the caller put in the
    // question.
    question.command = pending->request.type;
    question.callback = pending->callback;
    // Only an agent preflight may offer the phone anything.
    if (question.command != BridgeRequestType::agentJITPreflight)
        question.remoteRequests.clear();
    // Only a person at a terminal of the request's own is asked there, never an agent.
    if (isDirectTerminalRequest(pending->request) && !isAgentRequest(pending->request, pending->caller))
        question.callerTerminal = callerTerminal(pending->request);
    if (!m_config.approver->canAsk(question)) {
        // Said at once rather than left to an approval that can only fail; the flow's own
        // refusal that follows finds the reply sent.
        sendFailure(*pending->reply, pending->request.id, BridgeErrorCode::notAuthorized, kNobodyToAskMessage);
        finish(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel()));
        return;
    }
    std::shared_ptr<BridgeApprovalTicket> ticket = m_config.approver->approve(std::move(question), finish);
    // The approver may answer inside approve(). finish has then already cleaned up, so a timer or
    // watch made now would have nothing to remove it in time.
    if (state->done)
        return;
    state->ticket = std::move(ticket);

    // Bounded: past the timeout the approval is cancelled and the request refused as timed out.
    state->timer = new QTimer(this);
    state->timer->setSingleShot(true);
    connect(state->timer, &QTimer::timeout, this, [state, finish] {
        // Cancel has to come before finish, which lets go of the ticket.
        if (state->ticket)
            state->ticket->cancel();
        finish(RemoteJITApprovalOutcome::timedOut());
    });
    state->timer->start(m_config.approvalTimeout);
    // The asker left: stop asking the user on its behalf.
    if (pending->connection) {
        // A request that came without a connection gets no such watch; only an answer or the
        // timeout ends its wait.
        state->closed = connect(pending->connection.data(), &QObject::destroyed, this, [state, finish] {
            if (state->ticket)
                state->ticket->cancel();
            finish(RemoteJITApprovalOutcome::superseded());
        });
    }
}

// Tells three cases apart. Without a usable scope no session is tried and the result is left at
// its defaults. With a scope but no session manager, or when the manager creates none, the second
// value is true to mark the failure. Otherwise the session is returned with false.
XPCRequestHandler::OpenedSession XPCRequestHandler::openSession(const PendingRequest& pending, double lifetime)
{
    const std::optional<QString> scope = sessionScope(pending.request);
    if (!scope)
        return {};
    if (!m_config.sessionManager)
        return {std::nullopt, true};
    std::optional<BridgeSession> session = m_config.sessionManager->tryCreateSession(
        scope, lifetime, pending.request.context.workingDirectory, sessionOrigin(pending.caller));
    return {session, !session};
}

bool XPCRequestHandler::acceptsSession(const BridgeRequest& request) const
{
    // The order matters: the token and the manager are used only once they are known to be there.
    // If the scope, the token or the manager is missing, the session is not accepted.
    const std::optional<QString> scope = sessionScope(request);
    return scope && request.sessionToken && m_config.sessionManager &&
           m_config.sessionManager->validateSession(request.id, *request.sessionToken, scope);
}

// Does nothing for a request without a usable scope or when there is no session manager, since
// openSession opens no session in either case.
void XPCRequestHandler::endOpenedSession(const BridgeRequest& request, const QString& sessionToken) const
{
    if (const std::optional<QString> scope = sessionScope(request); scope && m_config.sessionManager)
        m_config.sessionManager->endSessionWithToken(sessionToken, scope);
}

bool XPCRequestHandler::isCLIAccessEnabled() const
{
    // Without a settings store, access counts as enabled.
    return !m_config.settings || BridgeSettings::isCLIAccessEnabled(*m_config.settings);
}

double XPCRequestHandler::cliSessionTTL() const
{
    return m_config.settings ? BridgeSettings::cliSessionTTL(*m_config.settings) : BridgeSettings::defaultCLISessionTTL;
}

QDateTime XPCRequestHandler::now() const
{
    return m_config.clock ? m_config.clock() : QDateTime::currentDateTimeUtc();
}

// Returns whether the caller may go on. Having no logger counts as success, so only a record that
// was tried and failed gives false. The failure is also printed, whether or not the caller asks
// for its text.
bool XPCRequestHandler::recordAudit(const BridgeAuditRecord& record, QString* failure)
{
    if (!m_config.auditLogger)
        return true;
    QString text;
    try {
        m_config.auditLogger->record(record);
        return true;
    } catch (const Error& error) {
        text = error.message();
    } catch (const std::exception& error) {
        text = QString::fromUtf8(error.what());
    }
    m_config.standardOutput(QStringLiteral("[Audit] Failed to record audit entry: ") + text + u'\n');
    if (failure)
        *failure = text;
    return false;
}

// Call this after approval and before the secret is sent. False means the failure has been
// answered and the caller must send nothing more.
bool XPCRequestHandler::recordAuditBeforeSecret(const Pending& pending, const BridgeAuditRecord& record,
                                                const std::optional<BridgeSession>& openedSession)
{
    QString failure;
    if (recordAudit(record, &failure))
        return true;
    // An access the log does not hold never happened: no secret, and no session bought by it.
    if (openedSession && m_config.sessionManager)
        m_config.sessionManager->endSessionWithToken(openedSession->sessionToken,
                                                     pending->request.context.sessionScope);
    sendFailure(*pending->reply, pending->request.id, BridgeErrorCode::appUnavailable,
                QStringLiteral("The access could not be recorded in the audit log, so nothing was sent: ") + failure);
    return false;
}

// The command is passed in separately from the request's own type, so a flow chooses what it is
// logged as; the command the client named is kept beside it in requestedCommand. The time comes
// from now(), so a configured clock applies to the log too.
BridgeAuditRecord XPCRequestHandler::auditRecord(const PendingRequest& pending, BridgeRequestType command,
                                                 QString itemId, std::optional<QString> itemName,
                                                 QString approvedBy) const
{
    BridgeAuditRecord record;
    record.command = command;
    record.itemId = std::move(itemId);
    record.itemName = std::move(itemName);
    record.approvedBy = std::move(approvedBy);
    record.timestamp = now();
    record.caller = pending.caller;
    record.requestedCommand = pending.request.context.requestedCommand;
    record.fullCommand = pending.request.context.fullCommand;
    record.agentRuntimeContext = pending.request.context.agentRuntimeContext;
    record.workspaceContext = pending.request.context.workspaceContext;
    return record;
}

void XPCRequestHandler::sendFailure(XPCReply& reply, const QUuid& id, BridgeErrorCode code, const QString& message)
{
    // Any payload type gives the same bytes: a failure carries none.
    sendResponse(reply, BridgeResponse<WriteResultPayload>{id, std::nullopt, BridgeErrorPayload{code, message},
                                                           std::nullopt, std::nullopt});
}

} // namespace kestrow
