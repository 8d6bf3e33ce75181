// The tool's write commands against the real Kestrow executable in its bridge role, on a
// pseudo-terminal where the approvals, the secrets and the confirmations are typed: every kind
// added, read back, listed, edited, converted and deleted, each write audited. Key and
// certificate files come from the real ssh-keygen and openssl. A second host runs on a D-Bus
// session and gnome-keyring of its own, whose login keyring the test locks.
#include "e2e/tests/WritesHostFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const TerminalAnswers kAnswers{
    {kHostQuestion, kTypedPassword},
    {"Password: ", "typed secret\n"},
    {"Type the password again: ", "typed secret\n"},
    {"Delete the note 'runbook'? [y/N] ", "y\n"},
    {"Delete the certificate 'tls'? [y/N] ", "n\n"},
    {"Delete the vault folder 'Work', the folders below it and every item filed in them? [y/N] ", "y\n"},
};

class CliWritesAgainstBridgeHostTest : public WritesHostFixture {};

TEST_F(CliWritesAgainstBridgeHostTest, EveryWriteOfEveryKindIsReadBackListedAndAudited)
{
    startHost();
    ASSERT_TRUE(m_host);
    runPeer(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "deploy@ci", "-f", "id"});
    const QString fingerprint = runPeer(QStringLiteral("ssh-keygen"), {"-l", "-f", "id.pub"}).section(u' ', 1, 1);
    runPeer(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "tls.key",
             "-out", "tls.pem", "-subj", "/CN=tls.example", "-days", "30"});
    QFile pem(home.path() + QStringLiteral("/tls.pem"));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QString certificate = QString::fromUtf8(pem.readAll());

    const TerminalRun adds = onTerminal(QStringLiteral(R"(
printf 'piped secret\n' | kestrow add password deploy --folder Work --username ci --website https://ci.example --notes 'deploy notes' --env prod; echo "add-password=$?"
kestrow add password typed --folder Work/Keys; echo "add-typed=$?"
printf 'key-one' | kestrow add api-key stripe --folder Work --expires 2030-01-31 --json; echo "add-api-key=$?"
kestrow add cert tls --folder Work --key-file tls.key < tls.pem; echo "add-cert=$?"
printf 'line one\nline two\n' | kestrow add note runbook; echo "add-note=$?"
kestrow add ssh deploy-key --public-key-file id.pub --private-key-file id </dev/null; echo "add-ssh=$?"
kestrow add password leaked --password hunter2; echo "refused=$?"
echo "== reads"
kestrow get password deploy; kestrow get password typed; kestrow get api-key stripe; kestrow get note runbook
kestrow get cert tls --json > cert.json; kestrow get ssh deploy-key --json > ssh.json
kestrow list --json
)"),
                                        kAnswers);
    EXPECT_EQ(adds.status, 0) << adds.out.toStdString();
    const QString& out = adds.out;
    // One approval opened the session every later write and read rode on; the password typed at
    // it never showed.
    EXPECT_EQ(out.count(QString::fromLatin1(kHostQuestion)), 1) << out.toStdString();
    EXPECT_FALSE(out.contains(QString::fromLatin1(PamWrapper::kPassword))) << out.toStdString();
    // The first approval is asked for the look-up of the name before the add: it names the
    // command as typed, kind, name and folder; the add then rides on the session it opened.
    EXPECT_TRUE(
        out.contains(QStringLiteral("kestrow: Allow CLI to run 'kestrow add password deploy --folder Work --username "
                                    "ci --website https://ci.example --notes 'deploy notes' --env prod'\n"
                                    "Enter the login password of ")))
        << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Password: ")) - out.count(QString::fromLatin1(kHostQuestion)), 1);
    EXPECT_EQ(out.count(QStringLiteral("Type the password again: ")), 1);
    for (const char* step :
         {"add-password=0", "add-typed=0", "add-api-key=0", "add-cert=0", "add-note=0", "add-ssh=0"}) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(out.contains(QString::fromLatin1(step) + QLatin1Char('\n'))) << out.toStdString();
    }
    EXPECT_TRUE(out.contains(QStringLiteral(R"({"id":")"))) << out.toStdString(); // the --json add
    EXPECT_TRUE(out.contains(QStringLiteral("\"message\":\"API key added\"}\nadd-api-key=0\n")));
    EXPECT_TRUE(
        out.contains(QStringLiteral("kestrow: --password is refused: a secret on the command line is seen by ps "
                                    "and kept in shell history. Pipe it on standard input (printf '%s' \"$VALUE\" "
                                    "| kestrow ...) or run the command on a terminal to be asked for it\nrefused=2\n")))
        << out.toStdString();
    // What went in comes back: the piped line without its line break, the typed one, the key,
    // the note as sent.
    EXPECT_TRUE(out.contains(QStringLiteral("== reads\npiped secret\ntyped secret\nkey-one\nline one\nline two\n")))
        << out.toStdString();
    QFile certJson(home.path() + QStringLiteral("/cert.json"));
    ASSERT_TRUE(certJson.open(QIODevice::ReadOnly));
    const QJsonObject cert = QJsonDocument::fromJson(certJson.readAll()).object();
    EXPECT_EQ(cert.value(QStringLiteral("certificate")).toString(), certificate);
    EXPECT_TRUE(cert.value(QStringLiteral("privateKey")).toString().contains(QStringLiteral("PRIVATE KEY")));
    QFile sshJson(home.path() + QStringLiteral("/ssh.json"));
    ASSERT_TRUE(sshJson.open(QIODevice::ReadOnly));
    const QJsonObject ssh = QJsonDocument::fromJson(sshJson.readAll()).object();
    EXPECT_EQ(ssh.value(QStringLiteral("fingerprint")).toString(), fingerprint); // as ssh-keygen -l says it
    EXPECT_EQ(ssh.value(QStringLiteral("comment")).toString(), QStringLiteral("deploy@ci"));
    EXPECT_TRUE(ssh.value(QStringLiteral("privateKey"))
                    .toString()
                    .startsWith(QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----")));
    for (const char* listed :
         {R"("folder":"Work","id":")", R"("kind":"password","name":"deploy")", R"("folder":"Work/Keys")",
          R"("kind":"api-key","name":"stripe")", R"("kind":"cert","name":"tls")", R"("kind":"note","name":"runbook")",
          R"("kind":"ssh","name":"deploy-key")"}) {
        SCOPED_TRACE(listed);
        EXPECT_TRUE(out.contains(QString::fromLatin1(listed))) << out.toStdString();
    }

    const TerminalRun changes = onTerminal(QStringLiteral(R"(
kestrow edit password deploy --website https://new.example; echo "edit=$?"
kestrow get password deploy --json
printf 'key-two\n' | kestrow edit api-key stripe --new-secret; echo "edit-key=$?"
kestrow get api-key stripe
kestrow convert password typed --folder Work/Keys; echo "convert=$?"
kestrow get api-key typed
kestrow get password typed; echo "gone=$?"
kestrow delete note runbook; echo "delete=$?"
kestrow delete cert tls; echo "kept=$?"
kestrow delete ssh deploy-key </dev/null --yes; echo "delete-yes=$?"
kestrow folder delete Work; echo "folder=$?"
kestrow list --json
kestrow audit verify
)"),
                                           kAnswers);
    EXPECT_EQ(changes.status, 0) << changes.out.toStdString();
    const QString& after = changes.out;
    EXPECT_TRUE(after.contains(QStringLiteral("Password updated ("))) << after.toStdString();
    // Only the website changed: the user name, the notes and the secret stayed.
    const qsizetype start = after.indexOf(QStringLiteral("\n{"), after.indexOf(QStringLiteral("edit=0"))) + 1;
    const QJsonObject edited =
        QJsonDocument::fromJson(after.mid(start, after.indexOf(u'\n', start) - start).toUtf8()).object();
    EXPECT_EQ(edited.value(QStringLiteral("website")).toString(), QStringLiteral("https://new.example"))
        << after.toStdString();
    EXPECT_EQ(edited.value(QStringLiteral("username")).toString(), QStringLiteral("ci"));
    EXPECT_EQ(edited.value(QStringLiteral("password")).toString(), QStringLiteral("piped secret"));
    EXPECT_EQ(edited.value(QStringLiteral("notes")).toString(), QStringLiteral("deploy notes"));
    EXPECT_TRUE(after.contains(QStringLiteral("edit-key=0\nkey-two\n"))) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("Password converted to API key ("))) << after.toStdString();
    EXPECT_TRUE(
        after.contains(QStringLiteral("convert=0\ntyped secret\nkestrow: No matching password found\ngone=6\n")))
        << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("Delete the note 'runbook'? [y/N] y\nNote deleted (")))
        << after.toStdString();
    EXPECT_TRUE(
        after.contains(QStringLiteral("Delete the certificate 'tls'? [y/N] n\nkestrow: Nothing was deleted\nkept=5\n")))
        << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("SSH key deleted ("))) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("Vault folder deleted (Work)\nfolder=0\n"))) << after.toStdString();
    // The folder took the certificate, the password and the key filed in it; nothing is left.
    EXPECT_TRUE(after.contains(QStringLiteral("folder=0\n[]\n"))) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("\nAudit log verified: the hash chain is intact\nEntries checked: ")))
        << after.toStdString();
    EXPECT_TRUE(after.endsWith(QStringLiteral("\nTail missing: no\n"))) << after.toStdString();

    // Every write left its record, in order, naming the item and who approved it.
    QStringList written;
    for (const QJsonObject& record : auditRecords()) {
        const QString command = record.value(QStringLiteral("command")).toString();
        if (command.startsWith(QStringLiteral("get")) || command == QStringLiteral("list"))
            continue;
        written.append(command + QLatin1Char(' ') + record.value(QStringLiteral("itemName")).toString() +
                       QLatin1Char(' ') + record.value(QStringLiteral("approvedBy")).toString());
    }
    const QStringList expectedWrites{
        QStringLiteral("addPassword deploy session"), // on the session the look-up's approval opened
        QStringLiteral("addPassword typed session"),       QStringLiteral("addAPIKey stripe session"),
        QStringLiteral("addCertificate tls session"),      QStringLiteral("addNote runbook session"),
        QStringLiteral("addSSH deploy-key session"),
        QStringLiteral("updatePassword deploy biometric"), // another terminal, asked again
        QStringLiteral("updateAPIKey stripe session"),     QStringLiteral("convertPasswordToAPIKey typed session"),
        QStringLiteral("deleteNote runbook session"),      QStringLiteral("deleteSSH deploy-key session"),
        QStringLiteral("deleteVaultFolder Work session"),
    };
    EXPECT_EQ(written.join(QLatin1Char('\n')).toStdString(), expectedWrites.join(QLatin1Char('\n')).toStdString());
    QFile audit(home.paths().dataDir() + QStringLiteral("/bridge_audit.log"));
    ASSERT_TRUE(audit.open(QIODevice::ReadOnly));
    const QByteArray auditText = audit.readAll();
    for (const char* secret : {"piped secret", "typed secret", "key-one", "key-two", "line one"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(auditText.contains(secret));
    }
}

