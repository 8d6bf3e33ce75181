// AI coding tools started on a workspace: stub claude, codex and code on PATH write the argument
// vector, working directory and Kestrow variables they were given.
#include "workspace/WorkspaceAgentToolLauncher.h"

#include "testing/TempHome.h"

#include "WorkspaceTestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

// Milliseconds. The waits end as soon as their condition holds, so the full minute is spent just
// on a failure.
constexpr int kWait = 60'000;
using T = WorkspaceAgenticToolPreference;
using P = WorkspaceTerminalPreference;
using O = AgentToolLaunchOutcome;

using workspacetest::RecordingClipboard;

TEST(WorkspaceAgenticToolPreference, LaunchCommandsMarkTheToolAfterTheGuardLine)
{
    // it's becomes 'it'\''s': the quote is closed, an escaped quote added, and the quoting
    // reopened. The guard's output goes into a variable first because an assignment keeps the
    // command's exit status, so && stops the line when the guard fails; eval "$(...)" would run on
    // with empty text.
    const QString prefix =
        "cd '/home/dev/it'\\''s' && __kestrow_guard_env=\"$('/opt/kestrow/libexec/kestrow' workspace "
        "guard --print-env)\" && eval \"$__kestrow_guard_env\" && unset __kestrow_guard_env";
    struct Case {
        T tool;
        const char* tail;
    };
    // The editors get . as their folder because the prefix has already changed into the root. VS
    // Code is marked as copilot, not under its own name.
    for (const Case& c :
         {Case{T::codex, " && env KESTROW_AGENT_PLATFORM=codex KESTROW_AGENT_INVOKES_KESTROW=1 codex"},
          Case{T::claudeCode, " && env KESTROW_AGENT_PLATFORM=claude-code KESTROW_AGENT_INVOKES_KESTROW=1 claude"},
          Case{T::vsCode, " && env KESTROW_AGENT_PLATFORM=copilot KESTROW_AGENT_INVOKES_KESTROW=1 code ."},
          Case{T::cursor, " && env KESTROW_AGENT_PLATFORM=cursor KESTROW_AGENT_INVOKES_KESTROW=1 cursor ."},
          Case{T::windsurf, " && env KESTROW_AGENT_PLATFORM=windsurf KESTROW_AGENT_INVOKES_KESTROW=1 windsurf ."}}) {
        SCOPED_TRACE(c.tool.rawValue().toStdString());
        EXPECT_EQ(c.tool.launchCommand("/home/dev/it's", "/opt/kestrow/libexec/kestrow"),
                  prefix + QString::fromLatin1(c.tail));
    }
    // This is an argument list instead of a shell line, so the path with a space is one entry and
    // stays unquoted.
    EXPECT_EQ(T(T::cursor).openArguments("/tmp/my app"),
              (WorkspaceEditorLaunch{"cursor",
                                     {"-n", "/tmp/my app"},
                                     {{"KESTROW_AGENT_PLATFORM", "cursor"}, {"KESTROW_AGENT_INVOKES_KESTROW", "1"}}}));
    EXPECT_FALSE(T(T::codex).openArguments("/tmp/x"));
    EXPECT_FALSE(T(T::claudeCode).openArguments("/tmp/x"));
}

TEST(WorkspaceAgenticToolPreference, RawValuesMatchExactly)
{
    struct Case {
        const char* raw;
        std::optional<T::Value> tool;
        const char* display;
        const char* symbol;
    };
    // Matching is by exact case and full text: ClaudeCode and claude, the program's name, both
    // give no tool.
    for (const Case& c :
         {Case{"codex", T::codex, "Codex", "sparkles"}, Case{"claudeCode", T::claudeCode, "Claude Code", "sparkles"},
          Case{"vsCode", T::vsCode, "VS Code", "app"}, Case{"cursor", T::cursor, "Cursor", "app"},
          Case{"windsurf", T::windsurf, "Windsurf", "app"}, Case{"ClaudeCode", std::nullopt, "", ""},
          Case{"claude", std::nullopt, "", ""}, Case{"", std::nullopt, "", ""}}) {
        SCOPED_TRACE(c.raw);
        const auto tool = T::fromRawValue(QString::fromLatin1(c.raw));
        // Ends the test if just one side has a value, before *c.tool is read below.
        ASSERT_EQ(tool.has_value(), c.tool.has_value());
        if (tool) {
            EXPECT_EQ(tool->value(), *c.tool);
            EXPECT_EQ(tool->displayName(), QString::fromLatin1(c.display));
            EXPECT_EQ(tool->symbolName(), QString::fromLatin1(c.symbol));
        }
    }
    EXPECT_EQ(T::allCases().size(), 5);
}

