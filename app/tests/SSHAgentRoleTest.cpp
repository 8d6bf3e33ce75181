// The ssh-agent role of the real executable, started from a copied install tree the way the
// service manager starts kestrow-ssh-agent.service: OpenSSH's own tools talk to it over the
// handed-over socket.
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "app/tests/VaultSSHKeys.h"
#include "platform/SqliteKeychain.h"
#include "testing/InstallTree.h"
#include "testing/PeerProcess.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kestrow {
namespace {

// A program of the user's that opens `count` connections to the agent's socket and holds them,
// sending nothing, until its standard input ends; it prints how many it opened. A connection the
// backlog has no room for is tried again for a while.
KESTROW_TEST_PEER("agent-crowd", [](const QStringList& args) {
    // The test passes the socket path as argument 0 and the count as argument 1. toInt() yields 0
    // for a missing or malformed number, and then the loop opens nothing and "connected 0" is
    // printed.
    const int count = args.value(1).toInt();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // With a count of 1000 the soft limit becomes 1064: one descriptor per connection and 64 for
    // what else the process has open. It is capped at the hard limit, which an ordinary process
    // may not exceed. Under a lower cap socket() fails early and the printed count falls short.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(count) + 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const QByteArray native = QFile::encodeName(args.value(0));
    // The zero fill also ends the path: the memcpy below copies the bytes of the name without a
    // terminator.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    std::vector<int> sockets;
    QElapsedTimer trying;
    trying.start();
    while (int(sockets.size()) < count && trying.elapsed() < 30'000) {
        // Non-blocking matters here: connect() on a Unix socket whose backlog is full then reports
        // EAGAIN instead of sleeping in the kernel, so the loop keeps control of its 30 second
        // budget.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            sockets.push_back(fd);
            continue;
        }
        ::close(fd);
        if (errno != EAGAIN)
            break;
        ::usleep(1000);
    }
    std::printf("connected %zu\n", sockets.size());
    // Standard output is a pipe here, hence fully buffered. Without the flush the line would stay
    // in this process while it waits below, and the test would wait for it in vain.
    std::fflush(stdout);
    char line[16];
    // Blocks until the test closes the write channel. The sockets are left open on purpose up to
    // that point; the process's exit then closes them all together.
    while (std::fgets(line, sizeof line, stdin)) {}
    return 0;
});

