#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The reply payload of every write: what was written and a short outcome text.
struct WriteResultPayload {
    QString id;      // the item's upper-case UUID text, or a folder request's trimmed path
    QString message; // such as "Password added"

    bool operator==(const WriteResultPayload&) const = default;

    QJsonObject toJson() const;
    static WriteResultPayload fromJson(const QJsonObject& object);
};

// The success reply of a write, byte for byte what BridgeCoder::encode gives for the
// BridgeResponse<WriteResultPayload> of the same fields. Every write answers with one, so the
// usual case (texts of plain ASCII) is written straight into its bytes, with no JSON object built.
QByteArray encodeWriteSuccessReply(const QUuid& requestId, const WriteResultPayload& payload,
                                   const std::optional<QString>& sessionToken,
                                   const std::optional<QDateTime>& sessionExpiresAt);

} // namespace kestrow
