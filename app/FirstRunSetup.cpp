/*
 * Turns facts about the machine into readiness verdicts and user texts, and runs the setup actions
 * in their required order. The evaluating functions only read their input. The acting ones work
 * through step functions handed in by the caller, check the state again after acting, and throw
 * FirstRunSetupActionError when the expected result did not come about.
 */
#include "app/FirstRunSetup.h"

#include <QStringList>

namespace kestrow {

FirstRunSetupActionError::FirstRunSetupActionError(FirstRunSetupActionErrorCode code)
    : CodedError(code, messageFor(code))
{
}

QString FirstRunSetupActionError::messageFor(FirstRunSetupActionErrorCode code)
{
    switch (code) {
    case FirstRunSetupActionErrorCode::cliInstallFailed:
        return QStringLiteral("The CLI installer finished, but the kestrow command was not found in a managed install path.");
    case FirstRunSetupActionErrorCode::bridgeRequiresApproval:
        return QStringLiteral("Kestrow needs approval from the systemd user manager before the bridge can run.");
    case FirstRunSetupActionErrorCode::bridgeRegistrationFailed:
        return QStringLiteral("Kestrow could not register the bridge. Run Kestrow from its install tree, reopen it, and retry setup.");
    case FirstRunSetupActionErrorCode::sshAgentSocketMissing:
        return QStringLiteral("Kestrow enabled the SSH agent, but ~/.kestrow/agent.sock is not live. Retry setup after reopening Kestrow.");
    }
    // Reached only for a value that is none of the enumerators above; the switch has no default,
    // so a compiler can warn when a new code lacks a text.
    return {};
}

namespace FirstRunSetup {

// Collects every open issue instead of stopping at the first, so the user sees the whole list at
// once. With CLI access off and a stale command but all else in order, the message is the heading
// followed by two "- " lines.
FirstRunDoctorReport evaluateReadiness(const FirstRunSetupReadinessInput& input)
{
    QStringList issues;
    // Where Kestrow runs from matters only while the bridge still has to be registered; an enabled
    // bridge makes the move unnecessary.
    if (input.bridgeStatus != FirstRunBridgeStatus::enabled && !input.runsFromInstallTree) {
        issues << QStringLiteral("Move Kestrow to %1, then reopen it.").arg(input.installRoot);
    }
    if (!input.isCLIAccessEnabled) {
        issues << QStringLiteral("Enable CLI access.");
    }
    if (!input.isCLIInstalled) {
        issues << QStringLiteral("Install the kestrow command.");
    } else if (input.isCLIStale) {
        issues << QStringLiteral("Update the kestrow command so it points at this installation.");
    }
    if (!input.hasManagedShellIntegration) {
        issues << QStringLiteral("Install shell integration, then open a new terminal.");
    }
    if (input.bridgeStatus == FirstRunBridgeStatus::requiresApproval) {
        issues << QStringLiteral("Approve the Kestrow background service in the systemd user manager.");
    } else if (input.bridgeStatus == FirstRunBridgeStatus::unavailable) {
        issues << QStringLiteral("Register the Kestrow bridge.");
    }
    // The SSH agent is optional: a disabled one is no issue, only an enabled one without its
    // socket.
    if (input.isSSHAgentEnabled && !input.sshAgentSocketExists) {
        issues << QStringLiteral("Kestrow SSH agent socket is not live.");
    }
    if (issues.isEmpty()) {
        return {true, QStringLiteral("All setup checks passed. Kestrow is ready.")};
    }
    for (QString& issue : issues) {
        issue.prepend(QStringLiteral("- "));
    }
    return {false, QStringLiteral("Needs attention:\n") + issues.join(QLatin1Char('\n'))};
}

// Reports only the first obstacle, unlike evaluateReadiness(), so the order of the checks decides
// which text the user gets. With access disabled and the command missing, only the disabled access
// is named.
FirstRunSetupStepStatus evaluateCLIStatus(const FirstRunCLISetupStatusInput& input)
{
    if (!input.isCLIAccessEnabled) {
        return {false, QStringLiteral("CLI access is disabled. Run Set Up CLI to enable access and repair the command.")};
    }
    if (!input.isCLIInstalled) {
        return {false, QStringLiteral("The kestrow command is not installed yet.")};
    }
    // A development build accepts a command that points at another installation and goes on to the
    // remaining checks.
    if (input.isCLIStale && !input.isDevelopmentBuild) {
        return {false, QStringLiteral("The kestrow command points at an older Kestrow installation. Run Set Up CLI to update it.")};
    }
    if (!input.hasManagedShellIntegration) {
        return {false, QStringLiteral("CLI is installed, but shell integration needs repair for auto-guarded workspace tabs. "
                                      "Run Set Up CLI, then open a new terminal.")};
    }
    // A bridge that answers is enough, even when its unit is not reported as enabled.
    if (input.bridgeStatus != FirstRunBridgeStatus::enabled && !input.machineBridgeReachable) {
        return {false, input.bridgeStatus == FirstRunBridgeStatus::requiresApproval
                           ? QStringLiteral("The bridge is waiting for approval from the systemd user manager.")
                           : QStringLiteral("The bridge is not registered yet. Run Set Up CLI.")};
    }
    return {true, QStringLiteral("CLI access, the kestrow command, shell integration for auto-guarded workspace tabs, "
                                 "and bridge are ready.")};
}

FirstRunSetupStepStatus sshAgentStatus(bool isEnabled, bool socketLive)
{
    if (!isEnabled) {
        return {false, QStringLiteral("SSH agent is disabled. Enable it here if you want git and ssh to use Kestrow keys.")};
    }
    if (socketLive) {
        return {true, QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.")};
    }
    return {false, QStringLiteral("SSH agent is enabled, but ~/.kestrow/agent.sock is not live. Run Repair SSH Agent.")};
}

// Folds the unit states into the three the guide tells apart; a unit that is not registered, not
// found or unknown counts as unavailable.
FirstRunBridgeStatus bridgeStatus(UserUnitStatus status)
{
    switch (status) {
    case UserUnitStatus::enabled:
        return FirstRunBridgeStatus::enabled;
    case UserUnitStatus::requiresApproval:
        return FirstRunBridgeStatus::requiresApproval;
    case UserUnitStatus::notRegistered:
    case UserUnitStatus::notFound:
    case UserUnitStatus::unknown:
        break;
    }
    return FirstRunBridgeStatus::unavailable;
}

namespace {

// Last resort when the unit is not enabled after registration: a bridge that answers the probe
// still counts as success. Otherwise `status` picks the error, so a pending approval is told apart
// from a failed registration.
QString afterProbe(const QString& message, FirstRunBridgeStatus status, const BridgeRegistrationSteps& steps)
{
    if (steps.probe()) {
        return message + QStringLiteral("\nKestrow bridge is already registered on this machine.");
    }
    throw FirstRunSetupActionError(status == FirstRunBridgeStatus::requiresApproval
                                       ? FirstRunSetupActionErrorCode::bridgeRequiresApproval
                                       : FirstRunSetupActionErrorCode::bridgeRegistrationFailed);
}

} // namespace

// From the install tree it registers without looking at the current state first. Elsewhere it
// registers only if the unit is not enabled and no bridge answers. For example, outside the tree
// with an unavailable unit and a silent probe, it registers, reads the status again and, if that
// is requiresApproval and the second probe is silent too, throws bridgeRequiresApproval.
QString confirmBridgeRegistration(const QString& message, const BridgeRegistrationSteps& steps)
{
    const QString registered = message + QStringLiteral("\nKestrow bridge is registered.");
    if (steps.runsFromInstallTree) {
        steps.registerBridge();
        const FirstRunBridgeStatus status = steps.status();
        return status == FirstRunBridgeStatus::enabled ? registered : afterProbe(message, status, steps);
    }
    // Outside the install tree a bridge registered earlier may answer; then nothing is registered.
    if (steps.status() == FirstRunBridgeStatus::enabled) {
        return registered;
    }
    if (steps.probe()) {
        return message + QStringLiteral("\nKestrow bridge is already registered on this machine.");
    }
    steps.registerBridge();
    const FirstRunBridgeStatus status = steps.status();
    return status == FirstRunBridgeStatus::enabled ? registered : afterProbe(message, status, steps);
}

QString installCLI(const InstallCLISteps& steps)
{
    const CLIStatus before = steps.status();
    const bool shellIntegration = steps.shellIntegrationPresent();
    // A stale command is a reason to reinstall only when running from the install tree. Elsewhere,
    // an outdated command with its shell block in place is left alone and reported as already
    // installed.
    const bool staleHere = before.needsUpdate() && steps.runsFromInstallTree;
    if (before.isInstalled && shellIntegration && !staleHere) {
        return steps.confirmBridge(QStringLiteral("The kestrow command is already installed."));
    }
    steps.install();
    // The status is read anew because `before` describes the machine ahead of the installation.
    // Only the presence of the command is checked here, not whether it is up to date.
    if (!steps.status().isInstalled) {
        throw FirstRunSetupActionError(FirstRunSetupActionErrorCode::cliInstallFailed);
    }
    return steps.confirmBridge(
        QStringLiteral("The kestrow command and shell integration for auto-guarded workspace tabs are installed."));
}

// The setting is stored before the installation and is not taken back here on failure, so a
// missing socket throws with the agent already marked as enabled.
QString enableSSHAgent(const EnableSSHAgentSteps& steps)
{
    steps.storeEnabled();
    steps.install();
    if (!steps.socketExists()) {
        throw FirstRunSetupActionError(FirstRunSetupActionErrorCode::sshAgentSocketMissing);
    }
    return QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.");
}

} // namespace FirstRunSetup
} // namespace kestrow
