#pragma once

#include "platform/Keychain.h"
#include "platform/SettingsStore.h"
#include "remote/RemoteApprovalIdentityStore.h"
#include "remote/service/RemoteApprovalService.h"
#include "remote/transport/RemoteApprovalWebDAVPasswordStore.h"

#include <functional>
#include <memory>

namespace kestrow {

// One Mac-role remote approval service and what it stands on: the identity store over the
// keychain, the record store of the WebDAV account set now, the transport on it. The bridge
// host builds one for its approvals and the window one for its pairing section; the two share
// nothing in memory and meet only through the keychain, the settings and the records.
struct RemoteApprovalComposition {
    std::shared_ptr<RemoteApprovalIdentityStore> identity;
    std::shared_ptr<RemoteApprovalWebDAVPasswordStore> password;
    std::shared_ptr<RemoteApprovalService> service;
    // Whether the account is set: collection URL, user name and password.
    std::function<bool()> accountConfigured;
    // Whether remote approval is on: the account is set and a pairing is stored.
    std::function<bool()> enabled;

    // `settings` is read afresh on each call, as another process may write it. The local label
    // is this computer's host name.
    static RemoteApprovalComposition makeMac(std::shared_ptr<Keychain> keychain,
                                             std::shared_ptr<SettingsStore> settings);
};

} // namespace kestrow
