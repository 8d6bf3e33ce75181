#include "bridge/BridgePingPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeResponseBuilder.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeRpcExporter.h"
#include "bridge/WriteResultPayload.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcTransportError.h"

#include "BridgeTestSupport.h"
#include "testing/ServerThread.h"
#include "testing/TempHome.h"

#include <QThread>
#include <QTimer>

#include <future>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// A host stand-in: decodes each request, checks it travels through the right method, and for
// getPassword asks the caller's approval callback first.
class FakeHost final : public KestrowBridgeXPCProtocol {
public:
    // Atomic because the serving side writes it and the test body reads it. Only serve sets it, so
    // it stays 0 after a ping.
    std::atomic<pid_t> lastPeer{0};

    // A ping brings no request and so no id to echo, which is why the reply gets a fresh one.
    void ping(Reply reply) override
    {
        const auto response = BridgeResponseBuilder::success(
            QUuid::createUuid(), BridgePingPayload{BridgePingPayload::kProtocolVersion, {}, {}, false, {}});
        reply(BridgeCoder::encode(response), std::nullopt);
    }
    // The methods that take a request pass their own Method value to serve, which needs it to tell
    // whether the request came in through the right one.
    void status(const QByteArray& r, Reply reply) override { serve(Method::status, r, std::move(reply)); }
    void unlock(const QByteArray& r, Reply reply) override { serve(Method::unlock, r, std::move(reply)); }
    void lock(const QByteArray& r, Reply reply) override { serve(Method::lock, r, std::move(reply)); }
    void getOTP(const QByteArray& r, Reply reply) override { serve(Method::getOTP, r, std::move(reply)); }
    void getPassword(const QByteArray& r, Reply reply) override { serve(Method::getPassword, r, std::move(reply)); }
    void getAPIKey(const QByteArray& r, Reply reply) override { serve(Method::getAPIKey, r, std::move(reply)); }
    void getCertificate(const QByteArray& r, Reply reply) override
    {
        serve(Method::getCertificate, r, std::move(reply));
    }
    void getNote(const QByteArray& r, Reply reply) override { serve(Method::getNote, r, std::move(reply)); }
    void getSSH(const QByteArray& r, Reply reply) override { serve(Method::getSSH, r, std::move(reply)); }
    void list(const QByteArray& r, Reply reply) override { serve(Method::list, r, std::move(reply)); }
    void auditVerify(const QByteArray& r, Reply reply) override { serve(Method::auditVerify, r, std::move(reply)); }
    void exportAccounts(const QByteArray& r, Reply reply) override
    {
        serve(Method::exportAccounts, r, std::move(reply));
    }
    void addItem(const QByteArray& r, Reply reply) override { serve(Method::addItem, r, std::move(reply)); }
    void updateItem(const QByteArray& r, Reply reply) override { serve(Method::updateItem, r, std::move(reply)); }
    void deleteItem(const QByteArray& r, Reply reply) override { serve(Method::deleteItem, r, std::move(reply)); }

private:
    // Decodes first, then checks the type, then answers. Each early exit sends its reply before
    // returning, since the caller is waiting for one.
    void serve(Method method, const QByteArray& bytes, Reply reply)
    {
        // The context may be null. In that case no peer is recorded, and a getPassword request is
        // denied further down because there is no callback to ask.
        const BridgeCallContext* context = BridgeCallContext::current();
        if (context)
            lastPeer = context->peer().pid;
        BridgeRequest request;
        try {
            request = BridgeCoder::decode<BridgeRequest>(bytes);
        } catch (const Error&) {
            // Without a decoded request there is no id to reply under, so an error object takes
            // the place of the document.
            reply(std::nullopt, BridgeXPCError::decodeFailure(methodName(method)));
            return;
        }
        if (!requestTypes(method).contains(request.type)) {
            // Here the id is known, so the refusal is an ordinary failure document and the error
            // slot stays empty.
            reply(BridgeCoder::encode(BridgeResponseBuilder::failure<WriteResultPayload>(
                      request.id, BridgeErrorCode::invalidRequest, QStringLiteral("Invalid list request type"))),
                  std::nullopt);
            return;
        }
        // Holds copies of the reply function and the id, because for getPassword it runs after
        // serve has returned and the request is gone.
        const auto answer = [reply, id = request.id](bool approved) {
            const auto response =
                approved
                    ? BridgeResponseBuilder::success(id, WriteResultPayload{json::uuidText(id), QStringLiteral("ok")})
                    : BridgeResponseBuilder::failure<WriteResultPayload>(id, BridgeErrorCode::requiresApproval,
                                                                         QStringLiteral("Access denied"));
            reply(BridgeCoder::encode(response), std::nullopt);
        };
        if (method != Method::getPassword) {
            answer(true);
            return;
        }
        // The proxy is taken now and used later, from the event loop, as an approver would.
        auto callback = context ? context->approvalCallback() : nullptr;
        // With nobody to ask, the answer is a denial and not a silent approval.
        if (!callback) {
            answer(false);
            return;
        }
        // A zero delay still goes through the event loop, so serve returns before the approver is
        // asked. The proxy, the answer function and the query are captured by value to outlive it.
        QTimer::singleShot(0, [callback, answer, query = request.query] {
            callback->requestApproval(QStringLiteral("Allow CLI to access password for ") + query,
                                      rawValue(BridgeRequestType::getPassword), query, QStringLiteral("password"),
                                      answer);
        });
    }
};

