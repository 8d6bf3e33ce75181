#pragma once

#include "core/PasswordItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// A password item without its secret: what lists, searches and the bridge see. make() stores
// every field as given except the environment tags, which it normalises.
struct PasswordMetadata {
    QUuid id{};
    QString name{};
    QString username{};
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

    static PasswordMetadata make(PasswordMetadata fields);
    // Every field of the item but the password.
    static PasswordMetadata initFromItem(const PasswordItem& item);
    // The full item with `password` as its secret; every other field copied unchanged.
    PasswordItem makeItem(const QByteArray& password) const;

    // Every field, in order; texts under canonical equivalence, dates as instants.
    bool operator==(const PasswordMetadata& other) const;

    // Keys are the field names; absent optionals are left out.
    QJsonObject toJson() const;
    // Throws JsonDecodingError. Missing flags take their defaults: isCliEnabled true, a missing
    // autoDestroyOnExpiry true exactly when expiresAt is present; environments are normalised.
    // fromJson's reading over any field reader of MetadataListText.h, which the store uses to
    // decode a list straight from its text.
    template <typename Fields>
    static PasswordMetadata readFields(const Fields& fields);
    static PasswordMetadata fromJson(const QJsonObject& object);
};

} // namespace kestrow

// Every member is a type Qt's lists move bitwise (or an optional or plain value of one), so the
// record is too: inserting or removing one record of a large list moves its memory at once
// instead of each record after it.
Q_DECLARE_TYPEINFO(kestrow::PasswordMetadata, Q_RELOCATABLE_TYPE);
