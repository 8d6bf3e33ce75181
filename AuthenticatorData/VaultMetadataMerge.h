#pragma once

#include "core/Text.h"
#include "core/VaultItemType.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUuid>

#include <algorithm>

// How two versions of a vault metadata list combine, so that for every item the newest edit
// survives, for every deletion the latest date survives, and folder lists become unions. Pure
// functions, safe on any thread.
namespace kestrow {

// The folders of the vault: per kind, slash-separated paths. Canonical form: every list is
// normalizeFolderPaths' output and a kind without folders is absent.
using VaultFolderDictionary = QMap<VaultItemType, QStringList>;

// Combines `incoming` into `base` by id: an incoming entry takes its id's place unless the entry
// there carries a strictly later `date`; entries of `base` the incoming list does not mention
// stay; two incoming entries of one id are settled by the same rule. The result is sorted by
// `before`, stable. Never fails.
template <typename Record, typename DateOf, typename Before>
QList<Record> mergeRecordsByID(const QList<Record>& incoming, const QList<Record>& base, DateOf date, Before before)
{
    QList<Record> entries;
    entries.reserve(base.size() + incoming.size());
    QHash<QUuid, qsizetype> index;
    const auto fold = [&](const QList<Record>& list) {
        for (const Record& entry : list) {
            const auto found = index.constFind(entry.id);
            if (found == index.constEnd()) {
                index.insert(entry.id, entries.size());
                entries.append(entry);
            } else if (!(date(entries[*found]) > date(entry))) {
                entries[*found] = entry;
            }
        }
    };
    // The base is normally free of repeated ids; folding it first keeps that true regardless.
    fold(base);
    fold(incoming);
    // Stored lists come back in order, and a save usually adds a few entries at the end: only the
    // tail past the ordered run is sorted and then merged in, which orders exactly as sorting the
    // whole list stably would (an entry of the run stays before an equal one of the tail).
    const auto ordered = std::is_sorted_until(entries.begin(), entries.end(), before);
    if (ordered != entries.end()) {
        std::stable_sort(ordered, entries.end(), before);
        std::inplace_merge(entries.begin(), ordered, entries.end(), before);
    }
    return entries;
}

// The text a record sorts by in nameOrder: its title for secure notes, else its name.
template <typename Record>
const QString& sortNameOf(const Record& record)
{
    if constexpr (requires { record.title; })
        return record.title;
    else
        return record.name;
}

// The index of `id`'s record in `records`, -1 when none is the id's.
template <typename Record>
qsizetype indexOfId(const QList<Record>& records, const QUuid& id)
{
    for (qsizetype i = 0; i < records.size(); ++i)
        if (records[i].id == id)
            return i;
    return -1;
}

// The same in a list in name order, looked for first among the records named `named` (the name
// the record was last written with), in the order nameOrder sorts: a few comparisons instead of
// a walk over half the list, which at a hundred thousand records reads tens of megabytes. A list
// not in order, or a record renamed since, is still found by the walk.
template <typename Record>
qsizetype indexOfId(const QList<Record>& records, const QUuid& id, const QString* named)
{
    if (named) {
        const auto begin = records.cbegin(), end = records.cend();
        const auto before = [](const Record& record, const QString& name) {
            return text::localizedCaseInsensitiveLess(sortNameOf(record), name);
        };
        for (auto it = std::lower_bound(begin, end, *named, before);
             it != end && !text::localizedCaseInsensitiveLess(*named, sortNameOf(*it)); ++it)
            if (it->id == id)
                return it - begin;
    }
    return indexOfId(records, id);
}

// Name order of metadata lists (title for secure notes): the localized case-insensitive comparison.
template <typename Record>
bool nameOrder(const Record& a, const Record& b)
{
    return text::localizedCaseInsensitiveLess(sortNameOf(a), sortNameOf(b));
}

template <typename Record>
QDateTime modifiedAtOf(const Record& record)
{
    return record.modifiedAt;
}

template <typename Tombstone>
QDateTime deletedAtOf(const Tombstone& tombstone)
{
    return tombstone.deletedAt;
}

// Tombstone order: earliest deletion first.
template <typename Tombstone>
bool deletionOrder(const Tombstone& a, const Tombstone& b)
{
    return a.deletedAt < b.deletedAt;
}

// Every list normalised with normalizeFolderPaths; kinds whose list comes out empty dropped.
VaultFolderDictionary normalizeFolderDictionary(const VaultFolderDictionary& folders);

// Per kind, the normalised union of both lists; the result does not depend on the order of the
// arguments.
VaultFolderDictionary mergeFolderDictionaries(const VaultFolderDictionary& first, const VaultFolderDictionary& second);

} // namespace kestrow
