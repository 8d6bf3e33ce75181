// The real `kestrow` tool against the real Kestrow executable in its bridge role: the host runs
// from a copied install tree on a socket handed over the way systemd hands it, in a temporary
// home whose vault the test seeds through the same keychain (the runner's private session bus
// and throw-away keyring serve both processes). The tool runs without a terminal (nobody can be
// asked, and it says so at once) and on a pseudo-terminal, where the headless host asks for the
// user's login password itself, as sudo does; pam_wrapper stands in for the system's PAM stack.
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "platform/FrameWriter.h"
#include "platform/RpcMessage.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"

#include "core/JsonDecoding.h"
#include "workspace/WorkspaceResetPreviewSummary.h"
#include "workspace/WorkspaceSelectionFile.h"
#include "workspace/WorkspaceSetupPlanPayload.h"
#include "workspace/WorkspaceSetupSelectionPayload.h"
#include "workspace/WorkspaceSyncPlanPayload.h"
#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QString kPasswordName = QStringLiteral("First API Password");
const QUuid kPasswordId = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
// Quotes, a dollar and backquotes: a value a shell would mangle if it ever saw it as code.
const QByteArray kSecret = QByteArrayLiteral("s3cr3t 'quoted' $HOME `id`");
// What pam_matrix asks, at the start of a line (an item named "... Password" may stand before a
// colon in an error), and what the user types at it.
const QByteArray kPasswordQuestion = QByteArrayLiteral("\nPassword:");
const QByteArray kTypedPassword = QByteArray(PamWrapper::kPassword) + '\n';

QString loginName()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

class CliAgainstBridgeHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing";
        seedVault();
        m_root = home.path() + QStringLiteral("/opt/kestrow");
        ASSERT_TRUE(kestrow::testing::makeInstallTree(m_root, QStringLiteral(KESTROW_EXECUTABLE_PATH),
                                                      QStringLiteral(KESTROW_CLI_PATH)));
        ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
        const int socket = listeningSocket(home.paths().kestrowDir() + QStringLiteral("/bridge.sock"));
        ASSERT_GE(socket, 0);
        // The host runs without a display, so an approval it needs asks on the caller's terminal
        // through the test's PAM stack.
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_host = std::make_unique<ActivatedService>(m_pam.environment(std::move(environment)),
                                                    m_root + QStringLiteral("/bin/Kestrow"), QStringLiteral("bridge"),
                                                    QStringLiteral("Bridge"), socket);
        ASSERT_TRUE(m_host->process().waitForStarted(10'000));
        ::close(socket);
        // The socket takes connections before the host accepts them; a sanitized host needs a
        // few seconds to start, longer than the status probe's own short bound.
        (void)QTest::qWaitFor([this] { return run({"status"}).status == 0; }, 60'000);
    }

    void TearDown() override
    {
        if (m_host) {
            EXPECT_EQ(m_host->process().state(), QProcess::Running) << "the host must survive every run of the tool";
        }
        m_host.reset();
    }

    // One password in a folder, written through the repository the application itself uses.
    void seedVault()
    {
        auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        auto defaults = std::make_shared<SettingsStore>(home.paths());
        // Sessions long enough to outlive a slow sanitized run of the whole script.
        defaults->setValue(QStringLiteral("cliSessionTTL"), 300);
        defaults->sync();
        VaultRepository vault(VaultRepository::defaultCollaborators(home.paths(), keychain, defaults));
        PasswordItem item;
        item.id = kPasswordId;
        item.name = kPasswordName;
        item.username = QStringLiteral("me");
        item.password = kSecret;
        item.folderPath = QStringLiteral("Personal/Kestrow");
        item.createdAt = item.modifiedAt =
            QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC); // 2026-03-01T12:00:00Z
        vault.addPassword(PasswordItem::make(item));
    }

    QString tool() const { return m_root + QStringLiteral("/libexec/kestrow"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = home.environment();
        for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY",
                                 "KESTROW_ACCESS_CREDENTIAL", "KESTROW_AGENT_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PATH"), m_root + QStringLiteral("/libexec:/usr/bin:/bin"));
        return env;
    }

    // Without a terminal: pipes on all three descriptors and a new session, so there is no
    // terminal to ask on and every approval is refused at once.
    ToolRun run(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(home.path());
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(tool(), arguments);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60'000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // A shell script on one pseudo-terminal, so every tool it starts shares the terminal's
    // session scope; `answer` is typed at each password question the host puts there.
    TerminalRun onTerminal(const QString& script, const QByteArray& answer = kTypedPassword) const
    {
        return runOnTerminal(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, environment(), home.path(),
                             answer, kPasswordQuestion);
    }

    QString auditLog() const
    {
        QFile log(home.paths().dataDir() + QStringLiteral("/bridge_audit.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // The tool started without a terminal, as run() starts it, left running.
    std::unique_ptr<QProcess> startTool(const QStringList& arguments, const QProcessEnvironment& env) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(home.path());
        process->setChildProcessModifier([] { ::setsid(); });
        process->start(tool(), arguments);
        EXPECT_TRUE(process->waitForStarted(10'000));
        process->closeWriteChannel();
        return process;
    }

    // Whether the host process has `path` open right now.
    bool hostHasOpen(const QString& path) const
    {
        const QString descriptors = QStringLiteral("/proc/%1/fd").arg(m_host->process().processId());
        for (const QString& entry :
             QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(descriptors + QLatin1Char('/') + entry) == path)
                return true;
        }
        return false;
    }

    // Whether any file under the home holds `bytes` (the vault database seals its values).
    bool anyFileHolds(const QByteArray& bytes) const
    {
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
                return true;
        }
        return false;
    }

    TempHome home;
    PamWrapper m_pam;
    QString m_root;
    std::unique_ptr<ActivatedService> m_host;
};

TEST_F(CliAgainstBridgeHostTest, WithoutATerminalTheHostAnswersAndEveryApprovalIsDeclined)
{
    const ToolRun setup = run({"setup", "--status"});
    EXPECT_EQ(setup.status, 0) << setup.err.toStdString();
    EXPECT_EQ(setup.out, QStringLiteral("kestrow 0.1.0\nOK  Register bridge\n"));

    const ToolRun status = run({"status"});
    EXPECT_EQ(status.status, 0) << status.err.toStdString();
    EXPECT_EQ(status.out, QStringLiteral("Bridge: running (protocol 1, Kestrow 0.1.0)\nSession: none\n"));

    // Listing asks for approval too, and nobody can give it here: said at once, in a sentence.
    const ToolRun list = run({"list", "passwords"});
    EXPECT_EQ(list.status, 5);
    EXPECT_EQ(list.out, QString());
    EXPECT_EQ(list.err, QStringLiteral("kestrow: Access denied: there is no display or terminal to ask for your "
                                       "approval on\n"));

    // A session belongs to a terminal: without one there is nothing to unlock.
    const ToolRun unlock = run({"unlock"});
    EXPECT_EQ(unlock.status, 4);
    EXPECT_EQ(unlock.out, QString());
    EXPECT_EQ(unlock.err, QStringLiteral("kestrow: Unlock needs a terminal: a CLI session belongs to the terminal it "
                                         "was opened in\n"));
    EXPECT_EQ(run({"status"}).out, QStringLiteral("Bridge: running (protocol 1, Kestrow 0.1.0)\nSession: none\n"));

    const ToolRun lock = run({"lock"});
    EXPECT_EQ(lock.status, 0);
    EXPECT_EQ(lock.out, QStringLiteral("No matching active session\n"));

    const ToolRun audit = run({"audit", "verify", "--json"});
    EXPECT_EQ(audit.status, 0) << audit.err.toStdString();
    EXPECT_EQ(audit.out, QStringLiteral("{\"entriesChecked\":0,\"tailMissing\":false,\"valid\":true}\n"));

    // The first run left this machine's identity for the host's automation checks.
    QFile machine(home.paths().kestrowDir() + QStringLiteral("/machine.json"));
    ASSERT_TRUE(machine.open(QIODevice::ReadOnly));
    const QJsonObject identity = QJsonDocument::fromJson(machine.readAll()).object();
    EXPECT_EQ(identity.value(QStringLiteral("hostname")).toString(), QSysInfo::machineHostName());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(identity.value(QStringLiteral("machineId")).toString())
                    .hasMatch())
        << machine.fileName().toStdString();
    EXPECT_EQ(machine.permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(CliAgainstBridgeHostTest, UnlockOnATerminalOpensTheSessionThatStatusShowsAndLockEnds)
{
    // One terminal: unlock asks; the listings and status that follow ride on its session.
    const TerminalRun terminal = onTerminal(QStringLiteral(
        "kestrow unlock && kestrow status && kestrow list passwords --format json && kestrow list --folder Personal && "
        "kestrow list --folder Work && kestrow lock && kestrow status"));
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    // The question came once, on the terminal: what is asked for, whose password allows it, and
    // the password itself, which the terminal never showed.
    EXPECT_EQ(terminal.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("kestrow: Unlock CLI session for 300 seconds\nEnter the login "
                                                     "password of %1 to allow this command-line request.\nPassword:")
                                          .arg(loginName())))
        << terminal.out.toStdString();
    EXPECT_FALSE(terminal.out.contains(QString::fromLatin1(PamWrapper::kPassword))) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("CLI session unlocked for 300 seconds (until ")));
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("Session: active until ")));
    // The seeded item, as the host's own repository reads it from the shared keychain.
    EXPECT_TRUE(terminal.out.contains(
        QStringLiteral("\n[{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Personal/"
                       "Kestrow\",\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\","
                       "\"kind\":\"password\",\"name\":\"First API Password\",\"username\":\"me\"}]\n")))
        << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("\nKIND      NAME                FOLDER            DETAIL\n"
                                                     "password  First API Password  Personal/Kestrow  me\n"
                                                     "KIND  NAME  FOLDER  DETAIL\n")))
        << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("\nSession locked\n")));
    EXPECT_TRUE(terminal.out.endsWith(QStringLiteral("Session: none\n"))) << terminal.out.toStdString();

    // Whatever owns the terminal and answers "y" there opens nothing: three tries, then no.
    const TerminalRun declined = onTerminal(QStringLiteral("kestrow unlock; echo \"exit=$?\"; kestrow status"), "y\n");
    EXPECT_EQ(declined.out.count(QString::fromLatin1(kPasswordQuestion)), 3) << declined.out.toStdString();
    EXPECT_EQ(declined.out.count(QStringLiteral("Sorry, try again.\n")), 2) << declined.out.toStdString();
    EXPECT_TRUE(declined.out.contains(QStringLiteral("kestrow: Unlock denied\nexit=5\n")))
        << declined.out.toStdString();
    EXPECT_TRUE(declined.out.endsWith(QStringLiteral("Session: none\n")));

    // The approved unlock went into the audit log as the device owner's approval, and the chain
    // still verifies.
    EXPECT_EQ(auditLog().count(QStringLiteral("\"approvedBy\":\"biometric\"")), 1) << auditLog().toStdString();
    EXPECT_FALSE(auditLog().contains(QStringLiteral("mac-panel")));
    const ToolRun audit = run({"audit", "verify"});
    EXPECT_EQ(audit.status, 0);
    // The unlock and the three listings its session served.
    EXPECT_EQ(audit.out,
              QStringLiteral("Audit log verified: the hash chain is intact\nEntries checked: 4\nTail missing: no\n"))
        << audit.out.toStdString();

    // An edited line: the host finds the break and the tool fails.
    QFile log(home.paths().dataDir() + QStringLiteral("/bridge_audit.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadWrite));
    const QByteArray edited = log.readAll().replace("\"command\":\"unlock\"", "\"command\":\"lock\"");
    ASSERT_TRUE(log.resize(0));
    log.write(edited);
    log.close();
    const ToolRun broken = run({"audit", "verify"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, QStringLiteral("Audit log verification failed: the hash chain is broken\nEntries checked: 4\n"
                                         "First line that breaks the chain: 1\nTail missing: no\n"))
        << broken.out.toStdString();
}

TEST_F(CliAgainstBridgeHostTest, SecretReadsAskOnceOnATerminalAndAreDeclinedWithoutOne)
{
    const ToolRun declined = run({"get", "password", kPasswordName});
    EXPECT_EQ(declined.status, 5);
    EXPECT_EQ(declined.out, QString());
    EXPECT_EQ(declined.err.count(QLatin1Char('\n')), 1);

    // The first read asks; the session it opens serves the second read without a question.
    const TerminalRun terminal =
        onTerminal(QStringLiteral("kestrow get password 'First API Password' && "
                                  "kestrow get password 'First API Password' --folder Personal/Kestrow"));
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    EXPECT_EQ(terminal.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << terminal.out.toStdString();
    EXPECT_EQ(terminal.out.count(QString::fromUtf8(kSecret) + QLatin1Char('\n')), 2) << terminal.out.toStdString();
}

TEST_F(CliAgainstBridgeHostTest, LoadAndExecHandTheSecretToTheEnvironmentOnly)
{
    // load prints one export line that a real bash evaluates back to the exact value.
    const TerminalRun load =
        onTerminal(QStringLiteral("kestrow load password 'First API Password' > exports; "
                                  "bash --norc -c '. ./exports; printf \"[%s]\" \"$First_API_Password\"'; rm exports"));
    EXPECT_EQ(load.status, 0) << load.out.toStdString();
    EXPECT_TRUE(load.out.endsWith(QLatin1Char('[') + QString::fromUtf8(kSecret) + QLatin1Char(']')))
        << load.out.toStdString();

    // exec: the child sees the value in its environment; its argument vector, the files of the
    // home and the terminal (but for what the child itself prints) do not hold it.
    const TerminalRun exec = onTerminal(QStringLiteral(
        "kestrow exec password 'First API Password' --shell 'printf \"env=%s|\" \"$First_API_Password\"; "
        "tr \"\\0\" \" \" </proc/$$/cmdline; echo'"));
    EXPECT_EQ(exec.status, 0) << exec.out.toStdString();
    EXPECT_TRUE(
        exec.out.contains(QStringLiteral("env=") + QString::fromUtf8(kSecret) + QStringLiteral("|/bin/sh -c printf")))
        << exec.out.toStdString();
    EXPECT_EQ(exec.out.count(QString::fromUtf8(kSecret)), 1) << exec.out.toStdString();
    EXPECT_FALSE(anyFileHolds(kSecret));
}

TEST_F(CliAgainstBridgeHostTest, ExecResolvesReferencesInTheEnvironmentOnlyAndNeverThroughAShell)
{
    // One terminal: the first reference asks, the session it opens serves the rest. The command
    // runs with its own argument vector; a reference in that vector stays as it was written.
    const TerminalRun terminal = onTerminal(QStringLiteral(R"(
KESTROW_DB='kestrow://password/First%20API%20Password/password' PLAIN=plain kestrow exec -- /bin/sh -c 'printf "env=[%s] plain=%s\n" "$KESTROW_DB" "$PLAIN"; tr "\0" " " </proc/$$/cmdline; echo' kestrow://password/First%20API%20Password/password
echo "exec=$?"
KESTROW_DB='kestrow://password/First%20API%20Password/password?folder=Personal%2FKestrow' kestrow exec -- /bin/sh -c 'printf "folder=[%s]\n" "$KESTROW_DB"'
echo "folder=$?"
BAD='kestrow://password/First%20API%20Password' kestrow exec -- /usr/bin/touch ran-bad
echo "bad=$?"
MISSING='kestrow://password/No%20Such%20Item/password' kestrow exec -- /usr/bin/touch ran-missing
echo "missing=$?"
EVIL='kestrow://password/$(touch pwned);touch pwned`touch pwned`|touch pwned/password' kestrow exec -- /usr/bin/touch ran-evil
echo "evil=$?"
)"));
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    EXPECT_EQ(terminal.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << terminal.out.toStdString();
    const QString secret = QString::fromUtf8(kSecret);
    EXPECT_TRUE(
        terminal.out.contains(QStringLiteral("env=[") + secret + QStringLiteral("] plain=plain\n/bin/sh -c printf ")))
        << terminal.out.toStdString();
    // The child's argument vector ends with the reference it was given, unresolved.
    EXPECT_TRUE(terminal.out.contains(QStringLiteral(" kestrow://password/First%20API%20Password/password \nexec=0\n")))
        << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("folder=[") + secret + QStringLiteral("]\nfolder=0\n")))
        << terminal.out.toStdString();
    // The value went nowhere but the two children's own output.
    EXPECT_EQ(terminal.out.count(secret), 2) << terminal.out.toStdString();
    EXPECT_FALSE(anyFileHolds(kSecret));

    // Each bad reference: one line, its own status, and the command never started.
    EXPECT_TRUE(terminal.out.contains(
        QStringLiteral("kestrow: Invalid item reference kestrow://password/First%20API%20Password: it must read "
                       "kestrow://<type>/<name>/<field>\n"
                       "bad=2\n")))
        << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("\nkestrow: No matching password found\nmissing=6\n")))
        << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("\nkestrow: No matching password found\nevil=6\n")))
        << terminal.out.toStdString();
    for (const char* name : {"ran-bad", "ran-missing", "ran-evil", "pwned"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(QFile::exists(home.path() + QLatin1Char('/') + QString::fromLatin1(name)));
    }
}

