/*
 * Forwards each call unchanged to the shared metadata store, so failures surface as the store
 * throws them and a transaction's body runs under the store's own exclusion of other writers.
 */
#include "AuthenticatorData/VaultMetadataKeychainAdapter.h"

namespace kestrow {

VaultMetadataKeychainAdapter::VaultMetadataKeychainAdapter(std::shared_ptr<VaultMetadataKeychainStoring> store)
    : m_store(std::move(store))
{}

std::optional<QByteArray> VaultMetadataKeychainAdapter::load(const QString& key)
{
    return m_store->load(key);
}

void VaultMetadataKeychainAdapter::save(const QByteArray& data, const QString& key)
{
    m_store->save(data, key);
}

void VaultMetadataKeychainAdapter::transaction(const std::function<void()>& body)
{
    m_store->transaction(body);
}

} // namespace kestrow
