/*
 * Maps the two workspace metadata enums to their wire texts and back. Each rawValue switch holds
 * the texts, and the matching reader searches by calling it on the values it lists, so both
 * directions share one spelling. A new enumerator needs a case in the switch and a place in the
 * reader's list; without the second it could be written but not read back.
 */
#include "bridge/WorkspaceMetadataMode.h"

namespace kestrow {

QString rawValue(WorkspaceMetadataMode mode)
{
    switch (mode) {
    case WorkspaceMetadataMode::status:
        return QStringLiteral("status");
    case WorkspaceMetadataMode::syncPreview:
        return QStringLiteral("syncPreview");
    case WorkspaceMetadataMode::validate:
        return QStringLiteral("validate");
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return QString();
}

std::optional<WorkspaceMetadataMode> workspaceMetadataModeFromRawValue(QStringView raw)
{
    for (const auto mode :
         {WorkspaceMetadataMode::status, WorkspaceMetadataMode::syncPreview, WorkspaceMetadataMode::validate})
        if (raw == rawValue(mode))
            return mode;
    return std::nullopt;
}

QString rawValue(WorkspaceMetadataItemType type)
{
    switch (type) {
    case WorkspaceMetadataItemType::password:
        return QStringLiteral("password");
    case WorkspaceMetadataItemType::apiKey:
        return QStringLiteral("api-key");
    case WorkspaceMetadataItemType::certificate:
        return QStringLiteral("cert");
    case WorkspaceMetadataItemType::note:
        return QStringLiteral("note");
    case WorkspaceMetadataItemType::ssh:
        return QStringLiteral("ssh");
    }
    return QString();
}

std::optional<WorkspaceMetadataItemType> workspaceMetadataItemTypeFromRawValue(QStringView raw)
{
    // The comparison is exact: "api-key" matches the second entry, while "apiKey" or "Password"
    // matches none and gives nullopt.
    for (const auto type :
         {WorkspaceMetadataItemType::password, WorkspaceMetadataItemType::apiKey,
          WorkspaceMetadataItemType::certificate, WorkspaceMetadataItemType::note, WorkspaceMetadataItemType::ssh})
        if (raw == rawValue(type))
            return type;
    return std::nullopt;
}

} // namespace kestrow
