#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the guide module (Kestrow.Guide: the first-run guide and the command sheet) importable by
// an engine, with the modules it builds on.
void prepareGuideEngine(QQmlEngine& engine);

} // namespace kestrow
