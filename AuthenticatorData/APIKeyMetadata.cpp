/*
 * Moves API key fields between the full item, a record that leaves the key out, and JSON. makeItem
 * has to be given the key because initFromItem does not carry it over. Readings from a parsed
 * object and from list text share the readFields template, so both demand the same fields. The
 * members are listed by hand in each direction, so a new one has to be added to the copies, the
 * comparison, the writer and the reader.
 */
#include "AuthenticatorData/APIKeyMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"
#include "AuthenticatorData/internal/MetadataListText.h"

namespace kestrow {

APIKeyMetadata APIKeyMetadata::make(APIKeyMetadata fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

APIKeyMetadata APIKeyMetadata::initFromItem(const APIKeyItem& item)
{
    APIKeyMetadata record;
    metadata::copyCommonFields(record, item);
    record.name = item.name;
    record.website = item.website;
    record.notes = item.notes;
    record.expiresAt = item.expiresAt;
    record.autoDestroyOnExpiry = item.autoDestroyOnExpiry;
    return record;
}

APIKeyItem APIKeyMetadata::makeItem(const QByteArray& key) const
{
    APIKeyItem item;
    metadata::copyCommonFields(item, *this);
    item.name = name;
    item.key = key;
    item.website = website;
    item.notes = notes;
    item.expiresAt = expiresAt;
    item.autoDestroyOnExpiry = autoDestroyOnExpiry;
    return APIKeyItem::make(std::move(item));
}

bool APIKeyMetadata::operator==(const APIKeyMetadata& other) const
{
    using metadata::sameText;
    return metadata::commonFieldsEqual(*this, other) && sameText(name, other.name) &&
           sameText(website, other.website) && sameText(notes, other.notes) &&
           metadata::sameDate(expiresAt, other.expiresAt) && autoDestroyOnExpiry == other.autoDestroyOnExpiry;
}

QJsonObject APIKeyMetadata::toJson() const
{
    QJsonObject object;
    metadata::writeCommonFields(object, *this);
    // The name is written unconditionally because readFields requires it; website and notes pair
    // with optionalString on the way back.
    object.insert(QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    metadata::writeExpiry(object, *this);
    return object;
}

template <typename Fields>
APIKeyMetadata APIKeyMetadata::readFields(const Fields& fields)
{
    APIKeyMetadata record;
    metadata::readCommonFields(fields, record);
    record.name = fields.requireString(u"name");
    record.website = fields.optionalString(u"website");
    record.notes = fields.optionalString(u"notes");
    metadata::readExpiry(fields, record);
    return record;
}

// The template body lives in this source file, so other translation units can link only to the
// readers instantiated here. A further reader type needs its own line.
template APIKeyMetadata APIKeyMetadata::readFields(const metadata::JsonObjectFields&);
template APIKeyMetadata APIKeyMetadata::readFields(const metadata::TextFields&);

APIKeyMetadata APIKeyMetadata::fromJson(const QJsonObject& object)
{
    return readFields(metadata::JsonObjectFields(object));
}

} // namespace kestrow
