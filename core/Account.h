#pragma once

#include "core/OTPAlgorithm.h"
#include "core/OTPType.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

enum class AccountEncodingErrorCode { nonFinitePeriod };

// An account that JSON cannot represent. Only a period of NaN or infinity does that: written as
// null it would make the stored record unreadable, so the write is refused instead.
class AccountEncodingError final : public CodedError<AccountEncodingErrorCode> {
public:
    explicit AccountEncodingError(AccountEncodingErrorCode code);
};

// One authenticator account: the key of a TOTP or HOTP generator and what the user sees and
// chooses about it. `id` is fixed at creation; every other field may change in place.
struct Account {
    QUuid id;
    QString issuer;
    QString label;
    std::optional<QString> folderPath; // slash-separated; absent means unfiled
    QByteArray secret;                 // the raw HMAC key, never its Base32 text
    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    std::int64_t digits = 6;
    OTPType type = OTPType::totp;
    double period = 30;
    std::uint64_t counter = 0;
    QDateTime createdAt;
    QDateTime lastUsed;
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> icon; // the domain the icon is chosen from
    std::optional<QStringList> hosts;
    bool isExcludedFromWatch = false;

    // Every field, in declaration order. The secret bytes are compared in constant time; a NaN
    // period never compares equal; absent hosts differ from an empty list.
    bool operator==(const Account& other) const;

    // One JSON object keyed by the field names: the id as upper-case UUID text, the secret as
    // base64, dates ISO 8601 in UTC at whole seconds, enumerations as their raw texts; the absent
    // optionals are left out. A counter above 2^63 - 1 is the exact stand-in text of
    // json::exactUnsignedMarker: write the bytes with json::writeExact and read them through
    // json::markLargeCounters, so every counter comes back exactly. Throws AccountEncodingError
    // for a non-finite period.
    QJsonObject toJson() const;

    // Strict: the eleven required keys must hold values of the right type (digits an integer,
    // counter a non-negative integer, algorithm and type one of the raw texts), or
    // JsonDecodingError names the key. The flags default when absent or null (isCliEnabled to
    // true, the others to false); unknown keys are ignored.
    static Account fromJson(const QJsonObject& object);
};

} // namespace kestrow
