#include "BridgeHost/requests/BridgeItemIndex.h"

#include "core/Text.h"

namespace kestrow {

void BridgeItemIndex::reserve(qsizetype records)
{
    m_keys.reserve(records);
    // Three fields a record for most kinds.
    m_byCanonical.reserve(records * 3);
    m_byLowered.reserve(records * 3);
}

void BridgeItemIndex::add(FieldIndex& index, const QStringList& fields, const QUuid& id)
{
    for (const QString& field : fields)
        index.insert(field, id);
}

void BridgeItemIndex::drop(FieldIndex& index, const QStringList& fields, const QUuid& id)
{
    for (const QString& field : fields)
        index.remove(field, id);
}

namespace {

// The forms of a record's fields, each distinct form once; a form equal to the text it came from
// shares that text's storage.
QStringList distinctForms(const QStringList& fields, QString (*form)(const QString&))
{
    QStringList forms;
    forms.reserve(fields.size());
    for (const QString& field : fields) {
        QString formed = form(field);
        if (formed == field)
            formed = field;
        if (!forms.contains(formed))
            forms.append(std::move(formed));
    }
    return forms;
}

QString canonicalForm(const QString& field) { return text::canonical(field); }
QString loweredForm(const QString& field) { return text::canonical(text::lowerCased(field)); }

} // namespace

void BridgeItemIndex::insert(const QUuid& id, const QStringList& fields)
{
    remove(id);
    // The same forms PreparedKeys compares, so both answer alike.
    Keys keys{distinctForms(fields, canonicalForm), distinctForms(fields, loweredForm)};
    add(m_byCanonical, keys.canonical, id);
    add(m_byLowered, keys.lowered, id);
    m_keys.insert(id, std::move(keys));
}

void BridgeItemIndex::remove(const QUuid& id)
{
    const auto found = m_keys.find(id);
    if (found == m_keys.end())
        return;
    drop(m_byCanonical, found->canonical, id);
    drop(m_byLowered, found->lowered, id);
    m_keys.erase(found);
}

std::optional<BridgeItemIndex::Found> BridgeItemIndex::find(const QString& query) const
{
    using Tier = BridgeQueryMatcher::Tier;
    const QString lowered = text::canonical(text::lowerCased(query));
    // Only the lower-cased identifier text of an id names it; QUuid also reads other spellings
    // (braces), which must not.
    constexpr qsizetype kIdentifierLength = 36;
    if (lowered.size() == kIdentifierLength) {
        const QUuid id = QUuid::fromString(lowered);
        if (BridgeQueryMatcher::identifierText(id).toLower() == lowered && m_keys.contains(id))
            return Found{Tier::identifier, {id}};
    }
    const std::pair<Tier, const FieldIndex*> tiers[] = {
        {Tier::exact, &m_byCanonical},
        {Tier::caseInsensitive, &m_byLowered},
    };
    for (const auto& [tier, index] : tiers) {
        const QList<QUuid> ids = index->values(tier == Tier::exact ? text::canonical(query) : lowered);
        if (!ids.isEmpty())
            return Found{tier, ids};
    }
    return std::nullopt;
}

} // namespace kestrow
