#pragma once

#include "bridge/EnvironmentAccessScope.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// The body of a createAccess request: the automation credential the tool asks the user to approve.
struct AccessCreateApprovalPayload {
    QString name;
    std::optional<QString> scope; // the text form of an automation credential scope
    std::int64_t ttlSeconds = 0;
    QDateTime expiresAt;
    QString machineId;
    QString machineName;
    QStringList allowedCommands; // raw texts of capability commands; required, may be empty
    std::optional<EnvironmentAccessScope> environmentScope;

    bool operator==(const AccessCreateApprovalPayload&) const = default;

    QJsonObject toJson() const;
    static AccessCreateApprovalPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
