/*
 * Connects the guide's setup actions to the real machine. live puts the environment in shared
 * ownership and returns closures over it; those for the command-line tool, the agent and the
 * readiness report build a fresh SetupMachine and fill the steps or inputs that FirstRunSetup
 * decides on. The closures may be called from a worker thread: file, unit and probe work stays
 * there, while vault work and the owner's confirmation go to the main thread, whose event loop
 * must be running for the worker to get its answer. Failures travel as exceptions, also across
 * that thread change.
 */
#include "app/composition/FirstRunSetupActions.h"

#include "app/system/BridgeReachabilityProbe.h"
#include "app/system/CLIInstaller.h"
#include "app/system/InstallTree.h"
#include "app/system/SSHAgentRegistration.h"
#include "app/system/ServiceRegistration.h"
#include "app/system/SystemdUserUnits.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "app/composition/FirstRunCLIAccessError.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/settings/SSHAgentProbe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <exception>
#include <future>

namespace kestrow {

namespace {

using Environment = FirstRunSetupActions::Environment;

// The machine as one call sees it: fresh stores and units, read anew.
class SetupMachine final {
public:
    // Members are initialised in the order they are declared: m_context takes m_units and
    // m_settings, so both must stay declared before it. The environment is kept by reference and
    // must outlive the machine, and its runner is dereferenced here, so it must not be null.
    explicit SetupMachine(const Environment& environment)
        : m_environment(environment),
          m_settings(environment.paths, SettingsStore::ReadMode::reReadBeforeEveryRead),
          m_units(environment.paths, InstallTree::unitTemplatesPath(environment.installRoot), *environment.runner),
          m_context{environment.paths,
                    environment.installRoot,
                    m_units,
                    m_settings,
                    environment.pingBridge,
                    environment.sleep,
                    environment.fileSHA256Hex,
                    environment.documentsDirectory},
          m_installer(environment.paths.home(), environment.installRoot, *environment.runner,
                      environment.systemLocations)
    {}

    SettingsStore& settings() { return m_settings; }
    CLIInstaller& installer() { return m_installer; }
    SSHAgentRegistration agent() { return SSHAgentRegistration(m_context); }

    // A never-written switch reads as the bridge reads it: on.
    bool isCLIAccessEnabled() { return BridgeSettings::isCLIAccessEnabled(m_settings); }

    FirstRunBridgeStatus bridgeStatus() const
    {
        return FirstRunSetup::bridgeStatus(m_units.status(QString::fromLatin1(ServiceRegistration::kSocketUnit)));
    }

    bool probeBridge()
    {
        BridgeReachabilityProbe probe(m_environment.paths, m_environment.installRoot, *m_environment.runner,
                                      m_environment.pingBridge);
        return probe.probe(FirstRunSetupActions::kPingTimeout);
    }

