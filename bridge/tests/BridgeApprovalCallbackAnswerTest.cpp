// What the host makes of each answer a tool may give to the approval callback. The tool is a raw
// RPC client whose call handler sends exactly the bytes of the row, so answers no well-behaved
// client would produce (garbage, a wrong type, silence, a vanished connection) reach the host.
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeRpcExporter.h"
#include "platform/LocalRpcClient.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcTransportError.h"

#include "BridgeTestSupport.h"
#include "testing/ApprovalAnswerCases.h"
#include "testing/ServerThread.h"
#include "testing/TempHome.h"

#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// Collects the booleans the host's callback proxy hands back, from the server thread.
class AnswerLog final {
public:
    void add(bool approved)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_answers.push_back(approved);
        }
        m_changed.notify_all();
    }
    // The answers once at least one arrived (or what there is after a generous wait).
    std::vector<bool> awaitFirst()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_answers.empty(); });
        return m_answers;
    }
    std::vector<bool> current()
    {
        const std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_answers;
};

// Asks the caller's callback on getPassword and replies with the literal text of the answer.
class AskingHost final : public KestrowBridgeXPCProtocol {
public:
    AnswerLog answers;

    void ping(Reply reply) override { reply(QByteArray("{}"), std::nullopt); }
    void status(const QByteArray&, Reply reply) override { refuse(reply); }
    void unlock(const QByteArray&, Reply reply) override { refuse(reply); }
    void lock(const QByteArray&, Reply reply) override { refuse(reply); }
    void getOTP(const QByteArray&, Reply reply) override { refuse(reply); }
    void getAPIKey(const QByteArray&, Reply reply) override { refuse(reply); }
    void getCertificate(const QByteArray&, Reply reply) override { refuse(reply); }
    void getNote(const QByteArray&, Reply reply) override { refuse(reply); }
    void getSSH(const QByteArray&, Reply reply) override { refuse(reply); }
    void list(const QByteArray&, Reply reply) override { refuse(reply); }
    void auditVerify(const QByteArray&, Reply reply) override { refuse(reply); }
    void exportAccounts(const QByteArray&, Reply reply) override { refuse(reply); }
    void addItem(const QByteArray&, Reply reply) override { refuse(reply); }
    void updateItem(const QByteArray&, Reply reply) override { refuse(reply); }
    void deleteItem(const QByteArray&, Reply reply) override { refuse(reply); }

    void getPassword(const QByteArray&, Reply reply) override
    {
        const BridgeCallContext* context = BridgeCallContext::current();
        auto callback = context ? context->approvalCallback() : nullptr;
        if (!callback) {
            reply(QByteArray("no callback"), std::nullopt);
            return;
        }
        // Asked from the event loop after the method returned, as the real approver does.
        QTimer::singleShot(0, [this, callback, reply] {
            callback->requestApproval(QStringLiteral("Allow CLI to access password for github"),
                                      QStringLiteral("getPassword"), QStringLiteral("github"),
                                      QStringLiteral("password"), [this, reply](bool approved) {
                                          answers.add(approved);
                                          reply(QByteArray(approved ? "approved" : "refused"), std::nullopt);
                                      });
        });
    }

private:
    static void refuse(const Reply& reply) { reply(QByteArray("unused"), std::nullopt); }
};

class AskingServer final {
public:
    AskingServer(const QString& path, std::chrono::milliseconds bound)
        : m_exporter(host, bound), m_thread(path, m_exporter)
    {}
    AskingHost host;

private:
    BridgeRpcExporter m_exporter;
    RpcServerThread m_thread;
};

class BridgeApprovalCallbackSocketTest : public TempHomeTest {
protected:
    QString socket() const { return LocalRpcServer::defaultSocketPath(paths()); }
};

class BridgeApprovalCallbackAnswerTest : public BridgeApprovalCallbackSocketTest,
                                         public ::testing::WithParamInterface<AnswerCase> {};

QByteArray passwordRequest()
{
    BridgeRequest request;
    request.id = QUuid::createUuid();
    request.type = BridgeRequestType::getPassword;
    request.query = QStringLiteral("github");
    request.context.timestamp = date("2026-03-01T12:00:00Z");
    return BridgeCoder::encode(request);
}

} // namespace

TEST_P(BridgeApprovalCallbackAnswerTest, OnlyAnExplicitTrueApproves)
{
    const AnswerCase& row = GetParam();
    AskingServer server(socket(), row.bound);
    QList<RpcCall> calls;
    LocalRpcClient::Options options;
    options.callHandler = [&](const RpcCall& call) {
        calls.append(call);
        return row.tool(call);
    };
    LocalRpcClient tool(socket(), options);

    std::optional<RpcOutcome> outcome;
    try {
        outcome = tool.call(QStringLiteral("getPassword::"), passwordRequest(), std::chrono::seconds(10));
    } catch (const ToolLeaves&) {
        tool.close();
    }

    // The question reached the tool as the documented arguments, once.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("requestApprovalWithPrompt:command:itemLabel:field:reply:"));
    EXPECT_EQ(calls[0].request, QByteArray(R"({"command":"getPassword","field":"password","itemLabel":"github",)"
                                           R"("prompt":"Allow CLI to access password for github"})"));

    EXPECT_EQ(server.host.answers.awaitFirst(), std::vector<bool>{row.approves});
    if (row.toolSeesReply) {
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->response, QByteArray(row.approves ? "approved" : "refused"));
    } else {
        EXPECT_FALSE(outcome);
    }
    // A late answer (the silent tool's true) changes nothing: the host answered once.
    std::this_thread::sleep_for(kShortBound);
    EXPECT_EQ(server.host.answers.current(), std::vector<bool>{row.approves});
}

INSTANTIATE_TEST_SUITE_P(Answers, BridgeApprovalCallbackAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& row) { return std::string(row.param.name); });

TEST_F(BridgeApprovalCallbackSocketTest, AToolThatExportsNoCallbackIsNeverAsked)
{
    AskingServer server(socket(), kLongBound);
    LocalRpcClient tool(socket());
    const RpcOutcome outcome = tool.call(QStringLiteral("getPassword::"), passwordRequest(), std::chrono::seconds(10));
    EXPECT_EQ(outcome.response, QByteArray("no callback"));
    EXPECT_TRUE(server.host.answers.current().empty());
}