TEST_F(CliWritesAgainstBridgeHostTest, TwoDifferentTypedSecretsAddNothing)
{
    startHost();
    ASSERT_TRUE(m_host);
    const TerminalRun typed =
        onTerminal(QStringLiteral("kestrow add api-key mistyped; echo \"status=$?\""),
                   {{"API key: ", "one\n"}, {"Type the API key again: ", "two\n"}, {kHostQuestion, kTypedPassword}});
    EXPECT_TRUE(
        typed.out.contains(QStringLiteral("kestrow: The two API keys do not match; nothing was changed\nstatus=1\n")))
        << typed.out.toStdString();
    EXPECT_EQ(typed.out.count(QString::fromLatin1(kHostQuestion)), 0)
        << "the host is not asked for a secret never given";
    // Neither the typed secrets nor an echo of them reached the terminal.
    EXPECT_FALSE(typed.out.contains(QStringLiteral("one"))) << typed.out.toStdString();

    // Without a terminal a delete does not ask and does nothing.
    const ToolRun unasked = run({"delete", "password", "anything"});
    EXPECT_EQ(unasked.status, 2);
    EXPECT_EQ(unasked.err,
              QStringLiteral("kestrow: kestrow delete asks before it deletes, and there is no terminal to ask "
                             "on; add --yes to delete without asking\n"));
}

