// The secret reads: OTP codes, passwords, API keys, certificates, notes and SSH keys. All six run
// one pipeline (CLI switch, lookup, item flag, automation credential, agent grant or session,
// approval, secret, audit, reply); each kind supplies only its lookup and its payload.
#include "BridgeHost/requests/XPCRequestHandler.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "BridgeHost/policy/grants/AgentJITCallerContext.h"
#include "BridgeHost/requests/BridgeQueryMatcher.h"
#include "BridgeHost/requests/reads/BridgeSecretReadPayloads.h"
#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "bridge/AgentJITGrantAuthorizer.h"
#include "bridge/RemoteJITApprovalAuthorizationPolicy.h"
#include "core/OTPGenerator.h"
#include "platform/Crypto.h"
#include "platform/ProcessInfo.h"
#include "platform/SettingsStore.h"

#include <cmath>
#include <variant>

namespace kestrow {

namespace {

// Turns a caught exception into the text appended after a kind's failure prefix. The cast to Error
// comes first so that its ready QString message is used, and what() is the fallback for other
// exceptions, decoded as UTF-8.
QString describe(const std::exception& error)
{
    if (const auto* coded = dynamic_cast<const Error*>(&error))
        return coded->message();
    return QString::fromUtf8(error.what());
}

// Builds the refusal for an item whose CLI flag is off. It names the item, so run() can send it
// only after the lookup has produced a label.
QString cliDisabledText(const QString& label)
{
    return QStringLiteral("CLI access is disabled for '") + label +
           QStringLiteral("'. Enable it in the Kestrow app under item settings.");
}

// Separates "nothing stored" from other keychain failures. optionalSecret() relies on this to
// treat a missing certificate key or SSH passphrase as absent while still failing on, for example,
// a keychain that cannot be read.
bool isItemNotFound(const KeychainError& error)
{
    return error.code() == KeychainErrorCode::itemNotFound;
}

// Appended to a kind's prefix, giving for example "Failed to retrieve password: The stored secret
// is not valid UTF-8 text".
const QString kNotUTF8 = QStringLiteral("The stored secret is not valid UTF-8 text");

} // namespace

// The pipeline of one secret read, run on the main thread for a decoded request.
class XPCRequestHandlerSecretReads final {
public:
    using Refusal = XPCRequestHandler::Refusal;
    // Sends the success reply with the session fields of a new session (none otherwise).
    using Sender = std::function<void(XPCReply&, const QUuid& requestId, const std::optional<BridgeSession>&)>;
    // Reads the secret: the reply to send, or the failure.
    using Serve = std::function<std::variant<Refusal, Sender>()>;

    // What distinguishes one kind from another in the shared pipeline. The getters fill it by
    // position, so a new member in the middle shifts the values after it, and swapping the two
    // trailing flags still compiles. In those flags, passwords and API keys use true and true,
    // certificates and notes false and true, OTP true and false, SSH keys false and false.
    struct Spec {
        KestrowBridgeXPCProtocol::Method method;
        BridgeRequestType type;
        QString noun;          // the automation gate's and the decision's kind word
        QString field;         // the approval's field
        QString promptPrefix;  // followed by the item's label
        QString notFound;      // no single match
        QString failurePrefix; // followed by the failure's description
        bool nativeHostException = false;
        bool execGrants = false; // agents may read through an exec grant
    };

    // The matched item as the gates see it: metadata only, with the secret still unread behind
    // serve. A lookup has to copy isCliEnabled from its record, because the default of true would
    // let a disabled item pass the item flag.
    struct Found {
        QUuid id;
        QString label; // name in texts, prompts and the audit record
        bool isCliEnabled = true;
        std::optional<QString> folderPath;
        QStringList environments;
        std::optional<Refusal> invalid; // a record no read can serve (refused before any gate)
        Serve serve;
    };
    using Lookup = std::function<std::variant<Refusal, Found>(const QString& query, BridgeSecretReadStores&)>;

    // Entry point shared by the getters. Decoding and the SSH and CI refusal happen on the calling
    // thread; everything that touches settings, stores or approval is handed to the main thread
    // through run().
    static void start(XPCRequestHandler& handler, const QByteArray& bytes, XPCRequestHandler::Reply reply, Spec spec,
                      Lookup lookup)
    {
        // The reply is shared because it is used here for early refusals and later by the pending
        // request, which can outlive this call while an approval is open.
        auto out = std::make_shared<XPCReply>(std::move(reply));
        std::optional<BridgeRequest> request = handler.decodeRequest(bytes, spec.method, *out);
        // A bare return is enough here: both helpers were handed the reply, so a request stopped
        // by them is theirs to answer.
        if (!request || handler.refuseSSHAndCI(*request, *out))
            return;
        // The request is moved into the pending object, so from here on it must be read through
        // pending->request and not through the local optional.
        const XPCRequestHandler::Pending pending = handler.beginRequest(std::move(*request), out);
        XPCRequestHandler* self = &handler;
        // The closure owns its spec and lookup, since the getter that built them may have returned
        // before it runs. The handler is held as a plain pointer and therefore has to outlive the
        // queued work.
        handler.runOnMainThread(pending, [self, pending, spec = std::move(spec), lookup = std::move(lookup)] {
            run(*self, pending, spec, lookup);
        });
    }

private:
    // Sends a failure under the id of the pending request. It does not stop the pipeline, so each
    // call has to be followed by a return or a second reply could be sent.
    static void fail(const XPCRequestHandler::Pending& pending, BridgeErrorCode code, const QString& message)
    {
        XPCRequestHandler::sendFailure(*pending->reply, pending->request.id, code, message);
    }

