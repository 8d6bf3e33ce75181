#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

// The messages of the local RPC, one JSON object per frame. docs/bridge-protocol.md is the
// reference for their exact form; this header is its C++ shape.
namespace kestrow {

inline constexpr int kRpcProtocolVersion = 1;

// Identifiers of calls are positive integers that a JSON number holds exactly.
inline constexpr std::uint64_t kMaxRpcId = (std::uint64_t(1) << 53) - 1;

// Method names are short ASCII selector texts such as "getPassword::"; anything longer or with
// other characters is a protocol violation.
inline constexpr qsizetype kMaxRpcMethodLength = 128;
// Whether `name` is such a method name: 1 to kMaxRpcMethodLength letters, digits, ':' or '_'.
bool isRpcMethodName(QByteArrayView name);

// Errors the transport itself answers with (never produced by the bridge's request handler).
inline constexpr const char* kRpcTransportErrorDomain = "com.kestrow.rpc";
inline constexpr int kRpcErrorMethodNotExported = 1; // the receiver offers no such method

// The error object a reply may carry in place of response bytes.
struct RpcErrorObject {
    QString domain;
    int code = 0;
    QString message;
    // The bridge's error code text, sent under the key "BridgeErrorCode" when present.
    std::optional<QString> bridgeErrorCode;

    bool operator==(const RpcErrorObject&) const = default;
};

// What a call produced: response bytes, or an error object. Exactly one of the two is set.
struct RpcOutcome {
    std::optional<QByteArray> response;
    std::optional<RpcErrorObject> error;

    static RpcOutcome success(QByteArray bytes) { return RpcOutcome{std::move(bytes), std::nullopt}; }
    static RpcOutcome failure(RpcErrorObject object) { return RpcOutcome{std::nullopt, std::move(object)}; }
    bool isSuccess() const { return response.has_value(); }

    bool operator==(const RpcOutcome&) const = default;
};

// The client's first message: which protocol version it speaks and whether it answers the
// server's approval callback.
struct RpcHello {
    int version = kRpcProtocolVersion;
    bool exportsApprovalCallback = false;
    bool operator==(const RpcHello&) const = default;
};

// The server's answer to the hello: the connection was admitted and is ready for calls.
struct RpcWelcome {
    int version = kRpcProtocolVersion;
    bool operator==(const RpcWelcome&) const = default;
};

// A call of one side to the other. `request` is absent for methods without an argument (`ping:`).
struct RpcCall {
    std::uint64_t id = 0;
    QString method;
    std::optional<QByteArray> request;
    bool operator==(const RpcCall&) const = default;
};

// The one reply to a call, carrying the call's id.
struct RpcReply {
    std::uint64_t id = 0;
    RpcOutcome outcome;
    bool operator==(const RpcReply&) const = default;
};

using RpcMessage = std::variant<RpcHello, RpcWelcome, RpcCall, RpcReply>;

// The compact JSON text of one message (the frame payload).
QByteArray encodeRpcMessage(const RpcMessage& message);

// Appends the same text to `out` after what it holds: a session writes its frames this way,
// straight behind their header, so a multi-megabyte reply is written once rather than encoded
// into a buffer of its own and then copied.
void appendRpcMessage(QByteArray& out, const RpcMessage& message);

// The bytes the base64 text of the message's request or response takes (0 without one): a
// lower bound of its encoded length, and with a little room for the fields around it, the size
// to reserve.
qsizetype rpcMessageBase64Length(const RpcMessage& message);
inline constexpr qsizetype kRpcMessageFieldsRoom = 128;

// Decodes one frame payload. Throws RpcTransportError(protocolViolation) for anything that is not
// exactly one of the messages above: malformed JSON, a non-object, an unknown type, a missing or
// mistyped field, an id out of range, a method outside the allowed characters, text with an
// embedded NUL, base64 that is not canonical padded standard base64, or a reply with both or
// neither of response and error. Unknown keys are ignored.
RpcMessage decodeRpcMessage(QByteArrayView payload);
// The same for a frame the caller gives up: a request's or response's bytes are decoded into the
// frame's own memory, so a large reply is never held twice. A call or reply exactly as our writer
// spells it is read without the JSON reader (RpcWrittenFormReader), with the same result.
RpcMessage decodeRpcMessage(QByteArray&& frame);

} // namespace kestrow
