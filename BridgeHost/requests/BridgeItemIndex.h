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
// alone looks for a prefix or substring guess. Used from one thread at a time.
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
        for (const Metadata& record : records)
            index.insert(record.id, BridgeQueryMatcher::matchFields(record));
        return index;
    }

    void reserve(qsizetype records);
    // Replaces what is kept for `id` by `fields` (the kind's match fields, in order).
    void insert(const QUuid& id, const QStringList& fields);
    // Forgets `id`; nothing when it is not kept.
    void remove(const QUuid& id);
    qsizetype size() const { return m_digests.size(); }

    // None when no equality tier matches `query`.
    std::optional<Found> find(const QString& query) const;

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
    };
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
