// The real `kestrow` tool against the real bridge role, for what reaches the host only through
// its wiring: the authenticator accounts a user added (listed, and their codes next to
// oathtool's), and a coding agent's run, which asks the host for a grant before it reads and is
// approved in the host's own dialog on an X server, with PAM answered by pam_wrapper, or on the
// paired phone peer through a WebDAV collection.
#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardToolRuns.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"
#include "platform/SettingsStore.h"
#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"
#include "remote/RemoteApprovalIdentityStore.h"
#include "remote/RemoteApprovalProtocol.h"
#include "remote/service/RemoteApprovalAccountSettings.h"
#include "remote/service/RemoteApprovalDecisionSigning.h"
#include "remote/service/RemoteApprovalService.h"
#include "remote/tests/RemoteApprovalPeers.h"
#include "remote/transport/RemoteApprovalCloudTransport.h"
#include "remote/transport/RemoteApprovalWebDAVPasswordStore.h"
#include "remote/transport/RemoteApprovalWebDAVStore.h"

#include "testing/AccessibilityTree.h"
#include "testing/ApacheDavServer.h"

#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include <pwd.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QByteArray kDeploySecret = QByteArrayLiteral("deploy-s3cr3t 'q' $HOME");
const QByteArray kOtherSecret = QByteArrayLiteral("other-s3cr3t");
// RFC 6238's seed, "12345678901234567890", in Base32.
const QByteArray kSeed = QByteArrayLiteral("12345678901234567890");
const QString kSeedBase32 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

struct ProgramRun {
    int status = -1;
    QString out;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(30'000))
        process.kill();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

// A vault with two passwords in two folders and one authenticator account, the host started from
// a copied install tree on a handed-over socket, and the tool beside it.
class RealHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        seed();
        m_root = home.path() + QStringLiteral("/opt/kestrow");
        ASSERT_TRUE(kestrow::testing::makeInstallTree(m_root, QStringLiteral(KESTROW_EXECUTABLE_PATH),
                                                      QStringLiteral(KESTROW_CLI_PATH)));
        ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
    }

    void TearDown() override
    {
        if (m_host) {
            EXPECT_EQ(m_host->process().state(), QProcess::Running) << "the host must survive every run of the tool";
        }
        m_host.reset();
    }

