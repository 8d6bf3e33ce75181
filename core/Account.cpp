#include "core/Account.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/JsonExactUnsigned.h"
#include "platform/Crypto.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace kestrow {

namespace {

const QString kId = QStringLiteral("id");
const QString kIssuer = QStringLiteral("issuer");
const QString kLabel = QStringLiteral("label");
const QString kFolderPath = QStringLiteral("folderPath");
const QString kSecret = QStringLiteral("secret");
const QString kAlgorithm = QStringLiteral("algorithm");
const QString kDigits = QStringLiteral("digits");
const QString kType = QStringLiteral("type");
const QString kPeriod = QStringLiteral("period");
const QString kCounter = QStringLiteral("counter");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kLastUsed = QStringLiteral("lastUsed");
const QString kIsFavorite = QStringLiteral("isFavorite");
const QString kIsCliEnabled = QStringLiteral("isCliEnabled");
const QString kIsScraped = QStringLiteral("isScraped");
const QString kIcon = QStringLiteral("icon");
const QString kHosts = QStringLiteral("hosts");
const QString kIsExcludedFromWatch = QStringLiteral("isExcludedFromWatch");

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

[[noreturn]] void fail(JsonDecodingErrorCode code, const QString& key)
{
    throw JsonDecodingError(code, key);
}

// The counter is unsigned 64-bit. Values that fit in qint64 are read exactly; larger ones arrive
// as the exact stand-in (json::markLargeCounters), or from an earlier writer as a JSON double
// taken as the integer it holds.
std::uint64_t readCounter(const QJsonObject& object)
{
    const auto found = object.constFind(kCounter);
    if (found == object.constEnd() || found->isUndefined())
        fail(JsonDecodingErrorCode::keyNotFound, kCounter);
    if (found->isNull())
        fail(JsonDecodingErrorCode::valueNotFound, kCounter);
    if (found->isString()) {
        const auto exact = json::exactUnsignedFromMarker(found->toString());
        if (!exact)
            fail(json::isExactUnsignedMarker(found->toString()) ? JsonDecodingErrorCode::dataCorrupted
                                                                : JsonDecodingErrorCode::typeMismatch,
                 kCounter);
        return *exact;
    }
    if (!found->isDouble())
        fail(JsonDecodingErrorCode::typeMismatch, kCounter);
    // A JSON integer that fits in qint64 is held exactly; toDouble() would round it above 2^53.
    constexpr qint64 notAnInteger = -1;
    const qint64 exact = found->toInteger(notAnInteger);
    if (exact >= 0)
        return static_cast<std::uint64_t>(exact);
    const double number = found->toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < kTwoTo63 || number >= kTwoTo64)
        fail(JsonDecodingErrorCode::dataCorrupted, kCounter);
    return static_cast<std::uint64_t>(number);
}

QJsonValue counterValue(std::uint64_t counter)
{
    if (counter <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return QJsonValue(static_cast<qint64>(counter));
    // A double would round it (2^63 + 1 reads back as 2^63): the exact stand-in, written as
    // digits by json::writeExact.
    return QJsonValue(json::exactUnsignedMarker(counter));
}

template <typename Enum, typename FromRaw>
Enum readRawValue(const QJsonObject& object, const QString& key, FromRaw fromRaw)
{
    const auto value = fromRaw(json::requireString(object, key));
    if (!value)
        fail(JsonDecodingErrorCode::dataCorrupted, key);
    return *value;
}

} // namespace

AccountEncodingError::AccountEncodingError(AccountEncodingErrorCode code)
    : CodedError(code, QStringLiteral("The account's period is not a finite number"))
{}

bool Account::operator==(const Account& other) const
{
    return id == other.id && issuer == other.issuer && label == other.label && folderPath == other.folderPath &&
           crypto::constantTimeEquals(secret, other.secret) && algorithm == other.algorithm && digits == other.digits &&
           type == other.type && period == other.period && counter == other.counter && createdAt == other.createdAt &&
           lastUsed == other.lastUsed && isFavorite == other.isFavorite && isCliEnabled == other.isCliEnabled &&
           isScraped == other.isScraped && icon == other.icon && hosts == other.hosts &&
           isExcludedFromWatch == other.isExcludedFromWatch;
}

QJsonObject Account::toJson() const
{
    if (!std::isfinite(period))
        throw AccountEncodingError(AccountEncodingErrorCode::nonFinitePeriod);
    QJsonObject object{
        {kId, json::uuidText(id)},
        {kIssuer, issuer},
        {kLabel, label},
        {kSecret, json::encodeBytes(secret)},
        {kAlgorithm, rawValue(algorithm)},
        {kDigits, static_cast<qint64>(digits)},
        {kType, rawValue(type)},
        {kPeriod, period},
        {kCounter, counterValue(counter)},
        {kCreatedAt, json::encodeDate(createdAt)},
        {kLastUsed, json::encodeDate(lastUsed)},
        {kIsFavorite, isFavorite},
        {kIsCliEnabled, isCliEnabled},
        {kIsScraped, isScraped},
        {kIsExcludedFromWatch, isExcludedFromWatch},
    };
    json::insertOptional(object, kFolderPath, folderPath);
    json::insertOptional(object, kIcon, icon);
    if (hosts)
        object.insert(kHosts, json::toJsonArray(*hosts));
    return object;
}

Account Account::fromJson(const QJsonObject& object)
{
    Account account;
    account.id = json::requireUuid(object, kId);
    account.issuer = json::requireString(object, kIssuer);
    account.label = json::requireString(object, kLabel);
    account.folderPath = json::optionalString(object, kFolderPath);
    account.secret = json::requireBytes(object, kSecret);
    account.algorithm = readRawValue<OTPAlgorithm>(object, kAlgorithm,
                                                   [](const QString& raw) { return otpAlgorithmFromRawValue(raw); });
    account.digits = json::requireInteger(object, kDigits);
    account.type = readRawValue<OTPType>(object, kType, [](const QString& raw) { return otpTypeFromRawValue(raw); });
    account.period = json::requireDouble(object, kPeriod);
    account.counter = readCounter(object);
    account.createdAt = json::requireDate(object, kCreatedAt);
    account.lastUsed = json::requireDate(object, kLastUsed);
    account.isFavorite = json::boolOr(object, kIsFavorite, false);
    account.isCliEnabled = json::boolOr(object, kIsCliEnabled, true);
    account.isScraped = json::boolOr(object, kIsScraped, false);
    account.icon = json::optionalString(object, kIcon);
    account.hosts = json::optionalStringList(object, kHosts);
    account.isExcludedFromWatch = json::boolOr(object, kIsExcludedFromWatch, false);
    return account;
}

} // namespace kestrow
