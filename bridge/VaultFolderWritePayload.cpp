/*
 * Converts the folder request to and from a JSON object whose single key, "path", is written even
 * when the path is empty.
 */
#include "bridge/VaultFolderWritePayload.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject VaultFolderWritePayload::toJson() const
{
    return QJsonObject{{QStringLiteral("path"), path}};
}

VaultFolderWritePayload VaultFolderWritePayload::fromJson(const QJsonObject& object)
{
    VaultFolderWritePayload payload;
    payload.path = json::requireString(object, QStringLiteral("path"));
    return payload;
}

} // namespace kestrow
