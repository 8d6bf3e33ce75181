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

// Why a remote approval record could not be built or read. The code is the case's position,
// which the paired phone shares; the message is the case name, which the host's log line shows.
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

class RemoteJITApprovalValidationError final : public CodedError<RemoteJITApprovalValidationErrorCode> {
public:
    explicit RemoteJITApprovalValidationError(RemoteJITApprovalValidationErrorCode code);
};

// The item table a requested item lives in; the raw values are the bytes both peers write.
enum class RemoteJITApprovalItemKind : std::uint8_t { password = 1, apiKey = 2, certificate = 3, note = 4, ssh = 5 };

// No kind for any other byte.
std::optional<RemoteJITApprovalItemKind> remoteJITApprovalItemKindFromRaw(std::uint8_t raw);
inline size_t qHash(RemoteJITApprovalItemKind kind, size_t seed = 0)
{
    return ::qHash(std::uint8_t(kind), seed);
}

// A request lives for 90 seconds from its issue time.
inline constexpr std::int64_t kRemoteJITApprovalRequestLifetimeMilliseconds = 90'000;
// The first millisecond of the year 10000 (UTC): every protocol time lies below it.
inline constexpr std::int64_t kRemoteJITApprovalTimeLimitMilliseconds = 253'402'300'800'000;
inline constexpr std::uint16_t kRemoteJITApprovalProtocolVersion = 1;

// One requested item as the phone is shown it: no name, only what identifies it. Built by make
// (or the canonical decoder), which normalise the folder path; the fields are never changed after.
struct RemoteJITApprovalItemReference {
    QUuid id;
    RemoteJITApprovalItemKind kind = RemoteJITApprovalItemKind::password;
    std::optional<QString> folderPath; // approval folder-path form; absent for the vault root

    bool operator==(const RemoteJITApprovalItemReference&) const = default;

    // Throws RemoteJITApprovalValidationError: the folder-path rule's errors, and invalidPath for
    // a present path that normalises to nothing.
    static RemoteJITApprovalItemReference make(const QUuid& id, RemoteJITApprovalItemKind kind,
                                               const std::optional<QString>& folderPath);
};

// Everything one remote approval is bound to, always held normalised: the same facts the local
// approval judges, so the phone and this computer approve the same thing, and two peers that
// normalise the same input write the same bytes.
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

    // The validating construction: the time rule, the caller fingerprint, the capabilities, the
    // folder scope, the environment scope and the items, in that order, the first failure
    // thrown as a RemoteJITApprovalValidationError. Normalising a normalised input changes nothing.
    static RemoteJITApprovalDescriptorInput make(const QUuid& bridgeRequestID, std::int64_t issuedAtMilliseconds,
                                                 const AgentJITCallerFingerprint& fingerprint,
                                                 const QList<AgentJITCapability>& capabilities,
                                                 const AgentJITFolderScope& folderScope,
                                                 const std::optional<EnvironmentAccessScope>& environmentScope,
                                                 const QList<RemoteJITApprovalItemReference>& requestedItems,
                                                 std::int64_t grantExpiresAtMilliseconds);
};

} // namespace kestrow
