#pragma once

// One element put into, or taken out of, a long QList kept in order, moving the elements on the
// side of the place that holds fewer of them. QList::insert and QList::removeAt always move
// every element after the place; a metadata list in name order holds records of a few hundred
// bytes each, so at a hundred thousand records one add in the middle moved 15 MB.
//
// Taking out needs nothing more: an erase at the front of a QList only moves where the list
// begins. Putting in at the front side needs room before the first element, which QList keeps
// and uses but does not tell: makeRoomAtBothEnds grows a list with room at both ends and notes
// where its block begins, and an insert that finds no room noted moves the back side instead,
// as QList::insert does. A note that no longer holds costs speed and, once, QList's own larger
// growth of the block: the prepend then reallocates as QList's would, and the result is the same.
//
// Elements are moved as bytes, as QList itself moves a relocatable type.

#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace kestrow::nearerend {

// The blocks makeRoomAtBothEnds made lately, each by the address of its first slot and its
// capacity in elements.
namespace grown {
void remember(const void* firstSlot, qsizetype capacity);
// Forgets the block that holds `data`, a list of elements of `elementBytes` each.
void forget(const void* data, std::size_t elementBytes);
// The whole elements of room known before `data`, a list of `size` elements of `elementBytes`
// each in a block of `capacity`; 0 when none is known.
qsizetype roomBefore(const void* data, std::size_t elementBytes, qsizetype size, qsizetype capacity);
} // namespace grown

template <typename T>
qsizetype roomAtFront(const QList<T>& list)
{
    return grown::roomBefore(list.constData(), sizeof(T), list.size(), list.capacity());
}

// A copy of `list`'s elements in a block of its own, with room for a thirty-second more (at
// least 16), half of it before the first element. The room is memory every list holds for as long
// as it lives (at a hundred thousand records, an eighth was 3.7 MB), while running out of it costs
// one move of the list per so many adds on one side.
template <typename T>
void moveToLargerBlock(QList<T>& list)
{
    const qsizetype room = std::max<qsizetype>(list.size() / 32, 16);
    const qsizetype front = room / 2;
    QList<T> larger;
    larger.reserve(list.size() + room);
    larger.resize(front);
    larger.append(std::move(list)); // moved when `list` held them alone, else copied
    const T* const firstSlot = larger.constData();
    // An erase at the front only moves where the list begins: the room stays in the block.
    larger.remove(0, front);
    grown::remember(firstSlot, larger.capacity());
    list = std::move(larger);
}

// Makes `list` hold its elements alone, as any change of a QList does first, but with room at
// both ends, so the changes that follow know the room before the first element.
template <typename T>
void own(QList<T>& list)
{
    if (!list.isDetached())
        moveToLargerBlock(list);
}

// Room for one element more after the last: a list with none grows by a thirty-second, half of it
// before its first element, so adds in a row neither move the whole list each time nor double
// the block, as QList's own growth does.
template <typename T>
void makeRoomAtBothEnds(QList<T>& list)
{
    if (!list.isDetached() || list.capacity() - list.size() - roomAtFront(list) == 0)
        moveToLargerBlock(list);
}

// `value` at `at` (0 <= at <= size); the others keep their order.
template <typename T>
void insert(QList<T>& list, qsizetype at, const T& value)
{
    static_assert(QTypeInfo<T>::isRelocatable, "elements are moved as bytes");
    Q_ASSERT(at >= 0 && at <= list.size());
    if (at == 0 || at >= list.size() / 2 || !list.isDetached() || roomAtFront(list) == 0) {
        list.insert(at, value);
        return;
    }
    const T* const before = list.constData();
    list.prepend(value); // into the room at the front: nothing else moves
    // Compared as addresses: a pointer before the first element is not one to form.
    if (reinterpret_cast<std::uintptr_t>(list.constData()) != reinterpret_cast<std::uintptr_t>(before) - sizeof(T))
        grown::forget(before, sizeof(T)); // the room was not there: QList reallocated
    T* const data = list.data();
    alignas(T) std::byte held[sizeof(T)];
    std::memcpy(static_cast<void*>(held), static_cast<const void*>(data), sizeof(T));
    std::memmove(static_cast<void*>(data), static_cast<const void*>(data + 1), std::size_t(at) * sizeof(T));
    std::memcpy(static_cast<void*>(data + at), static_cast<const void*>(held), sizeof(T));
}

// The element at `at` (0 <= at < size) taken out; the others keep their order.
template <typename T>
void removeAt(QList<T>& list, qsizetype at)
{
    static_assert(QTypeInfo<T>::isRelocatable, "elements are moved as bytes");
    static_assert(std::is_nothrow_default_constructible_v<T>);
    Q_ASSERT(at >= 0 && at < list.size());
    own(list);
    if (at == 0 || at >= list.size() / 2) {
        list.removeAt(at);
        return;
    }
    T* const data = list.data();
    std::destroy_at(data + at);
    std::memmove(static_cast<void*>(data + 1), static_cast<const void*>(data), std::size_t(at) * sizeof(T));
    new (data) T(); // a whole element at the front again, for the erase to destroy
    list.removeFirst();
}

} // namespace kestrow::nearerend
