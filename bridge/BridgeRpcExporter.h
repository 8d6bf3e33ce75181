#pragma once

#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"
#include "bridge/KestrowBridgeXPCProtocol.h"
#include "platform/LocalRpcConnection.h"

#include <QPointer>

#include <chrono>
#include <memory>

namespace kestrow {

// What the handler of a bridge method may learn about the connection of the call it handles,
// as XPC's "current connection": valid during the synchronous part of the method call only.
// Take what is needed (the peer, the callback proxy) before the method returns.
class BridgeCallContext final {
public:
    // The context of the call being dispatched on this thread, or nullptr.
    static const BridgeCallContext* current();

    const RpcPeer& peer() const { return m_peer; }
    // The client's approval callback when its hello exported one, else nullptr. The proxy may be
    // kept and called later on the server's thread; once the connection is gone, or when the
    // client does not answer within the exporter's bound, it answers false.
    std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> approvalCallback() const { return m_callback; }
    // The connection the call came on; the pointer turns null once the connection is gone, so
    // work started for the call can stop (and cancel a pending approval) when its asker leaves.
    QPointer<QObject> connection() const { return m_connection; }

private:
    friend class BridgeRpcExporter;
    BridgeCallContext(RpcPeer peer, std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> callback,
                      QPointer<QObject> connection = {})
        : m_peer(peer), m_callback(std::move(callback)), m_connection(std::move(connection))
    {}

    RpcPeer m_peer;
    std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> m_callback;
    QPointer<QObject> m_connection;
};

// Exports KestrowBridgeXPCProtocol on the connections of a LocalRpcServer: each call's method
// selector picks the protocol method, its request bytes are the method's argument, and the
// method's one reply goes back as the call's reply. A selector the protocol does not have is
// answered with the transport's "no such method" error.
class BridgeRpcExporter final : public LocalRpcHandler {
public:
    // How long the host waits for the tool to answer an approval callback.
    static constexpr std::chrono::milliseconds kDefaultApprovalTimeout{60'000};

    explicit BridgeRpcExporter(KestrowBridgeXPCProtocol& handler,
                               std::chrono::milliseconds approvalTimeout = kDefaultApprovalTimeout);

    void handleCall(LocalRpcConnection& connection, const RpcCall& call, RpcResponder responder) override;

private:
    KestrowBridgeXPCProtocol& m_handler;
    std::chrono::milliseconds m_approvalTimeout;
};

} // namespace kestrow
