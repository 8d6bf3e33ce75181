#include "app/composition/BridgeHostRuntime.h"

#include "AuthenticatorData/ImportExportService.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "app/composition/BridgeApprovalComposition.h"
#include "app/composition/BridgeRemoteApprovalCoordinator.h"
#include "app/composition/RemoteApprovalComposition.h"
#include "app/system/InstallTree.h"
#include "bridge/AutomationCredentialLookup.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/requests/list/BridgeListPayloadFactory.h"
#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "BridgeHost/listener/admission/CallerIdentityExtractor.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "BridgeHost/listener/XPCListenerManager.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "BridgeHost/audit/AuditChainHeadKeeper.h"
#include "BridgeHost/policy/AutomationCredentialApprovals.h"
#include "bridge/AgentJITGrantStore.h"
#include "bridge/BridgeRpcExporter.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "platform/SqliteKeychain.h"
#include "remote/RemoteApprovalIdentityStore.h"
#include "remote/RemoteApprovalRequestBuilder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <unistd.h>

namespace kestrow {

namespace {

// The vault's metadata read straight from the keychain on a worker thread, so a workspace
// command never waits for the repository; the JSON goes back to the main thread through
// `context`, and is dropped when the runtime went first.
XPCRequestHandler::WorkspaceMetadataProvider workspaceMetadataProvider(const Paths& paths,
                                                                       const std::shared_ptr<Keychain>& keychain,
                                                                       QObject* context)
{
    return [paths, keychain,
            context = QPointer<QObject>(context)](XPCRequestHandler::WorkspaceMetadataCompletion completion) {
        QThreadPool::globalInstance()->start([paths, keychain, context, completion = std::move(completion)] {
            std::optional<QByteArray> json;
            std::exception_ptr error;
            try {
                // Stores of the task's own: the main thread's are not shared across threads.
                auto settings = BridgeSettings::currentDefaults(paths);
                VaultMetadataStore store(std::make_shared<SecurityVaultMetadataKeychainStore>(
                    keychain, KeychainSyncSettings::policy(std::move(settings))));
                json = BridgeCoder::encode(BridgeListPayloadFactory::makeAppPayload(store));
            } catch (...) {
                error = std::current_exception();
            }
            // The context is looked at on the main thread only, where it is destroyed.
            if (QCoreApplication* application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application,
                    [context, completion, json = std::move(json), error] {
                        if (context)
                            completion(json, error);
                    },
                    Qt::QueuedConnection);
        });
    };
}

// Whether the secret of each id under `prefix` is stored, asked of the store for all at once;
// a store that cannot tell leaves that answer out.
XPCRequestHandler::SecretExistencesProvider secretExistences(std::shared_ptr<VaultKeychainStoring> secrets,
                                                             const char* prefix)
{
    return [secrets = std::move(secrets), prefix](const QList<QUuid>& ids) {
        QStringList accounts;
        accounts.reserve(ids.size());
        for (const QUuid& id : ids)
            accounts.append(VaultKeychainStore::account(prefix, id));
        const QList<SecretExistence> existences = secrets->secretExistences(accounts);
        QList<std::optional<bool>> answers;
        answers.reserve(ids.size());
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const SecretExistence existence = existences.value(i, SecretExistence::unavailable);
            answers.append(existence == SecretExistence::unavailable
                               ? std::nullopt
                               : std::optional<bool>(existence == SecretExistence::present));
        }
        return answers;
    };
}

} // namespace

