/*
 * Decides whether a request is denied, allowed or put to the user by testing rules in a fixed
 * order, the first match ending the evaluation.
 */
#include "bridge/BridgePolicy.h"

namespace kestrow::BridgePolicy {

BridgePolicyDecision evaluate(BridgeRequestType type, const BridgeContext& context,
                              const std::optional<BridgeSession>& session, bool forceApproval, const QDateTime& now)
{
    // Both refusals come before the credential rule, so a credential id does not lift them.
    if (context.isSSH)
        return BridgePolicyDecision::deny(QStringLiteral("ssh"));
    if (context.isCI)
        return BridgePolicyDecision::deny(QStringLiteral("ci"));
    if (context.automationCredentialID)
        return BridgePolicyDecision::allow();
    // Must precede the session rule: a list request with a live session and forceApproval set
    // still needs approval.
    if (forceApproval)
        return BridgePolicyDecision::requireApproval();
    if ((type == BridgeRequestType::getOTP || type == BridgeRequestType::list) && session && session->isValid(now))
        return BridgePolicyDecision::allow();
    return BridgePolicyDecision::requireApproval();
}

BridgePolicyDecision evaluate(BridgeRequestType type, const BridgeContext& context,
                              const std::optional<BridgeSession>& session, bool forceApproval)
{
    return evaluate(type, context, session, forceApproval, QDateTime::currentDateTimeUtc());
}

} // namespace kestrow::BridgePolicy
