// The vault writes: the three protocol methods, the gates they share, the add request and the
// automation access approval. Updates, conversions and deletes are in files of their own.
#include "BridgeHost/requests/XPCRequestHandlerWriteFlows.h"
#include "BridgeHost/requests/XPCRequestHandlerWriteKinds.h"

#include "AuthenticatorData/VaultKeychainStoring.h"
#include "BridgeHost/requests/list/BridgeListPayloadFactory.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "BridgeHost/policy/AutomationCredentialApprovals.h"
#include "bridge/APIKeyWritePayload.h"
#include "bridge/AccessCreateApprovalPayload.h"
#include "bridge/AutomationCredentialScope.h"
#include "bridge/CapabilityCommand.h"
#include "bridge/CertificateWritePayload.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordWritePayload.h"
#include "bridge/SSHKeyWritePayload.h"
#include "bridge/VaultFolderWritePayload.h"
#include "bridge/WorkspaceApplyPayload.h"
#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "core/FolderPath.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/SSHKeyTypeDetector.h"
#include "core/Text.h"
#include "platform/Crypto.h"
#include "platform/KeychainStatusSentence.h"

#include <QPointer>
#include <QScopeGuard>

#include <type_traits>

namespace kestrow {

using Flows = XPCRequestHandlerWriteFlows;
using T = BridgeRequestType;

// --- Protocol methods ---------------------------------------------------------------------------

void XPCRequestHandler::addItem(const QByteArray& bytes, Reply reply)
{
    // Shared because the answer usually comes after this call has returned: the main-thread turn
    // and the approval callback both reply through the same object.
    auto shared = std::make_shared<XPCReply>(std::move(reply));
    // The decoder is handed the reply so that it can answer a request it rejects, which is why an
    // empty result just returns below.
    std::optional<BridgeRequest> request = decodeRequest(bytes, Method::addItem, *shared);
    if (!request)
        return;
    // An agent's grant request travels as an add of its own type.
    if (request->type == BridgeRequestType::agentJITPreflight) {
        // Both the request and the reply are moved away here, so nothing after this call may touch
        // them. The return below is required.
        handleAgentJITPreflight(std::move(*request), std::move(shared));
        return;
    }
    // Tested before beginRequest, so a request refused here never becomes a pending one.
    if (refuseSSHAndCI(*request, *shared))
        return;
    // The request now lives in `pending`. The local one has been moved from, so read it through
    // pending->request from here on.
    const Pending pending = beginRequest(std::move(*request), shared);
    // Needs the caller, which is read from the pending request. That is why this refusal comes
    // after beginRequest while the one above comes before it.
    if (const std::optional<Refusal> refusal = agentJITCommandRefusal(pending->request, pending->caller)) {
        sendFailure(*shared, pending->request.id, refusal->code, refusal->message);
        return;
    }
    // `pending` is captured by value and keeps the request and its reply alive until the turn
    // runs. The plain `this` depends on runOnMainThread dropping the call once the handler is
    // gone.
    runOnMainThread(pending, [this, pending] { Flows::handleAdd(*this, pending); });
}

void XPCRequestHandler::updateItem(const QByteArray& bytes, Reply reply)
{
    // Updates and deletes have no agent grant type to branch on, so the common entry serves them
    // whole. Only the method and the final step differ.
    Flows::enter(*this, bytes, Method::updateItem, std::move(reply), &Flows::handleUpdate);
}

void XPCRequestHandler::deleteItem(const QByteArray& bytes, Reply reply)
{
    Flows::enter(*this, bytes, Method::deleteItem, std::move(reply), &Flows::handleDelete);
}

// --- Shared steps -------------------------------------------------------------------------------

void XPCRequestHandlerWriteFlows::enter(H& handler, const QByteArray& bytes, KestrowBridgeXPCProtocol::Method method,
                                        KestrowBridgeXPCProtocol::Reply reply, Handle handle)
{
    auto shared = std::make_shared<XPCReply>(std::move(reply));
    std::optional<BridgeRequest> request = handler.decodeRequest(bytes, method, *shared);
    // The order of the two tests matters: the refusal check dereferences the request, so it may
    // run only when decoding gave one. In both cases the callee has the reply and answers itself.
    if (!request || handler.refuseSSHAndCI(*request, *shared))
        return;
    const Pending pending = handler.beginRequest(std::move(*request), shared);
    if (const std::optional<H::Refusal> refusal = handler.agentJITCommandRefusal(pending->request, pending->caller)) {
        H::sendFailure(*shared, pending->request.id, refusal->code, refusal->message);
        return;
    }
    H* self = &handler;
    // `handle` is a plain function pointer without captured state, so everything the later step
    // needs must travel in the handler and `pending`.
    handler.runOnMainThread(pending, [self, pending, handle] { handle(*self, pending); });
}

bool XPCRequestHandlerWriteFlows::passesSwitchAndBody(H& handler, const Pending& pending, bool needsBody)
{
    // Comes first, so with access switched off the caller hears policyDenied even if the body is
    // missing too.
    if (!handler.isCLIAccessEnabled()) {
        fail(pending, BridgeErrorCode::policyDenied, QStringLiteral("CLI access is disabled"));
        return false;
    }
    // Tests only that a body is present, not what it holds. After a true result with needsBody
    // set, the handlers dereference request.body without looking again, so a new handler that
    // reads the body must pass true.
    if (needsBody && !pending->request.body) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Missing request body"));
        return false;
    }
    return true;
}

