#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// What a workspace metadata request is for; the raw text is the case name.
enum class WorkspaceMetadataMode { status, syncPreview, validate };

QString rawValue(WorkspaceMetadataMode mode);
std::optional<WorkspaceMetadataMode> workspaceMetadataModeFromRawValue(QStringView raw);

// The kind of item a workspace reference names. The raw texts are those of item references:
// "password", "api-key", "cert", "note", "ssh".
enum class WorkspaceMetadataItemType { password, apiKey, certificate, note, ssh };

QString rawValue(WorkspaceMetadataItemType type);
std::optional<WorkspaceMetadataItemType> workspaceMetadataItemTypeFromRawValue(QStringView raw);

} // namespace kestrow
