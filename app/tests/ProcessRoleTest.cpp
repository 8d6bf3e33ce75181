/*
 * Runs a table of launch facts through two separate questions: which role the process takes, and
 * whether the launch is headless. In these rows a role named in the environment is taken only
 * together with a sign that a service manager started the process: parent pid 1, a non-empty
 * INVOCATION_ID, a LISTEN_PID equal to the process's own pid, or a MANAGERPID equal to the
 * parent's pid. Without such a sign the expected role is the windowed application.
 */
#include "app/roles/ProcessRole.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

struct RoleCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as gtest requires.
    const char* name;
    QStringList arguments;
    QHash<QString, QString> environment;
    qint64 parentPid;
    ProcessRole expected;
    bool headless;
};

// The process's own pid in every row. The LISTEN_PID rows are written against it: "4242" matches
// and "4243" does not, so a new value here must be carried into those rows.
constexpr qint64 kPid = 4242;

class ProcessRoleTable : public ::testing::TestWithParam<RoleCase> {};

TEST_P(ProcessRoleTable, PicksTheRoleAndTellsHeadlessLaunches)
{
    const RoleCase& c = GetParam();
    // The process's own pid goes before the parent's. Both are qint64, so swapping them would
    // still compile.
    ProcessLaunchFacts facts{c.arguments, c.environment, kPid, c.parentPid};
    // EXPECT rather than ASSERT, so a row that gets the role wrong still reports its headless
    // answer.
    EXPECT_EQ(ProcessRoleDispatch::decide(facts), c.expected);
    EXPECT_EQ(HeadlessLaunchForwarder::isHeadlessLaunch(facts), c.headless);
}

const QString kProgram = QStringLiteral("/opt/kestrow/bin/Kestrow");
// Tested both after the program path and as the sole argument. The second row expects the
// maintenance role and yet no headless launch, which shows that one answer does not follow from
// the other.
const QString kFlag = QStringLiteral("--kestrow-unregister-background-activity");

// Several rows come in pairs that differ in one value, to pin the deciding fact. With parent pid
// 900, MANAGERPID "900" gives the bridge host and "901" the windowed application. Keep both halves
// when changing a row.
INSTANTIATE_TEST_SUITE_P(
    Roles, ProcessRoleTable,
    ::testing::Values(
        RoleCase{"EmptyEnvironmentIsWindowed", {kProgram}, {}, 1, ProcessRole::windowedApplication, false},
        RoleCase{"MaintenanceFlagWinsOverBridge",
                 {kProgram, kFlag},
                 {{"KESTROW_ROLE", "bridge"}},
                 1,
                 ProcessRole::maintenance,
                 true},
        RoleCase{"MaintenanceFlagAsProgramPath", {kFlag}, {}, 77, ProcessRole::maintenance, false},
        RoleCase{"BridgeUnderPidOne", {kProgram}, {{"KESTROW_ROLE", "bridge"}}, 1, ProcessRole::bridgeHost, true},
        RoleCase{"BridgeByServiceName",
                 {kProgram},
                 {{"XPC_SERVICE_NAME", "Kestrow.Bridge"}},
                 1,
                 ProcessRole::bridgeHost,
                 true},
        RoleCase{"BridgeCheckedBeforeAgent",
                 {kProgram},
                 {{"KESTROW_ROLE", "ssh-agent"}, {"XPC_SERVICE_NAME", "Kestrow.Bridge"}},
                 1,
                 ProcessRole::bridgeHost,
                 true},
        RoleCase{"AgentUnderPidOne", {kProgram}, {{"KESTROW_ROLE", "ssh-agent"}}, 1, ProcessRole::sshAgent, true},
        RoleCase{"AgentWithInvocationId",
                 {kProgram},
                 {{"KESTROW_ROLE", "ssh-agent"}, {"INVOCATION_ID", "0f3c9a1e2b"}},
                 900,
                 ProcessRole::sshAgent,
                 true},
        RoleCase{"BridgeWithSocketHandedToUs",
                 {kProgram},
                 {{"KESTROW_ROLE", "bridge"}, {"LISTEN_PID", "4242"}},
                 900,
                 ProcessRole::bridgeHost,
                 true},
        RoleCase{"SocketHandedToAnotherPid",
                 {kProgram},
                 {{"KESTROW_ROLE", "bridge"}, {"LISTEN_PID", "4243"}},
                 900,
                 ProcessRole::windowedApplication,
                 false},
        RoleCase{"ParentIsTheUserManager",
                 {kProgram},
                 {{"KESTROW_ROLE", "bridge"}, {"MANAGERPID", "900"}},
                 900,
                 ProcessRole::bridgeHost,
                 true},
        RoleCase{"ManagerPidOfSomeoneElse",
                 {kProgram},
                 {{"KESTROW_ROLE", "bridge"}, {"MANAGERPID", "901"}},
                 900,
                 ProcessRole::windowedApplication,
                 false},
        RoleCase{"BridgeStartedFromATerminal",
                 {kProgram},
                 {{"KESTROW_ROLE", "bridge"}},
                 3100,
                 ProcessRole::windowedApplication,
                 false},
        RoleCase{"RoleNamesAreCaseSensitive",
                 {kProgram},
                 {{"KESTROW_ROLE", "Bridge"}},
                 1,
                 ProcessRole::windowedApplication,
                 false},
        RoleCase{"ServiceNameDoesNotSelectTheAgent",
                 {kProgram},
                 {{"XPC_SERVICE_NAME", "Kestrow.SSHAgent"}},
                 1,
                 ProcessRole::windowedApplication,
                 false},
        RoleCase{"EmptyInvocationIdIsNotManaged",
                 {kProgram},
                 {{"KESTROW_ROLE", "bridge"}, {"INVOCATION_ID", ""}},
                 3100,
                 ProcessRole::windowedApplication,
                 false},
        RoleCase{"GarbageListenPid",
                 {kProgram},
                 {{"KESTROW_ROLE", "bridge"}, {"LISTEN_PID", "42x"}},
                 3100,
                 ProcessRole::windowedApplication,
                 false}),
    [](const ::testing::TestParamInfo<RoleCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrow
