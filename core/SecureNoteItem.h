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

// A vault secure note: a title and its secret content. make(), equality and the JSON form
// follow PasswordItem.
struct SecureNoteItem {
    QUuid id{};
    QString title{};
    QByteArray content{}; // secret: the note's text
    std::optional<QString> folderPath{};
    QDateTime createdAt{};
    QDateTime modifiedAt{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> scrapeMachineName{};
    std::optional<QString> scrapeMachineId{};
    QStringList environments{};

    static SecureNoteItem make(SecureNoteItem fields);
    bool operator==(const SecureNoteItem& other) const;
    QJsonObject toJson() const;
    // The members toJson() holds, in its key order, straight to `out`: the same text without
    // the QJsonObject.
    void writeJson(json::MemberWriter& out) const;
    static SecureNoteItem fromJson(const QJsonObject& object);
};

} // namespace kestrow
