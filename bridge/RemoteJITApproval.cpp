/*
 * Builds the checked records for a paired phone and for a signed request. Both factories pass
 * their byte fields through one length check, which throws before the record exists, so a wrong
 * size yields no half-filled value.
 */
#include "bridge/RemoteJITApproval.h"

namespace kestrow {

namespace {
constexpr qsizetype kFingerprintLength = 32;
constexpr qsizetype kDigestLength = 32;
constexpr qsizetype kSignatureLength = 64;

void requireLength(const QByteArray& bytes, qsizetype length)
{
    if (bytes.size() != length)
        throw RemoteJITApprovalValidationError(RemoteJITApprovalValidationErrorCode::invalidLength);
}
} // namespace

RemoteJITApprovalPairedIPhoneSource RemoteJITApprovalPairedIPhoneSource::make(const QUuid& pairingGenerationID,
                                                                              const QByteArray& signingKeyFingerprint)
{
    requireLength(signingKeyFingerprint, kFingerprintLength);
    return {pairingGenerationID, signingKeyFingerprint};
}

RemoteJITApprovalRequest RemoteJITApprovalRequest::make(const RemoteJITApprovalDescriptor& descriptor,
                                                        const QByteArray& requestDigest,
                                                        const QByteArray& requestSignature)
{
    // The digest is tested before the signature, so a 31-byte digest throws without the signature
    // being looked at.
    requireLength(requestDigest, kDigestLength);
    requireLength(requestSignature, kSignatureLength);
    return {descriptor, requestDigest, requestSignature};
}

} // namespace kestrow
