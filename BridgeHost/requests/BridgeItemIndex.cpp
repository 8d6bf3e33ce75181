#include "BridgeHost/requests/BridgeItemIndex.h"

#include "core/Text.h"

namespace kestrow {

void BridgeItemIndex::add(FieldIndex& index, const QStringList& fields, const QUuid& id)
{
    for (const QString& field : fields)
        index[field].insert(id);
}

void BridgeItemIndex::drop(FieldIndex& index, const QStringList& fields, const QUuid& id)
{
    for (const QString& field : fields) {
        const auto found = index.find(field);
        if (found == index.end())
            continue;
        found->remove(id);
        if (found->isEmpty())
            index.erase(found);
    }
}

void BridgeItemIndex::insert(const QUuid& id, const QStringList& fields)
{
    remove(id);
    Keys keys;
    keys.canonical.reserve(fields.size());
    keys.lowered.reserve(fields.size());
    // The same forms PreparedKeys compares, so both answer alike.
    for (const QString& field : fields) {
        keys.canonical << text::canonical(field);
        keys.lowered << text::canonical(text::lowerCased(field));
    }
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
        const auto found = index->constFind(tier == Tier::exact ? text::canonical(query) : lowered);
        if (found != index->cend() && !found->isEmpty())
            return Found{tier, found->values()};
    }
    return std::nullopt;
}

} // namespace kestrow
