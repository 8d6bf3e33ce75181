#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// When the SSH agent asks the user before it signs with a key: at every request, once per key
// and caller session until the SSH session time-to-live runs out, or never.
enum class SSHKeyApprovalPolicy { alwaysPrompt, sessionBased, autoApprove };

inline constexpr std::array<SSHKeyApprovalPolicy, 3> kAllSSHKeyApprovalPolicies{
    SSHKeyApprovalPolicy::alwaysPrompt, SSHKeyApprovalPolicy::sessionBased, SSHKeyApprovalPolicy::autoApprove};

// "alwaysPrompt", "sessionBased", "autoApprove": also the JSON form.
QString rawValue(SSHKeyApprovalPolicy policy);
// Exact, case-sensitive: "AutoApprove" gives no value.
std::optional<SSHKeyApprovalPolicy> sshKeyApprovalPolicyFromRawValue(QStringView raw);

} // namespace kestrow
