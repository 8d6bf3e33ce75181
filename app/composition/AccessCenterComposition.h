#pragma once

#include "AuthenticatorUI/access/AccessCenterViewModel.h"
#include "platform/Paths.h"

#include <memory>

namespace kestrow {

class Keychain;
class SettingsStore;
class VaultRepository;

// The Access Center section over the production stores: the grant file, the CLI and SSH agent
// session files, both agent histories, the audit log, the vault's items, the process monitor and
// the settings. The vault's items are copied on the GUI thread whenever the vault's lists change
// (the loader reads them on its worker); those changes and other processes' vault notices refresh
// the section.
std::unique_ptr<AccessCenterViewModel> makeAccessCenter(const Paths& paths, std::shared_ptr<Keychain> keychain,
                                                        std::shared_ptr<SettingsStore> defaults,
                                                        VaultRepository& vault);

} // namespace kestrow
