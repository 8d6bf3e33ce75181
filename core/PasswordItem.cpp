/*
 * Builds, compares and serialises a vault password item, with the fields it has in common with
 * other items left to the internal helpers. toJson and fromJson go through a QJsonObject, while
 * writeJson sends the members straight to a writer. A new member has to be added to the
 * comparison, both writers and the reader.
 */
#include "core/PasswordItem.h"

#include "core/VaultEnvironmentTags.h"
#include "core/internal/VaultItemFields.h"

namespace kestrow {

// Normalises the environment tags of the item passed in and leaves its other fields as given.
// fromJson does not go through here.
PasswordItem PasswordItem::make(PasswordItem fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

bool PasswordItem::operator==(const PasswordItem& other) const
{
    using internal::sameDate;
    using internal::sameText;
    return internal::commonFieldsEqual(*this, other) && sameText(name, other.name) &&
           sameText(username, other.username) && password == other.password && sameText(website, other.website) &&
           sameText(notes, other.notes) && sameDate(expiresAt, other.expiresAt) &&
           autoDestroyOnExpiry == other.autoDestroyOnExpiry;
}

QJsonObject PasswordItem::toJson() const
{
    QJsonObject object;
    internal::writeCommonFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("username"), username);
    object.insert(QStringLiteral("password"), json::encodeBytes(password));
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    internal::writeExpiry(object, *this);
    return object;
}

// The calls follow the alphabetical order of the keys, the order QJsonObject also keeps. That is
// why the common fields are written in pieces between the item's own; a new member belongs at its
// sorted place.
void PasswordItem::writeJson(json::MemberWriter& out) const
{
    out.boolean(QLatin1StringView("autoDestroyOnExpiry"), autoDestroyOnExpiry);
    internal::writeCreatedAndEnvironments(out, *this);
    out.optionalDate(QLatin1StringView("expiresAt"), expiresAt);
    internal::writeFolderThroughScraped(out, *this);
    out.date(QLatin1StringView("modifiedAt"), modifiedAt);
    out.text(QLatin1StringView("name"), name);
    out.optionalText(QLatin1StringView("notes"), notes);
    out.base64(QLatin1StringView("password"), password);
    internal::writeScrapeMachine(out, *this);
    out.text(QLatin1StringView("username"), username);
    out.optionalText(QLatin1StringView("website"), website);
}

// Name, username and password are read as required, matching toJson, which inserts them
// unconditionally; website and notes are read as optional.
PasswordItem PasswordItem::fromJson(const QJsonObject& object)
{
    PasswordItem item;
    internal::readCommonFields(object, item);
    item.name = json::requireString(object, QStringLiteral("name"));
    item.username = json::requireString(object, QStringLiteral("username"));
    item.password = json::requireBytes(object, QStringLiteral("password"));
    item.website = json::optionalString(object, QStringLiteral("website"));
    item.notes = json::optionalString(object, QStringLiteral("notes"));
    internal::readExpiry(object, item);
    return item;
}

} // namespace kestrow
