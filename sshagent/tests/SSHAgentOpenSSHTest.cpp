// The agent against OpenSSH's own tools: ssh-add lists through it, ssh-keygen signs through it
// (and verifies what it signed), and ssh logs in to a throw-away sshd with it. Keys live in the
// vault stores over an in-memory keychain; signatures go through real nested ssh-agents.
#include "sshagent/socket/SSHAgentListener.h"
#include "sshagent/signing/SSHAgentNestedSigner.h"
#include "sshagent/signing/SSHAgentVaultKeySource.h"
#include "SSHAgentTestSupport.h"

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"

#include "platform/MemoryKeychain.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTimeZone>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Both stores share one keychain, so what addVaultKey writes through them is what the key source
// reads when a tool asks the agent. The approver and the passphrase provider are fakes kept as
// members, which lets a test set their answers beforehand and count the questions afterwards.
class SSHAgentOpenSSHTest : public TempHomeTest {
protected:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<VaultKeychainStore> secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    std::shared_ptr<VaultMetadataStore> metadata =
        std::make_shared<VaultMetadataStore>(std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy));
    std::shared_ptr<FakeSSHApprover> approver = std::make_shared<FakeSSHApprover>();
    std::shared_ptr<FakePassphrases> passphrases = std::make_shared<FakePassphrases>();
    // Guards audits: the recorder can run on another thread while the test waits for a command to
    // finish.
    std::mutex auditMutex;
    QList<BridgeAuditRecord> audits;
    QString keysDir = home.path() + QStringLiteral("/keys");
    QString publicDir = home.path() + QStringLiteral("/public");
    std::unique_ptr<SSHAgentListener> listener;
    // The complete list of stored keys. It is handed to the metadata store whole, so a changed
    // entry takes effect only after another writeSSHKeys call.
    QList<SSHKeyMetadata> vaultKeys;
    // A fixed start makes the order of the keys independent of the clock and of how fast they are
    // generated.
    QDateTime baseTime = QDateTime(QDate(2026, 4, 1), QTime(9, 0, 0), QTimeZone::utc());

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(keysDir));
        ASSERT_TRUE(QDir().mkpath(publicDir));
        SSHAgentNestedSignerOptions signerOptions;
        signerOptions.runtimeDirectory = paths().runtimeDir();
        signerOptions.environment = home.environment().toStringList();
        auto signer = std::make_shared<SSHAgentNestedSigner>(signerOptions);

        SSHAgentRequestHandlerDependencies d;
        d.keys = std::make_shared<SSHAgentVaultKeySource>(metadata, secrets);
        // Real process lookup instead of a fake, so that the tests can check which program the
        // agent believes it is talking to.
        d.peerFacts = std::make_shared<SSHAgentProcessPeerFacts>(home.path());
        d.approvalProvider = approver;
        d.passphraseProvider = passphrases;
        // The lambda holds its own shared_ptr, which keeps the signer alive after SetUp returns,
        // for as long as the handler has the callback.
        d.signer = [signer](const QByteArray& privateKey, const std::optional<QString>& passphrase,
                            const QByteArray& blob, const QByteArray& data, std::uint32_t flags,
                            const QList<QByteArray>& binds) {
            return signer->sign(privateKey, passphrase, blob, data, flags, binds);
        };
        d.auditRecorder = [this](const BridgeAuditRecord& record) {
            std::lock_guard lock(auditMutex);
            audits.append(record);
        };
        // No earlier grant is found, so a signature has to go through the approver; the counts of
        // approver->asked depend on this.
        d.grantLookup = [](const std::optional<QString>&, const QList<std::int32_t>&) {
            return std::optional<QUuid>();
        };
        listener =
            std::make_unique<SSHAgentListener>(std::make_shared<SSHAgentRequestHandler>(std::move(d)),
                                               SSHAgentListenerOptions{SSHAgentListener::defaultSocketPath(paths())});
        ASSERT_TRUE(listener->start());
    }

    void TearDown() override
    {
        // The agent goes first: a connection still being served could own a nested agent or a
        // private directory, which the check would then report. It also ends the callbacks that
        // use this fixture before its members are destroyed.
        listener.reset();
        expectNoKeyMaterialLeft();
    }

    void expectNoKeyMaterialLeft()
    {
        EXPECT_EQ(entriesWithPrefix(paths().runtimeDir(), QStringLiteral("kestrow-ssh-")), QStringList());
        // Only the signer's own names: /tmp is shared, and other programs' files there are not ours.
        EXPECT_EQ(entriesWithPrefix(QStringLiteral("/tmp"), QStringLiteral("kestrow-ssh-")), QStringList());
        // Read from the test's own environment, not from home.environment(), to notice a signer
        // that used the real session's runtime directory instead of the one in its options.
        const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!xdg.isEmpty()) {
            EXPECT_EQ(entriesWithPrefix(xdg + QStringLiteral("/kestrow"), QStringLiteral("kestrow-ssh-")),
                      QStringList());
        }
        EXPECT_EQ(processesMentioning(paths().runtimeDir()), QStringList());
    }

    // Generates a key, stores it in the vault, and keeps its public half apart from the private.
    GeneratedKey addVaultKey(const QString& name, const QStringList& type, const QString& passphrase = {},
                             bool storePassphrase = true, QStringList boundHosts = {})
    {
        const GeneratedKey key = generateKey(keysDir, name, type, passphrase);
        // The copy has no private key beside it. A tool given this path can sign only through the
        // agent, and cannot pass the test by reading the private file from keysDir.
        const QString publicPath = publicDir + u'/' + name + QStringLiteral(".pub");
        QFile::copy(key.publicKeyPath, publicPath);
        SSHKeyMetadata m;
        m.id = QUuid::createUuid();
        m.name = name;
        m.publicKey = key.publicKey;
        // The size is taken before the append, so the first key gets 09:00, the second 09:01 and
        // the third 09:02. Later calls therefore give newer keys.
        m.modifiedAt = baseTime.addSecs(60 * vaultKeys.size());
        m.createdAt = m.modifiedAt;
        m.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
        m.boundHosts = std::move(boundHosts);
        vaultKeys.append(m);
        metadata->writeSSHKeys(vaultKeys);
        secrets->saveSSHKeyPair(key.publicKey.toUtf8(), key.privateKey, m.id);
        // With storePassphrase false the key stays encrypted but the vault has no passphrase for
        // it, which forces the agent to ask the provider.
        if (!passphrase.isEmpty() && storePassphrase)
            secrets->saveSSHKeyPassphrase(passphrase.toUtf8(), m.id);
        // The public path returned is that of the copy, while the private path still points into
        // keysDir.
        return {key.privateKey, key.publicKey, publicPath, key.privateKeyPath};
    }

    QProcessEnvironment agentEnvironment() const
    {
        // Sends the tools to the agent under test. Without DISPLAY and SSH_ASKPASS, settings
        // inherited from a desktop session cannot bring up a passphrase dialog.
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), listener->socketPath());
        environment.remove(QStringLiteral("SSH_AGENT_PID"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("SSH_ASKPASS"));
        return environment;
    }

    // ssh-keygen -Y sign through the agent, then -Y verify of what came back.
    void signAndVerify(const GeneratedKey& key, const QString& name)
    {
        // The ASSERT macros below return from this helper only; a caller carries on after such a
        // failure, with the test already marked as failed.
        const QString data = home.path() + u'/' + name + QStringLiteral(".txt");
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("commit 0123456789abcdef\n");
        file.close();
        // Given a public key file, ssh-keygen looks for the private half in the agent. It writes
        // the signature next to the input, so typed.txt yields typed.txt.sig, the name passed to
        // -s below.
        const CommandResult signedResult =
            runCommand(QStringLiteral("/usr/bin/ssh-keygen"),
                       {QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-f"), key.publicKeyPath,
                        QStringLiteral("-n"), QStringLiteral("git"), data},
                       agentEnvironment());
        ASSERT_EQ(signedResult.exitCode, 0) << signedResult.err.constData();
        const QString signers = home.path() + QStringLiteral("/allowed_signers");
        QFile allowed(signers);
        ASSERT_TRUE(allowed.open(QIODevice::WriteOnly));
        // The first field is the identity and must equal the one given to -I. Opening with
        // WriteOnly truncates the file, so during verification it lists just the key that signed.
        allowed.write("dev@example.com " + key.publicKey.toUtf8() + "\n");
        allowed.close();
        QFile input(data);
        ASSERT_TRUE(input.open(QIODevice::ReadOnly));
        // Verification takes the message on standard input, and its namespace after -n must be the
        // same "git" that was used for signing, or the signature is rejected.
        const CommandResult verified =
            runCommand(QStringLiteral("/usr/bin/ssh-keygen"),
                       {QStringLiteral("-Y"), QStringLiteral("verify"), QStringLiteral("-f"), signers,
                        QStringLiteral("-I"), QStringLiteral("dev@example.com"), QStringLiteral("-n"),
                        QStringLiteral("git"), QStringLiteral("-s"), data + QStringLiteral(".sig")},
                       agentEnvironment(), input.readAll());
        EXPECT_EQ(verified.exitCode, 0) << verified.err.constData() << verified.out.constData();
        EXPECT_TRUE(verified.out.contains("Good \"git\" signature for dev@example.com")) << verified.out.constData();
    }
};