// A D-Bus session bus and a gnome-keyring of one test alone, so locking its login keyring
// reaches no other test. Both end with the object.
class PrivateKeyring final {
public:
    explicit PrivateKeyring(const TempHome& home) : m_runtime(home.path() + QStringLiteral("/private-keyring-runtime"))
    {
        QDir().mkpath(m_runtime);
        QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10'000) || !m_bus.waitForReadyRead(10'000))
            return;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        m_keyring.setProcessEnvironment(environment);
        m_keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(10'000))
            return;
        // Written out now: nothing runs this QProcess's event loop before the keyring is asked.
        m_keyring.write("private-keyring-password");
        m_keyring.waitForBytesWritten(10'000);
        m_keyring.closeWriteChannel();
        (void)QTest::qWaitFor(
            [this] {
                return call({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"),
                             QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/DBus"),
                             QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                             QStringLiteral("org.freedesktop.secrets")})
                    .contains(QStringLiteral("true"));
            },
            30'000);
        // The login keyring exists once the daemon has read its password; a store asked before
        // that would wait on a prompt to create one that no display can show.
        (void)QTest::qWaitFor(
            [this] {
                return call({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.secrets"),
                             QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/secrets"),
                             QStringLiteral("--method"), QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"),
                             QStringLiteral("default")})
                    .contains(QStringLiteral("/org/freedesktop/secrets/collection/login"));
            },
            30'000);
    }
    ~PrivateKeyring()
    {
        for (QProcess* process : {&m_keyring, &m_bus}) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString address() const { return m_address; }
    QString runtimeDirectory() const { return m_runtime; }

    // Locks the login keyring as the desktop's lock action does.
    QString lockLogin() const
    {
        return call({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.secrets"),
                     QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/secrets"),
                     QStringLiteral("--method"), QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                     QStringLiteral("['/org/freedesktop/secrets/collection/login']")});
    }

private:
    QString call(const QStringList& arguments) const
    {
        QProcess gdbus;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        gdbus.setProcessEnvironment(environment);
        gdbus.start(QStringLiteral("gdbus"),
                    QStringList{QStringLiteral("call"), QStringLiteral("--session")} + arguments);
        gdbus.waitForFinished(10'000);
        return QString::fromUtf8(gdbus.readAllStandardOutput() + gdbus.readAllStandardError());
    }

    QString m_runtime;
    QString m_address;
    QProcess m_bus;
    QProcess m_keyring;
};

TEST_F(CliWritesAgainstBridgeHostTest, ALockedLoginKeyringIsASentenceAndExitSeven)
{
    if (qEnvironmentVariableIsSet("KESTROW_TEST_NO_KEYRING"))
        GTEST_SKIP() << qgetenv("KESTROW_TEST_NO_KEYRING").toStdString();
    PrivateKeyring keyring(home);
    ASSERT_FALSE(keyring.address().isEmpty());
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), keyring.runtimeDirectory());
    // The first host makes the vault, its master key in this keyring.
    startHost();
    ASSERT_TRUE(m_host);
    // A keyring just started may answer the host's first question late: the host then asks again.
    const TerminalRun added = onTerminal(QStringLiteral("ok=1; for try in 1 2 3 4 5 6 7 8 9 10; do "
                                                        "if printf 'n' | kestrow add note kept; then ok=0; break; fi; "
                                                        "sleep 2; done; echo \"status=$ok\""),
                                         {{kHostQuestion, kTypedPassword}});
    ASSERT_TRUE(added.out.contains(QStringLiteral("status=0\n"))) << added.out.toStdString();
    m_host.reset();

    // The keyring locked, a new host cannot read the master key.
    EXPECT_TRUE(keyring.lockLogin().contains(QStringLiteral("/org/freedesktop/secrets/collection/login")))
        << keyring.lockLogin().toStdString();
    startHost();
    ASSERT_TRUE(m_host);
    const TerminalRun locked =
        onTerminal(QStringLiteral("kestrow list; echo \"list=$?\"; kestrow get note kept; echo \"get=$?\""),
                   {{kHostQuestion, kTypedPassword}});
    const QString sentence =
        QStringLiteral("The vault's master key could not be read: unlock your login keyring and try again.");
    EXPECT_TRUE(locked.out.contains(sentence + QStringLiteral("\nlist=7\n"))) << locked.out.toStdString();
    EXPECT_TRUE(locked.out.contains(sentence + QStringLiteral("\nget=7\n"))) << locked.out.toStdString();
    EXPECT_FALSE(locked.out.contains(QStringLiteral("-25291")) || locked.out.contains(QStringLiteral("-25308")))
        << locked.out.toStdString();
}

} // namespace
