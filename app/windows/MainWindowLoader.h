#pragma once

#include <QQuickWindow>

#include <memory>

class QQmlEngine;

namespace kestrow {

class MainWindowViewModel;

// Makes the main window over `shell`, ready to show: its first frame is only its size and
// background, and its content comes in whole right after that frame (see
// design::createFrameFirstWindow). None, with the reason logged, when it did not load. The engine
// is one prepareShellEngine prepared, and outlives the window.
std::unique_ptr<QQuickWindow> createMainWindow(QQmlEngine& engine, MainWindowViewModel& shell);

} // namespace kestrow
