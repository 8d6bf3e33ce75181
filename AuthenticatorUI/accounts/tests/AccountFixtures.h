#pragma once

// The authenticator's accounts over the real secret and metadata stores on a keychain the caller
// holds, with no home and no test framework: the tests that set up whole machines and the screen
// gallery's fixtures build on it.

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/KeychainSyncPolicy.h"

#include <memory>

namespace kestrow::testing {

// What an account repository on `keychain` is made of, at `clock` (empty: the system clock), its
// messages to `logger` and its notices on `notifications` (empty: the process's own).
inline AccountRepository::Collaborators keychainAccounts(const std::shared_ptr<Keychain>& keychain,
                                                         const KeychainSyncPolicy& policy,
                                                         AccountRepository::Clock clock = {},
                                                         CoreLogger* logger = nullptr,
                                                         VaultChangeNotificationCenter* notifications = nullptr)
{
    auto secrets = std::make_shared<AccountKeychainStore>(keychain, policy);
    return {secrets, std::make_shared<AccountMetadataStore>(secrets, logger), std::move(clock), logger, notifications};
}

} // namespace kestrow::testing