    QString confirmBridge(const QString& message)
    {
        // Status and probe are passed as functions rather than values because registering the
        // bridge can change what they answer. The closures capture this and are used before the
        // call returns.
        FirstRunSetup::BridgeRegistrationSteps steps;
        steps.runsFromInstallTree = m_environment.runsFromInstallTree;
        steps.registerBridge = [this] { ServiceRegistration(m_context).registerService(); };
        steps.status = [this] { return bridgeStatus(); };
        steps.probe = [this] { return probeBridge(); };
        return FirstRunSetup::confirmBridgeRegistration(message, steps);
    }

private:
    const Environment& m_environment;
    SettingsStore m_settings;
    SystemdUserUnits m_units;
    RegistrationContext m_context;
    CLIInstaller m_installer;
};

QString runInstallCLI(const Environment& environment)
{
    SetupMachine machine(environment);
    FirstRunSetup::InstallCLISteps steps;
    steps.runsFromInstallTree = environment.runsFromInstallTree;
    steps.status = [&machine] { return machine.installer().status(); };
    steps.shellIntegrationPresent = [&machine] { return machine.installer().isShellIntegrationInstalled(); };
    steps.install = [&machine] { machine.installer().install(); };
    steps.filesWithStrayStartMarker = [&machine] { return machine.installer().filesWithStrayStartMarker(); };
    steps.confirmBridge = [&machine](const QString& message) { return machine.confirmBridge(message); };
    return FirstRunSetup::installCLI(steps);
}

QString runEnableSSHAgent(const Environment& environment)
{
    SetupMachine machine(environment);
    SSHAgentRegistration agent = machine.agent();
    FirstRunSetup::EnableSSHAgentSteps steps;
    steps.storeEnabled = [&machine] {
        machine.settings().setValue(QString::fromLatin1(SSHAgentRegistration::kEnabledKey), true);
        machine.settings().sync();
    };
    steps.install = [&agent] { agent.install(); };
    // Ready means an agent answers there, as Settings checks it: a socket file alone may be a
    // stale one left by an agent that is gone.
    steps.socketExists = [&agent] { return sshAgentAnswers(agent.socketPath()); };
    return FirstRunSetup::enableSSHAgent(steps);
}

FirstRunSetupStepStatus runCurrentCLIStatus(const Environment& environment)
{
    SetupMachine machine(environment);
    // The blocking probe runs first, so the facts below are read after it and do not grow old
    // while it waits.
    const bool reachable = machine.probeBridge();
    const CLIStatus status = machine.installer().status();
    FirstRunCLISetupStatusInput input;
    input.isCLIAccessEnabled = machine.isCLIAccessEnabled();
    input.isCLIInstalled = status.isInstalled;
    // The raw answer goes in together with isDevelopmentBuild, unlike in the readiness report,
    // which clears the flag itself outside the install tree.
    input.isCLIStale = status.needsUpdate();
    input.isDevelopmentBuild = !environment.runsFromInstallTree;
    input.hasManagedShellIntegration = machine.installer().isShellIntegrationInstalled();
    input.bridgeStatus = machine.bridgeStatus();
    input.machineBridgeReachable = reachable;
    if (const QString bundled = machine.installer().bundledHelperPath(); QFileInfo(bundled).isExecutable())
        input.bundledToolPath = bundled;
    FirstRunSetupStepStatus answer = FirstRunSetup::evaluateCLIStatus(input);
    // Shown wherever the step's status is, so the user sees it each time the step is read.
    answer.message += FirstRunSetup::strayStartMarkerReport(machine.installer().filesWithStrayStartMarker());
    return answer;
}

// Why the agent's socket cannot be live, when that is plain: its unit needs a systemd user
// manager, and a running one keeps its private socket in the runtime directory.
std::optional<QString> agentSocketCause(const Environment& environment)
{
    // With a runtime directory of /run/user/1000 this looks for /run/user/1000/systemd/private. An
    // empty directory is caught first, since it would otherwise turn into the unrelated path
    // /systemd/private.
    if (environment.runtimeDirectory.isEmpty() ||
        !QFileInfo(environment.runtimeDirectory + QStringLiteral("/systemd/private")).exists())
        return QStringLiteral(
            "No systemd user manager is running for this session, so the agent's service cannot start.");
    return std::nullopt;
}

FirstRunSetupStepStatus runCurrentSSHAgentStatus(const Environment& environment)
{
    SetupMachine machine(environment);
    SSHAgentRegistration agent = machine.agent();
    const bool enabled = agent.isEnabled();
    const bool live = sshAgentAnswers(agent.socketPath());
    // The cause is looked up just when no agent answers, whether or not the switch is on; nullopt
    // from it means that no plain reason was found.
    return FirstRunSetup::sshAgentStatus(enabled, live, live ? std::nullopt : agentSocketCause(environment));
}

// Runs `work` on the main thread and hands back its result or its exception; the caller is a
// worker thread (or the main thread itself, then it runs in place).
template <typename Result>
Result onMainThread(const std::function<Result()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the thread already running would deadlock, so the main thread runs
    // the work in place. The same is done without an application object, as there is then no event
    // loop to hand the work to.
    if (!app || QThread::currentThread() == app->thread())
        return work();
    // Optional, so that Result needs no default constructor. Both locals can be captured by
    // reference because the worker stays blocked until the call is over.
    std::optional<Result> result;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            // An exception must not escape into Qt's event loop, so it is stored here and thrown
            // again on the worker.
            try {
                result = work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// Sends no bridge probe, unlike the command-line status above, so the bridge's state here is the
// unit manager's word alone. sshAgentSocketExists is set when an agent answers, not merely when
// the socket file is there.
FirstRunDoctorReport runReadinessReport(const Environment& environment)
{
    SetupMachine machine(environment);
    const CLIStatus status = machine.installer().status();
    SSHAgentRegistration agent = machine.agent();
    FirstRunSetupReadinessInput input;
    input.runsFromInstallTree = environment.runsFromInstallTree;
    input.installRoot = environment.installRoot;
    input.isCLIAccessEnabled = machine.isCLIAccessEnabled();
    input.isCLIInstalled = status.isInstalled;
    // Outside the install tree a command pointing elsewhere is expected, not stale.
    input.isCLIStale = status.needsUpdate() && environment.runsFromInstallTree;
    input.hasManagedShellIntegration = machine.installer().isShellIntegrationInstalled();
    input.bridgeStatus = machine.bridgeStatus();
    input.isSSHAgentEnabled = agent.isEnabled();
    input.sshAgentSocketExists = sshAgentAnswers(agent.socketPath());
    return FirstRunSetup::evaluateReadiness(input);
}

} // namespace

QString FirstRunSetupActions::createSecretPathFolder(VaultRepository& vault, const QString& path)
{
    // The normalised form is used for both the folder and the message, so the user sees the path
    // that was created, not the one typed.
    const QString normalized = normalizedSecretPath(path);
    vault.createFolder(normalized, VaultItemType::password);
    return QStringLiteral("Created password folder %1.").arg(normalized);
}

// Updates the earlier record when existing names one still in the vault, keeping its id and
// creation time; otherwise it adds a new one. An id whose record has since been deleted therefore
// leads to an add under the id the draft's item came with. The id in the result is the one stored,
// so a later call can pass it back as existing.
FirstRunGuideActions::StarterPasswordResult FirstRunSetupActions::saveStarterPassword(
    VaultRepository& vault, const FirstRunStarterPasswordDraft& draft, const std::optional<QUuid>& existing,
    const QDateTime& now)
{
    PasswordItem item = draft.makePasswordItem(now);
    const auto& stored = vault.passwords();
    const auto same = existing ? std::find_if(stored.begin(), stored.end(),
                                              [&](const PasswordMetadata& record) { return record.id == *existing; })
                               : stored.end();
    if (same != stored.end()) {
        item.id = *existing;
        item.createdAt = same->createdAt;
        vault.updatePassword(item);
    } else {
        vault.addPassword(item);
    }
    return {QStringLiteral("Created %1 in %2.").arg(item.name, item.folderPath.value_or(QStringLiteral("Passwords"))),
            item.id};
}

QString FirstRunSetupActions::enableCLIAccess(const Environment& environment)
{
    SettingsStore settings(environment.paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    // A switch that already reads as on, which includes one that was never written, skips both the
    // confirmation and the write.
    if (!BridgeSettings::isCLIAccessEnabled(settings)) {
        // Asked on the main thread, answered there; this worker waits for the answer.
        enum class Answer { approved, declined, locked };
        // Shared with the queued call and its callback, so an answer that arrives after this
        // worker has given up still has a live promise to set.
        auto promise = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answer = promise->get_future();
        QCoreApplication* app = QCoreApplication::instance();
        // Waiting on the main thread would block the event loop that has to deliver the answer, so
        // the call is refused there, as it is without an application or a way to ask. The switch
        // stays off.
        if (!app || QThread::currentThread() == app->thread() || !environment.authenticateOwner)
            throw FirstRunCLIAccessError(FirstRunCLIAccessErrorCode::notConfirmed);
        QMetaObject::invokeMethod(
            app,
            [isLocked = environment.isLocked, authenticate = environment.authenticateOwner, promise] {
                // Checked before asking, so a locked app shows no confirmation and the user gets
                // the error that says to unlock.
                if (isLocked && isLocked()) {
                    promise->set_value(Answer::locked);
                    return;
                }
                // The callback may run once at most, because a second set_value on the same
                // promise throws. It may come long after this call has returned; the worker keeps
                // polling until then.
                authenticate(kEnableCLIAccessReason, [promise](bool approved) {
                    promise->set_value(approved ? Answer::approved : Answer::declined);
                });
            },
            Qt::QueuedConnection);
        // An application quitting meanwhile answers no more: the worker does not wait for it.
        while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            // The wait is cut into 100 ms slices so that this check is reached; an answer after
            // 250 ms is picked up during the third slice.
            if (QCoreApplication::closingDown())
                throw FirstRunCLIAccessError(FirstRunCLIAccessErrorCode::notConfirmed);
        }
        const Answer given = answer.get();
        if (given == Answer::locked)
            throw FirstRunCLIAccessError(FirstRunCLIAccessErrorCode::locked);
        // Locked while the question was open: the answer no longer counts.
        if (given != Answer::approved ||
            onMainThread<bool>([&] { return environment.isLocked && environment.isLocked(); }))
            throw FirstRunCLIAccessError(FirstRunCLIAccessErrorCode::notConfirmed);
        // Reached only after an approval and the second lock check; the refusals above throw first
        // and leave the stored switch untouched.
        settings.setValue(BridgeSettings::cliAccessEnabledKey, true);
        settings.sync();
    }
    return QStringLiteral("CLI access is enabled.");
}

namespace {

// The link and the block Set Up CLI writes, as the files will hold them.
QString cliSetupPreview(const FirstRunSetupActions::Environment& environment)
{
    const QString tool = InstallTree::commandLineToolPath(environment.installRoot);
    return QStringLiteral("%1 -> %2\n\n%3")
        .arg(CLIInstaller::userLinkPath(QStringLiteral("~")), tool, CLIInstaller::managedBlock(QStringLiteral("bash")));
}

} // namespace

FirstRunSetupActions FirstRunSetupActions::live(Environment environment)
{
    // One const copy is shared by the closures, so they stay valid after live returns, for as long
    // as the guide keeps them.
    auto shared = std::make_shared<const Environment>(std::move(environment));
    FirstRunSetupActions setup;
    FirstRunGuideActions& actions = setup.guide;
    actions.enableCLIAccess = [shared] { return enableCLIAccess(*shared); };
    actions.installCLI = [shared] { return runInstallCLI(*shared); };
    actions.enableSSHAgent = [shared] { return runEnableSSHAgent(*shared); };
    actions.currentCLIStatus = [shared] { return runCurrentCLIStatus(*shared); };
    actions.currentSSHAgentStatus = [shared] { return runCurrentSSHAgentStatus(*shared); };
    actions.createSecretPath = [shared](const QString& path) {
        // The vault is both fetched and used on the main thread. The caller waits for the result,
        // so path can be captured by reference, and an exception from the vault comes back to that
        // caller.
        return onMainThread<QString>([&] { return createSecretPathFolder(shared->vault(), path); });
    };
    actions.createStarterPassword = [shared](const FirstRunStarterPasswordDraft& draft,
                                             const std::optional<QUuid>& existing) {
        return onMainThread<FirstRunGuideActions::StarterPasswordResult>(
            [&] { return saveStarterPassword(shared->vault(), draft, existing, QDateTime::currentDateTimeUtc()); });
    };
    actions.openWorkspace = [shared] {
        // Left unset, the action does nothing and reports no error; copy below follows the same
        // rule. Both run on the caller's thread.
        if (shared->openWorkspace) {
            shared->openWorkspace();
        }
    };
    actions.copy = [shared](const QString& text) {
        if (shared->copy)
            shared->copy(text);
    };
    setup.readinessReport = [shared] { return runReadinessReport(*shared); };
    // Built once as plain text, unlike the closures above, since the install root is the one part
    // of the environment it uses.
    actions.cliSetupPreview = cliSetupPreview(*shared);
    return setup;
}

} // namespace kestrow
