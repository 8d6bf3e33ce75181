// What the tool says, against the real Kestrow executable in its bridge role: a name two items
// share, in two folders or in one; every command's help; errors as JSON under --json; and the
// words the bash and zsh completions offer, item and folder names included.
#include "e2e/tests/WritesHostFixture.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Each pair is a piece of prompt text and the keys typed in reply. The three [y/N] prompts are
// told apart by folder and by "Add another" or "Rename to it", so the same name can be refused in
// Work and accepted in Personal. The newline in "n\n" is the Enter key, and the terminal's echo of
// the letter is why the expected texts below read "[y/N] n".
const TerminalAnswers kAnswers{
    {kHostQuestion, kTypedPassword},
    {"A password named 'deploy' is already in folder 'Work'. Add another of that name? [y/N] ", "n\n"},
    {"A password named 'deploy' is already in folder 'Personal'. Add another of that name? [y/N] ", "y\n"},
    {"A password named 'deploy' is already in folder 'Work'. Rename to it anyway? [y/N] ", "n\n"},
};

// Adds nothing to the fixture; TEST_F needs a class to name the suite. GoogleTest builds a fresh
// fixture object for each test, so every test starts its own host.
class CliNamesHelpAndJsonAgainstBridgeHostTest : public WritesHostFixture {};

// The texts expected, one per step: each script line echoes its step's name and status.
struct Step {
    // Shell text, so it may hold pipes and redirections; the status echoed after a pipeline is
    // that of its last command, here kestrow.
    const char* command;
    // The last line must read label=status, because the script takes the label from it. The whole
    // text has to appear in one unbroken run, so stray output inside a step fails it.
    const char* shows; // what the terminal shows of the step, its status line last
};

