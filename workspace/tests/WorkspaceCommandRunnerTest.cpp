// The console runner and the captured run, driving the installed command-line tool in a
// temporary project; `kestrow workspace run -- <command>` with no references runs the command
// as the tool's own child, so the programs below see exactly what the tool sees.
#include "workspace/WorkspaceCapturedRun.h"
#include "workspace/WorkspaceCommandProcessHandle.h"
#include "workspace/WorkspaceCommandRunnerError.h"

#include "testing/TempHome.h"

#include "WorkspaceTestFiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace kestrow {
namespace {

// This is in milliseconds and is an upper limit, not a delay: qWaitFor returns as soon as its
// condition holds, so a large value only costs time when a test fails.
constexpr int kWait = 60'000;

// Collects what one command sends back. The callbacks given in start() write here through a raw
// pointer, so the object must keep its address and outlive them.
struct Console {
    QStringList chunks;
    // Stays empty until the exit callback has run, which lets waitForExit tell a running command
    // from one that ended with 0.
    std::optional<qint32> status;
    std::shared_ptr<WorkspaceCommandProcessHandle> handle;

    QString output() const { return chunks.join(QString()); }
    bool shows(const QString& text) const { return output().contains(text); }
};

class WorkspaceCommandRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The canonical path has no symbolic links left in it, because the status tests compare
        // this text with the root that the tool prints.
        m_root = QDir(home.path()).canonicalPath() + QStringLiteral("/src/payments");
        workspacetest::writeAll(
            m_root + "/.kestrow/workspace.json",
            R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},)"
            R"("managedEnvFiles":[".env"]})");
        workspacetest::writeAll(m_root + "/.env", "PORT=8080\n");
        m_context = workspacetest::toolContext(home, home.environment());
    }

    // `kestrow workspace <arguments>` on the console's terminal.
    std::unique_ptr<Console> start(const QStringList& arguments)
    {
        // The console lives on the heap because the callbacks keep its address. Returning the
        // unique_ptr moves the ownership but leaves the object where it is.
        auto console = std::make_unique<Console>();
        Console* raw = console.get();
        console->handle = startWorkspaceCommand(
            m_context, m_root, arguments, [raw](const QString& chunk) { raw->chunks.append(chunk); },
            [raw](qint32 status) { raw->status = status; });
        return console;
    }

    // A shell script run by the tool on the console's terminal.
    std::unique_ptr<Console> startScript(const QString& script)
    {
        return start({"run", "--", "/bin/sh", "-c", script});
    }

    // qWaitFor runs the event loop while it waits, which lets the callbacks fill the console. It
    // returns false on timeout, so callers assert on it before they read the status.
    static bool waitForExit(Console& console)
    {
        return QTest::qWaitFor([&] { return console.status.has_value(); }, kWait);
    }

    testing::TempHome home;
    QString m_root;
    WorkspaceCommandContext m_context;
};

TEST_F(WorkspaceCommandRunnerTest, StatusOfTheInstalledToolArrivesOnTheConsole)
{
    auto console = start({"status"});
    ASSERT_TRUE(waitForExit(*console));
    EXPECT_EQ(console->status, 0);
    // The terminal turns each line feed into a carriage return and a line feed, as a terminal does.
    EXPECT_TRUE(console->shows("Workspace: payments\r\nRoot: " + m_root + "\r\nKestrow folder: Workspaces/payments\r\n"))
        << console->output().toStdString();
    EXPECT_FALSE(console->handle->isRunning());
}

