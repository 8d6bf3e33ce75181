/*
 * Turns the body of a workspace setup into JSON and back, with each nested record converting
 * itself through the bridgeJson list helpers. The passwords, API keys and backups are written even
 * when empty, because reading requires their keys. The two update lists are left out when empty
 * and read back as empty lists, so a body without updates still comes back equal.
 */
#include "bridge/WorkspaceApplyPayload.h"

#include "bridge/BridgeCoder.h"
#include "core/JsonDecoding.h"

#include <QJsonArray>

namespace kestrow {

using namespace Qt::StringLiterals;

QJsonObject WorkspaceApplySecretUpdate::toJson() const
{
    return {{u"id"_s, json::uuidText(id)}, {u"secret"_s, secret}};
}

WorkspaceApplySecretUpdate WorkspaceApplySecretUpdate::fromJson(const QJsonObject& object)
{
    return {json::requireUuid(object, u"id"_s), json::requireString(object, u"secret"_s)};
}

QString WorkspaceApplyPayload::backupFolder(const QString& workspaceFolder)
{
    // The folder is joined on as given: "Work/API" becomes "Kestrow Backups/Work/API".
    return u"Kestrow Backups/"_s + workspaceFolder;
}

QJsonObject WorkspaceApplyPayload::toJson() const
{
    QJsonObject object{{u"workspaceName"_s, workspaceName},
                       {u"folderPath"_s, folderPath},
                       {u"passwords"_s, bridgeJson::toJsonArray(passwords)},
                       {u"apiKeys"_s, bridgeJson::toJsonArray(apiKeys)},
                       {u"backups"_s, bridgeJson::toJsonArray(backups)}};
    if (!passwordUpdates.isEmpty())
        object.insert(u"passwordUpdates"_s, bridgeJson::toJsonArray(passwordUpdates));
    if (!apiKeyUpdates.isEmpty())
        object.insert(u"apiKeyUpdates"_s, bridgeJson::toJsonArray(apiKeyUpdates));
    return object;
}

WorkspaceApplyPayload WorkspaceApplyPayload::fromJson(const QJsonObject& object)
{
    const auto updates = [&object](const QString& key) {
        // Only an absent or null key means no updates. Any other value goes through the strict
        // list reader, so a value of the wrong kind is not taken for an empty list.
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return QList<WorkspaceApplySecretUpdate>();
        return bridgeJson::requireRecordList<WorkspaceApplySecretUpdate>(object, key);
    };
    // The braces fill the struct by position, so this order must follow its declaration. The two
    // update lists share a type, and swapping them would still compile.
    return {json::requireString(object, u"workspaceName"_s),
            json::requireString(object, u"folderPath"_s),
            bridgeJson::requireRecordList<PasswordWritePayload>(object, u"passwords"_s),
            bridgeJson::requireRecordList<APIKeyWritePayload>(object, u"apiKeys"_s),
            bridgeJson::requireRecordList<NoteWritePayload>(object, u"backups"_s),
            updates(u"passwordUpdates"_s),
            updates(u"apiKeyUpdates"_s)};
}

} // namespace kestrow
