// The update request: one item rewritten field by field, and the password-to-API-key conversion.
#include "BridgeHost/XPCRequestHandlerWriteFlows.h"

namespace kestrow {

void XPCRequestHandlerWriteFlows::handleUpdate(H& handler, const Pending& pending)
{
    (void)handler;
    fail(pending, BridgeErrorCode::appUnavailable, QStringLiteral("This request is not available in this version of Kestrow"));
}

void XPCRequestHandlerWriteFlows::handleConvert(H& handler, const Pending& pending) { handleUpdate(handler, pending); }

} // namespace kestrow