// The script turns echo off before it prints the second prompt, so once that prompt is visible the
// handle must already report echo as disabled.
TEST_F(WorkspaceCommandRunnerTest, ThePromptIsAnsweredByALineAndAnEchoedReplyShowsOnlyWhileEchoIsOn)
{
    auto console =
        startScript("printf 'Name? '; read name; echo \"hello $name\"; "
                    "stty -echo; printf 'Passphrase: '; read secret; stty echo; echo; echo \"got ${#secret}\"");
    // The prompt ends without a line feed, so this wait succeeds only if unfinished lines reach
    // the console too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return console->shows("Name? "); }, kWait));
    EXPECT_TRUE(console->handle->isRunning());
    EXPECT_FALSE(console->handle->isEchoDisabled());
    console->handle->sendLine("ana");
    ASSERT_TRUE(QTest::qWaitFor([&] { return console->shows("Passphrase: "); }, kWait));
    EXPECT_TRUE(console->handle->isEchoDisabled()) << "the console must mask the reply field now";
    console->handle->sendLine("hunter2");
    ASSERT_TRUE(waitForExit(*console));
    EXPECT_EQ(console->status, 0);
    // The "ana" after the prompt is the terminal's echo of the line sent, and "hello ana" is the
    // script's own output. The text passed to sendLine has no line feed, yet read completes.
    EXPECT_TRUE(console->shows("Name? ana\r\nhello ana\r\n")) << console->output().toStdString();
    // "hunter2" has 7 characters, so this count proves that the reply arrived, while the next
    // check proves that it was not echoed.
    EXPECT_TRUE(console->shows("got 7\r\n"));
    EXPECT_FALSE(console->shows("hunter2"));
    console->handle->sendLine("after the end"); // ignored, never fatal
}

TEST_F(WorkspaceCommandRunnerTest, ACharacterSplitAcrossTwoWritesArrivesWhole)
{
    // "é" is C3 A9: the first byte goes out, then the program waits for a line before the second.
    auto console = startScript("stty -echo; printf 'A\\303'; read go; printf '\\251\\n'");
    // Only the "A" is waited for, as the lone first byte of the next character cannot be shown
    // yet. Echo is off, so the "go" sent afterwards does not appear in the output compared below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return console->shows("A"); }, kWait));
    console->handle->sendLine("go");
    ASSERT_TRUE(waitForExit(*console));
    EXPECT_EQ(console->output(), QStringLiteral("A\u00e9\r\n"));
    // One chunk must have carried the "A" before the reply was sent and another the completed
    // character. The terminal may split the output further, hence a lower bound.
    EXPECT_GE(console->chunks.size(), 2);
}

TEST_F(WorkspaceCommandRunnerTest, TheCommandHasTheConsoleAsItsControllingTerminal)
{
    // Opening /dev/tty fails in a process without a controlling terminal, so "controlling" is
    // printed only when there is one. stty size prints rows before columns, here 24 and 80.
    auto console = startScript("tty; exec 3</dev/tty && echo controlling; stty size");
    ASSERT_TRUE(waitForExit(*console));
    EXPECT_EQ(console->status, 0);
    EXPECT_TRUE(QRegularExpression("^/dev/pts/[0-9]+\r\ncontrolling\r\n24 80\r\n$").match(console->output()).hasMatch())
        << console->output().toStdString();
}

// Stop ends the whole process group and reports the status the program really ended with.
TEST_F(WorkspaceCommandRunnerTest, StopEndsTheProcessGroupAndReportsTheRealStatus)
{
    struct Case {
        const char* name;
        const char* script;
        qint32 status;
    };
    // The background process ignores the hangup the terminal sends when its leader goes, so only
    // a signal to the whole group ends it.
    const QString background = QStringLiteral("(trap '' HUP; exec sleep 600) & echo \"child $!\"; ");
    // A death by signal is expected as 128 plus the signal number: 143 for TERM (15) and 137 for
    // KILL (9). The first script uses the shell's wait because a trap interrupts it at once,
    // whereas a foreground sleep would hold the trap back. In the last case the ignored TERM is
    // inherited across fork and exec, so both processes need a KILL.
    for (const Case& c : {Case{"exits on TERM by itself", "trap 'exit 7' TERM; %1 wait", 7},
                          Case{"ended by TERM", "%1 exec sleep 600", 128 + SIGTERM},
                          Case{"ignores TERM", "trap '' TERM; %1 exec sleep 600", 128 + SIGKILL}}) {
        SCOPED_TRACE(c.name);
        auto console = startScript(QString::fromLatin1(c.script).arg(background));
        const QRegularExpression childLine("child ([0-9]+)\r\n");
        // The pattern includes the line end, so a process id cut in two by a chunk boundary, such
        // as "child 12" of "child 1234", does not match early.
        ASSERT_TRUE(QTest::qWaitFor([&] { return childLine.match(console->output()).hasMatch(); }, kWait));
        const pid_t child = childLine.match(console->output()).captured(1).toInt();
        console->handle->stop();
        ASSERT_TRUE(waitForExit(*console));
        EXPECT_EQ(console->status, c.status);
        // Signal 0 delivers nothing and only tests whether the process exists. The check is
        // repeated because an ended process still counts as existing until its new parent has
        // reaped it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(child, 0) != 0; }, 10'000))
            << "the group's other process lives";
        ::kill(child, SIGKILL);
    }
}

