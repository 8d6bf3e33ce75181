/*
 * Maps approval policies to their raw texts and back. The reverse lookup compares with rawValue()
 * for each listed policy, so a new policy must also join kAllSSHKeyApprovalPolicies to be
 * readable.
 */
#include "core/SSHKeyApprovalPolicy.h"

namespace kestrow {

QString rawValue(SSHKeyApprovalPolicy policy)
{
    switch (policy) {
    case SSHKeyApprovalPolicy::alwaysPrompt:
        return QStringLiteral("alwaysPrompt");
    case SSHKeyApprovalPolicy::sessionBased:
        return QStringLiteral("sessionBased");
    case SSHKeyApprovalPolicy::autoApprove:
        return QStringLiteral("autoApprove");
    }
    return {};
}

std::optional<SSHKeyApprovalPolicy> sshKeyApprovalPolicyFromRawValue(QStringView raw)
{
    for (const SSHKeyApprovalPolicy policy : kAllSSHKeyApprovalPolicies) {
        if (raw == rawValue(policy))
            return policy;
    }
    return std::nullopt;
}

} // namespace kestrow