// The steps share one script and one host, so their order matters: the three adds make the items
// that later steps find ambiguous, fetch or try to rename. The statuses told apart are 0 for
// success, 2 for usage, 5 for a declined question, 6 for not found and 8 for ambiguous.
TEST_F(CliNamesHelpAndJsonAgainstBridgeHostTest, ANameTwoItemsShareIsItsOwnErrorAndAnAddOfATakenNameAsks)
{
    startHost();
    ASSERT_TRUE(m_host);
    // Steps with >/dev/null drop standard output, yet the add-second question is still expected,
    // so it must reach the terminal another way, and its answer cannot come from the piped secret.
    // In "2>&1 >/dev/null" the order counts: errors go to the terminal first and only then is
    // standard output dropped; swapped, both would vanish. The raw strings with the x delimiter
    // need it because their text holds a parenthesis followed by a quote, which would end a plain
    // raw string.
    const Step steps[] = {
        {"printf one | kestrow add password deploy --folder Work >/dev/null", "add-work=0"},
        {"printf two | kestrow add password deploy --folder Personal >/dev/null", "add-personal=0"},
        {"printf three | kestrow add password beta --folder Work >/dev/null", "add-beta=0"},
        // Two folders hold the name: neither is "not found" (6); the error lists both.
        {"kestrow get password deploy",
         "kestrow: Several password items are named 'deploy' (in 'Personal', 'Work'); choose one with --folder F, or "
         "by its id (kestrow list passwords --json shows the ids)\nget=8"},
        {"kestrow delete password deploy --yes",
         "kestrow: Several password items are named 'deploy' (in 'Personal', 'Work'); choose one with --folder F, or "
         "by its id (kestrow list passwords --json shows the ids)\ndelete=8"},
        {"kestrow get password deploy --json 2>&1 >/dev/null",
         R"x({"error":{"code":"ambiguous","exitStatus":8,"message":"Several password items are named 'deploy' (in )x"
         R"x('Personal', 'Work'); choose one with --folder F, or by its id (kestrow list passwords --json shows the ids)"}})x"
         "\nget-json=8"},
        {"kestrow get password deploy --folder Work", "one\nget-work=0"},
        {"kestrow get password deploy --folder Personal", "two\nget-personal=0"},
        // A second item of a name in the same folder is asked for, and declined adds nothing.
        {"printf four | kestrow add password deploy --folder Work",
         "A password named 'deploy' is already in folder 'Work'. Add another of that name? [y/N] n\n"
         "kestrow: Nothing was added\nadd-again=5"},
        {"kestrow edit password beta --folder Work --rename deploy",
         "A password named 'deploy' is already in folder 'Work'. Rename to it anyway? [y/N] n\n"
         "kestrow: Nothing was changed\nrename=5"},
        // Accepted, the two in one folder are told apart only by their ids.
        {"printf five | kestrow add password deploy --folder Personal >/dev/null",
         "A password named 'deploy' is already in folder 'Personal'. Add another of that name? [y/N] y\nadd-second=0"},
        {"kestrow get password deploy --folder Personal",
         "kestrow: Several password items are named 'deploy' in folder 'Personal'; name one by its id (kestrow list "
         "passwords --folder 'Personal' --json shows the ids)\nget-two=8"},
        {"kestrow get password nothing --json 2>&1",
         R"({"error":{"code":"notFound","exitStatus":6,"message":"No matching password found"}})"
         "\nmissing-json=6"},
        {"kestrow get password --json 2>&1",
         R"({"error":{"code":"usage","exitStatus":2,"message":"Usage: kestrow get <kind> <name> [--folder F]"}})"
         "\nusage-json=2"},
    };
    QString script;
    for (const Step& step : steps) {
        const QString shows = QString::fromUtf8(step.shows);
        // Takes the last line, then the part before its equals sign: "one\nget-work=0" gives
        // "get-work=0" and then "get-work". A text of one line, such as "add-work=0", is its own
        // last line.
        const QString label = shows.section(u'\n', -1).section(u'=', 0, 0);
        // The echo must follow the command directly, as $? holds only the latest status. Passing
        // both texts to one arg() call replaces them in a single pass, so a percent sign in a
        // command would not be taken for a placeholder.
        script += QStringLiteral("%1; echo \"%2=$?\"\n").arg(QString::fromUtf8(step.command), label);
    }
    const TerminalRun terminal = onTerminal(script, kAnswers);
    // The script ends with an echo, so steps that fail on purpose, such as get=8, do not change
    // its own status.
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        // The added newline closes the status, so "get=8" cannot match a longer number such as
        // "get=80".
        EXPECT_TRUE(terminal.out.contains(QString::fromUtf8(step.shows) + QLatin1Char('\n')))
            << terminal.out.toStdString();
    }
    // The approval that the first look-up asked for named the command it was for.
    EXPECT_TRUE(terminal.out.contains(QStringLiteral(
        "kestrow: Allow CLI to run 'kestrow add password deploy --folder Work'\nEnter the login password of ")))
        << terminal.out.toStdString();
}

