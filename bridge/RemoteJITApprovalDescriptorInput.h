#pragma once

#include "bridge/AgentJITCallerFingerprint.h"
#include "bridge/AgentJITCapability.h"
#include "bridge/AgentJITFolderScope.h"
#include "bridge/EnvironmentAccessScope.h"
#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

enum class RemoteJITApprovalValidationErrorCode {
    unsupportedVersion,
    invalidLength,
    invalidString,
    invalidPath,
    invalidTime,
    invalidCapabilities,
    invalidScope,
    invalidEnvironment,
    invalidItems,
    duplicateItem,
    inconsistentBinding,
    oversized,
    nonCanonical,
};

QString rawValue(RemoteJITApprovalValidationErrorCode code);

// Why a request for the paired phone could not be built from what was asked; the message is the
// case name, which is what the host's log line shows.
class RemoteJITApprovalValidationError final : public CodedError<RemoteJITApprovalValidationErrorCode> {
public:
    explicit RemoteJITApprovalValidationError(RemoteJITApprovalValidationErrorCode code);
};

enum class RemoteJITApprovalItemKind { password, apiKey, certificate, note, ssh };

// One requested item as the phone is shown it: no name, only what identifies it.
struct RemoteJITApprovalItemReference {
    QUuid id;
    RemoteJITApprovalItemKind kind = RemoteJITApprovalItemKind::password;
    std::optional<QString> folderPath; // normalised; absent for an item without a folder

    bool operator==(const RemoteJITApprovalItemReference&) const = default;

    // Normalises the folder path (a path with nothing left is no folder). Throws
    // RemoteJITApprovalValidationError: invalidItems for a null id, invalidPath for a path longer
    // than kMaximumPathLength or holding a control character.
    static RemoteJITApprovalItemReference make(const QUuid& id, RemoteJITApprovalItemKind kind,
                                               const std::optional<QString>& folderPath);

    static constexpr qsizetype kMaximumPathLength = 1024;
};

// Everything one remote approval is bound to, checked and normalised: the same facts the local
// approval judges, so the phone and this computer approve the same thing.
struct RemoteJITApprovalDescriptorInput {
    QUuid bridgeRequestID;
    std::int64_t requestIssuedAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    QList<AgentJITCapability> capabilities;
    AgentJITFolderScope folderScope = AgentJITFolderScope::root();
    std::optional<EnvironmentAccessScope> environmentScope;
    QList<RemoteJITApprovalItemReference> requestedItems;
    std::int64_t grantExpiresAtMilliseconds = 0;

    bool operator==(const RemoteJITApprovalDescriptorInput&) const = default;

    // The validating construction. Throws RemoteJITApprovalValidationError: inconsistentBinding
    // for a null request id; invalidTime for a negative issue time or an expiry not after it;
    // invalidCapabilities for none or a repeated one; invalidScope for a folder whose path
    // normalises to nothing; invalidEnvironment for a named environment with a blank name;
    // invalidItems for no items; duplicateItem for an item listed twice.
    static RemoteJITApprovalDescriptorInput
    make(const QUuid& bridgeRequestID, std::int64_t issuedAtMilliseconds, AgentJITCallerFingerprint fingerprint,
         QList<AgentJITCapability> capabilities, const AgentJITFolderScope& folderScope,
         std::optional<EnvironmentAccessScope> environmentScope, QList<RemoteJITApprovalItemReference> requestedItems,
         std::int64_t grantExpiresAtMilliseconds);
};

} // namespace kestrow
