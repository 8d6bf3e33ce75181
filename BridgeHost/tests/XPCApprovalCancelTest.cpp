// A client that goes away while the host waits for the user's approval of its request: the host
// cancels the approval, answers nobody, opens no session, writes no audit record, and keeps
// serving the next client. Real host, real socket, real client processes.
#include "BridgeHost/listener/XPCListenerManager.h"
#include "HandlerTestSupport.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcTransportError.h"
#include "testing/PeerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Sends an unlock and waits for its answer until it is killed.
KESTROW_TEST_PEER("approval-cancel-unlock", [](const QStringList& arguments) {
    try {
        BridgeRpcClient client(arguments.value(0));
        client.call(KestrowBridgeXPCProtocol::Method::unlock,
                    BridgeCoder::encode(makeRequest(BridgeRequestType::unlock)));
    } catch (const RpcTransportError&) {
        return 3;
    }
    return 0;
});

// Exit 0 when the host answers a ping.
KESTROW_TEST_PEER("approval-cancel-ping", [](const QStringList& arguments) {
    try {
        BridgeRpcClient client(arguments.value(0));
        const auto result = client.ping();
        return result.response && !result.error ? 0 : 4;
    } catch (const RpcTransportError&) {
        return 3;
    }
});

class XPCApprovalCancelTest : public HandlerFixture {
protected:
    QString socketPath() const { return LocalRpcServer::defaultSocketPath(paths()); }

    void startPeer(QProcess& process, const QString& name)
    {
        process.setProcessEnvironment(peerEnvironment(name, home.environment()));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(peerProgram(), peerArguments(name, {socketPath()}));
        ASSERT_TRUE(process.waitForStarted(30'000));
    }

    // Serves the event loop until `done` holds or a generous bound passes.
    static bool serveUntil(const std::function<bool()>& done)
    {
        const QDeadlineTimer deadline(60'000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
};

} // namespace

TEST_F(XPCApprovalCancelTest, AClientGoneWhileItsUnlockAwaitsApprovalCancelsItAndTheHostServesTheNext)
{
    approver->answer.reset(); // the user has not answered yet
    XPCListenerManager manager(*handler, peerProgram(), {}, socketPath());
    manager.start();

    QProcess leaving;
    startPeer(leaving, QStringLiteral("approval-cancel-unlock"));
    ASSERT_TRUE(serveUntil([&] { return approver->held.size() == 1; })) << "the unlock never reached the approver";
    EXPECT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->cancelled, 0);

    leaving.kill();
    ASSERT_TRUE(leaving.waitForFinished(30'000));
    EXPECT_TRUE(serveUntil([&] { return approver->cancelled == 1; })) << "the pending approval was not cancelled";

    // The user approves after all: nobody is left to answer, so nothing happens.
    approver->resolve(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel()));
    spin(50);
    EXPECT_EQ(approver->cancelled, 1);
    EXPECT_FALSE(sessions->session(kScope));
    EXPECT_TRUE(sessions->activeSessions().isEmpty());
    EXPECT_FALSE(QFile::exists(BridgeSessionStatusStore::defaultFilePath(paths()))) << "a session was published";
    EXPECT_TRUE(audit->readRecords(std::nullopt, std::nullopt).isEmpty());

    QProcess next;
    startPeer(next, QStringLiteral("approval-cancel-ping"));
    ASSERT_TRUE(serveUntil([&] { return next.state() == QProcess::NotRunning; }));
    EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(next.exitCode(), 0) << "the next client was not served";
}
