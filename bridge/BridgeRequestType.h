#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The command of a bridge request. The raw text is the case name exactly; it is also the JSON
// form, the `command` argument of the approval callback and the command of audit records.
enum class BridgeRequestType {
    ping,
    status,
    unlock,
    lock,
    getOTP,
    getPassword,
    getAPIKey,
    getCertificate,
    getNote,
    getSSH,
    list,
    workspaceMetadata,
    auditVerify,
    exportAccounts,
    addPassword,
    updatePassword,
    deletePassword,
    convertPasswordToAPIKey,
    addAPIKey,
    updateAPIKey,
    deleteAPIKey,
    addCertificate,
    updateCertificate,
    deleteCertificate,
    addNote,
    updateNote,
    deleteNote,
    addSSH,
    updateSSH,
    deleteSSH,
    ensureVaultFolder,
    deleteVaultFolder,
    sshAgentSign, // never sent: the command of the SSH agent's signature audit records
    createAccess,
    agentJITPreflight,
    workspaceApply, // a workspace setup's secrets, stored together after one approval
};

// All 36 commands in declaration order.
extern const std::array<BridgeRequestType, 36> kAllBridgeRequestTypes;

QString rawValue(BridgeRequestType type);
// Exact, case-sensitive match against the 36 raw texts; anything else gives no command.
std::optional<BridgeRequestType> bridgeRequestTypeFromRawValue(QStringView raw);

} // namespace kestrow
