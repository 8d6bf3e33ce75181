#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// The list summary of an authenticator account: no seed, no folder, no tags.
struct BridgeAccount {
    QUuid id;
    QString issuer;
    QString label;
    // The recorded website hosts; absent when none were recorded (an empty recorded list is []).
    std::optional<QStringList> hosts;
    bool isFavorite = false;
    bool isCliEnabled = false;
    bool isScraped = false;
    QDateTime createdAt;
    QDateTime updatedAt; // the account's last use

    bool operator==(const BridgeAccount&) const = default;

    QJsonObject toJson() const;
    static BridgeAccount fromJson(const QJsonObject& object);
};

} // namespace kestrow
