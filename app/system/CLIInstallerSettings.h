#pragma once

#include "AuthenticatorUI/settings/SettingsViewModel.h"
#include "app/system/CLIInstaller.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace kestrow {

// What the settings window's CLI installation section runs the installer on.
struct CLIInstallerSettingsSetup {
    QString home;
    QString installRoot;
    QStringList systemLocations{QString::fromLatin1(clilink::kSystemLinkPath)};
    // Empty where pkexec or the link helper is missing: then only the user location is offered.
    CLIInstaller::Privileged privileged;
};

// Fills the section's services from the real installer: the status is read where it is asked
// for; install and uninstall run on a worker (the administrator prompt may keep them waiting)
// and answer on `context`'s thread, unless `context` is gone by then.
void addCLIInstallerServices(SettingsServices& services, QObject* context, const CLIInstallerSettingsSetup& setup);

} // namespace kestrow
