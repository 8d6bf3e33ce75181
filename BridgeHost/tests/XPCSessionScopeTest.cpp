// The terminal session a request claims, against the one the host reads from the caller's own
// process: the real request handler, listener and session manager over the real socket, the
// caller a separate process, either without a terminal or on a pseudo-terminal of its own.
#include "BridgeHost/listener/XPCListenerManager.h"
#include "HandlerTestSupport.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/TerminalSessionScope.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcTransportError.h"
#include "testing/PeerProcess.h"
#include "testing/TerminalRun.h"

#include <QProcess>

#include <atomic>
#include <thread>

#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// Sends one request per claimed scope (arguments from the third on; "own" is the peer's own
// scope) to the socket named first, with the session token named second (may be empty), and
// prints each reply on a line of its own: the method is exportAccounts when a token is given,
// else status.
KESTROW_TEST_PEER("scope-claim", [](const QStringList& arguments) {
    try {
        BridgeRpcClient client(arguments.value(0));
        const QString token = arguments.value(1);
        for (const QString& claim : arguments.mid(2)) {
            BridgeRequest request =
                makeRequest(token.isEmpty() ? BridgeRequestType::status : BridgeRequestType::exportAccounts);
            request.context.sessionScope =
                claim == QLatin1String("own") ? TerminalSessionScope::ownScope() : std::optional<QString>(claim);
            if (!token.isEmpty())
                request.sessionToken = token;
            const auto result =
                client.call(token.isEmpty() ? Method::status : Method::exportAccounts, BridgeCoder::encode(request));
            std::printf("%s\n", result.response.value_or(QByteArray("no reply")).constData());
        }
        std::fflush(stdout);
    } catch (const RpcTransportError&) {
        return 3;
    }
    return 0;
});

class XPCSessionScopeTest : public HandlerFixture {
protected:
    XPCSessionScopeTest()
    {
        // The scope is read from the caller's /proc stat, as the bridge role reads it.
        XPCRequestHandler::Configuration c = configuration();
        c.callerTerminalScopeProvider = nullptr;
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
    }

    QString socketPath() const { return LocalRpcServer::defaultSocketPath(paths()); }
};

} // namespace

// A process without a terminal holds a live session token (read from the user's own token
// file, say) and claims the terminal scope that token belongs to: the host reads the caller's
// own stat, finds no terminal, and refuses; nothing is served on the session and nobody is asked.
TEST_F(XPCSessionScopeTest, AForgedScopeWithALiveTokenIsRefusedAndServesNothing)
{
    XPCListenerManager manager(*handler, peerProgram(), {}, socketPath());
    manager.start();
    const QString forged = QStringLiteral("tty:/dev/pts/77:sid:%1").arg(::getpid());
    const BridgeSession session = sessions->createSession(forged, 60);
    accountExport = QByteArray(R"({"items":[{"secret":"aGVsbG8="}]})");

    QProcess peer;
    peer.setProcessEnvironment(peerEnvironment(QStringLiteral("scope-claim"), home.environment()));
    peer.setChildProcessModifier([] { ::setsid(); }); // a session of its own: no controlling terminal
    peer.setStandardInputFile(QProcess::nullDevice());
    peer.start(peerProgram(),
               peerArguments(QStringLiteral("scope-claim"), {socketPath(), session.sessionToken, forged,
                                                             QStringLiteral("  ") + forged + QStringLiteral("\n")}));
    ASSERT_TRUE(peer.waitForStarted(30'000));
    waitFor([&] { return peer.state() == QProcess::NotRunning; }, 60'000);
    ASSERT_EQ(peer.state(), QProcess::NotRunning);
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    const QByteArray refused = failureEnvelope(
        "policyDenied", QStringLiteral("Refused: the request names a terminal session that is not the caller's"));
    EXPECT_EQ(peer.readAllStandardOutput(), refused + '\n' + refused + '\n');
    EXPECT_TRUE(approver->questions.isEmpty());
    EXPECT_TRUE(audit->readRecords(std::nullopt, std::nullopt).isEmpty());
    // The session itself is untouched: its own terminal may still use it.
    EXPECT_TRUE(sessions->session(forged));
}

// On a terminal of its own the caller's own scope is accepted and another terminal's refused.
TEST_F(XPCSessionScopeTest, OnItsOwnTerminalTheCallersScopeIsAcceptedAndNoOtherOne)
{
    XPCListenerManager manager(*handler, peerProgram(), {}, socketPath());
    manager.start();
    std::atomic<bool> done{false};
    TerminalRun run;
    std::thread terminal([&] {
        run =
            runOnTerminal(peerProgram(),
                          peerArguments(QStringLiteral("scope-claim"), {socketPath(), QString(), QStringLiteral("own"),
                                                                        QStringLiteral("tty:/dev/pts/77:sid:4242")}),
                          peerEnvironment(QStringLiteral("scope-claim"), home.environment()), home.path(), QByteArray(),
                          QByteArrayLiteral("never asked"));
        done = true;
    });
    waitFor([&] { return done.load(); }, 90'000);
    terminal.join();
    ASSERT_EQ(run.status, 0) << run.out.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{)")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(R"("sessionActive":false)"))) << lines[0].toStdString();
    EXPECT_EQ(
        lines[1].toUtf8(),
        failureEnvelope("policyDenied",
                        QStringLiteral("Refused: the request names a terminal session that is not the caller's")));
}
