#include "bridge/AuditVerifyPayload.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject AuditVerifyPayload::toJson() const { return QJsonObject{{QStringLiteral("valid"), valid}}; }

AuditVerifyPayload AuditVerifyPayload::fromJson(const QJsonObject& object)
{
    return AuditVerifyPayload{json::requireBool(object, QStringLiteral("valid"))};
}

} // namespace kestrow