// A test first fills the vault with addVaultKey(), then calls startRole(), then runs OpenSSH's
// tools with clientEnvironment(). Vault, install tree and socket all lie under one temporary home,
// so tests share nothing.
class SSHAgentRoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory has to exist before startRole() binds agent.sock inside it.
        ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
        root = home.path() + QStringLiteral("/opt/kestrow");
        ASSERT_TRUE(kestrow::testing::makeInstallTree(root, QStringLiteral(KESTROW_EXECUTABLE_PATH)));
        socketPath = home.paths().kestrowDir() + QStringLiteral("/agent.sock");
    }

    // Runs after a failed assertion too, so no role process outlives its test. A test that never
    // got as far as starting the role finds NotRunning and skips this. Otherwise the role has five
    // seconds to end by itself before it is killed.
    void TearDown() override
    {
        if (role.state() != QProcess::NotRunning) {
            role.terminate();
            if (!role.waitForFinished(5000)) {
                role.kill();
                role.waitForFinished(5000);
            }
        }
    }

    // Each call adds to vaultKeys, so its indexes follow the order of the calls. The minute sets
    // the keys apart in age: the tests give 0 to the older key and 5 to the newer one, and the
    // agent's list order depends on it.
    testing::GeneratedKey addVaultKey(const QString& name, SSHKeyApprovalPolicy policy, int minute)
    {
        return testing::addVaultSSHKey(home, keychain(), vaultKeys, name, policy, minute);
    }

    // Created on first use and then shared by every key the test adds. The role runs as a process
    // of its own and reaches the same vault through the home directory, not through this object.
    std::shared_ptr<Keychain> keychain()
    {
        if (!m_keychain) {
            // The test's own writes wait for the throw-away keyring as long as it takes: a loaded
            // machine answers later than the application's short main-thread wait.
            SqliteKeychain::Options options = SqliteKeychain::defaultOptions();
            options.secretServiceWait = std::chrono::seconds{30};
            m_keychain = std::make_shared<SqliteKeychain>(home.paths(), options);
        }
        return m_keychain;
    }

    // The role as systemd starts it: the socket as descriptor 3, LISTEN_FDS=1, the unit's name
    // and LISTEN_PID naming the executable's own process; no display.
    void startRole()
    {
        // The socket is listening before the role exists, so a client that connects early waits in
        // the backlog instead of being refused. That is why the tests need no wait for the role to
        // become ready.
        const int socket = testing::listeningSocket(socketPath);
        ASSERT_GE(socket, 0);
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("KESTROW_ROLE"), QStringLiteral("ssh-agent"));
        environment.insert(QStringLiteral("LISTEN_FDS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("LISTEN_FDNAMES"), QStringLiteral("Listener"));
        // The refusal test relies on the role having no display to prompt on, so whatever the test
        // run itself uses must not be inherited.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("SSH_AUTH_SOCK"));
        role.setProcessEnvironment(environment);
        role.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs in the child between fork and exec, so descriptor 3 of the test process itself is
        // left alone.
        role.setChildProcessModifier([socket] { ::dup2(socket, 3); });
        // LISTEN_PID can't be set in the environment above, as the process id isn't known before
        // the fork. The shell fills it in from $$, and exec keeps that id for Kestrow. The path
        // follows the script as $0, so it needs no quoting, and terminate() later reaches Kestrow
        // rather than a shell.
        role.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("LISTEN_PID=$$; export LISTEN_PID; exec \"$0\""),
                    root + QStringLiteral("/bin/Kestrow")});
        ASSERT_TRUE(role.waitForStarted(10'000));
        ::close(socket);
    }

    // Points the tools at this agent alone. Without DISPLAY and SSH_ASKPASS they can't put up a
    // graphical question of their own.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socketPath);
        environment.remove(QStringLiteral("SSH_AGENT_PID"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("SSH_ASKPASS"));
        return environment;
    }

    // The key is named by its public half, so ssh-keygen turns to the agent for the signature.
    // Both calls in a test use the same data file, so the earlier .sig is removed first.
    testing::CommandResult signThrough(const testing::GeneratedKey& key)
    {
        const QString data = home.path() + QStringLiteral("/commit.txt");
        QFile file(data);
        file.open(QIODevice::WriteOnly);
        file.write("commit 0123456789abcdef\n");
        file.close();
        QFile::remove(data + QStringLiteral(".sig"));
        return testing::runCommand(QStringLiteral("/usr/bin/ssh-keygen"),
                                   {QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-f"),
                                    key.publicKeyPath, QStringLiteral("-n"), QStringLiteral("git"), data},
                                   clientEnvironment());
    }

    // Declared first and so destroyed last, after the role and the keychain that work inside it.
    testing::TempHome home;
    QString root;
    QString socketPath;
    QProcess role;
    QList<SSHKeyMetadata> vaultKeys;

private:
    std::shared_ptr<Keychain> m_keychain;
};

