/*
 * Produces the descriptor that ties one approval to a pairing and a 90-second window. build and
 * make both check the byte lengths, run the input through its own validating factory, check the
 * times and then hand over to a shared assembly step that copies the results into place. They
 * differ in the expiry: build derives it from the issue time, while make receives it and refuses a
 * value that disagrees. A failed check throws before a descriptor exists.
 */
#include "bridge/RemoteJITApprovalDescriptor.h"

namespace kestrow {

namespace {
using Code = RemoteJITApprovalValidationErrorCode;
constexpr qsizetype kNonceLength = 32;
constexpr qsizetype kFingerprintLength = 32;

// One check covers three values with the same error code, so the caller cannot tell from the code
// which of them was wrong.
void requireLengths(const QByteArray& nonce, const QByteArray& macFingerprint, const QByteArray& iphoneFingerprint)
{
    if (nonce.size() != kNonceLength || macFingerprint.size() != kFingerprintLength ||
        iphoneFingerprint.size() != kFingerprintLength)
        throw RemoteJITApprovalValidationError(Code::invalidLength);
}

// The input's fields are public, so a caller can fill or change one without make. Passing them
// through make again ensures that what gets copied into the descriptor obeys the rules.
RemoteJITApprovalDescriptorInput renormalized(const RemoteJITApprovalDescriptorInput& input)
{
    return RemoteJITApprovalDescriptorInput::make(
        input.bridgeRequestID, input.requestIssuedAtMilliseconds, input.callerFingerprint, input.capabilities,
        input.folderScope, input.environmentScope, input.requestedItems, input.grantExpiresAtMilliseconds);
}

// Does no checking of its own: build and make must have validated the lengths, the normalised
// input and the window before calling it.
RemoteJITApprovalDescriptor assembled(const QUuid& approvalID, const QByteArray& approvalNonce,
                                      const QUuid& pairingGenerationID, const QUuid& macDeviceID,
                                      const QUuid& iphoneDeviceID, const QByteArray& macFingerprint,
                                      const QByteArray& iphoneFingerprint, RemoteJITApprovalDescriptorInput input)
{
    RemoteJITApprovalDescriptor descriptor;
    descriptor.approvalID = approvalID;
    descriptor.approvalNonce = approvalNonce;
    descriptor.bridgeRequestID = input.bridgeRequestID;
    descriptor.pairingGenerationID = pairingGenerationID;
    descriptor.macDeviceID = macDeviceID;
    descriptor.iphoneDeviceID = iphoneDeviceID;
    descriptor.macSigningKeyFingerprint = macFingerprint;
    descriptor.iphoneSigningKeyFingerprint = iphoneFingerprint;
    descriptor.requestIssuedAtMilliseconds = input.requestIssuedAtMilliseconds;
    // The expiry is derived here for both callers: an issue time of 1000 gives 91000. make has
    // already shown its given value equal to this sum, so nothing is lost by not passing it in.
    descriptor.requestExpiresAtMilliseconds =
        input.requestIssuedAtMilliseconds + kRemoteJITApprovalRequestLifetimeMilliseconds;
    descriptor.callerFingerprint = input.callerFingerprint;
    descriptor.capabilities = input.capabilities;
    descriptor.folderScope = input.folderScope;
    descriptor.environmentScope = input.environmentScope;
    descriptor.requestedItems = input.requestedItems;
    // Taken from the request's issue time, so the two cannot drift apart; make compares its own
    // grant issue time with that value beforehand.
    descriptor.grantIssuedAtMilliseconds = input.requestIssuedAtMilliseconds;
    descriptor.grantExpiresAtMilliseconds = input.grantExpiresAtMilliseconds;
    // Moved last, because the lines above still read from input; moving it earlier could copy
    // emptied lists into the descriptor.
    descriptor.normalizedInput = std::move(input);
    return descriptor;
}
} // namespace

RemoteJITApprovalPairingBinding RemoteJITApprovalPairingBinding::make(const QUuid& pairingGenerationID,
                                                                      const QUuid& macDeviceID,
                                                                      const QUuid& iphoneDeviceID,
                                                                      const QByteArray& macSigningKeyFingerprint,
                                                                      const QByteArray& iphoneSigningKeyFingerprint)
{
    if (macSigningKeyFingerprint.size() != kFingerprintLength ||
        iphoneSigningKeyFingerprint.size() != kFingerprintLength)
        throw RemoteJITApprovalValidationError(Code::invalidLength);
    return {pairingGenerationID, macDeviceID, iphoneDeviceID, macSigningKeyFingerprint, iphoneSigningKeyFingerprint};
}

RemoteJITApprovalDescriptor RemoteJITApprovalDescriptor::build(const RemoteJITApprovalDescriptorInput& input,
                                                               const QUuid& approvalID, const QByteArray& approvalNonce,
                                                               const RemoteJITApprovalPairingBinding& binding)
{
    requireLengths(approvalNonce, binding.macSigningKeyFingerprint, binding.iphoneSigningKeyFingerprint);
    // From here on the normalised copy is used; were the input as passed to reach the descriptor,
    // its fields could differ from normalizedInput.
    RemoteJITApprovalDescriptorInput normalized = renormalized(input);
    // The time rule keeps the issue time 90 s below the limit; checked again all the same.
    if (normalized.requestIssuedAtMilliseconds + kRemoteJITApprovalRequestLifetimeMilliseconds >=
        kRemoteJITApprovalTimeLimitMilliseconds)
        throw RemoteJITApprovalValidationError(Code::invalidTime);
    // The last issue time that can get here is 253402300709999, whose expiry falls one millisecond
    // below the limit.
    return assembled(approvalID, approvalNonce, binding.pairingGenerationID, binding.macDeviceID,
                     binding.iphoneDeviceID, binding.macSigningKeyFingerprint, binding.iphoneSigningKeyFingerprint,
                     std::move(normalized));
}

RemoteJITApprovalDescriptor RemoteJITApprovalDescriptor::make(
    const QUuid& approvalID, const QByteArray& approvalNonce, const QUuid& bridgeRequestID,
    const QUuid& pairingGenerationID, const QUuid& macDeviceID, const QUuid& iphoneDeviceID,
    const QByteArray& macSigningKeyFingerprint, const QByteArray& iphoneSigningKeyFingerprint,
    std::int64_t requestIssuedAtMilliseconds, std::int64_t requestExpiresAtMilliseconds,
    const AgentJITCallerFingerprint& callerFingerprint, const QList<AgentJITCapability>& capabilities,
    const AgentJITFolderScope& folderScope, const std::optional<EnvironmentAccessScope>& environmentScope,
    const QList<RemoteJITApprovalItemReference>& requestedItems, std::int64_t grantIssuedAtMilliseconds,
    std::int64_t grantExpiresAtMilliseconds)
{
    requireLengths(approvalNonce, macSigningKeyFingerprint, iphoneSigningKeyFingerprint);
    // The request expiry and the grant issue time have no place in the input, so they are left for
    // the window test below.
    RemoteJITApprovalDescriptorInput normalized = RemoteJITApprovalDescriptorInput::make(
        bridgeRequestID, requestIssuedAtMilliseconds, callerFingerprint, capabilities, folderScope, environmentScope,
        requestedItems, grantExpiresAtMilliseconds);
    // The time rule bounds the issue time, so the sum cannot overflow.
    const bool windowHolds =
        requestExpiresAtMilliseconds >= 0 && requestExpiresAtMilliseconds < kRemoteJITApprovalTimeLimitMilliseconds &&
        requestExpiresAtMilliseconds == requestIssuedAtMilliseconds + kRemoteJITApprovalRequestLifetimeMilliseconds &&
        grantIssuedAtMilliseconds == requestIssuedAtMilliseconds;
    // For an issue time of 1000 the expiry must be 91000 and the grant issue time 1000; an expiry
    // of 91001 throws.
    if (!windowHolds)
        throw RemoteJITApprovalValidationError(Code::invalidTime);
    return assembled(approvalID, approvalNonce, pairingGenerationID, macDeviceID, iphoneDeviceID,
                     macSigningKeyFingerprint, iphoneSigningKeyFingerprint, std::move(normalized));
}

} // namespace kestrow
