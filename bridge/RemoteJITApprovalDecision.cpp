/*
 * Decodes the phone's answer byte and builds the payload it signs and the signed decision around
 * it. A payload is made first and then wrapped with its signature; both factories throw instead of
 * returning a record when a size or time is out of bounds.
 */
#include "bridge/RemoteJITApprovalDecision.h"

namespace kestrow {

namespace {
using Code = RemoteJITApprovalValidationErrorCode;
constexpr qsizetype kNonceLength = 32;
constexpr qsizetype kDigestLength = 32;
constexpr qsizetype kSignatureLength = 64;
} // namespace

std::optional<RemoteJITApprovalDecisionValue> remoteJITApprovalDecisionValueFromRaw(std::uint8_t raw)
{
    // Compares with the two known values, so 0 or 3 gives nullopt instead of an enum value outside
    // its cases.
    if (raw == std::uint8_t(RemoteJITApprovalDecisionValue::approve))
        return RemoteJITApprovalDecisionValue::approve;
    if (raw == std::uint8_t(RemoteJITApprovalDecisionValue::deny))
        return RemoteJITApprovalDecisionValue::deny;
    return std::nullopt;
}

RemoteJITApprovalDecisionPayload RemoteJITApprovalDecisionPayload::make(
    const QUuid& approvalID, const QByteArray& approvalNonce, const QByteArray& requestDigest,
    const QUuid& pairingGenerationID, const QUuid& macDeviceID, const QUuid& iphoneDeviceID,
    RemoteJITApprovalDecisionValue value, std::int64_t requestExpiresAtMilliseconds)
{
    if (approvalNonce.size() != kNonceLength || requestDigest.size() != kDigestLength)
        throw RemoteJITApprovalValidationError(Code::invalidLength);
    // Zero is accepted and the limit itself is not, so the last valid expiry is 253402300799999.
    // Lengths are tested before this, so a record wrong in both reports invalidLength.
    if (requestExpiresAtMilliseconds < 0 || requestExpiresAtMilliseconds >= kRemoteJITApprovalTimeLimitMilliseconds)
        throw RemoteJITApprovalValidationError(Code::invalidTime);
    return {approvalID,  approvalNonce,  requestDigest, pairingGenerationID,
            macDeviceID, iphoneDeviceID, value,         requestExpiresAtMilliseconds};
}

RemoteJITApprovalDecision RemoteJITApprovalDecision::make(const RemoteJITApprovalDecisionPayload& payload,
                                                          const QByteArray& decisionSignature)
{
    // The payload is taken as it stands and not checked again, so its rules hold only if it came
    // from its own make.
    if (decisionSignature.size() != kSignatureLength)
        throw RemoteJITApprovalValidationError(Code::invalidLength);
    return {payload, decisionSignature};
}

} // namespace kestrow
