/*
 * Creates the benchmarks' QApplication on the first call and returns that same object afterwards.
 */
#include "app/bench/AppBenchApplication.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace kestrow::bench {

QApplication& guiApplication()
{
    // Static because QApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "app_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace kestrow::bench
