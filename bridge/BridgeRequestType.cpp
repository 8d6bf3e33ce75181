/*
 * Maps bridge commands to their raw texts and back. The switch in rawValue is the only place where
 * the texts are spelled; the reverse lookup walks the array of commands and compares each one's
 * text with the input. A new command therefore needs an enumerator, an array entry and a switch
 * case, or one of the two directions will not know it.
 */
#include "bridge/BridgeRequestType.h"

namespace kestrow {

// The size is fixed at 36 apart from the entries themselves. An extra entry does not compile, but
// a missing one does: the last element would then be zero-initialised, which is ping, and the
// command left out could no longer be found from its text.
const std::array<BridgeRequestType, 36> kAllBridgeRequestTypes{
    BridgeRequestType::ping,
    BridgeRequestType::status,
    BridgeRequestType::unlock,
    BridgeRequestType::lock,
    BridgeRequestType::getOTP,
    BridgeRequestType::getPassword,
    BridgeRequestType::getAPIKey,
    BridgeRequestType::getCertificate,
    BridgeRequestType::getNote,
    BridgeRequestType::getSSH,
    BridgeRequestType::list,
    BridgeRequestType::workspaceMetadata,
    BridgeRequestType::auditVerify,
    BridgeRequestType::exportAccounts,
    BridgeRequestType::addPassword,
    BridgeRequestType::updatePassword,
    BridgeRequestType::deletePassword,
    BridgeRequestType::convertPasswordToAPIKey,
    BridgeRequestType::addAPIKey,
    BridgeRequestType::updateAPIKey,
    BridgeRequestType::deleteAPIKey,
    BridgeRequestType::addCertificate,
    BridgeRequestType::updateCertificate,
    BridgeRequestType::deleteCertificate,
    BridgeRequestType::addNote,
    BridgeRequestType::updateNote,
    BridgeRequestType::deleteNote,
    BridgeRequestType::addSSH,
    BridgeRequestType::updateSSH,
    BridgeRequestType::deleteSSH,
    BridgeRequestType::ensureVaultFolder,
    BridgeRequestType::deleteVaultFolder,
    BridgeRequestType::sshAgentSign,
    BridgeRequestType::createAccess,
    BridgeRequestType::agentJITPreflight,
    BridgeRequestType::workspaceApply,
};

// The literals serve both writing and matching, so changing one changes what is sent and what is
// accepted at once, and a peer still using the former text is no longer understood.
QString rawValue(BridgeRequestType type)
{
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // command that has no text yet.
    switch (type) {
    case BridgeRequestType::ping:
        return QStringLiteral("ping");
    case BridgeRequestType::status:
        return QStringLiteral("status");
    case BridgeRequestType::unlock:
        return QStringLiteral("unlock");
    case BridgeRequestType::lock:
        return QStringLiteral("lock");
    case BridgeRequestType::getOTP:
        return QStringLiteral("getOTP");
    case BridgeRequestType::getPassword:
        return QStringLiteral("getPassword");
    case BridgeRequestType::getAPIKey:
        return QStringLiteral("getAPIKey");
    case BridgeRequestType::getCertificate:
        return QStringLiteral("getCertificate");
    case BridgeRequestType::getNote:
        return QStringLiteral("getNote");
    case BridgeRequestType::getSSH:
        return QStringLiteral("getSSH");
    case BridgeRequestType::list:
        return QStringLiteral("list");
    case BridgeRequestType::workspaceMetadata:
        return QStringLiteral("workspaceMetadata");
    case BridgeRequestType::auditVerify:
        return QStringLiteral("auditVerify");
    case BridgeRequestType::exportAccounts:
        return QStringLiteral("exportAccounts");
    case BridgeRequestType::addPassword:
        return QStringLiteral("addPassword");
    case BridgeRequestType::updatePassword:
        return QStringLiteral("updatePassword");
    case BridgeRequestType::deletePassword:
        return QStringLiteral("deletePassword");
    case BridgeRequestType::convertPasswordToAPIKey:
        return QStringLiteral("convertPasswordToAPIKey");
    case BridgeRequestType::addAPIKey:
        return QStringLiteral("addAPIKey");
    case BridgeRequestType::updateAPIKey:
        return QStringLiteral("updateAPIKey");
    case BridgeRequestType::deleteAPIKey:
        return QStringLiteral("deleteAPIKey");
    case BridgeRequestType::addCertificate:
        return QStringLiteral("addCertificate");
    case BridgeRequestType::updateCertificate:
        return QStringLiteral("updateCertificate");
    case BridgeRequestType::deleteCertificate:
        return QStringLiteral("deleteCertificate");
    case BridgeRequestType::addNote:
        return QStringLiteral("addNote");
    case BridgeRequestType::updateNote:
        return QStringLiteral("updateNote");
    case BridgeRequestType::deleteNote:
        return QStringLiteral("deleteNote");
    case BridgeRequestType::addSSH:
        return QStringLiteral("addSSH");
    case BridgeRequestType::updateSSH:
        return QStringLiteral("updateSSH");
    case BridgeRequestType::deleteSSH:
        return QStringLiteral("deleteSSH");
    case BridgeRequestType::ensureVaultFolder:
        return QStringLiteral("ensureVaultFolder");
    case BridgeRequestType::deleteVaultFolder:
        return QStringLiteral("deleteVaultFolder");
    // The reverse lookup does not single this command out: its text is matched like the others, so
    // a caller that must not accept it as a request has to check for it.
    case BridgeRequestType::sshAgentSign:
        return QStringLiteral("sshAgentSign");
    case BridgeRequestType::createAccess:
        return QStringLiteral("createAccess");
    case BridgeRequestType::agentJITPreflight:
        return QStringLiteral("agentJITPreflight");
    case BridgeRequestType::workspaceApply:
        return QStringLiteral("workspaceApply");
    }
    // Reached only by a value without a case above, such as an integer cast to the enum; the
    // result is a null string.
    return QString();
}

// Tries the commands in array order. "getOTP" matches at the fifth entry, while "getotp" differs
// from all 36 and gives nullopt.
std::optional<BridgeRequestType> bridgeRequestTypeFromRawValue(QStringView raw)
{
    // The texts are distinct, so at most one entry matches and the order does not affect the
    // result. Each entry needs its case in rawValue: without one its text would be a null string,
    // which Qt compares equal to an empty input, and empty text would then name a command.
    for (const BridgeRequestType type : kAllBridgeRequestTypes)
        if (raw == rawValue(type))
            return type;
    return std::nullopt;
}

} // namespace kestrow