// The console let go of a running command (its session closed): nothing of it keeps running.
TEST_F(WorkspaceCommandRunnerTest, DroppingTheHandleOfARunningCommandEndsItsGroup)
{
    // Both processes ignore TERM and HUP, so neither a polite stop nor the closing terminal ends
    // them; it takes a KILL.
    auto console =
        startScript("trap '' TERM HUP; (trap '' TERM HUP; exec sleep 600) & echo \"child $!\"; exec sleep 600");
    const QRegularExpression childLine("child ([0-9]+)\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return childLine.match(console->output()).hasMatch(); }, kWait));
    const pid_t child = childLine.match(console->output()).captured(1).toInt();
    // The id has to be read now, since the handle is gone after the reset.
    const pid_t leader = console->handle->processId();
    console->handle.reset();
    // There is no waiting here: the leader must be killed and reaped by the time reset() returns,
    // because kill with signal 0 still succeeds on a zombie. The other process is not this
    // program's child, so its end is polled for.
    EXPECT_NE(::kill(leader, 0), 0) << "the command was left running (or unreaped)";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(child, 0) != 0; }, 10'000)) << "the group's other process lives";
    ::kill(child, SIGKILL);
}

TEST_F(WorkspaceCommandRunnerTest, AMissingToolIsReportedBeforeAnythingStarts)
{
    m_context.bundledToolPath = home.path() + "/no/kestrow";
    m_context.homeDirectory = home.path();
    // This candidate lies outside the temporary home, so the test cannot hide it; with a tool
    // there the start would succeed.
    if (QFileInfo::exists("/usr/local/bin/kestrow"))
        GTEST_SKIP() << "a tool is installed system-wide";
    // The error comes as an exception from the call itself, not through the status callback, so no
    // event loop is needed.
    try {
        start({"status"});
        ADD_FAILURE() << "started without a tool";
    } catch (const WorkspaceCommandRunnerError& error) {
        EXPECT_EQ(error.code(), WorkspaceCommandRunnerErrorCode::cliNotFound);
    }
}

