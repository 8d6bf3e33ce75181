// The list request: the vault's secret-free listing, narrowed to what the caller may see, and
// the workspace metadata a workspace command needs.
#include "BridgeHost/requests/XPCRequestHandler.h"

#include "BridgeHost/policy/grants/AgentJITCallerContext.h"
#include "BridgeHost/requests/list/BridgeListPayloadFilter.h"
#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/requests/list/BridgeWorkspaceMetadataFilter.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "bridge/AgentJITGrantAuthorizer.h"
#include "bridge/AgentJITGrantStore.h"
#include "bridge/AutomationCredentialScope.h"
#include "core/JsonDecoding.h"

#include <QJsonObject>

namespace kestrow {

namespace {

// Whether each listed item's secret is in the keychain: through `many` for the whole list at
// once when given, else item by item through `one`; absent where neither answers.
template <typename Item>
void askEach(QList<Item>& items, const XPCRequestHandler::SecretExistencesProvider& many,
             const XPCRequestHandler::SecretExistenceProvider& one)
{
    // Written only where the answer differs from what the list holds, so a list given the same
    // answers as before stays shared with the one it was copied from.
    const auto answer = [&items](qsizetype i, const std::optional<bool>& given) {
        if (std::as_const(items)[i].hasSecret != given)
            items[i].hasSecret = given;
    };
    if (!many) {
        for (qsizetype i = 0; i < items.size(); ++i)
            answer(i, BridgeListPayloadFactory::askSecretExistence(one, std::as_const(items)[i].id));
        return;
    }
    if (items.isEmpty())
        return;
    QList<QUuid> ids;
    ids.reserve(items.size());
    for (const Item& item : std::as_const(items))
        ids.append(item.id);
    QList<std::optional<bool>> answers;
    try {
        answers = many(ids);
    } catch (...) {
        // An unanswered existence question only leaves hasSecret out.
    }
    for (qsizetype i = 0; i < items.size(); ++i)
        answer(i, i < answers.size() ? answers.at(i) : std::optional<bool>());
}

// Whether each password's and API key's secret is in the keychain (absent without a provider),
// asked afresh: only the metadata of a listing is ever kept between requests.
void askSecretExistence(BridgeListPayload& payload, const XPCRequestHandler::Configuration& config)
{
    askEach(payload.passwords, config.passwordSecretExistencesProvider, config.passwordSecretExistenceProvider);
    askEach(payload.apiKeys, config.apiKeySecretExistencesProvider, config.apiKeySecretExistenceProvider);
}

} // namespace

void XPCRequestHandler::list(const QByteArray& bytes, Reply reply)
{
    auto out = std::make_shared<XPCReply>(std::move(reply));
    std::optional<BridgeRequest> request = decodeRequest(bytes, Method::list, *out);
    if (!request || refuseSSHAndCI(*request, *out))
        return;
    const Pending pending = beginRequest(std::move(*request), out);
    runOnMainThread(pending, [this, pending] { handleList(pending); });
}

void XPCRequestHandler::handleList(const Pending& pending)
{
    if (!isCLIAccessEnabled()) {
        sendFailure(*pending->reply, pending->request.id, BridgeErrorCode::policyDenied,
                    QStringLiteral("CLI access is disabled"));
        return;
    }
    switch (pending->request.type) {
    case BridgeRequestType::list:
        handleListFlow(pending);
        return;
    case BridgeRequestType::workspaceMetadata:
        handleWorkspaceMetadata(pending);
        return;
    default:
        sendFailure(*pending->reply, pending->request.id, BridgeErrorCode::invalidRequest,
                    QStringLiteral("Invalid list request type"));
    }
}

void XPCRequestHandler::handleListFlow(const Pending& pending)
{
    const BridgeRequest& request = pending->request;
    XPCReply& reply = *pending->reply;
    const AutomationGateResult gate =
        enforceAutomationCredential(request, std::nullopt, {}, QStringLiteral("list"), reply);
    if (gate == AutomationGateResult::replied)
        return;
    const bool automation = gate == AutomationGateResult::allowed;

    bool agentFlag = false;
    QList<AgentJITFolderScope> scopes;
    if (!automation && !isDirectTerminalRequest(request) && isAgentRequest(request, pending->caller)) {
        agentFlag = true;
        try {
            scopes = jitGrantsForList(AgentJITCapability::list, request, pending->caller);
        } catch (const std::exception&) {
            sendFailure(reply, request.id, BridgeErrorCode::policyDenied,
                        QStringLiteral("JIT list scope lookup failed. Run agent JIT preflight again."));
            return;
        }
    }

    const std::optional<QString>& command = request.context.requestedCommand;
    const bool bareAgent = agentFlag && !automation && scopes.isEmpty();
    if (bareAgent) {
        if (command == QStringLiteral("list")) {
            sendFailure(reply, request.id, BridgeErrorCode::policyDenied,
                        QStringLiteral("Agent list requests require a valid JIT preflight grant for a supported "
                                       "Vault scope."));
            return;
        }
        if (const std::optional<QString> denial = agentJITDenialMessage(command)) {
            sendFailure(reply, request.id, BridgeErrorCode::policyDenied, *denial);
            return;
        }
        // Served without approval; the narrowing leaves such an agent nothing.
        serveList(pending, automation, agentFlag, scopes, QStringLiteral("session"), std::nullopt);
        return;
    }
    if (automation || !scopes.isEmpty()) {
        serveList(pending, automation, agentFlag, scopes,
                  automation ? QStringLiteral("automation") : QStringLiteral("session"), std::nullopt);
        return;
    }
    if (acceptsSession(request)) {
        serveList(pending, automation, agentFlag, scopes, QStringLiteral("session"), std::nullopt);
        return;
    }

    // A list made for another command (the tool looks up a folder's item, or a name before it
    // adds one) names that command as typed, so the approval says which kind, name and folder
    // it is for.
    constexpr qsizetype kMaxShownCommand = 200;
    const std::optional<QString>& typed = request.context.fullCommand;
    const QString shownCommand =
        typed && !typed->isEmpty() ? typed->left(kMaxShownCommand) : command.value_or(QString());
    const QString prompt = !command || *command == QStringLiteral("list")
                               ? QStringLiteral("Allow CLI to list items")
                               : QStringLiteral("Allow CLI to run '") + shownCommand + u'\'';
    approveWithSession(
        pending, prompt, std::nullopt, cliSessionTTL(), QStringLiteral("Access denied"),
        [this, pending, agentFlag, scopes](const QString& approvedBy, const std::optional<BridgeSession>& session) {
            serveList(pending, false, agentFlag, scopes, approvedBy, session);
        });
}

void XPCRequestHandler::serveList(const Pending& pending, bool automation, bool agentFlag,
                                  const QList<AgentJITFolderScope>& scopes, const QString& approvedBy,
                                  std::optional<BridgeSession> session)
{
    const BridgeRequest& request = pending->request;
    XPCReply& reply = *pending->reply;
    // Checked again at the moment of listing: a credential revoked or expired since the gate gets
    // a refusal, never the unfiltered vault.
    if (automation) {
        const AutomationListDecision decision = automationListDecision(request);
        if (decision.kind == AutomationListDecision::Kind::refused) {
            sendFailure(reply, request.id, BridgeErrorCode::policyDenied, decision.message);
            return;
        }
    }
    BridgeListPayload payload;
    try {
        payload = currentListPayload();
    } catch (...) {
        const auto [code, message] = BridgeListFailureMapper::message(std::current_exception());
        sendFailure(reply, request.id, code, message);
        return;
    }
    const BridgeListPayload narrowed =
        listAccessDecision(payload, request, pending->caller, scopes, QList<AgentJITGrant>{}, agentFlag);
    if (request.context.requestedCommand == QStringLiteral("list"))
        recordAudit(auditRecord(*pending, BridgeRequestType::list, QStringLiteral("list"), std::nullopt, approvedBy));
    const std::optional<QString> token = session ? std::optional<QString>(session->sessionToken) : std::nullopt;
    const std::optional<QDateTime> expiry = session ? std::optional<QDateTime>(session->expiresAt) : std::nullopt;
    if (!m_keptListPayload) {
        sendSuccess(reply, request.id, narrowed, token, expiry);
        return;
    }
    // The envelope around the payload's text: the same bytes the response's own encoding writes,
    // since a nested object is written exactly as it is on its own.
    QJsonObject envelope{{QStringLiteral("id"), json::uuidText(request.id)},
                         {QStringLiteral("payload"), QJsonObject{}}};
    json::insertOptional(envelope, QStringLiteral("sessionToken"), token);
    json::insertOptional(envelope, QStringLiteral("sessionExpiresAt"), expiry);
    QByteArray bytes = json::toCompactJson(envelope);
    static const QByteArray emptyPayload = QByteArrayLiteral("\"payload\":{}");
    const qsizetype at = bytes.indexOf(emptyPayload); // the id before it is a UUID's text, never quotes
    bytes.replace(at + emptyPayload.size() - 2, 2, encodedListPayload(narrowed));
    reply.send(std::move(bytes), std::nullopt);
}

struct XPCRequestHandler::KeptListPayload {
    std::uint64_t change = 0;
    qint64 minute = 0;
    BridgeListPayload vault; // without accounts, which come from their own provider each time
    // The last payload sent while this listing was kept, and its JSON text: a request narrowed
    // to the same items (with the same accounts) is sent the same text without encoding it again.
    std::optional<BridgeListPayload> encodedFor;
    QByteArray encoded;
};

QByteArray XPCRequestHandler::encodedListPayload(const BridgeListPayload& payload)
{
    KeptListPayload& kept = *m_keptListPayload;
    if (!kept.encodedFor || !(*kept.encodedFor == payload)) {
        kept.encodedFor.reset();
        kept.encoded = BridgeCoder::encode(payload);
        kept.encodedFor = payload;
    }
    return kept.encoded;
}

BridgeListPayload XPCRequestHandler::currentListPayload()
{
    // Only the vault's own listing is kept: per-item existence answers are asked afresh.
    const std::function<std::optional<std::uint64_t>()> counter =
        m_config.secretReadStores ? m_config.secretReadStores->changeCounter : nullptr;
    if (m_config.listProvider || !m_config.repository || !counter)
        return loadListPayload();
    // Read before the load: a write that lands during it moves the counter past the one kept.
    const std::optional<std::uint64_t> change = counter();
    if (!change) {
        m_keptListPayload.reset();
        return loadListPayload();
    }
    // A reload also retires expired items, which turns on the calendar day; every zone's day
    // starts on a whole minute, so without a keychain change a reload within the same minute
    // would find what the last one found.
    const qint64 minute = now().toSecsSinceEpoch() / 60;
    if (!m_keptListPayload || m_keptListPayload->change != *change || m_keptListPayload->minute != minute) {
        m_keptListPayload.reset();
        m_config.repository->refreshVaultState();
        auto kept = std::make_shared<KeptListPayload>();
        kept->change = *change;
        kept->minute = minute;
        kept->vault = BridgeListPayloadFactory::makeVaultPayload(*m_config.repository);
        m_keptListPayload = std::move(kept);
    }
    BridgeListPayload payload = m_keptListPayload->vault;
    askSecretExistence(payload, m_config);
    // The kept listing takes the answers just given as its own: the next request asks again, and
    // where nothing changed its copy, the payload and the text kept for it share one list.
    m_keptListPayload->vault.passwords = payload.passwords;
    m_keptListPayload->vault.apiKeys = payload.apiKeys;
    payload.accounts = m_config.accountProvider();
    return payload;
}

QList<AgentJITFolderScope> XPCRequestHandler::jitGrantsForList(AgentJITCapability capability,
                                                               const BridgeRequest& request,
                                                               const std::optional<CallerIdentity>& caller)
{
    const std::optional<QString>& command = request.context.requestedCommand;
    if (!command)
        return {};
    const bool commandFits = capability == AgentJITCapability::list
                                 ? (*command == QStringLiteral("list") || *command == QStringLiteral("exec"))
                                 : *command == QStringLiteral("exec");
    if (!commandFits || !m_config.agentJITGrantAuthorizer)
        return {};
    const std::optional<AgentJITCallerFingerprint> fingerprint =
        AgentJITCallerContext::callerFingerprint(request, caller);
    if (!fingerprint)
        return {};
    return m_config.agentJITGrantAuthorizer->useGrantsForCaller(capability, *fingerprint, now());
}

XPCRequestHandler::AutomationListDecision XPCRequestHandler::automationListDecision(const BridgeRequest& request) const
{
    AutomationListDecision decision;
    if (!request.context.automationCredentialID)
        return decision;
    decision.kind = AutomationListDecision::Kind::refused;
    const CredentialLookupProvider lookup = m_config.automationCredentialLookupProvider;
    if (!lookup) {
        decision.message = QStringLiteral("Automation credential could not be validated.");
        return decision;
    }
    const std::optional<QString> machineId =
        m_config.currentMachineIdProvider ? m_config.currentMachineIdProvider() : std::nullopt;
    try {
        const AutomationCredentialLookup::CredentialRecord record =
            AutomationAuthorizationPolicy::validateCredential(request, lookup, now(), machineId);
        if (!AutomationCredentialScope::normalize(record.scope)) {
            decision.message = QStringLiteral("Automation credential scope is invalid.");
            return decision;
        }
        decision.kind = AutomationListDecision::Kind::scoped;
        decision.scope = record.scope;
    } catch (const AutomationAuthorizationPolicy::AuthorizationError& error) {
        decision.message = error.message();
    } catch (const std::exception&) {
        decision.message = QStringLiteral("Automation credential could not be validated.");
    }
    return decision;
}

BridgeListPayload XPCRequestHandler::listAccessDecision(const BridgeListPayload& payload, const BridgeRequest& request,
                                                        const std::optional<CallerIdentity>& caller,
                                                        std::optional<QList<AgentJITFolderScope>> listScopes,
                                                        std::optional<QList<AgentJITGrant>> listGrants,
                                                        std::optional<bool> agentFlag)
{
    const bool agent = agentFlag ? *agentFlag : isAgentRequest(request, caller) && !isDirectTerminalRequest(request);
    if (!listScopes) {
        listScopes = QList<AgentJITFolderScope>{};
        if (agent) {
            try {
                listScopes = jitGrantsForList(AgentJITCapability::list, request, caller);
            } catch (const std::exception&) {}
        }
    }
    if (!listGrants) {
        listGrants = QList<AgentJITGrant>{};
        const std::optional<AgentJITCallerFingerprint> fingerprint =
            agent ? AgentJITCallerContext::callerFingerprint(request, caller) : std::nullopt;
        if (fingerprint && m_config.agentJITGrantAuthorizer) {
            try {
                listGrants = m_config.agentJITGrantAuthorizer->activeGrantsForCaller(AgentJITCapability::list,
                                                                                     *fingerprint, now());
            } catch (const std::exception&) {}
        }
    }
    const AutomationListDecision decision = automationListDecision(request);
    // A credential refused here lists nothing: a refused credential is never an unfiltered one.
    if (decision.kind == AutomationListDecision::Kind::refused && listScopes->isEmpty())
        return BridgeListPayload{};
    std::optional<AutomationCredentialScope::Normalized> scope;
    std::optional<EnvironmentAccessScope> environment;
    if (decision.kind == AutomationListDecision::Kind::scoped) {
        scope = AutomationCredentialScope::normalize(decision.scope);
        if (m_config.automationCredentialLookupProvider)
            environment = AutomationAuthorizationPolicy::credentialEnvironmentScope(
                request, m_config.automationCredentialLookupProvider);
    }
    return BridgeListPayloadFilter::filter(payload, request, agent, *listScopes, scope, environment, *listGrants);
}

std::optional<EnvironmentAccessScope> XPCRequestHandler::environmentScopeForJITGrant(const QUuid& grantID) const
{
    if (!m_config.agentJITGrantStore)
        return std::nullopt;
    try {
        for (const AgentJITGrant& grant : m_config.agentJITGrantStore->loadGrants()) {
            if (grant.id == grantID)
                return grant.environmentScope;
        }
    } catch (const std::exception&) {}
    return std::nullopt;
}

void XPCRequestHandler::handleWorkspaceMetadata(const Pending& pending)
{
    listPayloadForRequest(
        pending->request, [this, pending](std::optional<BridgeListPayload> loaded, std::exception_ptr error) {
            if (pending->connectionGone())
                return;
            const BridgeRequest& request = pending->request;
            XPCReply& reply = *pending->reply;
            if (!loaded) {
                sendFailure(reply, request.id, BridgeErrorCode::policyDenied, BridgeListFailureMapper::describe(error));
                return;
            }
            BridgeListPayload payload;
            try {
                payload = BridgeWorkspaceMetadataFilter::validate(*loaded, request);
            } catch (const BridgeWorkspaceMetadataFilter::Failure& failure) {
                sendFailure(reply, request.id, BridgeErrorCode::policyDenied, failure.message());
                return;
            }
            const auto& command = request.context.requestedCommand;
            if (command == BridgeContext::workspaceEnvValidateCommand || command == BridgeContext::workspaceRunCommand)
                askSecretExistence(payload, m_config);
            const auto& workspace = request.context.workspaceContext;
            const QString itemId =
                workspace && workspace->kestrowFolder ? *workspace->kestrowFolder : QStringLiteral("workspace");
            recordAudit(auditRecord(*pending, BridgeRequestType::workspaceMetadata, itemId,
                                    workspace ? std::optional<QString>(workspace->displayName()) : std::nullopt,
                                    QStringLiteral("workspace-metadata")));
            sendSuccess(reply, request.id, payload);
        });
}

} // namespace kestrow
