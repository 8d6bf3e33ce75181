#include "app/BridgeHostRuntime.h"

#include "AuthenticatorData/ImportExportService.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/AutomationCredentialLookup.h"
#include "BridgeHost/BridgeAuditLogger.h"
#include "BridgeHost/BridgeSecretReadStores.h"
#include "BridgeHost/BridgeSessionManager.h"
#include "BridgeHost/BridgeSettings.h"
#include "BridgeHost/CallerIdentityExtractor.h"
#include "BridgeHost/VaultRepositoryProviding.h"
#include "BridgeHost/XPCListenerManager.h"
#include "BridgeHost/XPCRequestHandler.h"
#include "app/BridgeApprovalComposition.h"
#include "app/InstallTree.h"
#include "bridge/AgentJITGrantStore.h"
#include "bridge/BridgeRpcExporter.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "platform/SqliteKeychain.h"

#include <unistd.h>

namespace kestrow {

BridgeHostRuntime::BridgeHostRuntime(Options options) : m_options(std::move(options))
{
    const Paths& paths = m_options.paths;
    m_keychain = m_options.keychain ? m_options.keychain : std::make_shared<SqliteKeychain>(paths);
    m_settings = BridgeSettings::currentDefaults(paths);
    VaultRepository::Collaborators vaultStores = VaultRepository::defaultCollaborators(paths, m_keychain, m_settings);
    // The handler stores what the repository does not (an SSH key's passphrase) in the same store.
    std::shared_ptr<VaultKeychainStoring> vaultKeychain = vaultStores.keychain;
    m_vault = std::make_unique<VaultRepository>(std::move(vaultStores));
    m_sessions = std::make_shared<BridgeSessionManager>(
        BridgeSessionStatusStore::defaultFilePath(paths), static_cast<std::int32_t>(::getpid()),
        [settings = m_settings] { return BridgeSettings::cliSessionTTL(*settings); });
    m_grants = std::make_shared<AgentJITGrantStore>(AgentJITGrantStore::defaultFilePath(paths));
    m_readStores = BridgeSecretReadStores::standard(paths, m_keychain, m_settings);
    // Every served read appends an audit line and moves the chain's anchor in the keychain; made
    // through the side-write path, that move alone does not discard the reads' decoded listings.
    m_audit = std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths), *m_readStores->sideWrites);

    std::shared_ptr<BridgeApprover> approver = m_options.approver;
    if (!approver) {
        approver = BridgeApprovalComposition::makeDefaultBridgeApprover();
    }

    XPCRequestHandler::Configuration c;
    c.approver = std::move(approver);
    c.repository = std::make_shared<DefaultVaultRepositoryProvider>(*m_vault);
    c.vaultKeychain = std::move(vaultKeychain);
    const QString credentials = AutomationCredentialLookup::defaultCredentialsFilePath(paths);
    c.automationCredentialLookupProvider = [credentials](const QUuid& id) {
        return AutomationCredentialLookup::lookup(id, credentials);
    };
    const QString machine = Paths::join(paths.kestrowDir(), QStringLiteral("machine.json"));
    c.currentMachineIdProvider = [machine] { return AutomationCredentialLookup::loadMachineID(machine); };
    c.agentJITGrantStore = m_grants;
    c.callerIdentityProvider = [] { return CallerIdentityExtractor::identityForConnection(BridgeCallContext::current()); };
    c.callerIdentityRevalidationProvider = [](const CallerIdentity& identity) {
        return CallerIdentityExtractor::identityForProcess(static_cast<pid_t>(identity.pid));
    };
    // Remote approval is offered only while keychain sync is on, read afresh on every request.
    c.remoteJITApprovalEnabled = [settings = m_settings] { return BridgeSettings::isICloudKeychainSyncEnabled(*settings); };
    c.agentJITApprovalClock = [] { return QDateTime::currentDateTimeUtc(); };
    c.auditLogger = m_audit;
    c.appBundlePath = m_options.installRoot;
    c.settings = m_settings;
    c.sessionManager = m_sessions;
    // The accounts as stored now, with their secrets; the handler wipes the bytes once sent.
    c.accountExportProvider = [stores = m_readStores] {
        return ImportExportService::exportAccounts(stores->accounts().records, *stores->accountSecrets);
    };
    c.exportEncryptor = &XPCRequestHandler::sealExport;
    c.secretReadStores = m_readStores;
    // The browser's native-messaging host, where the install tree puts its helpers.
    c.nativeHostExecutablePath =
        InstallTree::helperExecutablePath(m_options.installRoot, QStringLiteral("KestrowNativeHost"));
    m_handler = std::make_unique<XPCRequestHandler>(std::move(c));

    m_listener = std::make_unique<XPCListenerManager>(
        *m_handler, InstallTree::commandLineToolPath(m_options.installRoot), m_options.trustedDevelopmentBuildRoots,
        Paths::join(paths.kestrowDir(), QStringLiteral("bridge.sock")));
}

BridgeHostRuntime::~BridgeHostRuntime() = default;

} // namespace kestrow
