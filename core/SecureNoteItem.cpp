/*
 * Builds, compares and serialises secure notes, handling title and content here and leaving most
 * other fields to the internal helpers. toJson and fromJson use the same keys and writeJson
 * streams those members again, so a new field must reach all three and equality.
 */
#include "core/SecureNoteItem.h"

#include "core/VaultEnvironmentTags.h"
#include "core/internal/VaultItemFields.h"

namespace kestrow {

SecureNoteItem SecureNoteItem::make(SecureNoteItem fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

bool SecureNoteItem::operator==(const SecureNoteItem& other) const
{
    // The content is compared byte for byte, so composed and decomposed spellings of one text make
    // unequal notes.
    return internal::commonFieldsEqual(*this, other) && internal::sameText(title, other.title) &&
           content == other.content;
}

QJsonObject SecureNoteItem::toJson() const
{
    QJsonObject object;
    internal::writeCommonFields(object, *this);
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("content"), json::encodeBytes(content));
    return object;
}

void SecureNoteItem::writeJson(json::MemberWriter& out) const
{
    // QJsonObject keeps its keys sorted, so these calls run alphabetically, from content to title;
    // moving one breaks the match with toJson.
    out.base64(QLatin1StringView("content"), content);
    internal::writeCreatedAndEnvironments(out, *this);
    internal::writeFolderThroughScraped(out, *this);
    out.date(QLatin1StringView("modifiedAt"), modifiedAt);
    internal::writeScrapeMachine(out, *this);
    out.text(QLatin1StringView("title"), title);
}

SecureNoteItem SecureNoteItem::fromJson(const QJsonObject& object)
{
    SecureNoteItem item;
    internal::readCommonFields(object, item);
    item.title = json::requireString(object, QStringLiteral("title"));
    item.content = json::requireBytes(object, QStringLiteral("content"));
    return item;
}

} // namespace kestrow
