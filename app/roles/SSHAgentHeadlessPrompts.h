#pragma once

#include "sshagent/approval/SSHAgentApprovalPanel.h"
#include "sshagent/approval/SSHAgentPassphrasePanel.h"

namespace kestrow {

// The agent's prompts where no display exists: nobody can answer, so each request is refused at
// once instead of holding the client for the whole prompt time.
class SSHAgentHeadlessApprovalPrompter final : public SSHAgentApprovalPrompting {
public:
    std::function<void()> present(const SSHAgentApprovalPromptModel& model, Completion completion) override;
};

class SSHAgentHeadlessPassphrasePrompter final : public SSHKeyPassphrasePrompting {
public:
    std::function<void()> present(const SSHKeyPassphrasePromptModel& model, Completion completion) override;
};

} // namespace kestrow
