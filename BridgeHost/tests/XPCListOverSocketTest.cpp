// A list of a large vault through the real host over the bridge socket: the reply is many times
// a request's frame bound and still reaches the client whole.
#include "HandlerTestSupport.h"
#include "HostTestSupport.h"

#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeRpcExporter.h"
#include "platform/LocalRpcServer.h"

#include <QJsonArray>

#include <atomic>
#include <thread>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

class ListOverSocketTest : public HandlerFixture {};

} // namespace

TEST_F(ListOverSocketTest, TenThousandItemsArriveWholeOverTheSocket)
{
    constexpr int kItems = 10'000;
    QStringList expected;
    for (int i = 0; i < kItems; ++i) {
        PasswordMetadata record;
        record.id = QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        record.name = QStringLiteral("service-%1").arg(i, 5, 10, QLatin1Char('0'));
        record.username = QStringLiteral("me%1@example.com").arg(i);
        record.website = QStringLiteral("https://service-%1.example").arg(i);
        record.folderPath = QStringLiteral("Work/Team %1").arg(i % 10);
        record.isCliEnabled = true;
        record.createdAt = record.modifiedAt = date("2026-01-01T00:00:00Z");
        vault->passwordList.append(record);
        expected.append(record.name);
    }

    // The host serves on this thread, as the bridge role does; the tool calls from another.
    BridgeRpcExporter exporter(*handler);
    LocalRpcServer server(LocalRpcServer::defaultSocketPath(paths()), exporter);
    server.listen();
    BridgeRequest request = makeRequest(BridgeRequestType::list);
    request.context.requestedCommand = QStringLiteral("list");
    std::optional<BridgeRpcClient::Result> result;
    QString failure;
    std::atomic<bool> done{false};
    std::thread tool([&] {
        try {
            BridgeRpcClient client(server.socketPath());
            result = client.call(Method::list, BridgeCoder::encode(request));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        done = true;
    });
    waitFor([&] { return done.load(); }, 120'000);
    tool.join();

    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->error) << result->error->message.toStdString();
    ASSERT_TRUE(result->response);
    // Far past the 1 MiB a client may send.
    EXPECT_GT(result->response->size(), 1'048'576);
    QStringList names = passwordNames(json::parseObject(*result->response));
    names.sort();
    EXPECT_EQ(names.size(), kItems);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(approver->questions.size(), 1);
}
