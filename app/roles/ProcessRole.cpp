/*
 * Picks the role this executable runs in from a snapshot of its arguments, environment and process
 * ids. ofThisProcess() takes the snapshot, and the decisions read nothing else, so equal facts
 * give equal answers. A headless role needs two things together: a sign that the service manager
 * started the process, and a variable naming the role.
 */
#include "app/roles/ProcessRole.h"

#include <QProcessEnvironment>

#include <unistd.h>

namespace kestrow {

namespace {

bool environmentEquals(const QHash<QString, QString>& environment, const char* name, const char* expected)
{
    const auto found = environment.constFind(QString::fromLatin1(name));
    return found != environment.constEnd() && *found == QString::fromLatin1(expected);
}

// Missing, empty or non-numeric text never matches, nor does a pid of 0, the default in
// ProcessLaunchFacts, so unfilled facts cannot match a variable set to "0".
bool environmentHoldsPid(const QHash<QString, QString>& environment, const char* name, qint64 pid)
{
    const auto found = environment.constFind(QString::fromLatin1(name));
    if (found == environment.constEnd() || pid <= 0) {
        return false;
    }
    bool ok = false;
    const qint64 value = found->toLongLong(&ok);
    return ok && value == pid;
}

} // namespace

ProcessLaunchFacts ProcessLaunchFacts::ofThisProcess(const QStringList& arguments)
{
    ProcessLaunchFacts facts;
    facts.arguments = arguments;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys()) {
        facts.environment.insert(name, system.value(name));
    }
    facts.pid = ::getpid();
    facts.parentPid = ::getppid();
    return facts;
}

bool ProcessRoleDispatch::isStartedByServiceManager(const ProcessLaunchFacts& facts)
{
    if (facts.parentPid == 1) {
        return true;
    }
    // Comparing with our own pid rules out an inherited variable: LISTEN_PID=812 seen by a child
    // with pid 900 does not count.
    if (environmentHoldsPid(facts.environment, "LISTEN_PID", facts.pid)) {
        return true;
    }
    if (!facts.environment.value(QStringLiteral("INVOCATION_ID")).isEmpty()) {
        return true;
    }
    return environmentHoldsPid(facts.environment, "MANAGERPID", facts.parentPid);
}

bool ProcessRoleDispatch::wantsBridgeRole(const QHash<QString, QString>& environment)
{
    return environmentEquals(environment, kRoleVariable, kBridgeRole) ||
           environmentEquals(environment, kServiceNameVariable, kBridgeServiceName);
}

bool ProcessRoleDispatch::wantsSSHAgentRole(const QHash<QString, QString>& environment)
{
    return environmentEquals(environment, kRoleVariable, kSSHAgentRole);
}

ProcessRole ProcessRoleDispatch::decide(const ProcessLaunchFacts& facts)
{
    // The maintenance flag wins over everything, the program path included.
    if (facts.arguments.contains(QString::fromLatin1(kUnregisterFlag))) {
        return ProcessRole::maintenance;
    }
    const bool managed = isStartedByServiceManager(facts);
    // Bridge is tested first, so a managed start with KESTROW_ROLE=ssh-agent and
    // XPC_SERVICE_NAME=Kestrow.Bridge becomes bridgeHost.
    if (managed && wantsBridgeRole(facts.environment)) {
        return ProcessRole::bridgeHost;
    }
    if (managed && wantsSSHAgentRole(facts.environment)) {
        return ProcessRole::sshAgent;
    }
    return ProcessRole::windowedApplication;
}

// Uses the same tests as decide() but does not look at the unregister flag, so it can be true
// where decide() returns maintenance.
bool HeadlessLaunchForwarder::isHeadlessLaunch(const ProcessLaunchFacts& facts)
{
    return ProcessRoleDispatch::isStartedByServiceManager(facts) &&
           (ProcessRoleDispatch::wantsBridgeRole(facts.environment) ||
            ProcessRoleDispatch::wantsSSHAgentRole(facts.environment));
}

} // namespace kestrow
