#pragma once

#include <QJsonObject>

namespace kestrow {

// The reply payload of auditVerify: whether the audit log's hash chain checked out.
struct AuditVerifyPayload {
    bool valid = false;

    bool operator==(const AuditVerifyPayload&) const = default;

    QJsonObject toJson() const;
    static AuditVerifyPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
