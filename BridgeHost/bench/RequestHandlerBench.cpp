// The request handler's cost over the bare RPC: a status request and an audited list request to
// a real host over its socket, beside an RPC server that echoes the request, in the same run.
// Both servers run on a thread of their own with an event loop, pinned alike, and the client
// calls them from the calling thread in alternating blocks, so drift hits all kinds alike.
// p50 and p99 over the round trips of each kind are reported as counters (microseconds).
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "BridgeHost/tests/FakeVaultRepository.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeRpcExporter.h"
#include "platform/LocalRpcClient.h"
#include "platform/LocalRpcServer.h"
#include "platform/MemoryKeychain.h"
#include "platform/bench/BenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::bench;
using Clock = std::chrono::steady_clock;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// Measures what request handling adds to a socket round trip by timing a real handler stack
// against an echo server that gets the same status bytes. The benchmark builds the handler,
// exporter and server on the host's thread, opens one approved session, and encodes its requests
// before the clock starts. Warm-up calls come next and go unrecorded; the timed blocks then fill
// three vectors of times, from which the counters are computed. Teardown goes back to the threads
// that built the servers, after the clients are gone.
constexpr int kStatusTrips = 5'000;
constexpr int kListTrips = 500;
// Both trip counts should divide evenly, since integer division drops any remainder: 5,000 / 50
// gives 100 blocks, and 500 / 100 gives 5 lists after each. With fewer than 100 list trips the
// lists per block would come to 0 and no list would be timed.
constexpr int kBlock = 50;
// Lists are slower (each appends a synced audit line), so fewer, spread over the blocks.
constexpr int kListsPerBlock = kListTrips / (kStatusTrips / kBlock);
// The requests claim this scope and the host's scope provider returns it, so both sides name the
// same terminal.
const QString kScope = QStringLiteral("tty:/dev/pts/3:sid:4242");

// Stands in for a person at the prompt, so that no request waits on one.
class AlwaysApprove final : public BridgeApprover {
public:
    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion, Completion completion) override
    {
        // The answer is delivered before approve returns, so nothing is left pending and the
        // ticket can be null.
        completion(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
        return nullptr;
    }
};

// Builds an untokened request with a fresh id. The timestamp is fixed, so it does not depend on
// when the run happens, and any type other than list is labelled "status".
BridgeRequest request(BridgeRequestType type)
{
    BridgeRequest r;
    r.id = QUuid::createUuid();
    r.type = type;
    r.context.isTTY = true;
    r.context.timestamp = QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC);
    r.context.sessionScope = kScope;
    r.context.requestedCommand = type == BridgeRequestType::list ? QStringLiteral("list") : QStringLiteral("status");
    return r;
}

// A vault of a hundred passwords, the size of a typical developer's.
std::shared_ptr<testing::FakeVaultRepository> vault()
{
    auto repository = std::make_shared<testing::FakeVaultRepository>();
    for (int i = 0; i < 100; ++i) {
        PasswordMetadata record;
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("service-%1").arg(i);
        record.username = QStringLiteral("me@example.com");
        // Spreads the records evenly over ten folders: record 37 goes to "Work/Team 7", and each
        // folder holds ten.
        record.folderPath = QStringLiteral("Work/Team %1").arg(i % 10);
        record.createdAt = record.modifiedAt = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
        repository->passwordList.append(record);
    }
    return repository;
}

