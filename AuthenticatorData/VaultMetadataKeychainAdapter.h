#pragma once

#include "AuthenticatorData/LegacyMetadataMigrationKeychain.h"
#include "AuthenticatorData/VaultMetadataKeychainStoring.h"

#include <memory>

namespace kestrow {

// The legacy migration's view of the vault metadata blobs: the first copy of a key that holds
// data, or none; saves write the copies the sync switch asks for.
class VaultMetadataKeychainAdapter final : public LegacyMetadataMigrationKeychain {
public:
    explicit VaultMetadataKeychainAdapter(std::shared_ptr<VaultMetadataKeychainStoring> store);

    std::optional<QByteArray> load(const QString& key) override;
    void save(const QByteArray& data, const QString& key) override;
    void transaction(const std::function<void()>& body) override;

private:
    std::shared_ptr<VaultMetadataKeychainStoring> m_store;
};

} // namespace kestrow