    // Tells whether the caller's parent process is the configured native host executable. It
    // answers false whenever a fact is missing: no configured path, no caller identity, no parent,
    // or a path or start time the system does not give.
    static bool isInstalledNativeHost(const XPCRequestHandler& handler, const std::optional<CallerIdentity>& caller)
    {
        const QString& installed = handler.m_config.nativeHostExecutablePath;
        if (installed.isEmpty() || !caller || !caller->parentProcess)
            return false;
        const auto parent = static_cast<pid_t>(caller->parentProcess->pid);
        // The path is asked of the running process by pid and must equal the configured one
        // exactly, so another spelling of the same location does not match.
        const std::optional<QString> path = ProcessInfo::executablePath(parent);
        if (!path || *path != installed)
            return false;
        // A parent that started after its child holds a reused pid: not the caller's parent.
        const std::optional<std::uint64_t> parentStart = ProcessInfo::startTime(parent);
        const std::optional<std::uint64_t> callerStart = ProcessInfo::startTime(static_cast<pid_t>(caller->pid));
        // Equal start times pass, because a parent may start its child within one tick of the
        // clock. With a caller started at 250, a parent started at 100 is accepted and one started
        // at 300 is not.
        return parentStart && callerStart && *parentStart <= *callerStart;
    }

    // Walks the gates from the broadest to the most specific and ends in exactly one of fail(),
    // finish(), approve() or a reply already sent by the automation gate. The secret is not read
    // here: that waits for finish(), after the gates have agreed.
    static void run(XPCRequestHandler& handler, const XPCRequestHandler::Pending& pending, const Spec& spec,
                    const Lookup& lookup)
    {
        const BridgeRequest& request = pending->request;
        // The switch, the session lifetime and the keychain's sync switch are read from one look
        // at the settings file; the next request looks again.
        const SettingsStore::LookOncePerScope settingsLook;
        if (!handler.isCLIAccessEnabled()) {
            fail(pending, BridgeErrorCode::policyDenied, QStringLiteral("CLI access is disabled"));
            return;
        }
        // Only a denial is acted on at this point. Any other decision is dropped, because whether
        // a session can be reused is settled later in accessDecision(), once the item is known.
        if (!spec.execGrants) {
            // Codes and SSH keys are never served to an agent: decided before any store is read.
            const auto decision = handler.secretReadApprovalDecision(request, spec.noun, pending->caller);
            if (decision.kind == XPCRequestHandler::SecretReadApprovalDecision::Kind::denied) {
                fail(pending, decision.code, decision.message);
                return;
            }
        }
        // Borrowed from the configuration for the duration of the lookup. The serve closures copy
        // the secret store member they need, so they do not refer back to this object after run()
        // returns.
        BridgeSecretReadStores* stores = handler.m_config.secretReadStores.get();
        if (!stores) {
            fail(pending, BridgeErrorCode::appUnavailable, QStringLiteral("The vault is not available"));
            return;
        }
        // The lookup has to precede the remaining gates because they depend on the record: its CLI
        // flag, folder and environments. It loads metadata, and its refusals cover a failed
        // listing, no match and several matches.
        std::variant<Refusal, Found> looked = lookup(request.query, *stores);
        if (const auto* refusal = std::get_if<Refusal>(&looked)) {
            fail(pending, refusal->code, refusal->message);
            return;
        }
        // Moved into shared ownership because the approval callback needs the item, including its
        // serve closure, and may run after this function has returned.
        auto found = std::make_shared<Found>(std::move(std::get<Found>(looked)));

        // A CLI-disabled item is served only to the installed native host, and only with the
        // user's approval each time.
        bool approvalRequired = false;
        if (!found->isCliEnabled) {
            // The conditions are ordered by cost: a kind without the exception stops at its flag,
            // and the process lookups of the last check run only when the first two hold.
            const bool nativeHost = spec.nativeHostException &&
                                    XPCRequestHandler::allowsItemAccess(false, request, pending->caller) &&
                                    isInstalledNativeHost(handler, pending->caller);
            if (!nativeHost) {
                fail(pending, BridgeErrorCode::policyDenied, cliDisabledText(found->label));
                return;
            }
            // From here on this flag overrides the shortcuts below. Even an accepted automation
            // credential or a live session leads to the approval prompt for this item.
            approvalRequired = true;
        }
        // Checked after the item flag, so a disabled item is reported as disabled first, and
        // before the automation gate and the prompt, so nobody is asked to approve a read that
        // cannot succeed.
        if (found->invalid) {
            fail(pending, found->invalid->code, found->invalid->message);
            return;
        }

        // The gate has three kinds of outcome here: it replied itself and the read is over, it
        // allowed the read, or it did not decide and the session, grant and approval steps follow.
        // The folder and environments let it judge the credential against this item.
        const auto gate = handler.enforceAutomationCredential(request, found->folderPath, found->environments,
                                                              spec.noun, *pending->reply);
        if (gate == XPCRequestHandler::AutomationGateResult::replied)
            return;
        // The credential replaces the user's approval, so no session is opened and the reply
        // carries no session fields. The audit record names "automation" as the approver.
        if (gate == XPCRequestHandler::AutomationGateResult::allowed && !approvalRequired) {
            finish(handler, pending, spec, found, QStringLiteral("automation"), std::nullopt, std::nullopt);
            return;
        }
        // Skipped for a disabled item, whose approval may not be replaced by a session or a grant.
        if (!approvalRequired) {
            const std::optional<XPCRequestHandler::SecretReadApprovalDecision> decision =
                accessDecision(handler, pending, spec, *found);
            if (decision) {
                if (decision->kind == XPCRequestHandler::SecretReadApprovalDecision::Kind::denied) {
                    fail(pending, decision->code, decision->message);
                    return;
                }
                // Reached with a reused session or an agent's grant. The grant id is set in the
                // second case only and goes into the audit record; no session is passed on because
                // none was opened by this request.
                if (!decision->needsApproval) {
                    finish(handler, pending, spec, found, decision->approvedBy, decision->agentJITGrantID,
                           std::nullopt);
                    return;
                }
            }
        }
        // Two ways lead here: a disabled item read through the native host, or an enabled one for
        // which accessDecision() found no live session and asked for approval.
        approve(handler, pending, spec, found);
    }

