#pragma once

#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"
#include "workspace/CommandRunner.h"
#include "app/composition/FirstRunSetup.h"
#include "platform/Paths.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class VaultRepository;

// The work behind each step of the first-run guide. The guide's members block (systemctl, the
// tool's --version and `setup --status`, a ping, each bounded) and keep no state, so the guide
// runs them off the main thread; the vault's two run on the main thread, where the repository
// lives, while the calling worker waits. A failed step throws an error whose message the guide
// shows.
struct FirstRunSetupActions {
    FirstRunGuideActions guide;
    // Whether the guide is needed at all; blocking like the guide's members.
    std::function<FirstRunDoctorReport()> readinessReport;

    // The vault work of the secret path and starter password steps, on the repository's thread.
    // "Created password folder <path>."
    static QString createSecretPathFolder(VaultRepository& vault, const QString& path);
    // Adds the starter password, or, when `existing` names an item this guide made that is still
    // there, stores the draft over it (same id, its creation date kept).
    static FirstRunGuideActions::StarterPasswordResult saveStarterPassword(VaultRepository& vault,
                                                                           const FirstRunStarterPasswordDraft& draft,
                                                                           const std::optional<QUuid>& existing,
                                                                           const QDateTime& now);

    // What the live actions need of the machine.
    struct Environment {
        explicit Environment(Paths machinePaths) : paths(std::move(machinePaths)) {}

        Paths paths;
        QString installRoot;
        bool runsFromInstallTree = false;
        // Shared by the calls; it must be safe to use from several threads (the system runner
        // keeps no state).
        std::shared_ptr<CommandRunning> runner;
        std::function<bool(std::chrono::milliseconds)> pingBridge;
        std::function<void(std::chrono::milliseconds)> sleep;
        std::function<std::optional<QString>(const QString&)> fileSHA256Hex;
        QString documentsDirectory;
        // Where the installer looks for a link the administrator made.
        QStringList systemLocations{QString::fromLatin1(clilink::kSystemLinkPath)};
        std::function<void()> openWorkspace;
        // The window's vault, reached on the main thread only.
        std::function<VaultRepository&()> vault;
        std::function<void(const QString&)> copy;
        // Where a running systemd user manager keeps its private socket ($XDG_RUNTIME_DIR).
        QString runtimeDirectory;
        // Turning CLI access on: whether the app is locked (nothing turns it on then), and the
        // device owner's answer, asked on the main thread, `done` called once there. Without an
        // owner check the guide never turns it on.
        std::function<bool()> isLocked;
        std::function<void(const QString& reason, std::function<void(bool approved)> done)> authenticateOwner;
    };

    static inline const QString kEnableCLIAccessReason = QStringLiteral("Turn on CLI access");
    // Turns CLI access on when it is off, after the device owner's word; throws
    // FirstRunCLIAccessError while locked or without that word. Called on a worker thread.
    static QString enableCLIAccess(const Environment& environment);

    // Each call builds its own stores and units from `environment`, so calls on different
    // threads share nothing but the runner.
    static FirstRunSetupActions live(Environment environment);

    // How long the bridge ping of a status check waits, after the tool's own check.
    static constexpr std::chrono::milliseconds kPingTimeout{1'500};
};

} // namespace kestrow
