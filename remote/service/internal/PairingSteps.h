#pragma once

#include "remote/RemoteApprovalCryptoContext.h"
#include "remote/service/RemoteApprovalServiceError.h"
#include "remote/transport/RemoteApprovalPairingMessages.h"

#include <exception>

// The sealed step messages both ends of a pairing write and read through the pairing record.
namespace kestrow::pairing_steps {

inline std::exception_ptr serviceError(RemoteApprovalServiceErrorCode code)
{
    return std::make_exception_ptr(RemoteApprovalServiceError(code));
}

inline RemoteApprovalTransportMetadata stepMetadata(const QUuid& recordID, const QByteArray& routingTag,
                                                    std::int64_t expiry, RemoteApprovalRole sender)
{
    return RemoteApprovalTransportMetadata{
        RemoteApprovalTransportMetadata::State::pairing, sender, otherRole(sender), recordID, routingTag, expiry};
}

// Opens a sealed step message and checks it is `kind` for this transcript; any failure that is
// not already the service's own is an invalid pairing payload.
inline void expectStep(const RemoteApprovalCryptoContext& context, const RemoteApprovalSealedPayload& payload,
                       const RemoteApprovalTransportMetadata& metadata, PairingMessageKind kind)
{
    try {
        const auto message = RemoteApprovalPairingMessages::decodeCanonicalJSON<PairingAuthenticatedMessage>(
            context.open(payload, metadata),
            RemoteApprovalServiceError(RemoteApprovalServiceErrorCode::invalidPairingPayload));
        if (message.kind != kind || message.transcriptDigest != context.transcriptDigest())
            throw RemoteApprovalServiceError(RemoteApprovalServiceErrorCode::invalidPairingPayload);
    } catch (const RemoteApprovalServiceError&) {
        throw;
    } catch (...) {
        throw RemoteApprovalServiceError(RemoteApprovalServiceErrorCode::invalidPairingPayload);
    }
}

inline RemoteApprovalSealedPayload sealStep(const RemoteApprovalCryptoContext& context,
                                            const RemoteApprovalTransportMetadata& metadata, PairingMessageKind kind)
{
    return context.seal(RemoteApprovalPairingMessages::encodeCanonicalJSON(
                            PairingAuthenticatedMessage{kind, context.transcriptDigest()}),
                        metadata);
}

} // namespace kestrow::pairing_steps
