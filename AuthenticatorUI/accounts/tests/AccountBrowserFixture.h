#pragma once

#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"
#include "platform/SettingsStore.h"

#include <chrono>
#include <memory>

namespace kestrow::accounts {

// The section's browser over a repository in a temporary home, as the window composes it, for
// the tests that load its screens: no clock of its own and no refresh delay.
class AccountBrowserFixture : public kestrow::testing::AccountStoreFixture {
protected:
    VaultChangeNotificationCenter center;
    AccountRepository repository{{store, metadataStore, {}, &logger, &center}};
    std::shared_ptr<SettingsStore> defaults = std::make_shared<SettingsStore>(paths());
    AccountBrowserViewModel browser{
        std::make_unique<AccountListViewModel>(
            repository,
            AccountListViewModel::Environment{defaults,
                                              std::make_shared<kestrow::testing::FakeICloudIdentitySource>(),
                                              &center,
                                              std::chrono::milliseconds(0),
                                              {}}),
        false};
};

} // namespace kestrow::accounts
