// The calling tool's answer through the whole host: the real request handler, the real approver
// (no dialog can be shown here, so the device owner is asked for the password on the caller's
// terminal) and the real listener, over the real socket. The tool is a raw RPC client on a
// thread of its own that would say yes to anything: it is never asked, and only the password
// typed at the terminal prompt opens the session it asked for.
#include "ApprovalFakes.h"
#include "BridgeHost/approval/DefaultBridgeApprover.h"
#include "BridgeHost/listener/XPCListenerManager.h"
#include "HandlerTestSupport.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "platform/LocalRpcClient.h"
#include "platform/LocalRpcServer.h"
#include "testing/ApprovalAnswerCases.h"
#include "testing/PeerProcess.h"

#include <QFile>

#include <atomic>
#include <mutex>
#include <thread>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

class XPCApprovalCallbackFixture : public HandlerFixture {
public:
    std::shared_ptr<FakeBiometric> biometric = std::make_shared<FakeBiometric>();
    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    BridgePendingApprovalCenter pendingCenter;
    QSet<QUuid> activeRequests;

    // The handler asks the real approver, which can only ask on the caller's terminal.
    XPCApprovalCallbackFixture()
    {
        biometric->available = false;
        DefaultBridgeApprover::Dependencies dependencies;
        dependencies.biometric = biometric;
        dependencies.terminal = terminal;
        dependencies.contextPresenter = presenter;
        dependencies.pendingApprovalCenter = &pendingCenter;
        dependencies.activeRequestIDs = &activeRequests;
        XPCRequestHandler::Configuration c = configuration();
        c.approver = std::make_shared<DefaultBridgeApprover>(std::move(dependencies));
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
    }
    // The approver points at the center and the set above: it goes first.
    ~XPCApprovalCallbackFixture() override { handler.reset(); }

    QString socketPath() const { return LocalRpcServer::defaultSocketPath(paths()); }

    struct ToolRun {
        QList<RpcCall> calls;              // the host's calls to the tool
        std::optional<RpcOutcome> outcome; // the unlock's reply, when the tool stayed
        std::string failure;               // a transport error the tool did not expect
    };

    // Sends one unlock from a tool on its own thread that answers the host's calls with
    // `answer` (none: the tool exports no callback), serving the host meanwhile.
    ToolRun unlockFromATool(std::function<RpcOutcome(const RpcCall&)> answer)
    {
        ToolRun run;
        std::mutex mutex;
        std::atomic<bool> done{false};
        std::thread tool([&] {
            try {
                LocalRpcClient::Options options;
                if (answer)
                    options.callHandler = [&](const RpcCall& call) {
                        {
                            const std::lock_guard lock(mutex);
                            run.calls.append(call);
                        }
                        return answer(call);
                    };
                LocalRpcClient client(socketPath(), options);
                try {
                    RpcOutcome outcome = client.call(KestrowBridgeXPCProtocol::selector(Method::unlock),
                                                     BridgeCoder::encode(makeRequest(BridgeRequestType::unlock)),
                                                     std::chrono::seconds(30));
                    const std::lock_guard lock(mutex);
                    run.outcome = std::move(outcome);
                } catch (const ToolLeaves&) {
                    client.close();
                }
            } catch (const std::exception& error) {
                const std::lock_guard lock(mutex);
                run.failure = error.what();
            }
            done = true;
        });
        waitFor([&] { return done.load(); }, 60'000);
        tool.join();
        return run;
    }
};

} // namespace

