// Terminals started for a workspace: the argument vectors, the texts, the copy when nothing can
// run the line, and real terminals (tmux headless; xterm, kitty and GNOME Terminal under Xvfb)
// whose new shell reports where it stands and what the guard line set, through a file it writes.
#include "workspace/WorkspaceCommandRunnerError.h"
#include "workspace/WorkspaceTerminalLauncher.h"

#include "testing/TempHome.h"

#include "WorkspaceTestFiles.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace kestrow {
namespace {

// A limit in milliseconds, so one minute, for each wait on a process or a report. The waits end as
// soon as their condition holds, so the size costs time only when a test is failing.
constexpr int kWait = 60'000;
using P = WorkspaceTerminalPreference;

using workspacetest::RecordingClipboard;

// The line is one chain of && steps, so a failed cd or a failing tool stops it before anything is
// evaluated. The tool's output goes through a variable because a plain assignment keeps the exit
// status of its command substitution, while eval "$(...)" would hide a failure of the tool. The
// variable is unset at the end so that it does not stay behind in the user's shell.
TEST(GuardedShellPrefix, QuotesTheRootAndTheToolAndChecksEachStep)
{
    EXPECT_EQ(guardedShellPrefix("/home/me/My Project", "/opt/kestrow/libexec/kestrow"),
              "cd '/home/me/My Project' && __kestrow_guard_env=\"$('/opt/kestrow/libexec/kestrow' workspace guard "
              "--print-env)\" && eval \"$__kestrow_guard_env\" && unset __kestrow_guard_env");
    // A single quote cannot be escaped inside single quotes, so the quoting closes, adds \' and
    // opens again: /tmp/it's becomes '/tmp/it'\''s'.
    EXPECT_TRUE(guardedShellPrefix("/tmp/it's", "/k").startsWith("cd '/tmp/it'\\''s' && "));
}

TEST(TerminalLaunchArguments, EachTerminalGetsTheDirectoryAndTheCommandAsSeparateWords)
{
    // The space and the apostrophe show that the directory travels as one argument word, exactly
    // as it is. Shell quoting here would reach the terminal as part of the path.
    const QString dir = "/src/it's app";
    const QString bash = "/bin/bash";
    // The semicolon, unlike &&, lets the login shell start even when CMD fails, so the user keeps
    // a usable terminal. exec replaces the shell that ran CMD, and the new one inherits the
    // directory and the variables CMD set.
    const QStringList shell = {bash, "-lc", "CMD; exec '/bin/bash' -l"};
    struct Case {
        WorkspaceTerminalPreference terminal;
        QStringList folder;
        QStringList before; // between the folder words and the shell words
    };
    // The expected words differ in whether the directory is joined with = or is a word of its own,
    // and in what separates the terminal's options from the command. xterm has no folder words, so
    // its starting directory cannot come from these arguments.
    const Case cases[] = {
        {P::gnomeTerminal, {"--tab", "--working-directory=" + dir}, {"--"}},
        {P::konsole, {"--new-tab", "--workdir", dir}, {"-e"}},
        {P::kitty, {"--directory", dir}, {}},
        {P::alacritty, {"--working-directory", dir}, {"-e"}},
        {P::wezterm, {"start", "--cwd", dir}, {"--"}},
        {P::ghostty, {"--working-directory=" + dir}, {"-e"}},
        {P::xterm, {}, {"-e"}},
        {P::tmux, {"new-window", "-c", dir}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal.rawValue().toStdString());
        EXPECT_EQ(terminalLaunchArguments(c.terminal, "prog", dir, QStringLiteral("CMD"), bash),
                  c.folder + c.before + shell);
        // Without a command the separator goes too: konsole gives --new-tab --workdir and the
        // directory, with no trailing -e. For xterm that leaves an empty list, so an empty list
        // alone does not mean that a terminal cannot be launched.
        EXPECT_EQ(terminalLaunchArguments(c.terminal, "prog", dir, std::nullopt, bash), c.folder);
    }
    // These two preferences name no program, so they have no arguments even when there is a
    // command to run.
    EXPECT_TRUE(terminalLaunchArguments(P::automatic, "prog", dir, QStringLiteral("CMD"), bash).isEmpty());
    EXPECT_TRUE(terminalLaunchArguments(P::copyCommandOnly, "prog", dir, QStringLiteral("CMD"), bash).isEmpty());
}

TEST(WorkspaceTerminalPreference, StoredValuesReadBackAndUnknownOnesMeanAuto)
{
    // exact is what fromRawValue must return and stored is what storedDefault must return. display
    // is null in the rows without an exact value, and is read only where there is one.
    struct Case {
        const char* raw;
        std::optional<P::Value> exact;
        P::Value stored;
        const char* display;
    };
    // copyCommandOnly is the row where the two readings differ: it parses as itself, yet as a
    // stored default it falls back to automatic. XTERM shows that the match is case-sensitive, and
    // the empty text reads like an unknown value.
    for (const Case& c :
         {Case{"auto", P::automatic, P::automatic, "Auto"},
          Case{"gnomeTerminal", P::gnomeTerminal, P::gnomeTerminal, "GNOME Terminal"},
          Case{"konsole", P::konsole, P::konsole, "Konsole"}, Case{"kitty", P::kitty, P::kitty, "kitty"},
          Case{"alacritty", P::alacritty, P::alacritty, "Alacritty"},
          Case{"wezterm", P::wezterm, P::wezterm, "WezTerm"}, Case{"ghostty", P::ghostty, P::ghostty, "Ghostty"},
          Case{"xterm", P::xterm, P::xterm, "xterm"}, Case{"tmux", P::tmux, P::tmux, "tmux"},
          Case{"copyCommandOnly", P::copyCommandOnly, P::automatic, "Copy command only"},
          // Values an earlier version stored for two macOS applications.
          Case{"terminal", std::nullopt, P::automatic, nullptr}, Case{"iTerm2", std::nullopt, P::automatic, nullptr},
          Case{"XTERM", std::nullopt, P::automatic, nullptr}, Case{"", std::nullopt, P::automatic, nullptr}}) {
        SCOPED_TRACE(c.raw);
        const auto exact = P::fromRawValue(QString::fromLatin1(c.raw));
        EXPECT_EQ(exact.has_value(), c.exact.has_value());
        // The line above already reports a mismatch; this check keeps the next lines from reading
        // an empty optional.
        if (exact && c.exact) {
            EXPECT_EQ(exact->value(), *c.exact);
            EXPECT_EQ(exact->rawValue(), QString::fromLatin1(c.raw));
            EXPECT_EQ(exact->displayName(), QString::fromLatin1(c.display));
        }
        EXPECT_EQ(P::storedDefault(QString::fromLatin1(c.raw)).value(), c.stored);
    }
    // Matches the ten rows above that have an exact value. A new terminal changes this count and
    // needs a row of its own.
    EXPECT_EQ(P::allCases().size(), 10);
}

TEST(WorkspaceTerminalPreference, AutoTriesTheNamedTerminalThenTheDesktopDefaultThenTheRest)
{
    // The search path is this one directory, so the terminals installed on the machine running the
    // test cannot change the order.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    workspacetest::writeAll(bin.path() + "/kitty", "#!/bin/sh\n");
    ::chmod(QFile::encodeName(bin.path() + "/kitty").constData(), 0755);
    // The desktop default is a link that has to be resolved to its target: x-terminal-emulator
    // leads to kitty, which is how kitty comes to stand ahead of GNOME Terminal below.
    ASSERT_TRUE(QFile::link(bin.path() + "/kitty", bin.path() + "/x-terminal-emulator"));
    QProcessEnvironment environment;
    environment.insert("PATH", bin.path());
    environment.insert("TERMINAL", "xterm");
    // xterm comes from TERMINAL and kitty from the link, and neither is repeated among the rest.
    // The list also holds terminals that are absent from PATH, so it is an order of attempts and
    // says nothing about what is installed. Without TMUX in the environment, tmux is not offered.
    EXPECT_EQ(P::autoCandidates(environment),
              (QList<P>{P::xterm, P::kitty, P::gnomeTerminal, P::konsole, P::alacritty, P::wezterm, P::ghostty}));
    environment.insert("TERMINAL", "foot"); // an emulator Kestrow cannot drive is skipped
    environment.insert("TMUX", "/tmp/tmux-1/default,1,0");
    // With TERMINAL skipped, kitty leads and xterm returns to its usual place after Ghostty. A set
    // TMUX adds tmux, but last, so a terminal window is preferred to a tmux window.
    EXPECT_EQ(P::autoCandidates(environment), (QList<P>{P::kitty, P::gnomeTerminal, P::konsole, P::alacritty,
                                                        P::wezterm, P::ghostty, P::xterm, P::tmux}));
    // The program's directory is ignored, and the Debian-style wrapper and the uxterm variant
    // count as the terminals they start.
    EXPECT_EQ(P::fromProgram("/usr/bin/gnome-terminal.wrapper"), P(P::gnomeTerminal));
    EXPECT_EQ(P::fromProgram("/usr/bin/uxterm"), P(P::xterm));
}

TEST(WorkspaceTerminalTexts, StatusLinesSayWhatHappened)
{
    using G = GuardedTerminalOpenOutcome;
    EXPECT_EQ(guardedTerminalOpenMessage({G::Kind::opened, P::kitty, "c"}), "Opened guarded kitty.");
    // The terminal field separates two kinds of copy. Without one, copying is reported as a plain
    // result; with one, as in the next case, the message says that the chosen terminal did not
    // open and what to do instead.
    EXPECT_EQ(guardedTerminalOpenMessage({G::Kind::copiedCommand, std::nullopt, "c"}),
              "Copied guarded terminal setup command.");
    EXPECT_EQ(guardedTerminalOpenMessage({G::Kind::copiedCommand, P::xterm, "c"}),
              "Could not open guarded terminal in xterm. Paste the copied command into a terminal, or choose another "
              "terminal from Open > Guarded terminal.");
    EXPECT_EQ(guardedTerminalOpenMessage({G::Kind::cliMissing, std::nullopt, ""}),
              WorkspaceCommandRunnerError::cliNotFound().message());
    using F = WorkspaceFolderOpenOutcome;
    EXPECT_EQ(workspaceFolderOpenMessage({F::Kind::opened, P::gnomeTerminal, ""}), "Opened GNOME Terminal.");
    EXPECT_EQ(workspaceFolderOpenMessage({F::Kind::copiedCommand, std::nullopt, "cd x"}),
              "Copied workspace folder command.");
    // The name is trimmed before it is shown, and one made of blanks counts as no selection, so
    // the message never ends in an empty environment name.
    EXPECT_EQ(appendSelectedEnvironmentNote("Opened xterm.", QStringLiteral("  staging ")),
              "Opened xterm. Selected environment: staging.");
    EXPECT_EQ(appendSelectedEnvironmentNote("Opened xterm.", QStringLiteral("   ")), "Opened xterm.");
    EXPECT_EQ(appendSelectedEnvironmentNote("Opened xterm.", std::nullopt), "Opened xterm.");
}

// A project, the installed tool, and a home whose shell profile reports what an interactive
// shell sees and then ends it.
class TerminalLaunchTest : public ::testing::Test {
protected:
    // The files and the environment come first, because the context is built from the finished
    // environment. Tests that need another environment afterwards change the one in m_context,
    // which is what the launcher receives.
    void SetUp() override
    {
        // The path is canonical because the reports are compared as text with the shell's $PWD,
        // and a link in the temporary path could make the two differ. The apostrophe and the
        // spaces carry the quoting through a real shell.
        m_root = QDir(home.path()).canonicalPath() + QStringLiteral("/src/it's a project");
        workspacetest::writeAll(
            m_root + "/.kestrow/workspace.json",
            R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},)"
            R"("managedEnvFiles":[".env"],"envBindings":[{"name":"DB_URL","reference":"kestrow://password/db/password"}]})");
        workspacetest::writeAll(m_root + "/.env", "PORT=8080\n");
        // Only an interactive shell reports. The bash -lc step reads the same profile but is not
        // interactive, so it passes through and the shell it execs writes the report. The text
        // goes to report.part and is then renamed, so a waiting test cannot read half a line.
        // ${NAME-unset} tells an unset variable from an empty one, and exit closes the terminal.
        const QByteArray profile = "case $- in *i*)\n"
                                   "  printf '%s|%s|%s|%s\\n' \"$PWD\" \"${KESTROW_WORKSPACE_ROOT-unset}\" "
                                   "\"${KESTROW_WORKSPACE_NAME-unset}\" \"${DB_URL-unset}\" > \"$HOME/report.part\"\n"
                                   "  mv \"$HOME/report.part\" \"$HOME/report\"\n"
                                   "  exit 0;;\n"
                                   "esac\n";
        // A login shell reads .bash_profile and an interactive shell that is not a login shell
        // reads .bashrc, so the report is written whichever kind the terminal starts.
        workspacetest::writeAll(home.path() + "/.bash_profile", profile);
        workspacetest::writeAll(home.path() + "/.bashrc", profile);
        m_environment = home.environment();
        m_environment.insert("SHELL", "/bin/bash");
        // The project binds DB_URL, so the guard line must remove this value: a guarded shell
        // reports unset, while a plain folder shell still reports plain-copy.
        m_environment.insert("DB_URL", "plain-copy");
        m_context = workspacetest::toolContext(home, m_environment);
    }

