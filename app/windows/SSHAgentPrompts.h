#pragma once

#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationViewModel.h"
#include "AuthenticatorUI/approvals/SSHAgentPromptViewModel.h"
#include "sshagent/approval/SSHAgentApprovalPanel.h"
#include "sshagent/approval/SSHAgentPassphrasePanel.h"

namespace kestrow {

// The approval prompt on screen: device-owner authentication (the user's password checked by
// PAM) with the prompt's title as the reason; where that cannot be offered, the "SSH Key Access
// Request" alert, whose "Allow" is a panel click and never counts as device-owner authentication.
class SSHAgentApprovalPrompter final : public SSHAgentApprovalPrompting {
public:
    // Empty factory: the system's PAM check.
    explicit SSHAgentApprovalPrompter(DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck = {});
    std::function<void()> present(const SSHAgentApprovalPromptModel& model, Completion completion) override;

    // The alert's texts as the shared prompt shows them.
    static SSHAgentPromptViewModel::Texts alertTexts(const SSHAgentApprovalPromptModel& model);

private:
    DeviceOwnerAuthenticationViewModel::CheckFactory m_makeCheck;
};

// The passphrase prompt on screen: "Unlock" hands over the typed text (possibly empty), "Cancel"
// or closing the window nothing.
class SSHAgentPassphrasePrompter final : public SSHKeyPassphrasePrompting {
public:
    std::function<void()> present(const SSHKeyPassphrasePromptModel& model, Completion completion) override;

    static SSHAgentPromptViewModel::Texts promptTexts(const SSHKeyPassphrasePromptModel& model);
};

// Shows the shared prompt window and reports its one answer; returns what closes it.
std::function<void()> presentSSHAgentPrompt(SSHAgentPromptViewModel::Texts texts,
                                            std::function<void(bool accepted, const QString& text)> answered);

} // namespace kestrow