bool XPCRequestHandlerWriteFlows::reloadVault(H& handler, const Pending& pending)
{
    // Catches every exception type, because the caller is a main-thread step that must end in a
    // reply. A false result means the failure has been sent and the caller should only return.
    try {
        repository(handler).refreshVaultState();
        return true;
    } catch (...) {
        fail(pending, BridgeErrorCode::invalidRequest,
             QStringLiteral("Failed to load items: ") + describe(std::current_exception()));
        return false;
    }
}

void XPCRequestHandlerWriteFlows::fail(const Pending& pending, BridgeErrorCode code, const QString& message)
{
    H::sendFailure(*pending->reply, pending->request.id, code, message);
}

void XPCRequestHandlerWriteFlows::succeed(const Pending& pending, const QString& id, const QString& message,
                                          const H::ApprovalResult& approval)
{
    // The session token and its expiry travel with the success reply. This is how the caller
    // learns of a session that the approval opened; without one, both are empty.
    pending->reply->send(encodeWriteSuccessReply(pending->request.id, WriteResultPayload{id, message},
                                                 approval.sessionToken, approval.sessionExpiresAt),
                         std::nullopt);
}

void XPCRequestHandlerWriteFlows::succeedAudited(H& handler, const Pending& pending, const QString& id,
                                                 const QString& name, const QString& message,
                                                 const H::ApprovalResult& approval)
{
    // The change moved the keychain's change counter past the kept listing, which no list can
    // be answered from again: it is let go now rather than held until the next list.
    handler.m_keptListPayload.reset();
    handler.recordAudit(handler.auditRecord(*pending, pending->request.type, id, name, approval.approvedBy));
    // The record's commit synced the change with it; only a record that failed leaves it owed.
    if (!settleChange(handler, pending, approval))
        return;
    // Sending runs the step that holdAnnouncements put on the reply. If the held snapshot fails
    // there, the caller receives that failure instead of this success.
    succeed(pending, id, message, approval);
}

void XPCRequestHandlerWriteFlows::holdAnnouncements(H& handler, const Pending& pending,
                                                    const H::ApprovalResult& approval, const QString& failurePrefix)
{
    const std::shared_ptr<VaultRepositoryProviding>& vault = handler.m_config.repository;
    // There is nothing to hold without a repository, and nothing to hold for once the reply has
    // gone. A reply that already has a settling step keeps it, so a second change within one
    // request does not hold the announcements twice.
    if (!vault || pending->reply->isSent() || pending->reply->settles())
        return;
    // Has to happen before the change runs, since a change made earlier would announce itself at
    // once. The step registered below is its counterpart and releases what was held.
    vault->holdAnnouncements();
    // Weak: the reply belongs to the request, which must not keep itself, the vault or the
    // handler alive.
    pending->reply->settleBeforeSending([vault = std::weak_ptr<VaultRepositoryProviding>(vault),
                                         request = std::weak_ptr<H::PendingRequest>(pending),
                                         self = QPointer<H>(&handler), approval, failurePrefix] {
        // With the vault gone there are no announcements left to settle, and the reply goes out as
        // it is.
        const std::shared_ptr<VaultRepositoryProviding> repository = vault.lock();
        if (!repository)
            return;
        try {
            repository->settleAnnouncements();
        } catch (...) {
            // A reply let go unsent has no one to tell.
            const std::shared_ptr<H::PendingRequest> held = request.lock();
            // Both can be gone by now: the lock gives null once the request has been let go, and
            // the QPointer becomes null when the handler is destroyed. failWrite needs both of
            // them.
            if (held && self)
                failWrite(*self, held, approval, failurePrefix, describe(std::current_exception()));
        }
    });
}

bool XPCRequestHandlerWriteFlows::settleChange(H& handler, const Pending& pending, const H::ApprovalResult& approval)
{
    // Without a store, changing() ran the change directly and deferred nothing, so there is no
    // sync to make up for.
    Keychain* store = handler.m_config.changeStore.get();
    if (!store)
        return true;
    const OSStatus status = store->syncDeferred();
    if (status == errSecSuccess)
        return true;
    // Seen by every reader, but not known to be on disk: not reported as done.
    endNewSession(handler, pending, approval);
    fail(pending, BridgeErrorCode::invalidRequest,
         QStringLiteral("The change could not be stored durably: ") + keychainStatusSentence(status));
    return false;
}

void XPCRequestHandlerWriteFlows::endNewSession(H& handler, const Pending& pending, const H::ApprovalResult& approval)
{
    // The token is set only when this approval opened a session. A session that existed before the
    // request leaves it empty and so survives the failed write.
    if (approval.sessionToken)
        handler.endOpenedSession(pending->request, *approval.sessionToken);
}

void XPCRequestHandlerWriteFlows::failWrite(H& handler, const Pending& pending, const H::ApprovalResult& approval,
                                            const QString& prefix, const QString& description)
{
    // What the failed change did store is made durable before the caller hears of it.
    if (Keychain* store = handler.m_config.changeStore.get())
        store->syncDeferred();
    // Comes before the reply, so the session is already being ended when the caller learns that
    // the write failed.
    endNewSession(handler, pending, approval);
    fail(pending, BridgeErrorCode::invalidRequest, prefix + description);
}

QString XPCRequestHandlerWriteFlows::describe(const std::exception_ptr& error)
{
    // Uses the list requests' mapper, so the same error reads alike whether a list or a write ran
    // into it.
    return BridgeListFailureMapper::describe(error);
}