    // The gate after the automation credential: a live session, an agent's exec grant, or none
    // (approval needed). Codes and SSH keys were decided at the start and only reuse sessions.
    static std::optional<XPCRequestHandler::SecretReadApprovalDecision> accessDecision(
        XPCRequestHandler& handler, const XPCRequestHandler::Pending& pending, const Spec& spec, const Found& found)
    {
        using Decision = XPCRequestHandler::SecretReadApprovalDecision;
        const BridgeRequest& request = pending->request;
        // Wrapped in a lambda so that the session is looked at only on the branch that can use it.
        // An agent that needs a grant never reaches it, so a live session does not stand in for
        // the grant.
        const auto sessionAccepted = [&] { return handler.acceptsSession(request); };
        // A direct terminal request takes this path whatever the agent check says, so it is not
        // asked: it would look at the session a second time.
        if (!spec.execGrants || XPCRequestHandler::isDirectTerminalRequest(request) ||
            !handler.isAgentRequest(request, pending->caller)) {
            if (sessionAccepted())
                return Decision::allowed(QStringLiteral("session"), false);
            // Allowed here means the request may go on, not that it is approved: the second
            // argument asks for approval, and run() then calls approve(). The attribution in this
            // decision is not used on that path, where the verdict supplies its own.
            return Decision::allowed(QStringLiteral("biometric"), true);
        }
        const auto& command = request.context.requestedCommand;
        // An agent has to come through the exec command. For other commands the denial uses the
        // text made for that command when there is one, and the general sentence otherwise.
        if (command != QStringLiteral("exec"))
            return Decision::denied(
                BridgeErrorCode::policyDenied,
                XPCRequestHandler::agentJITDenialMessage(command).value_or(QStringLiteral(
                    "Agent secret reads are only allowed through kestrow exec with a valid JIT grant.")));
        // One answer for all the ways a grant can be missing below: no caller fingerprint, no
        // authorizer, no matching grant, or an authorizer that throws. None of them falls back to
        // the approval prompt.
        const Decision refused = Decision::denied(
            BridgeErrorCode::policyDenied,
            QStringLiteral("Agent exec secret reads require a valid JIT preflight grant for this item scope."));
        const std::optional<AgentJITCallerFingerprint> fingerprint =
            AgentJITCallerContext::callerFingerprint(request, pending->caller);
        if (!fingerprint || !handler.m_config.agentJITGrantAuthorizer)
            return refused;
        try {
            // The grant is matched on capability, the item's folder and environments, the caller's
            // fingerprint and the current time, so a grant obtained for other items or by another
            // caller does not carry over.
            const std::optional<AgentJITGrant> grant = handler.m_config.agentJITGrantAuthorizer->authorizeItemAccess(
                AgentJITCapability::exec, found.folderPath, found.environments, *fingerprint, handler.now());
            if (!grant)
                return refused;
            // No approval is needed now because the grant is the permission. Its id travels
            // through run() to finish(), which ties the audit record to it.
            return Decision::allowed(QStringLiteral("jit"), false, grant->id);
        } catch (const std::exception&) {
            // An error while checking counts as no grant, so a failing authorizer closes access
            // instead of letting the exception leave the main thread task.
            return refused;
        }
    }

