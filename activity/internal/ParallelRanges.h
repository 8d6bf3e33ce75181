#pragma once

#include <QtGlobal>

#include <functional>

namespace kestrow {

// Runs body(begin, end) over consecutive ranges covering [0, count), on up to eight threads when
// there are at least `perThread` items for each; returns when all have run. For pure work over
// independent items (decoding lines, preparing events).
void forRanges(qsizetype count, qsizetype perThread, const std::function<void(qsizetype, qsizetype)>& body);

} // namespace kestrow