// --- Add ----------------------------------------------------------------------------------------

namespace {

// Gives nothing for a body that does not decode. Only Error is turned into that result; any other
// exception passes through to the caller. A decoded payload may still lack required fields,
// because they are optionals that each handler has to check itself.
template <typename Payload>
std::optional<Payload> decodePayload(const QByteArray& body)
{
    // A password's fields, the body most writes carry, in the plain form are read directly.
    if constexpr (std::is_same_v<Payload, PasswordWritePayload>)
        if (std::optional<Payload> plain = PasswordWritePayload::decodePlain(body))
            return plain;
    // Also reached by a password body that the direct reader declined. Declining is not yet a
    // failure: the full decoder has the last word.
    try {
        return BridgeCoder::decode<Payload>(body);
    } catch (const Error&) {
        return std::nullopt;
    }
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The fields every new item takes alike: a fresh id, its folder, its dates, where it came from
// (the machine is kept only for a scraped item) and its environments.
template <typename Item, typename Payload>
void stampNewItem(Item& item, const Payload& p, const QDateTime& created, const QDateTime& modified)
{
    // Drawn anew on every call, so the same payload sent twice gives two items with different ids.
    // Nothing here looks for an existing item of that name.
    item.id = QUuid::createUuid();
    item.folderPath = p.folderPath;
    // The add handlers read the clock separately for each of the two dates, so on a new item they
    // can differ by a moment. Do not test for "never modified" by comparing them for equality.
    item.createdAt = created;
    item.modifiedAt = modified;
    // An absent flag counts as not scraped, and the test below then ignores machine fields even if
    // the payload carries them.
    item.isScraped = p.isScraped.value_or(false);
    if (item.isScraped) {
        item.scrapeMachineName = p.scrapeMachineName;
        item.scrapeMachineId = p.scrapeMachineId;
    }
    // Absent and empty environments become the same thing here, an empty list.
    item.environments = p.environments.value_or(QStringList());
}

PasswordItem newPassword(const PasswordWritePayload& p, const QDateTime& created, const QDateTime& modified)
{
    PasswordItem item;
    // Name, username and password are dereferenced without a test. The caller must have checked
    // that all three are present, as handleAdd and handleWorkspaceApply do. Present but empty text
    // passes that check.
    item.name = *p.name;
    item.username = *p.username;
    item.password = utf8(*p.password);
    item.website = p.website;
    item.notes = p.notes;
    item.expiresAt = p.expiresAt;
    stampNewItem(item, p, created, modified);
    // make comes last so that it receives the finished item, with the id, folder and dates that
    // stampNewItem filled in.
    return PasswordItem::make(std::move(item));
}

APIKeyItem newAPIKey(const APIKeyWritePayload& p, const QDateTime& created, const QDateTime& modified)
{
    APIKeyItem item;
    // Only the name and the key are required and dereferenced; website, notes and expiry are
    // copied as optionals and may be absent.
    item.name = *p.name;
    item.key = utf8(*p.key);
    item.website = p.website;
    item.notes = p.notes;
    item.expiresAt = p.expiresAt;
    stampNewItem(item, p, created, modified);
    return APIKeyItem::make(std::move(item));
}

CertificateItem newCertificate(const CertificateWritePayload& p, const QDateTime& created, const QDateTime& modified)
{
    CertificateItem item;
    item.name = *p.name;
    item.certificateData = utf8(*p.certificate);
    // A certificate may come without its private key. The item's key data is then left as the item
    // was constructed.
    if (p.privateKey)
        item.privateKeyData = utf8(*p.privateKey);
    item.notes = p.notes;
    stampNewItem(item, p, created, modified);
    return CertificateItem::make(std::move(item));
}

SecureNoteItem newNote(const NoteWritePayload& p, const QDateTime& created, const QDateTime& modified)
{
    // Serves the notes a caller sends as well as the backup notes of replaced secrets. Title and
    // content must both be present.
    SecureNoteItem item;
    item.title = *p.title;
    item.content = utf8(*p.content);
    stampNewItem(item, p, created, modified);
    return SecureNoteItem::make(std::move(item));
}

SSHKeyItem newSSHKey(const SSHKeyWritePayload& p, const QDateTime& created, const QDateTime& modified)
{
    SSHKeyItem item;
    // These five fields must have been checked by the caller, as the addSSH case does. The key
    // type, policy and hosts below each have a fallback.
    item.name = *p.name;
    item.publicKey = utf8(*p.publicKey);
    item.privateKey = utf8(*p.privateKey);
    item.comment = *p.comment;
    item.fingerprint = *p.fingerprint;
    // A type given by the caller wins over the detected one. value_or evaluates its argument
    // either way, so the detector runs on the public key even when its result is not used.
    item.keyType = p.keyType.value_or(SSHKeyTypeDetector::detect(QStringView(*p.publicKey)));
    // A payload that names no policy gets sessionBased, and one that names no hosts gets an empty
    // list.
    item.approvalPolicy = p.approvalPolicy.value_or(SSHKeyApprovalPolicy::sessionBased);
    item.boundHosts = p.boundHosts.value_or(QStringList());
    stampNewItem(item, p, created, modified);
    return SSHKeyItem::make(std::move(item));
}

// One item kind of the add request: its texts and how it turns a payload into a stored item.
template <typename Payload>
struct AddKind {
    // The approval callback keeps a copy of the AddKind after handleAdd has returned. These
    // pointers must therefore refer to string literals, never to a temporary string's buffer.
    const char* noun;          // "password", in "Invalid password payload"
    const char* prompt;        // "Allow CLI to add a new password '"
    const char* success;       // "Password added"
    const char* failurePrefix; // "Failed to add password: "
    // Must return true before `label` is called, because `label` dereferences the name or title.
    // Both are plain function pointers, so lambdas given for them cannot capture anything.
    bool (*complete)(const Payload&);
    QString (*label)(const Payload&);
};

} // namespace

void XPCRequestHandlerWriteFlows::handleAdd(H& handler, const Pending& pending)
{
    const BridgeRequest& request = pending->request;
    // Every add type needs a body, including the folder and workspace requests dispatched further
    // down, which dereference it without a test of their own.
    if (!passesSwitchAndBody(handler, pending, true))
        return;
    // Branches off before the reload, because approving a credential reads no vault items and
    // should not fail when the vault cannot be loaded.
    if (request.type == T::createAccess) {
        handleCreateAccess(handler, pending);
        return;
    }
    // Done before the prompt, so the user is not asked to approve an add to a vault that cannot be
    // loaded.
    if (!reloadVault(handler, pending))
        return;

    // Decodes, checks the required fields, asks, then hands the item to `write`, which returns
    // the new id's text; a throw there is the kind's failure.
    auto run = [&handler, &pending]<typename Payload, typename Build>(const AddKind<Payload>& kind, Build build) {
        const std::optional<Payload> payload = decodePayload<Payload>(*pending->request.body);
        if (!payload) {
            fail(pending, BridgeErrorCode::invalidRequest,
                 QStringLiteral("Invalid %1 payload").arg(QLatin1String(kind.noun)));
            return;
        }
        // Keeps two failures apart. An addPassword body with only a name decodes but answers
        // "Missing required password fields", while one that does not decode answers "Invalid
        // password payload".
        if (!kind.complete(*payload)) {
            fail(pending, BridgeErrorCode::invalidRequest,
                 QStringLiteral("Missing required %1 fields").arg(QLatin1String(kind.noun)));
            return;
        }
        // Only valid after the complete check. For an item called mail the prompt starts "Allow
        // CLI to add a new password 'mail'", and the folder text follows the closing quote.
        const QString label = kind.label(*payload);
        H* self = &handler;
        handler.requireApproval(
            pending, QLatin1String(kind.prompt) + label + u'\'' + H::inFolderText(payload->folderPath), label,
            [self, pending, kind, payload = *payload, build](H::ApprovalResult approval) {
                if (!approval.approved) {
                    fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                    return;
                }
                QString id;
                try {
                    // The item is built and stored inside changing(), which leaves the sync to
                    // whichever end follows: failWrite in the catch below or succeedAudited after
                    // it. A new exit between them would leave the change unsynced.
                    id = changing(*self, pending, approval, QLatin1String(kind.failurePrefix),
                                  [&] { return build(*self, payload); });
                } catch (...) {
                    failWrite(*self, pending, approval, QLatin1String(kind.failurePrefix),
                              describe(std::current_exception()));
                    return;
                }
                // Stands outside the try because the item is stored by now, so the add's failure
                // prefix would no longer be true.
                succeedAudited(*self, pending, id, kind.label(payload), QLatin1String(kind.success), approval);
            });
    };

    switch (request.type) {
    case T::addPassword:
        run(AddKind<PasswordWritePayload>{
                "password", "Allow CLI to add a new password '", "Password added", "Failed to add password: ",
                [](const PasswordWritePayload& p) { return p.name && p.username && p.password; },
                [](const PasswordWritePayload& p) { return *p.name; }},
            [](H& h, const PasswordWritePayload& p) {
                // The item is built after the approval, so its dates tell when it was stored, not
                // when the request arrived.
                const PasswordItem item = newPassword(p, h.now(), h.now());
                repository(h).addPassword(item);
                return json::uuidText(item.id);
            });
        return;
    case T::addAPIKey:
        run(AddKind<APIKeyWritePayload>{
                "API key", "Allow CLI to add a new API key '", "API key added",
                "Failed to add API key: ", [](const APIKeyWritePayload& p) { return p.name && p.key; },
                [](const APIKeyWritePayload& p) { return *p.name; }},
            [](H& h, const APIKeyWritePayload& p) {
                const APIKeyItem item = newAPIKey(p, h.now(), h.now());
                repository(h).addAPIKey(item);
                return json::uuidText(item.id);
            });
        return;
    case T::addCertificate:
        // The private key is not among the required fields, so a certificate alone is accepted.
        run(AddKind<CertificateWritePayload>{
                "certificate", "Allow CLI to add a new certificate '", "Certificate added",
                "Failed to add certificate: ", [](const CertificateWritePayload& p) { return p.name && p.certificate; },
                [](const CertificateWritePayload& p) { return *p.name; }},
            [](H& h, const CertificateWritePayload& p) {
                const CertificateItem item = newCertificate(p, h.now(), h.now());
                repository(h).addCertificate(item);
                return json::uuidText(item.id);
            });
        return;
    case T::addNote:
        run(AddKind<NoteWritePayload>{"note", "Allow CLI to add a new note '", "Note added", "Failed to add note: ",
                                      [](const NoteWritePayload& p) { return p.title && p.content; },
                                      [](const NoteWritePayload& p) { return *p.title; }},
            [](H& h, const NoteWritePayload& p) {
                const SecureNoteItem item = newNote(p, h.now(), h.now());
                repository(h).addNote(item);
                return json::uuidText(item.id);
            });
        return;
    case T::addSSH:
        run(AddKind<SSHKeyWritePayload>{"SSH key", "Allow CLI to add a new SSH key '", "SSH key added",
                                        "Failed to add SSH key: ",
                                        [](const SSHKeyWritePayload& p) {
                                            // The comment must be present, though it may be empty.
                                            // Key type, policy, hosts and passphrase may all be
                                            // missing.
                                            return p.name && p.publicKey && p.privateKey && p.comment && p.fingerprint;
                                        },
                                        [](const SSHKeyWritePayload& p) { return *p.name; }},
            [](H& h, const SSHKeyWritePayload& p) {
                const SSHKeyItem item = newSSHKey(p, h.now(), h.now());
                repository(h).addSSHKey(item);
                // An empty passphrase counts as none and is not stored. The key has to be added
                // first, since a failure to store the passphrase takes that key out again.
                if (p.passphrase && !p.passphrase->isEmpty())
                    storeNewKeyPassphrase(h, item, *p.passphrase);
                return json::uuidText(item.id);
            });
        return;
    // This request and the workspace one do not fit the pattern of one payload and one stored
    // item, so they ask for approval and answer by themselves.
    case T::ensureVaultFolder:
        ensureFolder(handler, pending);
        return;
    case T::workspaceApply:
        handleWorkspaceApply(handler, pending);
        return;
    // A type that is no add still gets an answer here, so the caller is not left waiting for a
    // reply.
    default:
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Unsupported add operation"));
        return;
    }
}

void XPCRequestHandlerWriteFlows::storeNewKeyPassphrase(H& handler, const SSHKeyItem& item, const QString& passphrase)
{
    try {
        // Thrown inside the try on purpose of the cleanup below: a missing secret store takes the
        // new key out again just as a failed save does.
        if (!keychain(handler))
            throw Error(QStringLiteral("The vault's secret store is not available"));
        // Saved under the item's id, so the item must already have been stamped with the id it was
        // stored under.
        keychain(handler)->saveSSHKeyPassphrase(utf8(passphrase), item.id);
    } catch (...) {
        // A key stored without the passphrase it was sent with would be unusable yet look
        // added, and a retry would add it twice: take it out again, then report the failure.
        const std::exception_ptr failure = std::current_exception();
        std::optional<SSHKeyMetadata> added;
        // The delete wants a metadata record while only the full item is at hand, so the record is
        // looked up by id. If the list does not show the key, nothing is deleted and the original
        // failure is still reported.
        for (const SSHKeyMetadata& stored : repository(handler).sshKeys())
            if (stored.id == item.id)
                added = stored; // a copy: the delete reloads the list it came from
        if (added) {
            try {
                repository(handler).deleteSSHKey(*added);
            } catch (...) {
                // The passphrase failure is what the caller hears; the key stays visible to retry.
            }
        }
        // Passes on the saved passphrase error, not one from the delete. It reaches the catch in
        // handleAdd, which answers with "Failed to add SSH key: " and this text.
        std::rethrow_exception(failure);
    }
}

void XPCRequestHandlerWriteFlows::ensureFolder(H& handler, const Pending& pending)
{
    const std::optional<VaultFolderWritePayload> payload =
        decodePayload<VaultFolderWritePayload>(*pending->request.body);
    if (!payload) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Invalid vault folder payload"));
        return;
    }
    // The trimmed path is what the prompt shows and the reply returns: "  Work " becomes "Work",
    // and a path of blanks only is treated as missing.
    const QString path = text::trimmed(payload->path);
    if (path.isEmpty()) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Missing vault folder path"));
        return;
    }
    handler.requireApproval(pending, QStringLiteral("Allow CLI to create vault folder '") + path + u'\'', path,
                            [pending, path](H::ApprovalResult approval) {
                                if (!approval.approved) {
                                    fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                                    return;
                                }
                                // No vault write happens in this function, so there is no deferred
                                // commit to settle and the plain success reply is enough. The path
                                // itself stands in for an item id.
                                succeed(pending, path, QStringLiteral("Vault folder ready"), approval);
                            });
}

