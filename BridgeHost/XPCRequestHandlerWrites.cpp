// The vault writes: add, update, convert and delete items and folders, and automation access.
#include "BridgeHost/XPCRequestHandler.h"

namespace kestrow {

void XPCRequestHandler::addItem(const QByteArray& bytes, Reply reply)
{
    auto shared = std::make_shared<XPCReply>(std::move(reply));
    std::optional<BridgeRequest> request = decodeRequest(bytes, Method::addItem, *shared);
    if (!request)
        return;
    // An agent's grant request travels as an add of its own type.
    if (request->type == BridgeRequestType::agentJITPreflight) {
        handleAgentJITPreflight(std::move(*request), std::move(shared));
        return;
    }
    sendFailure(*shared, request->id, BridgeErrorCode::appUnavailable,
                QStringLiteral("This request is not available in this version of Kestrow"));
}

void XPCRequestHandler::updateItem(const QByteArray& request, Reply reply)
{
    unavailable(request, Method::updateItem, std::move(reply));
}

void XPCRequestHandler::deleteItem(const QByteArray& request, Reply reply)
{
    unavailable(request, Method::deleteItem, std::move(reply));
}

} // namespace kestrow