TEST_F(CliNamesHelpAndJsonAgainstBridgeHostTest, EveryCommandsHelpAndAGroupsHelpAnswerAndStatusSaysTheBridgeIsGone)
{
    startHost();
    ASSERT_TRUE(m_host);
    // A group and its subcommand, such as folder and folder delete, share one usage line, and
    // "help folder" has to give the same one.
    const struct {
        QStringList arguments;
        const char* firstLine;
    } helps[] = {
        {{"get", "--help"}, "Usage: kestrow get <kind> <name> [options]"},
        {{"list", "--help"}, "Usage: kestrow list [kind] [options]"},
        {{"load", "--help"}, "Usage: kestrow load <kind> [<name>] [options]"},
        {{"exec", "--help"},
         "Usage: kestrow exec [<kind> [<name>]] [options] (--shell \"<command>\" | -- <command> [args])"},
        {{"add", "--help"}, "Usage: kestrow add <kind> <name> [options]"},
        {{"edit", "--help"}, "Usage: kestrow edit <kind> <name> [options]"},
        {{"delete", "--help"}, "Usage: kestrow delete <kind> <name> [options]"},
        {{"convert", "--help"}, "Usage: kestrow convert password <name> [options]"},
        {{"folder", "--help"}, "Usage: kestrow folder delete <path> [options]"},
        {{"folder", "delete", "--help"}, "Usage: kestrow folder delete <path> [options]"},
        {{"access", "--help"}, "Usage: kestrow access create <name> [options]"},
        {{"export", "--help"}, "Usage: kestrow export accounts --output FILE [options]"},
        {{"audit", "--help"}, "Usage: kestrow audit verify [options]"},
        {{"audit", "verify", "--help"}, "Usage: kestrow audit verify [options]"},
        {{"unlock", "--help"}, "Usage: kestrow unlock [options]"},
        {{"lock", "--help"}, "Usage: kestrow lock [options]"},
        {{"status", "--help"}, "Usage: kestrow status [options]"},
        {{"setup", "--help"}, "Usage: kestrow setup --status | --repair"},
        {{"init", "--help"}, "Usage: kestrow init bash|zsh"},
        {{"completion", "--help"}, "Usage: kestrow completion bash|zsh"},
        {{"help", "folder"}, "Usage: kestrow folder delete <path> [options]"},
        {{"help", "--help"}, "Usage: kestrow help [command]"},
    };
    for (const auto& help : helps) {
        SCOPED_TRACE(help.arguments.join(u' ').toStdString());
        const ToolRun tool = run(help.arguments);
        EXPECT_EQ(tool.status, 0) << tool.err.toStdString();
        EXPECT_EQ(tool.err, QString());
        // The blank line after the usage is part of the match, so extra words at the end of the
        // usage line fail the test.
        EXPECT_TRUE(tool.out.startsWith(QString::fromUtf8(help.firstLine) + QStringLiteral("\n\n")))
            << tool.out.toStdString();
    }
    // An unknown command wins over --help: the result is a usage error with status 2, in JSON
    // because --json was given.
    const ToolRun unknown = run({"frob", "--help", "--json"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err,
              QStringLiteral(
                  R"({"error":{"code":"usage","exitStatus":2,"message":"Unknown command 'frob'; run kestrow --help"}})"
                  "\n"));

    const ToolRun running = run({"status", "--json"});
    EXPECT_EQ(running.status, 0) << running.err.toStdString();
    // Only this fragment is matched, which leaves the other fields of the status free to vary.
    EXPECT_TRUE(running.out.contains(QStringLiteral(R"("running":true)"))) << running.out.toStdString();

    // The bridge gone: status --json still prints a status, and the error says what to start.
    m_host.reset();
    const ToolRun gone = run({"status", "--json"});
    EXPECT_EQ(gone.status, 3);
    EXPECT_EQ(gone.out, QStringLiteral("{\"running\":false}\n"));
    // Text that is not valid JSON parses to an empty object, so the checks below fail with empty
    // values instead of crashing.
    const QJsonObject error =
        QJsonDocument::fromJson(gone.err.toUtf8()).object().value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QStringLiteral("notRunning"));
    EXPECT_EQ(error.value(QStringLiteral("exitStatus")).toInt(), 3);
    // Only the end of the message is compared; its beginning is left open.
    EXPECT_TRUE(
        error.value(QStringLiteral("message"))
            .toString()
            .endsWith(QStringLiteral("; open Kestrow, or run kestrow setup --repair to start kestrow-bridge.service")))
        << gone.err.toStdString();
    // The same failure without --json keeps status 3 but comes as plain text with the "kestrow: "
    // prefix.
    const ToolRun text = run({"get", "password", "deploy"});
    EXPECT_EQ(text.status, 3);
    EXPECT_TRUE(text.err.startsWith(QStringLiteral("kestrow: The Kestrow bridge is not running (nothing answers on ")));
}