// --- Workspace setup ------------------------------------------------------------------------------

namespace {

// The records the updates of a workspace apply replace, found in the loaded vault; nothing when
// one is gone or lies outside the workspace folder, which an apply may not reach beyond.
template <typename Metadata>
std::optional<QList<Metadata>> updateTargets(const QList<Metadata>& records,
                                             const QList<WorkspaceApplySecretUpdate>& updates,
                                             const QString& workspaceFolder)
{
    const std::optional<QString> folder = normalizeFolderPath(workspaceFolder);
    QList<Metadata> targets;
    for (const WorkspaceApplySecretUpdate& update : updates) {
        const auto found =
            std::find_if(records.begin(), records.end(), [&](const Metadata& m) { return m.id == update.id; });
        // The folder is tested inside the loop, so a folder that does not normalize matters only
        // when there are updates. Without updates the result is an empty list, which means
        // success, not the empty optional.
        if (found == records.end() || !folder)
            return std::nullopt;
        const std::optional<QString> own = normalizeFolderPath(found->folderPath);
        // The added slash keeps the match to whole path segments. With the folder work/app, items
        // in work/app and work/app/db are accepted, while one in work/apple is refused.
        if (!own || (*own != *folder && !own->startsWith(*folder + u'/')))
            return std::nullopt;
        // Appended in the order of the updates, so targets[i] belongs to updates[i];
        // replaceSecrets pairs them by that index. The copies stay valid when later writes replace
        // the vault's lists.
        targets.append(*found);
    }
    return targets;
}

// The note that keeps a replaced secret: in the workspace's backup folder, named after the item
// and the moment, holding the value exactly as it was.
SecureNoteItem replacedValueNote(const QString& itemName, const QByteArray& value, const QString& workspaceFolder,
                                 const QDateTime& now)
{
    NoteWritePayload note;
    note.title = itemName + QStringLiteral(" (replaced ") + json::encodeDate(now) + u')';
    note.content = QString::fromUtf8(value);
    note.folderPath = WorkspaceApplyPayload::backupFolder(workspaceFolder);
    SecureNoteItem item = newNote(NoteWritePayload::make(note), now, now);
    // newNote has already converted the content into bytes of its own, so blanking the payload's
    // text leaves the note intact and one less copy of the secret in memory.
    note.content->fill(u'\0');
    return item;
}

// Replaces each target's secret by its update, the value it held first kept as a backup note;
// each note's id and each item as it was (for the way back) are appended as they are written.
template <typename Metadata>
void replaceSecrets(VaultRepositoryProviding& vault, const QList<Metadata>& targets,
                    const QList<WorkspaceApplySecretUpdate>& updates, QByteArray WriteKind<Metadata>::Item::*secret,
                    const QString& workspaceFolder, const QDateTime& now, QList<QUuid>& notes,
                    QList<typename WriteKind<Metadata>::Item>& replaced)
{
    using Kind = WriteKind<Metadata>;
    // Relies on `targets` having been built by updateTargets from these same updates: same length,
    // same order.
    for (qsizetype i = 0; i < updates.size(); ++i) {
        // The metadata carries no secret, so the full item is loaded. Changing only the secret and
        // the date on it keeps the other fields as they were when update writes it back.
        typename Kind::Item item = Kind::load(vault, targets[i]);
        const SecureNoteItem note = replacedValueNote(item.name, item.*secret, workspaceFolder, now);
        // The backup note is stored before the item is overwritten, so a failure between the two
        // writes leaves the old value in the vault.
        vault.addNote(note);
        notes.append(note.id);
        // Recorded before the update, not after: if update throws partway, the item is already on
        // the list that restoreReplaced writes back. The copy is taken before the secret and date
        // change, so it holds the old ones.
        replaced.append(item);
        item.*secret = updates[i].secret.toUtf8();
        item.modifiedAt = now;
        Kind::update(vault, item);
        // Clears the new secret once it is written. The old value stays in `replaced`, where a
        // rollback may still need it, until the caller wipes it.
        crypto::secureWipe(item.*secret);
    }
}

// Writes the items back as they were, each on its own: one that fails must not stop the others.
template <typename Metadata>
void restoreReplaced(VaultRepositoryProviding& vault, const QList<typename WriteKind<Metadata>::Item>& replaced)
{
    // The last entry may be an item whose update never took effect, in which case it is simply
    // written again with its own values.
    for (const auto& old : replaced) {
        try {
            WriteKind<Metadata>::update(vault, old);
        } catch (...) {}
    }
}

} // namespace

