// What the host makes of each answer a tool may give to the approval callback. The tool is a raw
// RPC client whose call handler sends exactly the bytes of the row, so answers no well-behaved
// client would produce (garbage, a wrong type, silence, a vanished connection) reach the host.
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeRpcExporter.h"
#include "platform/LocalRpcClient.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcTransportError.h"

#include "BridgeTestSupport.h"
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

// How long the host waits for the tool's answer: short where the row is the tool's silence, and
// otherwise longer than the test waits, so every other refusal comes from the answer itself.
constexpr std::chrono::milliseconds kShortBound{300};
constexpr std::chrono::milliseconds kLongBound{60'000};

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
    AskingServer(const QString& path, std::chrono::milliseconds bound) : m_context(new QObject), m_exporter(host, bound)
    {
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
        run([&] {
            m_server = new LocalRpcServer(path, m_exporter);
            m_server->listen();
        });
    }
    ~AskingServer()
    {
        run([&] { delete m_server; });
        m_thread.quit();
        m_thread.wait();
    }
    AskingServer(const AskingServer&) = delete;
    AskingServer& operator=(const AskingServer&) = delete;

    void run(const std::function<void()>& function)
    {
        QMetaObject::invokeMethod(m_context, function, Qt::BlockingQueuedConnection);
    }
    AskingHost host;

private:
    QThread m_thread;
    QObject* m_context;
    BridgeRpcExporter m_exporter;
    LocalRpcServer* m_server = nullptr;
};

// Thrown by a tool that leaves while asked; not a std::exception, so it passes through the
// client's call and the test closes the connection.
struct ToolLeaves {};

RpcOutcome answerWith(const char* bytes) { return RpcOutcome::success(QByteArray(bytes)); }

struct AnswerCase {
    const char* name;
    std::function<RpcOutcome(const RpcCall&)> tool;
    bool approves;
    // False where the tool is gone and no reply can reach it.
    bool toolSeesReply = true;
    std::chrono::milliseconds bound = kLongBound;
};

void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

const AnswerCase kAnswerCases[] = {
    {"ExplicitTrue", [](const RpcCall&) { return answerWith(R"({"approved":true})"); }, true},
    {"ExplicitFalse", [](const RpcCall&) { return answerWith(R"({"approved":false})"); }, false},
    {"EmptyBytes", [](const RpcCall&) { return answerWith(""); }, false},
    {"EmptyObject", [](const RpcCall&) { return answerWith("{}"); }, false},
    {"Garbage", [](const RpcCall&) { return answerWith("yes please"); }, false},
    {"CutOffDocument", [](const RpcCall&) { return answerWith(R"({"approved":tru)"); }, false},
    {"TrueAsText", [](const RpcCall&) { return answerWith(R"({"approved":"true"})"); }, false},
    {"TrueAsNumber", [](const RpcCall&) { return answerWith(R"({"approved":1})"); }, false},
    {"Null", [](const RpcCall&) { return answerWith(R"({"approved":null})"); }, false},
    {"BareTrue", [](const RpcCall&) { return answerWith("true"); }, false},
    {"TrueInAnArray", [](const RpcCall&) { return answerWith(R"([{"approved":true}])"); }, false},
    {"OtherKeyTrue", [](const RpcCall&) { return answerWith(R"({"approve":true})"); }, false},
    {"ErrorReply",
     [](const RpcCall&) {
         return RpcOutcome::failure({QStringLiteral("com.kestrow.rpc"), 1, QStringLiteral("no"), std::nullopt});
     },
     false},
    {"SilenceUntilTheBoundThenTrue",
     [](const RpcCall&) {
         std::this_thread::sleep_for(kShortBound * 4);
         return answerWith(R"({"approved":true})");
     },
     false, true, kShortBound},
    {"ConnectionClosedWhileAsked", [](const RpcCall&) -> RpcOutcome { throw ToolLeaves{}; }, false, false},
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
    EXPECT_EQ(calls[0].request,
              QByteArray(R"({"command":"getPassword","field":"password","itemLabel":"github",)"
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