    // Asks the user and continues in a callback. An allowed verdict opens a session and goes on to
    // finish(); anything else is audited and refused. The callback owns what it needs through
    // pending, spec and found, because the caller's references may be gone by then.
    static void approve(XPCRequestHandler& handler, const XPCRequestHandler::Pending& pending, const Spec& spec,
                        const std::shared_ptr<Found>& found)
    {
        XPCRequestHandler* self = &handler;
        // The prompt is the kind's prefix, the label and the folder text. For a password labelled
        // Mail it begins "Allow CLI to access password for Mail", so the prefix has to end with a
        // space.
        handler.askApproval(
            pending, spec.promptPrefix + found->label + XPCRequestHandler::inFolderText(found->folderPath),
            found->label, [self, pending, spec, found](RemoteJITApprovalOutcome outcome) {
                // The outcome is not trusted directly: the policy decides whether it counts for
                // this type of request and gives the attribution written to the audit record in
                // both cases.
                const auto verdict = RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, spec.type, {});
                if (verdict.kind != RemoteJITApprovalAuthorizationPolicy::Result::Kind::allowed) {
                    // A refusal is recorded as well, before the failure is sent. The secret has
                    // not been read at this point, so this uses the plain recordAudit() and not
                    // the variant that guards a disclosure.
                    self->recordAudit(self->auditRecord(*pending, spec.type,
                                                        BridgeQueryMatcher::identifierText(found->id), found->label,
                                                        verdict.attribution));
                    fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                    return;
                }
                // The session is opened before the secret is read because its token and expiry go
                // out in the same reply. finish() therefore takes over the duty of ending it when
                // the read fails.
                const XPCRequestHandler::OpenedSession opened = self->openSession(*pending, self->cliSessionTTL());
                if (opened.failed) {
                    fail(pending, BridgeErrorCode::appUnavailable, QStringLiteral("Session creation failed"));
                    return;
                }
                finish(*self, pending, spec, found, verdict.attribution, std::nullopt, opened.session);
            });
    }

    // The last stage for all ways of being allowed: read the secret, write the audit record, then
    // reply. Keeping this order means a failed read is not recorded as a disclosure, and no secret
    // leaves before its record. At most one of the grant id and the session is set.
    static void finish(XPCRequestHandler& handler, const XPCRequestHandler::Pending& pending, const Spec& spec,
                       const std::shared_ptr<Found>& found, const QString& approvedBy,
                       const std::optional<QUuid>& grantID, const std::optional<BridgeSession>& session)
    {
        // The first moment the secret is read. Success gives a Sender that already holds the
        // payload, so nothing has been sent yet and the audit step can still stop it.
        std::variant<Refusal, Sender> served = found->serve();
        if (const auto* refusal = std::get_if<Refusal>(&served)) {
            // Nobody saw the secret: the session opened for this approval must not outlive it
            // unseen.
            if (session)
                handler.endOpenedSession(pending->request, session->sessionToken);
            fail(pending, refusal->code, refusal->message);
            return;
        }
        BridgeAuditRecord record = handler.auditRecord(
            *pending, spec.type, BridgeQueryMatcher::identifierText(found->id), found->label, approvedBy);
        // For a grant the record also stores the environment scope, looked up by the grant's id,
        // so the entry shows under which scope the agent was allowed.
        if (grantID) {
            record.agentJITGrantID = grantID;
            record.environmentScope = handler.environmentScopeForJITGrant(*grantID);
        }
        // When this returns false the secret is withheld and nothing more is sent from here. The
        // call gets the pending request and the session so that it can deal with both.
        if (!handler.recordAuditBeforeSecret(pending, record, session))
            return;
        std::get<Sender>(served)(*pending->reply, pending->request.id, session);
    }

public:
    // --- The kinds -----------------------------------------------------------------------------

    template <typename Payload>
    static Sender sender(Payload payload)
    {
        // Hides the payload's type behind one signature, so the pipeline handles all kinds alike.
        // The payload must be copyable, as std::function requires. Token and expiry come from the
        // same session and are therefore both present or both absent.
        return [payload = std::move(payload)](XPCReply& reply, const QUuid& id, const std::optional<BridgeSession>& s) {
            XPCRequestHandler::sendSuccess(reply, id, payload,
                                           s ? std::optional<QString>(s->sessionToken) : std::nullopt,
                                           s ? std::optional<QDateTime>(s->expiresAt) : std::nullopt);
        };
    }

    // Copies the access attributes the gates need from a record. The label is passed separately
    // because notes are named by their title and others by their name. invalid and serve stay
    // empty, and the caller has to set serve before returning the result.
    template <typename Metadata>
    static Found foundOf(const Metadata& record, QString label)
    {
        Found found;
        found.id = record.id;
        found.label = std::move(label);
        found.isCliEnabled = record.isCliEnabled;
        found.folderPath = record.folderPath;
        found.environments = record.environments;
        return found;
    }