// A workspace whose .env holds a reference in place of the secret: sourced by a shell it runs
// nothing and gives the reference; `workspace run` and `exec --` both hand the command the value,
// one approval serving both on the terminal.
TEST_F(CliAgainstBridgeHostTest, WorkspaceRunAndExecResolveTheWorkspacesReferences)
{
    const QString project = home.path() + QStringLiteral("/src/shop");
    QDir().mkpath(project + QStringLiteral("/.kestrow"));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(
        project + QStringLiteral("/.kestrow/workspace.json"),
        R"({"schemaVersion":1,"workspace":{"name":"shop","kestrowFolder":"Personal/Kestrow"},"managedEnvFiles":[".env"]})");
    write(project + QStringLiteral("/.env"),
          "DB_PASSWORD=kestrow://password/First%20API%20Password/password?folder=Personal%2FKestrow\n");
    const TerminalRun terminal = onTerminal(QStringLiteral(R"(
cd src/shop || exit 9
set -a; . ./.env; set +a
printf 'sourced=[%s]\n' "$DB_PASSWORD"
env -u DB_PASSWORD kestrow workspace run -- env | grep '^DB_PASSWORD=' | sed 's/^/run:/'
kestrow exec -- env | grep '^DB_PASSWORD=' | sed 's/^/exec:/'
kestrow workspace run --dry-run
)"));
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    const QString secret = QString::fromUtf8(kSecret);
    EXPECT_TRUE(terminal.out.contains(
        QStringLiteral("sourced=[kestrow://password/First%20API%20Password/password?folder=Personal%2FKestrow]")))
        << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("run:DB_PASSWORD=") + secret)) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("exec:DB_PASSWORD=") + secret)) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral(
        "DB_PASSWORD  .env  kestrow://password/First%20API%20Password/password?folder=Personal%2FKestrow")))
        << terminal.out.toStdString();
    EXPECT_EQ(terminal.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << terminal.out.toStdString();
    EXPECT_EQ(terminal.out.count(secret), 2) << terminal.out.toStdString();
}

