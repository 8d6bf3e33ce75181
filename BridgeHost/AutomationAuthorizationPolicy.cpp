/*
 * Sorts bridge requests by whether their context carries an automation credential id, and answers
 * with a decision value. evaluate reports a request without an id as not automation and denies one
 * that has it; validateCredential throws an AuthorizationError with the same text. No state is
 * kept between calls.
 */
#include "BridgeHost/AutomationAuthorizationPolicy.h"

namespace kestrow {

// The scope may be absent, and the message stays empty because an allowed request has nothing to
// explain.
AutomationAuthorizationDecision AutomationAuthorizationDecision::allowWithoutApproval(std::optional<QString> scope)
{
    // The fields are filled by position, so kind, scope and message must keep this order in the
    // type.
    return {Kind::allowWithoutApproval, std::move(scope), {}};
}

AutomationAuthorizationDecision AutomationAuthorizationDecision::deny(QString message)
{
    return {Kind::deny, std::nullopt, std::move(message)};
}

// Rests on the decision type's default values; a changed default kind there would change this
// answer.
AutomationAuthorizationDecision AutomationAuthorizationDecision::notAutomation() { return {}; }

namespace AutomationAuthorizationPolicy {

// Tests only that an id is present, not that it belongs to a known credential.
bool isAutomationRequest(const BridgeRequest& request) { return request.context.automationCredentialID.has_value(); }

AutomationCredentialLookup::CredentialRecord validateCredential(const BridgeRequest& /*request*/,
                                                                const CredentialLookup& /*lookup*/,
                                                                const QDateTime& /*now*/,
                                                                const std::optional<QString>& /*localMachineId*/)
{
    throw AuthorizationError(QStringLiteral("Automation credential could not be validated."));
}

AutomationAuthorizationDecision evaluate(const BridgeRequest& request, const std::optional<QString>& /*itemFolderPath*/,
                                         const QStringList& /*itemEnvironmentTags*/, const QString& /*itemNoun*/,
                                         const CredentialLookup& /*lookup*/, const QDateTime& /*now*/,
                                         const std::optional<QString>& /*localMachineId*/)
{
    // This test must come first, or requests without a credential would be denied as well.
    if (!isAutomationRequest(request))
        return AutomationAuthorizationDecision::notAutomation();
    return AutomationAuthorizationDecision::deny(QStringLiteral("Automation credential could not be validated."));
}

std::optional<EnvironmentAccessScope> credentialEnvironmentScope(const BridgeRequest& /*request*/,
                                                                 const CredentialLookup& /*lookup*/)
{
    return std::nullopt;
}

} // namespace AutomationAuthorizationPolicy
} // namespace kestrow
