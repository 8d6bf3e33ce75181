#pragma once

#include "platform/Paths.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class AgentJITGrantStore;
class BridgeApprover;
class BridgeAuditLogger;
struct BridgeSecretReadStores;
class BridgeSessionManager;
class Keychain;
class SecretService;
class SettingsStore;
class VaultRepository;
class XPCListenerManager;
class XPCRequestHandler;

// The bridge host's composition root: the one place where the request handler is wired to the
// approver, the vault, the grant store, the session manager and the audit log, and where the
// listener that admits the installed command-line tool is built. Built once per process on the
// main thread; nothing is started until the listener is.
class BridgeHostRuntime final {
public:
    struct Options {
        Paths paths;
        // The install tree this process runs from; the listener admits its libexec/kestrow.
        QString installRoot;
        // Null: the process's own approver (the device-owner dialog where a display exists).
        std::shared_ptr<BridgeApprover> approver;
        // Where a developer build's tool may also live.
        QStringList trustedDevelopmentBuildRoots;
        // Null: the process's keychain store under `paths`.
        std::shared_ptr<Keychain> keychain;
        // Empty: each call's peer's own terminal, from its /proc stat. Tests that call the handler
        // directly, with no peer, name the terminal they stand for.
        std::function<std::optional<QString>()> callerTerminalScope = {};
        // Where the keychain store built under `paths` keeps its master key; null: the session
        // bus's Secret Service. Unused with `keychain`.
        std::shared_ptr<SecretService> secretService = {};
    };

    explicit BridgeHostRuntime(Options options);
    ~BridgeHostRuntime();

    XPCListenerManager& listener() { return *m_listener; }
    XPCRequestHandler& handler() { return *m_handler; }
    VaultRepository& vault() { return *m_vault; }

private:
    Options m_options;
    std::shared_ptr<Keychain> m_keychain;
    std::unique_ptr<VaultRepository> m_vault;
    std::shared_ptr<SettingsStore> m_settings;
    std::shared_ptr<BridgeSessionManager> m_sessions;
    std::shared_ptr<AgentJITGrantStore> m_grants;
    std::shared_ptr<BridgeSecretReadStores> m_readStores;
    std::shared_ptr<BridgeAuditLogger> m_audit;
    std::unique_ptr<XPCRequestHandler> m_handler;
    std::unique_ptr<XPCListenerManager> m_listener;
    // Where work finished on other threads hands its answer back to the main thread; it goes
    // before the handler, so no answer arrives for a handler that is gone.
    std::unique_ptr<QObject> m_completions;
};

} // namespace kestrow
