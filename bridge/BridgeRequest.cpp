#include "bridge/BridgeRequest.h"

#include "bridge/BridgeCoder.h"

namespace kestrow {

QJsonObject BridgeOptions::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("field"), field);
    object.insert(QStringLiteral("copy"), copy);
    return object;
}

BridgeOptions BridgeOptions::fromJson(const QJsonObject& object)
{
    BridgeOptions options;
    options.field = json::optionalString(object, QStringLiteral("field"));
    options.copy = json::requireBool(object, QStringLiteral("copy"));
    return options;
}

QJsonObject BridgeRequest::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), json::uuidText(id)},
                       {QStringLiteral("type"), rawValue(type)},
                       {QStringLiteral("query"), query},
                       {QStringLiteral("options"), options.toJson()},
                       {QStringLiteral("context"), context.toJson()}};
    json::insertOptional(object, QStringLiteral("body"), body);
    json::insertOptional(object, QStringLiteral("sessionToken"), sessionToken);
    return object;
}

BridgeRequest BridgeRequest::fromJson(const QJsonObject& object)
{
    BridgeRequest request;
    request.id = json::requireUuid(object, QStringLiteral("id"));
    request.type = json::requireRawValue(object, QStringLiteral("type"), bridgeRequestTypeFromRawValue);
    request.query = json::requireString(object, QStringLiteral("query"));
    request.options = bridgeJson::requireRecord<BridgeOptions>(object, QStringLiteral("options"));
    request.context = bridgeJson::requireRecord<BridgeContext>(object, QStringLiteral("context"));
    request.body = json::optionalBytes(object, QStringLiteral("body"));
    request.sessionToken = json::optionalString(object, QStringLiteral("sessionToken"));
    return request;
}

} // namespace kestrow
