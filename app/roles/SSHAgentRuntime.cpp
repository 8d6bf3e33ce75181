/*
 * Builds the agent's object graph in one constructor and takes it down in the destructor. The
 * keychain comes first, because the audit log, the vault's key source and the credential approvals
 * all share it. The panels, the signer and a set of functions then go into one dependency struct,
 * from which the request handler is made, and the handler goes to the listener. The lookups, the
 * clock and the session lifetime are passed as functions, evaluated when called and not at
 * start-up.
 */
#include "app/roles/SSHAgentRuntime.h"

#include "AuthenticatorData/VaultRepository.h"
#include "app/composition/BridgeApprovalComposition.h"
#include "app/roles/SSHAgentHeadlessPrompts.h"
#include "app/windows/SSHAgentPrompts.h"
#include "bridge/AutomationCredentialLookup.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "sshagent/approval/SSHAgentApprovalPanel.h"
#include "sshagent/socket/SSHAgentListener.h"
#include "sshagent/signing/SSHAgentNestedSigner.h"
#include "sshagent/approval/SSHAgentPassphrasePanel.h"
#include "sshagent/protocol/SSHAgentRequestHandler.h"
#include "sshagent/signing/SSHAgentVaultKeySource.h"
#include "BridgeHost/audit/AuditChainHeadKeeper.h"
#include "BridgeHost/policy/AutomationCredentialApprovals.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "bridge/SSHAutomationGrantStore.h"
#include "platform/SqliteKeychain.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cmath>

namespace kestrow {

namespace {

// Used only when the options bring no approval prompter. The display is checked while the runtime
// is built, so the choice holds for its lifetime.
std::shared_ptr<SSHAgentApprovalPrompting> defaultApprovalPrompter()
{
    if (BridgeApprovalComposition::displayAvailable())
        return std::make_shared<SSHAgentApprovalPrompter>();
    return std::make_shared<SSHAgentHeadlessApprovalPrompter>();
}

std::shared_ptr<SSHKeyPassphrasePrompting> defaultPassphrasePrompter()
{
    if (BridgeApprovalComposition::displayAvailable())
        return std::make_shared<SSHAgentPassphrasePrompter>();
    return std::make_shared<SSHAgentHeadlessPassphrasePrompter>();
}

// The helpers of a nested signature start from our environment without any agent of the user's:
// the signer points them at its own.
QStringList helperEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Ssh tools find an agent through this variable, so leaving it would point a helper at the
    // user's agent until the signer sets its own.
    environment.remove(QStringLiteral("SSH_AUTH_SOCK"));
    environment.remove(QStringLiteral("SSH_AGENT_PID"));
    return environment.toStringList();
}

} // namespace

