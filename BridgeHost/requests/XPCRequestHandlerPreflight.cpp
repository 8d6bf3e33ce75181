// The agent JIT preflight: grants over the items and folders an agent's command will use.
#include "BridgeHost/requests/XPCRequestHandler.h"

#include "BridgeHost/policy/grants/AgentJITPreflightOperation.h"

namespace kestrow {

void XPCRequestHandler::handleAgentJITPreflight(BridgeRequest request, std::shared_ptr<XPCReply> reply)
{
    // The gates every add passes before the preflight's own checks.
    if (refuseSSHAndCI(request, *reply))
        return;
    if (!isCLIAccessEnabled()) {
        sendFailure(*reply, request.id, BridgeErrorCode::policyDenied, QStringLiteral("CLI access is disabled"));
        return;
    }
    if (!request.body) {
        sendFailure(*reply, request.id, BridgeErrorCode::invalidRequest, QStringLiteral("Missing request body"));
        return;
    }
    const Pending pending = beginRequest(std::move(request), std::move(reply));
    runOnMainThread(pending,
                    [this, pending] { std::make_shared<AgentJITPreflightOperation>(*this, pending)->start(); });
}

} // namespace kestrow
