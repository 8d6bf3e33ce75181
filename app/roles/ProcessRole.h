#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace kestrow {

// The four things this one executable can be, chosen once at start.
enum class ProcessRole {
    maintenance,         // unregister the background services, then exit 0
    bridgeHost,          // the headless bridge host under the user's service manager
    sshAgent,            // the headless SSH agent under the user's service manager
    windowedApplication, // everything else
};

// What the role decision reads of the process, gathered once so tests can state it outright.
struct ProcessLaunchFacts {
    QStringList arguments;               // the program path included
    QHash<QString, QString> environment; // a missing variable never matches
    qint64 pid = 0;
    qint64 parentPid = 0;

    static ProcessLaunchFacts ofThisProcess(const QStringList& arguments);
};

// Role dispatch. A headless role is taken only when the service manager started us: the unit's
// socket was handed to this pid (LISTEN_PID), systemd set INVOCATION_ID, the parent is the user
// manager (MANAGERPID), or the parent is pid 1. A role environment started by hand from a
// terminal therefore falls through to the windowed application.
class ProcessRoleDispatch final {
public:
    static constexpr const char* kUnregisterFlag = "--kestrow-unregister-background-activity";
    static constexpr const char* kRoleVariable = "KESTROW_ROLE";
    static constexpr const char* kServiceNameVariable = "XPC_SERVICE_NAME";
    static constexpr const char* kBridgeServiceName = "Kestrow.Bridge";
    static constexpr const char* kBridgeRole = "bridge";
    static constexpr const char* kSSHAgentRole = "ssh-agent";

    static ProcessRole decide(const ProcessLaunchFacts& facts);

    static bool isStartedByServiceManager(const ProcessLaunchFacts& facts);
    static bool wantsBridgeRole(const QHash<QString, QString>& environment);
    static bool wantsSSHAgentRole(const QHash<QString, QString>& environment);
};

// The headless roles never open windows of their own; prompts in such a process present
// themselves differently (see the approvers).
class HeadlessLaunchForwarder final {
public:
    static bool isHeadlessLaunch(const ProcessLaunchFacts& facts);
};

} // namespace kestrow