SSHAgentRuntime::SSHAgentRuntime(Options options) : m_options(std::move(options))
{
    // Bound to the member, because the options argument has been moved from.
    const Paths& paths = m_options.paths;
    // The fallback needs the application object to exist already: before that, instance() returns
    // null.
    QObject* mainThread = m_options.mainThreadContext ? m_options.mainThreadContext : QCoreApplication::instance();
    m_keychain = m_options.keychain;
    // A keychain passed in is used as it is; the wait set below applies only to a store built
    // here.
    if (!m_keychain) {
        SqliteKeychain::Options keychainOptions = SqliteKeychain::defaultOptions();
        if (m_options.secretService)
            keychainOptions.secretService = m_options.secretService;
        keychainOptions.secretServiceWait = kSecretServiceWait;
        m_keychain = std::make_shared<SqliteKeychain>(paths, std::move(keychainOptions));
    }
    m_settings = BridgeSettings::currentDefaults(paths);
    BridgeAuditLogger::Options auditOptions;
    // The chain's head is kept beside the master key as well, where the store's own key is: in
    // the Secret Service beside the key's item, or in the key file itself.
    auditOptions.headKeeper = AuditChainHeadKeeper::forKeychain(m_keychain, m_options.secretService,
                                                                BridgeAuditLogger::defaultFilePath(paths));
    // The logger is given the keychain by reference, while m_keychain holds the owner; m_keychain
    // is declared earlier and so is destroyed later.
    m_audit = std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths), *m_keychain,
                                                  std::move(auditOptions));

    SSHAgentApprovalPanelOptions panelOptions;
    panelOptions.sessionFilePath = SSHAgentSessionStatusStore::defaultFilePath(paths);
    // Read on every use, so a lifetime changed in the settings holds from the next request on.
    panelOptions.sessionTTL = [settings = m_settings] {
        // Rounded to the nearest whole number, halves away from zero, so 299.5 becomes 300 rather
        // than being cut to 299.
        return static_cast<std::int64_t>(std::llround(BridgeSettings::sshSessionTTL(*settings)));
    };
    panelOptions.mainThreadContext = mainThread;
    m_approvalPanel = std::make_shared<SSHAgentApprovalPanel>(
        m_options.approvalPrompter ? m_options.approvalPrompter : defaultApprovalPrompter(), panelOptions);
    m_passphrasePanel = std::make_shared<SSHAgentPassphrasePanel>(
        m_options.passphrasePrompter ? m_options.passphrasePrompter : defaultPassphrasePrompter(), mainThread);

    const VaultRepository::Collaborators vault = VaultRepository::defaultCollaborators(paths, m_keychain, m_settings);
    SSHAgentNestedSignerOptions signerOptions;
    signerOptions.runtimeDirectory = paths.runtimeDir();
    signerOptions.environment = helperEnvironment();
    // Shared, because the signing lambda below captures it and keeps it alive after this
    // constructor returns.
    auto signer = std::make_shared<SSHAgentNestedSigner>(std::move(signerOptions));

    SSHAgentRequestHandlerDependencies d;
    d.keys = std::make_shared<SSHAgentVaultKeySource>(vault.metadataStore, vault.keychain);
    d.peerFacts = std::make_shared<SSHAgentProcessPeerFacts>(paths.home());
    d.approvalProvider = m_approvalPanel;
    d.passphraseProvider = m_passphrasePanel;
    d.signer = [signer](const QByteArray& privateKey, const std::optional<QString>& passphrase, const QByteArray& blob,
                        const QByteArray& data, std::uint32_t flags, const QList<QByteArray>& binds) {
        return signer->sign(privateKey, passphrase, blob, data, flags, binds);
    };
    d.auditRecorder = [audit = m_audit](const BridgeAuditRecord& record) { audit->record(record); };
    const QString credentials = AutomationCredentialLookup::defaultCredentialsFilePath(paths);
    // A credential counts only when the bridge host approved it and keeps it in the keychain.
    d.credentialLookup = [approvals = std::make_shared<AutomationCredentialApprovals>(m_keychain),
                          credentials](const QUuid& id) { return approvals->lookup(id, credentials); };
    const QString grants = SSHAutomationGrantStore::defaultFilePath(paths);
    d.grantLookup = [grants](const std::optional<QString>& scope, const QList<std::int32_t>& pids) {
        // The time is taken inside the lambda, so a grant is judged at the moment of the request;
        // a time captured outside would freeze at start-up.
        return SSHAutomationGrantStore::activeCredentialID(scope, pids, QDateTime::currentDateTimeUtc(), grants);
    };
    const QString machine = AutomationCredentialLookup::defaultMachineFilePath(paths);
    d.machineID = [machine] { return AutomationCredentialLookup::loadMachineID(machine); };
    d.clock = [] { return QDateTime::currentDateTimeUtc(); };
    m_handler = std::make_shared<SSHAgentRequestHandler>(std::move(d));
    // Built last, as it needs the finished handler, and declared last, so it is also the first
    // member destroyed.
    m_listener = std::make_unique<SSHAgentListener>(
        m_handler, SSHAgentListenerOptions{SSHAgentListener::defaultSocketPath(paths)});
}

// After stop() the members go in reverse order of declaration: listener, handler, panels, audit
// log, settings, keychain. Reordering the fields in the class would change that.
SSHAgentRuntime::~SSHAgentRuntime()
{
    // Connections end before the handler and the panels they use go away.
    if (m_listener)
        m_listener->stop();
}

} // namespace kestrow
