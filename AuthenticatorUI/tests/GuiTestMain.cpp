// The main of the test executables that load views: a QApplication, as the product runs, on the platform the
// environment names (offscreen under CTest, xcb inside xvfb-run), drawn by the software
// renderer off screen. A test can re-run this executable as a peer; see PeerProcess.h.
#include "testing/PeerProcess.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    // Listing the tests at build time happens without a display: never try the user's screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    if (const auto peerExit = kestrow::testing::runPeerIfRequested())
        return *peerExit;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
