#pragma once

#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"
#include "bridge/KestrowBridgeXPCProtocol.h"
#include "platform/LocalRpcClient.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrow {

// A blocking bridge client over the local RPC: the application's ping of the bridge, and the
// reference for other clients. Not thread-safe; one client per thread.
class BridgeRpcClient final {
public:
    struct Options {
        std::chrono::milliseconds connectTimeout{2'000};
        // Long enough for the host to wait out a user's approval.
        std::chrono::milliseconds callTimeout{120'000};
        // Exported to the host when set; it must reply before requestApproval returns (a
        // callback that returns without replying refuses).
        std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> approvalCallback;
    };

    // What one method answered: the response bytes, or the host's error object.
    struct Result {
        std::optional<QByteArray> response;
        std::optional<BridgeXPCError> error;
    };

    // Throws RpcTransportError as LocalRpcClient does.
    BridgeRpcClient(const QString& socketPath, Options options);
    explicit BridgeRpcClient(const QString& socketPath) : BridgeRpcClient(socketPath, Options{}) {}

    // Throws RpcTransportError (timedOut, disconnected, ...).
    Result call(KestrowBridgeXPCProtocol::Method method, const QByteArray& request);
    // The same for a reply that may be large: one in the host's own form goes to `reader` while it
    // arrives, `streamed` is set and the result holds no bytes (LocalRpcClient::call with a reader).
    Result call(KestrowBridgeXPCProtocol::Method method, const QByteArray& request,
                const LocalRpcClient::ResponseReader& reader, bool& streamed);
    Result ping() { return call(KestrowBridgeXPCProtocol::Method::ping, QByteArray()); }
    // As LocalRpcClient::serverHasClosed.
    bool serverHasClosed() const { return m_client.serverHasClosed(); }

private:
    static RpcOutcome answerCallback(KestrowBridgeApprovalCallbackProtocol& callback, const RpcCall& call);

    Options m_options;
    LocalRpcClient m_client;
};

} // namespace kestrow
