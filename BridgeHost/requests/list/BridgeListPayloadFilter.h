#pragma once

#include "bridge/AgentJITFolderScope.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/AutomationCredentialScope.h"
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/EnvironmentAccessScope.h"

#include <QList>

#include <optional>

namespace kestrow {

// Narrows a list payload to what one caller may see. Exactly one regime applies, in this order:
// an agent with just-in-time list scopes sees the CLI-enabled items its grants (or, without
// grants, its scopes) cover; an automation credential sees the CLI-enabled items inside its
// folder scope and environment; otherwise an agent that did not ask to list sees nothing and
// everyone else sees the payload unchanged. The first two regimes never show accounts. Pure.
namespace BridgeListPayloadFilter {

BridgeListPayload filter(const BridgeListPayload& payload, const BridgeRequest& request, bool agentCaller,
                         const QList<AgentJITFolderScope>& jitFolderScopes,
                         const std::optional<AutomationCredentialScope::Normalized>& automationScope,
                         const std::optional<EnvironmentAccessScope>& credentialEnvironmentScope,
                         const QList<AgentJITGrant>& listGrants);

// No accounts, and of each item list only the CLI-enabled items, in order.
BridgeListPayload cliEnabledItems(const BridgeListPayload& payload);

} // namespace BridgeListPayloadFilter
} // namespace kestrow
