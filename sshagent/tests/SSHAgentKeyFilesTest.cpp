#include "sshagent/signing/SSHAgentKeyFiles.h"
#include "sshagent/socket/SSHAgentProcessInspector.h"
#include "SSHAgentTestSupport.h"

#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

class SSHAgentKeyFilesTest : public TempHomeTest {};

TEST_F(SSHAgentKeyFilesTest, EncryptionOfRealKeys)
{
    const QString dir = home.path();
    struct Row {
        const char* name;
        QStringList type;
        const char* passphrase;
        QStringList extra;
        bool encrypted;
    };
    const Row rows[] = {
        {"openssh plain", {QStringLiteral("-t"), QStringLiteral("ed25519")}, "", {}, false},
        {"openssh encrypted", {QStringLiteral("-t"), QStringLiteral("ed25519")}, "pw-long", {}, true},
        {"pem rsa encrypted",
         {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048")},
         "pw-long",
         {QStringLiteral("-m"), QStringLiteral("PEM")},
         true},
        {"pkcs8 encrypted",
         {QStringLiteral("-t"), QStringLiteral("ecdsa")},
         "pw-long",
         {QStringLiteral("-m"), QStringLiteral("PKCS8")},
         true},
        {"pem plain",
         {QStringLiteral("-t"), QStringLiteral("ecdsa")},
         "",
         {QStringLiteral("-m"), QStringLiteral("PEM")},
         false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GeneratedKey key =
            generateKey(dir, QStringLiteral("k%1").arg(n++), row.type, QString::fromLatin1(row.passphrase), row.extra);
        EXPECT_EQ(SSHAgentKeyFiles::isEncryptedPrivateKey(key.privateKey), row.encrypted);
    }
    EXPECT_FALSE(SSHAgentKeyFiles::isEncryptedPrivateKey(QByteArray("\xff\xfe ENCRYPTED", 12)));
    EXPECT_FALSE(SSHAgentKeyFiles::isEncryptedPrivateKey("-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n"));
    EXPECT_EQ(SSHAgentKeyFiles::openSSHCipherName(QByteArray("openssh-key-v1\0\0\0\0\x0a"
                                                             "aes256-ctr",
                                                             29)),
              QStringLiteral("aes256-ctr"));
    EXPECT_EQ(SSHAgentKeyFiles::openSSHCipherName(QByteArray("openssh-key-v1\0\0\0\0\x0a"
                                                             "aes",
                                                             22)),
              std::nullopt);
}

TEST_F(SSHAgentKeyFilesTest, UnmanagedKeyFiles)
{
    const QString ssh = home.path() + QStringLiteral("/.ssh");
    ASSERT_TRUE(QDir().mkpath(ssh));
    generateKey(ssh, QStringLiteral("id_ed25519"), {QStringLiteral("-t"), QStringLiteral("ed25519")});
    generateKey(ssh, QStringLiteral("id_locked"), {QStringLiteral("-t"), QStringLiteral("ed25519")},
                QStringLiteral("pw"));
    QFile managed(ssh + QStringLiteral("/id_managed"));
    ASSERT_TRUE(managed.open(QIODevice::WriteOnly));
    managed.write("# This SSH key is managed by Kestrow.\n-----BEGIN OPENSSH PRIVATE KEY-----\n");
    managed.close();
    generateKey(home.path(), QStringLiteral("x"), {QStringLiteral("-t"), QStringLiteral("ed25519")});

    struct Row {
        const char* name;
        bool scraped;
        bool expected;
    };
    const Row rows[] = {
        {"id_ed25519", true, true},   {" id_locked\n", true, true},
        {"id_managed", true, false},  {"id_ed25519.pub", true, false},
        {"missing", true, false},     {"../x", true, false},
        {"a/b", true, false},         {"..", true, false},
        {"id_ed25519", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SSHKeyMetadata key;
        key.name = QString::fromLatin1(row.name);
        key.isScraped = row.scraped;
        EXPECT_EQ(SSHAgentKeyFiles::hasUnmanagedKeyFile(key, home.path()), row.expected);
    }
}

TEST(SSHAgentProcessInspectorTest, TargetHostFromSSHArguments)
{
    struct Row {
        const char* name;
        QStringList arguments;
        std::optional<QString> host;
    };
    const Row rows[] = {
        {"options then user@host",
         {"ssh", "-p", "22", "-o", "BatchMode=yes", "git@github.com", "git-upload-pack"},
         QStringLiteral("github.com")},
        {"flag then bare host", {"ssh", "-v", "example.org"}, QStringLiteral("example.org")},
        {"only options", {"ssh", "-v", "-p", "22"}, std::nullopt},
        {"last @ wins", {"ssh", "a@b@host"}, QStringLiteral("host")},
        {"url kept as written", {"ssh", "ssh://u@h:2222"}, QStringLiteral("h:2222")},
        {"value option at end", {"ssh", "-i"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SSHAgentProcessInspector::targetHost(row.arguments), row.host);
    }
    EXPECT_EQ(SSHAgentProcessInspector::sshToolProcessNames().size(), 9);
    EXPECT_EQ(SSHAgentProcessInspector::sshOptionsWithValue().size(), 20);
}

TEST(SSHAgentProcessInspectorTest, EnvironmentAndNulStrings)
{
    EXPECT_EQ(SSHAgentProcessInspector::parseNulSeparated(QByteArray("a\0b=c\0\xff\0d\0", 10)),
              (QStringList{QStringLiteral("a"), QStringLiteral("b=c")}));
    const QHash<QString, QString> expected{{QStringLiteral("A"), QStringLiteral("2")},
                                           {QStringLiteral("B"), QString()},
                                           {QStringLiteral("C"), QStringLiteral("x=y")}};
    EXPECT_EQ(SSHAgentProcessInspector::parseEnvironment({"A=1", "B=", "noequals", "C=x=y", "A=2"}), expected);
}

TEST(SSHAgentProcessInspectorTest, RealPeerChain)
{
    // A real child: its arguments, environment and its parent chain up to this test.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROW_SSH_ACCESS_CREDENTIAL"), QStringLiteral("marker"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    const auto pid = std::int32_t(child.processId());

    const auto arguments = SSHAgentProcessInspector::processArguments(pid);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->arguments, (QStringList{QStringLiteral("/bin/sleep"), QStringLiteral("30")}));
    EXPECT_EQ(arguments->environment.value(QStringLiteral("KESTROW_SSH_ACCESS_CREDENTIAL")), QStringLiteral("marker"));

    const SSHAgentRequester requester = SSHAgentProcessInspector::requester(pid);
    ASSERT_GE(requester.ancestry.size(), 2);
    EXPECT_LE(requester.ancestry.size(), 8);
    EXPECT_EQ(requester.ancestry[0],
              (SSHAgentProcessRef{pid, QStringLiteral("sleep"), QStringLiteral("/usr/bin/sleep")}));
    EXPECT_EQ(requester.ancestry[1].pid, ::getpid());
    EXPECT_EQ(requester.ancestry[1].path, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_EQ(requester.peer, requester.ancestry[0]);
    EXPECT_EQ(requester.instigator, requester.ancestry[0]); // sleep is not an SSH tool
    EXPECT_EQ(requester.targetHost, QStringLiteral("30"));
    for (const SSHAgentProcessRef& process : requester.ancestry)
        EXPECT_GE(process.pid, 2);
    child.kill();
    child.waitForFinished();

    EXPECT_EQ(SSHAgentProcessInspector::processRef(999999999).name, QStringLiteral("pid 999999999"));
    EXPECT_EQ(SSHAgentProcessInspector::processAncestry(pid, 0), QList<SSHAgentProcessRef>());
}

} // namespace
