/*
 * Holds the private key alone and derives the public key from it on request, so the two cannot
 * drift apart.
 */
#include "remote/service/RemoteApprovalDecisionSigning.h"

#include "platform/Crypto.h"
#include "remote/RemoteJITApprovalVerification.h"

namespace kestrow {

RemoteApprovalKeyDecisionSigner::RemoteApprovalKeyDecisionSigner(QUuid deviceID, QByteArray signingKey)
    : m_deviceID(deviceID), m_signingKey(std::move(signingKey))
{}

RemoteApprovalKeyDecisionSigner::~RemoteApprovalKeyDecisionSigner()
{
    crypto::secureWipe(m_signingKey);
}

std::shared_ptr<RemoteApprovalKeyDecisionSigner> RemoteApprovalKeyDecisionSigner::generate()
{
    crypto::P256KeyPair pair = crypto::p256Generate();
    return std::make_shared<RemoteApprovalKeyDecisionSigner>(QUuid::createUuid(), pair.privateKey);
}

QByteArray RemoteApprovalKeyDecisionSigner::signingPublicKeyX963() const
{
    return crypto::p256PublicKey(m_signingKey);
}

QByteArray RemoteApprovalKeyDecisionSigner::sign(QByteArrayView message) const
{
    // For an ECDSA signature (r, s), (r, n - s) verifies too, n being the order of the curve's
    // group; the canonical form settles on one of them.
    return RemoteJITApprovalVerification::canonicalSignature(crypto::p256SignRaw(m_signingKey, message));
}

} // namespace kestrow
