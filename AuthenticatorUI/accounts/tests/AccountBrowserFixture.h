#pragma once

#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"
#include "platform/SettingsStore.h"

#include <QDateTime>

#include <chrono>
#include <memory>

namespace kestrow::accounts {

// The section's browser over a repository in a temporary home, as the window composes it, for
// the tests that load its screens: no refresh delay, and the system clock unless a test stops it
// (a test that reads a code and then compares what a copy gave must not cross a period's end).
class AccountBrowserFixture : public kestrow::testing::AccountStoreFixture {
protected:
    QDateTime stoppedAt;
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
                                              [this] {
                                                  return stoppedAt.isValid() ? stoppedAt
                                                                             : QDateTime::currentDateTimeUtc();
                                              }}),
        false};
};

} // namespace kestrow::accounts
