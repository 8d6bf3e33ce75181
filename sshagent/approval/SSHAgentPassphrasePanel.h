#pragma once

#include "sshagent/approval/SSHAgentApprovalProviding.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The texts of the passphrase prompt; the view shows them and holds no rule of its own.
struct SSHKeyPassphrasePromptModel {
    QString messageText = QStringLiteral("SSH Key Passphrase Required");
    QString informativeText;
    QString placeholder = QStringLiteral("Passphrase");
    QString unlockButton = QStringLiteral("Unlock");
    QString cancelButton = QStringLiteral("Cancel");

    static SSHKeyPassphrasePromptModel make(const SSHKeyPassphraseRequest& request);
    bool operator==(const SSHKeyPassphrasePromptModel&) const = default;
};

// Shows the passphrase prompt. Called on the main thread; the completion gets the typed text for
// "Unlock" (possibly empty) or nothing for "Cancel", and only its first call counts. Returns what
// closes the prompt when the agent stopped waiting.
class SSHKeyPassphrasePrompting {
public:
    using Completion = std::function<void(std::optional<QString>)>;
    virtual ~SSHKeyPassphrasePrompting() = default;
    virtual std::function<void()> present(const SSHKeyPassphrasePromptModel& model, Completion completion) = 0;
};

// The agent's passphrase provider: one prompt on the main thread, waited for at most 120 seconds
// by the connection's thread; a late answer is ignored.
class SSHAgentPassphrasePanel final : public SSHKeyPassphraseProviding {
public:
    SSHAgentPassphrasePanel(std::shared_ptr<SSHKeyPassphrasePrompting> prompter, QObject* mainThreadContext,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds{120'000});

    std::optional<QString> requestPassphrase(const SSHKeyPassphraseRequest& request) override;

private:
    std::shared_ptr<SSHKeyPassphrasePrompting> m_prompter;
    QObject* m_mainThreadContext;
    std::chrono::milliseconds m_timeout;
};

} // namespace kestrow
