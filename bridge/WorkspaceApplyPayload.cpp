#include "bridge/WorkspaceApplyPayload.h"

#include "bridge/BridgeCoder.h"
#include "core/JsonDecoding.h"

#include <QJsonArray>

namespace kestrow {

using namespace Qt::StringLiterals;

QJsonObject WorkspaceApplyPayload::toJson() const
{
    return {{u"workspaceName"_s, workspaceName},
            {u"folderPath"_s, folderPath},
            {u"passwords"_s, bridgeJson::toJsonArray(passwords)},
            {u"apiKeys"_s, bridgeJson::toJsonArray(apiKeys)},
            {u"backups"_s, bridgeJson::toJsonArray(backups)}};
}

WorkspaceApplyPayload WorkspaceApplyPayload::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"workspaceName"_s), json::requireString(object, u"folderPath"_s),
            bridgeJson::requireRecordList<PasswordWritePayload>(object, u"passwords"_s), bridgeJson::requireRecordList<APIKeyWritePayload>(object, u"apiKeys"_s),
            bridgeJson::requireRecordList<NoteWritePayload>(object, u"backups"_s)};
}

} // namespace kestrow
