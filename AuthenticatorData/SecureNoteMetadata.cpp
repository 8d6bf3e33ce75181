/*
 * Converts secure notes to a record without their content, and that record to and from JSON. The
 * title is the only field handled here; the rest goes through the shared metadata helpers. Parsed
 * objects and raw list text are both read by readFields.
 */
#include "AuthenticatorData/SecureNoteMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"
#include "AuthenticatorData/internal/MetadataListText.h"

namespace kestrow {

SecureNoteMetadata SecureNoteMetadata::make(SecureNoteMetadata fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

SecureNoteMetadata SecureNoteMetadata::initFromItem(const SecureNoteItem& item)
{
    SecureNoteMetadata record;
    metadata::copyCommonFields(record, item);
    // The note's content is not copied, so the record and the JSON made from it carry only the
    // title.
    record.title = item.title;
    return record;
}

bool SecureNoteMetadata::operator==(const SecureNoteMetadata& other) const
{
    return metadata::commonFieldsEqual(*this, other) && metadata::sameText(title, other.title);
}

QJsonObject SecureNoteMetadata::toJson() const
{
    QJsonObject object;
    metadata::writeCommonFields(object, *this);
    object.insert(QStringLiteral("title"), title);
    return object;
}

template <typename Fields>
SecureNoteMetadata SecureNoteMetadata::readFields(const Fields& fields)
{
    SecureNoteMetadata record;
    metadata::readCommonFields(fields, record);
    // A record without a title fails to decode; an empty title is written by toJson as a present
    // key.
    record.title = fields.requireString(u"title");
    return record;
}

template SecureNoteMetadata SecureNoteMetadata::readFields(const metadata::JsonObjectFields&);
template SecureNoteMetadata SecureNoteMetadata::readFields(const metadata::TextFields&);

SecureNoteMetadata SecureNoteMetadata::fromJson(const QJsonObject& object)
{
    return readFields(metadata::JsonObjectFields(object));
}

} // namespace kestrow
