/*
 * Answers questions about item kinds in one place: which bridge request reads a kind, and what the
 * kind supports.
 */
#include "cli/CliItemKind.h"

namespace kestrow::CliItemKinds {

BridgeRequestType readRequestType(ItemReferenceKind kind)
{
    switch (kind) {
    case ItemReferenceKind::otp:
        return BridgeRequestType::getOTP;
    case ItemReferenceKind::password:
        return BridgeRequestType::getPassword;
    case ItemReferenceKind::apiKey:
        return BridgeRequestType::getAPIKey;
    case ItemReferenceKind::certificate:
        return BridgeRequestType::getCertificate;
    case ItemReferenceKind::note:
        return BridgeRequestType::getNote;
    case ItemReferenceKind::ssh:
        return BridgeRequestType::getSSH;
    }
    // Reached only by a value outside the enumeration.
    return BridgeRequestType::getPassword;
}

// Written as exclusions, so a newly added kind is accepted unless it is named here.
bool servesEnvironment(ItemReferenceKind kind)
{
    return kind != ItemReferenceKind::otp && kind != ItemReferenceKind::ssh;
}

// Written as a list, so a new kind has no user name by default.
bool hasUsername(ItemReferenceKind kind)
{
    return kind == ItemReferenceKind::password || kind == ItemReferenceKind::otp;
}

} // namespace kestrow::CliItemKinds
