#pragma once

#include "app/CommandRunner.h"
#include "app/FirstRunSetup.h"
#include "platform/Paths.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The work behind each step of the first-run guide. Every member but `openWorkspace` blocks
// (systemctl, the tool's --version and `setup --status`, a ping, each bounded) and keeps no
// state, so the guide runs them off the main thread; `openWorkspace` touches the window and runs
// on the main thread. A failed step throws an error whose message the guide shows.
struct FirstRunSetupActions {
    std::function<QString()> enableCLIAccess;
    std::function<QString()> installCLI;
    std::function<QString()> enableSSHAgent;
    std::function<FirstRunSetupStepStatus()> currentCLIStatus;
    std::function<FirstRunSetupStepStatus()> currentSSHAgentStatus;
    std::function<void()> openWorkspace;
    // Whether the guide is needed at all.
    std::function<FirstRunDoctorReport()> readinessReport;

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
        QStringList systemLocations{QStringLiteral("/usr/local/bin/kestrow")};
        std::function<void()> openWorkspace;
    };

    // Each call builds its own stores and units from `environment`, so calls on different
    // threads share nothing but the runner.
    static FirstRunSetupActions live(Environment environment);

    // How long the bridge ping of a status check waits, after the tool's own check.
    static constexpr std::chrono::milliseconds kPingTimeout{1'500};
};

} // namespace kestrow
