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
    // fromJson's reading over any field reader of MetadataListText.h, which the store uses to
    // decode a list straight from its text.
    template <typename Fields>
    static SecureNoteMetadata readFields(const Fields& fields);
    static SecureNoteMetadata fromJson(const QJsonObject& object);
};

} // namespace kestrow

// Every member is a type Qt's lists move bitwise (or an optional or plain value of one), so the
// record is too: inserting or removing one record of a large list moves its memory at once
// instead of each record after it.
Q_DECLARE_TYPEINFO(kestrow::SecureNoteMetadata, Q_RELOCATABLE_TYPE);
