#pragma once

class QQmlEngine;

namespace kestrow::design {

// Makes the design module (Kestrow.Design: tokens, components and the symbol images) importable
// by an engine. Every engine that loads a screen calls it once.
void prepareDesignEngine(QQmlEngine& engine);

} // namespace kestrow::design
