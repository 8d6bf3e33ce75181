/*
 * Keeps a tag list normalised by passing each list it is given, from code or JSON, through
 * VaultEnvironmentTags::normalize before storing it. Both JSON readers end in the constructor, so
 * equality and toJson use the stored list directly.
 */
#include "core/VaultEnvironmentTagList.h"

#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

VaultEnvironmentTagList::VaultEnvironmentTagList(const QStringList& tags)
    : m_value(VaultEnvironmentTags::normalize(tags))
{}

void VaultEnvironmentTagList::setValue(const QStringList& tags)
{
    m_value = VaultEnvironmentTags::normalize(tags);
}

bool VaultEnvironmentTagList::operator==(const VaultEnvironmentTagList& other) const
{
    return text::canonicallyEqual(m_value, other.m_value);
}

QJsonArray VaultEnvironmentTagList::toJson() const
{
    return QJsonArray::fromStringList(m_value);
}

VaultEnvironmentTagList VaultEnvironmentTagList::fromJson(const QJsonValue& value, const QString& key)
{
    // Wraps the bare value under its key, because requireStringList reads from an object;
    // inserting an undefined value leaves the key absent.
    QJsonObject holder;
    holder.insert(key, value);
    return VaultEnvironmentTagList(json::requireStringList(holder, key));
}

VaultEnvironmentTagList decodeEnvironmentTags(const QJsonObject& object, const QString& key)
{
    return VaultEnvironmentTagList(json::stringListOr(object, key));
}

} // namespace kestrow