// "<type> <base64> <comment>" with the comment replaced by what the agent must send: the name.
QString withName(const QString& publicKey, const QString& name)
{
    // Needs at least the type and the base64 field. Generated comments differ from the vault name,
    // so an agent that passed on the stored line unchanged would not match.
    const QStringList fields = publicKey.split(u' ');
    return fields[0] + u' ' + fields[1] + u' ' + name;
}

TEST_F(SSHAgentOpenSSHTest, SSHAddListsExactlyTheCliEnabledKeysNewestFirstWithNames)
{
    const GeneratedKey older =
        addVaultKey(QStringLiteral("older-ed25519"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    const GeneratedKey newer =
        addVaultKey(QStringLiteral("newer-ecdsa"),
                    {QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-b"), QStringLiteral("256")});
    addVaultKey(QStringLiteral("hidden"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    // This is the last key added and so the newest, at 09:02. If the filter failed, it would be
    // listed first rather than go unnoticed at the end.
    vaultKeys.last().isCliEnabled = false;
    metadata->writeSSHKeys(vaultKeys);

    const CommandResult listed =
        runCommand(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-L")}, agentEnvironment());
    ASSERT_EQ(listed.exitCode, 0) << listed.err.constData();
    // Comparing the whole output fixes the order as well: newer-ecdsa from 09:01 comes before
    // older-ed25519 from 09:00, and no third line is allowed.
    EXPECT_EQ(QString::fromUtf8(listed.out), withName(newer.publicKey, QStringLiteral("newer-ecdsa")) + u'\n' +
                                                 withName(older.publicKey, QStringLiteral("older-ed25519")) + u'\n');

    const CommandResult fingerprints =
        runCommand(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-l")}, agentEnvironment());
    ASSERT_EQ(fingerprints.exitCode, 0);
    // The output ends in a newline, which would otherwise give an empty third element.
    const QStringList lines = QString::fromUtf8(fingerprints.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("256 SHA256:")) &&
                lines[0].endsWith(QStringLiteral(" newer-ecdsa (ECDSA)")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" older-ed25519 (ED25519)"))) << lines[1].toStdString();
}

TEST_F(SSHAgentOpenSSHTest, EmptyVaultListsNoIdentities)
{
    const CommandResult listed =
        runCommand(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-l")}, agentEnvironment());
    // ssh-add exits with 1 when the agent answers with an empty list but with 2 when it cannot
    // reach an agent, so this also shows that the connection worked.
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.out, "The agent has no identities.\n");
}

TEST_F(SSHAgentOpenSSHTest, SSHKeygenSignsThroughTheAgentForEveryKeyKind)
{
    struct Row {
        const char* name;
        QStringList type;
        const char* passphrase;
    };
    // The last passphrase has spaces, single quotes and a dollar sign. It has to pass through the
    // askpass shell script without being split, unquoted or expanded.
    const Row rows[] = {
        {"ed25519", {QStringLiteral("-t"), QStringLiteral("ed25519")}, ""},
        {"ecdsa", {QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-b"), QStringLiteral("256")}, ""},
        {"rsa", {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048")}, ""},
        {"encrypted-ed25519", {QStringLiteral("-t"), QStringLiteral("ed25519")}, "correct horse 'battery' $staple"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GeneratedKey key =
            addVaultKey(QString::fromLatin1(row.name), row.type, QString::fromUtf8(row.passphrase));
        signAndVerify(key, QString::fromLatin1(row.name));
    }
    // One question per row: the keys have the alwaysPrompt policy and the grant lookup finds
    // nothing.
    EXPECT_EQ(approver->asked.size(), 4);
    EXPECT_EQ(passphrases->asked, 0); // the encrypted key's passphrase came from the vault
    std::lock_guard lock(auditMutex);
    ASSERT_EQ(audits.size(), 4);
    // Records are appended in the order of the signatures, so index 3 belongs to the fourth row,
    // the encrypted key.
    EXPECT_EQ(audits[3].itemName, QStringLiteral("encrypted-ed25519"));
    EXPECT_EQ(audits[3].approvedBy, QStringLiteral("biometric"));
    // Stops the test before the next lines dereference an empty sshAgent or peer.
    ASSERT_TRUE(audits[3].sshAgent && audits[3].sshAgent->peer);
    EXPECT_EQ(audits[3].sshAgent->peer->name, QStringLiteral("ssh-keygen"));
    EXPECT_EQ(audits[3].sshAgent->peer->path, QStringLiteral("/usr/bin/ssh-keygen"));
}

TEST_F(SSHAgentOpenSSHTest, TypedPassphraseIsSavedAfterTheSignature)
{
    const GeneratedKey key = addVaultKey(QStringLiteral("typed"), {QStringLiteral("-t"), QStringLiteral("ed25519")},
                                         QStringLiteral("typed-secret"), false);
    // The answers are used in order: the wrong one fails to unlock the key, and the agent asks a
    // second time instead of giving up. That makes two questions for one signature.
    passphrases->answers = {QStringLiteral("wrong"), QStringLiteral("typed-secret")};
    signAndVerify(key, QStringLiteral("typed"));
    EXPECT_EQ(passphrases->asked, 2);
    // Only a passphrase that worked may reach the vault; saving the first answer would leave
    // "wrong" here.
    EXPECT_EQ(secrets->loadSSHKeyPassphrase(vaultKeys.last().id), QByteArray("typed-secret"));
}

TEST_F(SSHAgentOpenSSHTest, DeniedSignatureFailsInSSHKeygen)
{
    const GeneratedKey key = addVaultKey(QStringLiteral("denied"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    // Set before the command starts, because the approver is consulted while ssh-keygen waits for
    // its signature.
    approver->answer = SSHAgentApprovalOutcome::denied();
    // No file is named, so ssh-keygen signs what it reads from standard input, here "data".
    const CommandResult result = runCommand(QStringLiteral("/usr/bin/ssh-keygen"),
                                            {QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-f"),
                                             key.publicKeyPath, QStringLiteral("-n"), QStringLiteral("git")},
                                            agentEnvironment(), "data");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(audits.isEmpty());
}

// A throw-away sshd on a free loopback port, logged in to as the current user.
class ThrowAwaySSHD {
public:
    // Port, host key and configuration must exist before sshd starts, since it reads them at
    // launch. The constructor reports no error: if the daemon does not come up, the login fails
    // and its message includes output().
    ThrowAwaySSHD(const QString& directory, const QString& authorizedKey)
    {
        // As root, sshd insists on its privilege-separation directory, which the service unit
        // normally creates at boot.
        if (::geteuid() == 0)
            QDir().mkpath(QStringLiteral("/run/sshd"));
        m_port = freePort();
        const GeneratedKey host =
            generateKey(directory, QStringLiteral("host_key"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
        writeFile(directory + QStringLiteral("/authorized_keys"), authorizedKey.toUtf8() + "\n");
        // StrictModes is off so that sshd accepts key files in a temporary directory whatever the
        // modes of its parents. Root may log in with a key, for runs as root. The first arg fills
        // %1 with the port; the two-string form then fills %2 and %3 in one pass, so a percent
        // sign in a path is not taken for a placeholder.
        writeFile(
            directory + QStringLiteral("/sshd_config"),
            QStringLiteral("ListenAddress 127.0.0.1:%1\nHostKey %2\nAuthorizedKeysFile %3\nPidFile none\n"
                           "UsePAM no\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                           "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\n")
                .arg(m_port)
                .arg(host.privateKeyPath, directory + QStringLiteral("/authorized_keys"))
                .toUtf8());
        // With -e sshd logs to standard error; merging the channels lets output() return that log
        // with one read.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -D keeps sshd in the foreground. Otherwise it would detach, and the destructor's
        // terminate would not reach the daemon.
        m_process.start(QStringLiteral("/usr/sbin/sshd"),
                        {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                         directory + QStringLiteral("/sshd_config")});
        // A started process has not necessarily opened its port yet, so the wait that follows
        // probes it for up to four seconds.
        m_process.waitForStarted();
        (void)QTest::qWaitFor([this] { return listening(); }, 4'000);
    }
    ~ThrowAwaySSHD()
    {
        // Asks for a normal exit first and kills after three seconds. The final wait reaps the
        // process before the QProcess member is destroyed.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    int port() const { return m_port; }
    // Reading drains the buffer, so a second call returns only what sshd has logged since.
    QByteArray output() { return m_process.readAll(); }

private:
    // Port 0 lets the kernel choose an unused one. The server closes when the function returns,
    // which leaves the number for sshd to bind.
    static int freePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }
    // The QFile destructor closes and flushes the file on return, so the content is on disk before
    // sshd is started.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    // Makes a full TCP connection and drops it at once. On loopback a closed port refuses
    // immediately, so the probe can be repeated without long waits.
    bool listening() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }
    QProcess m_process;
    int m_port = 0;
};

TEST_F(SSHAgentOpenSSHTest, SSHLogsInToAThrowAwaySSHDThroughTheAgent)
{
    // Bound to the same address that ssh connects to below, so the login also exercises a key with
    // a host restriction.
    const GeneratedKey key = addVaultKey(QStringLiteral("login"), {QStringLiteral("-t"), QStringLiteral("ed25519")}, {},
                                         true, {QStringLiteral("127.0.0.1")});
    const QString sshdDir = home.path() + QStringLiteral("/sshd");
    ASSERT_TRUE(QDir().mkpath(sshdDir));
    ThrowAwaySSHD sshd(sshdDir, key.publicKey);
    // USER can be unset, for example in a container, where root is the usual account.
    const QString user = qEnvironmentVariable("USER", QStringLiteral("root"));
    // The options shut out the machine's own setup: no configuration file, no prompts, and a host
    // key accepted into a known_hosts file inside the temporary home. IdentitiesOnly with the
    // public file makes ssh offer just this key, whose private half it must use through the agent.
    const QStringList arguments{QStringLiteral("-F"),
                                QStringLiteral("/dev/null"),
                                QStringLiteral("-p"),
                                QString::number(sshd.port()),
                                QStringLiteral("-o"),
                                QStringLiteral("BatchMode=yes"),
                                QStringLiteral("-o"),
                                QStringLiteral("IdentitiesOnly=yes"),
                                QStringLiteral("-o"),
                                QStringLiteral("IdentityFile=") + key.publicKeyPath,
                                QStringLiteral("-o"),
                                QStringLiteral("StrictHostKeyChecking=no"),
                                QStringLiteral("-o"),
                                QStringLiteral("UserKnownHostsFile=") + sshdDir + QStringLiteral("/known_hosts"),
                                QStringLiteral("-o"),
                                QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                                user + QStringLiteral("@127.0.0.1"),
                                QStringLiteral("echo logged-in")};
    const CommandResult login = runCommand(QStringLiteral("/usr/bin/ssh"), arguments, agentEnvironment());
    EXPECT_EQ(login.exitCode, 0) << login.err.constData() << sshd.output().constData();
    EXPECT_EQ(login.out, "logged-in\n");
    // A single login needs a single signature, so a second question would mean that the agent was
    // asked to sign twice.
    ASSERT_EQ(approver->asked.size(), 1);
    // The bare host is expected, without the user name in front of the @ and without the port.
    EXPECT_EQ(approver->asked[0].requester.targetHost, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(approver->asked[0].requester.peer);
    EXPECT_EQ(approver->asked[0].requester.peer->name, QStringLiteral("ssh"));
}

} // namespace
