/*
 * Converts the caller's reported context to and from JSON and recognises the native host by
 * process name. The four flags and the timestamp are required in both directions; everything else
 * is optional and leaves no key when absent. Decoding checks JSON types only and does not judge
 * whether the claims are true.
 */
#include "bridge/BridgeContext.h"

#include "bridge/BridgeCoder.h"

namespace kestrow {

bool BridgeContext::isNativeHostProcessName(const std::optional<QString>& processName)
{
    // Presence is tested first because dereferencing an empty optional is undefined.
    return processName && *processName == nativeHostProcessName;
}

bool BridgeContext::chainContainsNativeHost(const QList<AgenticProcessReference>& chain)
{
    // An empty chain gives false, and the position in the chain does not matter. The whole name
    // must match, so "KestrowNativeHost.exe" does not count.
    return std::any_of(chain.begin(), chain.end(), [](const AgenticProcessReference& process) {
        return process.processName == nativeHostProcessName;
    });
}

QJsonObject BridgeContext::toJson() const
{
    // The flags are written even when false, because fromJson rejects an object that lacks one.
    QJsonObject object{{QStringLiteral("isTTY"), isTTY},
                       {QStringLiteral("isPiped"), isPiped},
                       {QStringLiteral("isSSH"), isSSH},
                       {QStringLiteral("isCI"), isCI},
                       {QStringLiteral("timestamp"), json::encodeDate(timestamp)}};
    json::insertOptional(object, QStringLiteral("automationCredentialID"), automationCredentialID);
    // The scope travels as plain text. Neither direction parses or normalises it, so a successful
    // decode says nothing about whether the scope is valid.
    json::insertOptional(object, QStringLiteral("automationScope"), automationScope);
    json::insertOptional(object, QStringLiteral("requestedCommand"), requestedCommand);
    json::insertOptional(object, QStringLiteral("fullCommand"), fullCommand);
    json::insertOptional(object, QStringLiteral("sessionScope"), sessionScope);
    json::insertOptional(object, QStringLiteral("workingDirectory"), workingDirectory);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("agentRuntimeContext"), agentRuntimeContext);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("workspaceContext"), workspaceContext);
    return object;
}

BridgeContext BridgeContext::fromJson(const QJsonObject& object)
{
    BridgeContext context;
    context.isTTY = json::requireBool(object, QStringLiteral("isTTY"));
    context.isPiped = json::requireBool(object, QStringLiteral("isPiped"));
    context.isSSH = json::requireBool(object, QStringLiteral("isSSH"));
    context.isCI = json::requireBool(object, QStringLiteral("isCI"));
    context.timestamp = json::requireDate(object, QStringLiteral("timestamp"));
    context.automationCredentialID = json::optionalString(object, QStringLiteral("automationCredentialID"));
    context.automationScope = json::optionalString(object, QStringLiteral("automationScope"));
    context.requestedCommand = json::optionalString(object, QStringLiteral("requestedCommand"));
    context.fullCommand = json::optionalString(object, QStringLiteral("fullCommand"));
    context.sessionScope = json::optionalString(object, QStringLiteral("sessionScope"));
    context.workingDirectory = json::optionalString(object, QStringLiteral("workingDirectory"));
    // A malformed nested context throws and fails the whole BridgeContext; only an absent or null
    // one reads as nullopt.
    context.agentRuntimeContext =
        bridgeJson::optionalRecord<AgentRuntimeContext>(object, QStringLiteral("agentRuntimeContext"));
    context.workspaceContext =
        bridgeJson::optionalRecord<WorkspaceRuntimeContext>(object, QStringLiteral("workspaceContext"));
    return context;
}

} // namespace kestrow
