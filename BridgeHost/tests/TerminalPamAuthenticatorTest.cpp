// The host's password prompt on the caller's terminal, on a real pseudo-terminal the test holds
// the other side of, checked by real PAM (pam_wrapper's pam_matrix) in a peer process: the test
// plays the user, or a program that owns the terminal, at the prompt.
#include "BridgeHost/approval/TerminalPamAuthenticator.h"
#include "testing/PamWrapper.h"
#include "testing/PeerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Asks on the terminal named by the argument and prints how it ended.
KESTROW_TEST_PEER("terminal-password", [](const QStringList& arguments) {
    TerminalPamAuthenticator authenticator([] {
        return std::make_unique<PamAuthentication>(QStringLiteral("kestrow"), QString::fromLatin1(PamWrapper::kUser));
    });
    std::optional<BiometricAuthenticationResult> result;
    authenticator.authenticate(arguments.value(0), QStringLiteral("Read password 'Git\x1b[2JHub'."),
                               QStringLiteral("this command-line request"), QUuid::createUuid(),
                               [&](BiometricAuthenticationResult r) { result = r; });
    QElapsedTimer waited;
    waited.start();
    while (!result && waited.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!result)
        return 3;
    const char* names[] = {"approved", "failed", "cancelled", "unavailable"};
    std::printf("result:%s\n", names[int(*result)]);
    std::fflush(stdout);
    return 0;
});

struct TerminalAnswers {
    QString result;
    QString terminal; // what the terminal showed, carriage returns removed
    bool echoAfter = false;
};

// Starts the peer on a fresh pseudo-terminal and types `answers` one by one at each password
// question.
TerminalAnswers askOnATerminal(const PamWrapper& pam, const QList<QByteArray>& answers)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return {};
    QProcess peer;
    peer.setProcessEnvironment(pam.environment(peerEnvironment(QStringLiteral("terminal-password"))));
    peer.start(peerProgram(), peerArguments(QStringLiteral("terminal-password"), {QString::fromLatin1(name)}));
    QByteArray shown;
    qsizetype answered = 0;
    QElapsedTimer waited;
    waited.start();
    while (peer.state() != QProcess::NotRunning && waited.elapsed() < 30'000) {
        pollfd descriptor{master, POLLIN, 0};
        if (::poll(&descriptor, 1, 50) > 0) {
            char buffer[1024];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                shown.append(buffer, n);
        }
        if (shown.count("Password:") > answered) {
            if (answered < answers.size()) {
                const QByteArray line = answers[answered] + '\n';
                if (::write(master, line.constData(), size_t(line.size())) != line.size())
                    break;
            }
            ++answered;
        }
        peer.waitForFinished(10);
    }
    peer.waitForFinished(10'000);
    pollfd descriptor{master, POLLIN, 0};
    while (::poll(&descriptor, 1, 50) > 0) {
        char buffer[1024];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        shown.append(buffer, n);
    }
    TerminalAnswers run;
    run.result = QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
    run.terminal = QString::fromUtf8(shown).remove(QLatin1Char('\r'));
    termios settings{};
    run.echoAfter = ::tcgetattr(slave, &settings) == 0 && (settings.c_lflag & ECHO);
    ::close(master);
    ::close(slave);
    return run;
}

const QString kQuestion = QStringLiteral("kestrow: Read password 'Git\\x1b[2JHub'.\n"
                                         "Enter the login password of alice to allow this command-line request.\n"
                                         "Password: ");

TEST(TerminalPamAuthenticatorTest, OnlyTheUsersPasswordTypedAtTheTerminalApproves)
{
    PamWrapper pam;
    ASSERT_TRUE(pam.isValid()) << "libpam-wrapper is missing";
    const QByteArray right = PamWrapper::kPassword;
    struct Row {
        const char* name;
        QList<QByteArray> typed;
        const char* result;
        QString shown;
    } rows[] = {
        {"right password", {right}, "result:approved", kQuestion + QStringLiteral("\n")},
        {"wrong, then right",
         {"y", right},
         "result:approved",
         kQuestion + QStringLiteral("\nSorry, try again.\nPassword: \n")},
        {"a program answering y",
         {"y", "y", "y"},
         "result:failed",
         kQuestion + QStringLiteral("\nSorry, try again.\nPassword: \nSorry, try again.\nPassword: \n"
                                    "kestrow: not approved\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TerminalAnswers run = askOnATerminal(pam, row.typed);
        EXPECT_EQ(run.result.toStdString(), row.result);
        // Nothing typed was echoed: the terminal shows the questions alone.
        EXPECT_EQ(run.terminal.toStdString(), row.shown.toStdString());
        EXPECT_TRUE(run.echoAfter) << "the terminal's echo was not put back";
    }
}

TEST(TerminalPamAuthenticatorTest, AnythingButAnOpenTerminalOfTheUserIsUnusable)
{
    // Not a terminal, not a device path, or gone: nobody is asked.
    for (const char* path : {"/dev/null", "/tmp/not-a-terminal", "/dev/pts/987654"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(TerminalPamAuthenticator::openTerminal(QString::fromLatin1(path)), -1);
    }
}

} // namespace
