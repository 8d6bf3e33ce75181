#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the clipboard module (Kestrow.Clipboard: the clipboard import panel) importable by an
// engine.
void prepareClipboardEngine(QQmlEngine& engine);

} // namespace kestrow