    // The one record a query names. For passwords and API keys the candidates include the
    // snapshot's entries, but only a record the keychain metadata holds is served, with the access
    // attributes the keychain says.
    template <typename Metadata>
    static std::variant<Refusal, Metadata> find(const QString& query,
                                                const BridgeSecretReadStores::Listing<Metadata>& listing,
                                                const QString& notFound)
    {
        // The prepared keys yield positions in listing.candidates, so keys and candidates must
        // stay in the same order; otherwise a match would name a different item.
        const BridgeQueryMatcher::Outcome outcome = BridgeQueryMatcher::matchPrepared(query, *listing.keys);
        // Two items that match equally well are not "no item": the caller can name one of them.
        if (outcome.kind == BridgeQueryMatcher::Outcome::Kind::ambiguous)
            return Refusal{BridgeErrorCode::multipleMatches, XPCRequestHandler::multipleMatchesText()};
        if (outcome.kind != BridgeQueryMatcher::Outcome::Kind::unique)
            return Refusal{BridgeErrorCode::notFound, notFound};
        const qsizetype at = outcome.indices.first();
        const QUuid& id = listing.candidates[at].id;
        // The candidates begin with the records in their order, so the match's position names
        // its record whenever that one holds the same id; otherwise (a snapshot entry) look.
        if (at < listing.records.size() && listing.records[at].id == id)
            return listing.records[at];
        // Covers a candidate whose position does not line up with a record. With records A, B and
        // candidates A, B, C, a match at 1 returns B directly, while a match at 2 lies past the
        // records and is searched for by id.
        for (const Metadata& record : listing.records) {
            if (record.id == id)
                return record;
        }
        // A candidate without a keychain record ends here. The caller gets the same text as for no
        // match, so the reply does not reveal that the name was known elsewhere.
        return Refusal{BridgeErrorCode::notFound, notFound};
    }
};

using Reads = XPCRequestHandlerSecretReads;
using Refusal = XPCRequestHandler::Refusal;
using Served = std::variant<Refusal, Reads::Sender>;
using Looked = std::variant<Refusal, Reads::Found>;

namespace {

// Shortens the most frequent refusal. Failed loads and undecodable secrets use this code too, so
// the message, not the code, tells them apart from an item that does not exist.
Refusal notFound(const QString& message)
{
    return Refusal{BridgeErrorCode::notFound, message};
}

// Runs a listing and turns an exception into a refusal, so a failing store becomes a reply. The
// list type is deduced from the loader, which is why callers take the second alternative by index
// with std::get<1>.
template <typename Load>
auto loadList(Load load, const QString& prefix) -> std::variant<Refusal, decltype(load())>
{
    try {
        return load();
    } catch (const std::exception& error) {
        return notFound(prefix + describe(error));
    }
}

// The text of required secret bytes: valid UTF-8, or the read fails (these payloads have no
// base64 form, and an empty secret would pass for a real one).
std::variant<Refusal, QString> requiredText(QByteArray bytes, const QString& prefix)
{
    // The bytes are wiped right after decoding and before the result is tested, so valid and
    // invalid text leave by the same cleanup. Callers move their bytes in, which puts the wipe
    // here and not at each call.
    std::optional<QString> text = BridgeSecretText::utf8(bytes);
    crypto::secureWipe(bytes);
    if (!text)
        return notFound(prefix + kNotUTF8);
    return *text;
}

// A secret whose absence is allowed: only "item not found" means absent; any other keychain
// failure fails the read rather than answering without it.
std::variant<Refusal, std::optional<QByteArray>> optionalSecret(const std::function<QByteArray()>& load,
                                                                const QString& prefix)
{
    // There are three results: a value, an empty optional for an absent secret, and a refusal. The
    // KeychainError handler has to stand before the general one, which could otherwise catch it
    // and turn an absent secret into a failure.
    try {
        return std::optional<QByteArray>(load());
    } catch (const KeychainError& error) {
        if (isItemNotFound(error))
            return std::optional<QByteArray>();
        return notFound(prefix + error.message());
    } catch (const std::exception& error) {
        return notFound(prefix + describe(error));
    }
}

} // namespace

// Supplies the password lookup and payload. A disabled password can still be read through the
// installed native host with approval, and an agent can read one under an exec grant.
void XPCRequestHandler::getPassword(const QByteArray& request, Reply reply)
{
    const QString prefix = QStringLiteral("Failed to retrieve password: ");
    const QString missing = QStringLiteral("No matching password found");
    Reads::start(*this, request, std::move(reply),
                 {Method::getPassword, BridgeRequestType::getPassword, QStringLiteral("password"),
                  QStringLiteral("password"), QStringLiteral("Allow CLI to access password for "), missing, prefix,
                  true, true},
                 [prefix, missing](const QString& query, BridgeSecretReadStores& stores) -> Looked {
                     // The listing is loaded anew for each request, so a changed CLI flag, folder
                     // or environment takes effect on the next read.
                     auto live = loadList([&] { return stores.passwords(); }, prefix);
                     if (auto* refusal = std::get_if<Refusal>(&live))
                         return *refusal;
                     auto match = Reads::find(query, std::get<1>(live), missing);
                     if (auto* refusal = std::get_if<Refusal>(&match))
                         return *refusal;
                     // Copied out of the match because the serve closure captures the record and
                     // may run long after this lookup has ended, for example when the user takes a
                     // while to approve.
                     const PasswordMetadata record = std::get<PasswordMetadata>(match);
                     Reads::Found found = Reads::foundOf(record, record.name);
                     // Runs in finish(), not during the lookup. Until then the password stays in
                     // the keychain, so a request refused by a gate or by the user never loads it.
                     found.serve = [record, secrets = stores.vaultSecrets, prefix]() -> Served {
                         QByteArray bytes;
                         try {
                             bytes = secrets->loadPassword(record.id);
                         } catch (const std::exception& error) {
                             return notFound(prefix + describe(error));
                         }
                         auto text = requiredText(std::move(bytes), prefix);
                         if (auto* refusal = std::get_if<Refusal>(&text))
                             return *refusal;
                         // The payload is filled by position, so the order of these values has to
                         // follow the struct. Apart from the secret text, they come from the
                         // metadata captured at lookup time.
                         return Reads::sender(PasswordPayload{BridgeQueryMatcher::identifierText(record.id),
                                                              record.name, record.username, std::get<QString>(text),
                                                              record.website, record.notes, record.createdAt,
                                                              record.modifiedAt, record.isFavorite});
                     };
                     return found;
                 });
}

