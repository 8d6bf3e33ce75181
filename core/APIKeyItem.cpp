#include "core/APIKeyItem.h"

#include "core/VaultEnvironmentTags.h"
#include "core/internal/VaultItemFields.h"

namespace kestrow {

APIKeyItem APIKeyItem::make(APIKeyItem fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

bool APIKeyItem::operator==(const APIKeyItem& other) const
{
    using internal::sameDate;
    using internal::sameText;
    return internal::commonFieldsEqual(*this, other) && sameText(name, other.name) && key == other.key &&
           sameText(website, other.website) && sameText(notes, other.notes) && sameDate(expiresAt, other.expiresAt) &&
           autoDestroyOnExpiry == other.autoDestroyOnExpiry;
}

QJsonObject APIKeyItem::toJson() const
{
    QJsonObject object;
    internal::writeCommonFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("key"), json::encodeBytes(key));
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    internal::writeExpiry(object, *this);
    return object;
}

void APIKeyItem::writeJson(json::MemberWriter& out) const
{
    out.boolean(QLatin1StringView("autoDestroyOnExpiry"), autoDestroyOnExpiry);
    internal::writeCreatedAndEnvironments(out, *this);
    out.optionalDate(QLatin1StringView("expiresAt"), expiresAt);
    internal::writeFolderThroughScraped(out, *this);
    out.base64(QLatin1StringView("key"), key);
    out.date(QLatin1StringView("modifiedAt"), modifiedAt);
    out.text(QLatin1StringView("name"), name);
    out.optionalText(QLatin1StringView("notes"), notes);
    internal::writeScrapeMachine(out, *this);
    out.optionalText(QLatin1StringView("website"), website);
}

APIKeyItem APIKeyItem::fromJson(const QJsonObject& object)
{
    APIKeyItem item;
    internal::readCommonFields(object, item);
    item.name = json::requireString(object, QStringLiteral("name"));
    item.key = json::requireBytes(object, QStringLiteral("key"));
    item.website = json::optionalString(object, QStringLiteral("website"));
    item.notes = json::optionalString(object, QStringLiteral("notes"));
    internal::readExpiry(object, item);
    return item;
}

} // namespace kestrow
