/*
 * Holds the texts, readiness rules and input checks behind the first-run guide, as functions that
 * share no state but one constant table of step texts. Status functions work only on the facts
 * passed in and answer with a ready flag and a message that names what to do next. User input
 * takes another path: names are trimmed, folders go through normalizedSecretPath, and a blank
 * field throws FirstRunSetupValidationError. Building the password item and the exact commands
 * lets that error reach the caller, while the command texts for display catch it and show a fixed
 * example instead.
 */
#include "AuthenticatorUI/guide/FirstRunSetupModel.h"

#include "AuthenticatorUI/design/FolderMenu.h"
#include "core/ShellWords.h"
#include "core/Text.h"

#include <QUuid>

namespace kestrow {

namespace {

// The strings are read back with fromLatin1, so a character outside Latin-1 in the table would
// come out garbled.
struct StepTexts {
    const char* id;
    const char* title;
    const char* subtitle;
};

// Rows are found by position, not by id: row n must hold the texts of the step whose enum value is
// n. Adding or moving a step in the enum without the same change here shifts every later step's id
// and title, or reads past the end.
const StepTexts kStepTexts[] = {
    {"welcome", "Welcome", "Kestrow will set up the local pieces it can control."},
    {"cli-install", "CLI setup",
     "Set up CLI access, the command, shell integration for auto-guarded workspace tabs, and bridge."},
    {"ssh-agent", "SSH agent (optional)", "SSH agent setup is optional."},
    {"secret-path", "Create secret path", "Choose the first folder path you want to use from the CLI and agents."},
    {"first-password", "Create first password",
     "Create a starter password and choose whether it is CLI-visible or temporary."},
    {"try-cli", "Try CLI", "Try reading the starter password from a new terminal."},
    {"jit-access", "JIT access", "JIT access keeps approvals temporary and visible."},
    {"workspace", "Workspace setup", "Workspace turns a repo folder into a daily Kestrow setup and launch point."},
    {"access-center", "Access Center", "Use Access Center to review and revoke JIT access."},
    {"menu-bar", "Menu bar", "The menu bar keeps live access visible while you work."},
    {"shortcuts", "Shortcuts", "A few shortcuts keep daily work fast."},
    {"ready", "Kestrow is ready", "Kestrow is ready."},
};

const StepTexts& textsOf(FirstRunSetupStep step)
{
    return kStepTexts[static_cast<int>(step)];
}

QString validationMessage(FirstRunSetupValidationErrorCode code)
{
    switch (code) {
    case FirstRunSetupValidationErrorCode::missingSecretPath:
        return QStringLiteral("Enter a folder path.");
    case FirstRunSetupValidationErrorCode::missingPasswordName:
        return QStringLiteral("Enter a password name.");
    case FirstRunSetupValidationErrorCode::missingUsername:
        return QStringLiteral("Enter a username.");
    case FirstRunSetupValidationErrorCode::missingPassword:
        return QStringLiteral("Enter a password value.");
    }
    // Reached only by a value outside the listed codes. The switch has no default label, so a
    // compiler that warns about unhandled enum values can point out a new code.
    return {};
}

// The trimmed name and the normalised folder, each checked.
std::pair<QString, QString> validatedReference(const QString& name, const QString& folderPath)
{
    const QString trimmedName = text::trimmed(name);
    // The name is checked before the folder, so when both are blank the caller gets
    // missingPasswordName.
    if (trimmedName.isEmpty())
        throw FirstRunSetupValidationError(FirstRunSetupValidationErrorCode::missingPasswordName);
    return {trimmedName, normalizedSecretPath(folderPath)};
}

QString passwordCommand(const char* verb, const QString& name, const QString& folderPath)
{
    const auto [trimmedName, folder] = validatedReference(name, folderPath);
    // The verb is filled in before the name and folder are appended, so a name such as "50%1" is
    // never taken for a placeholder. Both values are shell-quoted because they may hold spaces, as
    // in "First API Password".
    return QStringLiteral("kestrow %1 password ").arg(QLatin1String(verb)) + shell::quote(trimmedName) +
           QStringLiteral(" --folder ") + shell::quote(folder);
}

// Only validation errors lead to the fallback; any other exception from build passes through to
// the caller.
template <typename Build>
QString orFallback(Build build, const QString& fallback)
{
    try {
        return build();
    } catch (const FirstRunSetupValidationError&) {
        return fallback;
    }
}

} // namespace

QString firstRunStepId(FirstRunSetupStep step)
{
    return QString::fromLatin1(textsOf(step).id);
}

std::optional<FirstRunSetupStep> firstRunStepFromId(const QString& id)
{
    // Compares ids exactly, including case, so "Welcome" finds nothing while "welcome" finds its
    // step.
    for (FirstRunSetupStep step : kAllFirstRunSetupSteps) {
        if (firstRunStepId(step) == id)
            return step;
    }
    return std::nullopt;
}

QString firstRunStepTitle(FirstRunSetupStep step)
{
    return QString::fromLatin1(textsOf(step).title);
}

QString firstRunStepSubtitle(FirstRunSetupStep step)
{
    return QString::fromLatin1(textsOf(step).subtitle);
}

namespace FirstRunSetup {

// Gathers every problem instead of stopping at the first, so the report can list them all at once.
// evaluateCLIStatus looks at much the same facts but returns only the first that is unmet.
FirstRunDoctorReport evaluateReadiness(const FirstRunSetupReadinessInput& input)
{
    QStringList issues;
    // An enabled bridge is enough here: the install place is questioned only while the bridge is
    // in some other state.
    if (input.bridgeStatus != FirstRunBridgeStatus::enabled && !input.runsFromInstallTree)
        issues << QStringLiteral("Move Kestrow to %1, then reopen it.").arg(input.installRoot);
    if (!input.isCLIAccessEnabled)
        issues << QStringLiteral("Enable CLI access.");
    // Staleness counts only for an installed command, so the report never asks to both install and
    // update it.
    if (!input.isCLIInstalled)
        issues << QStringLiteral("Install the kestrow command.");
    else if (input.isCLIStale)
        issues << QStringLiteral("Update the kestrow command so it points at this installation.");
    if (!input.hasManagedShellIntegration)
        issues << QStringLiteral("Install shell integration, then open a new terminal.");
    if (input.bridgeStatus == FirstRunBridgeStatus::requiresApproval)
        issues << QStringLiteral("Approve the Kestrow background service in the systemd user manager.");
    else if (input.bridgeStatus == FirstRunBridgeStatus::unavailable)
        issues << QStringLiteral("Register the Kestrow bridge.");
    if (input.isSSHAgentEnabled && !input.sshAgentSocketExists)
        issues << QStringLiteral("Kestrow SSH agent socket is not live.");
    if (issues.isEmpty())
        return {true, QStringLiteral("All setup checks passed. Kestrow is ready.")};
    // Each issue becomes its own line. With CLI access off and no command installed, the message
    // is "Needs attention:", then "- Enable CLI access." and "- Install the kestrow command."
    for (QString& issue : issues)
        issue.prepend(QStringLiteral("- "));
    return {false, QStringLiteral("Needs attention:\n") + issues.join(QLatin1Char('\n'))};
}

// Checks run from the most basic need to the last, and the first unmet one decides the message.
// With access disabled and the bridge unregistered, the user reads only about access; the bridge
// comes up once the earlier checks pass.
FirstRunSetupStepStatus evaluateCLIStatus(const FirstRunCLISetupStatusInput& input)
{
    if (!input.isCLIAccessEnabled)
        return {false,
                QStringLiteral("CLI access is disabled. Run Set Up CLI to enable access and repair the command.")};
    if (!input.isCLIInstalled) {
        // A known tool path means the command exists but is not found by name, so the message
        // gives its place instead of calling it missing.
        if (input.bundledToolPath)
            return {false, QStringLiteral("The kestrow command that came with Kestrow is %1, but a new terminal does "
                                          "not find it by name yet. Set Up CLI links it as ~/.local/bin/kestrow.")
                               .arg(*input.bundledToolPath)};
        return {false, QStringLiteral("The kestrow command is not installed yet.")};
    }
    // A development build may run with a stale command and still count as ready; evaluateReadiness
    // makes no such exception.
    if (input.isCLIStale && !input.isDevelopmentBuild)
        return {false,
                QStringLiteral(
                    "The kestrow command points at an older Kestrow installation. Run Set Up CLI to update it.")};
    if (!input.hasManagedShellIntegration)
        return {false,
                QStringLiteral("CLI is installed, but shell integration needs repair for auto-guarded workspace tabs. "
                               "Run Set Up CLI, then open a new terminal.")};
    // Either an enabled bridge or a reachable machine bridge satisfies this check.
    if (input.bridgeStatus != FirstRunBridgeStatus::enabled && !input.machineBridgeReachable) {
        return {false, input.bridgeStatus == FirstRunBridgeStatus::requiresApproval
                           ? QStringLiteral("The bridge is waiting for approval from the systemd user manager.")
                           : QStringLiteral("The bridge is not registered yet. Run Set Up CLI.")};
    }
    return {true, QStringLiteral("CLI access, the kestrow command, shell integration for auto-guarded workspace tabs, "
                                 "and bridge are ready.")};
}

// The cause matters only when the agent is enabled and its socket is not live; in the other two
// cases it is ignored.
FirstRunSetupStepStatus sshAgentStatus(bool isEnabled, bool socketLive, const std::optional<QString>& cause)
{
    if (!isEnabled)
        return {false,
                QStringLiteral("SSH agent is disabled. Enable it here if you want git and ssh to use Kestrow keys.")};
    if (socketLive)
        return {true, QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.")};
    // The step's button reads "Enable SSH Agent" while the agent is not ready.
    QString message = QStringLiteral("SSH agent is enabled, but ~/.kestrow/agent.sock is not live.");
    // The cause goes between the finding and the advice, with its own leading space, so leaving it
    // out leaves no double space.
    if (cause)
        message += QLatin1Char(' ') + *cause;
    return {false, message + QStringLiteral(" Run Enable SSH Agent.")};
}

} // namespace FirstRunSetup

QString autoDestroyTitle(FirstRunPasswordAutoDestroy choice)
{
    switch (choice) {
    case FirstRunPasswordAutoDestroy::never:
        return QStringLiteral("Never");
    case FirstRunPasswordAutoDestroy::oneHour:
        return QStringLiteral("1 hour");
    case FirstRunPasswordAutoDestroy::oneDay:
        return QStringLiteral("1 day");
    case FirstRunPasswordAutoDestroy::oneWeek:
        return QStringLiteral("7 days");
    case FirstRunPasswordAutoDestroy::thirtyDays:
        return QStringLiteral("30 days");
    }
    return {};
}

// The choices are fixed spans in seconds: 7 days is 7 × 86,400 = 604,800 and 30 days is 2,592,000.
// Over a daylight saving change, the local clock time of expiry can therefore differ from that of
// the start. No value means the password does not expire.
std::optional<QDateTime> autoDestroyExpirationDate(FirstRunPasswordAutoDestroy choice, const QDateTime& from)
{
    switch (choice) {
    case FirstRunPasswordAutoDestroy::never:
        return std::nullopt;
    case FirstRunPasswordAutoDestroy::oneHour:
        return from.addSecs(3'600);
    case FirstRunPasswordAutoDestroy::oneDay:
        return from.addSecs(86'400);
    case FirstRunPasswordAutoDestroy::oneWeek:
        return from.addSecs(604'800);
    case FirstRunPasswordAutoDestroy::thirtyDays:
        return from.addSecs(2'592'000);
    }
    return std::nullopt;
}

FirstRunSetupValidationError::FirstRunSetupValidationError(FirstRunSetupValidationErrorCode code)
    : CodedError(code, validationMessage(code))
{}

QString normalizedSecretPath(const QString& path)
{
    // No result and an empty result are treated alike, so callers of this function never receive
    // an empty folder.
    const std::optional<QString> normalized = design::normalizeFolderPathForMenu(path);
    if (!normalized || normalized->isEmpty())
        throw FirstRunSetupValidationError(FirstRunSetupValidationErrorCode::missingSecretPath);
    return *normalized;
}

// Fields are checked in the order name, username, password, folder, and the first bad one throws,
// so no partly filled item is returned. Each call creates a new id, even for the same draft.
PasswordItem FirstRunStarterPasswordDraft::makePasswordItem(const QDateTime& now) const
{
    const QString trimmedName = text::trimmed(name);
    if (trimmedName.isEmpty())
        throw FirstRunSetupValidationError(FirstRunSetupValidationErrorCode::missingPasswordName);
    const QString trimmedUsername = text::trimmed(username);
    if (trimmedUsername.isEmpty())
        throw FirstRunSetupValidationError(FirstRunSetupValidationErrorCode::missingUsername);
    // The password is not trimmed, since spaces may be part of it; one made only of spaces is
    // accepted.
    if (password.isEmpty())
        throw FirstRunSetupValidationError(FirstRunSetupValidationErrorCode::missingPassword);
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = trimmedName;
    item.username = trimmedUsername;
    item.password = password.toUtf8();
    item.folderPath = normalizedSecretPath(folderPath);
    item.createdAt = now;
    item.modifiedAt = now;
    item.isFavorite = false;
    item.isCliEnabled = isCliEnabled;
    item.expiresAt = autoDestroyExpirationDate(autoDestroy, now);
    // Set from the same choice as expiresAt, so the flag is true exactly when an expiry date was
    // chosen.
    item.autoDestroyOnExpiry = autoDestroy != FirstRunPasswordAutoDestroy::never;
    return PasswordItem::make(std::move(item));
}

namespace FirstRunSetupCLICommand {

QString getPasswordCommand(const QString& name, const QString& folderPath)
{
    return passwordCommand("get", name, folderPath);
}

QString loadPasswordCommand(const QString& name, const QString& folderPath)
{
    return passwordCommand("load", name, folderPath);
}

QString execPasswordCommand(const QString& name, const QString& folderPath)
{
    // The backslash keeps the user's own shell from expanding the variable: the shell that
    // `kestrow exec` starts prints it.
    const QString variable = shell::secretVariableName(validatedReference(name, folderPath).first);
    return passwordCommand("exec", name, folderPath) + QStringLiteral(" --shell \"echo \\$") + variable +
           QLatin1Char('"');
}

QString getCommandText(const QString& name, const QString& folderPath)
{
    // This fallback needs neither a name nor a folder, so it can be shown while the fields are
    // still blank.
    return orFallback([&] { return getPasswordCommand(name, folderPath); }, QStringLiteral("kestrow list passwords"));
}

QString loadCommandText(const QString& name, const QString& folderPath)
{
    // The fallback is fixed and keeps nothing of the input: a blank name with the folder "Work"
    // still shows Personal/Kestrow.
    return orFallback([&] { return loadPasswordCommand(name, folderPath); },
                      QStringLiteral("kestrow load password --folder Personal/Kestrow"));
}

QString execCommandText(const QString& name, const QString& folderPath)
{
    return orFallback(
        [&] { return execPasswordCommand(name, folderPath); },
        QStringLiteral("kestrow exec password --folder Personal/Kestrow --shell \"echo \\$KESTROW_SECRET\""));
}

} // namespace FirstRunSetupCLICommand

} // namespace kestrow
