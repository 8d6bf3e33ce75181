/*
 * Separates an account from its secret, joins the two again, and stores the part without the
 * secret as JSON. fromAccount and makeAccount are the two directions of the split, toJson and
 * fromJson those of the stored form. The latter pair shares one set of key constants, so writer
 * and reader cannot drift apart in spelling. List encoding and decoding are left to the
 * accountblob helpers.
 */
#include "AuthenticatorData/AccountMetadata.h"

#include "AuthenticatorData/internal/AccountBlobJson.h"

#include "core/JsonDecoding.h"

#include <QJsonArray>

#include <cmath>

namespace kestrow {

namespace {
// These are the names in stored blobs. Renaming a required one makes existing records fail to
// decode, while renaming an optional one or a flag silently loses its stored value.
const QString kId = QStringLiteral("id");
const QString kIssuer = QStringLiteral("issuer");
const QString kLabel = QStringLiteral("label");
const QString kFolderPath = QStringLiteral("folderPath");
const QString kAlgorithm = QStringLiteral("algorithm");
const QString kDigits = QStringLiteral("digits");
const QString kType = QStringLiteral("type");
const QString kPeriod = QStringLiteral("period");
const QString kCounter = QStringLiteral("counter");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kLastUsed = QStringLiteral("lastUsed");
const QString kColorHex = QStringLiteral("colorHex");
const QString kIsFavorite = QStringLiteral("isFavorite");
const QString kIsCliEnabled = QStringLiteral("isCliEnabled");
const QString kIsScraped = QStringLiteral("isScraped");
const QString kIcon = QStringLiteral("icon");
const QString kHosts = QStringLiteral("hosts");
const QString kIsExcludedFromWatch = QStringLiteral("isExcludedFromWatch");
} // namespace

AccountMetadata AccountMetadata::fromAccount(const Account& account)
{
    // Fields are assigned one by one, so a field added to both types still compiles without a line
    // here and just keeps its default.
    AccountMetadata metadata;
    metadata.id = account.id;
    metadata.issuer = account.issuer;
    metadata.label = account.label;
    metadata.folderPath = account.folderPath;
    metadata.algorithm = account.algorithm;
    metadata.digits = account.digits;
    metadata.type = account.type;
    metadata.period = account.period;
    metadata.counter = account.counter;
    metadata.createdAt = account.createdAt;
    metadata.lastUsed = account.lastUsed;
    metadata.isFavorite = account.isFavorite;
    metadata.isCliEnabled = account.isCliEnabled;
    metadata.isScraped = account.isScraped;
    metadata.icon = account.icon;
    metadata.hosts = account.hosts;
    metadata.isExcludedFromWatch = account.isExcludedFromWatch;
    return metadata;
}

Account AccountMetadata::makeAccount(const QByteArray& secret) const
{
    // The values are matched by position, with the secret in fifth place. Neighbours of the same
    // type, such as issuer and label or the flags, could be swapped without a compiler error.
    return Account{id,         issuer,       label,     folderPath, secret,    algorithm,
                   digits,     type,         period,    counter,    createdAt, lastUsed,
                   isFavorite, isCliEnabled, isScraped, icon,       hosts,     isExcludedFromWatch};
}

QJsonObject AccountMetadata::toJson() const
{
    // Qt writes NaN and infinity as null, which requireDouble would reject on reading, and one bad
    // record fails its whole list. Stopping here keeps such a blob from being stored.
    if (!std::isfinite(period))
        throw AccountEncodingError(AccountEncodingErrorCode::nonFinitePeriod);
    // The cast on digits selects the qint64 constructor of QJsonValue even where std::int64_t is a
    // different integer type. The counter needs a helper because QJsonValue has no unsigned form:
    // its integers end at 9223372036854775807, about half of what the counter can hold.
    QJsonObject object{
        {kId, json::uuidText(id)},
        {kIssuer, issuer},
        {kLabel, label},
        {kAlgorithm, rawValue(algorithm)},
        {kDigits, static_cast<qint64>(digits)},
        {kType, rawValue(type)},
        {kPeriod, period},
        {kCounter, accountblob::encodeUnsigned(counter)},
        {kCreatedAt, accountblob::encodeDate(createdAt)},
        {kLastUsed, accountblob::encodeDate(lastUsed)},
        {kIsFavorite, isFavorite},
        {kIsCliEnabled, isCliEnabled},
        {kIsScraped, isScraped},
        {kIsExcludedFromWatch, isExcludedFromWatch},
    };
    json::insertOptional(object, kFolderPath, folderPath);
    json::insertOptional(object, kColorHex, colorHex);
    json::insertOptional(object, kIcon, icon);
    // Only an absent list is left out. An empty one is written as an empty array, which keeps the
    // two cases distinct.
    if (hosts)
        object.insert(kHosts, json::toJsonArray(*hosts));
    return object;
}

AccountMetadata AccountMetadata::fromJson(const QJsonObject& object)
{
    AccountMetadata metadata;
    metadata.id = json::requireUuid(object, kId);
    metadata.issuer = json::requireString(object, kIssuer);
    metadata.label = json::requireString(object, kLabel);
    metadata.folderPath = json::optionalString(object, kFolderPath);
    metadata.algorithm = json::requireRawValue(object, kAlgorithm, otpAlgorithmFromRawValue);
    metadata.digits = json::requireInteger(object, kDigits);
    metadata.type = json::requireRawValue(object, kType, otpTypeFromRawValue);
    metadata.period = json::requireDouble(object, kPeriod);
    metadata.counter = accountblob::requireUnsigned(object, kCounter);
    metadata.createdAt = accountblob::requireDate(object, kCreatedAt);
    metadata.lastUsed = accountblob::requireDate(object, kLastUsed);
    metadata.colorHex = json::optionalString(object, kColorHex);
    // The fallbacks repeat the defaults of the struct, so a record stored without a flag reads
    // like a freshly made one. Change both together.
    metadata.isFavorite = json::boolOr(object, kIsFavorite, false);
    metadata.isCliEnabled = json::boolOr(object, kIsCliEnabled, true);
    metadata.isScraped = json::boolOr(object, kIsScraped, false);
    metadata.icon = json::optionalString(object, kIcon);
    metadata.hosts = json::optionalStringList(object, kHosts);
    metadata.isExcludedFromWatch = json::boolOr(object, kIsExcludedFromWatch, false);
    return metadata;
}

QByteArray AccountMetadata::encodeList(const QList<AccountMetadata>& records, QJsonDocument::JsonFormat format)
{
    return accountblob::encodeArray(records, format);
}

QList<AccountMetadata> AccountMetadata::decodeList(const QByteArray& bytes)
{
    return accountblob::decodeArray<AccountMetadata>(bytes);
}

} // namespace kestrow
