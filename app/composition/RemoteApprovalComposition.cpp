/*
 * Builds the parts from the keychain up: the two stores, the account and password readers, the
 * record store and transport over those readers, and last the service. The two checks use the same
 * readers as the record store, so both sides judge the account by the same values at the time of
 * the call.
 */
#include "app/composition/RemoteApprovalComposition.h"

#include "remote/service/RemoteApprovalAccountRecordStore.h"
#include "remote/service/RemoteApprovalAccountSettings.h"
#include "remote/transport/RemoteApprovalCloudTransport.h"

#include "remote/RemoteApprovalProtocol.h"

#include <QSysInfo>

namespace kestrow {

RemoteApprovalComposition RemoteApprovalComposition::makeMac(std::shared_ptr<Keychain> keychain,
                                                             std::shared_ptr<SettingsStore> settings)
{
    RemoteApprovalComposition parts;
    parts.identity = std::make_shared<RemoteApprovalIdentityStore>(keychain);
    parts.password = std::make_shared<RemoteApprovalWebDAVPasswordStore>(keychain);
    auto account = [settings] { return RemoteApprovalAccountSettings::load(*settings); };
    // A keychain read that throws counts as no password, so the exception reaches neither the
    // record store nor the checks.
    auto password = [store = parts.password]() -> std::optional<QString> {
        try {
            return store->loadPassword();
        } catch (...) {
            return std::nullopt;
        }
    };
    auto records = RemoteApprovalAccountRecordStore::overWebDAV(account, password);
    parts.service = RemoteApprovalService::create(
        RemoteApprovalRole::mac, std::make_shared<RemoteApprovalCloudTransport>(records), parts.identity, nullptr,
        RemoteApprovalProtocol::defaultNowMilliseconds, QSysInfo::machineHostName());
    parts.accountConfigured = [account, password] { return account().has_value() && password().has_value(); };
    // The account is checked first, so no pairing is loaded while it is incomplete. A pairing that
    // cannot be read counts as none.
    parts.enabled = [configured = parts.accountConfigured, identity = parts.identity] {
        if (!configured())
            return false;
        try {
            return identity->loadActivePairing().has_value();
        } catch (...) {
            return false;
        }
    };
    return parts;
}

} // namespace kestrow
