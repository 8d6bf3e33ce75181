#pragma once

class QQmlEngine;

namespace kestrow::transfer {

// Makes Kestrow.Transfer (and the design system it builds on) importable in `engine`.
void prepareTransferEngine(QQmlEngine& engine);

} // namespace kestrow::transfer
