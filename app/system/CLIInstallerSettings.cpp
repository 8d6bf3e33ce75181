/*
 * Binds the settings window's CLI callbacks to short-lived CLIInstaller objects. The callbacks
 * keep their own copy of the setup and build a fresh command runner and installer per call, so a
 * status read shares no installer state with a running operation. Status is read synchronously on
 * the calling thread. Install and uninstall go through runInstaller, which turns a thrown Error
 * into a message and delivers it through a future watcher.
 */
#include "app/system/CLIInstallerSettings.h"

#include "workspace/CommandRunner.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

namespace kestrow {
namespace {

// Runs one installer operation on a worker and hands its outcome, the error's message or none,
// to `done` on `context`'s thread.
void runInstaller(QObject* context, const CLIInstallerSettingsSetup& setup, void (CLIInstaller::*operation)() const,
                  SettingsServices::CLIDone done)
{
    using Outcome = std::optional<QString>;
    // As a child of `context` the watcher dies with it, and `done` is then not called; the
    // operation itself still runs to its end.
    auto* watcher = new QFutureWatcher<Outcome>(context);
    QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, context, [watcher, done = std::move(done)] {
        done(watcher->result());
        watcher->deleteLater();
    });
    // Set after the connection is made, so that an operation that ends at once is still reported.
    watcher->setFuture(QtConcurrent::run([setup, operation]() -> Outcome {
        try {
            SystemCommandRunner runner;
            const CLIInstaller installer(setup.home, setup.installRoot, runner, setup.systemLocations,
                                         setup.privileged);
            (installer.*operation)();
            return std::nullopt;
        } catch (const Error& error) {
            return error.message();
        }
    }));
}

} // namespace

void addCLIInstallerServices(SettingsServices& services, QObject* context, const CLIInstallerSettingsSetup& setup)
{
    services.cliStatus = [setup] {
        SystemCommandRunner runner;
        const CLIStatus status =
            CLIInstaller(setup.home, setup.installRoot, runner, setup.systemLocations, setup.privileged).status();
        return CLIInstallationState{status.isInstalled, status.needsUpdate(), status.installedPath,
                                    status.installedTarget, CLIInstaller::leftInPlaceReport(status.leftInPlace)};
    };
    services.installCLI = [context, setup](SettingsServices::CLIDone done) {
        runInstaller(context, setup, &CLIInstaller::install, std::move(done));
    };
    services.uninstallCLI = [context, setup](SettingsServices::CLIDone done) {
        runInstaller(context, setup, &CLIInstaller::uninstall, std::move(done));
    };
    services.cliInstallsSystemWide = !setup.privileged.pkexec.isEmpty();
}

} // namespace kestrow
