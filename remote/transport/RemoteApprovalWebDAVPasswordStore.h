#pragma once

#include "AuthenticatorData/KeychainAccessGroup.h"
#include "platform/Keychain.h"

#include <QString>

#include <functional>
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

    explicit RemoteApprovalWebDAVPasswordStore(
        std::shared_ptr<Keychain> keychain,
        KeychainAccessGroupProvider accessGroup = defaultKeychainAccessGroupProvider());

    // Absent when none was saved.
    std::optional<QString> loadPassword();
    void savePassword(const QString& password);
    // A password that is gone already counts as deleted.
    void deletePassword();

    // What the WebDAV store asks before each request: the saved password, or none when there is
    // none or the keychain cannot answer now.
    static std::function<std::optional<QString>()> provider(std::shared_ptr<RemoteApprovalWebDAVPasswordStore> store);

private:
    KeychainQuery query() const;

    std::shared_ptr<Keychain> m_keychain;
    KeychainAccessGroupProvider m_accessGroup;
};

} // namespace kestrow
