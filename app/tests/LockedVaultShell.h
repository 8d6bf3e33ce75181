#pragma once

// The main window's model over a vault behind an app lock, opened on the Vault section: the vault
// follows the lock, and the lock's wiring watches the application's windows.
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "app/composition/AppLockWiring.h"
#include "app/windows/MainWindowViewModel.h"

namespace kestrow::testing {

struct LockedVaultShell {
    AppLockWiring wiring;
    MainWindowViewModel model;

    LockedVaultShell(AppLockService& lock, VaultListViewModel& vault) : wiring(lock)
    {
        vault.setLocked(lock.isLocked());
        QObject::connect(&lock, &AppLockService::isLockedChanged, &vault,
                         [&lock, &vault] { vault.setLocked(lock.isLocked()); });
        model.setAppLock(&lock);
        model.setVault(&vault);
        model.setSelectedSection(QStringLiteral("vault"));
    }
};

} // namespace kestrow::testing
