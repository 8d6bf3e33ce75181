// The main of every module's test executable: a QCoreApplication (so timers, queued calls,
// QtDBus and sockets work inside tests) and GoogleTest. A test that needs a peer process can
// re-run this executable with KESTROW_TEST_PEER set; see PeerProcess.h.
#include "testing/PeerProcess.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const auto peerExit = kestrow::testing::runPeerIfRequested())
        return *peerExit;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
