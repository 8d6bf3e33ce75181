#pragma once

#include <QApplication>

namespace kestrow::bench {

// The one application object of the app benchmarks. The window benchmarks need a QApplication
// with the software renderer, and a binary may hold only one application object, so the
// benchmarks of this binary that need only an event loop take this one too.
QApplication& guiApplication();

} // namespace kestrow::bench
