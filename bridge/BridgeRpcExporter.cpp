/*
 * Carries an incoming RPC call to the protocol handler and sends the handler's result back through
 * the call's responder. handleCall resolves the selector, builds a context holding the peer and,
 * if the client exports one, an approval proxy, and publishes it in a thread-local pointer while
 * invoke runs. A handler that needs consent takes the proxy from that context. The proxy then
 * sends its question back over the same connection and turns whatever comes of it into a plain yes
 * or no.
 */
#include "bridge/BridgeRpcExporter.h"

#include "core/JsonDecoding.h"
#include "platform/Log.h"
#include "platform/RpcTransportError.h"

#include <QPointer>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridge", QStringLiteral("BridgeRPC"));
    return logger;
}

// Points at a context on handleCall's stack, so it must not outlive the dispatch that set it.
thread_local const BridgeCallContext* t_currentContext = nullptr;

// Sets the current context for the duration of one dispatch.
class ContextScope final {
public:
    // Remembers the context found on entry, so a call dispatched inside another on the same thread
    // hands the outer context back when it ends, not null.
    explicit ContextScope(const BridgeCallContext& context) : m_previous(t_currentContext)
    {
        t_currentContext = &context;
    }
    ~ContextScope() { t_currentContext = m_previous; }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    const BridgeCallContext* m_previous;
};

// The client's exported approval callback, reached over its connection.
class ApprovalCallbackProxy final : public KestrowBridgeApprovalCallbackProtocol {
public:
    ApprovalCallbackProxy(LocalRpcConnection& connection, std::chrono::milliseconds timeout)
        : m_connection(&connection), m_timeout(timeout)
    {}

    void requestApproval(const QString& prompt, const QString& command, const std::optional<QString>& itemLabel,
                         const std::optional<QString>& field, std::function<void(bool)> reply) override
    {
        // The QPointer is null once the connection object is destroyed, so a proxy kept after its
        // call refuses at once.
        if (!m_connection || !m_connection->isOpen()) {
            reply(false);
            return;
        }
        const QByteArray request =
            json::toCompactJson(BridgeApprovalCallbackArguments{prompt, command, itemLabel, field}.toJson());
        try {
            // The lambda copies reply and does not capture this, so the proxy may be gone by the
            // time the answer arrives.
            m_connection->call(kSelector, request, m_timeout,
                               [reply](std::optional<RpcOutcome> outcome) { reply(approved(outcome)); });
        } catch (const RpcTransportError& error) {
            log().warning(QStringLiteral("Approval callback not sent: %1").arg(error.message()));
            reply(false);
        }
    }

private:
    // Only an explicit, well-formed approval approves; silence, errors and garbage refuse.
    static bool approved(const std::optional<RpcOutcome>& outcome)
    {
        // An absent outcome and an outcome without a response, such as an error, are both
        // refusals.
        if (!outcome || !outcome->response)
            return false;
        try {
            return BridgeApprovalCallbackAnswer::fromJson(json::parseObject(*outcome->response)).approved;
        } catch (const Error&) {
            return false;
        }
    }

    QPointer<LocalRpcConnection> m_connection;
    std::chrono::milliseconds m_timeout;
};

} // namespace

const BridgeCallContext* BridgeCallContext::current()
{
    return t_currentContext;
}

BridgeRpcExporter::BridgeRpcExporter(KestrowBridgeXPCProtocol& handler, std::chrono::milliseconds approvalTimeout)
    : m_handler(handler), m_approvalTimeout(approvalTimeout)
{}

void BridgeRpcExporter::handleCall(LocalRpcConnection& connection, const RpcCall& call, RpcResponder responder)
{
    const auto method = KestrowBridgeXPCProtocol::methodFromSelector(call.method);
    if (!method) {
        responder.reply(RpcOutcome::failure({QString::fromLatin1(kRpcTransportErrorDomain), kRpcErrorMethodNotExported,
                                             QStringLiteral("The bridge exports no such method"), std::nullopt}));
        return;
    }
    std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> callback;
    if (connection.peerExportsApprovalCallback())
        callback = std::make_shared<ApprovalCallbackProxy>(connection, m_approvalTimeout);
    const BridgeCallContext context(connection.peer(), std::move(callback), QPointer<QObject>(&connection));
    // Declared after context and therefore destroyed before it, so the thread's pointer is reset
    // while the context still exists.
    const ContextScope scope(context);

    // A call without a request reaches the handler as empty bytes. The callback holds its own copy
    // of the responder, so the answer may come after handleCall has returned. If both an error and
    // a response are given, the error wins.
    m_handler.invoke(*method, call.request.value_or(QByteArray()),
                     [responder](std::optional<QByteArray> response, std::optional<BridgeXPCError> error) {
                         if (error)
                             responder.reply(RpcOutcome::failure(error->toRpcErrorObject()));
                         else if (response)
                             responder.reply(RpcOutcome::success(std::move(*response)));
                         // Neither: the responder answers for the handler once the last copy goes.
                     });
}

} // namespace kestrow
