/*
 * Converts an authenticator account summary to and from JSON field by field, without the shared
 * summary helpers, as an account has no folder, tags or scrape machine. The reader mirrors the
 * writer key for key. Every field but hosts is required, so one missing or mistyped value throws
 * and no half-filled account is returned.
 */
#include "bridge/BridgeAccount.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject BridgeAccount::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), json::uuidText(id)},
                       {QStringLiteral("issuer"), issuer},
                       {QStringLiteral("label"), label}};
    // No recorded list writes no key and an empty list writes [], so the two states stay distinct
    // after a round trip.
    if (hosts)
        object.insert(QStringLiteral("hosts"), json::toJsonArray(*hosts));
    object.insert(QStringLiteral("isFavorite"), isFavorite);
    object.insert(QStringLiteral("isCliEnabled"), isCliEnabled);
    object.insert(QStringLiteral("isScraped"), isScraped);
    object.insert(QStringLiteral("createdAt"), json::encodeDate(createdAt));
    // Whole seconds only: a time of 12:00:00.500 comes back as 12:00:00, so the decoded account no
    // longer compares equal.
    object.insert(QStringLiteral("updatedAt"), json::encodeDate(updatedAt));
    return object;
}

BridgeAccount BridgeAccount::fromJson(const QJsonObject& object)
{
    BridgeAccount account;
    account.id = json::requireUuid(object, QStringLiteral("id"));
    account.issuer = json::requireString(object, QStringLiteral("issuer"));
    account.label = json::requireString(object, QStringLiteral("label"));
    account.hosts = json::optionalStringList(object, QStringLiteral("hosts"));
    account.isFavorite = json::requireBool(object, QStringLiteral("isFavorite"));
    account.isCliEnabled = json::requireBool(object, QStringLiteral("isCliEnabled"));
    account.isScraped = json::requireBool(object, QStringLiteral("isScraped"));
    account.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    account.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    return account;
}

} // namespace kestrow