TEST(AgentToolLaunchStatusMessage, SaysWhatHappened)
{
    const QString advice =
        "Paste the copied command into a terminal, or choose another terminal from Open > Agent tools.";
    struct Case {
        O outcome;
        QString text;
    };
    // The braces hold kind, tool, terminal, command and whether a running instance took over.
    // Without a terminal the text leaves out the " in xterm" part; the advice follows just the two
    // failed launches.
    const Case cases[] = {
        {{O::Kind::opened, T::vsCode, std::nullopt, "", false}, "Opened VS Code."},
        {{O::Kind::opened, T::vsCode, std::nullopt, "", true},
         "Opened VS Code (an open VS Code window keeps its own environment)."},
        {{O::Kind::openedInTerminal, T::claudeCode, P::kitty, "", false}, "Opened Claude Code in kitty."},
        {{O::Kind::copied, T::codex, std::nullopt, "c", false}, "Copied Codex launch command."},
        {{O::Kind::copiedAfterFailure, T::codex, P::xterm, "c", false}, "Could not open Codex in xterm. " + advice},
        {{O::Kind::copiedAfterFailure, T::cursor, std::nullopt, "c", false}, "Could not open Cursor. " + advice},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agentToolLaunchStatusMessage(c.outcome), c.text);
}

// Each test gets a temporary home with a configured workspace, stub tools and an environment
// holding two values that must not reach a terminal tool. launch() waits for the launcher's
// outcome, and report() then reads what the stub saw. startTmux() has to come before launch()
// where the tmux terminal is used.
class AgentToolLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resolved, because the stub reports its working directory and a temporary directory
        // behind a link could read differently. The space in the name exercises quoting.
        m_root = QDir(home.path()).canonicalPath() + QStringLiteral("/src/payments app");
        workspacetest::writeAll(
            m_root + "/.kestrow/workspace.json",
            R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},)"
            R"("managedEnvFiles":[],"envBindings":[{"name":"DB_URL","reference":"kestrow://password/db/password"}]})");
        m_bin = home.path() + "/bin";
        for (const char* name : {"claude", "codex", "code"})
            writeStub(QString::fromLatin1(name), 0);
        // The login profile puts the tools on PATH, as a user's does (the system profile resets
        // it); the interactive shell a terminal keeps open after the tool has ended leaves at once.
        workspacetest::writeAll(home.path() + "/.bash_profile",
                                "PATH=\"$HOME/bin:$PATH\"\ncase $- in *i*) exit 0;; esac\n");
        QProcessEnvironment environment = home.environment();
        environment.insert("PATH", m_bin + ":/usr/bin:/bin");
        environment.insert("SHELL", "/bin/bash");
        environment.insert("DB_URL", "plain-copy");
        // The stub reports each variable starting with KESTROW_, so if this one leaked, an extra
        // line would break the comparison of its report.
        environment.insert("KESTROW_ACCESS_CREDENTIAL", "kac_not_for_agents");
        // A test run inside tmux would otherwise hand the launcher the developer's own session;
        // startTmux() sets the variable to a private server.
        environment.remove("TMUX");
        m_context = workspacetest::toolContext(home, environment);
    }

    // Runs before `home` is destroyed, so the socket inside it still exists. Without the kill, the
    // detached server would outlive the test.
    void TearDown() override
    {
        if (!m_tmuxSocket.isEmpty())
            QProcess::execute("tmux", {"-S", m_tmuxSocket, "kill-server"});
    }

    // A stub that records what it was started with, then exits with `status`.
    void writeStub(const QString& name, int status)
    {
        const QString path = m_bin + "/" + name;
        // The stub writes to a .part file and renames it when done, so report(), which waits for
        // the name to exist, can't read half a report.
        workspacetest::writeAll(
            path,
            QStringLiteral("#!/bin/sh\n"
                           "{ printf 'argv:'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo\n"
                           "  echo \"pwd: $PWD\"; env | grep -E '^(KESTROW_|DB_URL=)' | sort; } > \"$HOME/%1.part\"\n"
                           "mv \"$HOME/%1.part\" \"$HOME/%1.report\"\nexit %2\n")
                .arg(name)
                .arg(status)
                .toUtf8());
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    // qWaitFor keeps the event loop running while it polls. If no report appears, the marker text
    // makes the caller's comparison fail.
    QString report(const QString& name) const
    {
        const QString path = home.path() + "/" + name + ".report";
        (void)QTest::qWaitFor([&] { return QFile::exists(path); }, kWait);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<no report>");
        return QString::fromUtf8(file.readAll());
    }

    void startTmux()
    {
        m_tmuxSocket = home.path() + "/tmux.sock";
        QProcess tmux;
        // The user's tmux, started from a session without Kestrow's own variables.
        tmux.setProcessEnvironment(workspaceCommandEnvironment(m_context.environment, home.path()));
        // A socket of its own and /dev/null as configuration keep the user's tmux out of it; -d is
        // needed as there is no terminal to attach, and the sleep keeps the session alive.
        tmux.start("tmux", {"-S", m_tmuxSocket, "-f", "/dev/null", "new-session", "-d", "-s", "agents", "sleep 600"});
        ASSERT_TRUE(tmux.waitForFinished(kWait));
        ASSERT_EQ(tmux.exitCode(), 0);
        m_context.environment.insert("TMUX", m_tmuxSocket + ",0,0");
    }

    std::optional<O> launch(T tool, P terminal)
    {
        // The callback writes to a local, and both launchers are locals too, so this function has
        // to wait for the outcome before it returns. agents is built on terminals and so comes
        // second.
        WorkspaceTerminalLauncher terminals(m_context, m_clipboard);
        WorkspaceAgentToolLauncher agents(terminals);
        std::optional<O> outcome;
        agents.launch(tool, m_root, terminal, [&](const O& o) { outcome = o; });
        // The callback has to come later, through the event loop, so a caller does not see it
        // while still inside launch().
        EXPECT_FALSE(outcome) << "reported before the call returned";
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWait));
        return outcome;
    }

    testing::TempHome home;
    QString m_root;
    QString m_bin;
    QString m_tmuxSocket;
    WorkspaceCommandContext m_context;
    RecordingClipboard m_clipboard;
};

