/*
 * Converts the request and reply of an account export to and from JSON and builds the suggested
 * file name. The password is optional in the request, while the three reply fields are required
 * when decoding.
 */
#include "bridge/ExportAccountsPayload.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject ExportAccountsRequestPayload::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("password"), password);
    return object;
}

ExportAccountsRequestPayload ExportAccountsRequestPayload::fromJson(const QJsonObject& object)
{
    return ExportAccountsRequestPayload{json::optionalString(object, QStringLiteral("password"))};
}

QString ExportAccountsPayload::suggestedFilenameFor(const QDateTime& now, bool encrypted)
{
    // The first ten characters of the encoded date are its YYYY-MM-DD part. An encrypted export on
    // 5 March 2024 UTC gives "authenticator-backup-2024-03-05.kestrow", a plain one the same stem
    // with ".json".
    return QStringLiteral("authenticator-backup-") + json::encodeDate(now).left(10) +
           (encrypted ? QStringLiteral(".kestrow") : QStringLiteral(".json"));
}

QJsonObject ExportAccountsPayload::toJson() const
{
    return QJsonObject{{QStringLiteral("data"), data},
                       {QStringLiteral("encrypted"), encrypted},
                       {QStringLiteral("suggestedFilename"), suggestedFilename}};
}

ExportAccountsPayload ExportAccountsPayload::fromJson(const QJsonObject& object)
{
    ExportAccountsPayload payload;
    payload.data = json::requireString(object, QStringLiteral("data"));
    payload.encrypted = json::requireBool(object, QStringLiteral("encrypted"));
    payload.suggestedFilename = json::requireString(object, QStringLiteral("suggestedFilename"));
    return payload;
}

} // namespace kestrow
