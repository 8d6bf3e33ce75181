// The update request: one item rewritten field by field, and the password-to-API-key conversion.
#include "BridgeHost/requests/XPCRequestHandlerWriteFlows.h"
#include "BridgeHost/requests/XPCRequestHandlerWriteKinds.h"

#include "AuthenticatorData/SecretExistence.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "bridge/PasswordConversionPayload.h"

#include <type_traits>

namespace kestrow {

using Flows = XPCRequestHandlerWriteFlows;
using T = BridgeRequestType;

namespace {

template <typename Payload>
std::optional<Payload> decodeBody(const QByteArray& body)
{
    // A password's fields, the body most writes carry, in the plain form are read directly.
    if constexpr (std::is_same_v<Payload, PasswordWritePayload>)
        if (std::optional<Payload> plain = PasswordWritePayload::decodePlain(body))
            return plain;
    try {
        return BridgeCoder::decode<Payload>(body);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// --- What an update payload gives ---------------------------------------------------------------

bool givesNothing(const PasswordWritePayload& p)
{
    return !p.name && !p.username && !p.password && !p.website && !p.notes && !p.isScraped && !p.folderPath &&
           !p.scrapeMachineName && !p.scrapeMachineId && !p.expiresAt && !p.clearExpiresAt.value_or(false) &&
           !p.environments;
}
bool givesNothing(const APIKeyWritePayload& p)
{
    return !p.name && !p.key && !p.website && !p.notes && !p.isScraped && !p.folderPath && !p.scrapeMachineName &&
           !p.scrapeMachineId && !p.expiresAt && !p.clearExpiresAt.value_or(false) && !p.environments;
}
bool givesNothing(const CertificateWritePayload& p)
{
    return !p.name && !p.certificate && !p.privateKey && !p.clearPrivateKey.value_or(false) && !p.notes &&
           !p.isScraped && !p.folderPath && !p.scrapeMachineName && !p.scrapeMachineId && !p.environments;
}
bool givesNothing(const NoteWritePayload& p)
{
    return !p.title && !p.content && !p.isScraped && !p.folderPath && !p.scrapeMachineName && !p.scrapeMachineId &&
           !p.environments;
}
bool givesNothing(const SSHKeyWritePayload& p)
{
    return !p.name && !p.publicKey && !p.privateKey && !p.comment && !p.fingerprint && !p.passphrase && !p.isScraped &&
           !p.folderPath && !p.scrapeMachineName && !p.scrapeMachineId && !p.keyType && !p.approvalPolicy &&
           !p.boundHosts && !p.environments;
}

template <typename Value>
Value given(const std::optional<Value>& value, const Value& stored)
{
    return value ? *value : stored;
}
template <typename Value>
std::optional<Value> given(const std::optional<Value>& value, const std::optional<Value>& stored)
{
    return value ? value : stored;
}
QByteArray givenBytes(const std::optional<QString>& value, const QByteArray& stored)
{
    return value ? value->toUtf8() : stored;
}

// The fields every rewritten item takes alike: its folder, the time of the change, where it came
// from (the machine fields survive only on a scraped item) and its environments.
template <typename Item, typename Payload>
void mergeCommon(Item& item, const Payload& p, const QDateTime& now)
{
    item.folderPath = given(p.folderPath, item.folderPath);
    // Dated after the version it rewrites: the store keeps the newest of two versions, so a
    // stored copy dated ahead of this machine's clock (one written where the clock runs fast)
    // would win, and the change would be dropped while answered as done. Dates are stored in
    // whole seconds, so the step is one.
    item.modifiedAt = std::max(now, item.modifiedAt.addSecs(1));
    item.environments = given(p.environments, item.environments);
    item.isScraped = given(p.isScraped, item.isScraped);
    if (item.isScraped) {
        item.scrapeMachineName = given(p.scrapeMachineName, item.scrapeMachineName);
        item.scrapeMachineId = given(p.scrapeMachineId, item.scrapeMachineId);
    } else {
        item.scrapeMachineName.reset();
        item.scrapeMachineId.reset();
    }
}

// The rewritten items. What the payload leaves out stays as stored, the auto-destroy flag
// included: no payload carries it, and writing false would quietly keep an item meant to expire.
PasswordItem merged(PasswordItem item, const PasswordWritePayload& p, const QDateTime& now)
{
    item.name = given(p.name, item.name);
    item.username = given(p.username, item.username);
    item.password = givenBytes(p.password, item.password);
    item.website = given(p.website, item.website);
    item.notes = given(p.notes, item.notes);
    mergeCommon(item, p, now);
    item.expiresAt = p.clearExpiresAt.value_or(false) ? std::nullopt : given(p.expiresAt, item.expiresAt);
    return PasswordItem::make(std::move(item));
}
APIKeyItem merged(APIKeyItem item, const APIKeyWritePayload& p, const QDateTime& now)
{
    item.name = given(p.name, item.name);
    item.key = givenBytes(p.key, item.key);
    item.website = given(p.website, item.website);
    item.notes = given(p.notes, item.notes);
    mergeCommon(item, p, now);
    item.expiresAt = p.clearExpiresAt.value_or(false) ? std::nullopt : given(p.expiresAt, item.expiresAt);
    return APIKeyItem::make(std::move(item));
}
CertificateItem merged(CertificateItem item, const CertificateWritePayload& p, const QDateTime& now)
{
    item.name = given(p.name, item.name);
    item.certificateData = givenBytes(p.certificate, item.certificateData);
    if (p.clearPrivateKey.value_or(false))
        item.privateKeyData.reset();
    else if (p.privateKey)
        item.privateKeyData = p.privateKey->toUtf8();
    item.notes = given(p.notes, item.notes);
    mergeCommon(item, p, now);
    return CertificateItem::make(std::move(item));
}
SecureNoteItem merged(SecureNoteItem item, const NoteWritePayload& p, const QDateTime& now)
{
    item.title = given(p.title, item.title);
    item.content = givenBytes(p.content, item.content);
    mergeCommon(item, p, now);
    return SecureNoteItem::make(std::move(item));
}
SSHKeyItem merged(SSHKeyItem item, const SSHKeyWritePayload& p, const QDateTime& now)
{
    item.name = given(p.name, item.name);
    item.publicKey = givenBytes(p.publicKey, item.publicKey);
    item.privateKey = givenBytes(p.privateKey, item.privateKey);
    item.comment = given(p.comment, item.comment);
    item.fingerprint = given(p.fingerprint, item.fingerprint);
    item.keyType = given(p.keyType, item.keyType);
    item.approvalPolicy = given(p.approvalPolicy, item.approvalPolicy);
    item.boundHosts = given(p.boundHosts, item.boundHosts);
    mergeCommon(item, p, now);
    return SSHKeyItem::make(std::move(item));
}

// --- Steps after the rewrite --------------------------------------------------------------------

// What follows the rewrite of some kinds; throws with the text the caller hears. The original
// item is written back by the caller when it throws, so the update fails as a whole.
// Passwords, API keys and notes: nothing.
template <typename Item, typename Payload>
void afterRewrite(XPCRequestHandler&, VaultKeychainStoring*, VaultRepositoryProviding&, const Item&, const Payload&)
{}
void afterRewrite(XPCRequestHandler&, VaultKeychainStoring* secrets, VaultRepositoryProviding& vault,
                  const CertificateItem& item, const CertificateWritePayload& p)
{
    if (!p.clearPrivateKey.value_or(false))
        return;
    vault.deleteCertificatePrivateKey(item);
    // The removal reports no failure of its own; a key still there (or nobody able to say) means
    // the user's "remove the private key" did not happen, which must not be answered as done.
    const SecretExistence left =
        secrets
            ? secrets->secretExistence(VaultKeychainStore::account(VaultKeychainStore::kCertificateKeyPrefix, item.id))
            : SecretExistence::unavailable;
    if (left != SecretExistence::missing)
        throw Error(QStringLiteral("The certificate's private key could not be removed"));
}
void afterRewrite(XPCRequestHandler&, VaultKeychainStoring* secrets, VaultRepositoryProviding&, const SSHKeyItem& item,
                  const SSHKeyWritePayload& p)
{
    if (!p.passphrase)
        return;
    if (!secrets)
        throw Error(QStringLiteral("The vault's secret store is not available"));
    secrets->saveSSHKeyPassphrase(p.passphrase->toUtf8(), item.id);
}

} // namespace

// --- Update -------------------------------------------------------------------------------------

namespace {

template <typename Metadata>
void runUpdate(XPCRequestHandler& handler, const Flows::Pending& pending)
{
    using Kind = WriteKind<Metadata>;
    using Payload = typename Kind::Payload;
    const QString noun = QLatin1String(Kind::noun);
    const QString prefix = QStringLiteral("Failed to update ") + noun + QStringLiteral(": ");
    const std::optional<Payload> payload = decodeBody<Payload>(*pending->request.body);
    if (!payload) {
        Flows::fail(pending, BridgeErrorCode::invalidRequest,
                    QStringLiteral("Invalid ") + noun + QStringLiteral(" payload"));
        return;
    }
    if (givesNothing(*payload)) {
        Flows::fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("No fields provided to update"));
        return;
    }
    VaultRepositoryProviding& vault = Flows::repository(handler);
    const QString notFound = QStringLiteral("No matching ") + noun + QStringLiteral(" found");
    const std::optional<Metadata> target =
        Flows::exactTarget<Metadata>(pending, Kind::list(vault), vault.itemIndex(Kind::type), notFound, &Kind::name);
    if (!target)
        return;
    if (!target->isCliEnabled) {
        Flows::fail(pending, BridgeErrorCode::policyDenied,
                    QStringLiteral("CLI access is disabled for '") + Kind::name(*target) + u'\'');
        return;
    }
    const QString label = Kind::name(*target);
    const QString prompt = QStringLiteral("Allow CLI to update ") + noun + QStringLiteral(" '") + label + u'\'' +
                           XPCRequestHandler::inFolderText(target->folderPath);
    XPCRequestHandler* self = &handler;
    handler.requireApproval(
        pending, prompt, label,
        [self, pending, payload = *payload, matched = *target, prefix,
         notFound](XPCRequestHandler::ApprovalResult approval) {
            if (!approval.approved) {
                Flows::fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                return;
            }
            VaultRepositoryProviding& store = Flows::repository(*self);
            // The user approved the item as it was when asked; what changed while they decided is
            // not theirs to overwrite unseen.
            std::optional<Metadata> current;
            try {
                store.refreshVaultState();
                current = currentRecord<Metadata>(store, matched.id);
            } catch (...) {
                Flows::failWrite(*self, pending, approval, prefix, Flows::describe(std::current_exception()));
                return;
            }
            if (!current) {
                Flows::endNewSession(*self, pending, approval);
                Flows::fail(pending, BridgeErrorCode::notFound, notFound);
                return;
            }
            if (!(*current == matched)) {
                Flows::failWrite(
                    *self, pending, approval, prefix,
                    QStringLiteral("The item changed while the approval was pending; nothing was updated"));
                return;
            }
            typename Kind::Item original;
            typename Kind::Item rewritten;
            try {
                original = Kind::load(store, *current);
                rewritten = merged(original, payload, Flows::now(*self));
                Flows::changing(*self, pending, approval, prefix, [&] { Kind::update(store, rewritten); });
            } catch (...) {
                Flows::failWrite(*self, pending, approval, prefix, Flows::describe(std::current_exception()));
                return;
            }
            try {
                afterRewrite(*self, Flows::keychain(*self), store, rewritten, payload);
            } catch (...) {
                const QString description = Flows::describe(std::current_exception());
                try {
                    // Written back as the newest version, or the rewrite would win over it.
                    typename Kind::Item restored = original;
                    restored.modifiedAt = std::max(Flows::now(*self), rewritten.modifiedAt.addSecs(1));
                    Kind::update(store, restored);
                } catch (...) {
                    // The failure the caller hears is the first one.
                }
                Flows::failWrite(*self, pending, approval, prefix, description);
                return;
            }
            Flows::succeedAudited(*self, pending, json::uuidText(rewritten.id), Kind::name(*current),
                                  QLatin1String(Kind::updated), approval);
        });
}

} // namespace

void XPCRequestHandlerWriteFlows::handleUpdate(H& handler, const Pending& pending)
{
    if (!passesSwitchAndBody(handler, pending, true) || !reloadVault(handler, pending))
        return;
    switch (pending->request.type) {
    case T::updatePassword:
        runUpdate<PasswordMetadata>(handler, pending);
        return;
    case T::updateAPIKey:
        runUpdate<APIKeyMetadata>(handler, pending);
        return;
    case T::updateCertificate:
        runUpdate<CertificateMetadata>(handler, pending);
        return;
    case T::updateNote:
        runUpdate<SecureNoteMetadata>(handler, pending);
        return;
    case T::updateSSH:
        runUpdate<SSHKeyMetadata>(handler, pending);
        return;
    case T::convertPasswordToAPIKey:
        handleConvert(handler, pending);
        return;
    default:
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Unsupported update operation"));
        return;
    }
}

// --- Conversion ---------------------------------------------------------------------------------

void XPCRequestHandlerWriteFlows::handleConvert(H& handler, const Pending& pending)
{
    const std::optional<PasswordConversionPayload> payload =
        decodeBody<PasswordConversionPayload>(*pending->request.body);
    if (!payload || payload->targetType != QStringLiteral("api-key")) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Invalid conversion payload"));
        return;
    }
    const QString notFound = QStringLiteral("No matching password found");
    const std::optional<PasswordMetadata> target = exactTarget<PasswordMetadata>(
        pending, repository(handler).passwords(), repository(handler).itemIndex(VaultItemType::password), notFound,
        &WriteKind<PasswordMetadata>::name);
    if (!target)
        return;
    if (!target->isCliEnabled) {
        fail(pending, BridgeErrorCode::policyDenied,
             QStringLiteral("CLI access is disabled for '") + target->name + u'\'');
        return;
    }
    H* self = &handler;
    handler.requireApproval(pending,
                            QStringLiteral("Allow CLI to convert password '") + target->name + u'\'' +
                                H::inFolderText(target->folderPath) + QStringLiteral(" to an API key"),
                            target->name, [self, pending, matched = *target, notFound](H::ApprovalResult approval) {
                                if (!approval.approved) {
                                    fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                                    return;
                                }
                                VaultRepositoryProviding& store = repository(*self);
                                QSet<QUuid> keysBefore;
                                for (const APIKeyMetadata& key : store.apiKeys())
                                    keysBefore.insert(key.id);
                                std::optional<APIKeyItem> converted;
                                try {
                                    converted = store.convertPasswordToAPIKey(matched, self->now());
                                } catch (...) {
                                    const QString description = describe(std::current_exception());
                                    undoConversion(*self, matched, keysBefore);
                                    failWrite(*self, pending, approval, QStringLiteral("Failed to convert password: "),
                                              description);
                                    return;
                                }
                                if (!converted) {
                                    endNewSession(*self, pending, approval);
                                    fail(pending, BridgeErrorCode::notFound, notFound);
                                    return;
                                }
                                succeedAudited(*self, pending, json::uuidText(converted->id), matched.name,
                                               QStringLiteral("Password converted to API key"), approval);
                            });
}

void XPCRequestHandlerWriteFlows::undoConversion(H& handler, const PasswordMetadata& password,
                                                 const QSet<QUuid>& keysBefore)
{
    // A conversion stopped half-way may have stored the new key while the password is still
    // whole: the key is then a copy a retry would make again, so it goes. When the password is
    // already out of the vault, the key holds the only copy of the secret and stays; a retry then
    // finds no password and makes nothing twice.
    VaultRepositoryProviding& store = repository(handler);
    try {
        store.refreshVaultState();
        const std::optional<PasswordMetadata> still = currentRecord<PasswordMetadata>(store, password.id);
        if (!still)
            return;
        store.loadPassword(*still);
        QList<APIKeyMetadata> added;
        for (const APIKeyMetadata& key : store.apiKeys())
            if (!keysBefore.contains(key.id) && key.name == password.name)
                added.append(key);
        for (const APIKeyMetadata& key : added)
            store.deleteAPIKey(key);
    } catch (...) {
        // Nothing more can be done safely; the reply says the conversion failed.
    }
}

} // namespace kestrow
