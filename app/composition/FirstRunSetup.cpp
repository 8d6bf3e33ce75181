/*
 * Holds the decisions behind the guide's setup steps, apart from the machine they act on: what is
 * read or done comes in as function fields of a steps struct. installCLI installs when needed and
 * hands its message to the confirmBridge step, for which confirmBridgeRegistration has the fitting
 * logic. A step that succeeds returns the text to show, and one that fails throws.
 */
#include "app/composition/FirstRunSetup.h"

#include <QStringList>

namespace kestrow {

FirstRunSetupActionError::FirstRunSetupActionError(FirstRunSetupActionErrorCode code)
    : CodedError(code, messageFor(code))
{}

QString FirstRunSetupActionError::messageFor(FirstRunSetupActionErrorCode code)
{
    switch (code) {
    case FirstRunSetupActionErrorCode::cliInstallFailed:
        return QStringLiteral(
            "The CLI installer finished, but the kestrow command was not found in a managed install path.");
    case FirstRunSetupActionErrorCode::bridgeRequiresApproval:
        return QStringLiteral("Kestrow needs approval from the systemd user manager before the bridge can run.");
    case FirstRunSetupActionErrorCode::bridgeRegistrationFailed:
        return QStringLiteral(
            "Kestrow could not register the bridge. Run Kestrow from its install tree, reopen it, and retry setup.");
    case FirstRunSetupActionErrorCode::sshAgentSocketMissing:
        return QStringLiteral("Kestrow enabled the SSH agent, but ~/.kestrow/agent.sock is not live. Retry setup after "
                              "reopening Kestrow.");
    }
    // An enum class can hold a value outside its enumerators; such a code gets an empty message.
    return {};
}

namespace FirstRunSetup {

FirstRunBridgeStatus bridgeStatus(UserUnitStatus status)
{
    switch (status) {
    case UserUnitStatus::enabled:
        return FirstRunBridgeStatus::enabled;
    case UserUnitStatus::requiresApproval:
        return FirstRunBridgeStatus::requiresApproval;
    // These three become unavailable, which afterProbe reports as a failed registration unless the
    // bridge answers.
    case UserUnitStatus::notRegistered:
    case UserUnitStatus::notFound:
    case UserUnitStatus::unknown:
        break;
    }
    return FirstRunBridgeStatus::unavailable;
}

namespace {

// Last resort when the status does not read as enabled after registering: a bridge that answers
// still counts as success. Otherwise the status picks the error, so a pending approval is told
// apart from a failed registration.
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

QString confirmBridgeRegistration(const QString& message, const BridgeRegistrationSteps& steps)
{
    const QString registered = message + QStringLiteral("\nKestrow bridge is registered.");
    if (steps.runsFromInstallTree) {
        // Called before the status is read, so inside the install tree registration runs even if
        // the bridge was already enabled.
        steps.registerBridge();
        const FirstRunBridgeStatus status = steps.status();
        return status == FirstRunBridgeStatus::enabled ? registered : afterProbe(message, status, steps);
    }
    // Outside the install tree a bridge registered earlier may answer; then nothing is registered.
    if (steps.status() == FirstRunBridgeStatus::enabled) {
        return registered;
    }
    // A bridge that answers ends the step before registerBridge is reached. If it is silent,
    // registration is tried, and afterProbe probes once more should the status still not be
    // enabled.
    if (steps.probe()) {
        return message + QStringLiteral("\nKestrow bridge is already registered on this machine.");
    }
    steps.registerBridge();
    const FirstRunBridgeStatus status = steps.status();
    return status == FirstRunBridgeStatus::enabled ? registered : afterProbe(message, status, steps);
}

QString strayStartMarkerReport(const QStringList& files)
{
    QString report;
    for (const QString& file : files) {
        // The two-argument arg fills both places in one pass, so a file name that itself contains
        // %2 is kept as it is.
        report += QStringLiteral("\n%1 has a \"%2\" line without its end marker; Kestrow left it as it is. Remove it "
                                 "by hand if nothing of yours follows it.")
                      .arg(file, QString::fromLatin1(CLIInstaller::kStartMarker));
    }
    return report;
}

QString installCLI(const InstallCLISteps& steps)
{
    // What was left alone, the start-up files and anything else at the command's paths, is named.
    const auto report = [&steps](const CLIStatus& status) {
        return CLIInstaller::leftInPlaceReport(status.leftInPlace) +
               (steps.filesWithStrayStartMarker ? strayStartMarkerReport(steps.filesWithStrayStartMarker())
                                                : QString());
    };
    const CLIStatus before = steps.status();
    const bool shellIntegration = steps.shellIntegrationPresent();
    // For an outdated command outside the install tree, needsUpdate is true and
    // runsFromInstallTree false, so staleHere is false and, with the shell block present, nothing
    // is reinstalled.
    const bool staleHere = before.needsUpdate() && steps.runsFromInstallTree;
    if (before.isInstalled && shellIntegration && !staleHere) {
        return steps.confirmBridge(QStringLiteral("The kestrow command is already installed.") + report(before));
    }
    steps.install();
    // Read afresh, since install returning without an exception does not prove the command is in
    // place, and the report must describe the state after it.
    const CLIStatus after = steps.status();
    if (!after.isInstalled) {
        throw FirstRunSetupActionError(FirstRunSetupActionErrorCode::cliInstallFailed);
    }
    return steps.confirmBridge(
        QStringLiteral("The kestrow command and shell integration for auto-guarded workspace tabs are installed.") +
        report(after));
}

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
