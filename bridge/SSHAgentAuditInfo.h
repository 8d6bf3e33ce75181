#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrow {

// A process the SSH agent saw around a signing request.
struct SSHAgentProcessRef {
    std::int32_t pid = 0;
    QString name;
    std::optional<QString> path; // the executable's path

    bool operator==(const SSHAgentProcessRef&) const = default;

    QJsonObject toJson() const;
    static SSHAgentProcessRef fromJson(const QJsonObject& object);
};

// Who asked the SSH agent for a signature.
struct SSHAgentAuditInfo {
    std::optional<SSHAgentProcessRef> peer;
    std::optional<SSHAgentProcessRef> instigator;
    QList<SSHAgentProcessRef> ancestry; // always written, possibly empty; required on reading
    std::optional<QString> targetHost;

    bool operator==(const SSHAgentAuditInfo&) const = default;

    QJsonObject toJson() const;
    static SSHAgentAuditInfo fromJson(const QJsonObject& object);
};

} // namespace kestrow