// Whatever the tool answers, explicit true included, nothing it says approves: the host never
// asks it, and the password typed at the host's own prompt on the caller's terminal decides.
TEST_F(XPCApprovalCallbackFixture, TheToolsYesNeverUnlocksOnlyThePasswordAtTheTerminalDoes)
{
    XPCListenerManager manager(*handler, peerProgram(), {}, socketPath());
    manager.start();
    const auto sayYes = [](const RpcCall&) { return answerWith(R"({"approved":true})"); };
    struct Row {
        const char* name;
        std::function<RpcOutcome(const RpcCall&)> tool;
        BiometricAuthenticationResult typed;
        bool approves;
    } rows[] = {
        {"tool says yes, wrong password", sayYes, BiometricAuthenticationResult::failed, false},
        {"tool says yes, prompt abandoned", sayYes, BiometricAuthenticationResult::cancelled, false},
        {"no callback, wrong password", nullptr, BiometricAuthenticationResult::failed, false},
        {"tool says yes, right password", sayYes, BiometricAuthenticationResult::approved, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sessions->removeAllSessions();
        terminal->calls.clear();
        terminal->autoAnswer = row.typed;
        const ToolRun run = unlockFromATool(row.tool);
        ASSERT_EQ(run.failure, std::string());
        EXPECT_TRUE(run.calls.isEmpty()) << "the host asked the tool";
        ASSERT_EQ(terminal->calls.size(), 1u);
        EXPECT_EQ(terminal->calls[0].terminal, QStringLiteral("/dev/pts/3"));
        EXPECT_EQ(terminal->calls[0].prompt, QStringLiteral("Unlock CLI session for 15 seconds"));
        ASSERT_TRUE(run.outcome);
        ASSERT_TRUE(run.outcome->response);
        const QList<BridgeAuditRecord> records = audit->readRecords(std::nullopt, std::nullopt);
        if (row.approves) {
            const QJsonObject reply = json::parseObject(*run.outcome->response);
            const QString token =
                reply.value(QStringLiteral("payload")).toObject().value(QStringLiteral("sessionToken")).toString();
            EXPECT_EQ(token.size(), 44);
            const std::optional<BridgeSession> session = sessions->session(kScope);
            ASSERT_TRUE(session);
            EXPECT_EQ(session->sessionToken, token);
            ASSERT_EQ(records.size(), 1);
            EXPECT_EQ(records[0].approvedBy, QStringLiteral("biometric"));
        } else {
            EXPECT_EQ(run.outcome->response, failureEnvelope("notAuthorized", QStringLiteral("Unlock denied")));
            EXPECT_FALSE(sessions->session(kScope));
            EXPECT_TRUE(records.isEmpty());
        }
        EXPECT_FALSE(pendingCenter.pendingApproval().has_value());
        EXPECT_TRUE(activeRequests.isEmpty());
        EXPECT_TRUE(presenter->open.isEmpty());
    }
    EXPECT_TRUE(biometric->reasons.isEmpty()) << "no device-owner dialog can be shown here";
}

// Without a terminal of its own there is nobody to ask: refused at once with the sentence that
// says so, and neither the tool nor any prompt is asked.
TEST_F(XPCApprovalCallbackFixture, WithoutADisplayOrTerminalARequestFailsAtOnceWithASentence)
{
    XPCListenerManager manager(*handler, peerProgram(), {}, socketPath());
    manager.start();
    callerScope.reset();
    std::optional<BridgeRpcClient::Result> result;
    std::atomic<bool> done{false};
    std::thread tool([&] {
        BridgeRequest request = makeRequest(BridgeRequestType::exportAccounts);
        request.context.sessionScope.reset();
        LocalRpcClient::Options options;
        options.callHandler = [](const RpcCall&) { return answerWith(R"({"approved":true})"); };
        LocalRpcClient client(socketPath(), options);
        const RpcOutcome outcome = client.call(KestrowBridgeXPCProtocol::selector(Method::exportAccounts),
                                               BridgeCoder::encode(request), std::chrono::seconds(30));
        result = BridgeRpcClient::Result{outcome.response, std::nullopt};
        done = true;
    });
    waitFor([&] { return done.load(); }, 30'000);
    tool.join();
    ASSERT_TRUE(result && result->response);
    EXPECT_EQ(*result->response,
              failureEnvelope("notAuthorized", QStringLiteral("Access denied: there is no display or "
                                                              "terminal to ask for your approval on")));
    EXPECT_TRUE(terminal->calls.empty());
    EXPECT_TRUE(audit->readRecords(std::nullopt, std::nullopt).isEmpty());
    EXPECT_FALSE(pendingCenter.pendingApproval().has_value());
}
