#pragma once

#include "core/Account.h"
#include "core/OTPAlgorithm.h"
#include "core/OTPType.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// Everything Kestrow knows about an authenticator account except its secret: what the account
// list shows, what folders and favourites are built from, what the bridge lists. The secret lives
// in its own keychain item; an Account is this record joined with it.
//
// `lastUsed` doubles as the record's change time for deletion: a tombstone removes the record
// unless `lastUsed` is strictly later than the tombstone's `deletedAt`.
struct AccountMetadata {
    QUuid id;
    QString issuer;
    QString label;
    std::optional<QString> folderPath;
    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    std::int64_t digits = 6;
    OTPType type = OTPType::totp;
    double period = 30;
    std::uint64_t counter = 0;
    QDateTime createdAt;
    QDateTime lastUsed;
    std::optional<QString> colorHex; // carried by the record only; an Account has none
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> icon;
    std::optional<QStringList> hosts;
    bool isExcludedFromWatch = false;

    // Every field of the account but the secret; colorHex empty.
    static AccountMetadata fromAccount(const Account& account);
    // The account with every field of this record and `secret`; colorHex is dropped.
    Account makeAccount(const QByteArray& secret) const;

    bool operator==(const AccountMetadata&) const = default;

    // The blob form: keys are the field names, absent optionals left out, the id as upper-case
    // UUID text, dates as seconds since 2001-01-01 (see internal/AccountBlobJson.h). Throws
    // AccountEncodingError for a period that is not finite, which JSON cannot hold.
    QJsonObject toJson() const;
    // Strict: a missing required key or a value of the wrong type (optional keys included)
    // throws JsonDecodingError. Null reads as absent for optionals and as the default for flags;
    // isCliEnabled defaults to true, the other flags to false. Unknown keys are ignored.
    static AccountMetadata fromJson(const QJsonObject& object);

    // A JSON array of records; the whole array fails when one record does.
    static QByteArray encodeList(const QList<AccountMetadata>& records, QJsonDocument::JsonFormat format);
    static QList<AccountMetadata> decodeList(const QByteArray& bytes);
};

} // namespace kestrow