// The terminal tools start behind the guard line, in the root, marked as agents, with the
// bound variable's plaintext copy gone.
TEST_F(AgentToolLaunchTest, TerminalToolsRunGuardedAndMarked)
{
    startTmux();
    struct Case {
        T tool;
        const char* program;
        const char* platform;
    };
    for (const Case& c : {Case{T::claudeCode, "claude", "claude-code"}, Case{T::codex, "codex", "codex"}}) {
        SCOPED_TRACE(c.program);
        const auto outcome = launch(c.tool, P::tmux);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, O::Kind::openedInTerminal);
        EXPECT_EQ(outcome->terminal, P(P::tmux));
        // The report has no DB_URL line although the environment holds plain-copy: the guard line
        // has removed it and lists the name in KESTROW_GUARD_VARS. The lines are in sorted order,
        // and %1 is filled twice, for the directory and for KESTROW_WORKSPACE_ROOT.
        EXPECT_EQ(report(QString::fromLatin1(c.program)).toStdString(),
                  QStringLiteral("argv:\npwd: %1\nKESTROW_AGENT_INVOKES_KESTROW=1\nKESTROW_AGENT_PLATFORM=%2\n"
                                 "KESTROW_GUARD_VARS=DB_URL\nKESTROW_WORKSPACE_FOLDER=Workspaces/payments\n"
                                 "KESTROW_WORKSPACE_NAME=payments\nKESTROW_WORKSPACE_ROOT=%1\n")
                      .arg(m_root, QString::fromLatin1(c.platform))
                      .toStdString());
    }
    EXPECT_TRUE(m_clipboard.texts.isEmpty());
}

