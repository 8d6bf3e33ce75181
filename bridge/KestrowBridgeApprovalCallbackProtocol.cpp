/*
 * Encodes and decodes the arguments of an approval question and the answer to it. Prompt and
 * command must be present; the item label and field may be missing, since a request need not
 * concern a single item.
 */
#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject BridgeApprovalCallbackArguments::toJson() const
{
    QJsonObject object{{QStringLiteral("prompt"), prompt}, {QStringLiteral("command"), command}};
    json::insertOptional(object, QStringLiteral("itemLabel"), itemLabel);
    json::insertOptional(object, QStringLiteral("field"), field);
    return object;
}

BridgeApprovalCallbackArguments BridgeApprovalCallbackArguments::fromJson(const QJsonObject& object)
{
    BridgeApprovalCallbackArguments arguments;
    arguments.prompt = json::requireString(object, QStringLiteral("prompt"));
    arguments.command = json::requireString(object, QStringLiteral("command"));
    arguments.itemLabel = json::optionalString(object, QStringLiteral("itemLabel"));
    arguments.field = json::optionalString(object, QStringLiteral("field"));
    return arguments;
}

QJsonObject BridgeApprovalCallbackAnswer::toJson() const
{
    return QJsonObject{{QStringLiteral("approved"), approved}};
}

BridgeApprovalCallbackAnswer BridgeApprovalCallbackAnswer::fromJson(const QJsonObject& object)
{
    // The flag is required, so an answer without it fails to decode instead of quietly taking the
    // struct's default of false.
    return BridgeApprovalCallbackAnswer{json::requireBool(object, QStringLiteral("approved"))};
}

} // namespace kestrow