    // What the guarded shell reported: pwd, the root and name markers, and the bound variable.
    QString guardedExpectation() const { return m_root + "|" + m_root + "|payments|unset\n"; }

    // Opens a guarded terminal and waits for its one report, giving nothing if none comes within
    // kWait. The launcher is a local object, so the wait also keeps it alive until the callback
    // has run.
    std::optional<GuardedTerminalOpenOutcome> openGuarded(WorkspaceTerminalPreference preference)
    {
        WorkspaceTerminalLauncher launcher(m_context, m_clipboard);
        std::optional<GuardedTerminalOpenOutcome> outcome;
        launcher.openGuardedTerminalReporting(m_root, preference, [&](const auto& o) { outcome = o; });
        // The outcome must arrive later through the event loop, even when the command is only
        // copied, so callers can rely on their code after the call running first.
        EXPECT_FALSE(outcome) << "reported before the call returned";
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWait));
        return outcome;
    }

    // The candidates are given outright here, with no preference to resolve, and an empty list
    // leads to the copy. The text cd 'x' is deliberately unlike the real folder, so a test can see
    // that the launcher copies the text it was given.
    std::optional<WorkspaceFolderOpenOutcome> openFolder(const QList<WorkspaceTerminalPreference>& candidates)
    {
        WorkspaceTerminalLauncher launcher(m_context, m_clipboard);
        std::optional<WorkspaceFolderOpenOutcome> outcome;
        launcher.openWorkspaceFolderInTerminalReporting(m_root, candidates, "cd 'x'",
                                                        [&](const auto& o) { outcome = o; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWait));
        return outcome;
    }

    // The report the new shell writes, once it is there.
    QString report() const
    {
        const QString path = home.path() + "/report";
        (void)QTest::qWaitFor([&] { return QFile::exists(path); }, kWait);
        QFile file(path);
        // A shell that never started ends here after the wait, with a text that matches no
        // expected report.
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<no report>");
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        // Both shells of a test write to the same path. Removing the report after reading makes
        // the next call wait for the next shell, where a file left behind would pass for its
        // answer.
        QFile::remove(path);
        return text;
    }

    // Guarded, then a plain shell in the folder, in one terminal.
    void expectBothShells(WorkspaceTerminalPreference terminal)
    {
        const auto guarded = openGuarded(terminal);
        ASSERT_TRUE(guarded);
        EXPECT_EQ(guarded->kind, GuardedTerminalOpenOutcome::Kind::opened);
        EXPECT_EQ(guarded->terminal, terminal);
        EXPECT_EQ(guardedTerminalOpenMessage(*guarded), "Opened guarded " + terminal.displayName() + ".");
        // An opened outcome tells only what the launcher believes. The report proves that the
        // guard line ran in the right folder, set the markers and removed DB_URL.
        EXPECT_EQ(report(), guardedExpectation());
        const auto folder = openFolder({terminal});
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->kind, WorkspaceFolderOpenOutcome::Kind::opened);
        // The folder shell stands in the same place but has no markers and keeps DB_URL, so
        // nothing of the guard leaks into a plain terminal.
        EXPECT_EQ(report(), m_root + "|unset|unset|plain-copy\n");
        EXPECT_TRUE(m_clipboard.texts.isEmpty()) << "an open terminal copies nothing";
    }

    // Declared first and therefore destroyed last, so the temporary home outlives the members that
    // hold paths into it.
    testing::TempHome home;
    QString m_root;
    QProcessEnvironment m_environment;
    WorkspaceCommandContext m_context;
    RecordingClipboard m_clipboard;
};

