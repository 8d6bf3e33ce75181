#pragma once

#include <QJsonObject>
#include <QString>

namespace kestrow {

// The reply payload of every write: what was written and a short outcome text.
struct WriteResultPayload {
    QString id;      // the item's upper-case UUID text, or a folder request's trimmed path
    QString message; // such as "Password added"

    bool operator==(const WriteResultPayload&) const = default;

    QJsonObject toJson() const;
    static WriteResultPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
