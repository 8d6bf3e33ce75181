/*
 * Runs the signer's whole sign call against real or scripted ssh-agent and ssh-add programs and
 * then looks at what the call left behind. The fixture supplies options that keep sockets and
 * helpers inside the temporary home, a freshly generated ed25519 key, and small shell scripts that
 * misbehave in one chosen way. After a call, expectNothingLeft searches the process list and the
 * directories, so a failed signature must clean up as fully as a good one. A last test needs no
 * processes and compares the text of the askpass script.
 */
#include "sshagent/signing/SSHAgentNestedSigner.h"
#include "SSHAgentTestSupport.h"

#include "testing/TempHome.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;
using namespace std::chrono_literals;

namespace {

class SSHAgentNestedSignerTest : public TempHomeTest {
protected:
    // The base class has already built home when this initializer runs; the directory itself
    // exists only after SetUp.
    QString tools = home.path() + QStringLiteral("/tools");

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(tools)); }

    QString script(const char* name, const QByteArray& body)
    {
        const QString path = tools + u'/' + QLatin1String(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        // Closed before it is run, because Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    SSHAgentNestedSignerOptions options()
    {
        SSHAgentNestedSignerOptions o;
        o.runtimeDirectory = paths().runtimeDir();
        o.environment = home.environment().toStringList();
        // Generous for the paths that succeed: a loaded machine can take seconds to start a
        // helper. The cases that wait out a hanging helper shorten these themselves.
        o.socketTimeout = 10s;
        o.sshAddTimeout = 10s;
        o.stopGrace = 200ms;
        return o;
    }

    // Nothing of a call may outlive it: no private directory and no helper still running.
    void expectNothingLeft()
    {
        (void)QTest::qWaitFor([this] { return processesMentioning(paths().runtimeDir()).isEmpty(); }, 1'000);
        // The wait above gives killed helpers up to a second to vanish; its result is ignored
        // because this comparison prints the leftovers when it fails.
        EXPECT_EQ(processesMentioning(paths().runtimeDir()), QStringList());
        EXPECT_EQ(entriesWithPrefix(paths().runtimeDir(), QStringLiteral("kestrow-ssh-")), QStringList());
        // Only the signer's own names: /tmp is shared, and other programs' files there are not ours.
        EXPECT_EQ(entriesWithPrefix(QStringLiteral("/tmp"), QStringLiteral("kestrow-ssh-")), QStringList());
    }

    // The file name is fixed to k, so a test calls this once and reuses the result.
    GeneratedKey key(const QString& passphrase = {})
    {
        return generateKey(home.path(), QStringLiteral("k"), {QStringLiteral("-t"), QStringLiteral("ed25519")},
                           passphrase);
    }
    // A public key line reads "ssh-ed25519 AAAA... comment"; field 1 is the base64 of the wire
    // blob that names the key to the agent.
    static QByteArray blobOf(const GeneratedKey& k)
    {
        return QByteArray::fromBase64(k.publicKey.split(u' ')[1].toLatin1());
    }
};

TEST_F(SSHAgentNestedSignerTest, SignsAndLeavesNothing)
{
    const GeneratedKey k = key(QStringLiteral("pass phrase"));
    SSHAgentNestedSigner signer(options());
    const auto signature = signer.sign(k.privateKey, QStringLiteral("pass phrase"), blobOf(k), "data", 0, {});
    ASSERT_TRUE(signature);
    SSHAgentWireReader reader(*signature);
    EXPECT_EQ(reader.readString(), QByteArray("ssh-ed25519"));
    // An ed25519 signature has a fixed length of 64 bytes, two halves of 32, and follows the
    // algorithm name as a second length-prefixed string.
    EXPECT_EQ(reader.readString().value_or(QByteArray()).size(), 64);
    expectNothingLeft();
}

TEST_F(SSHAgentNestedSignerTest, WrongOrMissingPassphraseFailsFastAndLeavesNothing)
{
    const GeneratedKey k = key(QStringLiteral("right"));
    SSHAgentNestedSignerOptions o = options();
    // Raised above the 20s limit checked below, so that a call which waits out ssh-add cannot pass
    // as a quick failure.
    o.sshAddTimeout = 30s;
    SSHAgentNestedSigner signer(o);
    for (const std::optional<QString>& passphrase :
         {std::optional<QString>(QStringLiteral("wrong")), std::optional<QString>()}) {
        SCOPED_TRACE(passphrase.value_or(QStringLiteral("<none>")).toStdString());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(signer.sign(k.privateKey, passphrase, blobOf(k), "data", 0, {}), std::nullopt);
        // ssh-add asking again gets an empty answer at once instead of waiting out its time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        expectNothingLeft();
    }
}

TEST_F(SSHAgentNestedSignerTest, FailingHelpersAreReapedAndTheirDirectoryRemoved)
{
    const GeneratedKey k = key(QStringLiteral("pw"));
    struct Row {
        const char* name;
        QString agent;
        QString add;
    };
    // The sleeping helpers take a socket path or agent argument as their process name through exec
    // -a. A plain "sleep 30" would not mention the runtime directory, and expectNothingLeft would
    // miss it.
    const Row rows[] = {
        {"agent never listens", script("agent-hangs", "#!/bin/bash\nexec -a \"$3\" sleep 30\n"),
         QStringLiteral("/usr/bin/ssh-add")},
        {"agent missing", tools + QStringLiteral("/no-such-agent"), QStringLiteral("/usr/bin/ssh-add")},
        {"ssh-add hangs", QStringLiteral("/usr/bin/ssh-agent"),
         script("add-hangs", "#!/bin/bash\nexec -a \"$SSH_AUTH_SOCK\" sleep 30\n")},
        {"ssh-add killed, askpass left waiting", QStringLiteral("/usr/bin/ssh-agent"),
         script("add-killed", "#!/bin/sh\n/bin/sh \"$SSH_ASKPASS\" >/dev/null &\nkill -9 $$\n")},
        // Whatever ssh-add started goes with it, not only the askpass that the pipe would end.
        {"ssh-add killed, its own child left running", QStringLiteral("/usr/bin/ssh-agent"),
         script("add-killed-child", "#!/bin/bash\n(exec -a \"$SSH_AUTH_SOCK\" sleep 30) &\nkill -9 $$\n")},
        {"ssh-add ignores SIGTERM", QStringLiteral("/usr/bin/ssh-agent"),
         script("add-stubborn", "#!/bin/bash\ntrap '' TERM\nexec -a \"$SSH_AUTH_SOCK\" sleep 30\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SSHAgentNestedSignerOptions o = options();
        // Short, since several rows run into a time-out. The helpers sleep for 30s, so one that
        // was not killed is still there when expectNothingLeft looks.
        o.socketTimeout = 500ms;
        o.sshAddTimeout = 500ms;
        o.sshAgentProgram = row.agent;
        o.sshAddProgram = row.add;
        SSHAgentNestedSigner signer(o);
        EXPECT_EQ(signer.sign(k.privateKey, QStringLiteral("pw"), blobOf(k), "data", 0, {}), std::nullopt);
        expectNothingLeft();
    }
}

TEST_F(SSHAgentNestedSignerTest, RejectedSessionBindAbortsTheSignature)
{
    // No passphrase is involved, so the failure below cannot come from unlocking the key.
    const GeneratedKey k = key();
    SSHAgentNestedSigner signer(options());
    const QByteArray bogusBind = extensionFrame("session-bind@openssh.com", "not a valid bind");
    EXPECT_EQ(signer.sign(k.privateKey, std::nullopt, blobOf(k), "data", 0, {bogusBind}), std::nullopt);
    expectNothingLeft();
}

TEST(SSHAgentNestedSignerScriptTest, AskpassScriptQuotesThePipePath)
{
    // Inside single quotes the shell has no escape, so it's becomes 'it'\''s': close, an escaped
    // quote, reopen. IFS= and -r keep outer spaces and backslashes of the passphrase, and printf
    // adds no newline.
    EXPECT_EQ(
        SSHAgentNestedSigner::askpassScript(QStringLiteral("/run/it's/askpass.fifo")),
        QByteArray("#!/bin/sh\nIFS= read -r passphrase < '/run/it'\\''s/askpass.fifo'\nprintf '%s' \"$passphrase\"\n"));
}

} // namespace
