#pragma once

#include <QByteArray>

namespace kestrow {

// One message after ChaCha20-Poly1305: the 12-byte nonce, and the ciphertext followed by the
// 16-byte tag.
struct RemoteApprovalSealedPayload {
    QByteArray nonce;
    QByteArray ciphertextAndTag;

    bool operator==(const RemoteApprovalSealedPayload&) const = default;
};

} // namespace kestrow