void BM_StatusAndAuditedListVersusEcho(benchmark::State& state)
{
    application();
    auto [clientCpu, serverCpu] = chooseCpus();
    // The client is pinned here and both server threads to one other choice below, so status and
    // echo calls run under the same placement.
    pinCurrentThread(clientCpu);
    QTemporaryDir dir;
    const Paths paths = Paths::forHome(dir.path());
    const QString hostPath = dir.path() + QStringLiteral("/bridge.sock");
    const QString echoPath = dir.path() + QStringLiteral("/echo.sock");
    MemoryKeychain keychain;
    EchoHandler echo;
    ServerThread hostThread, echoThread;
    // Plain pointers, because the objects are made in one task on a server thread and deleted in a
    // later one; this function only carries them between the two.
    XPCRequestHandler* handler = nullptr;
    BridgeRpcExporter* exporter = nullptr;
    LocalRpcServer* hostServer = nullptr;
    LocalRpcServer* echoServer = nullptr;
    std::shared_ptr<BridgeSessionManager> sessions;
    // The init-capture copies the CPU because serverCpu is a structured binding, which a lambda
    // cannot capture by name before C++20.
    hostThread.run([cpu = serverCpu] { pinCurrentThread(cpu); });
    echoThread.run([cpu = serverCpu] { pinCurrentThread(cpu); });
    hostThread.run([&] {
        XPCRequestHandler::Configuration c;
        c.settings = BridgeSettings::currentDefaults(paths);
        // The TTL callback captures its own copy of the settings pointer, since c is local to this
        // task and is moved into the handler below.
        sessions = std::make_shared<BridgeSessionManager>(
            BridgeSessionStatusStore::defaultFilePath(paths), std::int32_t(::getpid()),
            [settings = c.settings] { return BridgeSettings::cliSessionTTL(*settings); });
        c.sessionManager = sessions;
        // The benchmark's client has no terminal of its own; the scope it claims stands for one.
        c.callerTerminalScopeProvider = [] { return std::optional<QString>(kScope); };
        c.approver = std::make_shared<AlwaysApprove>();
        c.repository = vault();
        c.auditLogger = std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths), keychain);
        // Answers true for any id without a lookup, so no secret store takes part in the list
        // times.
        c.passwordSecretExistenceProvider = [](const QUuid&) { return std::optional<bool>(true); };
        handler = new XPCRequestHandler(std::move(c));
        exporter = new BridgeRpcExporter(*handler);
        hostServer = new LocalRpcServer(hostPath, *exporter);
        hostServer->listen();
    });
    echoThread.run([&] {
        echoServer = new LocalRpcServer(echoPath, echo);
        echoServer->listen();
    });

    // Encoded once, outside the timing, and sent unchanged to both servers, so the two kinds carry
    // the same request payload.
    const QByteArray statusBytes = BridgeCoder::encode(request(BridgeRequestType::status));
    std::vector<double> statusTimes, echoTimes, listTimes;
    {
        // The clients live in this inner scope so that they are destroyed before the servers are
        // deleted.
        BridgeRpcClient host(hostPath);
        LocalRpcClient echoClient(echoPath);
        // One approved list opens the session every later list is served on, each with a new id.
        const BridgeRpcClient::Result first =
            host.call(Method::list, BridgeCoder::encode(request(BridgeRequestType::list)));
        // A missing response is parsed as an empty object, which yields an empty token and ends in
        // the check below.
        const QString token = json::parseObject(first.response.value_or(QByteArray("{}")))
                                  .value(QStringLiteral("sessionToken"))
                                  .toString();
        if (token.isEmpty()) {
            state.SkipWithError("the first list opened no session");
            return;
        }
        std::vector<QByteArray> lists;
        // Enough for 500 timed lists and the 50 of the warm-up; a change to either loop must
        // change this count too.
        for (int i = 0; i < kListTrips + 50; ++i) {
            BridgeRequest list = request(BridgeRequestType::list);
            list.sessionToken = token;
            lists.push_back(BridgeCoder::encode(list));
        }
        // Shared by warm-up and timing, so no list request is sent twice: the warm-up takes
        // indexes 0 to 49, the timed lists 50 to 549.
        size_t nextList = 0;
        const auto timeStatus = [&] {
            const auto start = Clock::now();
            const auto result = host.call(Method::status, statusBytes);
            // The clock is read before push_back runs, so growth of the vector is not counted in
            // the sample.
            statusTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            benchmark::DoNotOptimize(result);
        };
        const auto timeEcho = [&] {
            const auto start = Clock::now();
            const RpcOutcome outcome =
                echoClient.call(QStringLiteral("status::"), statusBytes, std::chrono::seconds(10));
            echoTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            benchmark::DoNotOptimize(outcome);
        };
        const auto timeList = [&] {
            const auto start = Clock::now();
            const auto result = host.call(Method::list, lists[nextList++]);
            listTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            benchmark::DoNotOptimize(result);
        };
        // These call the clients directly instead of through the timing lambdas, which keeps them
        // out of the percentiles.
        for (int i = 0; i < 200; ++i) { // warm-up
            host.call(Method::status, statusBytes);
            echoClient.call(QStringLiteral("status::"), statusBytes, std::chrono::seconds(10));
        }
        for (int i = 0; i < 50; ++i)
            host.call(Method::list, lists[nextList++]);
        for (auto _ : state) {
            for (int block = 0; block < kStatusTrips / kBlock; ++block) {
                for (int pass = 0; pass < 2; ++pass) {
                    // Swaps which kind goes first: block 0 runs 50 status calls then 50 echoes,
                    // block 1 the echoes first.
                    const bool statusTurn = (block + pass) % 2 == 0;
                    for (int i = 0; i < kBlock; ++i)
                        statusTurn ? timeStatus() : timeEcho();
                }
                // Runs after both passes, so the lists never split a status or echo block.
                for (int i = 0; i < kListsPerBlock; ++i)
                    timeList();
            }
        }
    }
    const double status50 = percentile(statusTimes, 0.50), echo50 = percentile(echoTimes, 0.50);
    state.counters["status_p50_us"] = status50;
    state.counters["status_p99_us"] = percentile(statusTimes, 0.99);
    state.counters["echo_p50_us"] = echo50;
    state.counters["echo_p99_us"] = percentile(echoTimes, 0.99);
    state.counters["status_over_echo_p50"] = status50 / echo50;
    if (!listTimes.empty()) {
        state.counters["list_p50_us"] = percentile(listTimes, 0.50);
        state.counters["list_p99_us"] = percentile(listTimes, 0.99);
        // Reaches 500 in a full run, and shows how few samples stand behind the list p99: about
        // five lie above it.
        state.counters["list_round_trips"] = double(listTimes.size());
    }

    // Deletes from the outside in, as the server refers to the exporter and the exporter to the
    // handler. The session manager's outer reference is dropped last, on the same thread.
    hostThread.run([&] {
        delete hostServer;
        delete exporter;
        delete handler;
        sessions.reset();
    });
    echoThread.run([&] { delete echoServer; });
}
// One iteration already makes all the round trips, and a second would index past the prepared
// lists. The reported milliseconds cover the whole loop; the per-call figures are in the counters.
BENCHMARK(BM_StatusAndAuditedListVersusEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
