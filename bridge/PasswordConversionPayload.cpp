/*
 * Carries the target type of a password conversion as a one-key JSON object; the key is required,
 * but its text is not checked here.
 */
#include "bridge/PasswordConversionPayload.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject PasswordConversionPayload::toJson() const
{
    return QJsonObject{{QStringLiteral("targetType"), targetType}};
}

PasswordConversionPayload PasswordConversionPayload::fromJson(const QJsonObject& object)
{
    PasswordConversionPayload payload;
    payload.targetType = json::requireString(object, QStringLiteral("targetType"));
    return payload;
}

} // namespace kestrow
