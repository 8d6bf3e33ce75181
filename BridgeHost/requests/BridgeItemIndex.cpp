#include "BridgeHost/requests/BridgeItemIndex.h"

#include "core/Text.h"

namespace kestrow {

namespace {

// A fixed seed: the digests are compared within one process only, never stored.
constexpr std::size_t kDigestSeed = 0x6b657374726f77ULL;

} // namespace

BridgeItemIndex::Digest BridgeItemIndex::digestOf(const QString& form)
{
    return qHash(form, kDigestSeed);
}

void BridgeItemIndex::reserve(qsizetype records)
{
    m_digests.reserve(records);
    m_ids.reserve(std::size_t(records));
    // Three fields a record for most kinds, most of them lower-case already.
    m_byDigest.reserve(records * 3);
}

void BridgeItemIndex::insert(const QUuid& id, const QStringList& fields, std::optional<qsizetype> position)
{
    remove(id);
    // The same forms PreparedKeys compares, so both answer alike.
    QVarLengthArray<Digest, 4> digests;
    QVarLengthArray<std::uint8_t, 4> tiers;
    const auto file = [&](const QString& form, std::uint8_t tier) {
        const Digest digest = digestOf(form);
        for (qsizetype i = 0; i < digests.size(); ++i) {
            if (digests[i] == digest) {
                tiers[i] |= tier;
                return;
            }
        }
        digests.append(digest);
        tiers.append(tier);
    };
    for (const QString& field : fields) {
        file(text::canonical(field), exactForm);
        file(text::canonical(text::lowerCased(field)), caseForm);
    }
    FirstDigests first;
    if (position && *position >= 0 && *position < qsizetype(kUnplaced)) {
        first.position = std::uint32_t(*position);
        first.moves = std::uint32_t(m_moves.size());
    }
    if (m_freeSlots.empty()) {
        // Grown by a thirty-second, not doubled: the first add after an index of a large vault
        // was built would otherwise hold room for as many records again.
        if (m_ids.size() == m_ids.capacity())
            m_ids.reserve(m_ids.size() + m_ids.size() / 32 + 16);
        first.slot = Slot(m_ids.size());
        m_ids.push_back(id);
    } else {
        first.slot = m_freeSlots.back();
        m_freeSlots.pop_back();
        m_ids[first.slot] = id;
    }
    for (qsizetype i = 0; i < digests.size(); ++i) {
        if (m_byDigest.contains(digests[i]))
            m_alsoByDigest.insert(digests[i], Filed{first.slot, tiers[i]});
        else
            m_byDigest.insert(digests[i], Filed{first.slot, tiers[i]});
        if (first.count < first.digests.size())
            first.digests[first.count++] = digests[i];
        else
            m_moreDigests.insert(id, digests[i]);
    }
    m_digests.insert(id, first);
}

void BridgeItemIndex::remove(const QUuid& id)
{
    const auto found = m_digests.find(id);
    if (found == m_digests.end())
        return;
    const Slot slot = found->slot;
    QVarLengthArray<Digest, 4> digests(found->digests.cbegin(), found->digests.cbegin() + found->count);
    for (auto more = m_moreDigests.find(id); more != m_moreDigests.end() && more.key() == id;) {
        digests.append(*more);
        more = m_moreDigests.erase(more);
    }
    for (const Digest digest : digests) {
        const auto first = m_byDigest.find(digest);
        if (first != m_byDigest.end() && first->slot == slot) {
            // Another record filed under the digest takes the first place.
            if (const auto next = m_alsoByDigest.find(digest); next != m_alsoByDigest.end()) {
                *first = *next;
                m_alsoByDigest.erase(next);
            } else {
                m_byDigest.erase(first);
            }
            continue;
        }
        for (auto filed = m_alsoByDigest.find(digest); filed != m_alsoByDigest.end() && filed.key() == digest;) {
            if (filed->slot == slot)
                filed = m_alsoByDigest.erase(filed);
            else
                ++filed;
        }
    }
    m_digests.erase(found);
    m_ids[slot] = QUuid();
    m_freeSlots.push_back(slot);
}

namespace {

// A place moved over the list's moves since it was told; none once it cannot be told.
std::uint32_t moved(std::uint32_t position, const auto& moves, std::size_t from)
{
    for (std::size_t i = from; i < moves.size() && position != std::uint32_t(-1); ++i) {
        const auto& move = moves[i];
        if (move.inserted) {
            if (position >= move.at)
                ++position;
        } else if (position > move.at) {
            --position;
        } else if (position == move.at) {
            // The record at this place went: whatever stands there now is another one.
            position = std::uint32_t(-1);
        }
    }
    return position;
}

} // namespace

void BridgeItemIndex::removedAt(qsizetype position)
{
    m_moves.push_back(Move{std::uint32_t(position), false});
    settleMoves();
}

void BridgeItemIndex::insertedAt(qsizetype position)
{
    m_moves.push_back(Move{std::uint32_t(position), true});
    settleMoves();
}

void BridgeItemIndex::settleMoves()
{
    // A record asked for after many changes would walk every one of them: past a few hundred,
    // every place is brought up to date at once (a pass over the records, once in that many
    // changes) and the moves are let go.
    constexpr std::size_t kMostMoves = 512;
    if (m_moves.size() < kMostMoves)
        return;
    for (const FirstDigests& first : std::as_const(m_digests)) {
        first.position = moved(first.position, m_moves, first.moves);
        first.moves = 0;
    }
    m_moves.clear();
}

std::optional<qsizetype> BridgeItemIndex::position(const QUuid& id) const
{
    const auto found = m_digests.constFind(id);
    if (found == m_digests.cend())
        return std::nullopt;
    found->position = moved(found->position, m_moves, found->moves);
    found->moves = std::uint32_t(m_moves.size());
    if (found->position == kUnplaced)
        return std::nullopt;
    return qsizetype(found->position);
}

std::optional<BridgeItemIndex::Found> BridgeItemIndex::find(const QString& query) const
{
    using Tier = BridgeQueryMatcher::Tier;
    const QString canonical = text::canonical(query);
    const QString lowered = text::canonical(text::lowerCased(query));
    // Only the lower-cased identifier text of an id names it; QUuid also reads other spellings
    // (braces), which must not.
    constexpr qsizetype kIdentifierLength = 36;
    if (lowered.size() == kIdentifierLength) {
        const QUuid id = QUuid::fromString(lowered);
        if (BridgeQueryMatcher::identifierText(id).toLower() == lowered && m_digests.contains(id))
            return Found{Tier::identifier, {id}};
    }
    const std::tuple<Tier, const QString*, std::uint8_t> tiers[] = {
        {Tier::exact, &canonical, exactForm},
        {Tier::caseInsensitive, &lowered, caseForm},
    };
    for (const auto& [tier, form, bit] : tiers) {
        const Digest digest = digestOf(*form);
        QList<QUuid> ids;
        const auto first = m_byDigest.constFind(digest);
        if (first == m_byDigest.cend())
            continue;
        if (first->tiers & bit)
            ids.append(m_ids[first->slot]);
        for (auto filed = m_alsoByDigest.constFind(digest); filed != m_alsoByDigest.cend() && filed.key() == digest;
             ++filed)
            if (filed->tiers & bit)
                ids.append(m_ids[filed->slot]);
        if (!ids.isEmpty())
            return Found{tier, ids};
    }
    return std::nullopt;
}

} // namespace kestrow
