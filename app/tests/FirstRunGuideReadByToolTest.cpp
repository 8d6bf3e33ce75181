// The first-run guide walked to its Try CLI step on a real X server (xvfb-run, xdotool) over a
// temporary home's real vault and installer, and then what it shows read back the way a user
// reads it: the command its CLI step linked into ~/.local/bin, run on a terminal against the real
// Kestrow executable in its bridge role, prints the starter password typed into the guide. Every
// command line the guide and the command sheet show for that password and its folder runs there
// too and succeeds. The host runs without a display, so the first read asks for the user's login
// password on the tool's terminal; pam_wrapper stands in for PAM.
#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"
#include "AuthenticatorUI/guide/GuideModule.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"
#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/VaultRepository.h"
#include "core/APIKeyItem.h"
#include "core/CertificateItem.h"
#include "core/SSHKeyItem.h"
#include "core/SecureNoteItem.h"
#include "app/system/CLIInstaller.h"
#include "app/composition/FirstRunSetupActions.h"

#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"

#include "app/tests/ToolAgainstBridgeHost.h"
#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QProcess>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace kestrow {
namespace {

using namespace kestrow::testing;

const QByteArray kGuideWindow = R"(
import QtQuick
import QtQuick.Window
import Kestrow.Guide

Window {
    id: window
    required property var model
    width: 900; height: 620; x: 0; y: 0; visible: true
    FirstRunGuide { guide: window.model }
}
)";

class FirstRunGuideReadByToolX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "runs under xvfb-run (FirstRunGuideReadByTool.UnderXvfb)";
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing";
        m_root = home.path() + QStringLiteral("/opt/kestrow");
        ASSERT_TRUE(makeInstallTree(m_root, QStringLiteral(KESTROW_EXECUTABLE_PATH), QStringLiteral(KESTROW_CLI_PATH)));
        m_keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        m_settings = std::make_shared<SettingsStore>(home.paths());
        // A session long enough for every read of a slow sanitized run.
        m_settings->setValue(QStringLiteral("cliSessionTTL"), 300);
        m_settings->sync();
        m_vault = std::make_unique<VaultRepository>(
            VaultRepository::defaultCollaborators(home.paths(), m_keychain, m_settings));
    }

    // The shell's own actions over the real vault, with the command-line step's install and
    // check over the real installer; the bridge and the agent are left to the host this test
    // starts itself.
    FirstRunGuideActions actions()
    {
        FirstRunSetupActions::Environment environment(home.paths());
        environment.installRoot = m_root;
        environment.runner = std::make_shared<SystemCommandRunner>();
        environment.vault = [this]() -> VaultRepository& { return *m_vault; };
        FirstRunGuideActions a = FirstRunSetupActions::live(std::move(environment)).guide;
        const QString homePath = home.path();
        const QString root = m_root;
        const QString systemLink = home.path() + QStringLiteral("/usr-local-bin/kestrow");
        a.installCLI = [homePath, root, systemLink] {
            SystemCommandRunner runner;
            CLIInstaller(homePath, root, runner, {systemLink}).install();
            return QStringLiteral(
                "The kestrow command and shell integration for auto-guarded workspace tabs are installed.");
        };
        a.currentCLIStatus = [homePath, root, systemLink] {
            SystemCommandRunner runner;
            const bool installed = CLIInstaller(homePath, root, runner, {systemLink}).status().isInstalled;
            return FirstRunSetupStepStatus{installed,
                                           installed ? QStringLiteral("The kestrow command is installed.")
                                                     : QStringLiteral("The kestrow command is not installed yet.")};
        };
        a.currentSSHAgentStatus = [] { return FirstRunSetup::sshAgentStatus(false, false); };
        return a;
    }

    void showGuide()
    {
        m_model = std::make_unique<FirstRunGuideViewModel>(FirstRunSetupMode::firstLaunch, actions(),
                                                           QStringLiteral("alice"));
        prepareGuideEngine(m_engine);
        QObject::connect(&m_engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                m_warnings.append(error.toString());
        });
        m_engine.setInitialProperties({{"model", QVariant::fromValue(static_cast<QObject*>(m_model.get()))}});
        m_engine.loadData(kGuideWindow);
        ASSERT_EQ(m_engine.rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().first());
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
        m_window->requestActivate();
        m_model->refreshOnShow();
        ASSERT_TRUE(waitFor([this] { return !m_model->hasPendingWork(); }, 60'000, "the guide's status checks"));
    }

    QQuickItem* find(const char* name) { return findItem(m_window->contentItem(), QString::fromLatin1(name)); }

    void press(const char* name, FirstRunSetupStep step, const QString& typed = {})
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(clickAndType(m_window, find(name), typed)) << "cannot press " << name;
        // The installer runs the tool's --version, which a sanitized build takes its time over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->currentStep() == step && !m_model->running(); }, 60'000))
            << "at " << m_model->currentStepId().toStdString() << " after " << name << ": "
            << m_model->statusMessage().toStdString();
        ASSERT_TRUE(waitFor([this] { return !m_model->hasPendingWork(); }, 60'000, "the guide's work to end"));
    }

    QString text(const char* name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    void startHost() { startBridgeRole(home, m_pam, m_root, m_host); }

    // The user's new terminal: the command the guide linked comes first on PATH, nothing from
    // the build tree or the install tree, no automation markers.
    TerminalRun onTerminal(const QString& script) const
    {
        QProcessEnvironment env = home.environment();
        for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY",
                                 "KESTROW_ACCESS_CREDENTIAL", "KESTROW_AGENT_PLATFORM", "DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PATH"), home.path() + QStringLiteral("/.local/bin:/usr/bin:/bin"));
        return runOnTerminal(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, env, home.path(),
                             QByteArray(PamWrapper::kPassword) + '\n', QByteArrayLiteral("\nPassword:"),
                             std::chrono::seconds(180));
    }

    TempHome home;
    PamWrapper m_pam;
    QString m_root;
    std::shared_ptr<SqliteKeychain> m_keychain;
    std::shared_ptr<SettingsStore> m_settings;
    std::unique_ptr<VaultRepository> m_vault;
    std::unique_ptr<FirstRunGuideViewModel> m_model;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
    QStringList m_warnings;
    std::unique_ptr<ActivatedService> m_host;
};

