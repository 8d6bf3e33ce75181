// The shell integration block's two lines, evaluated by a real bash and a real zsh.
#include "platform/LocalRpcServer.h"

#include "testing/TempHome.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// The scripts call kestrow by its bare name and print what they find in the shell afterwards.
// runShell returns that output, so each test compares one whole string. A test that needs an agent
// calls makeAgentSocket first, since init looks for the socket when it runs.
class CliShellIntegrationTest : public TempHomeTest {
protected:
    // Runs the shell without any start-up file, with the tool's directory first on PATH.
    QString runShell(const QString& shell, const QStringList& flags, const QString& script, int* status = nullptr,
                     const std::optional<QString>& homeDirectory = std::nullopt) const
    {
        // The base environment is the temporary home's. A given homeDirectory replaces HOME alone;
        // the working directory below stays home.path().
        QProcessEnvironment env = home.environment();
        if (homeDirectory)
            env.insert(QStringLiteral("HOME"), *homeDirectory);
        // The bare name finds the binary under test before an installed one, and the two system
        // directories supply what the scripts need besides.
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(QStringLiteral(KESTROW_CLI_PATH)).path() + QStringLiteral(":/usr/bin:/bin"));
        // Values inherited from whoever runs the tests would show in the output: the first bash
        // check expects SSH_AUTH_SOCK unset, and a later one expects PROMPT_COMMAND to hold the
        // hook alone.
        env.remove(QStringLiteral("SSH_AUTH_SOCK"));
        env.remove(QStringLiteral("PROMPT_COMMAND"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.start(shell, flags + QStringList{QStringLiteral("-c"), script});
        // End of input at once, so that nothing in the script can wait for a keyboard.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120'000)); // compinit is slow on a busy machine
        if (status)
            *status = process.exitCode();
        // A warning on standard error fails the test even when the output is right, as it would
        // appear in a user's terminal at each shell start.
        const QByteArray errors = process.readAllStandardError();
        EXPECT_TRUE(errors.isEmpty()) << errors.constData();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // Leaves a socket file with no listener behind it, which is enough for init to export the
    // path. It can be called once per home: a second bind to the same path fails because the file
    // is still there.
    void makeAgentSocket(const std::optional<QString>& homeDirectory = std::nullopt) const
    {
        const QString directory = homeDirectory.value_or(home.path());
        const QString path = directory + QStringLiteral("/.kestrow/agent.sock");
        QDir().mkpath(directory + QStringLiteral("/.kestrow"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is held back, so the path stays terminated. A path
        // longer than that would be cut short and bound under another name, so homes must stay
        // short.
        std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the socket file stays
    }
};

TEST_F(CliShellIntegrationTest, BashInitSetsUpWhatItSays)
{
    // Without an agent socket the user's SSH_AUTH_SOCK is left alone.
    EXPECT_EQ(runShell(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile")},
                       QStringLiteral("eval \"$(kestrow init bash)\"; echo \"[${SSH_AUTH_SOCK-unset}]\"")),
              QStringLiteral("[unset]\n"));
    // Made only now, as the check above needs a home without a socket.
    makeAgentSocket();
    // The block is evaluated twice to show that a second load does not add the hook again. Calling
    // the hook right after false shows that it hands on the previous exit status, which a prompt
    // may want to display.
    const QString out =
        runShell(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile")},
                 QStringLiteral("eval \"$(kestrow init bash)\"; eval \"$(kestrow init bash)\";"
                                "echo \"$SSH_AUTH_SOCK\"; echo \"$PROMPT_COMMAND\";"
                                "type -t _kestrow_load_hook; false; _kestrow_load_hook; echo \"status $?\";"
                                "echo \"pwd $_KESTROW_LAST_PWD\""));
    // PROMPT_COMMAND names the hook once, and the status is still the 1 from false. The last line
    // is the temporary home because runShell starts the shell there; arg fills both %1 places with
    // that path.
    EXPECT_EQ(
        out,
        QStringLiteral("%1/.kestrow/agent.sock\n_kestrow_load_hook\nfunction\nstatus 1\npwd %1\n").arg(home.path()));
}

TEST_F(CliShellIntegrationTest, InitWorksInAHomeWithBlanksQuotesAndShellCharacters)
{
    // Blanks, both quotes and what a shell expands, in a path short enough for a socket address.
    const QString odd = home.path() + QStringLiteral("/a b'c\"d$e`f");
    makeAgentSocket(odd);
    const QString expected = odd + QStringLiteral("/.kestrow/agent.sock\n");
    // The output must equal the raw path. If init printed it without quoting, eval would split it
    // at the blank, expand $e or run the backquoted part. nullptr skips the exit status to reach
    // the home argument.
    EXPECT_EQ(runShell(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile")},
                       QStringLiteral("eval \"$(kestrow init bash)\"; printf '%s\\n' \"$SSH_AUTH_SOCK\""), nullptr,
                       odd),
              expected);
    EXPECT_EQ(runShell(QStringLiteral("/usr/bin/zsh"), {QStringLiteral("-f")},
                       QStringLiteral("eval \"$(kestrow init zsh)\"; printf '%s\\n' \"$SSH_AUTH_SOCK\""), nullptr, odd),
              expected);
}

TEST_F(CliShellIntegrationTest, CompletionLoadsInBashAndZsh)
{
    // The completion function is called by hand with the variables bash would set. COMP_CWORD is
    // the index of the word being completed: 1 is "ge" and gives get, 2 is "a" and gives api-key,
    // 4 is "--s" and gives --shell. Joining COMPREPLY with [*] would show a surplus candidate on
    // the same line.
    const QString bash = runShell(
        QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile")},
        QStringLiteral(
            "eval \"$(kestrow completion bash)\"; complete -p kestrow;"
            "COMP_WORDS=(kestrow ge); COMP_CWORD=1; _kestrow_complete; echo \"${COMPREPLY[*]}\";"
            "COMP_WORDS=(kestrow list a); COMP_CWORD=2; _kestrow_complete; echo \"${COMPREPLY[*]}\";"
            "COMP_WORDS=(kestrow exec password x --s); COMP_CWORD=4; _kestrow_complete; echo \"${COMPREPLY[*]}\""));
    EXPECT_EQ(bash, QStringLiteral("complete -o default -F _kestrow_complete kestrow\nget\napi-key\n--shell\n"));

    // zsh without any start-up file: the script starts the completion system itself and
    // registers its function for kestrow; init loads the hook without complaint.
    const QString zsh = runShell(QStringLiteral("/usr/bin/zsh"), {QStringLiteral("-f")},
                                 QStringLiteral("eval \"$(kestrow completion zsh)\"; echo ${_comps[kestrow]};"
                                                "eval \"$(kestrow init zsh)\"; echo ${chpwd_functions[@]};"
                                                "whence -w _kestrow"));
    // In order: the function the completion system holds for kestrow, the only entry in the list
    // zsh runs on a change of directory, and proof that _kestrow is defined as a function.
    EXPECT_EQ(zsh, QStringLiteral("_kestrow\n_kestrow_load_hook\n_kestrow: function\n"));
}

} // namespace
