#include "AuthenticatorData/SecureNoteMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"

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

SecureNoteMetadata SecureNoteMetadata::fromJson(const QJsonObject& object)
{
    SecureNoteMetadata record;
    metadata::readCommonFields(object, record);
    record.title = json::requireString(object, QStringLiteral("title"));
    return record;
}

} // namespace kestrow
