#include "bridge/WorkspaceApplyPayload.h"

#include "core/JsonDecoding.h"

#include <QJsonArray>

namespace kestrow {

using namespace Qt::StringLiterals;

namespace {

template <typename Payload>
QList<Payload> requireList(const QJsonObject& object, const QString& key)
{
    QList<Payload> list;
    for (const QJsonValue& value : json::requireArray(object, key)) {
        if (!value.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        list.append(Payload::fromJson(value.toObject()));
    }
    return list;
}

template <typename Payload>
QJsonArray toArray(const QList<Payload>& list)
{
    QJsonArray array;
    for (const Payload& payload : list)
        array.append(payload.toJson());
    return array;
}

} // namespace

QJsonObject WorkspaceApplyPayload::toJson() const
{
    return {{u"workspaceName"_s, workspaceName},
            {u"folderPath"_s, folderPath},
            {u"passwords"_s, toArray(passwords)},
            {u"apiKeys"_s, toArray(apiKeys)}};
}

WorkspaceApplyPayload WorkspaceApplyPayload::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"workspaceName"_s), json::requireString(object, u"folderPath"_s),
            requireList<PasswordWritePayload>(object, u"passwords"_s), requireList<APIKeyWritePayload>(object, u"apiKeys"_s)};
}

} // namespace kestrow
