#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

namespace json {
class MemberWriter;
}

// A vault API key with its secret: the password item without a user name. make(), equality and
// the JSON form follow PasswordItem.
struct APIKeyItem {
    QUuid id{};
    QString name{};
    QByteArray key{}; // secret
    std::optional<QString> website{};
    std::optional<QString> notes{};
    std::optional<QString> folderPath{};
    QDateTime createdAt{};
    QDateTime modifiedAt{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> scrapeMachineName{};
    std::optional<QString> scrapeMachineId{};
    std::optional<QDateTime> expiresAt{};
    bool autoDestroyOnExpiry = false;
    QStringList environments{};

    static APIKeyItem make(APIKeyItem fields);
    bool operator==(const APIKeyItem& other) const;
    QJsonObject toJson() const;
    // The members toJson() holds, in its key order, straight to `out`: the same text without
    // the QJsonObject.
    void writeJson(json::MemberWriter& out) const;
    static APIKeyItem fromJson(const QJsonObject& object);
};

} // namespace kestrow