    void seed()
    {
        auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        auto defaults = std::make_shared<SettingsStore>(home.paths());
        defaults->setValue(QStringLiteral("cliSessionTTL"), 300);
        defaults->sync();
        VaultRepository vault(VaultRepository::defaultCollaborators(home.paths(), keychain, defaults));
        const QDateTime created = QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC); // 2026-03-01T12:00:00Z
        const struct {
            const char* name;
            QByteArray secret;
            const char* folder;
        } passwords[] = {{"Deploy Token", kDeploySecret, "Work"}, {"Other Secret", kOtherSecret, "Personal"}};
        for (const auto& row : passwords) {
            PasswordItem item;
            item.id = QUuid::createUuid();
            item.name = QString::fromLatin1(row.name);
            item.username = QStringLiteral("me");
            item.password = row.secret;
            item.folderPath = QString::fromLatin1(row.folder);
            item.createdAt = item.modifiedAt = created;
            vault.addPassword(PasswordItem::make(item));
        }
        // The account as the window adds one: through the account repository.
        auto accounts = std::make_shared<AccountKeychainStore>(keychain, KeychainSyncSettings::policy(defaults));
        AccountRepository repository(
            {accounts, std::make_shared<AccountMetadataStore>(accounts), {}, nullptr, nullptr});
        repository.loadState();
        Account account;
        account.id = QUuid::createUuid();
        account.issuer = QStringLiteral("Forge");
        account.label = QStringLiteral("dev@example.com");
        account.secret = kSeed;
        account.createdAt = account.lastUsed = created;
        repository.addAccount(account);
    }

    void startHost(QProcessEnvironment environment)
    {
        const int socket = listeningSocket(home.paths().kestrowDir() + QStringLiteral("/bridge.sock"));
        ASSERT_GE(socket, 0);
        m_host = std::make_unique<ActivatedService>(std::move(environment), m_root + QStringLiteral("/bin/Kestrow"),
                                                    QStringLiteral("bridge"), QStringLiteral("Bridge"), socket);
        ASSERT_TRUE(m_host->process().waitForStarted(10'000));
        ::close(socket);
        // A sanitized host needs a few seconds before it answers.
        const bool answered = QTest::qWaitFor(
            [this] {
                QProcess status;
                status.setProcessEnvironment(toolEnvironment());
                status.setChildProcessModifier([] { ::setsid(); });
                status.start(m_root + QStringLiteral("/libexec/kestrow"), {QStringLiteral("status")});
                return status.waitForFinished(30'000) && status.exitCode() == 0;
            },
            60'000);
        if (!answered)
            FAIL() << "the host never answered";
    }

    QProcessEnvironment toolEnvironment() const
    {
        QProcessEnvironment env = home.environment();
        for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY",
                                 "KESTROW_ACCESS_CREDENTIAL", "KESTROW_AGENT_PLATFORM", "LD_PRELOAD"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PATH"), m_root + QStringLiteral("/libexec:/usr/bin:/bin"));
        return env;
    }

    TempHome home;
    QString m_root;
    std::unique_ptr<ActivatedService> m_host;
};

// A host without a display, which asks on the caller's terminal through the test's PAM stack.
class AccountsAgainstBridgeHostTest : public RealHostTest {
protected:
    void startTerminalHost()
    {
        ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing";
        QProcessEnvironment host = m_pam.environment(home.environment());
        host.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        host.remove(QStringLiteral("DISPLAY"));
        host.remove(QStringLiteral("WAYLAND_DISPLAY"));
        startHost(host);
    }

    PamWrapper m_pam;
};

// The host's question after the sentence that says whose password it wants, and the answer.
const QByteArray kHostQuestion = QByteArrayLiteral("command-line request.\nPassword: ");
const QByteArray kTypedPassword = QByteArray(PamWrapper::kPassword) + '\n';

// The account added through the repository is listed and its code is oathtool's for the same
// seed (the code of the window before or after the read, should it turn in between).
TEST_F(AccountsAgainstBridgeHostTest, ListShowsTheAccountAndItsCodeIsOathtools)
{
    startTerminalHost();
    const ProgramRun before =
        runProgram(QStringLiteral("oathtool"), {QStringLiteral("--totp"), QStringLiteral("-b"), kSeedBase32});
    ASSERT_EQ(before.status, 0) << "oathtool is installed by scripts/install-deps";
    const TerminalRun terminal = runOnTerminal(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kestrow list otp && kestrow get otp Forge")},
        toolEnvironment(), home.path(), kTypedPassword, kHostQuestion);
    const ProgramRun after =
        runProgram(QStringLiteral("oathtool"), {QStringLiteral("--totp"), QStringLiteral("-b"), kSeedBase32});
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    EXPECT_TRUE(
        terminal.out.contains(QStringLiteral("KIND  NAME   FOLDER  DETAIL\notp   Forge  -       dev@example.com\n")))
        << terminal.out.toStdString();
    const QRegularExpressionMatch code = QRegularExpression(QStringLiteral("\n(\\d{6})\n$")).match(terminal.out);
    ASSERT_TRUE(code.hasMatch()) << terminal.out.toStdString();
    EXPECT_TRUE(code.captured(1) == before.out.trimmed() || code.captured(1) == after.out.trimmed())
        << code.captured(1).toStdString() << " vs oathtool " << before.out.trimmed().toStdString() << "/"
        << after.out.trimmed().toStdString();
}

// The accounts leave only sealed, in a private file of the user's choosing that is never
// replaced.
TEST_F(AccountsAgainstBridgeHostTest, AnExportIsSealedInAPrivateFileThatIsNeverReplaced)
{
    startTerminalHost();
    const TerminalRun terminal =
        runOnTerminal(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral(R"(
printf 'export pass\n' | kestrow export accounts --output accounts.kestrow; echo "export=$?"
printf 'export pass\n' | kestrow export accounts --output accounts.kestrow; echo "again=$?"
)")},
                      toolEnvironment(), home.path(), kTypedPassword, kHostQuestion, std::chrono::seconds(240));
    EXPECT_EQ(terminal.status, 0) << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(
        QStringLiteral("kestrow: Allow CLI to export all 2FA accounts\nEnter the login password of ")))
        << terminal.out.toStdString();
    EXPECT_TRUE(terminal.out.contains(QStringLiteral("Exported the accounts, sealed with your password, to "
                                                     "accounts.kestrow\nexport=0\n")))
        << terminal.out.toStdString();
    EXPECT_TRUE(
        terminal.out.contains(QStringLiteral("kestrow: accounts.kestrow already exists; name a new file\nagain=1\n")))
        << terminal.out.toStdString();
    QFile file(home.path() + QStringLiteral("/accounts.kestrow"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner); // 0600
    const QByteArray sealed = file.readAll();
    EXPECT_TRUE(sealed.contains("\"format\" : \"kestrow-encrypted-export\"")) << sealed.toStdString();
    for (const QByteArray& clear :
         {QByteArrayLiteral("Forge"), QByteArrayLiteral("dev@example.com"), kSeedBase32.toLatin1()}) {
        EXPECT_FALSE(sealed.contains(clear)) << clear.toStdString();
    }
}

// Remote approval set up as the settings window leaves it: the WebDAV account of an Apache
// httpd with mod_dav on loopback in the settings and the keychain, and this computer paired with
// the phone peer through it. The host has no display and the agent no terminal, so only the
// phone can approve.
class AgentRemoteApprovalTest : public AccountsAgainstBridgeHostTest {
protected:
    void SetUp() override
    {
        const QString reason = ApacheDavServer::unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        AccountsAgainstBridgeHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(m_server.start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(pair());
        ASSERT_NO_FATAL_FAILURE(startTerminalHost());
        // A program named like a coding agent: a copy of bash called claude.
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/bash"), home.path() + QStringLiteral("/claude")));
    }

    std::shared_ptr<RemoteApprovalWebDAVStore> records() const
    {
        const RemoteApprovalWebDAVAccount account{m_server.rootUrl(), QString::fromLatin1(ApacheDavServer::kUserName)};
        return RemoteApprovalWebDAVStore::create(
            account, [] { return std::optional(QString::fromLatin1(ApacheDavServer::kPassword)); });
    }

    // The account saved, then the pairing made by a service of this computer's over the host's
    // keychain, as the window's section makes one: the QR text read by the phone, the code
    // compared, the confirmation, the phone's commit.
    void pair()
    {
        const auto run = &remote::RemoteApprovalPeers::run;
        auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        auto settings = std::make_shared<SettingsStore>(home.paths());
        RemoteApprovalAccountSettings::save(*settings,
                                            {m_server.rootUrl(), QString::fromLatin1(ApacheDavServer::kUserName)});
        settings->sync();
        RemoteApprovalWebDAVPasswordStore(keychain).savePassword(QString::fromLatin1(ApacheDavServer::kPassword));

        auto mac = RemoteApprovalService::create(
            RemoteApprovalRole::mac, std::make_shared<RemoteApprovalCloudTransport>(records()),
            std::make_shared<RemoteApprovalIdentityStore>(keychain), nullptr,
            RemoteApprovalProtocol::defaultNowMilliseconds, QStringLiteral("build-host"));
        m_phone = RemoteApprovalService::create(
            RemoteApprovalRole::iPhone, std::make_shared<RemoteApprovalCloudTransport>(records()),
            std::make_shared<RemoteApprovalIdentityStore>(std::make_shared<MemoryKeychain>()),
            RemoteApprovalKeyDecisionSigner::generate(), RemoteApprovalProtocol::defaultNowMilliseconds,
            QStringLiteral("Dana's Phone"));
        ASSERT_FALSE(run([&](auto done) { mac->beginMacPairing(done); }));
        const RemoteApprovalSnapshot begun = mac->snapshot();
        const auto* challenge = std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&begun.pairing.value());
        ASSERT_TRUE(challenge);
        const QString qrPayload = challenge->qrPayload;
        ASSERT_FALSE(run([&](auto done) { m_phone->beginPhonePairing(qrPayload, done); }));
        ASSERT_FALSE(run([&](auto done) { mac->pollMacPairing(done); }));
        const RemoteApprovalSnapshot macShows = mac->snapshot();
        const RemoteApprovalSnapshot phoneShows = m_phone->snapshot();
        const auto* macCode = std::get_if<RemoteApprovalPairingStatus::Verification>(&macShows.pairing.value());
        const auto* phoneCode = std::get_if<RemoteApprovalPairingStatus::Verification>(&phoneShows.pairing.value());
        ASSERT_TRUE(macCode && phoneCode);
        ASSERT_EQ(macCode->code, phoneCode->code);
        ASSERT_FALSE(run([&](auto done) { mac->confirmMacPairing(done); }));
        ASSERT_FALSE(run([&](auto done) { m_phone->pollPhonePairing(done); }));
        ASSERT_FALSE(run([&](auto done) { mac->pollMacPairing(done); }));
        ASSERT_TRUE(std::holds_alternative<RemoteApprovalPairingStatus::Paired>(mac->snapshot().pairing.value()));
        ASSERT_TRUE(std::holds_alternative<RemoteApprovalPairingStatus::Paired>(m_phone->snapshot().pairing.value()));
    }

    // Runs the agent's script on a terminal of its own while the phone looks at the collection for pending requests
    // every half second, as a phone polling it does, and answers each: approved for an item of the folder "Work", refused
    // for any other.
    TerminalRun runAgentWhileThePhoneAnswers(const QString& script)
    {
        QProcessEnvironment environment = toolEnvironment();
        environment.insert(QStringLiteral("DEPLOY"), QStringLiteral("kestrow://password/Deploy%20Token/password"));
        TerminalRun agent;
        std::atomic<bool> ended = false;
        std::thread terminal([&] {
            agent = runOnTerminal(home.path() + QStringLiteral("/claude"), {QStringLiteral("-c"), script}, environment,
                                  home.path(), TerminalAnswers{}, std::chrono::seconds(240));
            ended = true;
        });
        bool looking = false;
        QElapsedTimer sinceLook;
        sinceLook.start();
        const bool finished = QTest::qWaitFor(
            [&] {
                if (!looking && sinceLook.elapsed() >= 500) {
                    looking = true;
                    m_phone->answerPendingApprovals(
                        [this](const RemoteJITApprovalRequest& request) {
                            m_asked.append(request);
                            const auto& items = request.descriptor.normalizedInput.requestedItems;
                            const bool work =
                                !items.isEmpty() && std::all_of(items.begin(), items.end(), [](const auto& item) {
                                    return item.folderPath == QStringLiteral("Work");
                                });
                            return std::optional(work ? RemoteJITApprovalDecisionValue::approve
                                                      : RemoteJITApprovalDecisionValue::deny);
                        },
                        [&looking, &sinceLook](std::exception_ptr) {
                            looking = false;
                            sinceLook.restart();
                        });
                }
                return ended.load();
            },
            250'000);
        terminal.join();
        // The answer in flight ends before the state it writes to goes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !looking; }, 30'000));
        EXPECT_TRUE(finished);
        return agent;
    }

    ApacheDavServer m_server;
    std::shared_ptr<RemoteApprovalService> m_phone;
    QList<RemoteJITApprovalRequest> m_asked;
};

// The agent's first exec is approved on the phone and gets its grant: the secret reaches the
// command, and the second exec is served by that grant without asking the phone again. An item of
// another folder is asked on the phone too, and the phone's refusal ends the run with the host's
// text and exit 4 before the command starts.
TEST_F(AgentRemoteApprovalTest, ThePhoneApprovesTheAgentsGrantAndItsRefusalRunsNothing)
{
    // The agent runs in the user's terminal session and runs its commands on pipes, as a coding
    // agent does: the tool sees no terminal on its streams, and the host the session it is in.
    const TerminalRun agent = runAgentWhileThePhoneAnswers(
        QStringLiteral("kestrow exec -- /usr/bin/env </dev/null 2>&1 | grep '^DEPLOY='; echo \"first=$?\"\n"
                       "kestrow exec -- /usr/bin/env </dev/null 2>&1 | grep '^DEPLOY='; echo \"second=$?\"\n"
                       "DEPLOY='kestrow://password/Other%20Secret/password' kestrow exec -- /usr/bin/touch ran-refused "
                       "</dev/null 2>&1 | cat\n"
                       "echo \"third=${PIPESTATUS[0]}\"\n"));
    const QString& output = agent.out;
    EXPECT_EQ(agent.status, 0) << output.toStdString();
    EXPECT_TRUE(
        output.contains(QStringLiteral("DEPLOY=") + QString::fromUtf8(kDeploySecret) + QStringLiteral("\nfirst=0\n")))
        << output.toStdString();
    EXPECT_TRUE(
        output.contains(QStringLiteral("DEPLOY=") + QString::fromUtf8(kDeploySecret) + QStringLiteral("\nsecond=0\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("kestrow: Access denied\nthird=4\n"))) << output.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/ran-refused")));
    EXPECT_FALSE(output.contains(QString::fromUtf8(kOtherSecret)));
    // Asked once per folder: the grant covers the second run.
    ASSERT_EQ(m_asked.size(), 2) << output.toStdString();
    EXPECT_EQ(m_asked[0].descriptor.normalizedInput.requestedItems.value(0).folderPath, QStringLiteral("Work"));
    EXPECT_EQ(m_asked[1].descriptor.normalizedInput.requestedItems.value(0).folderPath, QStringLiteral("Personal"));

    // The grant stored is the one the phone approved, for the item that was asked for.
    QFile grants(home.paths().dataHome() + QStringLiteral("/Kestrow/agent-jit-grants.json"));
    ASSERT_TRUE(grants.open(QIODevice::ReadOnly));
    const QByteArray stored = grants.readAll();
    EXPECT_TRUE(stored.contains("\"Deploy Token\"")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("\"Other Secret\"")) << stored.toStdString();
}

// Runs under Xvfb only (the AgentPreflight.UnderXvfb test): the host shows its approval dialog
// on that display, and the test types into it with xdotool as a user would.
class AgentPreflightUnderXvfb : public RealHostTest {
protected:
    void SetUp() override
    {
        if (qgetenv("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X server (the AgentPreflight.UnderXvfb test runs it)";
        RealHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing";
        // The dialog asks the login password of the user the host runs as, through the PAM
        // service it finds installed.
        const passwd* user = ::getpwuid(::getuid());
        ASSERT_NE(user, nullptr);
        for (const char* service : {"kestrow", "login"})
            ASSERT_TRUE(m_pam.allow(QString::fromLatin1(service), QString::fromLocal8Bit(user->pw_name)));
        QProcessEnvironment host = m_pam.environment(home.environment());
        host.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Its windows are read over AT-SPI as a screen reader reads them.
        host.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // libxkbcommon hands strndup names that are not NUL-terminated within the length it gives.
        host.insert(QStringLiteral("ASAN_OPTIONS"),
                    host.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
        startHost(host);
        // A program named like a coding agent: a copy of bash called claude.
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/bash"), home.path() + QStringLiteral("/claude")));
    }

    // The visible windows titled as the host's approval dialog, by X id.
    static QStringList dialogs()
    {
        const ProgramRun found = runProgram(QStringLiteral("xdotool"),
                                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^Authentication Required$")});
        return found.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Answers the next dialog with `keys` typed into it (then Return), or with Escape.
    void answerDialog(QProcess& agent, QString& output, const std::optional<QString>& typed)
    {
        QElapsedTimer waited;
        waited.start();
        QStringList windows;
        while ((windows = dialogs()).isEmpty() && waited.elapsed() < 90'000) {
            agent.waitForReadyRead(200);
            output += QString::fromUtf8(agent.readAllStandardOutput());
        }
        ASSERT_FALSE(windows.isEmpty()) << "no approval dialog came up; the agent wrote: " << output.toStdString();
        const QString window = windows.first();
        const std::optional<AccessibilityTree> tree = AccessibilityTree::connect();
        const qint64 host = m_host->process().processId();
        // The answer field takes keys once PAM has asked its question and the field is enabled
        // and focused; keys typed before that are dropped, so the answer is typed again while the
        // dialog stays up.
        const auto fieldReady = [&] {
            const QList<AccessibleNode> nodes = tree->nodesOf(host);
            return std::any_of(nodes.begin(), nodes.end(), [](const AccessibleNode& node) {
                return node.role == AccessibilityTree::kRolePasswordText &&
                       node.hasState(AccessibilityTree::kStateEnabled) &&
                       node.hasState(AccessibilityTree::kStateFocused);
            });
        };
        bool closed = false;
        for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            if (typed) {
                if (tree)
                    (void)QTest::qWaitFor(fieldReady, 10'000);
                runProgram(QStringLiteral("xdotool"),
                           {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), *typed});
                runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
            } else {
                runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
            }
            // Closed once PAM has answered. Asked of this one window: a search of every window can
            // come back empty while another window of the display goes away under it.
            closed = QTest::qWaitFor([&] { return !shown(window); }, 8'000);
        }
        EXPECT_TRUE(closed) << "the dialog stayed up";
    }

    // Whether the X window `id` is still mapped and viewable.
    static bool shown(const QString& id)
    {
        const ProgramRun info = runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        return info.status == 0 && info.out.contains(QStringLiteral("Map State: IsViewable"));
    }

    // Reads the agent's output until `marker` shows up or the agent ends; true when it did.
    static bool readUntil(QProcess& agent, QString& output, const QString& marker, int bound = 90'000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!output.contains(marker) && waited.elapsed() < bound) {
            if (agent.state() == QProcess::NotRunning && !agent.bytesAvailable())
                break;
            agent.waitForReadyRead(100);
            output += QString::fromUtf8(agent.readAllStandardOutput());
        }
        return output.contains(marker);
    }

    PamWrapper m_pam;
};

using AccessCredentialUnderXvfb = AgentPreflightUnderXvfb;
using FolderGetUnderXvfb = AgentPreflightUnderXvfb;

// The agent's first exec asks once, in the dialog, for the item its environment names; its second
// exec of the same item is served by the grant without a question; an item of another folder
// needs its own approval, and refusing it ends the run with the host's text and exit 4 before the
// command starts.
TEST_F(AgentPreflightUnderXvfb, TheAgentIsAskedOnceAndARefusalRunsNothing)
{
    QProcess agent;
    QProcessEnvironment environment = toolEnvironment();
    environment.insert(QStringLiteral("DEPLOY"), QStringLiteral("kestrow://password/Deploy%20Token/password"));
    agent.setProcessEnvironment(environment);
    agent.setWorkingDirectory(home.path());
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.setChildProcessModifier([] { ::setsid(); });
    agent.start(home.path() + QStringLiteral("/claude"),
                {QStringLiteral("-c"),
                 QStringLiteral(
                     "kestrow exec -- /usr/bin/env | grep '^DEPLOY='; echo \"first=$?\"\n"
                     "kestrow exec -- /usr/bin/env | grep '^DEPLOY='; echo \"second=$?\"\n"
                     "DEPLOY='kestrow://password/Other%20Secret/password' kestrow exec -- /usr/bin/touch ran-refused\n"
                     "echo \"third=$?\"\n")});
    ASSERT_TRUE(agent.waitForStarted(10'000));
    QString output;

    answerDialog(agent, output, QString::fromLatin1(PamWrapper::kPassword));
    ASSERT_TRUE(readUntil(agent, output, QStringLiteral("first="))) << output.toStdString();
    EXPECT_TRUE(
        output.contains(QStringLiteral("DEPLOY=") + QString::fromUtf8(kDeploySecret) + QStringLiteral("\nfirst=0\n")))
        << output.toStdString();

    // No dialog: the grant covers the second run.
    ASSERT_TRUE(readUntil(agent, output, QStringLiteral("second="), 60'000)) << output.toStdString();
    EXPECT_TRUE(
        output.contains(QStringLiteral("DEPLOY=") + QString::fromUtf8(kDeploySecret) + QStringLiteral("\nsecond=0\n")))
        << output.toStdString();

    answerDialog(agent, output, std::nullopt);
    ASSERT_TRUE(readUntil(agent, output, QStringLiteral("third="))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("kestrow: Access denied\nthird=4\n"))) << output.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/ran-refused")));
    EXPECT_FALSE(output.contains(QString::fromUtf8(kOtherSecret)));
    agent.waitForFinished(10'000);

    // The grant stored for the approved scope names the item that was asked for.
    QFile grants(home.paths().dataHome() + QStringLiteral("/Kestrow/agent-jit-grants.json"));
    ASSERT_TRUE(grants.open(QIODevice::ReadOnly));
    const QByteArray stored = grants.readAll();
    EXPECT_TRUE(stored.contains("\"Deploy Token\"")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("\"Other Secret\"")) << stored.toStdString();
}

// An automation credential is approved in the dialog, never on the terminal a job could type
// on; presented by a job without a terminal it serves the folder it names without a question,
// and is refused outright for any other folder.
TEST_F(AccessCredentialUnderXvfb, ApprovedInTheDialogItServesAJobInItsFolderAlone)
{
    const auto tool = [&](QProcess& process, const QStringList& arguments, const QString& credential) {
        QProcessEnvironment environment = toolEnvironment();
        if (!credential.isEmpty())
            environment.insert(QStringLiteral("KESTROW_ACCESS_CREDENTIAL"), credential);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(home.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(m_root + QStringLiteral("/libexec/kestrow"), arguments);
        process.closeWriteChannel();
    };
    QProcess create;
    tool(create,
         {QStringLiteral("access"), QStringLiteral("create"), QStringLiteral("deploy-job"), QStringLiteral("--folder"),
          QStringLiteral("Work"), QStringLiteral("--allow"), QStringLiteral("get"), QStringLiteral("--ttl"),
          QStringLiteral("600")},
         QString());
    // Done once it has ended, whether that was while the dialog was answered or later.
    const auto ended = [](QProcess& process) {
        return process.state() == QProcess::NotRunning || process.waitForFinished(60'000);
    };
    QString created;
    answerDialog(create, created, QString::fromLatin1(PamWrapper::kPassword));
    ASSERT_TRUE(ended(create));
    created += QString::fromUtf8(create.readAll());
    EXPECT_EQ(create.exitCode(), 0) << created.toStdString();
    const QRegularExpressionMatch credential =
        QRegularExpression(
            QStringLiteral("^Automation access 'deploy-job' created, valid until [0-9T:Z-]+\\. Give it to "
                           "the job as:\nKESTROW_ACCESS_CREDENTIAL=([0-9A-Fa-f-]{36})\n$"))
            .match(created);
    ASSERT_TRUE(credential.hasMatch()) << created.toStdString();

    QProcess served;
    tool(served, {QStringLiteral("get"), QStringLiteral("password"), QStringLiteral("Deploy Token")},
         credential.captured(1));
    ASSERT_TRUE(served.waitForFinished(60'000));
    EXPECT_EQ(served.exitCode(), 0);
    EXPECT_EQ(served.readAll(), kDeploySecret + '\n');
    EXPECT_TRUE(dialogs().isEmpty());

    QProcess outside;
    tool(outside, {QStringLiteral("get"), QStringLiteral("password"), QStringLiteral("Other Secret")},
         credential.captured(1));
    ASSERT_TRUE(ended(outside));
    EXPECT_EQ(QString::fromUtf8(outside.readAll()),
              QStringLiteral("kestrow: Automation credential scope 'Work' does not allow access to this password.\n"));
    EXPECT_NE(outside.exitCode(), 0);
    EXPECT_TRUE(dialogs().isEmpty());

    // The same record widened in the tool's file by a program of the user's, to every folder: the
    // host approved no such credential, and serves nothing on it.
    QFile credentials(home.paths().kestrowDir() + QStringLiteral("/access-credentials.json"));
    ASSERT_TRUE(credentials.open(QIODevice::ReadOnly));
    QJsonArray records = QJsonDocument::fromJson(credentials.readAll()).array();
    credentials.close();
    ASSERT_EQ(records.size(), 1);
    QJsonObject widened = records.first().toObject();
    ASSERT_EQ(widened.take(QStringLiteral("scope")).toString(), QStringLiteral("Work"));
    records.replace(0, widened);
    ASSERT_TRUE(credentials.open(QIODevice::WriteOnly | QIODevice::Truncate));
    credentials.write(QJsonDocument(records).toJson());
    credentials.close();
    QProcess edited;
    tool(edited, {QStringLiteral("get"), QStringLiteral("password"), QStringLiteral("Deploy Token")},
         credential.captured(1));
    ASSERT_TRUE(ended(edited));
    EXPECT_EQ(
        QString::fromUtf8(edited.readAll()),
        QStringLiteral("kestrow: Automation credential was not approved in Kestrow, or was changed since. Recreate "
                       "the credential.\n"));
    EXPECT_NE(edited.exitCode(), 0);
    EXPECT_TRUE(dialogs().isEmpty());
}

// `kestrow get` of an item filed in a folder, from a job without a terminal: the host asks in its
// dialog, which says, as a screen reader reads it, which item of which folder the password
// allows the tool to read; the typed password gives the tool the value.
TEST_F(FolderGetUnderXvfb, TheDialogNamesTheItemAndItsFolderAndThePasswordServesIt)
{
    QString error;
    const std::optional<AccessibilityTree> tree = AccessibilityTree::connect(&error);
    ASSERT_TRUE(tree) << error.toStdString();
    QProcess get;
    get.setProcessEnvironment(toolEnvironment());
    get.setWorkingDirectory(home.path());
    get.setProcessChannelMode(QProcess::MergedChannels);
    get.setChildProcessModifier([] { ::setsid(); });
    get.start(m_root + QStringLiteral("/libexec/kestrow"),
              {QStringLiteral("get"), QStringLiteral("password"), QStringLiteral("Deploy Token")});
    get.closeWriteChannel();
    ASSERT_TRUE(get.waitForStarted(10'000));

    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const QString login = QString::fromLocal8Bit(user->pw_name);
    const QStringList expected{
        QStringLiteral("Confirm Direct CLI approval."),
        QStringLiteral("Enter the login password of %1 to allow this command-line request to access password for "
                       "Deploy Token in folder 'Work'.")
            .arg(login),
        QStringLiteral("Password for %1").arg(login),
    };
    QList<AccessibleNode> nodes;
    const auto shows = [&](const QString& text) {
        return std::any_of(nodes.begin(), nodes.end(),
                           [&](const AccessibleNode& node) { return node.name == text || node.text == text; });
    };
    const qint64 host = m_host->process().processId();
    const bool read = QTest::qWaitFor(
        [&] {
            nodes = tree->nodesOf(host);
            return std::all_of(expected.begin(), expected.end(), shows);
        },
        90'000);
    QStringList seen;
    for (const AccessibleNode& node : nodes)
        seen << node.name + QStringLiteral(" | ") + node.text;
    EXPECT_TRUE(read) << "the dialog as AT-SPI reads it:\n"
                      << seen.join(QLatin1Char('\n')).toStdString()
                      << "\nthe tool wrote: " << QString::fromUtf8(get.readAll()).toStdString();
    for (const AccessibleNode& node : nodes)
        EXPECT_FALSE(node.name.contains(QString::fromUtf8(kDeploySecret)) ||
                     node.text.contains(QString::fromUtf8(kDeploySecret)));

    QString output;
    answerDialog(get, output, QString::fromLatin1(PamWrapper::kPassword));
    ASSERT_TRUE(get.state() == QProcess::NotRunning || get.waitForFinished(60'000));
    output += QString::fromUtf8(get.readAll());
    EXPECT_EQ(get.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(output.toUtf8(), kDeploySecret + '\n');
}

} // namespace

// The window's wizards against the installed tool and the real host: a project set up through the
// setup wizard (its folder edited, which asks for a new preview before Apply, and an env file's
// environment tag), the apply approved once in the host's dialog, its .env read back through
// `workspace run`; then the sync review creating a missing item from a typed value that the tool
// never sees, in its argument vector, its environment or the selection file; last the reset
// wizard, whose acknowledgement a missing backup demands, giving the .env its lines back.
class WorkspaceWizardsUnderXvfb : public AgentPreflightUnderXvfb {
protected:
    // A stand-in for the installed tool that records what it was started with, then runs it.
    QString recordingTool()
    {
        const QString path = home.path() + QStringLiteral("/recording-kestrow");
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/bash\n"
                     "{ printf 'argv:'; printf ' %s' \"$@\"; printf '\\n'; tr '\\0' '\\n' < /proc/$$/environ; } >> "
                     "\"$HOME/tool-starts.txt\"\n"
                     "exec '" +
                     (m_root + QStringLiteral("/libexec/kestrow")).toUtf8() + "' \"$@\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Waits for `done`, approving in the host's dialog each request that asks (a run of the tool
    // from the window has no terminal, so the host asks in its dialog).
    bool untilAnswering(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 120'000) {
            if (!dialogs().isEmpty()) {
                QProcess none;
                QString ignored;
                answerDialog(none, ignored, QString::fromLatin1(PamWrapper::kPassword));
            }
            (void)QTest::qWaitFor(done, 300);
        }
        return done();
    }

    WorkspaceCommandContext toolContext()
    {
        WorkspaceCommandContext context;
        context.bundledToolPath = recordingTool();
        context.homeDirectory = home.path();
        context.runtimeDirectory = home.path() + QStringLiteral("/runtime");
        QDir().mkpath(context.runtimeDirectory);
        QFile::setPermissions(context.runtimeDirectory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        context.environment = toolEnvironment();
        return context;
    }
};

TEST_F(WorkspaceWizardsUnderXvfb, SetupAppliesWithOneApprovalAndSyncCreatesFromATypedValue)
{
    const QString project = QDir(home.path()).canonicalPath() + QStringLiteral("/src/shop");
    QDir().mkpath(project);
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(project + QStringLiteral("/.env"), "DATABASE_URL=postgres://shop:wizard-db-9@db/shop\nPORT=8080\n");
    write(project + QStringLiteral("/.env.production"), "SESSION_SECRET=wizard-session-4\n");

    auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
    auto defaults = std::make_shared<SettingsStore>(home.paths());
    VaultRepository vault(VaultRepository::defaultCollaborators(home.paths(), keychain, defaults));
    vault.loadVaultState();
    QObject receiver;
    QStringList statuses;
    wizards::WorkspaceWizardServices services;
    services.vault = &vault;
    services.preferredAgenticTool = [] { return QStringLiteral("vsCode"); };
    services.setStatusMessage = [&](const QString& message) { statuses.append(message); };
    wizards::WorkspaceWizardsViewModel wizardsModel(wizards::withInstalledTool(services, toolContext(), &receiver));
    wizards::WorkspaceSetupWizardViewModel& setup = *wizardsModel.setup();

    setup.openSetup(project);
    ASSERT_TRUE(untilAnswering([&] { return !setup.loading(); }));
    ASSERT_TRUE(setup.state()->plan) << setup.errorMessage().toStdString();
    EXPECT_EQ(setup.planFolder(), QStringLiteral("Workspaces/shop"));
    setup.setFolderName(QStringLiteral("shop-billing"));
    EXPECT_FALSE(setup.applyEnabled());
    setup.refreshPreview();
    ASSERT_TRUE(untilAnswering([&] { return !setup.loading(); }));
    EXPECT_EQ(setup.planFolder(), QStringLiteral("Workspaces/shop-billing")) << setup.errorMessage().toStdString();
    ASSERT_TRUE(setup.applyEnabled());
    const int production = setup.state()->plan->envFiles[0].relativePath == u".env.production" ? 0 : 1;
    setup.setEnvironmentSuggestionConfirmed(production, true);
    setup.apply();
    ASSERT_TRUE(untilAnswering([&] { return !setup.applying(); }));
    ASSERT_FALSE(setup.isOpen()) << setup.errorMessage().toStdString();
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("Apply setup finished."))) << statuses.last().toStdString();
    QFile env(project + QStringLiteral("/.env"));
    ASSERT_TRUE(env.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        env.readAll(),
        QByteArray(
            "DATABASE_URL=kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fshop-billing\nPORT=8080\n"));

    QProcess run;
    run.setProcessEnvironment(toolEnvironment());
    run.setWorkingDirectory(project);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setChildProcessModifier([] { ::setsid(); });
    run.start(m_root + QStringLiteral("/libexec/kestrow"), {QStringLiteral("workspace"), QStringLiteral("run"),
                                                            QStringLiteral("--"), QStringLiteral("/usr/bin/env")});
    run.closeWriteChannel();
    ASSERT_TRUE(untilAnswering([&] { return run.state() == QProcess::NotRunning; }));
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("DATABASE_URL=postgres://shop:wizard-db-9@db/shop\n")))
        << output.toStdString();

    // The workspace's secrets sealed in a bundle, as a share of the workspace would.
    vault.loadVaultState();
    const QString bundle = home.path() + QStringLiteral("/shop-secrets.kestrow");
    write(bundle, ExportEncryptor::encrypt(vault.exportAllItems(), QStringLiteral("bundle pass")));

    // The binding's item is gone from the vault: the review reports it missing, and a value typed
    // for it is stored as a new item by the window, the tool handed only row ids.

    for (const PasswordMetadata& item : QList<PasswordMetadata>(vault.passwords())) {
        if (item.name == u"DATABASE_URL")
            vault.deletePassword(item.id);
    }
    wizards::WorkspaceSyncWizardViewModel& sync = *wizardsModel.sync();
    sync.openForRoot(project);
    ASSERT_TRUE(untilAnswering([&] { return !sync.loading(); }));
    ASSERT_TRUE(sync.state()->plan) << sync.errorMessage().toStdString();
    QString missing;
    for (const WorkspaceSyncRowPayload& row : sync.state()->plan->rows) {
        if (row.status == WorkspaceSyncStatus::missingLocally && row.envName == u"DATABASE_URL")
            missing = row.id;
    }
    ASSERT_FALSE(missing.isEmpty()) << sync.state()->plan->encode().toStdString();
    const QString typed = QStringLiteral("typed-replacement-73");
    sync.setSecretValue(missing, typed);
    sync.apply();
    ASSERT_TRUE(untilAnswering([&] { return !sync.applying(); }));
    EXPECT_FALSE(sync.isOpen()) << sync.errorMessage().toStdString();
    vault.loadVaultState();
    int made = 0;
    for (const PasswordMetadata& item : vault.passwords()) {
        if (item.name == u"DATABASE_URL" && vault.loadPassword(item).password == typed.toUtf8())
            ++made;
    }
    EXPECT_EQ(made, 1);
    QFile starts(home.path() + QStringLiteral("/tool-starts.txt"));
    ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
    const QByteArray recorded = starts.readAll();
    EXPECT_TRUE(recorded.contains("argv: workspace sync --apply-json")) << recorded.toStdString();
    EXPECT_FALSE(recorded.contains(typed.toUtf8()));
    for (const QString& name : QDir(home.path() + QStringLiteral("/runtime")).entryList(QDir::Files))
        ADD_FAILURE() << "a selection or output file stayed behind: " << name.toStdString();

    // Both items gone: the bundle brings them back, for two rows at once, after a wrong password
    // that stores nothing and a look at what the bundle holds.
    vault.loadVaultState();
    // Copies: a deletion rewrites the lists.
    for (const PasswordMetadata& item : QList<PasswordMetadata>(vault.passwords()))
        vault.deletePassword(item.id);
    for (const APIKeyMetadata& item : QList<APIKeyMetadata>(vault.apiKeys()))
        vault.deleteAPIKey(item.id);
    sync.openForRoot(project);
    ASSERT_TRUE(untilAnswering([&] { return !sync.loading(); }));
    ASSERT_TRUE(sync.state()->plan) << sync.errorMessage().toStdString();
    int missingRows = 0;
    const QList<WorkspaceSyncRowPayload> reviewed = sync.state()->plan->rows; // each choice replaces the plan
    for (const WorkspaceSyncRowPayload& row : reviewed) {
        if (row.status == WorkspaceSyncStatus::missingLocally) {
            sync.setRowAction(row.id, QStringLiteral("importEncrypted"));
            ++missingRows;
        }
    }
    ASSERT_EQ(missingRows, 2) << sync.state()->plan->encode().toStdString();
    sync.setBundlePath(bundle);
    sync.setBundlePassword(QStringLiteral("wrong pass"));
    sync.apply();
    ASSERT_TRUE(untilAnswering([&] { return !sync.applying() && !sync.bundleOpening(); }));
    EXPECT_TRUE(sync.errorMessage().contains(QStringLiteral("wrong password"))) << sync.errorMessage().toStdString();
    vault.loadVaultState();
    EXPECT_TRUE(vault.passwords().isEmpty() && vault.apiKeys().isEmpty());
    sync.setBundlePassword(QStringLiteral("bundle pass"));
    sync.apply();
    ASSERT_TRUE(untilAnswering([&] { return !sync.applying() && !sync.bundleOpening(); }));
    EXPECT_TRUE(
        sync.bundlePreviewText().startsWith(QStringLiteral("Will import 2 item(s) under Workspaces/shop-billing")))
        << sync.bundlePreviewText().toStdString();
    vault.loadVaultState();
    EXPECT_TRUE(vault.passwords().isEmpty() && vault.apiKeys().isEmpty()); // nothing before the preview
    sync.apply();
    ASSERT_TRUE(untilAnswering([&] { return !sync.applying(); }));
    EXPECT_FALSE(sync.isOpen()) << sync.errorMessage().toStdString();
    vault.loadVaultState();
    EXPECT_EQ(vault.passwords().size() + vault.apiKeys().size(), 2);

    // A retry after the tool failed stores nothing twice: the item the first attempt made for the
    // typed value is updated by the second.
    for (const PasswordMetadata& item : QList<PasswordMetadata>(vault.passwords()))
        vault.deletePassword(item.id);
    APIKeyItem extra;
    extra.id = QUuid::createUuid();
    extra.name = QStringLiteral("EXTRA_TOKEN");
    extra.key = QByteArrayLiteral("extra-token-value");
    extra.folderPath = QStringLiteral("Workspaces/shop-billing");
    extra.createdAt = extra.modifiedAt = QDateTime::currentDateTimeUtc();
    vault.addAPIKey(APIKeyItem::make(extra));
    sync.openForRoot(project);
    ASSERT_TRUE(untilAnswering([&] { return !sync.loading(); }));
    ASSERT_TRUE(sync.state()->plan) << sync.errorMessage().toStdString();
    QStringList created;
    const QList<WorkspaceSyncRowPayload> again = sync.state()->plan->rows;
    for (const WorkspaceSyncRowPayload& row : again) {
        if (row.status == WorkspaceSyncStatus::missingLocally)
            created.append(row.id);
        if (row.status == WorkspaceSyncStatus::localExtra)
            sync.setRowAction(row.id, QStringLiteral("addToConfig"));
    }
    ASSERT_EQ(created.size(), 2) << sync.state()->plan->encode().toStdString();
    for (const QString& id : created)
        sync.setSecretValue(id, QStringLiteral("first-try-value"));
    // The extra item goes away after the review, so the tool refuses the row it no longer finds.
    vault.deleteAPIKey(extra.id);
    sync.apply();
    ASSERT_TRUE(untilAnswering([&] { return !sync.applying(); }));
    vault.addAPIKey(APIKeyItem::make(extra));
    ASSERT_TRUE(sync.isOpen());
    EXPECT_TRUE(sync.errorMessage().startsWith(QStringLiteral("Workspace vault sync failed")))
        << sync.errorMessage().toStdString();
    for (const QString& id : created)
        sync.setSecretValue(id, QStringLiteral("second-try-value"));
    sync.apply();
    ASSERT_TRUE(untilAnswering([&] { return !sync.applying(); }));
    EXPECT_FALSE(sync.isOpen()) << sync.errorMessage().toStdString();
    vault.loadVaultState();
    ASSERT_EQ(vault.passwords().size(), 2);
    for (const PasswordMetadata& item : vault.passwords())
        EXPECT_EQ(vault.loadPassword(item).password, QByteArray("second-try-value")) << item.name.toStdString();

    // Reset: the production file's backup is gone, so the dry run warns and the reset waits for
    // the acknowledgement, also when asked past the button; confirmed, .env gets its lines back.
    vault.loadVaultState();
    for (const SecureNoteMetadata& note : QList<SecureNoteMetadata>(vault.notes())) {
        if (note.title == u".env.production")
            vault.deleteNote(note.id);
    }
    // The configuration forgets it too, as when the note was deleted from another machine.
    QFile config(project + QStringLiteral("/.kestrow/workspace.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QJsonObject written = QJsonDocument::fromJson(config.readAll()).object();
    config.close();
    QJsonObject backups = written.value(QStringLiteral("kestrowBackups")).toObject();
    ASSERT_TRUE(backups.contains(QStringLiteral(".env.production")));
    backups.remove(QStringLiteral(".env.production"));
    written.insert(QStringLiteral("kestrowBackups"), backups);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(QJsonDocument(written).toJson());
    config.close();
    wizards::WorkspaceResetWizardViewModel& reset = *wizardsModel.reset();
    reset.openWizard(project);
    ASSERT_TRUE(untilAnswering([&] { return !reset.loading(); }));
    ASSERT_TRUE(reset.showsWarning()) << reset.rawPreview().toStdString() << reset.errorMessage().toStdString();
    QStringList titles;
    for (const QVariant& card : reset.sections())
        titles.append(card.toMap().value(QStringLiteral("title")).toString());
    EXPECT_TRUE(titles.contains(QStringLiteral("Managed env files")) && titles.contains(QStringLiteral("Env restore")))
        << titles.join(',').toStdString();
    EXPECT_FALSE(reset.confirmEnabled());
    reset.confirm();
    EXPECT_FALSE(reset.applying());
    reset.setAcknowledged(true);
    reset.confirm();
    ASSERT_TRUE(untilAnswering([&] { return !reset.isOpen() || !reset.applying(); }));
    EXPECT_FALSE(reset.isOpen()) << reset.errorMessage().toStdString();
    QFile restored(project + QStringLiteral("/.env"));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), QByteArray("DATABASE_URL=postgres://shop:wizard-db-9@db/shop\nPORT=8080\n"));
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("/.kestrow/workspace.json")));
}
