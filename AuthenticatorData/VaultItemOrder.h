#pragma once

#include "AuthenticatorData/VaultRepository.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

// The manual order of a kind's items: an item moves only among its siblings, the records of its
// kind with the same favourite state and the same folder in normal form. Positions are taken in
// the favourites-first order of the list, which a successful move stores. Pure functions.
namespace kestrow {

enum class VaultItemMoveDirection : int { up, down, toTop, toBottom };

namespace vaultorder {

// Every position of `records`, in order.
template <typename Record>
QList<qsizetype> allPositions(const QList<Record>& records)
{
    QList<qsizetype> positions(records.size());
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    return positions;
}

// The positions in `records` of the records in a stored manual order: those `order` names
// first, as it names them, then those it does not name (added since it was stored), in the
// order they came. Positions rather than records, so arranging a long list copies no record.
template <typename Record>
QList<qsizetype> manualOrderPositions(const QList<Record>& records, const QList<QUuid>& order)
{
    QList<qsizetype> positions = allPositions(records);
    if (order.isEmpty())
        return positions;
    QHash<QUuid, qsizetype> rank;
    rank.reserve(order.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        rank.insert(order[i], i);
    QList<qsizetype> ranks(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        ranks[i] = rank.value(records[i].id, order.size());
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) { return ranks[a] < ranks[b]; });
    return positions;
}

// The records at `positions`, in that order.
template <typename Record>
QList<Record> atPositions(const QList<Record>& records, const QList<qsizetype>& positions)
{
    QList<Record> picked;
    picked.reserve(positions.size());
    for (const qsizetype position : positions)
        picked.append(records[position]);
    return picked;
}

// `records` in a stored manual order (manualOrderPositions).
template <typename Record>
QList<Record> inManualOrder(const QList<Record>& records, const QList<QUuid>& order)
{
    if (order.isEmpty())
        return records;
    return atPositions(records, manualOrderPositions(records, order));
}

// `positions` with the favourites among the records they name first, each part in order.
template <typename Record>
QList<qsizetype> favoritesFirstPositions(const QList<Record>& records, const QList<qsizetype>& positions)
{
    QList<qsizetype> ordered;
    ordered.reserve(positions.size());
    for (const qsizetype position : positions)
        if (records[position].isFavorite)
            ordered.append(position);
    for (const qsizetype position : positions)
        if (!records[position].isFavorite)
            ordered.append(position);
    return ordered;
}

// The favourites of `records` in order, then the others in order.
template <typename Record>
QList<Record> favoritesFirst(const QList<Record>& records)
{
    return atPositions(records, favoritesFirstPositions(records, allPositions(records)));
}

// Where the item stands among its siblings in `ordered` (positions in `records` of a
// favourites-first list).
struct SiblingPlace {
    qsizetype position = -1;   // of the item in `ordered`
    QList<qsizetype> siblings; // indexes into `ordered`, increasing; holds `position`
    qsizetype rank = -1;       // of `position` in `siblings`
};

template <typename Record>
std::optional<SiblingPlace> siblingPlace(const QList<Record>& records, const QList<qsizetype>& ordered, const QUuid& id)
{
    SiblingPlace place;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        if (records[ordered[i]].id == id) {
            place.position = i;
            break;
        }
    }
    if (place.position < 0)
        return std::nullopt;
    const Record& item = records[ordered[place.position]];
    const std::optional<QString> folder = VaultRepository::normalizeFolderPath(item.folderPath);
    // Many records share one stored spelling: each distinct text is normalised once.
    QHash<QString, bool> sameFolder;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const Record& record = records[ordered[i]];
        if (record.isFavorite != item.isFavorite)
            continue;
        bool same = false;
        if (!record.folderPath) {
            same = !folder;
        } else {
            const auto cached = sameFolder.constFind(*record.folderPath);
            if (cached != sameFolder.constEnd()) {
                same = *cached;
            } else {
                same = VaultRepository::normalizeFolderPath(record.folderPath) == folder;
                sameFolder.insert(*record.folderPath, same);
            }
        }
        if (!same)
            continue;
        if (i == place.position)
            place.rank = place.siblings.size();
        place.siblings.append(i);
    }
    return place;
}

// The item's place among its siblings in the favourites-first order of `records`.
template <typename Record>
std::optional<SiblingPlace> favoritesFirstPlace(const QList<Record>& records, const QUuid& id)
{
    return siblingPlace(records, favoritesFirstPositions(records, allPositions(records)), id);
}

template <typename Record>
bool canMoveUpAmongSiblings(const QUuid& id, const QList<Record>& records)
{
    const std::optional<SiblingPlace> place = favoritesFirstPlace(records, id);
    return place && place->rank > 0;
}

template <typename Record>
bool canMoveDownAmongSiblings(const QUuid& id, const QList<Record>& records)
{
    const std::optional<SiblingPlace> place = favoritesFirstPlace(records, id);
    return place && place->rank < place->siblings.size() - 1;
}

// `positions` (an order of `records`) in favourites-first order with the item moved among its
// siblings; none when the move is not allowed.
template <typename Record>
std::optional<QList<qsizetype>> movedAmongSiblings(const QUuid& id, const QList<Record>& records,
                                                   const QList<qsizetype>& positions, VaultItemMoveDirection direction)
{
    QList<qsizetype> ordered = favoritesFirstPositions(records, positions);
    const std::optional<SiblingPlace> place = siblingPlace(records, ordered, id);
    if (!place)
        return std::nullopt;
    const qsizetype k = place->rank;
    const qsizetype last = place->siblings.size() - 1;
    qsizetype target = -1;
    switch (direction) {
    case VaultItemMoveDirection::up:
        target = k > 0 ? place->siblings[k - 1] : -1;
        break;
    case VaultItemMoveDirection::down:
        target = k < last ? place->siblings[k + 1] : -1;
        break;
    case VaultItemMoveDirection::toTop:
        target = k > 0 ? place->siblings[0] : -1;
        break;
    case VaultItemMoveDirection::toBottom:
        target = k < last ? place->siblings[last] : -1;
        break;
    }
    if (target < 0)
        return std::nullopt;
    const qsizetype moved = ordered.takeAt(place->position);
    ordered.insert(target, moved);
    return ordered;
}

// Moves the item in `records`; true when the list was reordered (then it is stored in
// favourites-first order), false with the list unchanged when the move is not allowed.
template <typename Record>
bool moveAmongSiblings(const QUuid& id, QList<Record>& records, VaultItemMoveDirection direction)
{
    const std::optional<QList<qsizetype>> moved = movedAmongSiblings(id, records, allPositions(records), direction);
    if (!moved)
        return false;
    records = atPositions(records, *moved);
    return true;
}

} // namespace vaultorder
} // namespace kestrow
