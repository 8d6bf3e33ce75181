#pragma once

#include "platform/SecretService.h"

#include <chrono>

namespace kestrow {

// The Secret Service on the session bus, through libsecret. Items use the schema
// "app.kestrow.KeychainMasterKey" with the attribute "store" naming the keychain store.
class SystemSecretService final : public SecretService {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

    explicit SystemSecretService(std::chrono::milliseconds timeout = kDefaultTimeout);

    void store(const QString& storeId, const QByteArray& secret) override;
    std::optional<QByteArray> lookup(const QString& storeId) override;
    void clear(const QString& storeId) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace kestrow
