/*
 * Converts a write's result to and from JSON and encodes the whole success reply by one of two
 * paths. When the id, message, token and expiry are all plain text, the bytes are put together by
 * hand; otherwise a BridgeResponse goes through BridgeCoder. Both paths must give the same bytes,
 * so a change to the reply's members has to be made in the handwritten path too.
 */
#include "bridge/WriteResultPayload.h"

#include "bridge/BridgeResponse.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject WriteResultPayload::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("message"), message}};
}

WriteResultPayload WriteResultPayload::fromJson(const QJsonObject& object)
{
    WriteResultPayload payload;
    payload.id = json::requireString(object, QStringLiteral("id"));
    payload.message = json::requireString(object, QStringLiteral("message"));
    return payload;
}

namespace {

// Whether Qt's compact writer puts the text down unchanged between its quotes: printable ASCII
// without a quote or a backslash, which alone need no escape and no UTF-8 encoding.
bool isPlainJsonText(QStringView text)
{
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit < 0x20 || unit >= 0x7f || unit == u'"' || unit == u'\\')
            return false;
    }
    return true;
}

// The text must have passed isPlainJsonText. Each unit is narrowed to one byte, so a character
// such as U+0141 would otherwise come out as "A" (0x41).
void appendPlainString(QByteArray& out, QStringView text)
{
    out += '"';
    for (const QChar character : text)
        out += char(character.unicode());
    out += '"';
}

} // namespace

QByteArray encodeWriteSuccessReply(const QUuid& requestId, const WriteResultPayload& payload,
                                   const std::optional<QString>& sessionToken,
                                   const std::optional<QDateTime>& sessionExpiresAt)
{
    // Without an expiry this is empty and passes the plain text test; the member is still left
    // out, because the optional itself is tested below.
    const QString expiry = sessionExpiresAt ? json::encodeDate(*sessionExpiresAt) : QString();
    if (!isPlainJsonText(payload.id) || !isPlainJsonText(payload.message) ||
        (sessionToken && !isPlainJsonText(*sessionToken)) || !isPlainJsonText(expiry))
        return BridgeCoder::encode(
            BridgeResponse<WriteResultPayload>{requestId, payload, std::nullopt, sessionToken, sessionExpiresAt});
    // The members in the order a QJsonObject keeps them: sorted by key.
    QByteArray out;
    // Without session members the fixed text and the request id take 78 bytes. The reserve only
    // saves reallocations; a longer reply still grows the array.
    out.reserve(128 + payload.id.size() + payload.message.size() + (sessionToken ? sessionToken->size() : 0));
    out += "{\"id\":\"";
    // QUuid writes lower-case hex digits, so they are raised to upper case here.
    out += requestId.toByteArray(QUuid::WithoutBraces).toUpper();
    out += "\",\"payload\":{\"id\":";
    appendPlainString(out, payload.id);
    out += ",\"message\":";
    appendPlainString(out, payload.message);
    out += '}';
    if (sessionExpiresAt) {
        out += ",\"sessionExpiresAt\":";
        appendPlainString(out, expiry);
    }
    if (sessionToken) {
        out += ",\"sessionToken\":";
        appendPlainString(out, *sessionToken);
    }
    out += '}';
    return out;
}

} // namespace kestrow
