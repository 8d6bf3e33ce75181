#pragma once

#include "AuthenticatorUI/guide/FirstRunSetupModel.h"
#include "app/system/CLIInstaller.h"
#include "app/system/SystemdUserUnits.h"
#include "platform/Error.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrow {

enum class FirstRunSetupActionErrorCode {
    cliInstallFailed,
    bridgeRequiresApproval,
    bridgeRegistrationFailed,
    sshAgentSocketMissing
};

// A failed setup step; its message is what the guide shows.
class FirstRunSetupActionError final : public CodedError<FirstRunSetupActionErrorCode> {
public:
    explicit FirstRunSetupActionError(FirstRunSetupActionErrorCode code);
    static QString messageFor(FirstRunSetupActionErrorCode code);
};

namespace FirstRunSetup {

// The service manager's answer for the bridge unit, as the guide reads it.
FirstRunBridgeStatus bridgeStatus(UserUnitStatus status);

// How the bridge registration is confirmed after the command-line tool step.
struct BridgeRegistrationSteps {
    bool runsFromInstallTree = false;
    std::function<void()> registerBridge;
    std::function<FirstRunBridgeStatus()> status;
    // Whether the bridge answers (the installed tool's status, then a ping); blocking, bounded.
    std::function<bool()> probe;
};

// `message` followed by the registration line; throws FirstRunSetupActionError when the bridge
// neither registers nor answers.
QString confirmBridgeRegistration(const QString& message, const BridgeRegistrationSteps& steps);

// What the command-line tool step reads and does; every fact is read before deciding.
struct InstallCLISteps {
    bool runsFromInstallTree = false;
    std::function<CLIStatus()> status;
    std::function<bool()> shellIntegrationPresent;
    // Links the command and writes the shell block; its CLIInstallerError reaches the guide as is.
    std::function<void()> install;
    // The start-up files holding a start marker without its end marker, read after the step;
    // they are left as they are and named to the user.
    std::function<QStringList()> filesWithStrayStartMarker;
    // The bridge confirmation that follows, given the step's own message.
    std::function<QString(const QString&)> confirmBridge;
};

// One line per start-up file that holds a start marker without its end marker, each after a
// line break; empty when there are none.
QString strayStartMarkerReport(const QStringList& files);

// Installs unless the command and the shell block are in place (an outdated command counts as
// missing only when this is an installed Kestrow), then confirms the bridge.
QString installCLI(const InstallCLISteps& steps);

struct EnableSSHAgentSteps {
    std::function<void()> storeEnabled;
    std::function<void()> install;
    std::function<bool()> socketExists;
};

// Stores the choice, installs the units and looks for the socket at once; the choice stays
// stored when the socket is missing.
QString enableSSHAgent(const EnableSSHAgentSteps& steps);

} // namespace FirstRunSetup
} // namespace kestrow
