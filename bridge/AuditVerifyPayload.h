#pragma once

#include <QJsonObject>

#include <cstdint>
#include <optional>

namespace kestrow {

// The reply payload of auditVerify: whether the audit log's hash chain checked out, and what the
// check found. Hosts that predate the detail send `valid` alone, so the rest decode as absent.
struct AuditVerifyPayload {
    bool valid = false;
    std::optional<std::int64_t> entriesChecked;
    // The number of the first line of the log that breaks the chain.
    std::optional<std::int64_t> firstBrokenLine;
    // Whether the log ends before the last entry recorded as appended.
    std::optional<bool> tailMissing;

    bool operator==(const AuditVerifyPayload&) const = default;

    QJsonObject toJson() const;
    static AuditVerifyPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
