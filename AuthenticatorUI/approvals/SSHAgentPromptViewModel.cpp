/*
 * Turns the buttons of one SSH agent prompt into at most one answered signal; accept, reject and
 * dismiss share m_answered as the latch.
 */
#include "AuthenticatorUI/approvals/SSHAgentPromptViewModel.h"

namespace kestrow {

SSHAgentPromptViewModel::SSHAgentPromptViewModel(Texts texts, QObject* parent)
    : QObject(parent), m_texts(std::move(texts))
{}

void SSHAgentPromptViewModel::accept(const QString& text)
{
    finish(true, m_texts.hasSecureField ? text : QString());
}

void SSHAgentPromptViewModel::reject()
{
    finish(false, QString());
}

void SSHAgentPromptViewModel::dismiss()
{
    if (m_answered)
        return;
    m_answered = true;
    Q_EMIT answeredChanged();
}

void SSHAgentPromptViewModel::finish(bool accepted, const QString& text)
{
    if (m_answered)
        return;
    // Set before the signals go out, so a slot that calls back into accept or reject stops at the
    // check above.
    m_answered = true;
    Q_EMIT answeredChanged();
    Q_EMIT answered(accepted, text);
}

} // namespace kestrow
