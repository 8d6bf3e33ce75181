/*
 * Builds the bridge's error values and converts them to and from the transport's error object.
 * Domain, code and message pass through unchanged both ways; the bridge error code alone changes
 * form, between enum and raw text.
 */
#include "bridge/BridgeXPCError.h"

namespace kestrow {

BridgeXPCError BridgeXPCError::make(BridgeErrorCode errorCode, QString text)
{
    return BridgeXPCError{kDomain, kCode, std::move(text), errorCode};
}

BridgeXPCError BridgeXPCError::decodeFailure(const QString& methodName)
{
    return make(BridgeErrorCode::invalidRequest,
                QStringLiteral("Failed to decode ") + methodName + QStringLiteral(" request"));
}

RpcErrorObject BridgeXPCError::toRpcErrorObject() const
{
    std::optional<QString> codeText;
    if (bridgeErrorCode)
        codeText = rawValue(*bridgeErrorCode);
    return RpcErrorObject{domain, code, message, codeText};
}

BridgeXPCError BridgeXPCError::fromRpcErrorObject(const RpcErrorObject& object)
{
    std::optional<BridgeErrorCode> errorCode;
    // Text that matches no code costs only this field; the rest of the error is kept.
    if (object.bridgeErrorCode)
        errorCode = bridgeErrorCodeFromRawValue(*object.bridgeErrorCode);
    return BridgeXPCError{object.domain, object.code, object.message, errorCode};
}

} // namespace kestrow
