#pragma once

#include "bridge/BridgeResponse.h"

namespace kestrow::BridgeResponseBuilder {

// A success reply: the payload, no error, and the session fields as given.
template <typename Payload>
BridgeResponse<Payload> success(const QUuid& requestID, Payload payload,
                                std::optional<QString> sessionToken = std::nullopt,
                                std::optional<QDateTime> sessionExpiresAt = std::nullopt)
{
    return BridgeResponse<Payload>{requestID, std::move(payload), std::nullopt, std::move(sessionToken),
                                   std::move(sessionExpiresAt)};
}

// A failure reply: the error, and never a payload or session fields.
template <typename Payload>
BridgeResponse<Payload> failure(const QUuid& requestID, BridgeErrorCode code, QString message)
{
    return BridgeResponse<Payload>{requestID, std::nullopt, BridgeErrorPayload{code, std::move(message)}, std::nullopt,
                                   std::nullopt};
}

} // namespace kestrow::BridgeResponseBuilder
