#pragma once

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultRepository.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"

#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace kestrow::testing {

// The Kestrow of the install tree at `root` in its bridge role, without a display, on the
// home's bridge socket handed over as systemd hands it, with pam_wrapper standing in for PAM.
inline void startBridgeRole(const TempHome& home, const PamWrapper& pam, const QString& root,
                            std::unique_ptr<ActivatedService>& host)
{
    ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
    const int socket = listeningSocket(home.paths().kestrowDir() + QStringLiteral("/bridge.sock"));
    ASSERT_GE(socket, 0);
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    host = std::make_unique<ActivatedService>(pam.environment(std::move(environment)),
                                              root + QStringLiteral("/bin/Kestrow"), QStringLiteral("bridge"),
                                              QStringLiteral("Bridge"), socket);
    ASSERT_TRUE(host->process().waitForStarted(10'000));
    ::close(socket);
}

// What a window test needs to read its results back the way the user does in a terminal: a
// temporary home with a real vault, the real Kestrow executable in its bridge role started from
// a copied install tree on a socket handed over as systemd hands it, and a pseudo-terminal with
// the installed `kestrow` first on PATH. The host runs without a display, so a read asks for the
// user's login password on the terminal; pam_wrapper stands in for PAM.
class ToolAgainstBridgeHost {
protected:
    // The vault the window stores into and the host reads, through the same keychain.
    void openVault()
    {
        ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing";
        auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
        auto defaults = std::make_shared<SettingsStore>(home.paths());
        // A session long enough for the reads of a slow sanitized run.
        defaults->setValue(QStringLiteral("cliSessionTTL"), 300);
        defaults->sync();
        VaultRepository::Collaborators collaborators =
            VaultRepository::defaultCollaborators(home.paths(), keychain, defaults);
        collaborators.notificationCenter = &m_center;
        m_vault = std::make_unique<VaultRepository>(std::move(collaborators));
    }

    void startHost()
    {
        m_root = home.path() + QStringLiteral("/opt/kestrow");
        ASSERT_TRUE(makeInstallTree(m_root, QStringLiteral(KESTROW_EXECUTABLE_PATH), QStringLiteral(KESTROW_CLI_PATH)));
        startBridgeRole(home, m_pam, m_root, m_host);
    }

    // The user's terminal: the tool from the install tree first on PATH, no automation markers;
    // the login password is typed once at the first question.
    TerminalRun onTerminal(const QString& script, const QString& directory = {},
                           const QString& shell = QStringLiteral("/bin/sh")) const
    {
        QProcessEnvironment env = home.environment();
        for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY",
                                 "KESTROW_ACCESS_CREDENTIAL", "KESTROW_AGENT_PLATFORM", "DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PATH"), m_root + QStringLiteral("/libexec:/usr/bin:/bin"));
        return runOnTerminal(shell, {QStringLiteral("-c"), script}, env, directory.isEmpty() ? home.path() : directory,
                             QByteArray(PamWrapper::kPassword) + '\n', QByteArrayLiteral("\nPassword:"),
                             std::chrono::seconds(120));
    }

    TempHome home;
    PamWrapper m_pam;
    VaultChangeNotificationCenter m_center;
    std::unique_ptr<VaultRepository> m_vault;
    QString m_root;
    std::unique_ptr<ActivatedService> m_host;
};

} // namespace kestrow::testing