void XPCRequestHandlerWriteFlows::handleWorkspaceApply(H& handler, const Pending& pending)
{
    const std::optional<WorkspaceApplyPayload> payload = decodePayload<WorkspaceApplyPayload>(*pending->request.body);
    const auto complete = [](const WorkspaceApplyPayload& p) {
        // all_of is true for an empty list, so a batch may leave out any of its parts.
        const bool passwords = std::all_of(p.passwords.begin(), p.passwords.end(), [](const PasswordWritePayload& i) {
            return i.name && i.username && i.password;
        });
        const bool keys = std::all_of(p.apiKeys.begin(), p.apiKeys.end(),
                                      [](const APIKeyWritePayload& i) { return i.name && i.key; });
        const bool backups = std::all_of(p.backups.begin(), p.backups.end(),
                                         [](const NoteWritePayload& i) { return i.title && i.content; });
        // A null id could not name an item to replace, so such an update spoils the whole batch
        // before the user is asked.
        const auto identified = [](const QList<WorkspaceApplySecretUpdate>& updates) {
            return std::all_of(updates.begin(), updates.end(),
                               [](const WorkspaceApplySecretUpdate& u) { return !u.id.isNull(); });
        };
        // The item count rejects a batch in which every list is empty, which the checks above
        // would let through. The folder must hold more than blanks, since updates are confined to
        // it.
        return passwords && keys && backups && identified(p.passwordUpdates) && identified(p.apiKeyUpdates) &&
               p.itemCount() > 0 && !text::trimmed(p.folderPath).isEmpty();
    };
    if (!payload || !complete(*payload)) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Invalid workspace apply payload"));
        return;
    }
    const qsizetype count = payload->itemCount();
    QString prompt = QStringLiteral("Allow '%1' to store %2 secret%3 in %4 for workspace %5")
                         .arg(pending->request.context.requestedCommand.value_or(QStringLiteral("kestrow workspace")))
                         .arg(count)
                         .arg(count == 1 ? "" : "s")
                         .arg(payload->folderPath, payload->workspaceName);
    // One argument fills all three plural marks. One update reads "replacing 1 existing secret
    // (the old value kept as backup note)", and two read "secrets", "values" and "notes".
    if (const qsizetype updates = payload->updateCount(); updates > 0)
        prompt += QStringLiteral(", replacing %1 existing secret%2 (the old value%2 kept as backup note%2)")
                      .arg(updates)
                      .arg(updates == 1 ? "" : "s");
    H* self = &handler;
    handler.requireApproval(
        pending, prompt, payload->workspaceName, [self, pending, payload = *payload](H::ApprovalResult approval) {
            if (!approval.approved) {
                fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                return;
            }
            // Loaded again although handleAdd did so already: the vault may have changed while the
            // prompt was waiting, and the targets below must come from its present state.
            if (!reloadVault(*self, pending))
                return;
            VaultRepositoryProviding& vault = repository(*self);
            // Both target lists are settled before the first write, so an item that is gone or
            // outside the folder is refused while there is still nothing to undo.
            const std::optional<QList<PasswordMetadata>> passwordTargets =
                updateTargets(vault.passwords(), payload.passwordUpdates, payload.folderPath);
            const std::optional<QList<APIKeyMetadata>> keyTargets =
                updateTargets(vault.apiKeys(), payload.apiKeyUpdates, payload.folderPath);
            if (!passwordTargets || !keyTargets) {
                failWrite(*self, pending, approval, QStringLiteral("Failed to store the workspace's secrets: "),
                          QStringLiteral("an item to replace is no longer in ") + payload.folderPath);
                return;
            }
            // Stored one by one; a failure takes out what this request stored and puts back what it
            // replaced, so the vault holds all of the batch or none of it.
            QList<QUuid> passwords;
            // Each id is appended only after its add has returned, so the way back deletes just
            // what was stored.
            QList<QUuid> keys;
            QList<QUuid> notes;
            // Kept apart from the notes the caller sent, because the number of these backup notes
            // is reported as the number of replaced secrets.
            QList<QUuid> replacedNotes;
            QList<PasswordItem> replacedPasswords; // as they were, for the way back
            QList<APIKeyItem> replacedKeys;
            // Wipes the kept old secrets on every way out from here, the failure path included,
            // where they are needed first. It is declared after the two lists so that it runs
            // before they are destroyed.
            const auto wipeReplaced = qScopeGuard([&] {
                for (PasswordItem& item : replacedPasswords)
                    crypto::secureWipe(item.password);
                for (APIKeyItem& item : replacedKeys)
                    crypto::secureWipe(item.key);
            });
            try {
                for (const PasswordWritePayload& p : payload.passwords) {
                    const PasswordItem item = newPassword(p, self->now(), self->now());
                    vault.addPassword(item);
                    passwords.append(item.id);
                }
                for (const APIKeyWritePayload& p : payload.apiKeys) {
                    const APIKeyItem item = newAPIKey(p, self->now(), self->now());
                    vault.addAPIKey(item);
                    keys.append(item.id);
                }
                for (const NoteWritePayload& p : payload.backups) {
                    const SecureNoteItem item = newNote(p, self->now(), self->now());
                    vault.addNote(item);
                    notes.append(item.id);
                }
                // Replacements come last, so existing items are touched only once every new item
                // has been stored.
                replaceSecrets(vault, *passwordTargets, payload.passwordUpdates, &PasswordItem::password,
                               payload.folderPath, self->now(), replacedNotes, replacedPasswords);
                replaceSecrets(vault, *keyTargets, payload.apiKeyUpdates, &APIKeyItem::key, payload.folderPath,
                               self->now(), replacedNotes, replacedKeys);
            } catch (...) {
                const QString description = describe(std::current_exception());
                // The way back, best effort each: a step that fails here must not stop the others.
                restoreReplaced<PasswordMetadata>(vault, replacedPasswords);
                restoreReplaced<APIKeyMetadata>(vault, replacedKeys);
                for (const QUuid& id : passwords) {
                    // Only the id is filled in, so this depends on deletePassword needing nothing
                    // else from the record. The key and note loops below make the same assumption.
                    PasswordMetadata stored;
                    stored.id = id;
                    try {
                        vault.deletePassword(stored);
                    } catch (...) {}
                }
                for (const QUuid& id : keys) {
                    APIKeyMetadata stored;
                    stored.id = id;
                    try {
                        vault.deleteAPIKey(stored);
                    } catch (...) {}
                }
                // Takes out both the notes the request sent and the backup notes made for replaced
                // secrets.
                for (const QUuid& id : notes + replacedNotes) {
                    SecureNoteMetadata stored;
                    stored.id = id;
                    try {
                        vault.deleteNote(stored);
                    } catch (...) {}
                }
                // Answers only after every step back has been tried, and with the error that
                // stopped the batch, not one met while undoing it.
                failWrite(*self, pending, approval, QStringLiteral("Failed to store the workspace's secrets: "),
                          description);
                return;
            }
            QStringList ids;
            // Lists what is new in the vault: passwords, keys, sent notes, then backup notes. The
            // ids of replaced items are not among them. The joined text serves as the id in both
            // the audit record and the reply.
            for (const QUuid& id : passwords + keys + notes + replacedNotes)
                ids.append(json::uuidText(id));
            // Counts new passwords and keys, not notes. Two passwords, one key and one update give
            // "Stored 3 secrets, replaced 1"; a batch of two updates alone gives "Stored 0
            // secrets, replaced 2".
            const qsizetype stored = passwords.size() + keys.size();
            QString message = QStringLiteral("Stored %1 secret%2").arg(stored).arg(stored == 1 ? "" : "s");
            if (!replacedNotes.isEmpty())
                message += QStringLiteral(", replaced %1").arg(replacedNotes.size());
            succeedAudited(*self, pending, ids.join(u','), payload.workspaceName, message, approval);
        });
}

