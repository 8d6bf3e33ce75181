// The main of the application module's tests: a widgets application (the status menu needs
// one), drawn by Qt Quick's software renderer unless the tests run on a real X server.
#include "testing/PeerProcess.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    // Test discovery runs this binary without the tests' environment: never reach for a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QApplication app(argc, argv);
    if (const auto peerExit = kestrow::testing::runPeerIfRequested()) {
        return *peerExit;
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
