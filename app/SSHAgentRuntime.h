#pragma once

#include "platform/Paths.h"

#include <QObject>

#include <memory>

namespace kestrow {

class BridgeAuditLogger;
class Keychain;
class SSHAgentApprovalPanel;
class SSHAgentApprovalPrompting;
class SSHAgentListener;
class SSHAgentPassphrasePanel;
class SSHAgentRequestHandler;
class SSHKeyPassphrasePrompting;
class SettingsStore;

// The SSH agent's composition root: the one place where the agent's request handler is wired to
// the vault's key stores, the audit log, the automation credential store and machine id, the
// SSH automation grants, the approval and passphrase panels with their session status file, and
// where the listener on ~/.kestrow/agent.sock (or the socket the service manager handed over) is
// built. Built once per process on the main thread; nothing listens until the listener starts.
class SSHAgentRuntime final {
public:
    struct Options {
        Paths paths;
        // Null: the process's keychain store under `paths`.
        std::shared_ptr<Keychain> keychain;
        // Null: the process's own prompts (the Qt panels where a display exists, an immediate
        // refusal where none does).
        std::shared_ptr<SSHAgentApprovalPrompting> approvalPrompter;
        std::shared_ptr<SSHKeyPassphrasePrompting> passphrasePrompter;
        // Where prompts run; null: the application object.
        QObject* mainThreadContext = nullptr;
    };

    explicit SSHAgentRuntime(Options options);
    ~SSHAgentRuntime();
    SSHAgentRuntime(const SSHAgentRuntime&) = delete;
    SSHAgentRuntime& operator=(const SSHAgentRuntime&) = delete;

    SSHAgentListener& listener() { return *m_listener; }
    SSHAgentApprovalPanel& approvalPanel() { return *m_approvalPanel; }

private:
    Options m_options;
    std::shared_ptr<Keychain> m_keychain;
    std::shared_ptr<SettingsStore> m_settings;
    std::shared_ptr<BridgeAuditLogger> m_audit;
    std::shared_ptr<SSHAgentApprovalPanel> m_approvalPanel;
    std::shared_ptr<SSHAgentPassphrasePanel> m_passphrasePanel;
    std::shared_ptr<SSHAgentRequestHandler> m_handler;
    std::unique_ptr<SSHAgentListener> m_listener;
};

} // namespace kestrow
