/*
 * Turns stored metadata records into the Bridge structs of a list response, and turns a failed
 * listing into an error code with a sentence. One converter per record kind copies the fields
 * across, and the payload builders run whole lists through those converters by way of a shared
 * mapping template. The builders differ in where the records come from, in whether accounts are
 * filled in, and in whether anyone is asked if a secret exists. The failure half works on a
 * captured exception pointer, rethrowing it to find its type and choose the wording.
 */
#include "BridgeHost/requests/list/BridgeListPayloadFactory.h"

#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/VaultMetadataStoring.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "platform/Keychain.h"

namespace kestrow {

namespace BridgeListPayloadFactory {

namespace {

// Yields one summary per record in the same order, so an empty list gives an empty list. Summary
// appears only in the return type and cannot be deduced, which is why callers spell out the first
// two template arguments and leave Convert to the compiler.
template <typename Metadata, typename Summary, typename Convert>
QList<Summary> mapAll(const QList<Metadata>& records, Convert convert)
{
    QList<Summary> summaries;
    summaries.reserve(records.size());
    for (const Metadata& record : records)
        summaries.append(convert(record));
    return summaries;
}

} // namespace

// The answer has three states: true and false come from the provider, while nullopt means nobody
// could say, either because no provider was given or because it threw. Keep nullopt distinct from
// false, which claims that the secret is absent.
std::optional<bool> askSecretExistence(const SecretExistenceProvider& provider, const QUuid& id)
{
    if (!provider)
        return std::nullopt;
    try {
        return provider(id);
    } catch (...) {
        // An unanswered existence question only leaves hasSecret out.
        return std::nullopt;
    }
}

namespace {

// Covers the three kinds whose converters take no hasSecret argument, so they can be passed to
// mapAll by name. It takes lists that are already loaded, which lets the repository and store
// builders share it, and it leaves accounts, passwords and apiKeys in the payload untouched.
void fillVaultLists(BridgeListPayload& payload, const QList<CertificateMetadata>& certificates,
                    const QList<SecureNoteMetadata>& notes, const QList<SSHKeyMetadata>& sshKeys)
{
    payload.certificates = mapAll<CertificateMetadata, BridgeCertificate>(certificates, certificate);
    payload.notes = mapAll<SecureNoteMetadata, BridgeNote>(notes, note);
    payload.sshKeys = mapAll<SSHKeyMetadata, BridgeSSHKey>(sshKeys, sshKey);
}

} // namespace

BridgeAccount account(const AccountMetadata& metadata)
{
    // Values are matched to members by position, here and in the converters below. Swapping
    // neighbours of the same type, such as two of the flags, would still compile and silently
    // mislabel the data, so keep the order in step with the struct.
    return BridgeAccount{metadata.id,        metadata.issuer,     metadata.label,
                         metadata.hosts,     metadata.isFavorite, metadata.isCliEnabled,
                         metadata.isScraped, metadata.createdAt,  metadata.lastUsed};
}

BridgePassword password(const PasswordMetadata& metadata, std::optional<bool> hasSecret)
{
    // hasSecret is the one value that does not come from the metadata; it sits between the scrape
    // machine id and the environment tags.
    return BridgePassword{metadata.id,
                          metadata.name,
                          metadata.username,
                          metadata.website,
                          metadata.folderPath,
                          metadata.isFavorite,
                          metadata.isCliEnabled,
                          metadata.isScraped,
                          metadata.createdAt,
                          metadata.modifiedAt,
                          metadata.expiresAt,
                          metadata.scrapeMachineName,
                          metadata.scrapeMachineId,
                          hasSecret,
                          VaultEnvironmentTagList(metadata.environments)};
}

BridgeAPIKey apiKey(const APIKeyMetadata& metadata, std::optional<bool> hasSecret)
{
    // Same sequence as a password, but without a username after the name.
    return BridgeAPIKey{metadata.id,
                        metadata.name,
                        metadata.website,
                        metadata.folderPath,
                        metadata.isFavorite,
                        metadata.isCliEnabled,
                        metadata.isScraped,
                        metadata.createdAt,
                        metadata.modifiedAt,
                        metadata.expiresAt,
                        metadata.scrapeMachineName,
                        metadata.scrapeMachineId,
                        hasSecret,
                        VaultEnvironmentTagList(metadata.environments)};
}

BridgeCertificate certificate(const CertificateMetadata& metadata)
{
    // The expiration date comes right after the subject here, not after modifiedAt as it does for
    // passwords and API keys.
    return BridgeCertificate{metadata.id,
                             metadata.name,
                             metadata.issuer,
                             metadata.subject,
                             metadata.expirationDate,
                             metadata.folderPath,
                             metadata.isFavorite,
                             metadata.isCliEnabled,
                             metadata.isScraped,
                             metadata.createdAt,
                             metadata.modifiedAt,
                             metadata.scrapeMachineName,
                             metadata.scrapeMachineId,
                             VaultEnvironmentTagList(metadata.environments)};
}

BridgeNote note(const SecureNoteMetadata& metadata)
{
    return BridgeNote{metadata.id,
                      metadata.title,
                      metadata.folderPath,
                      metadata.isFavorite,
                      metadata.isCliEnabled,
                      metadata.isScraped,
                      metadata.createdAt,
                      metadata.modifiedAt,
                      metadata.scrapeMachineName,
                      metadata.scrapeMachineId,
                      VaultEnvironmentTagList(metadata.environments)};
}

BridgeSSHKey sshKey(const SSHKeyMetadata& metadata)
{
    return BridgeSSHKey{metadata.id,
                        metadata.name,
                        metadata.comment,
                        metadata.fingerprint,
                        metadata.publicKey,
                        metadata.folderPath,
                        metadata.isFavorite,
                        metadata.isCliEnabled,
                        metadata.isScraped,
                        metadata.createdAt,
                        metadata.modifiedAt,
                        metadata.scrapeMachineName,
                        metadata.scrapeMachineId,
                        metadata.keyType,
                        metadata.approvalPolicy,
                        metadata.boundHosts,
                        VaultEnvironmentTagList(metadata.environments)};
}

// An exception from loading is not caught here and reaches the caller. The result has the type
// makePayload expects for its accounts.
QList<BridgeAccount> makeAccounts(AccountMetadataStore& store)
{
    return mapAll<AccountMetadata, BridgeAccount>(store.loadMetadata(), account);
}

// Accounts arrive already converted, while the other lists are read from the repository. Each
// password and API key triggers one call to its provider during the mapping, so a slow provider is
// paid for once per record. A throw affects just its own record: answers of true, a throw and
// false for three passwords give hasSecret values of true, nullopt and false.
BridgeListPayload makePayload(const QList<BridgeAccount>& accounts, const VaultRepositoryProviding& repository,
                              const SecretExistenceProvider& passwordSecretExists,
                              const SecretExistenceProvider& apiKeySecretExists)
{
    BridgeListPayload payload;
    payload.accounts = accounts;
    payload.passwords =
        mapAll<PasswordMetadata, BridgePassword>(repository.passwords(), [&](const PasswordMetadata& record) {
            return password(record, askSecretExistence(passwordSecretExists, record.id));
        });
    payload.apiKeys = mapAll<APIKeyMetadata, BridgeAPIKey>(repository.apiKeys(), [&](const APIKeyMetadata& record) {
        return apiKey(record, askSecretExistence(apiKeySecretExists, record.id));
    });
    fillVaultLists(payload, repository.certificates(), repository.notes(), repository.sshKeys());
    return payload;
}

// Leaves accounts at its default and asks no provider, so hasSecret is nullopt on every password
// and API key.
BridgeListPayload makeVaultPayload(const VaultRepositoryProviding& repository)
{
    BridgeListPayload payload;
    payload.passwords = mapAll<PasswordMetadata, BridgePassword>(
        repository.passwords(), [](const PasswordMetadata& record) { return password(record, std::nullopt); });
    payload.apiKeys = mapAll<APIKeyMetadata, BridgeAPIKey>(
        repository.apiKeys(), [](const APIKeyMetadata& record) { return apiKey(record, std::nullopt); });
    fillVaultLists(payload, repository.certificates(), repository.notes(), repository.sshKeys());
    return payload;
}

BridgeListPayload makeAppPayload(VaultMetadataStoring& store)
{
    // All five loads finish before any conversion starts. If one throws, the later ones are not
    // attempted and no partial payload is returned.
    const QList<PasswordMetadata> passwords = store.loadPasswords();
    const QList<APIKeyMetadata> apiKeys = store.loadAPIKeys();
    const QList<CertificateMetadata> certificates = store.loadCertificates();
    const QList<SecureNoteMetadata> notes = store.loadNotes();
    const QList<SSHKeyMetadata> sshKeys = store.loadSSHKeys();
    BridgeListPayload payload;
    payload.passwords = mapAll<PasswordMetadata, BridgePassword>(
        passwords, [](const PasswordMetadata& record) { return password(record, std::nullopt); });
    payload.apiKeys = mapAll<APIKeyMetadata, BridgeAPIKey>(
        apiKeys, [](const APIKeyMetadata& record) { return apiKey(record, std::nullopt); });
    fillVaultLists(payload, certificates, notes, sshKeys);
    return payload;
}

} // namespace BridgeListPayloadFactory

namespace BridgeListFailureMapper {

namespace {

// Statuses that mean access was refused or could not be granted, as opposed to other keychain
// failures.
bool isAuthorizationStatus(OSStatus status)
{
    return status == errSecMissingEntitlement || status == errSecInteractionNotAllowed || status == errSecAuthFailed ||
           status == errSecUserCanceled;
}

} // namespace

// Rethrows the exception to recover its type. An Error supplies its own message, any other
// std::exception its what() text read as UTF-8, and anything else a fixed phrase. The pointer must
// hold an exception, because rethrowing a null one is undefined.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Both conditions must hold: the error carries the catch-all code unknown, and its raw status is
// in the authorization set. An unknown error with errSecUserCanceled gives true, but the same
// status under another code gives false. Null and other exception types also give false.
bool isKeychainAuthorizationFailure(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError& failure) {
        return failure.code() == KeychainErrorCode::unknown && isAuthorizationStatus(failure.status());
    } catch (...) {
        return false;
    }
}

std::pair<BridgeErrorCode, QString> message(const std::exception_ptr& error)
{
    // Every path returns this same code, so callers can tell the cases apart only by the text.
    constexpr BridgeErrorCode code = BridgeErrorCode::appUnavailable;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const MetadataLoadError& failure) {
        // Decode failures get a prefix plus the detail; other metadata load errors already carry a
        // full message and pass through unprefixed.
        if (failure.code() == MetadataLoadErrorCode::decodeFailed)
            return {code, QStringLiteral("Kestrow could not decode keychain metadata: ") + failure.detail()};
        return {code, failure.message()};
    } catch (...) {}
    // A keychain that refuses to be read says so in its own sentence: what happened and what to do.
    if (isKeychainAuthorizationFailure(error))
        return {code, describe(error)};
    // Everything left gets a general prefix: a std::runtime_error holding "disk full" becomes
    // "Failed to list items: disk full".
    return {code, QStringLiteral("Failed to list items: ") + describe(error)};
}

} // namespace BridgeListFailureMapper
} // namespace kestrow
