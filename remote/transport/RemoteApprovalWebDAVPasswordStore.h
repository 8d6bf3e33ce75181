#pragma once

#include "AuthenticatorData/KeychainAccessGroup.h"
#include "platform/Keychain.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrow {

// The WebDAV account's password: one device-only item of Kestrow's own keychain (service
// "app.kestrow.remote-jit-approval.v1", account "webdav-password", the data-protection
// namespace), beside the identity and the pairing, so the window and the bridge host read the
// same one. Never a setting, never logged. Keychain failures are RemoteApprovalIdentityStoreError.
class RemoteApprovalWebDAVPasswordStore final {
public:
    static constexpr const char* kAccount = "webdav-password";

    explicit RemoteApprovalWebDAVPasswordStore(std::shared_ptr<Keychain> keychain,
                                               KeychainAccessGroupProvider accessGroup = defaultKeychainAccessGroupProvider());

    // Absent when none was saved.
    std::optional<QString> loadPassword();
    void savePassword(const QString& password);
    // A password that is gone already counts as deleted.
    void deletePassword();

private:
    KeychainQuery query() const;

    std::shared_ptr<Keychain> m_keychain;
    KeychainAccessGroupProvider m_accessGroup;
};

} // namespace kestrow
