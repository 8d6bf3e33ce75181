#include "platform/RpcMessage.h"

#include "platform/RpcTransportError.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace kestrow {

namespace {

const QString kType = QStringLiteral("type");
const QString kVersion = QStringLiteral("version");
const QString kExports = QStringLiteral("exportsApprovalCallback");
const QString kId = QStringLiteral("id");
const QString kMethod = QStringLiteral("method");
const QString kRequest = QStringLiteral("request");
const QString kResponse = QStringLiteral("response");
const QString kError = QStringLiteral("error");
const QString kDomain = QStringLiteral("domain");
const QString kCode = QStringLiteral("code");
const QString kMessage = QStringLiteral("message");
const QString kBridgeErrorCode = QStringLiteral("BridgeErrorCode");

[[noreturn]] void violation() { throw RpcTransportError(RpcTransportErrorCode::protocolViolation); }

QString requireText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        violation();
    QString text = value.toString();
    if (text.contains(QChar(u'\0')))
        violation();
    return text;
}

std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return requireText(object, key);
}

// An integer-valued JSON number within [minimum, maximum].
std::int64_t requireInteger(const QJsonObject& object, const QString& key, std::int64_t minimum,
                            std::int64_t maximum)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        violation();
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < double(minimum) ||
        number > double(maximum))
        violation();
    return value.toInteger();
}

std::uint64_t requireId(const QJsonObject& object)
{
    return std::uint64_t(requireInteger(object, kId, 1, std::int64_t(kMaxRpcId)));
}

bool isMethodCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u':' || u == u'_';
}

QString requireMethod(const QJsonObject& object)
{
    QString method = requireText(object, kMethod);
    if (method.isEmpty() || method.size() > kMaxRpcMethodLength)
        violation();
    for (const QChar c : method)
        if (!isMethodCharacter(c))
            violation();
    return method;
}

// Standard base64 with padding, in its one canonical spelling: re-encoding must give the text
// back, which rules out missing padding, stray characters and non-zero trailing bits.
QByteArray requireBase64(const QJsonObject& object, const QString& key)
{
    const QByteArray text = requireText(object, key).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != text)
        violation();
    return std::move(decoded.decoded);
}

RpcErrorObject decodeError(const QJsonValue& value)
{
    if (!value.isObject())
        violation();
    const QJsonObject object = value.toObject();
    RpcErrorObject error;
    error.domain = requireText(object, kDomain);
    error.code = int(requireInteger(object, kCode, INT32_MIN, INT32_MAX));
    error.message = requireText(object, kMessage);
    error.bridgeErrorCode = optionalText(object, kBridgeErrorCode);
    return error;
}

RpcMessage decodeObject(const QJsonObject& object)
{
    const QString type = requireText(object, kType);
    if (type == u"call") {
        RpcCall call;
        call.id = requireId(object);
        call.method = requireMethod(object);
        const QJsonValue request = object.value(kRequest);
        if (!request.isUndefined() && !request.isNull())
            call.request = requireBase64(object, kRequest);
        return call;
    }
    if (type == u"reply") {
        RpcReply reply;
        reply.id = requireId(object);
        const QJsonValue response = object.value(kResponse);
        const QJsonValue error = object.value(kError);
        const bool hasResponse = !response.isUndefined() && !response.isNull();
        const bool hasError = !error.isUndefined() && !error.isNull();
        if (hasResponse == hasError)
            violation();
        if (hasResponse)
            reply.outcome.response = requireBase64(object, kResponse);
        else
            reply.outcome.error = decodeError(error);
        return reply;
    }
    if (type == u"hello") {
        RpcHello hello;
        hello.version = int(requireInteger(object, kVersion, 1, INT32_MAX));
        const QJsonValue exports = object.value(kExports);
        if (!exports.isBool())
            violation();
        hello.exportsApprovalCallback = exports.toBool();
        return hello;
    }
    if (type == u"welcome") {
        RpcWelcome welcome;
        welcome.version = int(requireInteger(object, kVersion, 1, INT32_MAX));
        return welcome;
    }
    violation();
}

QString base64Text(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

struct Encoder {
    QJsonObject operator()(const RpcHello& hello) const
    {
        return {{kType, QStringLiteral("hello")}, {kVersion, hello.version},
                {kExports, hello.exportsApprovalCallback}};
    }
    QJsonObject operator()(const RpcWelcome& welcome) const
    {
        return {{kType, QStringLiteral("welcome")}, {kVersion, welcome.version}};
    }
    QJsonObject operator()(const RpcCall& call) const
    {
        QJsonObject object{{kType, QStringLiteral("call")}, {kId, qint64(call.id)}, {kMethod, call.method}};
        if (call.request)
            object.insert(kRequest, base64Text(*call.request));
        return object;
    }
    QJsonObject operator()(const RpcReply& reply) const
    {
        QJsonObject object{{kType, QStringLiteral("reply")}, {kId, qint64(reply.id)}};
        if (reply.outcome.response)
            object.insert(kResponse, base64Text(*reply.outcome.response));
        else if (reply.outcome.error)
            object.insert(kError, rpcErrorObjectToJson(*reply.outcome.error));
        return object;
    }
};

} // namespace

QJsonObject rpcErrorObjectToJson(const RpcErrorObject& error)
{
    QJsonObject object{{kDomain, error.domain}, {kCode, error.code}, {kMessage, error.message}};
    if (error.bridgeErrorCode)
        object.insert(kBridgeErrorCode, *error.bridgeErrorCode);
    return object;
}

QByteArray encodeRpcMessage(const RpcMessage& message)
{
    return QJsonDocument(std::visit(Encoder{}, message)).toJson(QJsonDocument::Compact);
}

RpcMessage decodeRpcMessage(QByteArrayView payload)
{
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        violation();
    return decodeObject(document.object());
}

} // namespace kestrow
