/*
 * Refuses a request by the SSH and CI marks in its own context, and returns nothing when neither
 * is set, which lets the request go on.
 */
#include "BridgeHost/policy/BridgeRequestPolicy.h"

namespace kestrow::BridgeRequestPolicy {

std::optional<BridgeErrorPayload> refusal(const BridgeRequest& request)
{
    if (request.context.isSSH)
        return BridgeErrorPayload{BridgeErrorCode::policyDenied, QStringLiteral("SSH access not allowed")};
    if (request.context.isCI)
        return BridgeErrorPayload{BridgeErrorCode::policyDenied, QStringLiteral("CI environment access not allowed")};
    return std::nullopt;
}

} // namespace kestrow::BridgeRequestPolicy
