#pragma once

#include "platform/Paths.h"

#include <QObject>

#include <chrono>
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
class SecretService;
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
        // Null: the process's keychain store under `paths`, its master key in `secretService`.
        std::shared_ptr<Keychain> keychain;
        // Null: the Secret Service on the session bus.
        std::shared_ptr<SecretService> secretService;
        // Null: the process's own prompts (the Qt panels where a display exists, an immediate
        // refusal where none does).
        std::shared_ptr<SSHAgentApprovalPrompting> approvalPrompter;
        std::shared_ptr<SSHKeyPassphrasePrompting> passphrasePrompter;
        // Where prompts run; null: the application object.
        QObject* mainThreadContext = nullptr;
    };

    // How long a request waits for the Secret Service to hand over the keychain's master key.
    // Every connection is served on a thread of its own, so unlike the application's main thread
    // a request can wait this long; answering before the key comes would tell ssh that the vault
    // holds no keys at all.
    static constexpr std::chrono::milliseconds kSecretServiceWait{10'000};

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
