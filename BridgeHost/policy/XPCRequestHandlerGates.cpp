// The gates request families share: who the caller is, what an agent may not do, automation
// credentials, session reuse and approval.
#include "BridgeHost/requests/XPCRequestHandler.h"

#include "BridgeHost/policy/grants/AgentJITCallerContext.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "bridge/RemoteJITApprovalAuthorizationPolicy.h"
#include "core/Text.h"

namespace kestrow {

namespace {

const QString kOnlyListAndExec = QStringLiteral("JIT grants only permit kestrow list and kestrow exec.");

} // namespace

bool XPCRequestHandler::isDirectTerminalRequest(const BridgeRequest& request)
{
    // An agent context outweighs the terminal: an agent that runs its command on a TTY is still
    // not a direct terminal request.
    return request.context.isTTY && !request.context.agentRuntimeContext;
}

// Asks whether the token matches the scope's live session without accepting the request on it. The
// request id is not passed on, so the gates below may ask several times for one request without
// using the id up, as validateSession would.
bool XPCRequestHandler::hasActiveSessionToken(const BridgeRequest& request) const
{
    const std::optional<QString> scope = sessionScope(request);
    // The scope must be present because the manager turns an absent one into "__unscoped__", and a
    // token would then be compared with that shared session instead of a terminal's own.
    if (!request.context.isTTY || !request.sessionToken || text::isBlank(*request.sessionToken) ||
        !m_config.sessionManager || !scope)
        return false;
    const std::optional<BridgeSession> session = m_config.sessionManager->session(scope);
    return session && session->sessionToken == *request.sessionToken;
}

// The order of the tests decides the answer. A declared agent context settles it first, so a valid
// token cannot undo it. A live session token comes next and outweighs whatever the process chain
// holds. The chain is searched last, and a search whose callback is not configured counts as no
// match.
bool XPCRequestHandler::isAgentRequest(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) const
{
    if (request.context.agentRuntimeContext)
        return true;
    if (hasActiveSessionToken(request))
        return false;
    const QList<AgenticProcessReference> chain = AgentJITCallerContext::processChain(caller);
    if (m_config.containsAgenticProcess && m_config.containsAgenticProcess(chain))
        return true;
    // An editor in the chain counts for exec and list alone. For example, exec from an editor's
    // terminal is an agent request without a live token and an ordinary one with it, while get
    // from the same place is not made an agent request by the editor.
    const auto& command = request.context.requestedCommand;
    if (command == QStringLiteral("exec") || command == QStringLiteral("list"))
        return m_config.containsEditorHost && m_config.containsEditorHost(chain);
    return false;
}

// The request type names the command wherever it can, so an addNote request that claims "exec" is
// still called "add". The claimed command is believed for "scrape" within the add family and for
// the types in the default branch, where the type's raw value fills in when nothing was claimed.
QString XPCRequestHandler::cliCommandName(const BridgeRequest& request)
{
    using T = BridgeRequestType;
    switch (request.type) {
    case T::unlock:
        return QStringLiteral("unlock");
    case T::exportAccounts:
        return QStringLiteral("export");
    case T::addPassword:
    case T::addAPIKey:
    case T::addCertificate:
    case T::addNote:
    case T::addSSH:
        return request.context.requestedCommand == QStringLiteral("scrape") ? QStringLiteral("scrape")
                                                                            : QStringLiteral("add");
    case T::updatePassword:
    case T::updateAPIKey:
    case T::updateCertificate:
    case T::updateNote:
    case T::updateSSH:
        return QStringLiteral("edit");
    case T::deletePassword:
    case T::deleteAPIKey:
    case T::deleteCertificate:
    case T::deleteNote:
    case T::deleteSSH:
    case T::deleteVaultFolder:
        return QStringLiteral("delete");
    case T::convertPasswordToAPIKey:
        return QStringLiteral("convert");
    case T::createAccess:
        return QStringLiteral("access");
    default:
        return request.context.requestedCommand.value_or(rawValue(request.type));
    }
}

// No message means the command name alone gives no ground for refusal, not that the request is
// allowed: both callers refuse anyway and supply their own wording through value_or. "get" yields
// the hint to use kestrow exec, "delete" the sentence on list and exec.
std::optional<QString> XPCRequestHandler::agentJITDenialMessage(const std::optional<QString>& command)
{
    if (!command || command->isEmpty() || *command == QStringLiteral("exec") || *command == QStringLiteral("list"))
        return std::nullopt;
    const QString start = QStringLiteral("Agent JIT grants do not allow kestrow ") + *command + QStringLiteral(". ");
    if (*command == QStringLiteral("get") || *command == QStringLiteral("load"))
        return start + QStringLiteral("Use kestrow exec with an approved JIT grant to inject secrets into a command.");
    return start + kOnlyListAndExec;
}

std::optional<XPCRequestHandler::Refusal> XPCRequestHandler::agentJITCommandRefusal(
    const BridgeRequest& request, const std::optional<CallerIdentity>& caller) const
{
    // The cheap tests run first, so the process chain is not searched for a preflight or a direct
    // terminal request. Once past this line the request is refused whatever its command; what
    // follows just picks the text.
    if (request.type == BridgeRequestType::agentJITPreflight || isDirectTerminalRequest(request) ||
        !isAgentRequest(request, caller))
        return std::nullopt;
    return Refusal{BridgeErrorCode::policyDenied,
                   agentJITDenialMessage(cliCommandName(request))
                       .value_or(QStringLiteral("Agent JIT grants do not allow this command. ") + kOnlyListAndExec)};
}

// The first matching branch wins, so the order carries the rule: automation, then a terminal
// without a live session, then agents, then the rest. The string is the attribution that goes with
// the permission.
XPCRequestHandler::SecretReadApprovalDecision XPCRequestHandler::secretReadApprovalDecision(
    const BridgeRequest& request, const QString& noun, const std::optional<CallerIdentity>& caller) const
{
    // The mere presence of an id selects this branch. Whether the credential is valid for the item
    // is judged in enforceAutomationCredential, not here.
    if (request.context.automationCredentialID)
        return SecretReadApprovalDecision::allowed(QStringLiteral("automation"), false);
    // Stands before the agent test, so a terminal request without a session goes to the user's
    // approval and its process chain is not consulted.
    if (isDirectTerminalRequest(request) && !hasActiveSessionToken(request))
        return SecretReadApprovalDecision::allowed(QStringLiteral("biometric"), true);
    if (isAgentRequest(request, caller)) {
        const auto& command = request.context.requestedCommand;
        // exec needs its own text because agentJITDenialMessage has none for it, and the fallback
        // below would tell the user to use the very command just refused.
        if (command == QStringLiteral("exec"))
            return SecretReadApprovalDecision::denied(BridgeErrorCode::policyDenied,
                                                      QStringLiteral("Agent exec JIT does not support ") + noun +
                                                          QStringLiteral(" items."));
        return SecretReadApprovalDecision::denied(
            BridgeErrorCode::policyDenied,
            agentJITDenialMessage(command).value_or(
                QStringLiteral("Agent secret reads are only allowed through kestrow exec with a valid JIT grant.")));
    }
    // A terminal request with a matching token ends here: the token fails the second test above
    // and also makes isAgentRequest answer false.
    return SecretReadApprovalDecision::allowed(QStringLiteral("session"), false);
}

// The result tells the caller who answers. After "replied" the failure has already been sent and
// the caller must not reply again; after "notAutomation" the other gates still have to decide;
// "allowed" needs no approval from the user.
XPCRequestHandler::AutomationGateResult XPCRequestHandler::enforceAutomationCredential(
    const BridgeRequest& request, const std::optional<QString>& itemFolderPath, const QStringList& itemEnvironmentTags,
    const QString& noun, XPCReply& reply)
{
    // With no provider configured, each lookup reports a missing file, so the policy reaches its
    // decision through the usual path. Calling an empty std::function would throw instead.
    const CredentialLookupProvider lookup =
        m_config.automationCredentialLookupProvider
            ? m_config.automationCredentialLookupProvider
            : CredentialLookupProvider([](const QUuid&) {
                  return AutomationCredentialLookup::Result(AutomationCredentialLookup::FileMissing{});
              });
    const std::optional<QString> machineId =
        m_config.currentMachineIdProvider ? m_config.currentMachineIdProvider() : std::nullopt;
    bool notApproved = false;
    // The denial is handled differently for an unapproved credential, so the wrapper notes that
    // result as it passes and hands it on unchanged. The flag stays set once raised, even if a
    // later lookup answers otherwise. Both captures are references to locals, so the wrapper must
    // not be kept beyond this call.
    const CredentialLookupProvider watched = [&lookup, &notApproved](const QUuid& id) {
        AutomationCredentialLookup::Result result = lookup(id);
        notApproved = notApproved || std::holds_alternative<AutomationCredentialLookup::NotApproved>(result);
        return result;
    };
    const AutomationAuthorizationDecision decision = AutomationAuthorizationPolicy::evaluate(
        request, itemFolderPath, itemEnvironmentTags, noun, watched, now(), machineId);
    switch (decision.kind) {
    case AutomationAuthorizationDecision::Kind::notAutomation:
        return AutomationGateResult::notAutomation;
    case AutomationAuthorizationDecision::Kind::allowWithoutApproval:
        return AutomationGateResult::allowed;
    case AutomationAuthorizationDecision::Kind::deny:
        break;
    }
    if (notApproved) {
        // A credential the user never approved here (planted in the tool's file, or edited since)
        // stands in for nobody's consent; the attempt is kept in the log.
        BridgeAuditRecord record;
        record.command = request.type;
        // The id a request presents is a bearer secret, so it is not written down.
        record.itemId = QStringLiteral("automation-credential");
        // The noun fills the name field, so the record tells the kind of item asked for and not
        // which one.
        record.itemName = noun;
        record.approvedBy = QStringLiteral("denied:automation-not-approved");
        record.timestamp = now();
        record.requestedCommand = request.context.requestedCommand;
        record.fullCommand = request.context.fullCommand;
        record.agentRuntimeContext = request.context.agentRuntimeContext;
        record.workspaceContext = request.context.workspaceContext;
        recordAudit(record);
        sendFailure(reply, request.id, BridgeErrorCode::notAuthorized, decision.message);
        return AutomationGateResult::replied;
    }
    // Other denials get a different error code and leave no audit record here.
    sendFailure(reply, request.id, BridgeErrorCode::policyDenied, decision.message);
    return AutomationGateResult::replied;
}

// Reports the outcome through completion, once on each path below, and sends no reply itself. With
// an accepted session, completion runs before this function returns; otherwise it runs from the
// approval callback, so callers must cope with both.
void XPCRequestHandler::requireApproval(const Pending& pending, const QString& prompt,
                                        const std::optional<QString>& itemLabel,
                                        std::function<void(ApprovalResult)> completion)
{
    if (acceptsSession(pending->request)) {
        completion(ApprovalResult{true, std::nullopt, std::nullopt, QStringLiteral("session")});
        return;
    }
    // The callback holds its own copy of pending, because the reference passed in may be gone when
    // the user answers. It holds a plain this, so the handler must still exist then.
    askApproval(
        pending, prompt, itemLabel,
        [this, pending, completion = std::move(completion)](RemoteJITApprovalOutcome outcome) {
            const std::optional<QString> approvedBy = approvalAttribution(outcome, pending->request.type);
            if (!approvedBy) {
                completion(ApprovalResult{});
                return;
            }
            const OpenedSession opened = openSession(*pending, cliSessionTTL());
            // A session that could not be opened gives the same empty result as a refusal, so the
            // caller cannot tell them apart. approveWithSession reports the two separately.
            if (opened.failed) {
                completion(ApprovalResult{});
                return;
            }
            // No session without a failure is a valid outcome: the approval stands, but the result
            // carries no token or expiry for later requests.
            if (!opened.session) {
                completion(ApprovalResult{true, std::nullopt, std::nullopt, *approvedBy});
                return;
            }
            completion(ApprovalResult{true, opened.session->sessionToken, opened.session->expiresAt, *approvedBy});
        });
}

std::optional<QString> XPCRequestHandler::approvalAttribution(const RemoteJITApprovalOutcome& outcome,
                                                              BridgeRequestType type) const
{
    // Every approval here is asked without remote requests, so only a decision made on this
    // computer allows; one that claims to come from the phone is refused.
    const RemoteJITApprovalAuthorizationPolicy::Result verdict =
        RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, type, {});
    // Both approval callbacks treat an absent attribution as a refusal, so a verdict that does not
    // allow must never come back as text.
    if (!verdict.isAllowed())
        return std::nullopt;
    return verdict.attribution;
}

