#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the Access Center module (Kestrow.Access) importable by an engine, with the design module
// it builds on.
void prepareAccessEngine(QQmlEngine& engine);

} // namespace kestrow