TEST_F(TerminalLaunchTest, WithNoTerminalTheCommandGoesToTheClipboard)
{
    // An empty directory as PATH leaves no terminal program to find. TERMINAL and TMUX are removed
    // as well, since each can bring in a further candidate.
    QTemporaryDir empty;
    m_context.environment.insert("PATH", empty.path());
    m_context.environment.remove("TERMINAL");
    m_context.environment.remove("TMUX");
    const auto automatic = openGuarded(P::automatic);
    ASSERT_TRUE(automatic);
    // The copied line names the tool by its resolved path, so the expectation resolves links in
    // the same way.
    const QString line = guardedShellPrefix(m_root, QFileInfo(QStringLiteral(KESTROW_CLI_PATH)).canonicalFilePath());
    EXPECT_EQ(*automatic,
              (GuardedTerminalOpenOutcome{GuardedTerminalOpenOutcome::Kind::copiedCommand, std::nullopt, line}));
    EXPECT_EQ(guardedTerminalOpenMessage(*automatic), "Copied guarded terminal setup command.");
    EXPECT_EQ(m_clipboard.texts, QStringList{line});

    const auto preferred = openGuarded(P::kitty);
    ASSERT_TRUE(preferred);
    // Automatic names no terminal in its outcome, but a terminal the user chose is kept, so that
    // the message can say which one failed.
    EXPECT_EQ(preferred->terminal, P(P::kitty));
    EXPECT_TRUE(guardedTerminalOpenMessage(*preferred).startsWith("Could not open guarded terminal in kitty. "));

    const auto copyOnly = openGuarded(P::copyCommandOnly);
    ASSERT_TRUE(copyOnly);
    EXPECT_EQ(copyOnly->kind, GuardedTerminalOpenOutcome::Kind::copiedCommand);
    EXPECT_FALSE(copyOnly->terminal);

    const auto folder = openFolder({});
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder,
              (WorkspaceFolderOpenOutcome{WorkspaceFolderOpenOutcome::Kind::copiedCommand, std::nullopt, "cd 'x'"}));
    // Four launches leave four texts in order: the guard line for automatic, kitty and copy only,
    // then the folder command. Each launch copies exactly once.
    EXPECT_EQ(m_clipboard.texts, (QStringList{line, line, line, "cd 'x'"}));
}

