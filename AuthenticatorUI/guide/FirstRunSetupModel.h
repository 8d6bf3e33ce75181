#pragma once

#include "core/PasswordItem.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The first-run setup and repair guide's rules and texts: its steps, the readiness checks the
// application shell evaluates, the starter password and the example commands. Pure functions.
namespace kestrow {

enum class FirstRunSetupStep {
    welcome,
    cliInstall,
    sshAgent,
    secretPath,
    firstPassword,
    tryCLI,
    jitAccess,
    workspace,
    accessCenter,
    menuBar,
    shortcuts,
    ready,
};

inline constexpr std::array<FirstRunSetupStep, 12> kAllFirstRunSetupSteps{
    FirstRunSetupStep::welcome,    FirstRunSetupStep::cliInstall,    FirstRunSetupStep::sshAgent,
    FirstRunSetupStep::secretPath, FirstRunSetupStep::firstPassword, FirstRunSetupStep::tryCLI,
    FirstRunSetupStep::jitAccess,  FirstRunSetupStep::workspace,     FirstRunSetupStep::accessCenter,
    FirstRunSetupStep::menuBar,    FirstRunSetupStep::shortcuts,     FirstRunSetupStep::ready,
};

inline size_t qHash(FirstRunSetupStep step, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(step), seed);
}

// "cli-install", "first-password", ...
QString firstRunStepId(FirstRunSetupStep step);
std::optional<FirstRunSetupStep> firstRunStepFromId(const QString& id);
QString firstRunStepTitle(FirstRunSetupStep step);
// The status line's text when the step is entered.
QString firstRunStepSubtitle(FirstRunSetupStep step);

enum class FirstRunSetupMode { firstLaunch, repair };

enum class FirstRunBridgeStatus { enabled, requiresApproval, unavailable };

struct FirstRunSetupStepStatus {
    bool isReady = false;
    QString message;
    bool operator==(const FirstRunSetupStepStatus&) const = default;
};

struct FirstRunDoctorReport {
    bool isHealthy = false;
    QString message;
    bool operator==(const FirstRunDoctorReport&) const = default;
};

// Whether the application runs from its install tree takes the place of a bundle path check;
// the install root names the tree in the text that asks the user to move it there.
struct FirstRunSetupReadinessInput {
    bool runsFromInstallTree = false;
    QString installRoot;
    bool isCLIAccessEnabled = false;
    bool isCLIInstalled = false;
    bool isCLIStale = false;
    bool hasManagedShellIntegration = false;
    FirstRunBridgeStatus bridgeStatus = FirstRunBridgeStatus::unavailable;
    bool isSSHAgentEnabled = false;
    bool sshAgentSocketExists = false;
};

struct FirstRunCLISetupStatusInput {
    bool isCLIAccessEnabled = false;
    bool isCLIInstalled = false;
    bool isCLIStale = false;
    bool isDevelopmentBuild = false;
    bool hasManagedShellIntegration = false;
    FirstRunBridgeStatus bridgeStatus = FirstRunBridgeStatus::unavailable;
    bool machineBridgeReachable = false;
    // The tool that came with this installation (install root's libexec/kestrow), when it is
    // there: the one a user runs by its full path before the command is linked.
    std::optional<QString> bundledToolPath = std::nullopt;
};

namespace FirstRunSetup {

FirstRunDoctorReport evaluateReadiness(const FirstRunSetupReadinessInput& input);
FirstRunSetupStepStatus evaluateCLIStatus(const FirstRunCLISetupStatusInput& input);
// `cause`: why the socket cannot be live when that is known (no systemd user manager runs);
// it is added to the message so the user sees what to mend.
FirstRunSetupStepStatus sshAgentStatus(bool isEnabled, bool socketLive, const std::optional<QString>& cause = {});

} // namespace FirstRunSetup

enum class FirstRunPasswordAutoDestroy { never, oneHour, oneDay, oneWeek, thirtyDays };

inline constexpr std::array<FirstRunPasswordAutoDestroy, 5> kAllFirstRunPasswordAutoDestroy{
    FirstRunPasswordAutoDestroy::never, FirstRunPasswordAutoDestroy::oneHour, FirstRunPasswordAutoDestroy::oneDay,
    FirstRunPasswordAutoDestroy::oneWeek, FirstRunPasswordAutoDestroy::thirtyDays};

QString autoDestroyTitle(FirstRunPasswordAutoDestroy choice);
// `from` plus the choice's lifetime; none for `never`.
std::optional<QDateTime> autoDestroyExpirationDate(FirstRunPasswordAutoDestroy choice, const QDateTime& from);

enum class FirstRunSetupValidationErrorCode {
    missingSecretPath,
    missingPasswordName,
    missingUsername,
    missingPassword
};

class FirstRunSetupValidationError final : public CodedError<FirstRunSetupValidationErrorCode> {
public:
    explicit FirstRunSetupValidationError(FirstRunSetupValidationErrorCode code);
};

// The folder path in the vault's form (components trimmed, empty ones dropped); throws
// missingSecretPath when nothing is left.
QString normalizedSecretPath(const QString& path);

struct FirstRunStarterPasswordDraft {
    QString name;
    QString username;
    QString password; // secret
    QString folderPath;
    bool isCliEnabled = true;
    FirstRunPasswordAutoDestroy autoDestroy = FirstRunPasswordAutoDestroy::never;

    bool operator==(const FirstRunStarterPasswordDraft&) const = default;

    // Checks name, username, password and folder in that order (FirstRunSetupValidationError);
    // the password is taken as typed, the other texts trimmed.
    PasswordItem makePasswordItem(const QDateTime& now) const;
};

// The example commands of the "Try CLI" step. Each throws FirstRunSetupValidationError for a
// blank name or a folder that normalises to nothing.
namespace FirstRunSetupCLICommand {

QString getPasswordCommand(const QString& name, const QString& folderPath);
QString loadPasswordCommand(const QString& name, const QString& folderPath);
QString execPasswordCommand(const QString& name, const QString& folderPath);

// The commands as the step shows them: the builder's, or a fixed fallback when it throws.
QString getCommandText(const QString& name, const QString& folderPath);
QString loadCommandText(const QString& name, const QString& folderPath);
QString execCommandText(const QString& name, const QString& folderPath);

} // namespace FirstRunSetupCLICommand

} // namespace kestrow
