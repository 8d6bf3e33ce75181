#pragma once

#include "BridgeHost/requests/BridgeQueryMatcher.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrow {

// The equality tiers of BridgeQueryMatcher (identifier, exact, caseInsensitive) over one kind's
// records, kept by id: a record that changes costs its own keys, never the whole list's. It keeps
// no text, only a 64-bit digest of each distinct form of a record's fields, so it costs a few
// dozen bytes a record. What it answers is what the matcher answers over the same records for
// those tiers, except that a record whose form has the query's digest without its text would be
// named too (never seen, but possible): a caller confirms the records it names against their
// texts before acting on them. A query no equality tier matches is left to the matcher, which
// alone looks for a prefix or substring guess. It also knows where each record stands in the
// kind's list, as told by whoever keeps the list, so a named record is read without a walk over
// the list; a place it cannot vouch for answers nothing, never another record. Used from one
// thread at a time.
class BridgeItemIndex final {
public:
    // The first equality tier with any match, and the ids it matched (each once, in no order).
    struct Found {
        BridgeQueryMatcher::Tier tier = BridgeQueryMatcher::Tier::identifier;
        QList<QUuid> ids;
    };

    template <typename Metadata>
    static BridgeItemIndex of(const QList<Metadata>& records)
    {
        BridgeItemIndex index;
        index.reserve(records.size());
        for (qsizetype i = 0; i < records.size(); ++i)
            index.insert(records[i].id, BridgeQueryMatcher::matchFields(records[i]), i);
        return index;
    }

    void reserve(qsizetype records);
    // Replaces what is kept for `id` by `fields` (the kind's match fields, in order); `position`
    // is where its record stands in the list, if known.
    void insert(const QUuid& id, const QStringList& fields, std::optional<qsizetype> position = std::nullopt);
    // Forgets `id`; nothing when it is not kept.
    void remove(const QUuid& id);
    qsizetype size() const { return m_digests.size(); }

    // None when no equality tier matches `query`.
    std::optional<Found> find(const QString& query) const;

    // The list took out the record at `position`, or put one in at it: every record after it
    // moved by one. Said after remove() of the record taken out, before insert() of the one put in.
    void removedAt(qsizetype position);
    void insertedAt(qsizetype position);
    // Where `id`'s record stands in the list, as last told; none when it is not kept or its place
    // is not known.
    std::optional<qsizetype> position(const QUuid& id) const;
    // `id`'s record in `records` (the list the index follows), found at its place and checked
    // there by its id; null when it is not there, which the caller takes as a reason to look for
    // itself.
    template <typename Metadata>
    const Metadata* recordIn(const QList<Metadata>& records, const QUuid& id) const
    {
        const std::optional<qsizetype> at = position(id);
        if (!at || *at >= records.size() || records[*at].id != id)
            return nullptr;
        return &records[*at];
    }

private:
    using Digest = std::uint64_t;
    // Which tiers a record's form stands for: its exact form, its letter-case form, or both.
    enum TierBits : std::uint8_t { exactForm = 1, caseForm = 2 };
    // A record is filed by its slot, a quarter of its id's size: the index files each record
    // under a few digests.
    using Slot = std::uint32_t;
    struct Filed {
        Slot slot = 0;
        std::uint8_t tiers = 0;
    };
    static Digest digestOf(const QString& form);

    // A record's first three distinct digests (most kinds file three fields, most of them in one
    // form); any further ones are in m_moreDigests.
    struct FirstDigests {
        std::array<Digest, 3> digests{};
        Slot slot = 0;
        std::uint8_t count = 0;
        // The record's place in the list as of the first `moves` entries of m_moves; brought up
        // to date when asked (a cache, hence mutable).
        mutable std::uint32_t position = kUnplaced;
        mutable std::uint32_t moves = 0;
    };
    static constexpr std::uint32_t kUnplaced = std::uint32_t(-1);
    // A record taken out of the list at `at` (`inserted` false) or put in at it.
    struct Move {
        std::uint32_t at = 0;
        bool inserted = false;
    };
    // Every place as of all of m_moves, which then starts empty again: a record's place is
    // brought up to date over the moves since it was told, and they are kept few.
    void settleMoves();
    std::vector<Move> m_moves;
    // Each record's slot and distinct digests, to take it out again.
    QHash<QUuid, FirstDigests> m_digests;
    QMultiHash<QUuid, Digest> m_moreDigests;
    // Each slot's record; the slots of records taken out, to be given again.
    std::vector<QUuid> m_ids;
    std::vector<Slot> m_freeSlots;
    // Each record once under each distinct digest of its forms: the first record filed under a
    // digest in the value itself, any further ones beside it. Most digests (names, addresses)
    // stand for one record, and a multi-hash would give each of them a node of its own.
    QHash<Digest, Filed> m_byDigest;
    QMultiHash<Digest, Filed> m_alsoByDigest;
};

} // namespace kestrow
