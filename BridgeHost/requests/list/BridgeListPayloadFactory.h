#pragma once

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "bridge/BridgeErrorCode.h"
#include "bridge/BridgeListPayload.h"

#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace kestrow {

class AccountMetadataStore;
class VaultMetadataStoring;
class VaultRepositoryProviding;

// Builds the secret-free list payloads of the bridge from live metadata: the list request's, the
// workspace metadata provider's and the agent preflight's. Nothing here reads a secret, sorts or
// filters: every list keeps its source's order, CLI-disabled items included (the list filter and
// the request decide what a caller sees).
namespace BridgeListPayloadFactory {

// Whether the keychain holds an item's secret; absent when the question could not be answered.
using SecretExistenceProvider = std::function<std::optional<bool>(const QUuid& id)>;

// The provider's answer; absent when there is no provider or it throws.
std::optional<bool> askSecretExistence(const SecretExistenceProvider& provider, const QUuid& id);

// Every stored account, mapped in order; throws the store's error.
QList<BridgeAccount> makeAccounts(AccountMetadataStore& store);

// The accounts as given plus one summary per item of the repository; `hasSecret` of passwords
// and API keys is the providers' answer for each item. Main thread; never throws.
BridgeListPayload makePayload(const QList<BridgeAccount>& accounts, const VaultRepositoryProviding& repository,
                              const SecretExistenceProvider& passwordSecretExists,
                              const SecretExistenceProvider& apiKeySecretExists);

// The repository's items with no accounts and no `hasSecret`. Main thread; never throws.
BridgeListPayload makeVaultPayload(const VaultRepositoryProviding& repository);

// The five lists read straight from the metadata store (passwords, API keys, certificates, notes,
// SSH keys, in that order), no accounts, no `hasSecret`. Any thread; the first load that fails
// ends it with that load's error.
BridgeListPayload makeAppPayload(VaultMetadataStoring& store);

// The summary of one record. `updatedAt` is the record's modification (an account's last use).
BridgeAccount account(const AccountMetadata& metadata);
BridgePassword password(const PasswordMetadata& metadata, std::optional<bool> hasSecret);
BridgeAPIKey apiKey(const APIKeyMetadata& metadata, std::optional<bool> hasSecret);
BridgeCertificate certificate(const CertificateMetadata& metadata);
BridgeNote note(const SecureNoteMetadata& metadata);
BridgeSSHKey sshKey(const SSHKeyMetadata& metadata);

} // namespace BridgeListPayloadFactory

// Turns a failed load of list data into the reply's error: always appUnavailable.
namespace BridgeListFailureMapper {

// The keychain refused access (missing entitlement, interaction not allowed, authentication
// failed, cancelled): the user has something to do, so the reply says what.
bool isKeychainAuthorizationFailure(const std::exception_ptr& error);

std::pair<BridgeErrorCode, QString> message(const std::exception_ptr& error);

// The text a failure carries: an Error's message, another exception's what(), else
// "unknown error".
QString describe(const std::exception_ptr& error);

} // namespace BridgeListFailureMapper
} // namespace kestrow
