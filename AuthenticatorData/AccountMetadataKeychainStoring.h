#pragma once

#include "AuthenticatorData/KeychainDataCandidate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace kestrow {

// Where the account metadata store keeps its three JSON blobs. Failures are KeychainError.
class AccountMetadataKeychainStoring {
public:
    virtual ~AccountMetadataKeychainStoring() = default;

    // Writes the copies the sync switch asks for.
    virtual void save(const QByteArray& data, const QString& key) = 0;
    // The first copy with data, repairing the other; itemNotFound when neither holds it.
    virtual QByteArray load(const QString& key) = 0;
    // Both copies in read order, nothing written.
    virtual QList<KeychainDataCandidate> loadCandidates(const QString& key) = 0;
    // Runs `body` with no other writer of the keychain, in this process or another, between its
    // calls, so a read-modify-write of a blob cannot lose another writer's change. Nested calls
    // join the outer one. Throws KeychainError::unknown when the transaction cannot be had.
    virtual void transaction(const std::function<void()>& body) = 0;
};

} // namespace kestrow
