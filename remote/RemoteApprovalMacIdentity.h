#pragma once

#include "platform/Crypto.h"

#include <QByteArray>
#include <QUuid>

namespace kestrow {

// This computer's long-lived remote approval identity: its device id in every pairing and the
// P-256 key it signs requests with (the raw 32-byte scalar, a secret wiped when the last copy
// goes). The public key's X9.63 form and its SHA-256 are what the phone knows it by.
class RemoteApprovalMacIdentity final {
public:
    RemoteApprovalMacIdentity(QUuid deviceID, QByteArray signingKey)
        : m_deviceID(deviceID), m_signingKey(std::move(signingKey))
    {}
    RemoteApprovalMacIdentity(const RemoteApprovalMacIdentity&) = default;
    RemoteApprovalMacIdentity& operator=(const RemoteApprovalMacIdentity&) = default;
    ~RemoteApprovalMacIdentity() { crypto::secureWipe(m_signingKey); }

    const QUuid& deviceID() const { return m_deviceID; }
    const QByteArray& signingKey() const { return m_signingKey; }
    // 65 bytes: 0x04, x, y. Throws CryptoError(invalidKey) for a scalar that is no P-256 key.
    QByteArray signingPublicKeyX963() const { return crypto::p256PublicKey(m_signingKey); }

private:
    QUuid m_deviceID;
    QByteArray m_signingKey;
};

} // namespace kestrow