TEST_F(CliNamesHelpAndJsonAgainstBridgeHostTest, BashAndZshCompleteNamesFoldersFormatsAndFilesOnAnOpenSession)
{
    startHost();
    ASSERT_TRUE(m_host);
    // The temporary QFile creates an empty file and closes it at the end of the statement. It
    // gives the 'tl' case a file name to complete.
    ASSERT_TRUE(QFile(home.path() + QStringLiteral("/tls.key")).open(QIODevice::WriteOnly));
    // What each shell offers, one line a case; the zsh stubs print what compadd and _files get.
    const QString cases = QStringLiteral("kestrow get password ''\n"
                                         "kestrow delete password 'Fir'\n"
                                         "kestrow list --folder ''\n"
                                         "kestrow folder delete ''\n"
                                         "kestrow list --format ''\n"
                                         "kestrow add cert c --key-file 'tl'\n");
    // Plays the part of bash's completion: eval splits a case into words, keeping a quoted empty
    // last word. "kestrow get password ''" gives four words, so COMP_CWORD is 3, the index of the
    // word being completed. The quoted EOF stops the shell from expanding the cases.
    const QString bash =
        QStringLiteral(
            "eval \"$(kestrow completion bash)\"\n"
            "while IFS= read -r line; do eval \"COMP_WORDS=($line)\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
            "_kestrow_complete; echo \"bash: ${COMPREPLY[*]}\"; done <<'EOF'\n") +
        cases + QStringLiteral("EOF\n");
    // Arrays in zsh count from 1, so the same four words give CURRENT=4. The real compadd works
    // only inside a completion widget, hence the stub, which drops its first argument and prints
    // the rest.
    const QString zsh =
        QStringLiteral(
            "eval \"$(kestrow completion zsh)\"\n"
            "compadd() { shift; print -r -- \"zsh: $*\"; }\n_files() { print -r -- 'zsh: files'; }\n"
            "while IFS= read -r line; do eval \"words=($line)\"; CURRENT=${#words}; _kestrow; done <<'EOF'\n") +
        cases + QStringLiteral("EOF\n");
    QFile bashFile(home.path() + QStringLiteral("/complete.bash"));
    QFile zshFile(home.path() + QStringLiteral("/complete.zsh"));
    ASSERT_TRUE(bashFile.open(QIODevice::WriteOnly) && zshFile.open(QIODevice::WriteOnly));
    bashFile.write(bash.toUtf8());
    zshFile.write(zsh.toUtf8());
    // Closing flushes QFile's buffer, so the shells started next read complete scripts.
    bashFile.close();
    zshFile.close();
    // The scripts are named by relative path, so they must run in the home directory they were
    // written to. The --norc, --noprofile and -f options keep the user's startup files from adding
    // output or completions.
    const TerminalRun terminal = onTerminal(
        QStringLiteral("printf one | kestrow add password 'First API Password' --folder Personal/Kestrow >/dev/null\n"
                       "printf two | kestrow add password deploy --folder Work >/dev/null\n"
                       "echo '== open'; bash --norc --noprofile complete.bash; zsh -f complete.zsh\n"
                       "kestrow lock >/dev/null; echo '== locked'; bash --norc --noprofile complete.bash\n"),
        {{kHostQuestion, kTypedPassword}});
    // Cuts out what lies between the two markers. The comparison is exact, so an error message
    // printed by either shell would fail it too.
    const QString open =
        terminal.out.section(QStringLiteral("== open\n"), 1).section(QStringLiteral("== locked\n"), 0, 0);
    // For 'Fir' bash offers one name and zsh two: the bash function filters by prefix itself,
    // while in zsh that is compadd's work, which the stub does not do. Bash also escapes the
    // spaces, since its words go into the command line as they are.
    EXPECT_EQ(open, QStringLiteral("bash: First\\ API\\ Password deploy\n"
                                   "bash: First\\ API\\ Password\n"
                                   "bash: Personal Personal/Kestrow Work\n"
                                   "bash: Personal Personal/Kestrow Work\n"
                                   "bash: table json\n"
                                   "bash: tls.key\n"
                                   "zsh: First API Password deploy\n"
                                   "zsh: First API Password deploy\n"
                                   "zsh: Personal Personal/Kestrow Work\n"
                                   "zsh: Personal Personal/Kestrow Work\n"
                                   "zsh: table json\n"
                                   "zsh: files\n"))
        << terminal.out.toStdString();
    // Without the session nothing is offered, and nothing is asked.
    const QString locked = terminal.out.section(QStringLiteral("== locked\n"), 1);
    // The four cases that need item or folder names give an empty reply; formats and file names
    // still come, as they need no session.
    EXPECT_EQ(locked, QStringLiteral("bash: \nbash: \nbash: \nbash: \nbash: table json\nbash: tls.key\n"))
        << terminal.out.toStdString();
    // The one question belongs to the first add; a completion that asked again after the lock
    // would make the count 2.
    EXPECT_EQ(terminal.out.count(QString::fromLatin1(kHostQuestion)), 1) << terminal.out.toStdString();
}

} // namespace