// The order of the members matters. The exporter refers to the host and the thread to the
// exporter, so they are built in that order and destroyed in reverse: the thread goes first, while
// the objects it serves still exist.
class BridgeServer {
public:
    explicit BridgeServer(const QString& path) : m_thread(path, m_exporter) {}
    FakeHost host;

private:
    BridgeRpcExporter m_exporter{host, std::chrono::milliseconds(5000)};
    RpcServerThread m_thread;
};

// Replies at once with a preset answer and keeps the arguments of each question. A test can change
// the answer between two calls.
class RecordingApprover final : public KestrowBridgeApprovalCallbackProtocol {
public:
    bool answer = true;
    QList<BridgeApprovalCallbackArguments> asked;
    void requestApproval(const QString& prompt, const QString& command, const std::optional<QString>& itemLabel,
                         const std::optional<QString>& field, std::function<void(bool)> reply) override
    {
        asked.append({prompt, command, itemLabel, field});
        reply(answer);
    }
};

// The timestamp is filled in because decoding refuses a request without a full time and zone; the
// options keep their defaults.
QByteArray requestOf(BridgeRequestType type, const QString& query = QStringLiteral("db"))
{
    BridgeRequest request;
    request.id = QUuid::createUuid();
    request.type = type;
    request.query = query;
    request.context.timestamp = date("2026-03-01T12:00:00Z");
    return BridgeCoder::encode(request);
}

class BridgeRpcTest : public TempHomeTest {
protected:
    QString socket() const { return LocalRpcServer::defaultSocketPath(paths()); }
};

} // namespace

// The colons count what a method takes: "ping:" has only a reply, the others have a request and a
// reply and so end in "::". That is why "getPassword:" with a single colon finds no method.
TEST(KestrowBridgeXPCProtocolTest, SelectorsAndTheTypesEachMethodCarries)
{
    QStringList selectors;
    for (const Method method : KestrowBridgeXPCProtocol::kAllMethods) {
        selectors.append(KestrowBridgeXPCProtocol::selector(method));
        EXPECT_EQ(KestrowBridgeXPCProtocol::methodFromSelector(selectors.back()), method);
    }
    EXPECT_EQ(selectors,
              (QStringList{"ping:", "status::", "unlock::", "lock::", "getOTP::", "getPassword::", "getAPIKey::",
                           "getCertificate::", "getNote::", "getSSH::", "list::", "auditVerify::", "exportAccounts::",
                           "addItem::", "updateItem::", "deleteItem::"}));
    EXPECT_FALSE(KestrowBridgeXPCProtocol::methodFromSelector(u"getPassword:"));
    // Every request type but ping and sshAgentSign travels through exactly one method.
    for (const BridgeRequestType type : kAllBridgeRequestTypes) {
        // Counting carriers catches both mistakes: zero means that a type cannot be sent, two that
        // its method would be ambiguous.
        int carriers = 0;
        for (const Method method : KestrowBridgeXPCProtocol::kAllMethods)
            carriers += KestrowBridgeXPCProtocol::requestTypes(method).contains(type) ? 1 : 0;
        const bool travels = type != BridgeRequestType::ping && type != BridgeRequestType::sshAgentSign;
        EXPECT_EQ(carriers, travels ? 1 : 0) << rawValue(type).toStdString();
    }
    // Three types that have no method of their own and travel through a broader one.
    EXPECT_EQ(KestrowBridgeXPCProtocol::methodFor(BridgeRequestType::workspaceMetadata), Method::list);
    EXPECT_EQ(KestrowBridgeXPCProtocol::methodFor(BridgeRequestType::agentJITPreflight), Method::addItem);
    EXPECT_EQ(KestrowBridgeXPCProtocol::methodFor(BridgeRequestType::convertPasswordToAPIKey), Method::updateItem);
    EXPECT_EQ(BridgeXPCError::decodeFailure(QStringLiteral("getPassword")).message,
              QStringLiteral("Failed to decode getPassword request"));
}

