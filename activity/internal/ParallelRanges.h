#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>
#include <new>

namespace kestrow {

// Runs body(begin, end) over consecutive ranges covering [0, count), each once, on up to eight
// threads, never more than the CPUs the calling thread may run on, when there are at least
// `perThread` items for each (a thread may get several ranges); returns when all have run. For pure work over
// independent items (decoding lines, preparing events).
void forRanges(qsizetype count, qsizetype perThread, const std::function<void(qsizetype, qsizetype)>& body);

// A list of `count` items that `construct` builds in their places: it is handed the list's
// uninitialised storage and must construct every place exactly once (with placement new, on as
// many threads as it likes) without throwing. Made or moved on one thread, a list of 100,000
// large items costs as much as the work that fills it.
template <typename T, typename Construct>
QList<T> listConstructedInPlace(qsizetype count, Construct&& construct)
{
    QArrayDataPointer<T> storage(QTypedArrayData<T>::allocate(count));
    construct(storage.data());
    storage.size = count;
    return QList<T>(std::move(storage));
}

} // namespace kestrow