// --- Automation access approval -----------------------------------------------------------------

namespace {

// At most this many characters of one caller-given text reach the prompt, so a long text cannot
// push what follows it out of sight.
constexpr qsizetype kPromptFieldLimit = 80;

// A caller-given text as the prompt shows it: control and format characters (line breaks,
// bidirectional overrides) removed, quotes and backslashes escaped so the text cannot close the
// quotes around it, and bounded with an ellipsis.
QString promptField(const QString& raw)
{
    QString cleaned;
    cleaned.reserve(raw.size());
    // Walks whole code points, because a character beyond U+FFFF takes two QChars and its category
    // cannot be read from either half.
    for (const char32_t c : raw.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // Dropped without a replacement, so a line break between two words joins them.
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        if (c == U'\'' || c == U'\\')
            cleaned.append(u'\\');
        cleaned.append(QString::fromUcs4(&c, 1));
    }
    // Measured after cleaning and escaping, so an escaped quote counts as two. A plain text of 100
    // letters is cut to 80 and gets the ellipsis, 81 in all; one of exactly 80 stays whole.
    if (cleaned.size() > kPromptFieldLimit)
        cleaned = cleaned.left(kPromptFieldLimit) + QChar(0x2026);
    return cleaned;
}

QString environmentDescription(const std::optional<EnvironmentAccessScope>& scope)
{
    // No scope is the widest access, not the default one, and the prompt has to say so.
    if (!scope)
        return QStringLiteral("All environments");
    if (scope->isDefaultOnly())
        return QStringLiteral("Default environment");
    return scope->environment();
}

} // namespace

