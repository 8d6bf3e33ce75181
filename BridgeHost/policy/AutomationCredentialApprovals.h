#pragma once

#include "bridge/AutomationCredentialLookup.h"
#include "platform/Keychain.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace kestrow {

// The host's own record of every automation credential the user approved here. The credentials
// file is the tool's, and any program of the user can write it, so a record there counts only
// when this store holds the same credential, kept in the keychain, where a program of the user
// cannot plant one through the bridge. Safe from any thread.
class AutomationCredentialApprovals final {
public:
    static constexpr const char* kService = "com.kestrow.automation-credential";

    explicit AutomationCredentialApprovals(std::shared_ptr<Keychain> keychain);

    // Keeps `approved` (its revocation date is not kept). errSecSuccess once it is stored.
    OSStatus record(const AutomationCredentialLookup::CredentialRecord& approved);

    // The file's record of `credentialId`, as AutomationCredentialLookup::lookup reads it, but
    // found only when it is the credential approved here, unchanged since (id, scope, expiry,
    // machine, commands and environment; a revocation the file adds only narrows it). Any other
    // record, or one this store cannot read, is NotApproved.
    AutomationCredentialLookup::Result lookup(const QUuid& credentialId, const QString& credentialsFilePath) const;

private:
    std::optional<AutomationCredentialLookup::CredentialRecord> approved(const QUuid& credentialId) const;

    std::shared_ptr<Keychain> m_keychain;
};

} // namespace kestrow