TEST_F(SSHAgentRoleTest, ListsTheVaultKeysThroughTheHandedOverSocket)
{
    const testing::GeneratedKey older = addVaultKey(QStringLiteral("deploy"), SSHKeyApprovalPolicy::alwaysPrompt, 0);
    const testing::GeneratedKey newer = addVaultKey(QStringLiteral("signing"), SSHKeyApprovalPolicy::autoApprove, 5);
    startRole();

    const testing::CommandResult listed =
        testing::runCommand(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-L")}, clientEnvironment());
    ASSERT_EQ(listed.exitCode, 0) << listed.err.constData();
    // The newer key comes first: "signing" with minute 5 stands before "deploy" with minute 0,
    // although it was added second.
    EXPECT_EQ(QString::fromUtf8(listed.out), testing::agentListLine(newer, QStringLiteral("signing")) + u'\n' +
                                                 testing::agentListLine(older, QStringLiteral("deploy")) + u'\n');

    const testing::CommandResult fingerprints =
        testing::runCommand(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-l")}, clientEnvironment());
    ASSERT_EQ(fingerprints.exitCode, 0) << fingerprints.err.constData();
    const QStringList lines = QString::fromUtf8(fingerprints.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // ssh-add -l prints bits, fingerprint, comment and type; an Ed25519 key has 256 bits.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("256 SHA256:")) &&
                lines[0].endsWith(QStringLiteral(" signing (ED25519)")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" deploy (ED25519)"))) << lines[1].toStdString();
    // The role has served two clients by now and must not have ended with either of them.
    EXPECT_EQ(role.state(), QProcess::Running);
}

TEST_F(SSHAgentRoleTest, SignsAnAutoApprovedKeyAuditedAndRefusesAPromptAtOnceWithoutADisplay)
{
    const testing::GeneratedKey prompted = addVaultKey(QStringLiteral("deploy"), SSHKeyApprovalPolicy::alwaysPrompt, 0);
    const testing::GeneratedKey automatic =
        addVaultKey(QStringLiteral("signing"), SSHKeyApprovalPolicy::autoApprove, 5);
    startRole();

    const testing::CommandResult signedResult = signThrough(automatic);
    ASSERT_EQ(signedResult.exitCode, 0) << signedResult.err.constData();

    // Nobody can answer a prompt without a display: refused at once, not after the prompt time.
    QElapsedTimer timer;
    timer.start();
    const testing::CommandResult refused = signThrough(prompted);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_LT(timer.elapsed(), 30'000);

    // One record for the one signature, in the shared audit log, attributed to the key's policy.
    QFile log(BridgeAuditLogger::defaultFilePath(home.paths()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The text after the last newline splits off as an empty piece: "a\n" gives "a" and "". The
    // loop skips it rather than parse it as an entry.
    const QList<QByteArray> lines = log.readAll().split('\n');
    QList<AuditEntry> entries;
    for (const QByteArray& line : lines)
        if (!line.isEmpty())
            entries.append(AuditEntry::fromLine(line));
    // Two signatures were asked for, so a single entry also shows that the refused one left no
    // record of a signature.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].record.command, BridgeRequestType::sshAgentSign);
    EXPECT_EQ(entries[0].record.itemName, QStringLiteral("signing"));
    // Index 1 is "signing", the second key added. QUuid prints lower case, while the log holds the
    // id in upper case.
    EXPECT_EQ(entries[0].record.itemId, vaultKeys[1].id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(entries[0].record.approvedBy, QStringLiteral("autoApprove"));
    ASSERT_TRUE(entries[0].record.sshAgent.has_value());
    ASSERT_TRUE(entries[0].record.sshAgent->peer.has_value());
    EXPECT_EQ(entries[0].record.sshAgent->peer->name, QStringLiteral("ssh-keygen"));
}

TEST_F(SSHAgentRoleTest, AThousandIdleConnectionsLeaveSshAddAnswered)
{
    const testing::GeneratedKey key = addVaultKey(QStringLiteral("deploy"), SSHKeyApprovalPolicy::alwaysPrompt, 0);
    startRole();

    QProcess crowd;
    crowd.setProcessEnvironment(testing::peerEnvironment(QStringLiteral("agent-crowd"), home.environment()));
    crowd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    crowd.start(testing::peerProgram(),
                testing::peerArguments(QStringLiteral("agent-crowd"), {socketPath, QStringLiteral("1000")}));
    ASSERT_TRUE(crowd.waitForStarted(10'000));
    // The crowd gives up after 30 seconds, so this longer wait still receives its count when it
    // falls short, and the next check can show the number.
    ASSERT_TRUE(crowd.waitForReadyRead(60'000));
    const QByteArray connected = crowd.readLine().trimmed();
    EXPECT_EQ(connected, "connected 1000");

    // The crowd still holds its end of every connection while ssh-add asks.
    const testing::CommandResult listed = testing::runCommand(QStringLiteral("/usr/bin/ssh-add"),
                                                              {QStringLiteral("-L")}, clientEnvironment(), {}, 60'000);
    EXPECT_EQ(listed.exitCode, 0) << listed.err.constData();
    EXPECT_EQ(QString::fromUtf8(listed.out), testing::agentListLine(key, QStringLiteral("deploy")) + u'\n');
    // End of input is the crowd's signal to leave its read loop and exit.
    crowd.closeWriteChannel();
    EXPECT_TRUE(crowd.waitForFinished(30'000));
    EXPECT_EQ(role.state(), QProcess::Running);
}

} // namespace
} // namespace kestrow
