#pragma once

#include "core/SecureNoteItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// A secure note without its content. make(), equality and the JSON form follow PasswordMetadata.
struct SecureNoteMetadata {
    QUuid id{};
    QString title{};
    std::optional<QString> folderPath{};
    QDateTime createdAt{};
    QDateTime modifiedAt{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> scrapeMachineName{};
    std::optional<QString> scrapeMachineId{};
    QStringList environments{};

    static SecureNoteMetadata make(SecureNoteMetadata fields);
    static SecureNoteMetadata initFromItem(const SecureNoteItem& item);
    bool operator==(const SecureNoteMetadata& other) const;
    QJsonObject toJson() const;
    static SecureNoteMetadata fromJson(const QJsonObject& object);
};

} // namespace kestrow
