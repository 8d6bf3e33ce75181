#pragma once

#include "bridge/RemoteJITApproval.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace kestrow {

// Why a request or a decision was refused; the code is the case's position.
enum class RemoteJITApprovalVerificationFailure {
    malformedPublicKey,
    malformedSignature,
    nonCanonicalSignature,
    digestMismatch,
    keyFingerprintMismatch,
    requestBindingMismatch,
    expired,
    invalidSignature,
};

inline size_t qHash(RemoteJITApprovalVerificationFailure failure, size_t seed = 0)
{
    return ::qHash(int(failure), seed);
}

// valid, or invalid with the first reason found.
class RemoteJITApprovalVerificationResult final {
public:
    static RemoteJITApprovalVerificationResult valid() { return RemoteJITApprovalVerificationResult(std::nullopt); }
    static RemoteJITApprovalVerificationResult invalid(RemoteJITApprovalVerificationFailure failure)
    {
        return RemoteJITApprovalVerificationResult(failure);
    }

    bool isValid() const { return !m_failure; }
    std::optional<RemoteJITApprovalVerificationFailure> failure() const { return m_failure; }

    bool operator==(const RemoteJITApprovalVerificationResult&) const = default;

private:
    explicit RemoteJITApprovalVerificationResult(std::optional<RemoteJITApprovalVerificationFailure> failure)
        : m_failure(failure)
    {}

    std::optional<RemoteJITApprovalVerificationFailure> m_failure;
};

// Whether a request is this computer's, bound to the pairing and still in its window, and whether
// a decision answers exactly that request with the paired phone's key. Signatures are P-256 ECDSA
// over SHA-256 in raw r ‖ s form, accepted only with s at most half the group order.
namespace RemoteJITApprovalVerification {

// The tags in front of the two signed messages (46 and 47 bytes, ASCII and a zero byte).
QByteArray requestSignatureTag();
QByteArray decisionSignatureTag();

// SHA-256 of the descriptor's canonical bytes. Throws what the encoding throws.
QByteArray descriptorDigest(const RemoteJITApprovalDescriptor& descriptor);
// The request-signature tag and the digest, 78 bytes.
QByteArray requestSigningMessage(const RemoteJITApprovalDescriptor& descriptor);
// The decision-signature tag and the payload's 141 bytes.
QByteArray decisionSigningMessage(const RemoteJITApprovalDecisionPayload& payload);

// The low-S twin of a raw signature (s replaced by n - s when above n / 2), the input itself
// otherwise. RemoteJITApprovalValidationError: invalidLength for other than 64 bytes,
// nonCanonical for r or s zero or not below n.
QByteArray canonicalSignature(QByteArrayView signature);

RemoteJITApprovalVerificationResult verifyRequest(const RemoteJITApprovalRequest& request,
                                                  QByteArrayView macSigningPublicKey,
                                                  const RemoteJITApprovalPairingBinding& binding,
                                                  std::int64_t nowMilliseconds);
RemoteJITApprovalVerificationResult verifyDecision(const RemoteJITApprovalDecision& decision,
                                                   const RemoteJITApprovalRequest& request,
                                                   QByteArrayView iphoneSigningPublicKey,
                                                   const RemoteJITApprovalPairingBinding& binding,
                                                   std::int64_t nowMilliseconds);

} // namespace RemoteJITApprovalVerification
} // namespace kestrow
