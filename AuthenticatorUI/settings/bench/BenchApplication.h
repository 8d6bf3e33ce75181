#pragma once

#include <QGuiApplication>

namespace kestrow::bench {

// The one application of the settings benchmarks: offscreen, software rendering.
inline QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "settings-bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

} // namespace kestrow::bench
