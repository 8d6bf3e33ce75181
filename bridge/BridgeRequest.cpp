#include "bridge/BridgeRequest.h"

#include "bridge/BridgeCoder.h"
#include "core/JsonDates.h"
#include "platform/Error.h"
#include "platform/RpcJsonReader.h"

#include <algorithm>
#include <initializer_list>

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
    request.type = json::requireRawValue(object, QStringLiteral("type"), bridgeRequestTypeFromRawValue);
    request.query = json::requireString(object, QStringLiteral("query"));
    request.options = bridgeJson::requireRecord<BridgeOptions>(object, QStringLiteral("options"));
    request.context = bridgeJson::requireRecord<BridgeContext>(object, QStringLiteral("context"));
    request.body = json::optionalBytes(object, QStringLiteral("body"));
    request.sessionToken = json::optionalString(object, QStringLiteral("sessionToken"));
    return request;
}

namespace {

using Kind = RpcJsonValue::Kind;

// Reads the members of one plain object, noting the first that is not of the form the general
// decoder would take as it is; the caller then leaves the whole text to that decoder.
class PlainFields {
public:
    explicit PlainFields(const RpcJsonValue& object) : m_object(object) {}

    bool plain() const { return m_plain; }
    void refuse() { m_plain = false; }

    // Every key is one read here: another may be a field of a newer tool, or one that needs
    // the general decoder (a nested record).
    void expectOnly(std::initializer_list<QByteArrayView> keys)
    {
        for (const RpcJsonMember& member : m_object.members)
            if (std::find(keys.begin(), keys.end(), QByteArrayView(member.key)) == keys.end())
                refuse();
    }

    const RpcJsonValue* object(QByteArrayView key)
    {
        const RpcJsonValue* value = m_object.member(key);
        if (!value || value->kind != Kind::object) {
            refuse();
            return nullptr;
        }
        return value;
    }
    QString text(QByteArrayView key)
    {
        const RpcJsonValue* value = m_object.member(key);
        if (!value || value->kind != Kind::string) {
            refuse();
            return QString();
        }
        return QString::fromUtf8(value->string);
    }
    // Absent and null are both no value, as the general decoder reads them.
    std::optional<QString> optionalText(QByteArrayView key)
    {
        const RpcJsonValue* value = m_object.member(key);
        if (!value || value->kind == Kind::null)
            return std::nullopt;
        if (value->kind != Kind::string) {
            refuse();
            return std::nullopt;
        }
        return QString::fromUtf8(value->string);
    }
    bool boolean(QByteArrayView key)
    {
        const RpcJsonValue* value = m_object.member(key);
        if (!value || value->kind != Kind::boolean) {
            refuse();
            return false;
        }
        return value->boolean;
    }

private:
    const RpcJsonValue& m_object;
    bool m_plain = true;
};

} // namespace

std::optional<BridgeRequest> BridgeRequest::decodePlain(QByteArrayView text)
{
    RpcJsonValue root;
    try {
        root = RpcJsonReader::parseObject(text);
    } catch (const Error&) {
        return std::nullopt;
    }
    PlainFields fields(root);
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
    if (!optionsObject || !contextObject)
        return std::nullopt;
    PlainFields options(*optionsObject);
    options.expectOnly({"field", "copy"});
    request.options.field = options.optionalText("field");
    request.options.copy = options.boolean("copy");

    PlainFields context(*contextObject);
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
        auto decoded = QByteArray::fromBase64Encoding(body->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        request.body = std::move(decoded.decoded);
    }
    request.sessionToken = fields.optionalText("sessionToken");
    if (!fields.plain() || !options.plain() || !context.plain())
        return std::nullopt;
    return request;
}

} // namespace kestrow