TEST_F(FirstRunGuideReadByToolX11, TryCLIAndCommandSheetLinesRunAgainstTheRealHost)
{
    const QString secret = QStringLiteral("Guide-s3cret-42");
    showGuide();
    ASSERT_FALSE(HasFatalFailure());
    press("setUpKestrow", FirstRunSetupStep::cliInstall);
    press("setUpCLI", FirstRunSetupStep::sshAgent);
    ASSERT_TRUE(QFileInfo(home.path() + QStringLiteral("/.local/bin/kestrow")).isSymLink())
        << "the guide linked the command";
    press("skipSSHAgent", FirstRunSetupStep::secretPath);
    press("createSecretPath", FirstRunSetupStep::firstPassword);
    ASSERT_TRUE(clickAndType(m_window, find("password"), secret));
    press("createPassword", FirstRunSetupStep::tryCLI);
    const QString get = text("commandGet");
    EXPECT_EQ(get, QStringLiteral("kestrow get password 'First API Password' --folder 'Personal/Kestrow'"));
    QStringList shown;
    for (const QVariant& row : m_model->tryCommands())
        shown << row.toMap().value(QStringLiteral("command")).toString();
    ASSERT_EQ(shown.size(), 3);
    ASSERT_EQ(shown.first(), get) << "the screen shows the model's Get command";

    // One item of every other kind the command sheet offers, the vault's in the starter
    // password's folder, and an authenticator account, so that each of the sheet's lines has
    // something to read.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString folder = QStringLiteral("Personal/Kestrow");
    APIKeyItem key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("Deploy Key");
    key.key = "ak_guide_77";
    key.folderPath = folder;
    key.createdAt = key.modifiedAt = now;
    m_vault->addAPIKey(APIKeyItem::make(key));
    SecureNoteItem note;
    note.id = QUuid::createUuid();
    note.title = QStringLiteral("Runbook");
    note.content = "restart-the-guide";
    note.folderPath = folder;
    note.createdAt = note.modifiedAt = now;
    m_vault->addNote(SecureNoteItem::make(note));
    const QByteArray pem = "-----BEGIN CERTIFICATE-----\nMIIBguideKestrowCert\n-----END CERTIFICATE-----";
    CertificateItem certificate;
    certificate.id = QUuid::createUuid();
    certificate.name = QStringLiteral("Guide Cert");
    certificate.certificateData = pem;
    certificate.folderPath = folder;
    certificate.createdAt = certificate.modifiedAt = now;
    m_vault->addCertificate(CertificateItem::make(certificate));
    // A key as ssh-keygen writes it.
    const QString keyFile = home.path() + QStringLiteral("/guide_ed25519");
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-C"), QStringLiteral("guide"), QStringLiteral("-f"), keyFile});
    ASSERT_TRUE(keygen.waitForFinished(30'000));
    ASSERT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
    const auto fileBytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    SSHKeyItem ssh;
    ssh.id = QUuid::createUuid();
    ssh.name = QStringLiteral("Guide SSH");
    ssh.privateKey = fileBytes(keyFile);
    ssh.publicKey = fileBytes(keyFile + QStringLiteral(".pub")).trimmed();
    ssh.comment = QStringLiteral("guide");
    ssh.fingerprint = QStringLiteral("SHA256:guide");
    ssh.folderPath = folder;
    ssh.createdAt = ssh.modifiedAt = now;
    ASSERT_TRUE(ssh.privateKey.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    m_vault->addSSHKey(SSHKeyItem::make(ssh));
    // The RFC 6238 key, so oathtool computes the codes the account must give.
    const QByteArray otpKey = "12345678901234567890";
    const QUuid accountId = QUuid::createUuid();
    auto accountSecrets = std::make_shared<AccountKeychainStore>(m_keychain, KeychainSyncSettings::policy(m_settings));
    AccountMetadata account;
    account.id = accountId;
    account.issuer = QStringLiteral("Forge");
    account.label = QStringLiteral("dev");
    account.createdAt = now;
    accountSecrets->save(otpKey, accountId.toString(QUuid::WithoutBraces).toUpper());
    AccountMetadataStore(accountSecrets).saveMetadata({account});

    // Every line the command sheet offers for each kind, for the item and for its folder, with
    // and without --all-machines, and what each must print, written out: a list names the item
    // on a row of its own, a get prints the secret on its own lines, a load its export line and
    // an exec hands it to the command in its environment. The user puts a command of their own
    // in place of the placeholder; here it is env.
    const QString otpMarker = QStringLiteral("<one-time code>");
    const struct {
        KestrowCommandItemType type;
        QString name;
        std::optional<QString> folder;
        QString listRow; // a pattern for the list's row
        QString got;     // what get prints
        QString exported;
        QString environment;
    } kinds[] = {
        {KestrowCommandItemType::password, QStringLiteral("First API Password"), folder,
         QStringLiteral("^password +First API Password +Personal/Kestrow( |\\r?$)"), secret + QStringLiteral("\n"),
         QStringLiteral("export First_API_Password='Guide-s3cret-42'\n"),
         QStringLiteral("\nFirst_API_Password=Guide-s3cret-42\n")},
        {KestrowCommandItemType::apiKey, QStringLiteral("Deploy Key"), folder,
         QStringLiteral("^api-key +Deploy Key +Personal/Kestrow( |\\r?$)"), QStringLiteral("ak_guide_77\n"),
         QStringLiteral("export Deploy_Key='ak_guide_77'\n"), QStringLiteral("\nDeploy_Key=ak_guide_77\n")},
        {KestrowCommandItemType::note, QStringLiteral("Runbook"), folder,
         QStringLiteral("^note +Runbook +Personal/Kestrow( |\\r?$)"), QStringLiteral("restart-the-guide\n"),
         QStringLiteral("export Runbook='restart-the-guide'\n"), QStringLiteral("\nRunbook=restart-the-guide\n")},
        {KestrowCommandItemType::certificate, QStringLiteral("Guide Cert"), folder,
         QStringLiteral("^cert +Guide Cert +Personal/Kestrow( |\\r?$)"),
         QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIBguideKestrowCert\n-----END CERTIFICATE-----\n"),
         QStringLiteral(
             "export Guide_Cert='-----BEGIN CERTIFICATE-----\nMIIBguideKestrowCert\n-----END CERTIFICATE-----'\n"),
         QStringLiteral("\nGuide_Cert=-----BEGIN CERTIFICATE-----\nMIIBguideKestrowCert\n-----END CERTIFICATE-----\n")},
        {KestrowCommandItemType::sshKey,
         QStringLiteral("Guide SSH"),
         folder,
         QStringLiteral("^ssh +Guide SSH +Personal/Kestrow( |\\r?$)"),
         QString::fromUtf8(ssh.privateKey),
         {},
         {}},
        {KestrowCommandItemType::otp,
         QStringLiteral("Forge"),
         std::nullopt,
         QStringLiteral("^otp +Forge +- +dev\\r?$"),
         QStringLiteral("kestrow: no clipboard is available (install wl-clipboard or xclip); the code follows\n") +
             otpMarker,
         {},
         {}},
    };
    struct Shown {
        QString command;
        QString expected;    // printed as it stands
        QString expectedRow; // or a row matching this
    };
    QList<Shown> all;
    for (const QString& command : shown)
        all.append({command, secret, {}});
    QStringList lines;
    for (const auto& kind : kinds) {
        QList<KestrowCommandScope> scopes{KestrowCommandScope::item(kind.name, kind.folder)};
        // An account is asked for by its name only: no screen offers the accounts of a folder.
        if (kind.folder)
            scopes.append(KestrowCommandScope::folder(*kind.folder));
        for (const KestrowCommandScope& scope : scopes) {
            for (const bool allMachines : {false, true}) {
                for (const KestrowGeneratedCommand& command :
                     KestrowGeneratedCommand::commands(kind.type, scope, allMachines)) {
                    const QString line =
                        QString(command.command).replace(QStringLiteral("<command>"), QStringLiteral("env"));
                    if (lines.contains(line))
                        continue; // the same line with and without --all-machines
                    lines << line;
                    switch (command.action) {
                    case KestrowCommandAction::list:
                        all.append({line, {}, kind.listRow});
                        break;
                    case KestrowCommandAction::get:
                        all.append({line, QStringLiteral("\n") + kind.got, {}});
                        break;
                    case KestrowCommandAction::load:
                        all.append({line, QStringLiteral("\n") + kind.exported, {}});
                        break;
                    case KestrowCommandAction::exec:
                        all.append({line, kind.environment, {}});
                        break;
                    default:
                        ADD_FAILURE() << "a line the sheet does not offer here: " << line.toStdString();
                    }
                }
            }
        }
    }
    // Each table line, written out: the sheet's words for every kind and scope.
    const QStringList expectedLines{
        QStringLiteral("kestrow list passwords --folder 'Personal/Kestrow' --format table"),
        QStringLiteral("kestrow get password 'First API Password' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow load password 'First API Password' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec password 'First API Password' --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow list passwords --folder 'Personal/Kestrow' --all-machines --format table"),
        QStringLiteral("kestrow load password 'First API Password' --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec password 'First API Password' --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow load password --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec password --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow load password --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec password --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow list api-keys --folder 'Personal/Kestrow' --format table"),
        QStringLiteral("kestrow get api-key 'Deploy Key' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow load api-key 'Deploy Key' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec api-key 'Deploy Key' --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow list api-keys --folder 'Personal/Kestrow' --all-machines --format table"),
        QStringLiteral("kestrow load api-key 'Deploy Key' --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec api-key 'Deploy Key' --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow load api-key --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec api-key --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow load api-key --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec api-key --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow list notes --folder 'Personal/Kestrow' --format table"),
        QStringLiteral("kestrow get note 'Runbook' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow load note 'Runbook' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec note 'Runbook' --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow list notes --folder 'Personal/Kestrow' --all-machines --format table"),
        QStringLiteral("kestrow load note 'Runbook' --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec note 'Runbook' --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow load note --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec note --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow load note --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec note --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow list certs --folder 'Personal/Kestrow' --format table"),
        QStringLiteral("kestrow get cert 'Guide Cert' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow load cert 'Guide Cert' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec cert 'Guide Cert' --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow list certs --folder 'Personal/Kestrow' --all-machines --format table"),
        QStringLiteral("kestrow load cert 'Guide Cert' --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec cert 'Guide Cert' --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow load cert --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow exec cert --folder 'Personal/Kestrow' -- env"),
        QStringLiteral("kestrow load cert --folder 'Personal/Kestrow' --all-machines"),
        QStringLiteral("kestrow exec cert --folder 'Personal/Kestrow' --all-machines -- env"),
        QStringLiteral("kestrow list ssh --folder 'Personal/Kestrow' --format table"),
        QStringLiteral("kestrow get ssh 'Guide SSH' --folder 'Personal/Kestrow'"),
        QStringLiteral("kestrow list ssh --folder 'Personal/Kestrow' --all-machines --format table"),
        QStringLiteral("kestrow list otp --format table"),
        QStringLiteral("kestrow get otp 'Forge' --copy"),
        QStringLiteral("kestrow list otp --all-machines --format table"),
    };
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), expectedLines.join(QLatin1Char('\n')).toStdString());

    startHost();
    ASSERT_FALSE(HasFatalFailure());
    // One terminal: the first read asks for the login password once; the session it opens
    // serves the rest. Each command's output stands between numbered markers with its status.
    QString script = QStringLiteral("for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do kestrow status "
                                    ">/dev/null 2>&1 && break; sleep 1; done; ");
    for (qsizetype i = 0; i < all.size(); ++i)
        script += QStringLiteral("echo '<%1>'; %2; echo \"<%1 status $?>\"; ").arg(i).arg(all.at(i).command);
    const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
    const TerminalRun run = onTerminal(script);
    ASSERT_EQ(run.status, 0) << run.out.toStdString();
    // The codes of the account while the terminal ran, as oathtool gives them.
    const qint64 endedAt = QDateTime::currentSecsSinceEpoch();
    QProcess oathtool;
    oathtool.start(QStringLiteral("oathtool"),
                   {QStringLiteral("--totp"), QStringLiteral("-N"), QStringLiteral("@%1").arg(startedAt - 30),
                    QStringLiteral("-w"), QString::number((endedAt - startedAt) / 30 + 3),
                    QString::fromLatin1(otpKey.toHex())});
    ASSERT_TRUE(oathtool.waitForFinished(10'000));
    const QStringList codes =
        QString::fromLatin1(oathtool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(codes.size(), 2);
    for (qsizetype i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all.at(i).command.toStdString());
        const qsizetype begin = run.out.indexOf(QStringLiteral("<%1>\n").arg(i));
        const qsizetype end = run.out.indexOf(QStringLiteral("<%1 status ").arg(i));
        ASSERT_GE(begin, 0) << run.out.toStdString();
        ASSERT_GT(end, begin) << run.out.toStdString();
        const QString output = run.out.mid(begin, end - begin);
        EXPECT_TRUE(run.out.mid(end).startsWith(QStringLiteral("<%1 status 0>").arg(i))) << output.toStdString();
        if (!all.at(i).expectedRow.isEmpty()) {
            const QRegularExpression row(all.at(i).expectedRow, QRegularExpression::MultilineOption);
            EXPECT_TRUE(row.match(output).hasMatch()) << output.toStdString();
        } else if (all.at(i).expected.endsWith(otpMarker)) {
            const QString before = QString(all.at(i).expected).remove(otpMarker);
            const qsizetype at = output.indexOf(before);
            ASSERT_GE(at, 0) << output.toStdString();
            EXPECT_TRUE(codes.contains(output.mid(at + before.size()).trimmed())) << output.toStdString();
        } else {
            EXPECT_TRUE(output.contains(all.at(i).expected)) << output.toStdString();
        }
    }
    // The Get row prints the password itself on a line of its own.
    const QString first = run.out.mid(run.out.indexOf(QStringLiteral("<0>\n")));
    EXPECT_TRUE(first.contains(QStringLiteral("\n") + secret + QStringLiteral("\n<0 status 0>")))
        << first.toStdString();
    EXPECT_EQ(m_host->process().state(), QProcess::Running);
    EXPECT_TRUE(m_warnings.isEmpty()) << m_warnings.join('\n').toStdString();
}

} // namespace
} // namespace kestrow
