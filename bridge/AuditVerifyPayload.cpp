#include "bridge/AuditVerifyPayload.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject AuditVerifyPayload::toJson() const
{
    QJsonObject object{{QStringLiteral("valid"), valid}};
    json::insertOptional(object, QStringLiteral("entriesChecked"), entriesChecked);
    json::insertOptional(object, QStringLiteral("firstBrokenLine"), firstBrokenLine);
    json::insertOptional(object, QStringLiteral("tailMissing"), tailMissing);
    return object;
}

AuditVerifyPayload AuditVerifyPayload::fromJson(const QJsonObject& object)
{
    AuditVerifyPayload payload;
    payload.valid = json::requireBool(object, QStringLiteral("valid"));
    payload.entriesChecked = json::optionalInteger(object, QStringLiteral("entriesChecked"));
    payload.firstBrokenLine = json::optionalInteger(object, QStringLiteral("firstBrokenLine"));
    payload.tailMissing = json::optionalBool(object, QStringLiteral("tailMissing"));
    return payload;
}

} // namespace kestrow
