#pragma once

#include "platform/Error.h"

namespace kestrow {

// Failures of the local RPC transport itself, as opposed to an error object a peer sends back.
enum class RpcTransportErrorCode {
    listenFailed,      // the server could not bind or listen on its socket
    addressInUse,      // another live server already listens on the socket path
    connectFailed,     // no server answers at the socket path
    connectTimedOut,   // the server did not complete the handshake within the connect bound
    refused,           // the server closed the connection before the handshake completed
    timedOut,          // no reply arrived within the call's bound
    disconnected,      // the connection closed while a reply was awaited
    protocolViolation, // the peer sent bytes that break the protocol; the connection is closed
    frameTooLarge,     // the peer announced a frame over the limit; the connection is closed
    notExported,       // the server called a client that exports no approval callback
    notConnected,      // the operation needs an open, handshaken connection
};

class RpcTransportError final : public CodedError<RpcTransportErrorCode> {
public:
    explicit RpcTransportError(RpcTransportErrorCode code, int osError = 0);
    int osError() const noexcept { return m_osError; }

private:
    int m_osError;
};

} // namespace kestrow
