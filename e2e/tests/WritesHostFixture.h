#pragma once

// The real Kestrow executable in its bridge role, started from a copied install tree on a
// handed-over socket as the service manager starts it, and the real tool run against it, without
// a terminal or on a pseudo-terminal where the host's approvals are typed.
#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrow::testing {

// The host's own question on the caller's terminal, after the sentence that says whose password
// it wants (the tool's secret prompts say "Password: " too, but never after that sentence), and
// what the user types at it.
inline const QByteArray kHostQuestion = QByteArrayLiteral("command-line request.\nPassword: ");
inline const QByteArray kTypedPassword = QByteArray(PamWrapper::kPassword) + '\n';

struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

// The host from a copied install tree, as the other end-to-end tests start it, under an
// environment the test may change (another session bus).
class WritesHostFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing";
        m_root = home.path() + QStringLiteral("/opt/kestrow");
        ASSERT_TRUE(kestrow::testing::makeInstallTree(m_root, QStringLiteral(KESTROW_EXECUTABLE_PATH),
                                                      QStringLiteral(KESTROW_CLI_PATH)));
        ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
        // Sessions long enough to outlive a slow sanitized run of a whole script.
        SettingsStore defaults(home.paths());
        defaults.setValue(QStringLiteral("cliSessionTTL"), 300);
        defaults.sync();
        m_environment = home.environment();
        for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY",
                                 "KESTROW_ACCESS_CREDENTIAL", "KESTROW_AGENT_PLATFORM"})
            m_environment.remove(QString::fromLatin1(name));
        m_environment.insert(QStringLiteral("PATH"), m_root + QStringLiteral("/libexec:/usr/bin:/bin"));
    }

    void TearDown() override
    {
        if (m_host) {
            EXPECT_EQ(m_host->process().state(), QProcess::Running) << "the host must survive every run of the tool";
        }
        m_host.reset();
    }

    void startHost()
    {
        const QString socketPath = home.paths().kestrowDir() + QStringLiteral("/bridge.sock");
        QFile::remove(socketPath);
        const int socket = listeningSocket(socketPath);
        ASSERT_GE(socket, 0);
        // Without a display the host asks on the caller's terminal, through the test's PAM stack.
        QProcessEnvironment host = m_pam.environment(m_environment);
        host.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        host.remove(QStringLiteral("DISPLAY"));
        host.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_host = std::make_unique<ActivatedService>(host, m_root + QStringLiteral("/bin/Kestrow"),
                                                    QStringLiteral("bridge"), QStringLiteral("Bridge"), socket);
        ASSERT_TRUE(m_host->process().waitForStarted(10'000));
        ::close(socket);
        (void)QTest::qWaitFor([this] { return run({"status"}).status == 0; }, 60'000);
    }

    ToolRun run(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setWorkingDirectory(home.path());
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(m_root + QStringLiteral("/libexec/kestrow"), arguments);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60'000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    TerminalRun onTerminal(const QString& script, const TerminalAnswers& answers) const
    {
        return runOnTerminal(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, m_environment, home.path(),
                             answers, std::chrono::seconds(240));
    }

    // A program of the system (ssh-keygen, openssl) run in the home; its standard output.
    QString runPeer(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(home.path());
        process.start(program, arguments);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QList<QJsonObject> auditRecords() const
    {
        QFile file(home.paths().dataDir() + QStringLiteral("/bridge_audit.log"));
        QList<QJsonObject> records;
        if (!file.open(QIODevice::ReadOnly))
            return records;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                records.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("record")).toObject());
        return records;
    }

    TempHome home;
    PamWrapper m_pam;
    QString m_root;
    QProcessEnvironment m_environment;
    std::unique_ptr<ActivatedService> m_host;
};

} // namespace kestrow::testing
