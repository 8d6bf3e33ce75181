/*
 * Converts a workspace metadata request and its item references to and from JSON, and hashes a
 * reference. The request hands its list to the bridgeJson helpers, which use each reference's own
 * conversion. Enum fields travel as the texts of rawValue and are read with the matching reverse
 * lookup, so the wire form does not depend on the enumerators' numbers.
 */
#include "bridge/WorkspaceMetadataRequestPayload.h"

#include "bridge/BridgeCoder.h"

namespace kestrow {

QJsonObject WorkspaceMetadataReference::toJson() const
{
    QJsonObject object{{QStringLiteral("itemType"), rawValue(itemType)}, {QStringLiteral("itemName"), itemName}};
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    return object;
}

WorkspaceMetadataReference WorkspaceMetadataReference::fromJson(const QJsonObject& object)
{
    WorkspaceMetadataReference reference;
    reference.itemType =
        json::requireRawValue(object, QStringLiteral("itemType"), workspaceMetadataItemTypeFromRawValue);
    reference.itemName = json::requireString(object, QStringLiteral("itemName"));
    reference.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    return reference;
}

size_t qHash(const WorkspaceMetadataReference& reference, size_t seed)
{
    // The presence flag is hashed because a missing folder and an empty one are unequal under ==,
    // and the flag feeds them in differently. The folder text is then mixed in with the running
    // seed. Whatever == compares must stay in step with this, since equal references must hash
    // alike.
    seed = qHashMulti(seed, rawValue(reference.itemType), reference.itemName, reference.folderPath.has_value());
    return reference.folderPath ? qHash(*reference.folderPath, seed) : seed;
}

QJsonObject WorkspaceMetadataRequestPayload::toJson() const
{
    return QJsonObject{{QStringLiteral("workspaceFolder"), workspaceFolder},
                       {QStringLiteral("mode"), rawValue(mode)},
                       {QStringLiteral("references"), bridgeJson::toJsonArray(references)}};
}

WorkspaceMetadataRequestPayload WorkspaceMetadataRequestPayload::fromJson(const QJsonObject& object)
{
    WorkspaceMetadataRequestPayload payload;
    payload.workspaceFolder = json::requireString(object, QStringLiteral("workspaceFolder"));
    payload.mode = json::requireRawValue(object, QStringLiteral("mode"), workspaceMetadataModeFromRawValue);
    payload.references =
        bridgeJson::requireRecordList<WorkspaceMetadataReference>(object, QStringLiteral("references"));
    return payload;
}

} // namespace kestrow
