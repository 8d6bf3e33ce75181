// The approval callback's answer table through the whole host: the real request handler, the
// real approver with its tool prompt (no device-owner prompt can be shown here, so the calling
// tool is asked) and the real listener, over the real socket. The tool is a raw RPC client on a
// thread of its own; only an explicit true opens the session it asked for.
#include "ApprovalFakes.h"
#include "BridgeHost/DefaultBridgeApprover.h"
#include "BridgeHost/PanelApprover.h"
#include "BridgeHost/XPCListenerManager.h"
#include "HandlerTestSupport.h"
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
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    BridgePendingApprovalCenter pendingCenter;
    QSet<QUuid> activeRequests;

    // The handler asks the real approver, whose tool prompt gives up after `bound`.
    explicit XPCApprovalCallbackFixture(std::chrono::milliseconds bound = kLongBound)
    {
        biometric->available = false;
        DefaultBridgeApprover::Dependencies dependencies;
        dependencies.biometric = biometric;
        dependencies.panelApprover = std::make_shared<ClientPanelApprover>(bound);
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
        QList<RpcCall> calls;               // the host's calls to the tool
        std::optional<RpcOutcome> outcome;  // the unlock's reply, when the tool stayed
        std::string failure;                // a transport error the tool did not expect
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

    // No approval is left open anywhere in the host.
    void expectNothingPending()
    {
        EXPECT_FALSE(pendingCenter.pendingApproval().has_value());
        EXPECT_TRUE(activeRequests.isEmpty());
        EXPECT_EQ(presenter->presented.size(), 1);
        EXPECT_EQ(presenter->dismissed.size(), 1);
        EXPECT_TRUE(presenter->open.isEmpty());
        EXPECT_TRUE(biometric->reasons.isEmpty()) << "no device-owner prompt can be shown here";
    }
};

class XPCApprovalCallbackAnswerTest : public XPCApprovalCallbackFixture,
                                      public ::testing::WithParamInterface<AnswerCase> {
public:
    XPCApprovalCallbackAnswerTest() : XPCApprovalCallbackFixture(GetParam().bound) {}
};

} // namespace

TEST_P(XPCApprovalCallbackAnswerTest, OnlyAnExplicitTrueUnlocks)
{
    const AnswerCase& row = GetParam();
    XPCListenerManager manager(*handler, peerProgram(), {}, socketPath());
    manager.start();

    const ToolRun run = unlockFromATool(row.tool);
    ASSERT_EQ(run.failure, std::string());

    // The tool was asked once, with the direct CLI confirmation and the request's command.
    ASSERT_EQ(run.calls.size(), 1);
    EXPECT_EQ(run.calls[0].method, QStringLiteral("requestApprovalWithPrompt:command:itemLabel:field:reply:"));
    EXPECT_EQ(run.calls[0].request, QByteArray(R"({"command":"unlock","prompt":"Confirm Direct CLI approval."})"));

    const QList<BridgeAuditRecord> records = audit->readRecords(std::nullopt, std::nullopt);
    if (row.approves) {
        ASSERT_TRUE(run.outcome);
        ASSERT_TRUE(run.outcome->response);
        const QJsonObject reply = json::parseObject(*run.outcome->response);
        EXPECT_FALSE(reply.contains(QStringLiteral("error")));
        const QString token =
            reply.value(QStringLiteral("payload")).toObject().value(QStringLiteral("sessionToken")).toString();
        EXPECT_EQ(token.size(), 44);
        const std::optional<BridgeSession> session = sessions->session(kScope);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->sessionToken, token);
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].command, BridgeRequestType::unlock);
        EXPECT_EQ(records[0].approvedBy, QStringLiteral("mac-panel"));
    } else {
        if (row.toolSeesReply) {
            ASSERT_TRUE(run.outcome);
            EXPECT_EQ(run.outcome->response, failureEnvelope("notAuthorized", QStringLiteral("Unlock denied")));
        } else {
            EXPECT_FALSE(run.outcome);
        }
        EXPECT_FALSE(sessions->session(kScope));
        EXPECT_TRUE(sessions->activeSessions().isEmpty());
        EXPECT_FALSE(QFile::exists(BridgeSessionStatusStore::defaultFilePath(paths()))) << "a session was published";
        EXPECT_TRUE(records.isEmpty());
    }
    // A late answer (the silent tool's true) changes nothing.
    spin(int(kShortBound.count()));
    EXPECT_EQ(bool(sessions->session(kScope)), row.approves);
    EXPECT_EQ(audit->readRecords(std::nullopt, std::nullopt).size(), row.approves ? 1 : 0);
    expectNothingPending();
}

INSTANTIATE_TEST_SUITE_P(Answers, XPCApprovalCallbackAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& row) { return std::string(row.param.name); });

// Without a callback there is nobody to ask: refused at once, and the tool is never called.
TEST_F(XPCApprovalCallbackFixture, AToolThatExportsNoCallbackIsRefusedWithoutBeingAsked)
{
    XPCListenerManager manager(*handler, peerProgram(), {}, socketPath());
    manager.start();
    const ToolRun run = unlockFromATool(nullptr);
    ASSERT_EQ(run.failure, std::string());
    EXPECT_TRUE(run.calls.isEmpty());
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->response, failureEnvelope("notAuthorized", QStringLiteral("Unlock denied")));
    EXPECT_FALSE(sessions->session(kScope));
    EXPECT_TRUE(audit->readRecords(std::nullopt, std::nullopt).isEmpty());
    expectNothingPending();
}
