#pragma once

#include "bridge/AgentJITCallerFingerprint.h"
#include "bridge/AgentJITCapability.h"
#include "bridge/AgentJITFolderScope.h"
#include "bridge/AgentRuntimeContext.h"
#include "bridge/EnvironmentAccessScope.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// A grant's state at an instant; computed, never stored.
enum class AgentJITGrantStatus { active, expired, revoked };

QString rawValue(AgentJITGrantStatus status);

// One vault item a grant was requested for.
struct AgentJITGrantItemReference {
    QString type;
    QString id;
    QString name;
    std::optional<QString> folderPath;

    bool operator==(const AgentJITGrantItemReference&) const = default;

    QJsonObject toJson() const;
    static AgentJITGrantItemReference fromJson(const QJsonObject& object);
};

// A just-in-time grant: one agent caller may use one folder scope of the vault for the given
// commands until it expires or is revoked. Stored unchanged as constructed; no defaults, no
// normalisation beyond the folder scope's own.
struct AgentJITGrant {
    QUuid id;
    QString agentName;
    AgentJITCallerFingerprint callerFingerprint;
    AgentJITFolderScope folderScope = AgentJITFolderScope::root();
    QSet<AgentJITCapability> capabilities;
    QDateTime createdAt;
    QDateTime expiresAt; // the first instant at which the grant is no longer active
    std::optional<QDateTime> revokedAt;
    std::optional<QDateTime> lastUsedAt;
    QList<AgentJITGrantItemReference> requestedItems;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
    QString approvedBy;
    std::optional<EnvironmentAccessScope> environmentScope;
    // The start time of the process the caller's session scope names (its session leader, or
    // the agent process), recorded when the grant was made (key "sessionProcessStartTime"): a
    // pid reused by another process counts as a closed session, so it never inherits the grant.
    std::optional<std::uint64_t> sessionProcessStartTime;

    bool operator==(const AgentJITGrant&) const = default;

    // Revoked whenever revokedAt is present; otherwise active while expiresAt is later than now.
    AgentJITGrantStatus status(const QDateTime& now) const;

    // All must hold, in this order: active at `now`; the capability granted; the folder scope
    // holds the item's folder; the environment limit (if any) admits the item's tags; the
    // stored fingerprint matches the caller's.
    bool authorizes(AgentJITCapability capability, const std::optional<QString>& itemFolderPath,
                    const QStringList& itemEnvironmentTags, const AgentJITCallerFingerprint& caller,
                    const QDateTime& now) const;

    // A copy with each given date replacing the stored one; an absent argument keeps it.
    AgentJITGrant withDates(const std::optional<QDateTime>& revoked, const std::optional<QDateTime>& lastUsed) const;
    AgentJITGrant revoked(const QDateTime& date) const { return withDates(date, std::nullopt); }

    // "requestedItems" is always written; absent optionals are left out. Decoding reads a missing
    // or null "requestedItems" as the empty list.
    QJsonObject toJson() const;
    static AgentJITGrant fromJson(const QJsonObject& object);
};

} // namespace kestrow
