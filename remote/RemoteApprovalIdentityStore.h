#pragma once

#include "AuthenticatorData/KeychainAccessGroup.h"
#include "platform/Keychain.h"
#include "remote/RemoteApprovalMacIdentity.h"
#include "remote/RemoteApprovalStoredPairing.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kestrow {

// This computer's remote approval identity and its one active pairing, as two device-only
// generic-password items of Kestrow's keychain (service "app.kestrow.remote-jit-approval.v1",
// accounts "mac-identity" and "active-pairing", the data-protection namespace). The windowed
// application and the bridge host each build one over the same store and meet only through it;
// nothing is cached. Keychain failures are RemoteApprovalIdentityStoreError; decoding and key
// errors of a damaged item reach the caller unchanged and are never repaired over.
class RemoteApprovalIdentityStore final {
public:
    static constexpr const char* kService = "app.kestrow.remote-jit-approval.v1";
    static constexpr const char* kMacIdentityAccount = "mac-identity";
    static constexpr const char* kActivePairingAccount = "active-pairing";

    explicit RemoteApprovalIdentityStore(std::shared_ptr<Keychain> keychain,
                                         KeychainAccessGroupProvider accessGroup = defaultKeychainAccessGroupProvider());

    // Creates and stores the identity the first time (a random device id and a P-256 key whose
    // public y is the smaller of y and p - y), under one keychain transaction, so two processes
    // starting together still end with one identity.
    RemoteApprovalMacIdentity loadOrCreateMacIdentity();
    std::optional<RemoteApprovalStoredPairing> loadActivePairing();
    void saveActivePairing(const RemoteApprovalStoredPairing& pairing);
    // An item that is already gone counts as deleted.
    void deleteActivePairing();
    // Adds the item, or replaces the data of the one there.
    void saveItem(const QByteArray& data, const QString& account);
    // Moves either item an earlier version left in the file namespace (without the access
    // group) into place, unless an item is already there; stops at the first error.
    void migrateLegacyItems();

    KeychainQuery makeItemQuery(const QString& account) const;

    struct ItemData {
        OSStatus status = errSecItemNotFound;
        std::optional<QByteArray> data;
    };
    ItemData copyItemData(const KeychainQuery& query);

private:
    KeychainQuery makeLegacyItemQuery(const QString& account) const;
    RemoteApprovalMacIdentity createMacIdentity();
    void migrate(const QString& account);

    std::shared_ptr<Keychain> m_keychain;
    KeychainAccessGroupProvider m_accessGroup;
};

} // namespace kestrow
