#pragma once

#include "bridge/WorkspaceMetadataMode.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

// One item reference of a workspace.
struct WorkspaceMetadataReference {
    WorkspaceMetadataItemType itemType = WorkspaceMetadataItemType::password;
    QString itemName;
    std::optional<QString> folderPath; // absent is distinct from the empty text

    bool operator==(const WorkspaceMetadataReference&) const = default;

    QJsonObject toJson() const;
    static WorkspaceMetadataReference fromJson(const QJsonObject& object);
};

// Over all three fields, folderPath's absence told apart from an empty text.
size_t qHash(const WorkspaceMetadataReference& reference, size_t seed = 0);

// The body of a workspaceMetadata request.
struct WorkspaceMetadataRequestPayload {
    QString workspaceFolder;
    WorkspaceMetadataMode mode = WorkspaceMetadataMode::status;
    QList<WorkspaceMetadataReference> references; // required, may be empty

    bool operator==(const WorkspaceMetadataRequestPayload&) const = default;

    QJsonObject toJson() const;
    static WorkspaceMetadataRequestPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
