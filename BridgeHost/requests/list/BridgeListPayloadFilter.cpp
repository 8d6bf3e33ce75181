/*
 * Cuts a list payload down by running one predicate over its five item lists. The caller's
 * situation picks the predicate: just-in-time scopes are tested first, then an automation scope,
 * then the calling agent's command, and the first case that applies returns. The CLI-enabled check
 * sits in the shared loop rather than in the predicates, so no predicate can let a disabled item
 * through.
 */
#include "BridgeHost/requests/list/BridgeListPayloadFilter.h"

#include <functional>

namespace kestrow::BridgeListPayloadFilter {

namespace {

using Survives = std::function<bool(const std::optional<QString>& folderPath, const QStringList& tags)>;

// The CLI-enabled items that survive, in order.
template <typename Summary>
QList<Summary> keep(const QList<Summary>& items, const Survives& survives)
{
    QList<Summary> kept;
    for (const Summary& item : items) {
        if (item.isCliEnabled && survives(item.folderPath, item.environments.value()))
            kept.append(item);
    }
    return kept;
}

// No accounts; of each item list the CLI-enabled survivors.
BridgeListPayload keepAll(const BridgeListPayload& payload, const Survives& survives)
{
    // Starts from an empty payload and fills in the item lists one by one, which is what leaves
    // the accounts out. A list without a line here stays empty.
    BridgeListPayload result;
    result.passwords = keep(payload.passwords, survives);
    result.apiKeys = keep(payload.apiKeys, survives);
    result.certificates = keep(payload.certificates, survives);
    result.notes = keep(payload.notes, survives);
    result.sshKeys = keep(payload.sshKeys, survives);
    return result;
}

bool admits(const std::optional<EnvironmentAccessScope>& scope, const QStringList& tags)
{
    // An absent scope places no limit on the tags.
    return !scope || scope->allows(tags);
}

} // namespace

BridgeListPayload cliEnabledItems(const BridgeListPayload& payload)
{
    return keepAll(payload, [](const std::optional<QString>&, const QStringList&) { return true; });
}

BridgeListPayload filter(const BridgeListPayload& payload, const BridgeRequest& request, bool agentCaller,
                         const QList<AgentJITFolderScope>& jitFolderScopes,
                         const std::optional<AutomationCredentialScope::Normalized>& automationScope,
                         const std::optional<EnvironmentAccessScope>& credentialEnvironmentScope,
                         const QList<AgentJITGrant>& listGrants)
{
    // The scopes alone switch this case on: with no scopes, listGrants is not looked at even when
    // it holds grants.
    if (!jitFolderScopes.isEmpty()) {
        if (!listGrants.isEmpty())
            return keepAll(payload, [&](const std::optional<QString>& folder, const QStringList& tags) {
                // A single grant has to match on both folder and environment. If one grant covers
                // the folder and only another admits the tags, the item is dropped.
                for (const AgentJITGrant& grant : listGrants) {
                    if (grant.folderScope.containsFolderPath(folder) && admits(grant.environmentScope, tags))
                        return true;
                }
                return false;
            });
        // Without grants the folder alone decides; neither the item's tags nor
        // credentialEnvironmentScope plays a part.
        return keepAll(payload, [&](const std::optional<QString>& folder, const QStringList&) {
            for (const AgentJITFolderScope& scope : jitFolderScopes) {
                if (scope.containsFolderPath(folder))
                    return true;
            }
            return false;
        });
    }
    if (automationScope) {
        return keepAll(payload, [&](const std::optional<QString>& folder, const QStringList& tags) {
            return automationScope->containsFolderPath(folder) && admits(credentialEnvironmentScope, tags);
        });
    }
    // Reached only by callers with neither kind of scope, so an agent with no grant of its own
    // gets an empty payload unless its command is exactly "list".
    if (agentCaller && request.context.requestedCommand != QStringLiteral("list"))
        return BridgeListPayload{};
    return payload;
}

} // namespace kestrow::BridgeListPayloadFilter
