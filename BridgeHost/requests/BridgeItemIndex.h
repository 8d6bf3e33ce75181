#pragma once

#include "BridgeHost/requests/BridgeQueryMatcher.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// The equality tiers of BridgeQueryMatcher (identifier, exact, caseInsensitive) over one kind's
// records, kept by id: a record that changes costs its own keys, never the whole list's. What it
// answers is what the matcher answers over the same records for those tiers; a query no equality
// tier matches is left to the matcher, which alone looks for a prefix or substring guess.
// Used from one thread at a time.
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
    qsizetype size() const { return m_keys.size(); }

    // None when no equality tier matches `query`.
    std::optional<Found> find(const QString& query) const;

private:
    struct Keys {
        QStringList canonical;
        QStringList lowered;
    };
    // Each record once under each of its distinct forms.
    using FieldIndex = QMultiHash<QString, QUuid>;
    static void add(FieldIndex& index, const QStringList& fields, const QUuid& id);
    static void drop(FieldIndex& index, const QStringList& fields, const QUuid& id);

    QHash<QUuid, Keys> m_keys;
    FieldIndex m_byCanonical;
    FieldIndex m_byLowered;
};

} // namespace kestrow
