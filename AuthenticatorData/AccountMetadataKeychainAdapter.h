#pragma once

#include "AuthenticatorData/AccountMetadataKeychainStoring.h"
#include "AuthenticatorData/LegacyMetadataMigrationKeychain.h"

#include <memory>

namespace kestrow {

// The legacy migration's view of the account blobs: the account keychain store, with "item not
// found" read as no blob.
class AccountMetadataKeychainAdapter final : public LegacyMetadataMigrationKeychain {
public:
    explicit AccountMetadataKeychainAdapter(std::shared_ptr<AccountMetadataKeychainStoring> store);

    std::optional<QByteArray> load(const QString& key) override;
    void save(const QByteArray& data, const QString& key) override;
    void transaction(const std::function<void()>& body) override;

private:
    std::shared_ptr<AccountMetadataKeychainStoring> m_store;
};

} // namespace kestrow
