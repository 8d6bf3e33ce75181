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

// A vault password with its secret. Build one with make(), which stores every field as given
// except the environment tags, which it normalises; a later assignment to a field stores the
// value as given.
struct PasswordItem {
    QUuid id{};
    QString name{};
    QString username{};    // may be empty
    QByteArray password{}; // secret: the UTF-8 bytes of the password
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

    static PasswordItem make(PasswordItem fields);

    // Every field; texts under canonical equivalence, bytes byte for byte, dates exactly.
    bool operator==(const PasswordItem& other) const;

    // Keys are the field names; absent optionals are left out; bytes base64, dates ISO 8601.
    QJsonObject toJson() const;
    // The members toJson() holds, in its key order, straight to `out`: the same text without
    // the QJsonObject.
    void writeJson(json::MemberWriter& out) const;
    // Throws JsonDecodingError. Missing flags take their defaults; a missing autoDestroyOnExpiry
    // is true exactly when expiresAt is present; environments are normalised.
    static PasswordItem fromJson(const QJsonObject& object);
};

} // namespace kestrow