TEST_F(BridgeRpcTest, EveryMethodIsServedOverTheSocket)
{
    BridgeServer server(socket());
    BridgeRpcClient client(socket());
    const auto ping = client.ping();
    ASSERT_TRUE(ping.response);
    EXPECT_FALSE(ping.error);
    EXPECT_EQ(BridgeCoder::decode<BridgeResponse<BridgePingPayload>>(*ping.response).payload->protocolVersion,
              QStringLiteral("1"));

    for (const BridgeRequestType type : kAllBridgeRequestTypes) {
        const auto method = KestrowBridgeXPCProtocol::methodFor(type);
        // Types without a method cannot be sent this way. getPassword is left out because this
        // client exports no approver, so the host would deny it and the reply would have no
        // payload.
        if (!method || type == BridgeRequestType::getPassword)
            continue;
        SCOPED_TRACE(rawValue(type).toStdString());
        const auto result = client.call(*method, requestOf(type));
        ASSERT_TRUE(result.response);
        const auto response = BridgeCoder::decode<BridgeResponse<WriteResultPayload>>(*result.response);
        EXPECT_TRUE(response.payload);
    }
    // Client and server run in the same process, so the peer seen by the host is the test itself.
    // This has to come after the loop, since the ping records no peer.
    EXPECT_EQ(server.host.lastPeer, ::getpid());

    // A request that does not decode gets the error object, no document.
    const auto undecodable = client.call(Method::getNote, "{not json");
    EXPECT_FALSE(undecodable.response);
    EXPECT_EQ(undecodable.error, BridgeXPCError::make(BridgeErrorCode::invalidRequest,
                                                      QStringLiteral("Failed to decode getNote request")));
    // list:: with another request type is refused with a reply document.
    const auto wrongType = client.call(Method::list, requestOf(BridgeRequestType::getPassword));
    ASSERT_TRUE(wrongType.response);
    EXPECT_EQ(BridgeCoder::decode<BridgeResponse<WriteResultPayload>>(*wrongType.response).error->message,
              QStringLiteral("Invalid list request type"));
}

// The host cannot reply until the approver has answered, and the client is blocked in call until
// the reply comes. The client therefore has to serve the callback while it waits, or both sides
// would stall.
TEST_F(BridgeRpcTest, ApprovalCallbackRunsWhileTheCallWaits)
{
    BridgeServer server(socket());
    auto approver = std::make_shared<RecordingApprover>();
    BridgeRpcClient::Options options;
    // The test keeps its own share of the approver, to read the recorded questions and to change
    // the answer later.
    options.approvalCallback = approver;
    BridgeRpcClient client(socket(), options);
    auto result = client.call(Method::getPassword, requestOf(BridgeRequestType::getPassword, QStringLiteral("github")));
    EXPECT_TRUE(BridgeCoder::decode<BridgeResponse<WriteResultPayload>>(*result.response).payload);
    // Stops the test if nothing was asked, since asked[0] below would then be out of range.
    ASSERT_EQ(approver->asked.size(), 1);
    EXPECT_EQ(approver->asked[0],
              (BridgeApprovalCallbackArguments{QStringLiteral("Allow CLI to access password for github"),
                                               QStringLiteral("getPassword"), QStringLiteral("github"),
                                               QStringLiteral("password")}));
    // Same client, same approver, new answer: the denial that follows shows that the earlier
    // approval is not carried over to the next call.
    approver->answer = false;
    result = client.call(Method::getPassword, requestOf(BridgeRequestType::getPassword));
    EXPECT_EQ(BridgeCoder::decode<BridgeResponse<WriteResultPayload>>(*result.response).error->code,
              BridgeErrorCode::requiresApproval);

    // A client exporting no callback is never called; the host sees no proxy.
    BridgeRpcClient plain(socket());
    result = plain.call(Method::getPassword, requestOf(BridgeRequestType::getPassword));
    // The caller sees the same code as after a refusal by the approver.
    EXPECT_EQ(BridgeCoder::decode<BridgeResponse<WriteResultPayload>>(*result.response).error->code,
              BridgeErrorCode::requiresApproval);
}

TEST_F(BridgeRpcTest, UnknownSelectorIsRefusedAndTheConnectionLives)
{
    BridgeServer server(socket());
    LocalRpcClient raw(socket());
    // The raw client takes any text as a selector, so it can send a name that has no Method value.
    const auto outcome = raw.call(QStringLiteral("getSecrets::"), QByteArray("{}"), std::chrono::seconds(10));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, kRpcErrorMethodNotExported);
    // A second call on the same client has to succeed after the refusal. Ping takes no request,
    // hence the nullopt in place of a body.
    EXPECT_TRUE(raw.call(QStringLiteral("ping:"), std::nullopt, std::chrono::seconds(10)).response);
}
