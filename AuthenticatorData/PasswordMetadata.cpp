/*
 * Converts password entries between the full item, the record without its secret, and JSON. Fields
 * shared with the other record kinds go through the metadata helpers, while the password's own
 * fields are listed by hand in both copies, equality, writing and reading, so a new field has to
 * be added to each. A parsed object and raw list text both go through readFields, which keeps one
 * set of required keys and defaults for the two.
 */
#include "AuthenticatorData/PasswordMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"
#include "AuthenticatorData/internal/MetadataListText.h"

namespace kestrow {

PasswordMetadata PasswordMetadata::make(PasswordMetadata fields)
{
    // The parameter is the function's own copy, so normalising the tags does not touch a record
    // the caller still holds.
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

PasswordMetadata PasswordMetadata::initFromItem(const PasswordItem& item)
{
    PasswordMetadata record;
    metadata::copyCommonFields(record, item);
    record.name = item.name;
    record.username = item.username;
    record.website = item.website;
    record.notes = item.notes;
    record.expiresAt = item.expiresAt;
    record.autoDestroyOnExpiry = item.autoDestroyOnExpiry;
    return record;
}

PasswordItem PasswordMetadata::makeItem(const QByteArray& password) const
{
    PasswordItem item;
    metadata::copyCommonFields(item, *this);
    item.name = name;
    item.username = username;
    item.password = password;
    item.website = website;
    item.notes = notes;
    item.expiresAt = expiresAt;
    item.autoDestroyOnExpiry = autoDestroyOnExpiry;
    return PasswordItem::make(std::move(item));
}

bool PasswordMetadata::operator==(const PasswordMetadata& other) const
{
    using metadata::sameText;
    // Canonical equivalence makes U+00E9 equal to "e" followed by U+0301, so two equal records can
    // still differ in their stored code points.
    return metadata::commonFieldsEqual(*this, other) && sameText(name, other.name) &&
           sameText(username, other.username) && sameText(website, other.website) && sameText(notes, other.notes) &&
           metadata::sameDate(expiresAt, other.expiresAt) && autoDestroyOnExpiry == other.autoDestroyOnExpiry;
}

QJsonObject PasswordMetadata::toJson() const
{
    QJsonObject object;
    metadata::writeCommonFields(object, *this);
    // Written even when empty, because readFields requires both keys.
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("username"), username);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    metadata::writeExpiry(object, *this);
    return object;
}

template <typename Fields>
PasswordMetadata PasswordMetadata::readFields(const Fields& fields)
{
    PasswordMetadata record;
    metadata::readCommonFields(fields, record);
    record.name = fields.requireString(u"name");
    record.username = fields.requireString(u"username");
    record.website = fields.optionalString(u"website");
    record.notes = fields.optionalString(u"notes");
    metadata::readExpiry(fields, record);
    return record;
}

// The template's body is visible only in this source file, so each reader type used elsewhere
// needs an instantiation here; without it the program does not link.
template PasswordMetadata PasswordMetadata::readFields(const metadata::JsonObjectFields&);
template PasswordMetadata PasswordMetadata::readFields(const metadata::TextFields&);

PasswordMetadata PasswordMetadata::fromJson(const QJsonObject& object)
{
    return readFields(metadata::JsonObjectFields(object));
}

} // namespace kestrow
