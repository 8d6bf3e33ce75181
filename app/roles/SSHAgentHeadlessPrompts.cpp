/*
 * Answers both kinds of agent prompt at once, with nothing shown. Each present() runs its
 * completion before it returns, so a caller must be ready for the answer by then, and hands back
 * an empty function.
 */
#include "app/roles/SSHAgentHeadlessPrompts.h"

#include <QLoggingCategory>

namespace kestrow {

namespace {
Q_LOGGING_CATEGORY(lcHeadlessPrompt, "app.kestrow.ssh-agent")
}

std::function<void()> SSHAgentHeadlessApprovalPrompter::present(const SSHAgentApprovalPromptModel&,
                                                                Completion completion)
{
    qCInfo(lcHeadlessPrompt, "no display to ask on: the SSH approval is refused");
    completion(SSHAgentPromptAnswer{false, false});
    return {};
}

std::function<void()> SSHAgentHeadlessPassphrasePrompter::present(const SSHKeyPassphrasePromptModel&,
                                                                  Completion completion)
{
    qCInfo(lcHeadlessPrompt, "no display to ask on: the SSH key passphrase is not asked for");
    // No value, which differs from an empty passphrase.
    completion(std::nullopt);
    return {};
}

} // namespace kestrow
