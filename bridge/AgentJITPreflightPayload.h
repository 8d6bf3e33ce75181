#pragma once

#include "bridge/EnvironmentAccessScope.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// One item reference of an agent.
struct AgentJITPreflightReference {
    QString type; // "password", "api-key", "cert" or "certificate", "note", "ssh"
    QString query;
    std::optional<QString> folderPath;
    bool isFolderScoped = true; // always written; absent or null reads as true

    bool operator==(const AgentJITPreflightReference&) const = default;

    QJsonObject toJson() const;
    static AgentJITPreflightReference fromJson(const QJsonObject& object);
};

// The body of an agentJITPreflight request.
struct AgentJITPreflightPayload {
    QString requestedCommand;
    QList<AgentJITPreflightReference> references;
    std::optional<EnvironmentAccessScope> environmentScope;

    bool operator==(const AgentJITPreflightPayload&) const = default;

    QJsonObject toJson() const;
    static AgentJITPreflightPayload fromJson(const QJsonObject& object);
};

// The reply payload of agentJITPreflight: the grants stored or extended, in the host's order.
struct AgentJITPreflightResultPayload {
    QList<QUuid> grantIDs;

    bool operator==(const AgentJITPreflightResultPayload&) const = default;

    QJsonObject toJson() const;
    static AgentJITPreflightResultPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
