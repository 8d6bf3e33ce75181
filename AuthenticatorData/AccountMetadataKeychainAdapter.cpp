/*
 * Forwards loads, saves and transactions to the account keychain store, turning an itemNotFound
 * error from a load into an empty optional.
 */
#include "AuthenticatorData/AccountMetadataKeychainAdapter.h"

#include "AuthenticatorData/KeychainError.h"

namespace kestrow {

AccountMetadataKeychainAdapter::AccountMetadataKeychainAdapter(std::shared_ptr<AccountMetadataKeychainStoring> store)
    : m_store(std::move(store))
{}

std::optional<QByteArray> AccountMetadataKeychainAdapter::load(const QString& key)
{
    try {
        return m_store->load(key);
    } catch (const KeychainError& error) {
        if (error.code() == KeychainErrorCode::itemNotFound)
            return std::nullopt;
        // Other failures go on to the caller, because a blob that could not be read must not pass
        // for one that does not exist.
        throw;
    }
}

void AccountMetadataKeychainAdapter::save(const QByteArray& data, const QString& key)
{
    m_store->save(data, key);
}

void AccountMetadataKeychainAdapter::transaction(const std::function<void()>& body)
{
    m_store->transaction(body);
}

} // namespace kestrow
