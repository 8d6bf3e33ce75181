#include "bridge/WriteResultPayload.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject WriteResultPayload::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("message"), message}};
}

WriteResultPayload WriteResultPayload::fromJson(const QJsonObject& object)
{
    WriteResultPayload payload;
    payload.id = json::requireString(object, QStringLiteral("id"));
    payload.message = json::requireString(object, QStringLiteral("message"));
    return payload;
}

} // namespace kestrow
