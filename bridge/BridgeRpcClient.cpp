/*
 * Makes blocking bridge calls through a LocalRpcClient and turns each outcome into a response or a
 * bridge error. While a call is waiting, the host may call back for an approval; answerCallback
 * decodes that request, asks the application's callback and encodes its answer. The callback is
 * exported only if the options hold one.
 */
#include "bridge/BridgeRpcClient.h"

#include "core/JsonDecoding.h"

namespace kestrow {

namespace {

LocalRpcClient::Options clientOptions(const BridgeRpcClient::Options& options,
                                      const std::function<RpcOutcome(const RpcCall&)>& handler)
{
    LocalRpcClient::Options result;
    result.connectTimeout = options.connectTimeout;
    // The handler dereferences the callback, so it is installed only when there is one.
    if (options.approvalCallback)
        result.callHandler = handler;
    return result;
}

RpcOutcome noSuchMethod()
{
    return RpcOutcome::failure({QString::fromLatin1(kRpcTransportErrorDomain), kRpcErrorMethodNotExported,
                                QStringLiteral("The client exports no such method"), std::nullopt});
}

} // namespace

// m_options is declared before m_client and so is initialised first, which lets the second
// initialiser read it. The lambda holds its own shared pointer, keeping the callback alive as long
// as the handler.
BridgeRpcClient::BridgeRpcClient(const QString& socketPath, Options options)
    : m_options(std::move(options)),
      m_client(socketPath, clientOptions(m_options, [callback = m_options.approvalCallback](const RpcCall& call) {
                   return answerCallback(*callback, call);
               }))
{}

RpcOutcome BridgeRpcClient::answerCallback(KestrowBridgeApprovalCallbackProtocol& callback, const RpcCall& call)
{
    if (call.method != KestrowBridgeApprovalCallbackProtocol::kSelector)
        return noSuchMethod();
    BridgeApprovalCallbackArguments arguments;
    try {
        arguments = BridgeApprovalCallbackArguments::fromJson(json::parseObject(call.request.value_or(QByteArray())));
    } catch (const Error& error) {
        // A request that cannot be decoded is answered with an invalidRequest error, so the
        // exception does not travel into the RPC client that called the handler.
        return RpcOutcome::failure({BridgeXPCError::kDomain, BridgeXPCError::kCode, error.message(),
                                    rawValue(BridgeErrorCode::invalidRequest)});
    }
    // Shared, so a callback that (wrongly) keeps the reply and calls it later writes nowhere harmful.
    auto approved = std::make_shared<bool>(false);
    callback.requestApproval(arguments.prompt, arguments.command, arguments.itemLabel, arguments.field,
                             [approved](bool answer) { *approved = answer; });
    // The flag is read as soon as requestApproval returns; a later answer cannot change the reply.
    return RpcOutcome::success(json::toCompactJson(BridgeApprovalCallbackAnswer{*approved}.toJson()));
}

BridgeRpcClient::Result BridgeRpcClient::call(KestrowBridgeXPCProtocol::Method method, const QByteArray& request)
{
    // Only fills the parameter: with a null reader the other overload makes the plain call and
    // leaves this flag alone.
    bool streamed = false;
    return call(method, request, nullptr, streamed);
}

BridgeRpcClient::Result BridgeRpcClient::call(KestrowBridgeXPCProtocol::Method method, const QByteArray& request,
                                              const LocalRpcClient::ResponseReader& reader, bool& streamed)
{
    std::optional<QByteArray> argument;
    // Ping takes no argument, so whatever the caller passed as request is dropped for it.
    if (method != KestrowBridgeXPCProtocol::Method::ping)
        argument = request;
    const QString selector = KestrowBridgeXPCProtocol::selector(method);
    RpcOutcome outcome = reader ? m_client.call(selector, argument, m_options.callTimeout, reader, streamed)
                                : m_client.call(selector, argument, m_options.callTimeout);
    if (outcome.error)
        return Result{std::nullopt, BridgeXPCError::fromRpcErrorObject(*outcome.error)};
    return Result{std::move(outcome.response), std::nullopt};
}

} // namespace kestrow
