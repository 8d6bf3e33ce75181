#pragma once

#include "AuthenticatorData/VaultRepository.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <utility>

// The manual order of a kind's items: an item moves only among its siblings, the records of its
// kind with the same favourite state and the same folder in normal form. Positions are taken in
// the favourites-first order of the list, which a successful move stores. Pure functions.
namespace kestrow {

enum class VaultItemMoveDirection : int { up, down, toTop, toBottom };

namespace vaultorder {

// `records` in a stored manual order: the records `order` names first, as it names them, then
// those it does not name (added since it was stored), in the order they came.
template <typename Record>
QList<Record> inManualOrder(const QList<Record>& records, const QList<QUuid>& order)
{
    if (order.isEmpty())
        return records;
    QHash<QUuid, qsizetype> rank;
    rank.reserve(order.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        rank.insert(order[i], i);
    QList<std::pair<qsizetype, qsizetype>> keys; // (rank, position) per record
    keys.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        keys.append({rank.value(records[i].id, order.size()), i});
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Record> ordered;
    ordered.reserve(records.size());
    for (const auto& key : keys)
        ordered.append(records[key.second]);
    return ordered;
}

// The favourites of `records` in order, then the others in order.
template <typename Record>
QList<Record> favoritesFirst(const QList<Record>& records)
{
    QList<Record> ordered;
    ordered.reserve(records.size());
    for (const Record& record : records)
        if (record.isFavorite)
            ordered.append(record);
    for (const Record& record : records)
        if (!record.isFavorite)
            ordered.append(record);
    return ordered;
}

// Where the item stands among its siblings in `ordered` (a favourites-first list).
struct SiblingPlace {
    qsizetype position = -1;      // of the item in `ordered`
    QList<qsizetype> siblings;    // positions in `ordered`, increasing; holds `position`
    qsizetype rank = -1;          // of `position` in `siblings`
};

template <typename Record>
std::optional<SiblingPlace> siblingPlace(const QList<Record>& ordered, const QUuid& id)
{
    SiblingPlace place;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        if (ordered[i].id == id) {
            place.position = i;
            break;
        }
    }
    if (place.position < 0)
        return std::nullopt;
    const Record& item = ordered[place.position];
    const std::optional<QString> folder = VaultRepository::normalizeFolderPath(item.folderPath);
    // Many records share one stored spelling: each distinct text is normalised once.
    QHash<QString, bool> sameFolder;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const Record& record = ordered[i];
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

template <typename Record>
bool canMoveUpAmongSiblings(const QUuid& id, const QList<Record>& records)
{
    const std::optional<SiblingPlace> place = siblingPlace(favoritesFirst(records), id);
    return place && place->rank > 0;
}

template <typename Record>
bool canMoveDownAmongSiblings(const QUuid& id, const QList<Record>& records)
{
    const std::optional<SiblingPlace> place = siblingPlace(favoritesFirst(records), id);
    return place && place->rank < place->siblings.size() - 1;
}

// Moves the item in `records`; true when the list was reordered (then it is stored in
// favourites-first order), false with the list unchanged when the move is not allowed.
template <typename Record>
bool moveAmongSiblings(const QUuid& id, QList<Record>& records, VaultItemMoveDirection direction)
{
    QList<Record> ordered = favoritesFirst(records);
    const std::optional<SiblingPlace> place = siblingPlace(ordered, id);
    if (!place)
        return false;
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
        return false;
    Record moved = ordered.takeAt(place->position);
    ordered.insert(target, std::move(moved));
    records = std::move(ordered);
    return true;
}

} // namespace vaultorder
} // namespace kestrow