// An editor is its own executable: the folder as its argument, the two markers added to the
// application's environment without its secrets.
TEST_F(AgentToolLaunchTest, AnEditorGetsTheFolderAndTheMarkersAndSaysWhenAnInstanceKeepsItsOwn)
{
    const auto fresh = launch(T::vsCode, P::automatic);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, (O{O::Kind::opened, T::vsCode, std::nullopt, QString(), false}));
    // No guard line runs for an editor, so DB_URL keeps its value here and there are no
    // KESTROW_WORKSPACE_ variables, while the access credential is gone.
    EXPECT_EQ(report("code").toStdString(),
              QStringLiteral("argv: [-n] [%1]\npwd: %1\nDB_URL=plain-copy\nKESTROW_AGENT_INVOKES_KESTROW=1\n"
                             "KESTROW_AGENT_PLATFORM=copilot\n")
                  .arg(m_root)
                  .toStdString());

    // A running editor of ours takes the folder over and keeps the environment it started with.
    const QString running = home.path() + "/other/code";
    QDir().mkpath(QFileInfo(running).path());
    // A copy of sleep under the name code passes for a running editor. It lies outside m_bin, so
    // the stub stays the one found on PATH.
    ASSERT_TRUE(QFile::copy("/bin/sleep", running));
    QProcess instance;
    instance.start(running, {"600"});
    ASSERT_TRUE(instance.waitForStarted(kWait));
    const auto handed = launch(T::vsCode, P::automatic);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->handedToRunningInstance);
    EXPECT_EQ(agentToolLaunchStatusMessage(*handed),
              "Opened VS Code (an open VS Code window keeps its own environment).");
    instance.kill();
    instance.waitForFinished(kWait);
}

TEST_F(AgentToolLaunchTest, WhatCannotStartIsCopiedWithTheReason)
{
    // No process named as VS Code starts here: the editor test beside this one, run at the same
    // time, looks for a running VS Code of this user and must find none of its own making.
    writeStub("cursor", 1); // an editor that refuses
    const QString tool = QFileInfo(QStringLiteral(KESTROW_CLI_PATH)).canonicalFilePath();
    // A non-zero exit of the editor counts as a failed launch. No terminal was involved, so that
    // field stays empty, and the copied command is the shell line, not the editor's argument list.
    const auto refused = launch(T::cursor, P::automatic);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (O{O::Kind::copiedAfterFailure, T::cursor, std::nullopt,
                           T(T::cursor).launchCommand(m_root, tool), false}));

    // PATH still holds /usr/bin and /bin, so this step needs a machine with no program named code
    // there.
    ASSERT_TRUE(QFile::remove(m_bin + "/code"));
    const auto missing = launch(T::vsCode, P::automatic); // not on PATH
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, O::Kind::copiedAfterFailure);

    m_context.environment.insert("PATH", m_bin); // no terminal either
    const auto noTerminal = launch(T::codex, P::xterm);
    ASSERT_TRUE(noTerminal);
    EXPECT_EQ(*noTerminal,
              (O{O::Kind::copiedAfterFailure, T::codex, P::xterm, T(T::codex).launchCommand(m_root, tool), false}));
    EXPECT_TRUE(agentToolLaunchStatusMessage(*noTerminal).startsWith("Could not open Codex in xterm. "));

    const auto copied = launch(T::claudeCode, P::copyCommandOnly);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->kind, O::Kind::copied);
    // One text per launch, in launch order, whether the copy was a fallback or asked for.
    EXPECT_EQ(m_clipboard.texts, (QStringList{refused->command, T(T::vsCode).launchCommand(m_root, tool),
                                              noTerminal->command, T(T::claudeCode).launchCommand(m_root, tool)}));
}

} // namespace
} // namespace kestrow
