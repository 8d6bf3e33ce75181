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
#include "AuthenticatorData/VaultRepository.h"
#include "core/APIKeyItem.h"
#include "core/SecureNoteItem.h"
#include "app/CLIInstaller.h"
#include "app/FirstRunSetupActions.h"

#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"

#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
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
        auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        m_settings = std::make_shared<SettingsStore>(home.paths());
        // A session long enough for every read of a slow sanitized run.
        m_settings->setValue(QStringLiteral("cliSessionTTL"), 300);
        m_settings->sync();
        m_vault = std::make_unique<VaultRepository>(VaultRepository::defaultCollaborators(home.paths(), keychain, m_settings));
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
            return QStringLiteral("The kestrow command and shell integration for auto-guarded workspace tabs are installed.");
        };
        a.currentCLIStatus = [homePath, root, systemLink] {
            SystemCommandRunner runner;
            const bool installed = CLIInstaller(homePath, root, runner, {systemLink}).status().isInstalled;
            return FirstRunSetupStepStatus{installed, installed ? QStringLiteral("The kestrow command is installed.")
                                                                : QStringLiteral("The kestrow command is not installed yet.")};
        };
        a.currentSSHAgentStatus = [] { return FirstRunSetup::sshAgentStatus(false, false); };
        return a;
    }

    void showGuide()
    {
        m_model = std::make_unique<FirstRunGuideViewModel>(FirstRunSetupMode::firstLaunch, actions(), QStringLiteral("alice"));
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
        QTest::qWait(200);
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
        QTest::qWait(100);
    }

    QString text(const char* name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    void startHost()
    {
        ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
        const int socket = listeningSocket(home.paths().kestrowDir() + QStringLiteral("/bridge.sock"));
        ASSERT_GE(socket, 0);
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_host = std::make_unique<ActivatedService>(m_pam.environment(std::move(environment)),
                                                    m_root + QStringLiteral("/bin/Kestrow"), QStringLiteral("bridge"),
                                                    QStringLiteral("Bridge"), socket);
        ASSERT_TRUE(m_host->process().waitForStarted(10'000));
        ::close(socket);
    }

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
    ASSERT_TRUE(QFileInfo(home.path() + QStringLiteral("/.local/bin/kestrow")).isSymLink()) << "the guide linked the command";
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

    // Two more kinds beside the starter password, in its folder, so the command sheet's lines
    // for each kind have something to read.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    APIKeyItem key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("Deploy Key");
    key.key = "ak_guide_77";
    key.folderPath = QStringLiteral("Personal/Kestrow");
    key.createdAt = key.modifiedAt = now;
    m_vault->addAPIKey(APIKeyItem::make(key));
    SecureNoteItem note;
    note.id = QUuid::createUuid();
    note.title = QStringLiteral("Runbook");
    note.content = "restart-the-guide";
    note.folderPath = QStringLiteral("Personal/Kestrow");
    note.createdAt = note.modifiedAt = now;
    m_vault->addNote(SecureNoteItem::make(note));

    // What the command sheet offers for each item and for their folder; the user puts a command
    // of their own in place of the placeholder. Each line hands over its item's value (or, for a
    // list, names the item).
    struct Shown {
        QString command;
        QString expected;
    };
    QList<Shown> all;
    for (const QString& command : shown)
        all.append({command, secret});
    const struct {
        KestrowCommandItemType type;
        QString name;
        QString value;
    } kinds[] = {
        {KestrowCommandItemType::password, QStringLiteral("First API Password"), secret},
        {KestrowCommandItemType::apiKey, QStringLiteral("Deploy Key"), QStringLiteral("ak_guide_77")},
        {KestrowCommandItemType::note, QStringLiteral("Runbook"), QStringLiteral("restart-the-guide")},
    };
    for (const auto& kind : kinds) {
        for (const KestrowCommandScope& scope : {KestrowCommandScope::item(kind.name, QStringLiteral("Personal/Kestrow")),
                                                 KestrowCommandScope::folder(QStringLiteral("Personal/Kestrow"))}) {
            for (const KestrowGeneratedCommand& command : KestrowGeneratedCommand::commands(kind.type, scope, false)) {
                const QString line = QString(command.command).replace(QStringLiteral("<command>"), QStringLiteral("env"));
                all.append({line, line.startsWith(QStringLiteral("kestrow list")) ? kind.name : kind.value});
            }
        }
    }
    ASSERT_GT(all.size(), 12);

    startHost();
    ASSERT_FALSE(HasFatalFailure());
    // One terminal: the first read asks for the login password once; the session it opens
    // serves the rest. Each command's output stands between numbered markers with its status.
    QString script = QStringLiteral(
        "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do kestrow status >/dev/null 2>&1 && break; sleep 1; done; ");
    for (qsizetype i = 0; i < all.size(); ++i)
        script += QStringLiteral("echo '<%1>'; %2; echo \"<%1 status $?>\"; ").arg(i).arg(all.at(i).command);
    const TerminalRun run = onTerminal(script);
    ASSERT_EQ(run.status, 0) << run.out.toStdString();
    for (qsizetype i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all.at(i).command.toStdString());
        const qsizetype begin = run.out.indexOf(QStringLiteral("<%1>\n").arg(i));
        const qsizetype end = run.out.indexOf(QStringLiteral("<%1 status ").arg(i));
        ASSERT_GE(begin, 0) << run.out.toStdString();
        ASSERT_GT(end, begin) << run.out.toStdString();
        const QString output = run.out.mid(begin, end - begin);
        EXPECT_TRUE(run.out.mid(end).startsWith(QStringLiteral("<%1 status 0>").arg(i))) << output.toStdString();
        EXPECT_TRUE(output.contains(all.at(i).expected)) << output.toStdString();
    }
    // The Get row prints the password itself on a line of its own.
    const QString first = run.out.mid(run.out.indexOf(QStringLiteral("<0>\n")));
    EXPECT_TRUE(first.contains(QStringLiteral("\n") + secret + QStringLiteral("\n<0 status 0>"))) << first.toStdString();
    EXPECT_EQ(m_host->process().state(), QProcess::Running);
    EXPECT_TRUE(m_warnings.isEmpty()) << m_warnings.join('\n').toStdString();
}

} // namespace
} // namespace kestrow
