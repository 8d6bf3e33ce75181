#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <QSet>

namespace kestrow {

namespace {

bool holdsControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

} // namespace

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
    return QStringLiteral("invalidString");
}

RemoteJITApprovalValidationError::RemoteJITApprovalValidationError(RemoteJITApprovalValidationErrorCode code)
    : CodedError(code, rawValue(code))
{}

RemoteJITApprovalItemReference RemoteJITApprovalItemReference::make(const QUuid& id, RemoteJITApprovalItemKind kind,
                                                                    const std::optional<QString>& folderPath)
{
    using C = RemoteJITApprovalValidationErrorCode;
    if (id.isNull())
        throw RemoteJITApprovalValidationError(C::invalidItems);
    std::optional<QString> normalized;
    if (folderPath) {
        if (folderPath->size() > kMaximumPathLength || holdsControlCharacter(*folderPath))
            throw RemoteJITApprovalValidationError(C::invalidPath);
        normalized = AgentJITFolderScope::normalizePath(*folderPath);
    }
    return {id, kind, normalized};
}

RemoteJITApprovalDescriptorInput RemoteJITApprovalDescriptorInput::make(
    const QUuid& bridgeRequestID, std::int64_t issuedAtMilliseconds, AgentJITCallerFingerprint fingerprint,
    QList<AgentJITCapability> capabilities, const AgentJITFolderScope& folderScope,
    std::optional<EnvironmentAccessScope> environmentScope, QList<RemoteJITApprovalItemReference> requestedItems,
    std::int64_t grantExpiresAtMilliseconds)
{
    using C = RemoteJITApprovalValidationErrorCode;
    if (bridgeRequestID.isNull())
        throw RemoteJITApprovalValidationError(C::inconsistentBinding);
    if (issuedAtMilliseconds < 0 || grantExpiresAtMilliseconds <= issuedAtMilliseconds)
        throw RemoteJITApprovalValidationError(C::invalidTime);
    if (capabilities.isEmpty() ||
        QSet<AgentJITCapability>(capabilities.begin(), capabilities.end()).size() != capabilities.size())
        throw RemoteJITApprovalValidationError(C::invalidCapabilities);
    if (!folderScope.isRoot() && !folderScope.normalizedPath())
        throw RemoteJITApprovalValidationError(C::invalidScope);
    if (environmentScope && !environmentScope->isDefaultOnly() && environmentScope->environment().trimmed().isEmpty())
        throw RemoteJITApprovalValidationError(C::invalidEnvironment);
    if (requestedItems.isEmpty())
        throw RemoteJITApprovalValidationError(C::invalidItems);
    for (qsizetype i = 0; i < requestedItems.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (requestedItems[i].id == requestedItems[j].id && requestedItems[i].kind == requestedItems[j].kind)
                throw RemoteJITApprovalValidationError(C::duplicateItem);
    const AgentJITFolderScope scope =
        folderScope.isRoot() ? AgentJITFolderScope::root() : AgentJITFolderScope::folder(*folderScope.normalizedPath());
    return {bridgeRequestID, issuedAtMilliseconds,        std::move(fingerprint),    std::move(capabilities),
            scope,           std::move(environmentScope), std::move(requestedItems), grantExpiresAtMilliseconds};
}

} // namespace kestrow