// A captured run: the result, or the failure composed from what the program printed.
class WorkspaceCapturedRunTest : public WorkspaceCommandRunnerTest {
protected:
    // Turns the asynchronous run into a plain call. An empty return means that no completion came
    // within kWait, which callers must rule out before they look inside.
    std::optional<WorkspaceCapturedResult> capture(const QStringList& arguments,
                                                   std::chrono::milliseconds bound = kWorkspaceCapturedRunBound)
    {
        std::optional<WorkspaceCapturedResult> result;
        QObject receiver;
        runWorkspaceCLICapturingOutput(
            m_context, m_root, arguments, &receiver, [&](const WorkspaceCapturedResult& r) { result = r; }, bound);
        // The event loop has not been run by the test yet, so a result at this point would mean
        // that the completion was called from inside the start call.
        EXPECT_FALSE(result) << "the completion comes after the call returns";
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait));
        return result;
    }

    std::optional<WorkspaceCapturedResult> captureScript(const QString& script,
                                                         std::chrono::milliseconds bound = kWorkspaceCapturedRunBound)
    {
        // The captured run takes the tool's full arguments, including the leading "workspace",
        // which startWorkspaceCommand adds for itself.
        return capture({"workspace", "run", "--", "/bin/sh", "-c", script}, bound);
    }

    // Flattens all three outcomes into one string for comparison. The prefix keeps a failure apart
    // from a successful run that printed the same words.
    static QString textOf(const std::optional<WorkspaceCapturedResult>& result)
    {
        if (!result)
            return QStringLiteral("<none>");
        if (const auto* text = std::get_if<QString>(&*result))
            return *text;
        return QStringLiteral("<error> ") + std::get<WorkspaceCommandRunnerError>(*result).message();
    }

    // The hidden and system filters bring in dot files, sockets and pipes as well, so an empty
    // list is a stronger statement than with plain files alone.
    QStringList runtimeFiles() const
    {
        return QDir(m_context.runtimeDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

TEST_F(WorkspaceCapturedRunTest, CompletesWithStandardOutputOrAComposedFailure)
{
    EXPECT_TRUE(textOf(capture({"workspace", "status"})).startsWith("Workspace: payments\nRoot: " + m_root + "\n"));
    struct Case {
        const char* script;
        const char* text;
        qint32 status;
    };
    // On failure the trimmed standard error comes first and standard output follows: "  boom\n"
    // and "warning\n" become "boom\nwarning". On success only standard output is returned, with
    // its line feed kept. With nothing printed, the message falls back to the status.
    for (const Case& c : {Case{"echo warning; printf '  boom\\n' >&2; exit 1", "<error> boom\nwarning", 1},
                          Case{"echo done; echo noise >&2", "done\n", 0},
                          Case{"exit 3", "<error> Workspace command exited with 3.", 3}}) {
        SCOPED_TRACE(c.script);
        const auto result = captureScript(QString::fromLatin1(c.script));
        EXPECT_EQ(textOf(result), QString::fromUtf8(c.text));
        if (c.status != 0) {
            ASSERT_TRUE(result && std::holds_alternative<WorkspaceCommandRunnerError>(*result));
            EXPECT_EQ(std::get<WorkspaceCommandRunnerError>(*result).status(), c.status);
        }
    }
    EXPECT_TRUE(runtimeFiles().isEmpty()) << runtimeFiles().join(' ').toStdString();
}

// No input to wait on, output only into private files of the run, and nothing left behind.
TEST_F(WorkspaceCapturedRunTest, RunsWithNoInputIntoPrivateFilesItRemoves)
{
    // The directory is looked up through $$, the main shell, because inside $(...) descriptor 1 is
    // a pipe. The closing cat ends at once only because its input is /dev/null; on an open
    // terminal it would hang.
    const QString text = textOf(captureScript(
        "readlink /proc/self/fd/0; readlink /proc/self/fd/1; readlink /proc/self/fd/2; stat -L -c %a /proc/self/fd/1 "
        "/proc/self/fd/2; stat -c %a \"$(dirname \"$(readlink /proc/$$/fd/1)\")\"; cat"));
    const QString stem = QRegularExpression::escape(m_context.runtimeDirectory + "/kestrow-workspace-");
    const QString uuid = QStringLiteral("([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})");
    const QRegularExpressionMatch match =
        QRegularExpression("^/dev/null\n" + stem + uuid + "\\.stdout\n" + stem + uuid + "\\.stderr\n600\n600\n700\n$")
            .match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // Both files of a run carry the same identifier, so they can be matched as a pair.
    EXPECT_EQ(match.captured(1), match.captured(2));
    EXPECT_TRUE(runtimeFiles().isEmpty());
}

TEST_F(WorkspaceCapturedRunTest, ARunPastItsBoundIsEndedWithItsGroupAndFails)
{
    const QString marker = home.path() + "/background.pid";
    // The script would wait 600 seconds, far past the bound of 2. It writes the process id to a
    // file because a timed-out run hands back an error instead of its output.
    const auto result = captureScript("sleep 600 & echo $! > '" + marker + "'; wait", std::chrono::seconds(2));
    ASSERT_TRUE(result && std::holds_alternative<WorkspaceCommandRunnerError>(*result)) << textOf(result).toStdString();
    EXPECT_EQ(std::get<WorkspaceCommandRunnerError>(*result).code(), WorkspaceCommandRunnerErrorCode::timedOut);
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t background = file.readAll().trimmed().toInt();
    // toInt gives 0 for unreadable text, and kill with process id 0 addresses the test's own
    // process group, so the check below would then never succeed.
    ASSERT_GT(background, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(background, 0) != 0; }, kWait));
    EXPECT_TRUE(runtimeFiles().isEmpty());
}

} // namespace
} // namespace kestrow
