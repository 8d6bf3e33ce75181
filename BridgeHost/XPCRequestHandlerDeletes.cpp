// The delete request: one item, or a vault folder with the items filed in it.
#include "BridgeHost/XPCRequestHandlerWriteFlows.h"

namespace kestrow {

void XPCRequestHandlerWriteFlows::handleDelete(H& handler, const Pending& pending)
{
    (void)handler;
    fail(pending, BridgeErrorCode::appUnavailable, QStringLiteral("This request is not available in this version of Kestrow"));
}

} // namespace kestrow
