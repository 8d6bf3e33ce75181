// The tool in-process: what a run reads of its own process, and when.
#include "cli/CliApplication.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// What one run leaves behind: its exit status, its two output streams and how often it asked for
// the facts of its process.
struct ToolRun {
    int status = -1;
    int factReads = 0;
    QByteArray out;
    QByteArray err;
};

// Runs the tool inside the test with lambdas in place of the system. They write to the local run
// by reference, which holds because the application is a temporary that is gone before the return.
// Functions not set here, such as replaceProcess, stay empty, so a command that needs one cannot
// be tested this way.
ToolRun runTool(const kestrow::testing::TempHome& home, const QStringList& arguments)
{
    ToolRun run;
    CliEnvironment environment;
    environment.environment = home.environment();
    environment.paths = home.paths();
    // Nothing listens here: a command that reaches the bridge ends with "not running".
    environment.socketPath = home.path() + QStringLiteral("/.kestrow/bridge.sock");
    // Counting the calls shows a second read as well as a missing one.
    environment.facts = [&run] {
        ++run.factReads;
        return CliProcessFacts{};
    };
    environment.out = [&run](const QByteArray& bytes) { run.out += bytes; };
    environment.err = [&run](const QByteArray& bytes) { run.err += bytes; };
    environment.systemHostName = QStringLiteral("bench-host");
    run.status = CliApplication(std::move(environment)).run(arguments);
    return run;
}

struct FactsCase {
    const char* label;
    QStringList arguments;
    int status;
    int factReads;
};

// The statuses show how far a run came: 0 is done without the bridge, 2 is stopped at the usage
// check, 3 is ended at the bridge that is not there. Thus "get" alone gives 2 with no read, while
// "get password github" gives 3 after exactly one.
TEST(CliApplicationTest, TheProcessIsExaminedOnlyByCommandsThatReachTheBridge)
{
    kestrow::testing::TempHome home;
    ASSERT_TRUE(home.isValid());
    const FactsCase cases[] = {
        {"version", {QStringLiteral("--version")}, 0, 0},
        {"help", {QStringLiteral("--help")}, 0, 0},
        {"the shell hook, run at every prompt", {QStringLiteral("load"), QStringLiteral("--silent")}, 0, 0},
        {"init", {QStringLiteral("init"), QStringLiteral("bash")}, 0, 0},
        {"completion", {QStringLiteral("completion"), QStringLiteral("zsh")}, 0, 0},
        {"bad usage", {QStringLiteral("get")}, 2, 0},
        {"get", {QStringLiteral("get"), QStringLiteral("password"), QStringLiteral("github")}, 3, 1},
        {"list", {QStringLiteral("list")}, 3, 1},
        {"status", {QStringLiteral("status")}, 3, 1},
    };
    for (const FactsCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun run = runTool(home, c.arguments);
        // The tool's error text is added to a failure, as the status alone does not tell why a run
        // ended.
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_EQ(run.factReads, c.factReads);
    }
}

} // namespace
