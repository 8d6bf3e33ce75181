#pragma once

#include "AuthenticatorData/KeychainDataCandidate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kestrow {

// The blob store the vault metadata store keeps its JSON in. Failures are KeychainError.
class VaultMetadataKeychainStoring {
public:
    virtual ~VaultMetadataKeychainStoring() = default;

    virtual void save(const QByteArray& data, const QString& key) = 0;
    // The first copy, in read order, that holds data; none when neither does.
    virtual std::optional<QByteArray> load(const QString& key) = 0;
    // Both copies, in read order.
    virtual QList<KeychainDataCandidate> loadCandidates(const QString& key) = 0;
    // Runs `body` with no other writer of the keychain in between its calls, in this process or
    // another, so that a read-modify-write of a blob cannot lose another process's change.
    // Throws KeychainError::unknown when the transaction cannot start or be stored.
    virtual void transaction(const std::function<void()>& body) = 0;
};

} // namespace kestrow
