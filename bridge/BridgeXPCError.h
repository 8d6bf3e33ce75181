#pragma once

#include "bridge/BridgeErrorCode.h"
#include "platform/RpcMessage.h"

#include <QString>

#include <optional>

namespace kestrow {

// The error object a bridge method answers with where no reply document can be produced (a
// request that does not decode, a ping or status reply that does not encode): domain
// "com.kestrow.bridge.xpc", code -1, the message, and the code's raw text under "BridgeErrorCode".
struct BridgeXPCError {
    static inline const QString kDomain = QStringLiteral("com.kestrow.bridge.xpc");
    static constexpr int kCode = -1;

    QString domain = kDomain;
    int code = kCode;
    QString message;
    // Absent only in an error that did not come from the bridge's handler (the transport's own).
    std::optional<BridgeErrorCode> bridgeErrorCode;

    static BridgeXPCError make(BridgeErrorCode errorCode, QString message);
    // "Failed to decode <method> request".
    static BridgeXPCError decodeFailure(const QString& methodName);

    RpcErrorObject toRpcErrorObject() const;
    // A "BridgeErrorCode" text outside the seven codes is dropped (left absent).
    static BridgeXPCError fromRpcErrorObject(const RpcErrorObject& object);

    bool operator==(const BridgeXPCError&) const = default;
};

} // namespace kestrow
