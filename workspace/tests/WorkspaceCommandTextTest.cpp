/*
 * Checks the parts of a workspace command that need no running process: the environment handed to
 * the child, the texts shown for a session, the cap on its stored output, the error messages and
 * the choice of the tool's path. Each test calls the functions directly and compares the results
 * with literal values, so a change of wording or order shows up here. The tests share no state and
 * can run in any order. Only the last one touches the disk, with its files in a temporary
 * directory.
 */
#include "workspace/WorkspaceCommandContext.h"
#include "workspace/WorkspaceCommandRunnerError.h"
#include "workspace/WorkspaceCommandSession.h"

#include "WorkspaceTestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

// Starts from an empty environment rather than the process's own, so the results do not depend on
// the machine running the test.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<const char*, const char*>> variables)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables)
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return environment;
}

TEST(WorkspaceCommandEnvironment, DropsSecretsAndKestrowVariablesAndPutsTheFixedPathFirst)
{
    // The names mix upper and lower case on purpose: "MyPassword" and "Kestrow_Role" must be
    // dropped just like names in capitals.
    const QProcessEnvironment child =
        workspaceCommandEnvironment(environmentOf({{"GITHUB_TOKEN", "t"},
                                                   {"MyPassword", "p"},
                                                   {"KESTROW_ACCESS_CREDENTIAL", "c"},
                                                   {"Kestrow_Role", "bridge"},
                                                   {"aws_secret_access_key", "a"},
                                                   {"AWS_ACCESS_KEY_ID", "i"},
                                                   {"EDITOR", "vi"},
                                                   {"TERM", "dumb"},
                                                   {"PATH", "/usr/bin::/custom/bin:/usr/local/bin"}}),
                                    QStringLiteral("/home/ana"));
    EXPECT_EQ(child.keys(), (QStringList{"EDITOR", "PATH", "TERM"}));
    EXPECT_EQ(child.value("EDITOR"), "vi");
    EXPECT_EQ(child.value("TERM"), "dumb");
    // The six fixed folders come first, then what is left of the inherited path. Of
    // "/usr/bin::/custom/bin:/usr/local/bin" only /custom/bin remains: two entries are duplicates,
    // and the empty one, which a shell reads as the current directory, is dropped.
    EXPECT_EQ(child.value("PATH"), "/home/ana/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/custom/bin");

    const QProcessEnvironment bare = workspaceCommandEnvironment(QProcessEnvironment(), QStringLiteral("/h"));
    EXPECT_EQ(bare.value("PATH"), "/h/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    // The default applies only when TERM is absent; the "dumb" given above was kept.
    EXPECT_EQ(bare.value("TERM"), "xterm-256color");
}

TEST(WorkspaceCommandSession, ShowsTheCommandAsAShellLine)
{
    WorkspaceCommandSession session = WorkspaceCommandSession::make(
        "/src/app/", "Bind", {"env", "add", "API KEY", "it's", "", "kestrow://api-key/x/key?folder=W%2Fa"});
    // Only words that need quoting get it. The quote in "it's" closes the quoted part, adds an
    // escaped quote and opens it again, and the empty argument becomes '' so that it still counts
    // as a word.
    EXPECT_EQ(workspaceCommandDisplayString(session),
              "kestrow workspace env add 'API KEY' 'it'\\''s' '' 'kestrow://api-key/x/key?folder=W%2Fa'");
    EXPECT_EQ(session.sessionKey, "/src/app#command");
    EXPECT_TRUE(session.isRunning);
    EXPECT_FALSE(session.exitCode);
    // The path is cleaned before it becomes the key, so different spellings of one folder share a
    // session key. A key passed in explicitly, as in the next check, is used unchanged.
    EXPECT_EQ(WorkspaceCommandSession::make("/src/./app/../b", "t", {}).sessionKey, "/src/b#command");
    EXPECT_EQ(WorkspaceCommandSession::make("/src/b", "t", {}, QStringLiteral("k")).sessionKey, "k");
    EXPECT_EQ(splitCommandWords(u"reset  --yes "), (QStringList{"reset", "--yes"}));
    // Only spaces separate words, and repeated or trailing ones give no empty words; tabs and line
    // feeds stay inside a word.
    EXPECT_EQ(splitCommandWords(u"a\tb\nc"), (QStringList{"a\tb\nc"}));
}

TEST(WorkspaceCommandSession, StatusTextFollowsTheExitCodeOnly)
{
    struct Case {
        std::optional<qint32> exitCode;
        bool running;
        const char* text;
    };
    // The running flag is set against the exit code in some cases to show that it has no
    // influence. Codes above 128 are not translated into signals, so 143 is printed as a number.
    for (const Case& c : {Case{std::nullopt, true, "Finished."}, Case{std::nullopt, false, "Finished."},
                          Case{0, true, "Finished successfully."}, Case{3, false, "Exited with 3."},
                          Case{-2, false, "Exited with -2."}, Case{143, false, "Exited with 143."}}) {
        WorkspaceCommandSession session;
        session.exitCode = c.exitCode;
        session.isRunning = c.running;
        EXPECT_EQ(session.statusText(), QString::fromLatin1(c.text)) << c.text;
    }
}

TEST(WorkspaceCommandSession, OutputIsCappedKeepingTheNewestText)
{
    WorkspaceCommandSession session;
    // Each line has 1023 + 1 = 1024 characters, and 1024 of them make 1,048,576, which fills the
    // cap exactly. Nothing is trimmed until one more character arrives.
    const QString line = QString(1023, u'x') + u'\n';
    for (int i = 0; i < 1024; ++i)
        session.appendOutput(line);
    EXPECT_EQ(session.output.size(), WorkspaceCommandSession::kOutputCap);
    EXPECT_FALSE(session.output.startsWith(WorkspaceCommandSession::kTrimmedMarker));
    session.appendOutput(u"last line\n");
    // The marker counts towards the cap. Its 25 characters and the 10 new ones push out the 35
    // oldest, so the cut can fall in the middle of a line.
    EXPECT_EQ(session.output.size(), WorkspaceCommandSession::kOutputCap);
    EXPECT_TRUE(session.output.startsWith(u"[Earlier output trimmed]\n"));
    EXPECT_TRUE(session.output.endsWith(u"x\nlast line\n"));
}

TEST(WorkspaceCommandRunnerError, TextsAreFixed)
{
    EXPECT_EQ(WorkspaceCommandRunnerError::cliNotFound().message(),
              "Could not find the Kestrow CLI. Open Settings > Setup / Repair, or run kestrow setup --repair, then "
              "retry.");
    // With no output to show, the message names the status; otherwise, as in the next check, the
    // output replaces it entirely and the status is not mentioned.
    EXPECT_EQ(WorkspaceCommandRunnerError::commandFailed("", 3).message(), "Workspace command exited with 3.");
    EXPECT_EQ(WorkspaceCommandRunnerError::commandFailed("boom\nwarning", 1).message(), "boom\nwarning");
    EXPECT_EQ(WorkspaceCommandRunnerError::pseudoTerminal(ENOENT).message(),
              "Could not create an interactive command session: No such file or directory.");
    EXPECT_EQ(WorkspaceCommandRunnerError::timedOut(std::chrono::minutes(10)).message(),
              "The workspace command did not finish within 10 minutes and was stopped.");
}

// The tool is taken from the first place that holds a trusted executable: ours or root's, and
// writable by nobody else.
TEST(ResolveKestrowCLI, TakesTheFirstTrustedCandidate)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    WorkspaceCommandContext context;
    context.homeDirectory = home.path();
    context.bundledToolPath = home.path() + "/opt/libexec/kestrow";
    const QString user = home.path() + "/.local/bin/kestrow";
    workspacetest::writeAll(user, "#!/bin/sh\n");
    ::chmod(QFile::encodeName(user).constData(), 0755);
    // The list names places to look, whether or not they exist: the bundled tool has not been
    // written yet.
    EXPECT_EQ(kestrowCLICandidates(context), (QStringList{context.bundledToolPath, user, "/usr/local/bin/kestrow"}));
    EXPECT_EQ(resolveKestrowCLIURL(context), QFileInfo(user).canonicalFilePath());

    workspacetest::writeAll(context.bundledToolPath, "#!/bin/sh\n");
    ::chmod(QFile::encodeName(context.bundledToolPath).constData(), 0775); // group-writable: not trusted
    EXPECT_EQ(resolveKestrowCLIURL(context), QFileInfo(user).canonicalFilePath());
    ::chmod(QFile::encodeName(context.bundledToolPath).constData(), 0755);
    // The user's copy still qualifies, so this result comes from the order of the candidates
    // alone.
    EXPECT_EQ(resolveKestrowCLIURL(context), QFileInfo(context.bundledToolPath).canonicalFilePath());

    ::chmod(QFile::encodeName(context.bundledToolPath).constData(), 0644);
    ::chmod(QFile::encodeName(user).constData(), 0644);
    // Both files have now lost their execute bits, so only a system-wide tool could still be
    // found. The failure can be tested only where none is installed.
    if (!QFileInfo::exists("/usr/local/bin/kestrow")) {
        try {
            resolveKestrowCLIURL(context);
            ADD_FAILURE() << "no executable candidate, yet a tool was found";
        } catch (const WorkspaceCommandRunnerError& error) {
            EXPECT_EQ(error.code(), WorkspaceCommandRunnerErrorCode::cliNotFound);
        }
    }
}

} // namespace
} // namespace kestrow
