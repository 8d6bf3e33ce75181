#pragma once

#include "bridge/AgentRuntimeContext.h"
#include "bridge/BridgeRequestType.h"
#include "bridge/CallerIdentity.h"
#include "bridge/EnvironmentAccessScope.h"
#include "bridge/SSHAgentAuditInfo.h"
#include "bridge/WorkspaceRuntimeContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// One entry of the audit log: what was accessed, by whom, when and how it was allowed. The audit
// chain hashes canonicalJson(); decoding those bytes and writing the result again gives the same
// bytes, because decoding normalises and defaults nothing and an absent field writes no key.
struct BridgeAuditRecord {
    BridgeRequestType command = BridgeRequestType::ping;
    QString itemId; // an item's or account's UUID text, or a fixed target such as "all-accounts"
    std::optional<QString> itemName;
    QString approvedBy; // free text: "session", "biometric", "jit", "mac-panel", "ios-remote:...", ...
    QDateTime timestamp;
    std::optional<CallerIdentity> caller;
    std::optional<QString> requestedCommand;
    std::optional<QString> fullCommand;
    std::optional<QUuid> agentJITGrantID;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
    std::optional<WorkspaceRuntimeContext> workspaceContext;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<SSHAgentAuditInfo> sshAgent;

    // The record the application writes when it revokes an agent grant: command
    // agentJITPreflight, the grant's id as itemId and agentJITGrantID, its normalised folder path
    // (or "Root" for the vault root) as itemName, approvedBy "revoked", nothing else.
    static BridgeAuditRecord revocation(const QUuid& grantID, const std::optional<QString>& normalizedFolderPath,
                                        const QDateTime& timestamp);

    bool operator==(const BridgeAuditRecord&) const = default;

    QJsonObject toJson() const;
    // The canonical bytes (platform/CanonicalJson.h): sorted keys, no white space.
    QByteArray canonicalJson() const;
    static BridgeAuditRecord fromJson(const QJsonObject& object);
};

} // namespace kestrow
