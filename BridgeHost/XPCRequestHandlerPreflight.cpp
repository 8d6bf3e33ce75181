// The agent JIT preflight: grants over the items and folders an agent's command will use.
#include "BridgeHost/XPCRequestHandler.h"

namespace kestrow {

void XPCRequestHandler::handleAgentJITPreflight(BridgeRequest request, std::shared_ptr<XPCReply> reply)
{
    sendFailure(*reply, request.id, BridgeErrorCode::appUnavailable,
                QStringLiteral("This request is not available in this version of Kestrow"));
}

} // namespace kestrow
