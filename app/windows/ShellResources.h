#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the shell's QML module (compiled into this static library) importable by an engine.
void prepareShellEngine(QQmlEngine& engine);

} // namespace kestrow
