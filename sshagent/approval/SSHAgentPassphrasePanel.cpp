/*
 * Obtains a key's passphrase by composing the prompt text, showing it on the main thread and
 * blocking the calling thread until the user answers or the timeout passes.
 */
#include "sshagent/approval/SSHAgentPassphrasePanel.h"

#include "sshagent/approval/SSHAgentPromptWait.h"

namespace kestrow {

SSHKeyPassphrasePromptModel SSHKeyPassphrasePromptModel::make(const SSHKeyPassphraseRequest& request)
{
    SSHKeyPassphrasePromptModel model;
    model.informativeText = QStringLiteral("Kestrow needs the passphrase for SSH key \"") + request.keyName +
                            QStringLiteral("\" to complete this Git/SSH request. It will be saved in Keychain "
                                           "after a successful signature.");
    return model;
}

SSHAgentPassphrasePanel::SSHAgentPassphrasePanel(std::shared_ptr<SSHKeyPassphrasePrompting> prompter,
                                                 QObject* mainThreadContext, std::chrono::milliseconds timeout)
    : m_prompter(std::move(prompter)), m_mainThreadContext(mainThreadContext), m_timeout(timeout)
{}

std::optional<QString> SSHAgentPassphrasePanel::requestPassphrase(const SSHKeyPassphraseRequest& request)
{
    if (!m_prompter)
        return std::nullopt;
    const SSHKeyPassphrasePromptModel model = SSHKeyPassphrasePromptModel::make(request);
    // The queued call can outlive this method, so it keeps its own prompter reference and copy of
    // the model.
    const std::shared_ptr<SSHKeyPassphrasePrompting> prompter = m_prompter;
    // The outer optional is empty when no answer came in time or the wait could not start, the
    // inner one when the user cancelled. Both end as no passphrase, while an empty typed text is
    // passed on as an answer.
    const std::optional<std::optional<QString>> answer = SSHAgentPromptWait<std::optional<QString>>::run(
        m_mainThreadContext,
        [prompter, model](SSHKeyPassphrasePrompting::Completion completion) {
            return prompter->present(model, std::move(completion));
        },
        m_timeout);
    if (!answer)
        return std::nullopt;
    return *answer;
}

} // namespace kestrow