TEST_F(TerminalLaunchTest, WithoutATrustedToolNoTerminalIsCalledGuarded)
{
    // With no tool there can be no guard, so the launcher must stop with cliMissing. It neither
    // falls back to an unguarded terminal nor copies a line that could not work. A tool in
    // /usr/local/bin would change the result, hence the skip.
    m_context.bundledToolPath = home.path() + "/missing/kestrow";
    if (QFileInfo::exists("/usr/local/bin/kestrow"))
        GTEST_SKIP() << "a tool is installed system-wide";
    const auto outcome = openGuarded(P::xterm);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, GuardedTerminalOpenOutcome::Kind::cliMissing);
    EXPECT_TRUE(m_clipboard.texts.isEmpty());
}

// A tmux server of the test's own on a private socket; the launcher finds it through $TMUX, as
// it would when Kestrow runs inside tmux.
TEST_F(TerminalLaunchTest, TmuxOpensGuardedAndPlainWindows)
{
    const QString socket = home.path() + "/tmux.sock";
    QProcessEnvironment server = m_environment;
    // A set TMUX tells tmux that it is running inside a session, which must not carry over when
    // the tests themselves are run from tmux.
    server.remove("TMUX");
    QProcess tmux;
    tmux.setProcessEnvironment(server);
    // -f /dev/null keeps the user's tmux settings out, and -d lets this command return while the
    // server runs on. The sleep holds the session open, because the windows the test opens close
    // as soon as their shells have reported.
    tmux.start("tmux", {"-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "kestrow-test", "sleep 600"});
    ASSERT_TRUE(tmux.waitForFinished(kWait));
    ASSERT_EQ(tmux.exitCode(), 0) << tmux.readAllStandardError().toStdString();
    // The first field of TMUX is the socket path, which is enough to lead a tmux client to this
    // server instead of the user's own.
    m_context.environment.insert("TMUX", socket + ",0,0");
    expectBothShells(P::tmux);
    // A failed ASSERT inside expectBothShells returns only from that helper, so the server is
    // still stopped here.
    QProcess::execute("tmux", {"-S", socket, "kill-server"});
}

// Real emulators on the test's own X display (the UnderXvfb run gives one).
class TerminalLaunchUnderXvfb : public TerminalLaunchTest {
protected:
    // The skip returns before the shared set-up, so nothing is prepared without a display, and
    // GoogleTest then does not run the test body.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        TerminalLaunchTest::SetUp();
    }
};

TEST_F(TerminalLaunchUnderXvfb, XtermRunsTheGuardLine)
{
    expectBothShells(P::xterm);
}

TEST_F(TerminalLaunchUnderXvfb, KittyRunsTheGuardLine)
{
    // kitty draws with OpenGL; Mesa's software renderer serves it on Xvfb.
    m_context.environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    expectBothShells(P::kitty);
}

// GNOME Terminal is a client that asks gnome-terminal-server on the session bus (scripts/test's
// private one) for the tab. The test starts that server on its display and ends it.
TEST_F(TerminalLaunchUnderXvfb, GnomeTerminalRunsTheGuardLine)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the private session bus of scripts/test";
    QProcess server;
    server.setProcessEnvironment(m_context.environment);
    server.start("/usr/libexec/gnome-terminal-server", {});
    ASSERT_TRUE(server.waitForStarted(kWait));
    // There is no interface when the session bus cannot be reached, so the pointer is checked
    // before the wait uses it.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(bus);
    // A started process may not yet be answering. Its name on the bus is the sign that a
    // gnome-terminal client can reach it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus->isServiceRegistered("org.gnome.Terminal").value(); }, kWait))
        << "gnome-terminal-server did not take its name on the session bus";
    // The server quits with its last window. A desktop session's bus starts it again on the
    // display, but the private bus has no display to start it on, so a window kept open holds
    // the server between the guarded tab and the folder's tab, as a user's open terminal would.
    QProcess holder;
    holder.setProcessEnvironment(m_context.environment);
    holder.start("gnome-terminal", {"--window", "--", "sleep", "600"});
    // The client only asks the server for the window and then exits, so this wait is short
    // although the window's sleep goes on for ten minutes.
    ASSERT_TRUE(holder.waitForFinished(kWait));
    ASSERT_EQ(holder.exitCode(), 0) << holder.readAllStandardError().toStdString();
    expectBothShells(P::gnomeTerminal);
    // The server is asked to end and is killed only if it is still there after ten seconds, so it
    // does not outlive the test on the display.
    server.terminate();
    if (!server.waitForFinished(10'000))
        server.kill();
}

} // namespace
} // namespace kestrow
