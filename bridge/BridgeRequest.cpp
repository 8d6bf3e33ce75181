/*
 * Converts requests and their options to JSON and back, with two ways of reading. fromJson works
 * on a parsed object and reports what is wrong, while decodePlain reads the raw text directly and
 * gives up with nullopt on anything unusual, leaving that text to the general decoder. Both must
 * produce the same request for a text that decodePlain accepts, so a change to the fields has to
 * be made in toJson, fromJson and decodePlain together.
 */
#include "bridge/BridgeRequest.h"

#include "bridge/BridgeCoder.h"
#include "bridge/internal/PlainJsonFields.h"
#include "core/JsonDates.h"

namespace kestrow {

QJsonObject BridgeOptions::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("field"), field);
    object.insert(QStringLiteral("copy"), copy);
    return object;
}

BridgeOptions BridgeOptions::fromJson(const QJsonObject& object)
{
    BridgeOptions options;
    options.field = json::optionalString(object, QStringLiteral("field"));
    options.copy = json::requireBool(object, QStringLiteral("copy"));
    return options;
}

QJsonObject BridgeRequest::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), json::uuidText(id)},
                       {QStringLiteral("type"), rawValue(type)},
                       {QStringLiteral("query"), query},
                       {QStringLiteral("options"), options.toJson()},
                       {QStringLiteral("context"), context.toJson()}};
    json::insertOptional(object, QStringLiteral("body"), body);
    json::insertOptional(object, QStringLiteral("sessionToken"), sessionToken);
    return object;
}

BridgeRequest BridgeRequest::fromJson(const QJsonObject& object)
{
    BridgeRequest request;
    request.id = json::requireUuid(object, QStringLiteral("id"));
    // Read before the query, options and context, so an unknown command is what a caller hears
    // about even when those are bad too.
    request.type = json::requireRawValue(object, QStringLiteral("type"), bridgeRequestTypeFromRawValue);
    request.query = json::requireString(object, QStringLiteral("query"));
    request.options = bridgeJson::requireRecord<BridgeOptions>(object, QStringLiteral("options"));
    request.context = bridgeJson::requireRecord<BridgeContext>(object, QStringLiteral("context"));
    request.body = json::optionalBytes(object, QStringLiteral("body"));
    request.sessionToken = json::optionalString(object, QStringLiteral("sessionToken"));
    return request;
}

// Fills the request field by field while each PlainJsonFields reader keeps track of whether its
// object had the expected form. The values are provisional until the three plain() checks at the
// end pass; no partly filled request is returned.
std::optional<BridgeRequest> BridgeRequest::decodePlain(QByteArrayView text)
{
    const std::optional<RpcJsonValue> root = internal::PlainJsonFields::parse(text);
    if (!root)
        return std::nullopt;
    internal::PlainJsonFields fields(*root);
    // Names the keys that are read below. A key added here without a matching read would be
    // accepted and its value silently lost; a new field left out of the list sends its requests to
    // the general decoder.
    fields.expectOnly({"id", "type", "query", "options", "context", "body", "sessionToken"});
    BridgeRequest request;
    const std::optional<QUuid> id = json::parseUuid(fields.text("id"));
    const std::optional<BridgeRequestType> type = bridgeRequestTypeFromRawValue(fields.text("type"));
    if (!id || !type)
        return std::nullopt;
    request.id = *id;
    request.type = *type;
    request.query = fields.text("query");

    const RpcJsonValue* optionsObject = fields.object("options");
    const RpcJsonValue* contextObject = fields.object("context");
    // Both pointers are dereferenced next, so a missing object has to end the reading here.
    if (!optionsObject || !contextObject)
        return std::nullopt;
    internal::PlainJsonFields options(*optionsObject);
    options.expectOnly({"field", "copy"});
    request.options.field = options.optionalText("field");
    request.options.copy = options.boolean("copy");

    internal::PlainJsonFields context(*contextObject);
    context.expectOnly({"isTTY", "isPiped", "isSSH", "isCI", "timestamp", "automationCredentialID", "automationScope",
                        "requestedCommand", "fullCommand", "sessionScope", "workingDirectory"});
    request.context.isTTY = context.boolean("isTTY");
    request.context.isPiped = context.boolean("isPiped");
    request.context.isSSH = context.boolean("isSSH");
    request.context.isCI = context.boolean("isCI");
    const std::optional<QDateTime> timestamp = json::decodeDate(context.text("timestamp"));
    if (!timestamp)
        return std::nullopt;
    request.context.timestamp = *timestamp;
    request.context.automationCredentialID = context.optionalText("automationCredentialID");
    request.context.automationScope = context.optionalText("automationScope");
    request.context.requestedCommand = context.optionalText("requestedCommand");
    request.context.fullCommand = context.optionalText("fullCommand");
    request.context.sessionScope = context.optionalText("sessionScope");
    request.context.workingDirectory = context.optionalText("workingDirectory");

    if (const std::optional<QString> body = fields.optionalText("body")) {
        // The abort option makes a character outside the base64 alphabet fail the decoding instead
        // of being skipped. For example, "e30=" gives the two bytes {}, while "e3*0=" leads to
        // nullopt.
        auto decoded = QByteArray::fromBase64Encoding(body->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        request.body = std::move(decoded.decoded);
    }
    request.sessionToken = fields.optionalText("sessionToken");
    // Each reader answers only for its own object, so all three are asked, and only after the last
    // field has been read.
    if (!fields.plain() || !options.plain() || !context.plain())
        return std::nullopt;
    return request;
}

} // namespace kestrow
