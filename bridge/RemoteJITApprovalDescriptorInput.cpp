/*
 * Validates and normalises the facts that a remote approval rests on, and supplies the error names
 * and the item-kind decoding that go with them. The rules themselves come from
 * RemoteJITApprovalNormalization; the factories here fix the order in which they run and store
 * what they return. The input factory feeds two earlier results, the folder scope and the
 * capabilities, into the item rule, so its steps depend on one another.
 */
#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include "bridge/RemoteJITApprovalNormalization.h"

namespace kestrow {

namespace rules = RemoteJITApprovalNormalization;

QString rawValue(RemoteJITApprovalValidationErrorCode code)
{
    using C = RemoteJITApprovalValidationErrorCode;
    switch (code) {
    case C::unsupportedVersion:
        return QStringLiteral("unsupportedVersion");
    case C::invalidLength:
        return QStringLiteral("invalidLength");
    case C::invalidString:
        return QStringLiteral("invalidString");
    case C::invalidPath:
        return QStringLiteral("invalidPath");
    case C::invalidTime:
        return QStringLiteral("invalidTime");
    case C::invalidCapabilities:
        return QStringLiteral("invalidCapabilities");
    case C::invalidScope:
        return QStringLiteral("invalidScope");
    case C::invalidEnvironment:
        return QStringLiteral("invalidEnvironment");
    case C::invalidItems:
        return QStringLiteral("invalidItems");
    case C::duplicateItem:
        return QStringLiteral("duplicateItem");
    case C::inconsistentBinding:
        return QStringLiteral("inconsistentBinding");
    case C::oversized:
        return QStringLiteral("oversized");
    case C::nonCanonical:
        return QStringLiteral("nonCanonical");
    }
    // Reached only by a value outside the enumerators, such as one cast from an unknown integer,
    // since each named case returns above.
    return QStringLiteral("invalidString");
}

RemoteJITApprovalValidationError::RemoteJITApprovalValidationError(RemoteJITApprovalValidationErrorCode code)
    : CodedError(code, rawValue(code))
{}

std::optional<RemoteJITApprovalItemKind> remoteJITApprovalItemKindFromRaw(std::uint8_t raw)
{
    // A range test works because the kinds run from 1 to 5 without gaps: 0 and 6 give nullopt. A
    // kind added after ssh needs the upper bound moved too.
    if (raw < std::uint8_t(RemoteJITApprovalItemKind::password) || raw > std::uint8_t(RemoteJITApprovalItemKind::ssh))
        return std::nullopt;
    return RemoteJITApprovalItemKind(raw);
}

RemoteJITApprovalItemReference RemoteJITApprovalItemReference::make(const QUuid& id, RemoteJITApprovalItemKind kind,
                                                                    const std::optional<QString>& folderPath)
{
    std::optional<QString> normalized;
    if (folderPath) {
        normalized = rules::normalizeApprovalFolderPath(*folderPath);
        // Without this throw, a given path that reduces to nothing would be stored as absent,
        // which stands for the vault root.
        if (!normalized)
            throw RemoteJITApprovalValidationError(RemoteJITApprovalValidationErrorCode::invalidPath);
    }
    return {id, kind, std::move(normalized)};
}

RemoteJITApprovalDescriptorInput RemoteJITApprovalDescriptorInput::make(
    const QUuid& bridgeRequestID, std::int64_t issuedAtMilliseconds, const AgentJITCallerFingerprint& fingerprint,
    const QList<AgentJITCapability>& capabilities, const AgentJITFolderScope& folderScope,
    const std::optional<EnvironmentAccessScope>& environmentScope,
    const QList<RemoteJITApprovalItemReference>& requestedItems, std::int64_t grantExpiresAtMilliseconds)
{
    // Both times are checked before any other work and are then stored unchanged.
    rules::validateApprovalTimes(issuedAtMilliseconds, grantExpiresAtMilliseconds);
    RemoteJITApprovalDescriptorInput input;
    input.bridgeRequestID = bridgeRequestID;
    input.requestIssuedAtMilliseconds = issuedAtMilliseconds;
    input.callerFingerprint = rules::normalizeApprovalCallerFingerprint(fingerprint);
    input.capabilities = rules::normalizeApprovalCapabilities(capabilities);
    input.folderScope = rules::normalizeApprovalFolderScope(folderScope);
    input.environmentScope = rules::normalizeApprovalEnvironmentScope(environmentScope);
    // Comes after the other rules because it takes the normalised scope and capabilities stored
    // above; run first, it would see the default root scope and an empty list.
    input.requestedItems = rules::normalizeApprovalItems(requestedItems, input.folderScope, input.capabilities);
    input.grantExpiresAtMilliseconds = grantExpiresAtMilliseconds;
    return input;
}

} // namespace kestrow