// Unlike requireApproval, this asks even when a session is open, takes the lifetime from its
// caller and sends the failure replies itself. On success it sends nothing: approved runs, with
// the new session if one was opened, and the reply is left to it.
void XPCRequestHandler::approveWithSession(
    const Pending& pending, const QString& prompt, const std::optional<QString>& itemLabel, double lifetime,
    const QString& deniedMessage,
    std::function<void(const QString& approvedBy, const std::optional<BridgeSession>& session)> approved)
{
    askApproval(
        pending, prompt, itemLabel,
        [this, pending, lifetime, deniedMessage, approved = std::move(approved)](RemoteJITApprovalOutcome outcome) {
            const std::optional<QString> approvedBy = approvalAttribution(outcome, pending->request.type);
            if (!approvedBy) {
                sendFailure(*pending->reply, pending->request.id, BridgeErrorCode::notAuthorized, deniedMessage);
                return;
            }
            const OpenedSession opened = openSession(*pending, lifetime);
            if (opened.failed) {
                // The user said yes; failing to record the session is the host's fault,
                // not a denial.
                sendFailure(*pending->reply, pending->request.id, BridgeErrorCode::appUnavailable,
                            QStringLiteral("Session creation failed"));
                return;
            }
            approved(*approvedBy, opened.session);
        });
}

// Picks the outermost process known, so the session is shown under the application the user sees.
// With host pid 100, parent pid 200 and caller pid 300 the origin is 100; without a host it is
// 200, and the caller describes itself when neither is known.
std::optional<BridgeSessionOrigin> XPCRequestHandler::sessionOrigin(const std::optional<CallerIdentity>& caller)
{
    if (!caller)
        return std::nullopt;
    if (caller->hostProcess)
        return BridgeSessionOrigin{caller->hostProcess->pid, caller->hostProcess->processName,
                                   caller->hostProcess->bundleIdentifier};
    if (caller->parentProcess)
        return BridgeSessionOrigin{caller->parentProcess->pid, caller->parentProcess->processName,
                                   caller->parentProcess->bundleIdentifier};
    return BridgeSessionOrigin{caller->pid, caller->processName, caller->bundleIdentifier};
}

} // namespace kestrow