// A project becomes a workspace: its plan, an apply the user refuses (nothing stored, nothing
// written), the apply approved once for all its secrets, the rewritten files read back by a shell
// and by workspace run, and the same selection applied again refused before anything is stored.
TEST_F(CliAgainstBridgeHostTest, AWorkspaceInitStoresItsSecretsWithOneApprovalOrNotAtAll)
{
    const QByteArray env = "# payments service\n"
                           "DATABASE_URL=postgres://app:hunter2@db.internal/payments\r\n"
                           "STRIPE_SECRET_KEY=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n"
                           "PORT=8080\n";
    const QString project = QDir(home.path()).canonicalPath() + QStringLiteral("/src/payments");
    QDir().mkpath(project);
    const auto write = [](const QString& path, const QByteArray& bytes, QFile::Permissions mode) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        file.setPermissions(mode);
    };
    const QFile::Permissions ownerAndGroupRead = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    write(project + QStringLiteral("/.env"), env, ownerAndGroupRead);
    write(project + QStringLiteral("/CLAUDE.md"), "# Payments\n", QFile::ReadOwner | QFile::WriteOwner);

    QProcess planner;
    planner.setProcessEnvironment(environment());
    planner.setWorkingDirectory(project);
    planner.start(tool(),
                  {QStringLiteral("workspace"), QStringLiteral("init"), QStringLiteral("--plan-json"),
                   QStringLiteral("--local-preview"), QStringLiteral("--agent"), QStringLiteral("claude-code")});
    ASSERT_TRUE(planner.waitForFinished(60'000));
    const WorkspaceSetupPlanPayload plan = WorkspaceSetupPlanPayload::decode(planner.readAllStandardOutput());
    ASSERT_EQ(plan.selectedSecretCount(), 2);
    const QString runtime = home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString selection = WorkspaceSelectionFile::create(
        runtime, QStringLiteral("kestrow-workspace-selection-"),
        WorkspaceSetupSelectionPayload::fromPlan(plan, WorkspaceSetupWizardMode::initWorkspace).encode());
    const QString applyLine =
        QStringLiteral("cd src/payments && kestrow workspace init --apply-json '%1'; echo \"apply=$?\"").arg(selection);
    const auto storedCount = [this] {
        auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        auto defaults = std::make_shared<SettingsStore>(home.paths());
        VaultRepository vault(VaultRepository::defaultCollaborators(home.paths(), keychain, defaults));
        vault.loadVaultState();
        return vault.passwords().size() + vault.apiKeys().size();
    };
    const qsizetype before = storedCount();

    const TerminalRun refused = onTerminal(applyLine, "y\n");
    EXPECT_TRUE(refused.out.contains(QStringLiteral("apply=5"))) << refused.out.toStdString();
    EXPECT_EQ(storedCount(), before);
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("/.kestrow")));
    QFile unchanged(project + QStringLiteral("/.env"));
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    EXPECT_EQ(unchanged.readAll(), env);
    unchanged.close();

    const TerminalRun applied = onTerminal(applyLine + QStringLiteral(R"(
set -a; . ./.env; set +a
printf 'sourced=[%s][%s]\n' "$DATABASE_URL" "$STRIPE_SECRET_KEY"
env -u DATABASE_URL -u STRIPE_SECRET_KEY kestrow workspace run -- env | grep -E '^(DATABASE_URL|STRIPE_SECRET_KEY)=' | sort | sed 's/^/run:/'
kestrow workspace init --apply-json ')") + selection +
                                           QStringLiteral(R"('; echo "again=$?"
)"));
    EXPECT_TRUE(applied.out.contains(QStringLiteral("apply=0"))) << applied.out.toStdString();
    EXPECT_EQ(applied.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << applied.out.toStdString();
    EXPECT_EQ(storedCount(), before + 2);
    QFile rewritten(project + QStringLiteral("/.env"));
    ASSERT_TRUE(rewritten.open(QIODevice::ReadOnly));
    EXPECT_EQ(rewritten.readAll(),
              QByteArray("# payments service\n"
                         "DATABASE_URL=kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments\r\n"
                         "STRIPE_SECRET_KEY=kestrow://api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Fpayments\n"
                         "PORT=8080\n"));
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
    EXPECT_EQ(rewritten.permissions() & modeBits, ownerAndGroupRead);
    EXPECT_TRUE(applied.out.contains(
        QStringLiteral("sourced=[kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments][kestrow://"
                       "api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Fpayments]")))
        << applied.out.toStdString();
    EXPECT_TRUE(applied.out.contains(QStringLiteral("run:DATABASE_URL=postgres://app:hunter2@db.internal/payments\n"
                                                    "run:STRIPE_SECRET_KEY=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n")))
        << applied.out.toStdString();
    EXPECT_TRUE(applied.out.contains(QStringLiteral("changed since the preview; refresh the preview")))
        << applied.out.toStdString();
    EXPECT_TRUE(applied.out.contains(QStringLiteral("again=1"))) << applied.out.toStdString();
    QFile rules(project + QStringLiteral("/CLAUDE.md"));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rules.readAll().startsWith("# Payments\n\n<!-- >>> Kestrow agent rules >>> -->\n"));
    QFile config(project + QStringLiteral("/.kestrow/workspace.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QJsonObject written = QJsonDocument::fromJson(config.readAll()).object();
    config.close();
    // The backup is named by its note's id, never by anything derived from the file's secrets.
    EXPECT_TRUE(json::parseUuid(
        written.value(QStringLiteral("kestrowBackups")).toObject().value(QStringLiteral(".env")).toString()));
    written.remove(QStringLiteral("kestrowBackups"));
    EXPECT_EQ(written,
              QJsonDocument::fromJson(
                  R"({"agents":{"rules":["claude-code"]},"guard":{"autoTabs":true},"managedEnvFiles":[".env"],)"
                  R"("schemaVersion":1,"workspace":{"kestrowFolder":"Workspaces/payments","name":"payments"}})")
                  .object());

    // Sync: a reference into another folder of the workspace is found by the bridge's lookup and
    // repaired to the item's own reference.
    const QByteArray stray = "OLD_DB=kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments%2Fold\n";
    QFile withStray(project + QStringLiteral("/.env"));
    ASSERT_TRUE(withStray.open(QIODevice::Append));
    withStray.write(stray);
    withStray.close();
    // The update plan asks the vault: the two stored items answer their references, the stray one
    // names a folder that holds no such item.
    const TerminalRun updatePlanned =
        onTerminal(QStringLiteral("cd src/payments && kestrow workspace update --plan-json --local-preview > "
                                  "../../update-plan.json; echo \"update=$?\""));
    EXPECT_TRUE(updatePlanned.out.contains(QStringLiteral("update=0"))) << updatePlanned.out.toStdString();
    QFile updatePlanFile(home.path() + QStringLiteral("/update-plan.json"));
    ASSERT_TRUE(updatePlanFile.open(QIODevice::ReadOnly));
    const WorkspaceSetupPlanPayload updatePlan = WorkspaceSetupPlanPayload::decode(updatePlanFile.readAll());
    EXPECT_TRUE(updatePlan.unverifiedReferences.isEmpty());
    ASSERT_EQ(updatePlan.missingReferences.size(), 1);
    EXPECT_EQ(updatePlan.missingReferences[0].item, QStringLiteral("DATABASE_URL"));
    EXPECT_EQ(updatePlan.missingReferences[0].folderPath, QStringLiteral("Workspaces/payments/old"));
    const TerminalRun reviewed = onTerminal(QStringLiteral(
        "cd src/payments && kestrow workspace sync --plan-json > ../../sync-plan.json; echo \"sync=$?\""));
    EXPECT_TRUE(reviewed.out.contains(QStringLiteral("sync=0"))) << reviewed.out.toStdString();
    QFile planFile(home.path() + QStringLiteral("/sync-plan.json"));
    ASSERT_TRUE(planFile.open(QIODevice::ReadOnly));
    const WorkspaceSyncPlanPayload syncPlan = WorkspaceSyncPlanPayload::decode(planFile.readAll());
    ASSERT_EQ(syncPlan.rows.size(), 3);
    EXPECT_EQ(syncPlan.rows[0].status, WorkspaceSyncStatus::satisfied);
    EXPECT_EQ(syncPlan.rows[1].status, WorkspaceSyncStatus::satisfied);
    EXPECT_EQ(syncPlan.rows[2].envName, QStringLiteral("OLD_DB"));
    EXPECT_EQ(syncPlan.rows[2].status, WorkspaceSyncStatus::configMismatch);
    EXPECT_EQ(syncPlan.rows[2].localReference,
              QStringLiteral("kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments"));
    const QString syncSelection =
        WorkspaceSelectionFile::create(runtime, QStringLiteral("kestrow-workspace-sync-selection-"),
                                       WorkspaceSyncSelectionPayload::fromPlan(syncPlan).encode());
    const TerminalRun repaired =
        onTerminal(QStringLiteral("cd src/payments && kestrow workspace sync --apply-json '%1'; echo \"apply=$?\"")
                       .arg(syncSelection));
    EXPECT_TRUE(repaired.out.contains(QStringLiteral("Changed 1 binding.\napply=0"))) << repaired.out.toStdString();
    const QByteArray repairedLine = "OLD_DB=kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments\n";

    // Reset: the dry run names the backup; the reset gives each rewritten line its value back and
    // keeps the lines added since.
    QFile edited(project + QStringLiteral("/.env"));
    ASSERT_TRUE(edited.open(QIODevice::Append));
    edited.write("ADDED_LATER=1\n");
    edited.close();
    QProcess dryRun;
    dryRun.setProcessEnvironment(environment());
    dryRun.setWorkingDirectory(project);
    dryRun.start(tool(), {QStringLiteral("workspace"), QStringLiteral("reset"), QStringLiteral("--dry-run")});
    ASSERT_TRUE(dryRun.waitForFinished(60'000));
    const WorkspaceResetPreviewSummary preview =
        WorkspaceResetPreviewSummary::parse(QString::fromUtf8(dryRun.readAllStandardOutput()));
    ASSERT_EQ(preview.sections.size(), 4);
    EXPECT_EQ(preview.sections[3].rows, QStringList{QStringLiteral(".env: restore from Kestrow scrape backup")});
    EXPECT_EQ(preview.sections[3].impact, QStringLiteral("restore original env values from backups"));
    const TerminalRun reset =
        onTerminal(QStringLiteral("cd src/payments && kestrow workspace reset --yes; echo \"reset=$?\""));
    EXPECT_TRUE(reset.out.contains(QStringLiteral("- .env: restore from Kestrow scrape backup")))
        << reset.out.toStdString();
    EXPECT_TRUE(reset.out.contains(QStringLiteral("reset=0"))) << reset.out.toStdString();
    EXPECT_EQ(reset.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << reset.out.toStdString();
    QFile restoredFile(project + QStringLiteral("/.env"));
    ASSERT_TRUE(restoredFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(restoredFile.readAll(), env + repairedLine + "ADDED_LATER=1\n");
    EXPECT_EQ(restoredFile.permissions() & modeBits, ownerAndGroupRead);
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("/.kestrow")));
}

// A key rotated in the `.env` after setup: the update plan finds the item already in the folder
// and offers to replace it. A refused approval changes nothing; an approved one stores the file's
// value in the existing item and keeps the value it replaced as a note the user can read back.
TEST_F(CliAgainstBridgeHostTest, AWorkspaceUpdateReplacesAnExistingSecretAndKeepsTheOldOne)
{
    const QByteArray oldKey = "sk_live_0ld0ld0ld0ld0ld0ld0ld0ld";
    const QByteArray newKey = "sk_live_n3wn3wn3wn3wn3wn3wn3wn3w";
    const QString project = QDir(home.path()).canonicalPath() + QStringLiteral("/src/rotate");
    QDir().mkpath(project);
    const auto writeEnv = [&](const QByteArray& bytes) {
        QFile file(project + QStringLiteral("/.env"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const auto readEnv = [&] {
        QFile file(project + QStringLiteral("/.env"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString runtime = home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // On the terminal, as the window's runs are, so the plan is checked against the vault's list.
    const auto planned = [&](const char* mode) {
        const TerminalRun run = onTerminal(
            QStringLiteral("cd src/rotate && kestrow workspace %1 --plan-json --local-preview > ../../rotate-plan.json")
                .arg(mode));
        QFile plan(home.path() + QStringLiteral("/rotate-plan.json"));
        EXPECT_TRUE(plan.open(QIODevice::ReadOnly)) << run.out.toStdString();
        return WorkspaceSetupPlanPayload::decode(plan.readAll());
    };
    // The vault as the application reads it: the key's secret and the notes of the backup folder.
    struct Stored {
        QByteArray key;
        QList<std::pair<QString, QByteArray>> backupNotes; // title, content
    };
    const auto stored = [this] {
        auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        auto defaults = std::make_shared<SettingsStore>(home.paths());
        VaultRepository vault(VaultRepository::defaultCollaborators(home.paths(), keychain, defaults));
        vault.loadVaultState();
        Stored result;
        for (const APIKeyMetadata& key : vault.apiKeys()) {
            if (key.name == QStringLiteral("STRIPE_SECRET_KEY"))
                result.key = vault.loadAPIKey(key).key;
        }
        for (const SecureNoteMetadata& note : vault.notes()) {
            if (note.folderPath == QStringLiteral("Kestrow Backups/Workspaces/rotate") &&
                note.title != QStringLiteral(".env"))
                result.backupNotes.append({note.title, vault.loadNote(note).content});
        }
        return result;
    };

    writeEnv("STRIPE_SECRET_KEY=" + oldKey + "\n");
    const QString initSelection = WorkspaceSelectionFile::create(
        runtime, QStringLiteral("kestrow-workspace-selection-"),
        WorkspaceSetupSelectionPayload::fromPlan(planned("init"), WorkspaceSetupWizardMode::initWorkspace).encode());
    const TerminalRun initialized =
        onTerminal(QStringLiteral("cd src/rotate && kestrow workspace init --apply-json '%1'; echo \"init=$?\"")
                       .arg(initSelection));
    ASSERT_TRUE(initialized.out.contains(QStringLiteral("init=0"))) << initialized.out.toStdString();
    ASSERT_EQ(stored().key, oldKey);

    // The file now holds the rotated key in place of its reference.
    const QByteArray rotated = "STRIPE_SECRET_KEY=" + newKey + "\n";
    writeEnv(rotated);
    const WorkspaceSetupPlanPayload plan = planned("update");
    ASSERT_EQ(plan.envFiles.size(), 1);
    ASSERT_EQ(plan.envFiles[0].reviewItems.size(), 1);
    const WorkspaceSetupPlanSecret& row = plan.envFiles[0].reviewItems[0];
    EXPECT_TRUE(row.hasConflict);
    EXPECT_EQ(row.action, WorkspaceSetupSecretAction::update);
    const QString selection = WorkspaceSelectionFile::create(
        runtime, QStringLiteral("kestrow-workspace-selection-"),
        WorkspaceSetupSelectionPayload::fromPlan(plan, WorkspaceSetupWizardMode::update).encode());
    const QString applyLine =
        QStringLiteral("cd src/rotate && kestrow workspace update --apply-json '%1'; echo \"apply=$?\"").arg(selection);

    const TerminalRun refused = onTerminal(applyLine, "y\n");
    EXPECT_TRUE(refused.out.contains(QStringLiteral("apply=5"))) << refused.out.toStdString();
    EXPECT_EQ(stored().key, oldKey);
    EXPECT_TRUE(stored().backupNotes.isEmpty());
    EXPECT_EQ(readEnv(), rotated);

    const TerminalRun applied = onTerminal(applyLine + QStringLiteral(R"(
env -u STRIPE_SECRET_KEY kestrow workspace run -- env | grep '^STRIPE_SECRET_KEY=' | sed 's/^/run:/'
)"));
    EXPECT_TRUE(applied.out.contains(QStringLiteral("apply=0"))) << applied.out.toStdString();
    EXPECT_EQ(applied.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << applied.out.toStdString();
    EXPECT_TRUE(applied.out.contains(QStringLiteral(
        "Replaced 1 existing secret; the value replaced is kept as note in Kestrow Backups/Workspaces/rotate.")))
        << applied.out.toStdString();
    EXPECT_TRUE(applied.out.contains(QStringLiteral("run:STRIPE_SECRET_KEY=") + QString::fromLatin1(newKey) + u'\n'))
        << applied.out.toStdString();
    EXPECT_FALSE(applied.out.contains(QString::fromLatin1(oldKey))) << applied.out.toStdString();
    EXPECT_EQ(readEnv(),
              QByteArray("STRIPE_SECRET_KEY=kestrow://api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Frotate\n"));
    const Stored after = stored();
    EXPECT_EQ(after.key, newKey);
    ASSERT_EQ(after.backupNotes.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^STRIPE_SECRET_KEY \(replaced \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)$)"))
            .match(after.backupNotes[0].first)
            .hasMatch())
        << after.backupNotes[0].first.toStdString();
    EXPECT_EQ(after.backupNotes[0].second, oldKey);

    // The user gets the old value back through the tool, by the note's name.
    const TerminalRun restored =
        onTerminal(QStringLiteral("kestrow get note '%1' --folder 'Kestrow Backups/Workspaces/rotate'")
                       .arg(after.backupNotes[0].first));
    EXPECT_TRUE(restored.out.contains(QString::fromLatin1(oldKey))) << restored.out.toStdString();
}

// A program that owns the terminal the tool runs on (it made the pseudo-terminal) answers every
// question there with "y": it meets the host's password prompt, and without the user's password
// its read is refused; the secret never appears.
TEST_F(CliAgainstBridgeHostTest, AProgramDrivingTheToolInAPtyCannotApproveItsOwnRead)
{
    const TerminalRun terminal =
        onTerminal(QStringLiteral("kestrow get password 'First API Password'; echo \"exit=$?\""), "y\n");
    EXPECT_EQ(terminal.out.count(QString::fromLatin1(kPasswordQuestion)), 3) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("kestrow: not approved\nkestrow: Access denied\nexit=5\n")))
        << terminal.out.toStdString();
    EXPECT_FALSE(terminal.out.contains(QString::fromUtf8(kSecret))) << terminal.out.toStdString();
    EXPECT_FALSE(auditLog().contains(QStringLiteral("\"approvedBy\":\"biometric\"")));
}

// A session belongs to the terminal that opened it. A process of that terminal's shell that
// left the terminal (setsid) has no terminal scope of its own: it rides on no session, whatever
// the token files hold, and with nobody to ask it is refused at once.
TEST_F(CliAgainstBridgeHostTest, AProcessThatLeftTheTerminalRidesOnNoSessionOfIt)
{
    const TerminalRun terminal = onTerminal(QStringLiteral(
        "kestrow unlock >/dev/null && setsid kestrow get password 'First API Password' </dev/null; echo \"exit=$?\"; "
        "kestrow get password 'First API Password'"));
    EXPECT_EQ(terminal.out.count(QString::fromLatin1(kPasswordQuestion)), 1) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral(
        "kestrow: Access denied: there is no display or terminal to ask for your approval on\nexit=5\n")))
        << terminal.out.toStdString();
    // The terminal itself still reads on its session, without a second question.
    EXPECT_EQ(terminal.out.count(QString::fromUtf8(kSecret)), 1) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.endsWith(QString::fromUtf8(kSecret) + QLatin1Char('\n'))) << terminal.out.toStdString();
}

// A FIFO no one writes into, or a huge sparse file, put where the vault snapshot belongs: a
// secret read that looks at the snapshot refuses the file at once and goes on without it, and
// the host answers the next tool meanwhile.
TEST_F(CliAgainstBridgeHostTest, APlantedSnapshotIsRefusedAndNeverStallsTheHost)
{
    const QString snapshot = VaultCLIMetadataSnapshotStore(home.paths()).filePath();
    const QByteArray native = QFile::encodeName(snapshot);
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); }},
        {"a 512 MiB sparse file",
         [&] {
             const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, off_t(512) << 20), 0);
             ::close(fd);
         }},
    };
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        QFile::remove(snapshot);
        planted.plant();
        const auto read = startTool({"get", "password", kPasswordName}, environment());
        // Status asks while the host reads the planted file, if it ever holds it open for long.
        (void)QTest::qWaitFor([&] { return hostHasOpen(snapshot) || read->state() != QProcess::Running; }, 5'000);
        const ToolRun status = run({"status"});
        EXPECT_EQ(status.status, 0) << status.err.toStdString();
        EXPECT_TRUE(status.out.startsWith(QStringLiteral("Bridge: running"))) << status.out.toStdString();
        // The read itself was answered: the item found without the snapshot, and declined here.
        // The waits above run the event loop, which may already have seen the read end.
        ASSERT_TRUE(read->state() == QProcess::NotRunning || read->waitForFinished(60'000))
            << "the secret read was never answered";
        EXPECT_EQ(read->exitCode(), 5) << read->readAllStandardError().toStdString();
        EXPECT_EQ(read->readAllStandardOutput(), QByteArray());
    }
}

// Sixteen programs of the user's, each the real tool with a library loaded into it, hold the
// sixteen connections one process may have, idle: the table is full, and the user's own status
// is still answered, in place of the connection idle the longest.
TEST_F(CliAgainstBridgeHostTest, SixteenToolsHoldingSixteenIdleConnectionsEachLeaveStatusAnswered)
{
    QProcessEnvironment holding = environment();
    holding.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTROW_HOLD_CONNECTIONS_PATH));
    holding.insert(QStringLiteral("KESTROW_HOLD_SOCKET"), home.paths().kestrowDir() + QStringLiteral("/bridge.sock"));
    holding.insert(QStringLiteral("KESTROW_HOLD_COUNT"), QStringLiteral("16"));
    holding.insert(QStringLiteral("KESTROW_HOLD_HELLO"),
                   QString::fromLatin1(FrameWriter::encode(encodeRpcMessage(RpcHello{1, false})).toHex()));
    // The library comes before the sanitizer's runtime in the tool's library list.
    holding.insert(QStringLiteral("ASAN_OPTIONS"),
                   holding.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    std::vector<std::unique_ptr<QProcess>> holders;
    for (int i = 0; i < 16; ++i) {
        auto holder = std::make_unique<QProcess>();
        holder->setProcessEnvironment(holding);
        holder->start(tool(), {QStringLiteral("status")});
        ASSERT_TRUE(holder->waitForStarted(10'000));
        holders.push_back(std::move(holder));
    }
    int held = 0;
    for (auto& holder : holders) {
        while (!holder->canReadLine() && holder->waitForReadyRead(60'000)) {}
        const QByteArray line = holder->readLine().trimmed();
        ASSERT_TRUE(line.startsWith("held ")) << line.toStdString();
        held += line.sliced(5).toInt();
    }
    EXPECT_EQ(held, 256);

    const ToolRun status = run({"status"});
    EXPECT_EQ(status.status, 0) << status.err.toStdString();
    EXPECT_EQ(status.out, QStringLiteral("Bridge: running (protocol 1, Kestrow 0.1.0)\nSession: none\n"));
    for (auto& holder : holders) {
        holder->closeWriteChannel();
        EXPECT_TRUE(holder->waitForFinished(30'000));
    }
}

// After the host has served reads, an unlock on a terminal and the audit check, and the SSH agent
// has listed its keys, every file the roles keep in the home is 0600 and every directory 0700.
TEST_F(CliAgainstBridgeHostTest, EveryFileTheRolesCreateIsPrivate)
{
    run({"get", "password", kPasswordName});
    const TerminalRun terminal = onTerminal(QStringLiteral("kestrow unlock && kestrow list passwords && kestrow lock"));
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    EXPECT_EQ(run({"audit", "verify"}).status, 0);

    const QString agentSocket = home.paths().kestrowDir() + QStringLiteral("/agent.sock");
    const int socket = listeningSocket(agentSocket);
    ASSERT_GE(socket, 0);
    ActivatedService agent(home, m_root + QStringLiteral("/bin/Kestrow"), QStringLiteral("ssh-agent"),
                           QStringLiteral("Listener"), socket);
    ASSERT_TRUE(agent.process().waitForStarted(10'000));
    ::close(socket);
    QProcess sshAdd;
    QProcessEnvironment sshEnvironment = home.environment();
    sshEnvironment.insert(QStringLiteral("SSH_AUTH_SOCK"), agentSocket);
    sshAdd.setProcessEnvironment(sshEnvironment);
    sshAdd.start(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-L")});
    ASSERT_TRUE(sshAdd.waitForFinished(60'000));
    EXPECT_EQ(sshAdd.exitCode(), 1) << "an empty agent answers that it has no identities";

    // The install tree is the test's copy, and the sockets stand in for the service manager's.
    QStringList wide;
    QDirIterator entries(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (path.startsWith(m_root + QLatin1Char('/')) || path == m_root ||
            path == home.path() + QStringLiteral("/opt"))
            continue;
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        if (S_ISSOCK(info.st_mode))
            continue;
        const mode_t expected = S_ISDIR(info.st_mode) ? 0700 : 0600;
        if ((info.st_mode & 07777) != expected || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
            wide.append(QStringLiteral("%1 %2").arg(info.st_mode & 07777, 0, 8).arg(path.sliced(home.path().size())));
    }
    EXPECT_TRUE(wide.isEmpty()) << wide.join(u'\n').toStdString();
}

// What a program of the user's can do against the boundary without the user: it runs as the
// user, can write every file of the user's and start the tool, but holds no ptrace rights over
// the host (which is non-dumpable) and does not know the user's password.

// It writes a credential of its own into the tool's 0600 credentials file, for this machine's
// id, and presents it. The host approved no such credential: get and exec are refused as not
// authorized, nothing is served, and the attempt is in the audit log.
TEST_F(CliAgainstBridgeHostTest, AnAutomationCredentialPlantedInTheToolsFileIsRefusedAndLogged)
{
    QFile machine(home.paths().kestrowDir() + QStringLiteral("/machine.json"));
    ASSERT_TRUE(machine.open(QIODevice::ReadOnly)) << "the tool writes the machine id before its first request";
    const QString machineId =
        QJsonDocument::fromJson(machine.readAll()).object().value(QStringLiteral("machineId")).toString();
    ASSERT_FALSE(machineId.isEmpty());
    const QString id = QStringLiteral("0E4A7C1D-2B3F-4A5E-9C8D-7F6E5D4C3B2A");
    const QByteArray planted = QStringLiteral(R"([{"id":"%1","name":"planted","expiresAt":"2099-01-01T00:00:00Z",)"
                                              R"("createdAt":"2026-01-01T00:00:00Z","machineId":"%2",)"
                                              R"("allowedCommands":["get","exec"]}])")
                                   .arg(id, machineId)
                                   .toUtf8();
    QFile credentials(home.paths().kestrowDir() + QStringLiteral("/access-credentials.json"));
    ASSERT_TRUE(credentials.open(QIODevice::WriteOnly));
    ASSERT_EQ(credentials.write(planted), planted.size());
    credentials.close();
    ASSERT_TRUE(credentials.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QProcessEnvironment presenting = environment();
    presenting.insert(QStringLiteral("KESTROW_ACCESS_CREDENTIAL"), id);
    const QList<QStringList> attempts{
        {QStringLiteral("get"), QStringLiteral("password"), kPasswordName},
        {QStringLiteral("exec"), QStringLiteral("password"), kPasswordName, QStringLiteral("--shell"),
         QStringLiteral("printf '%s' \"$First_API_Password\"")},
    };
    for (const QStringList& arguments : attempts) {
        SCOPED_TRACE(arguments.first().toStdString());
        const auto attempt = startTool(arguments, presenting);
        ASSERT_TRUE(attempt->waitForFinished(60'000));
        EXPECT_EQ(attempt->exitCode(), 5) << "refused as not authorized";
        EXPECT_EQ(attempt->readAllStandardOutput(), QByteArray());
        EXPECT_EQ(QString::fromUtf8(attempt->readAllStandardError()),
                  QStringLiteral("kestrow: Automation credential was not approved in Kestrow, or was changed since. "
                                 "Recreate the credential.\n"));
    }
    const QString log = auditLog();
    EXPECT_FALSE(log.contains(QStringLiteral("\"approvedBy\":\"automation\""))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("\"approvedBy\":\"denied:automation-not-approved\"")), 2) << log.toStdString();
    EXPECT_FALSE(log.contains(id, Qt::CaseInsensitive)) << "the presented id is a bearer secret";
}

// The user's Ctrl-C at the host's password prompt ends the tool; the host, left with a PAM
// conversation nobody answers, ends it and keeps serving. Fifty abandoned prompts, then one
// answered: the read is served and the host is still running (the sanitizers watch it all).
TEST_F(CliAgainstBridgeHostTest, FiftyPromptsAbandonedWithCtrlCLeaveTheHostAnsweringTheNext)
{
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const TerminalRun abandoned =
            runOnTerminal(tool(), {QStringLiteral("get"), QStringLiteral("password"), kPasswordName}, environment(),
                          home.path(), QByteArrayLiteral("\x03"), kPasswordQuestion);
        ASSERT_TRUE(abandoned.out.contains(QString::fromUtf8(kPasswordQuestion))) << abandoned.out.toStdString();
        ASSERT_FALSE(abandoned.out.contains(QString::fromUtf8(kSecret)));
        ASSERT_EQ(m_host->process().state(), QProcess::Running) << abandoned.out.toStdString();
    }
    const TerminalRun approved = onTerminal(QStringLiteral("kestrow get password 'First API Password'"));
    EXPECT_EQ(approved.status, 0) << approved.out.toStdString();
    EXPECT_TRUE(approved.out.endsWith(QString::fromUtf8(kSecret) + QLatin1Char('\n'))) << approved.out.toStdString();
    EXPECT_EQ(run({"status"}).status, 0);
}

// It puts a FIFO, then a 10 GB sparse file, at the settings path while the host runs. The host
// reads neither (it would wait on the FIFO for a writer, and read the sparse file whole): a get
// is answered and declined as without settings, status answers beside it, and the host stays.
TEST_F(CliAgainstBridgeHostTest, APlantedFifoOrHugeFileAtTheSettingsPathNeverStallsTheHost)
{
    const QString settings = home.paths().configDir() + QStringLiteral("/app.kestrow.conf");
    const QByteArray native = QFile::encodeName(settings);
    const std::vector<std::pair<const char*, std::function<bool()>>> plants{
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"sparse 10 GB",
         [&] {
             const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
             const bool ok = fd >= 0 && ::ftruncate(fd, 10LL * 1024 * 1024 * 1024) == 0;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         }},
    };
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        ::unlink(native.constData());
        ASSERT_TRUE(plant());
        const auto read = startTool({"get", "password", kPasswordName}, environment());
        const ToolRun status = run({"status"});
        EXPECT_EQ(status.status, 0) << status.err.toStdString();
        EXPECT_TRUE(status.out.startsWith(QStringLiteral("Bridge: running"))) << status.out.toStdString();
        ASSERT_TRUE(read->waitForFinished(60'000)) << "the secret read was never answered";
        EXPECT_EQ(read->exitCode(), 5) << read->readAllStandardError().toStdString();
        EXPECT_EQ(read->readAllStandardOutput(), QByteArray());
        ASSERT_EQ(m_host->process().state(), QProcess::Running);
    }
    ::unlink(native.constData());
}

// It deletes the audit log, its head file and the keychain's anchor row together, after two
// served reads, and asks for a verification; then it puts back older copies of all three. The
// head the host keeps beside the master key, in the Secret Service, is out of its reach that way:
// neither verifies.
TEST_F(CliAgainstBridgeHostTest, TheAuditLogItsHeadAndItsAnchorDeletedOrRolledBackTogetherDoNotVerify)
{
    if (qEnvironmentVariableIsSet("KESTROW_TEST_NO_KEYRING") || qEnvironmentVariableIsSet("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "needs the private keyring of scripts/test";
    const QString log = home.paths().dataDir() + QStringLiteral("/bridge_audit.log");
    const QString head = log + QStringLiteral(".head");
    SqliteKeychain keychain(home.paths(), SqliteKeychain::defaultOptions());
    KeychainQuery anchor;
    anchor.service = QStringLiteral("com.kestrow.audit.hmac-key");
    anchor.account = QStringLiteral("audit-chain-anchor:") + log;
    anchor.keychain = KeychainNamespace::dataProtection;
    struct Copies {
        std::optional<QByteArray> log, head, anchor;
    };
    const auto read = [](const QString& path) -> std::optional<QByteArray> {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(file.readAll()) : std::nullopt;
    };
    const auto take = [&] {
        const KeychainCopyResult found = keychain.copyMatching(anchor, {true, false}, KeychainMatchLimit::one);
        return Copies{read(log), read(head), found.status == errSecSuccess ? found.matches.front().data : std::nullopt};
    };
    const auto putBack = [&](const Copies& copies) {
        for (const auto& [path, bytes] : {std::pair{log, copies.log}, std::pair{head, copies.head}}) {
            QFile::remove(path);
            if (bytes) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(*bytes);
                file.close();
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            }
        }
        keychain.remove(anchor);
        if (copies.anchor) {
            KeychainItem item;
            item.identity = {*anchor.service, *anchor.account, QString(), false, KeychainNamespace::dataProtection};
            item.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
            item.data = *copies.anchor;
            ASSERT_EQ(keychain.add(item), errSecSuccess);
        }
    };

    const TerminalRun first = onTerminal(QStringLiteral("kestrow get password 'First API Password'"));
    ASSERT_EQ(first.status, 0) << first.out.toStdString();
    const Copies older = take();
    ASSERT_TRUE(older.log && older.head && older.anchor);
    const TerminalRun more = onTerminal(QStringLiteral("kestrow get password 'First API Password' && "
                                                       "kestrow get password 'First API Password'"));
    ASSERT_EQ(more.status, 0) << more.out.toStdString();
    ToolRun verified = run({"audit", "verify"});
    ASSERT_EQ(verified.status, 0) << verified.out.toStdString() << verified.err.toStdString();

    putBack(Copies{});
    verified = run({"audit", "verify"});
    EXPECT_NE(verified.status, 0) << verified.out.toStdString();
    EXPECT_FALSE(verified.out.startsWith(QStringLiteral("valid"))) << verified.out.toStdString();

    putBack(older);
    verified = run({"audit", "verify"});
    EXPECT_NE(verified.status, 0) << verified.out.toStdString();
}

} // namespace
