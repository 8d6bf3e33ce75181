/*
 * Turns a batch of descriptor inputs into signed approval requests. buildRequests calls build and
 * hands the outcome to the completion; build calls signBatch and reports one diagnostic for the
 * batch. signBatch first checks that the stored pairing still belongs to the local signing key,
 * then binds, digests and signs input by input, so a failure midway returns none of the earlier
 * requests.
 */
#include "remote/RemoteApprovalRequestBuilder.h"

#include "platform/Crypto.h"
#include "remote/RemoteApprovalRequestBuilderError.h"
#include "remote/RemoteJITApprovalVerification.h"

namespace kestrow {

namespace {
using Code = RemoteApprovalRequestBuilderErrorCode;
using Event = RemoteApprovalDiagnosticEvent;
// decodeDescriptor reads the nonce as exactly 32 bytes, so both widths must change together.
constexpr qsizetype kNonceBytes = 32;

Event eventFor(const RemoteApprovalRequestBuilderError& error)
{
    switch (error.code()) {
    case Code::notPaired:
        return Event::requestBuildNotPaired;
    case Code::pairingIdentityMismatch:
        return Event::requestBuildIdentityMismatch;
    case Code::randomGenerationFailed:
        return Event::requestBuildFailed;
    }
    // Reached only by a value outside the enum, since the switch covers each named code.
    return Event::requestBuildFailed;
}
} // namespace

QUuid RemoteApprovalRequestBuilder::defaultMakeUUID()
{
    return QUuid::createUuid();
}

QByteArray RemoteApprovalRequestBuilder::defaultRandomBytes(qsizetype count)
{
    try {
        // The count must not be negative: the cast would turn -1 into the largest std::size_t.
        return crypto::randomBytes(std::size_t(count));
    } catch (const crypto::CryptoError&) {
        throw RemoteApprovalRequestBuilderError(Code::randomGenerationFailed);
    }
}

RemoteApprovalRequestBuilder::RemoteApprovalRequestBuilder(std::shared_ptr<RemoteApprovalIdentityStore> identityStore,
                                                           MakeUUID makeUUID, RandomBytes randomBytes,
                                                           RemoteApprovalDiagnosticSink diagnostics)
    : m_identityStore(std::move(identityStore)),
      m_makeUUID(std::move(makeUUID)),
      m_randomBytes(std::move(randomBytes)),
      m_diagnostics(std::move(diagnostics))
{}

QList<RemoteJITApprovalRequest> RemoteApprovalRequestBuilder::build(
    const QList<RemoteJITApprovalDescriptorInput>& inputs)
{
    if (inputs.isEmpty())
        return {};
    try {
        QList<RemoteJITApprovalRequest> requests = signBatch(inputs);
        m_diagnostics(Event::requestBuildSucceeded);
        return requests;
    } catch (const RemoteApprovalRequestBuilderError& error) {
        m_diagnostics(eventFor(error));
        throw;
    } catch (...) {
        // Keychain, decoding and signing errors land here; the bare throw passes them on with
        // their own type.
        m_diagnostics(Event::requestBuildFailed);
        throw;
    }
}

QList<RemoteJITApprovalRequest> RemoteApprovalRequestBuilder::signBatch(
    const QList<RemoteJITApprovalDescriptorInput>& inputs)
{
    const std::optional<RemoteApprovalStoredPairing> pairing = m_identityStore->loadActivePairing();
    if (!pairing)
        throw RemoteApprovalRequestBuilderError(Code::notPaired);
    // Loaded after the pairing check, so an unpaired computer does not get an identity created
    // here.
    const RemoteApprovalMacIdentity identity = m_identityStore->loadOrCreateMacIdentity();
    const QByteArray publicKey = identity.signingPublicKeyX963();
    const QByteArray fingerprint = crypto::sha256(publicKey);
    // All three must agree, or the batch would be signed with a key or device ID other than the
    // one the pairing recorded. The stored fingerprint is compared with a fresh hash because the
    // binding below uses the stored one.
    if (identity.deviceID() != pairing->macDeviceID || publicKey != pairing->macSigningPublicKeyX963 ||
        fingerprint != pairing->macSigningKeyFingerprint)
        throw RemoteApprovalRequestBuilderError(Code::pairingIdentityMismatch);
    const RemoteJITApprovalPairingBinding binding =
        RemoteJITApprovalPairingBinding::make(pairing->generationID, pairing->macDeviceID, pairing->iphoneDeviceID,
                                              pairing->macSigningKeyFingerprint, pairing->iphoneSigningKeyFingerprint);
    QList<RemoteJITApprovalRequest> requests;
    requests.reserve(inputs.size());
    for (const RemoteJITApprovalDescriptorInput& input : inputs) {
        const QByteArray nonce = m_randomBytes(kNonceBytes);
        // The generator is injected, so its length is checked before the nonce is used.
        if (nonce.size() != kNonceBytes)
            throw RemoteApprovalRequestBuilderError(Code::randomGenerationFailed);
        const QUuid approvalID = m_makeUUID();
        const RemoteJITApprovalDescriptor descriptor =
            RemoteJITApprovalDescriptor::build(input, approvalID, nonce, binding);
        const QByteArray digest = RemoteJITApprovalVerification::descriptorDigest(descriptor);
        const QByteArray signature = RemoteJITApprovalVerification::canonicalSignature(crypto::p256SignRaw(
            identity.signingKey(), RemoteJITApprovalVerification::requestSigningMessage(descriptor)));
        requests.append(RemoteJITApprovalRequest::make(descriptor, digest, signature));
    }
    return requests;
}

void RemoteApprovalRequestBuilder::buildRequests(QList<RemoteJITApprovalDescriptorInput> inputs, Completion completion)
{
    QList<RemoteJITApprovalRequest> requests;
    try {
        requests = build(inputs);
    } catch (...) {
        completion({}, std::current_exception());
        return;
    }
    // Outside the try, so an exception thrown by the completion does not make it run a second
    // time.
    completion(std::move(requests), nullptr);
}

} // namespace kestrow
