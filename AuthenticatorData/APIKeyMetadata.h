#pragma once

#include "core/APIKeyItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// An API key item without its secret. make(), equality and the JSON form follow PasswordMetadata.
struct APIKeyMetadata {
    QUuid id{};
    QString name{};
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

    static APIKeyMetadata make(APIKeyMetadata fields);
    static APIKeyMetadata initFromItem(const APIKeyItem& item);
    // The full item with `key` as its secret; every other field copied unchanged.
    APIKeyItem makeItem(const QByteArray& key) const;
    bool operator==(const APIKeyMetadata& other) const;
    QJsonObject toJson() const;
    // fromJson's reading over any field reader of MetadataListText.h, which the store uses to
    // decode a list straight from its text.
    template <typename Fields>
    static APIKeyMetadata readFields(const Fields& fields);
    static APIKeyMetadata fromJson(const QJsonObject& object);
};

} // namespace kestrow

// Every member is a type Qt's lists move bitwise (or an optional or plain value of one), so the
// record is too: inserting or removing one record of a large list moves its memory at once
// instead of each record after it.
Q_DECLARE_TYPEINFO(kestrow::APIKeyMetadata, Q_RELOCATABLE_TYPE);