// Follows the same steps and flags as passwords. The kind word given to the automation gate is
// "api-key", with a hyphen, while the texts for people say "API key".
void XPCRequestHandler::getAPIKey(const QByteArray& request, Reply reply)
{
    const QString prefix = QStringLiteral("Failed to retrieve API key: ");
    const QString missing = QStringLiteral("No matching API key found");
    Reads::start(*this, request, std::move(reply),
                 {Method::getAPIKey, BridgeRequestType::getAPIKey, QStringLiteral("api-key"), QStringLiteral("key"),
                  QStringLiteral("Allow CLI to access API key for "), missing, prefix, true, true},
                 [prefix, missing](const QString& query, BridgeSecretReadStores& stores) -> Looked {
                     auto live = loadList([&] { return stores.apiKeys(); }, prefix);
                     if (auto* refusal = std::get_if<Refusal>(&live))
                         return *refusal;
                     auto match = Reads::find(query, std::get<1>(live), missing);
                     if (auto* refusal = std::get_if<Refusal>(&match))
                         return *refusal;
                     const APIKeyMetadata record = std::get<APIKeyMetadata>(match);
                     Reads::Found found = Reads::foundOf(record, record.name);
                     // The key has to be valid UTF-8 text. Bytes that are not are reported as a
                     // failed read, since this payload has no encoded form in which they could be
                     // sent.
                     found.serve = [record, secrets = stores.vaultSecrets, prefix]() -> Served {
                         QByteArray bytes;
                         try {
                             bytes = secrets->loadAPIKey(record.id);
                         } catch (const std::exception& error) {
                             return notFound(prefix + describe(error));
                         }
                         auto text = requiredText(std::move(bytes), prefix);
                         if (auto* refusal = std::get_if<Refusal>(&text))
                             return *refusal;
                         return Reads::sender(APIKeyPayload{BridgeQueryMatcher::identifierText(record.id), record.name,
                                                            std::get<QString>(text), record.website, record.notes,
                                                            record.createdAt, record.modifiedAt, record.isFavorite});
                     };
                     return found;
                 });
}

// Certificates have no native host exception, so one with its CLI flag off is refused outright.
// Agents can read them under an exec grant.
void XPCRequestHandler::getCertificate(const QByteArray& request, Reply reply)
{
    const QString prefix = QStringLiteral("Failed to retrieve certificate: ");
    const QString missing = QStringLiteral("No matching certificate found");
    Reads::start(
        *this, request, std::move(reply),
        {Method::getCertificate, BridgeRequestType::getCertificate, QStringLiteral("certificate"),
         QStringLiteral("certificate"), QStringLiteral("Allow CLI to access certificate for "), missing, prefix, false,
         true},
        [prefix, missing](const QString& query, BridgeSecretReadStores& stores) -> Looked {
            auto live = loadList([&] { return stores.certificates(); }, prefix);
            if (auto* refusal = std::get_if<Refusal>(&live))
                return *refusal;
            auto match = Reads::find(query, std::get<1>(live), missing);
            if (auto* refusal = std::get_if<Refusal>(&match))
                return *refusal;
            const CertificateMetadata record = std::get<CertificateMetadata>(match);
            Reads::Found found = Reads::foundOf(record, record.name);
            // Reads up to two secrets under one approval: the certificate, which must exist, and
            // its private key, which may be absent. Any failure on either one refuses the whole
            // read, so no partial answer goes out.
            found.serve = [record, secrets = stores.vaultSecrets, prefix]() -> Served {
                QByteArray certificate;
                try {
                    // Certificate and key are stored under the same record id and differ in the
                    // account prefix alone, so mixing up the prefixes would return one in place of
                    // the other.
                    certificate =
                        secrets->load(VaultKeychainStore::account(VaultKeychainStore::kCertificatePrefix, record.id));
                } catch (const std::exception& error) {
                    return notFound(prefix + describe(error));
                }
                // An absent key is a normal case, for example when only the certificate was
                // imported. A keychain error of another sort must not look like that, or the
                // caller would be told that no key exists.
                auto key = optionalSecret(
                    [&] {
                        return secrets->load(
                            VaultKeychainStore::account(VaultKeychainStore::kCertificateKeyPrefix, record.id));
                    },
                    prefix);
                if (auto* refusal = std::get_if<Refusal>(&key))
                    return *refusal;
                std::optional<QByteArray> keyBytes = std::get<std::optional<QByteArray>>(key);
                // Both values go out as text when they can and as base64 otherwise, so binary
                // contents can be read too, unlike passwords. A missing key leaves its field empty
                // instead of sending an empty string.
                CertificatePayload payload{BridgeQueryMatcher::identifierText(record.id),
                                           record.name,
                                           BridgeSecretText::textOrBase64(certificate),
                                           keyBytes ? std::optional<QString>(BridgeSecretText::textOrBase64(*keyBytes))
                                                    : std::nullopt,
                                           record.issuer,
                                           record.subject,
                                           record.expirationDate,
                                           record.notes,
                                           record.createdAt,
                                           record.modifiedAt,
                                           record.isFavorite};
                if (keyBytes)
                    crypto::secureWipe(*keyBytes);
                return Reads::sender(std::move(payload));
            };
            return found;
        });
}