void XPCRequestHandlerWriteFlows::handleCreateAccess(H& handler, const Pending& pending)
{
    std::optional<AccessCreateApprovalPayload> payload =
        decodePayload<AccessCreateApprovalPayload>(*pending->request.body);
    // The user approves what the credential will allow: a command the tool does not know would
    // be shown as if it meant something.
    if (payload) {
        for (const QString& command : payload->allowedCommands)
            if (!capabilityCommandFromRawValue(command))
                payload.reset();
    }
    // A payload that does not decode and one whose expiry date is invalid get the same answer,
    // before the user is asked.
    if (!payload || !payload->expiresAt.isValid()) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Invalid access approval payload"));
        return;
    }
    // Cleaned once and used twice, inside the prompt and as the label given to askApproval.
    const QString scope = promptField(AutomationCredentialScope::describe(payload->scope));
    // The name, machine, scope and environment pass through promptField because they stand between
    // quotes in this text. The lifetime follows as plain seconds, so 3600 shows as "ttl=3600s".
    const QString prompt =
        QStringLiteral("Approve automation access '") + promptField(payload->name) + QStringLiteral("' on '") +
        promptField(payload->machineName) + QStringLiteral("' for scope '") + scope +
        QStringLiteral("' environment='") + promptField(environmentDescription(payload->environmentScope)) +
        QStringLiteral("' allow=") + payload->allowedCommands.join(u',') + QStringLiteral(" ttl=") +
        QString::number(payload->ttlSeconds) + QStringLiteral("s expires=") + json::encodeDate(payload->expiresAt);
    // Always asked: neither a session nor a credential stands in for consent to a new credential.
    handler.askApproval(
        pending, prompt, scope, [&handler, pending, payload = *payload](RemoteJITApprovalOutcome outcome) {
            if (!handler.approvalAttribution(outcome, pending->request.type)) {
                fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                return;
            }
            // The host keeps what the user approved: the tool's file alone never makes a credential.
            // The tool names the credential with this request's id.
            if (const auto& approvals = handler.m_config.automationCredentialApprovals) {
                AutomationCredentialLookup::CredentialRecord approved;
                // The same id is returned in the success reply, which ties the stored record to
                // the credential the tool goes on to create.
                approved.id = pending->request.id;
                approved.scope = payload.scope;
                approved.expiresAt = payload.expiresAt;
                approved.machineId = payload.machineId;
                // Emptied first so that the set ends up with the approved commands alone, whatever
                // a new record starts out with.
                approved.allowedCommands.clear();
                for (const QString& command : payload.allowedCommands)
                    approved.allowedCommands.insert(*capabilityCommandFromRawValue(command));
                approved.environmentScope = payload.environmentScope;
                // Recorded before the success reply, so if the keychain refuses the record the
                // tool is told of a failure and not of an approved credential.
                if (approvals->record(approved) != errSecSuccess) {
                    fail(pending, BridgeErrorCode::appUnavailable,
                         QStringLiteral("The approved credential could not be recorded in the keychain"));
                    return;
                }
            }
            // The result is built by hand with no token and no expiry: this consent covers the
            // credential alone and opens no session for the caller.
            succeed(pending, json::uuidText(pending->request.id), QStringLiteral("Access credential approved"),
                    H::ApprovalResult{true, std::nullopt, std::nullopt, QString()});
        });
}

} // namespace kestrow
