/*
 * Decides whether a signed approval request, or the decision that answers it, is accepted, and
 * builds the byte strings both signatures cover. Both checks recompute the descriptor digest,
 * compare pairing ids, fingerprints and the time window, then look at the key, and verify the
 * signature last, so the first failing step names the result. The decision check also matches the
 * payload against the request before it looks at the key. Encoding errors inside the checks become
 * failure results, while the message builders and canonicalSignature let them out as exceptions.
 * The current time comes in as an argument.
 */
#include "remote/RemoteJITApprovalVerification.h"

#include "platform/Crypto.h"
#include "remote/RemoteJITApprovalCanonicalCoding.h"

#include <array>

namespace kestrow::RemoteJITApprovalVerification {

namespace {

using Failure = RemoteJITApprovalVerificationFailure;
using Result = RemoteJITApprovalVerificationResult;
using Code = RemoteJITApprovalValidationErrorCode;

constexpr qsizetype kScalarBytes = 32;
constexpr qsizetype kSignatureBytes = 64;
// The byte 0x04 and two 32-byte coordinates: 1 + 32 + 32.
constexpr qsizetype kPublicKeyBytes = 65;

// The order n of the P-256 group and floor(n / 2), big-endian.
constexpr std::array<unsigned char, 32> kOrder{0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                               0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
constexpr std::array<unsigned char, 32> kHalfOrder{0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff,
                                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b,
                                                   0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa8};

// -1, 0 or 1 as the 32-byte big-endian numbers compare.
int compare(const unsigned char* a, const unsigned char* b)
{
    // The most significant byte comes first, so the first differing byte decides, whatever follows
    // it.
    for (qsizetype i = 0; i < kScalarBytes; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

bool isZero(const unsigned char* a)
{
    for (qsizetype i = 0; i < kScalarBytes; ++i)
        if (a[i] != 0)
            return false;
    return true;
}

// Plain char may be signed, and 0xff would then compare as -1, below 0x00; the range checks need
// values from 0 to 255.
const unsigned char* bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

// nullopt when the components hold; else the validation error canonicalSignature throws.
std::optional<Code> componentFault(QByteArrayView signature)
{
    // Has to come first: the pointers below reach 64 bytes into the view.
    if (signature.size() != kSignatureBytes)
        return Code::invalidLength;
    const unsigned char* r = bytes(signature);
    const unsigned char* s = r + kScalarBytes;
    if (isZero(r) || isZero(s))
        return Code::nonCanonical;
    // ECDSA needs both numbers in 1 to n - 1, so n itself is refused here just as zero is above.
    if (compare(r, kOrder.data()) >= 0 || compare(s, kOrder.data()) >= 0)
        return Code::nonCanonical;
    return std::nullopt;
}

// Needs a 64-byte signature, so callers run componentFault first. n is odd: with h = floor(n / 2),
// s = h counts as low and s = h + 1 as high, its twin being n - (h + 1) = h.
bool isHighS(QByteArrayView signature)
{
    return compare(bytes(signature) + kScalarBytes, kHalfOrder.data()) > 0;
}

// A high s is refused here, not replaced, so a signer has to pass its signature through
// canonicalSignature or otherwise produce a low s beforehand.
Result checkSignature(QByteArrayView signature, QByteArrayView message, QByteArrayView publicKey)
{
    if (componentFault(signature))
        return Result::invalid(Failure::malformedSignature);
    if (isHighS(signature))
        return Result::invalid(Failure::nonCanonicalSignature);
    if (!crypto::p256IsValidPublicKey(publicKey))
        return Result::invalid(Failure::malformedPublicKey);
    // A CryptoError from the verification counts as a refusal, so the caller gets a result and no
    // exception.
    try {
        return crypto::p256VerifyRaw(publicKey, message, signature) ? Result::valid()
                                                                    : Result::invalid(Failure::invalidSignature);
    } catch (const crypto::CryptoError&) {
        return Result::invalid(Failure::malformedSignature);
    }
}

// The size test runs first, so an empty key never reaches the index.
bool isUncompressedPoint(QByteArrayView key)
{
    return key.size() == kPublicKeyBytes && bytes(key)[0] == 0x04;
}

// Steps shared by both checks: the digest, the pairing ids, the fingerprints and the window.
std::optional<Failure> requestFault(const RemoteJITApprovalRequest& request,
                                    const RemoteJITApprovalPairingBinding& binding, std::int64_t now,
                                    QByteArray& digest)
{
    const RemoteJITApprovalDescriptor& descriptor = request.descriptor;
    // A descriptor that cannot be encoded has no digest to compare and is refused like one whose
    // digest differs. This also fills the caller's digest, which verifyDecision compares with the
    // payload.
    try {
        digest = descriptorDigest(descriptor);
    } catch (const RemoteJITApprovalValidationError&) {
        return Failure::digestMismatch;
    }
    if (digest != request.requestDigest)
        return Failure::digestMismatch;
    if (descriptor.pairingGenerationID != binding.pairingGenerationID ||
        descriptor.macDeviceID != binding.macDeviceID || descriptor.iphoneDeviceID != binding.iphoneDeviceID)
        return Failure::requestBindingMismatch;
    // Both devices' fingerprints are compared whichever key is being checked, so a request bound
    // to another phone key already fails in verifyRequest.
    if (descriptor.macSigningKeyFingerprint != binding.macSigningKeyFingerprint ||
        descriptor.iphoneSigningKeyFingerprint != binding.iphoneSigningKeyFingerprint)
        return Failure::keyFingerprintMismatch;
    // The window includes its start and excludes its end: issued at 1000 and expiring at 2000, the
    // times 1000 and 1999 pass, 999 and 2000 fail.
    if (now < descriptor.requestIssuedAtMilliseconds || now >= descriptor.requestExpiresAtMilliseconds)
        return Failure::expired;
    return std::nullopt;
}

std::optional<Failure> keyFault(QByteArrayView key, const QByteArray& descriptorFingerprint,
                                const QByteArray& bindingFingerprint)
{
    if (!isUncompressedPoint(key))
        return Failure::malformedPublicKey;
    // The hash covers all 65 bytes, the leading 0x04 included; a fingerprint taken over the
    // coordinates alone would not match.
    const QByteArray fingerprint = crypto::sha256(key);
    if (fingerprint != descriptorFingerprint || fingerprint != bindingFingerprint)
        return Failure::keyFingerprintMismatch;
    return std::nullopt;
}

} // namespace

QByteArray requestSignatureTag()
{
    // The explicit length keeps the zero byte, 45 characters plus one. Without it the constructor
    // would stop at the zero and the signed message would change.
    static const QByteArray tag("app.kestrow.remote-jit.request-signature.v001", 46);
    return tag;
}

QByteArray decisionSignatureTag()
{
    // Differs from the request tag, so a signature over one kind of message does not verify as the
    // other.
    static const QByteArray tag("app.kestrow.remote-jit.decision-signature.v001", 47);
    return tag;
}

QByteArray descriptorDigest(const RemoteJITApprovalDescriptor& descriptor)
{
    return RemoteJITApprovalCanonicalCoding::requestDigest(
        RemoteJITApprovalCanonicalCoding::encodeDescriptor(descriptor));
}

QByteArray requestSigningMessage(const RemoteJITApprovalDescriptor& descriptor)
{
    return requestSignatureTag() + descriptorDigest(descriptor);
}

QByteArray decisionSigningMessage(const RemoteJITApprovalDecisionPayload& payload)
{
    // 47 + 141 = 188 bytes. Both parts have a fixed length, so nothing has to separate them.
    return decisionSignatureTag() + RemoteJITApprovalCanonicalCoding::encodeDecisionPayload(payload);
}

QByteArray canonicalSignature(QByteArrayView signature)
{
    if (const std::optional<Code> fault = componentFault(signature))
        throw RemoteJITApprovalValidationError(*fault);
    // toByteArray copies, so the subtraction below writes to the result and leaves the caller's
    // bytes alone.
    QByteArray result = signature.toByteArray();
    if (!isHighS(signature))
        return result;
    // s := n - s, a 32-byte subtraction with borrow from the last byte.
    auto* s = reinterpret_cast<unsigned char*>(result.data()) + kScalarBytes;
    int borrow = 0;
    for (qsizetype i = kScalarBytes - 1; i >= 0; --i) {
        // With n ending in 0x51 and s in 0x60, 81 - 96 = -15 sets the borrow and stores -15 + 256
        // = 241 (0xf1); the next byte to the left then gives up one. Since s is below n, no borrow
        // is left at the end.
        const int difference = int(kOrder[std::size_t(i)]) - int(s[i]) - borrow;
        borrow = difference < 0 ? 1 : 0;
        s[i] = static_cast<unsigned char>(difference + (borrow << 8));
    }
    return result;
}

RemoteJITApprovalVerificationResult verifyRequest(const RemoteJITApprovalRequest& request,
                                                  QByteArrayView macSigningPublicKey,
                                                  const RemoteJITApprovalPairingBinding& binding,
                                                  std::int64_t nowMilliseconds)
{
    QByteArray digest;
    if (const std::optional<Failure> fault = requestFault(request, binding, nowMilliseconds, digest))
        return Result::invalid(*fault);
    const RemoteJITApprovalDescriptor& descriptor = request.descriptor;
    // requestFault has already matched the descriptor's fingerprint with the binding's; this step
    // ties the key in hand to both.
    if (const std::optional<Failure> fault =
            keyFault(macSigningPublicKey, descriptor.macSigningKeyFingerprint, binding.macSigningKeyFingerprint))
        return Result::invalid(*fault);
    QByteArray message;
    try {
        message = requestSigningMessage(descriptor);
    } catch (const RemoteJITApprovalValidationError&) {
        return Result::invalid(Failure::digestMismatch);
    }
    return checkSignature(request.requestSignature, message, macSigningPublicKey);
}

// The request's own signature plays no part in this check; verifyRequest covers it.
RemoteJITApprovalVerificationResult verifyDecision(const RemoteJITApprovalDecision& decision,
                                                   const RemoteJITApprovalRequest& request,
                                                   QByteArrayView iphoneSigningPublicKey,
                                                   const RemoteJITApprovalPairingBinding& binding,
                                                   std::int64_t nowMilliseconds)
{
    QByteArray digest;
    if (const std::optional<Failure> fault = requestFault(request, binding, nowMilliseconds, digest))
        return Result::invalid(*fault);
    const RemoteJITApprovalDescriptor& descriptor = request.descriptor;
    const RemoteJITApprovalDecisionPayload& payload = decision.payload;
    // The payload is what the phone signed, so each field it repeats has to agree with the
    // request. Its digest is held against the recomputed one, which requestFault has shown equal
    // to the request's copy.
    const bool answersThisRequest =
        payload.approvalID == descriptor.approvalID && payload.approvalNonce == descriptor.approvalNonce &&
        payload.requestDigest == digest && payload.pairingGenerationID == descriptor.pairingGenerationID &&
        payload.macDeviceID == descriptor.macDeviceID && payload.iphoneDeviceID == descriptor.iphoneDeviceID &&
        payload.requestExpiresAtMilliseconds == descriptor.requestExpiresAtMilliseconds;
    if (!answersThisRequest)
        return Result::invalid(Failure::requestBindingMismatch);
    if (const std::optional<Failure> fault = keyFault(iphoneSigningPublicKey, descriptor.iphoneSigningKeyFingerprint,
                                                      binding.iphoneSigningKeyFingerprint))
        return Result::invalid(*fault);
    QByteArray message;
    try {
        message = decisionSigningMessage(payload);
    } catch (const RemoteJITApprovalValidationError&) {
        return Result::invalid(Failure::requestBindingMismatch);
    }
    return checkSignature(decision.decisionSignature, message, iphoneSigningPublicKey);
}

} // namespace kestrow::RemoteJITApprovalVerification