BridgeHostRuntime::BridgeHostRuntime(Options options)
    : m_options(std::move(options)), m_completions(std::make_unique<QObject>())
{
    const Paths& paths = m_options.paths;
    m_keychain = m_options.keychain ? m_options.keychain : std::make_shared<SqliteKeychain>(paths, [&] {
        // Opened by the first request that reads or writes it: a ping or status after the
        // service is started by its socket answers without waiting for the store and its key.
        SqliteKeychain::Options keychain = SqliteKeychain::defaultOptions();
        if (m_options.secretService)
            keychain.secretService = m_options.secretService;
        keychain.opensAtFirstUse = true;
        // That first request may be the one that makes the session bus start the keyring: it
        // waits for the key up to the start bound rather than answering that the key could not
        // be read. The host draws no window; a request behind that one waits with it, once.
        keychain.secretServiceStartWait = SqliteKeychain::kSecretServiceStartWait;
        return keychain;
    }());
    m_settings = BridgeSettings::currentDefaults(paths);
    m_readStores = BridgeSecretReadStores::standard(paths, m_keychain, m_settings);
    VaultRepository::Collaborators vaultStores = VaultRepository::defaultCollaborators(paths, m_keychain, m_settings);
    // The audit chain's anchor moves in the keychain with every served request; counted as a
    // change, it would make the vault read its lists again after each one.
    vaultStores.changeCounter = m_readStores->changeCounter;
    // The handler stores what the repository does not (an SSH key's passphrase) in the same store.
    std::shared_ptr<VaultKeychainStoring> vaultKeychain = vaultStores.keychain;
    m_vault = std::make_unique<VaultRepository>(std::move(vaultStores));
    m_sessions = std::make_shared<BridgeSessionManager>(
        BridgeSessionStatusStore::defaultFilePath(paths), static_cast<std::int32_t>(::getpid()),
        [settings = m_settings] { return BridgeSettings::cliSessionTTL(*settings); });
    m_grants = std::make_shared<AgentJITGrantStore>(AgentJITGrantStore::defaultFilePath(paths));
    // Every served read appends an audit line and moves the chain's anchor in the keychain; made
    // through the side-write path, that move alone does not discard the reads' decoded listings.
    BridgeAuditLogger::Options auditOptions;
    // The chain's head is kept beside the master key as well, where the store's own key is: in
    // the Secret Service beside the key's item, or in the key file itself.
    auditOptions.headKeeper = AuditChainHeadKeeper::forKeychain(m_keychain, m_options.secretService,
                                                                BridgeAuditLogger::defaultFilePath(paths));
    m_audit = std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths), *m_readStores->sideWrites,
                                                  std::move(auditOptions));

    // One Mac-role remote approval service, one center holding the single 90-second lease, one
    // coordinator racing the phone against the local prompt, given to the approver.
    const RemoteApprovalComposition remote = RemoteApprovalComposition::makeMac(m_keychain, m_settings);
    auto coordinator =
        std::make_shared<RemoteApprovalCoordinator>(std::make_shared<RemoteApprovalCenter>(), remote.service);
    std::shared_ptr<BridgeApprover> approver = m_options.approver;
    if (!approver) {
        BridgeApprovalComposition::Options approval;
        approval.remoteCoordinator = std::make_shared<BridgeRemoteApprovalCoordinator>(coordinator, remote.enabled);
        approver = BridgeApprovalComposition::makeDefaultBridgeApprover(std::move(approval));
    }

    XPCRequestHandler::Configuration c;
    c.callerTerminalScopeProvider = m_options.callerTerminalScope;
    c.approver = std::move(approver);
    c.repository = std::make_shared<DefaultVaultRepositoryProvider>(
        *m_vault, DefaultVaultRepositoryProvider::Options{&VaultExternalChangeNotifier::shared(), {}});
    c.vaultKeychain = std::move(vaultKeychain);
    c.changeStore = m_keychain;
    const QString credentials = AutomationCredentialLookup::defaultCredentialsFilePath(paths);
    // A credential counts only when the host approved it and keeps it in the keychain.
    auto approvals = std::make_shared<AutomationCredentialApprovals>(m_keychain);
    c.automationCredentialApprovals = approvals;
    c.automationCredentialLookupProvider = [approvals, credentials](const QUuid& id) {
        return approvals->lookup(id, credentials);
    };
    const QString machine = Paths::join(paths.kestrowDir(), QStringLiteral("machine.json"));
    c.currentMachineIdProvider = [machine] { return AutomationCredentialLookup::loadMachineID(machine); };
    c.agentJITGrantStore = m_grants;
    c.callerIdentityProvider = [] {
        return CallerIdentityExtractor::identityForConnection(BridgeCallContext::current());
    };
    c.callerIdentityRevalidationProvider = [](const CallerIdentity& identity) {
        return CallerIdentityExtractor::identityForProcess(static_cast<pid_t>(identity.pid));
    };
    // Remote approval is offered once the WebDAV account is set and a phone is paired, both read
    // afresh on every request: the settings window sets them in another process.
    c.remoteJITApprovalEnabled = remote.enabled;
    // Signs the requests for the paired phone with the identity the settings window paired, read
    // from the same keychain on every batch.
    c.remoteJITApprovalRequestBuilder = std::make_shared<RemoteApprovalRequestBuilder>(remote.identity);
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
    // Accounts as the reads keep them, so an unchanged keychain is not decoded again per list.
    c.accountProvider = [stores = m_readStores] {
        QList<BridgeAccount> accounts;
        for (const AccountMetadata& account : stores->accounts().records)
            accounts.append(BridgeListPayloadFactory::account(account));
        return accounts;
    };
    c.passwordSecretExistenceProvider = [secrets = m_readStores->vaultSecrets](const QUuid& id) -> std::optional<bool> {
        return secrets->hasPassword(id);
    };
    c.apiKeySecretExistenceProvider = [secrets = m_readStores->vaultSecrets](const QUuid& id) -> std::optional<bool> {
        return secrets->hasAPIKey(id);
    };
    // A list asks about all its items in one question to the store, which reads the sync setting once.
    c.passwordSecretExistencesProvider =
        secretExistences(m_readStores->vaultSecrets, VaultKeychainStore::kPasswordPrefix);
    c.apiKeySecretExistencesProvider = secretExistences(m_readStores->vaultSecrets, VaultKeychainStore::kAPIKeyPrefix);
    c.workspaceMetadataProvider = workspaceMetadataProvider(paths, m_keychain, m_completions.get());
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