// Notes carry no native host exception, but an agent's exec grant can cover them. The texts name a
// note by its title.
void XPCRequestHandler::getNote(const QByteArray& request, Reply reply)
{
    const QString prefix = QStringLiteral("Failed to retrieve note: ");
    const QString missing = QStringLiteral("No matching note found");
    Reads::start(*this, request, std::move(reply),
                 {Method::getNote, BridgeRequestType::getNote, QStringLiteral("note"), QStringLiteral("content"),
                  QStringLiteral("Allow CLI to access secure note for "), missing, prefix, false, true},
                 [prefix, missing](const QString& query, BridgeSecretReadStores& stores) -> Looked {
                     auto live = loadList([&] { return stores.notes(); }, prefix);
                     if (auto* refusal = std::get_if<Refusal>(&live))
                         return *refusal;
                     auto match = Reads::find(query, std::get<1>(live), missing);
                     if (auto* refusal = std::get_if<Refusal>(&match))
                         return *refusal;
                     const SecureNoteMetadata record = std::get<SecureNoteMetadata>(match);
                     Reads::Found found = Reads::foundOf(record, record.title);
                     // An empty optional has no place here: a note without stored content is an
                     // error of the read, because the metadata says the note exists.
                     found.serve = [record, secrets = stores.vaultSecrets, prefix]() -> Served {
                         QByteArray bytes;
                         try {
                             bytes = secrets->loadNote(record.id);
                         } catch (const std::exception& error) {
                             return notFound(prefix + describe(error));
                         }
                         auto text = requiredText(std::move(bytes), prefix);
                         if (auto* refusal = std::get_if<Refusal>(&text))
                             return *refusal;
                         return Reads::sender(NotePayload{BridgeQueryMatcher::identifierText(record.id), record.title,
                                                          std::get<QString>(text), record.createdAt, record.modifiedAt,
                                                          record.isFavorite});
                     };
                     return found;
                 });
}

// Both flags are off: a disabled key has no way through the native host, and an agent is refused
// in run() before the key list is loaded. Without execGrants, the later access step considers a
// live session or approval.
void XPCRequestHandler::getSSH(const QByteArray& request, Reply reply)
{
    const QString prefix = QStringLiteral("Failed to retrieve SSH key: ");
    const QString missing = QStringLiteral("No matching SSH key found");
    Reads::start(*this, request, std::move(reply),
                 {Method::getSSH, BridgeRequestType::getSSH, QStringLiteral("ssh key"), QStringLiteral("ssh"),
                  QStringLiteral("Allow CLI to access SSH key for "), missing, prefix, false, false},
                 [prefix, missing](const QString& query, BridgeSecretReadStores& stores) -> Looked {
                     auto live = loadList([&] { return stores.sshKeys(); }, prefix);
                     if (auto* refusal = std::get_if<Refusal>(&live))
                         return *refusal;
                     auto match = Reads::find(query, std::get<1>(live), missing);
                     if (auto* refusal = std::get_if<Refusal>(&match))
                         return *refusal;
                     const SSHKeyMetadata record = std::get<SSHKeyMetadata>(match);
                     Reads::Found found = Reads::foundOf(record, record.name);
                     // Loads the key pair, then the optional passphrase. Once the pair is loaded,
                     // each way out of this closure has to wipe its second half first, including
                     // the refusals; a new early return must do the same.
                     found.serve = [record, secrets = stores.vaultSecrets, prefix]() -> Served {
                         std::pair<QByteArray, QByteArray> pair;
                         try {
                             pair = secrets->loadSSHKeyPair(record.id);
                         } catch (const std::exception& error) {
                             return notFound(prefix + describe(error));
                         }
                         // A key without a passphrase is valid and gives an empty optional. Other
                         // keychain failures refuse the read, so that a protected key is not
                         // handed out as if it had none.
                         auto stored = optionalSecret([&] { return secrets->loadSSHKeyPassphrase(record.id); }, prefix);
                         if (auto* refusal = std::get_if<Refusal>(&stored)) {
                             crypto::secureWipe(pair.second);
                             return *refusal;
                         }
                         std::optional<QString> passphrase;
                         if (std::optional<QByteArray> bytes = std::get<std::optional<QByteArray>>(stored)) {
                             passphrase = BridgeSecretText::utf8(*bytes);
                             crypto::secureWipe(*bytes);
                             // No base64 form for a passphrase: bytes that are not text fail the read.
                             if (!passphrase) {
                                 // The pair was loaded successfully before the passphrase failed,
                                 // so it has to be cleaned up here although it is never sent.
                                 crypto::secureWipe(pair.second);
                                 return notFound(prefix + kNotUTF8);
                             }
                         }
                         // Each half of the pair is converted on its own, so one may go out as
                         // text and the other as base64. The conversion has to happen before the
                         // wipe that follows.
                         SSHPayload payload{BridgeQueryMatcher::identifierText(record.id),
                                            record.name,
                                            BridgeSecretText::textOrBase64(pair.first),
                                            BridgeSecretText::textOrBase64(pair.second),
                                            record.comment,
                                            record.fingerprint,
                                            record.keyType,
                                            record.approvalPolicy,
                                            record.boundHosts,
                                            record.createdAt,
                                            record.modifiedAt,
                                            record.isFavorite,
                                            passphrase};
                         crypto::secureWipe(pair.second);
                         return Reads::sender(std::move(payload));
                     };
                     return found;
                 });
}

