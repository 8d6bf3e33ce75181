// What completion offers, word by word, in a real bash and a real zsh: the kinds and options
// each command takes, singular kinds for get and list alike, --copy only after otp.
#include "testing/TempHome.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

class CliCompletionTest : public TempHomeTest {
protected:
    // Runs the script in one shell and returns what it prints. Text on standard error fails the
    // test, so a completion function that works but complains does not pass.
    QString runShell(const QString& shell, const QStringList& flags, const QString& script) const
    {
        QProcessEnvironment env = home.environment();
        // The directory of the built tool comes first, so the name kestrow in a script finds this
        // build before an installed one.
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(QStringLiteral(KESTROW_CLI_PATH)).path() + QStringLiteral(":/usr/bin:/bin"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.start(shell, flags + QStringList{QStringLiteral("-c"), script});
        // Nothing is fed to the shell; a command that reads its input meets the end at once
        // instead of waiting.
        process.closeWriteChannel();
        // An EXPECT, not an ASSERT, so that the output gathered so far is still returned and
        // compared.
        EXPECT_TRUE(process.waitForFinished(120'000));
        const QByteArray errors = process.readAllStandardError();
        EXPECT_TRUE(errors.isEmpty()) << errors.constData();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
};

struct Completion {
    const char* line; // the words typed, the last one being completed
    // The words joined by single blanks in the order offered; another order fails too.
    const char* offered;
};

// Both shell tests walk this one table, so a change to the completions has to reach both scripts.
// A line that ends in a blank asks what may come next, as "kestrow env " does; one that ends in
// "--" asks for the options at that place.
const Completion kCompletions[] = {
    {"kestrow ", "get list load exec add edit delete convert folder access export audit unlock lock status setup init "
                 "completion workspace env help --version --help"},
    {"kestrow workspace ", "init update reset sync status guard run env"},
    {"kestrow workspace init --", "--plan-json --local-preview --folder --agent --apply-json --help"},
    {"kestrow env ", "use"},
    {"kestrow get ", "otp password api-key cert note ssh"},
    {"kestrow list ", "otp password api-key cert note ssh --folder --all-machines --json --format --help"},
    {"kestrow get otp github --", "--copy --json --format --help"},
    {"kestrow get password github --", "--folder --json --format --help"},
    {"kestrow list password --", "--folder --all-machines --json --format --help"},
    {"kestrow add ", "password api-key cert note ssh"},
    {"kestrow add ssh k --", "--folder --env --public-key-file --private-key-file --comment --json --format --help"},
    {"kestrow add note n --", "--folder --env --json --format --help"},
    {"kestrow add password p --", "--folder --username --website --notes --env --expires --generate --length --json "
                                  "--format --help"},
    {"kestrow add cert c --", "--folder --notes --env --key-file --json --format --help"},
    {"kestrow edit api-key k --",
     "--folder --rename --new-secret --website --notes --env --expires --json --format --help"},
    {"kestrow delete note n --", "--folder --yes --json --format --help"},
    {"kestrow convert ", "password"},
    {"kestrow folder ", "delete"},
    {"kestrow folder delete Work --", "--yes --json --format --help"},
    {"kestrow access ", "create"},
    {"kestrow access create deploy --", "--folder --env-scope --ttl --allow --json --format --help"},
    {"kestrow export ", "accounts"},
    {"kestrow export accounts --", "--output --json --format --help"},
    {"kestrow audit ", "verify"},
    {"kestrow status --", "--json --format --help"},
    {"kestrow init ", "bash zsh"},
    {"kestrow exec password x --", "--folder --all-machines --shell -- --help"},
    {"kestrow list --format ", "table json"},
};

// Plays the part of bash: the script loads the completion once, then for each case sets the
// variables bash would set, calls the function and prints the reply on one line.
TEST_F(CliCompletionTest, BashOffersWhatEachCommandTakes)
{
    QString script = QStringLiteral("eval \"$(kestrow completion bash)\"\n");
    for (const Completion& c : kCompletions) {
        // COMP_CWORD counts from 0, so it is the number of words less one: "kestrow get otp github
        // --" has five words and gives 4.
        script +=
            QStringLiteral("COMP_WORDS=(%1); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); ").arg(QString::fromLatin1(c.line));
        // A trailing blank is an empty word being completed.
        if (QByteArray(c.line).endsWith(' '))
            script += QStringLiteral("COMP_WORDS+=(''); COMP_CWORD=$((COMP_CWORD + 1)); ");
        // The [*] form joins the reply into one line, and an empty reply still prints an empty
        // one, so output line i belongs to case i.
        script += QStringLiteral("_kestrow_complete; echo \"${COMPREPLY[*]}\"\n");
    }
    const QStringList lines =
        runShell(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile")}, script)
            .split(u'\n');
    // Guards the indexing below. The output has one piece more than it has lines, because of the
    // final newline, hence "at least" and not "equal".
    ASSERT_GE(lines.size(), qsizetype(std::size(kCompletions)));
    for (size_t i = 0; i < std::size(kCompletions); ++i) {
        SCOPED_TRACE(kCompletions[i].line);
        EXPECT_EQ(lines[qsizetype(i)], QString::fromLatin1(kCompletions[i].offered));
    }
}

TEST_F(CliCompletionTest, ZshOffersTheSameWords)
{
    // compadd is replaced by one that prints what it is given, so the function runs outside
    // a completion widget.
    QString script = QStringLiteral("eval \"$(kestrow completion zsh)\"\ncompadd() { shift; print -r -- \"$*\"; }\n");
    for (const Completion& c : kCompletions) {
        QString line = QString::fromLatin1(c.line);
        // Trimmed before the split, or the trailing blank would count as a word of its own.
        QString words = line.trimmed();
        // CURRENT counts from 1, unlike bash's COMP_CWORD: "kestrow get otp github --" gives 5.
        // "kestrow env " has two words after the trim, and the empty word added below makes it 3.
        int current = int(words.split(u' ').size());
        if (line.endsWith(u' ')) {
            words += QStringLiteral(" ''");
            ++current;
        }
        script += QStringLiteral("words=(%1); CURRENT=%2; _kestrow\n").arg(words).arg(current);
    }
    // The -f flag skips the user's startup files, as --norc and --noprofile do for bash, so
    // personal settings cannot change the result.
    const QStringList lines = runShell(QStringLiteral("/usr/bin/zsh"), {QStringLiteral("-f")}, script).split(u'\n');
    ASSERT_GE(lines.size(), qsizetype(std::size(kCompletions)));
    for (size_t i = 0; i < std::size(kCompletions); ++i) {
        SCOPED_TRACE(kCompletions[i].line);
        EXPECT_EQ(lines[qsizetype(i)], QString::fromLatin1(kCompletions[i].offered));
    }
}

} // namespace