// Returns a current code and its remaining lifetime, not the stored secret. A disabled account can
// be read through the native host with approval, while agents are refused before the accounts are
// loaded.
void XPCRequestHandler::getOTP(const QByteArray& request, Reply reply)
{
    const QString prefix = QStringLiteral("Failed to retrieve account: ");
    const QString missing = QStringLiteral("No matching account found");
    // Copied out of the configuration so that the closures can ask for the time without holding
    // the handler.
    Clock clock = m_config.clock;
    Reads::start(*this, request, std::move(reply),
                 {Method::getOTP, BridgeRequestType::getOTP, QStringLiteral("otp"), QStringLiteral("otp"),
                  QStringLiteral("Allow CLI to access OTP code for "), missing, prefix, true, false},
                 [prefix, missing, clock](const QString& query, BridgeSecretReadStores& stores) -> Looked {
                     auto live = loadList([&] { return stores.accounts(); }, prefix);
                     if (auto* refusal = std::get_if<Refusal>(&live))
                         return *refusal;
                     auto match = Reads::find(query, std::get<1>(live), missing);
                     if (auto* refusal = std::get_if<Refusal>(&match))
                         return *refusal;
                     const AccountMetadata record = std::get<AccountMetadata>(match);
                     // Filled by hand instead of through foundOf(): the label is the issuer, and
                     // folder and environments stay empty. The automation gate and the prompt
                     // therefore see an account without a folder.
                     Reads::Found found;
                     found.id = record.id;
                     found.label = record.issuer;
                     found.isCliEnabled = record.isCliEnabled;
                     // A time-based code of a counter-based account would be a wrong code; an
                     // undefined period has no code at all.
                     if (record.type == OTPType::hotp)
                         found.invalid = Refusal{BridgeErrorCode::invalidRequest,
                                                 QStringLiteral("Counter-based (HOTP) accounts cannot be read through "
                                                                "the CLI. Use the Kestrow app.")};
                     else if (!std::isfinite(record.period) || record.period <= 0)
                         found.invalid = Refusal{BridgeErrorCode::invalidRequest,
                                                 QStringLiteral("The account's code period is invalid.")};
                     // run() refuses a record marked invalid before this can be called, so the
                     // period is finite and above zero here. The division below depends on that,
                     // as fmod with a zero period gives no number.
                     found.serve = [record, secrets = stores.accountSecrets, prefix, clock]() -> Served {
                         QByteArray secret;
                         try {
                             secret = secrets->loadSecret(record.id);
                         } catch (const std::exception& error) {
                             return notFound(prefix + describe(error));
                         }
                         // The time is taken once, after any approval, and used for both the code
                         // and its remaining seconds. Two separate readings could fall on either
                         // side of a period change and pair a code with the wrong lifetime.
                         const QDateTime now = clock ? clock() : QDateTime::currentDateTimeUtc();
                         const QString code =
                             OTPGenerator::generateTOTP(secret, now, record.digits, record.algorithm, record.period);
                         crypto::secureWipe(secret);
                         // An empty code is the generator's sign that it could not work with the
                         // account's settings. It is refused here so that the caller does not
                         // receive a success without a code.
                         if (code.isEmpty())
                             return Refusal{BridgeErrorCode::invalidRequest,
                                            QStringLiteral("The account's code settings are invalid.")};
                         const double seconds = double(now.toMSecsSinceEpoch()) / 1000.0;
                         // Periods are counted from the Unix epoch. With a period of 30 and a time
                         // of 1000000010.5 seconds, 20.5 seconds of the current period have passed
                         // and 9.5 are left. Exactly on a boundary the full 30 are left.
                         const double left = record.period - std::fmod(seconds, record.period);
                         // Rounded down so that the code is not promised for longer than it lasts:
                         // 9.5 becomes 9, and within the final second the result is 0. The expiry
                         // sent below is based on this whole number, so it can lie up to a second
                         // before the real change.
                         const auto remaining = static_cast<qint64>(std::trunc(left));
                         return Reads::sender(OTPPayload{BridgeQueryMatcher::identifierText(record.id), record.issuer,
                                                         record.label, code, remaining, now.addSecs(remaining),
                                                         record.isFavorite});
                     };
                     return found;
                 });
}

} // namespace kestrow
