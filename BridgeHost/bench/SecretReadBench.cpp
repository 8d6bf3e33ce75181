// The password read over the socket on a vault of 10,000 items with a live session, beside a bare
// RPC echo and a bare keychain read of the same secret, in the same run: how much the read's own
// work (settings, snapshot, metadata, matching, caller, session, audit) costs over the transport
// and the store. A second series reads right after a metadata change, which must decode afresh.
// Beside them, the same read from a handler that keeps no audit log and one audit append made
// directly tell how much of the read is the append. A third benchmark lists the same vault over
// the socket beside a bare RPC reply of the same size, and times the tool's decoding of the reply
// on its own. p50 and p99 of each kind are reported as counters (microseconds).
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "BridgeHost/listener/admission/CallerIdentityExtractor.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeResponse.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeRpcExporter.h"
#include "platform/Error.h"
#include "platform/LocalRpcClient.h"
#include "platform/IdleMemoryRelease.h"
#include "platform/LocalRpcServer.h"
#include "platform/ProcessMemory.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/BenchSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace kestrow;
using namespace kestrow::bench;
using SteadyClock = std::chrono::steady_clock;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// A sanitized run decodes a 10,000-item listing slowly enough that a client's connection can pass
// the server's idle bound between two calls; these benchmarks measure calls, not that bound.
void listenWithoutIdleBound(LocalRpcServer& server)
{
    LocalRpcServer::Limits limits = server.limits();
    limits.connection.idleTimeout = std::chrono::minutes(10);
    server.setLimits(limits);
    server.listen();
}

constexpr int kItems = 10'000;
const int kTrips = trips(300);
const int kChangedTrips = trips(30);
const int kListTrips = trips(60);
const QString kReadScope = QStringLiteral("tty:/dev/pts/3:sid:4242");
// The unaudited handler's session, apart from the audited one's.
const QString kUnauditedScope = QStringLiteral("tty:/dev/pts/4:sid:4243");

class ReadBenchApprover final : public BridgeApprover {
public:
    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion, Completion completion) override
    {
        completion(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
        return nullptr;
    }
};

// The benchmark's terminal scope names no live session leader; the default check would end its
// session at once and every request would be approved afresh.
bool anyScopeIsUsable(const QString&)
{
    return true;
}

// A request as the tool sends it from the benchmark's terminal.
BridgeRequest toolRequest(BridgeRequestType type, const QString& command, const std::optional<QString>& token,
                          const QString& scope = kReadScope)
{
    BridgeRequest r;
    r.id = QUuid::createUuid();
    r.type = type;
    r.context.isTTY = true;
    r.context.timestamp = QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC);
    r.context.sessionScope = scope;
    r.context.requestedCommand = command;
    r.sessionToken = token;
    return r;
}

BridgeRequest listRequest(const std::optional<QString>& token)
{
    return toolRequest(BridgeRequestType::list, QStringLiteral("list"), token);
}

BridgeRequest passwordRequest(const QString& query, const std::optional<QString>& token,
                              const QString& scope = kReadScope)
{
    BridgeRequest r = toolRequest(BridgeRequestType::getPassword, QStringLiteral("get"), token, scope);
    r.query = query;
    return r;
}

// A vault of kItems passwords, each with its secret, and the snapshot file that lists them.
// The handler's parts both benchmarks share: the real settings, sessions, audit log and read
// stores, with an approver that always approves, and the caller's identity read from /proc as
// the host reads it. The audit chain's anchor lives in the same keychain as the vault, written
// through the read stores' side-write path, as the host does.
XPCRequestHandler::Configuration benchConfiguration(const Paths& paths, const std::shared_ptr<SettingsStore>& settings,
                                                    const std::shared_ptr<BridgeSecretReadStores>& stores)
{
    XPCRequestHandler::Configuration c;
    c.settings = settings;
    c.sessionManager = std::make_shared<BridgeSessionManager>(
        BridgeSessionStatusStore::defaultFilePath(paths), std::int32_t(::getpid()),
        [settings] { return BridgeSettings::cliSessionTTL(*settings); }, anyScopeIsUsable);
    c.callerIdentityProvider = [] {
        return CallerIdentityExtractor::identityForConnection(BridgeCallContext::current());
    };
    // The benchmark's client has no terminal of its own; the scope it claims stands for one.
    c.callerTerminalScopeProvider = [] { return std::optional<QString>(kReadScope); };
    c.approver = std::make_shared<ReadBenchApprover>();
    c.auditLogger = std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths), *stores->sideWrites);
    c.secretReadStores = stores;
    return c;
}

QList<PasswordMetadata> seedVault(Keychain& keychain, BridgeSecretReadStores& stores)
{
    QList<PasswordMetadata> records;
    for (int i = 0; i < kItems; ++i) {
        PasswordMetadata record;
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("service-%1").arg(i);
        record.username = QStringLiteral("me%1@example.com").arg(i);
        record.website = QStringLiteral("https://service-%1.example").arg(i);
        record.folderPath = QStringLiteral("Work/Team %1").arg(i % 10);
        record.createdAt = record.modifiedAt = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
        records.append(record);
    }
    stores.vaultMetadata->savePasswords(records);
    keychain.transaction([&] {
        for (const PasswordMetadata& record : records)
            stores.vaultSecrets->savePassword("secret-" + record.id.toByteArray(), record.id);
    });
    stores.snapshot->save(VaultCLIMetadataSnapshot::fromMetadata(QDateTime::currentDateTimeUtc(), records, {}, {}, {},
                                                                 {}, VaultFolderDictionary{}));
    // A snapshot changed within the last two seconds is read again on every request (its times
    // cannot yet tell a later rewrite from it): measure the steady state past that window.
    QThread::msleep(2'100);
    return records;
}

void BM_GetPasswordTenThousandVersusEchoAndKeychain(benchmark::State& state)
{
    application();
    QTemporaryDir dir;
    const Paths paths = Paths::forHome(dir.path());
    const QString hostPath = dir.path() + QStringLiteral("/bridge.sock");
    const QString echoPath = dir.path() + QStringLiteral("/echo.sock");
    const QString unauditedPath = dir.path() + QStringLiteral("/unaudited.sock");
    auto keychain = std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(paths), SqliteKeychain::Options{});
    auto settings = BridgeSettings::currentDefaults(paths);
    auto stores = BridgeSecretReadStores::standard(paths, keychain, settings);

    QList<PasswordMetadata> records = seedVault(*keychain, *stores);
    const PasswordMetadata target = records[kItems / 2];

    EchoHandler echo;
    ServerThread hostThread, echoThread;
    XPCRequestHandler* handler = nullptr;
    XPCRequestHandler* unaudited = nullptr;
    BridgeRpcExporter* exporter = nullptr;
    BridgeRpcExporter* unauditedExporter = nullptr;
    LocalRpcServer* hostServer = nullptr;
    LocalRpcServer* unauditedServer = nullptr;
    LocalRpcServer* echoServer = nullptr;
    std::shared_ptr<BridgeSessionManager> sessions;
    std::shared_ptr<BridgeAuditLogger> auditLogger;
    hostThread.run([&] {
        XPCRequestHandler::Configuration c = benchConfiguration(paths, settings, stores);
        sessions = c.sessionManager;
        auditLogger = c.auditLogger;
        // The same read without its audit append: the same stores and sessions, no log.
        XPCRequestHandler::Configuration bare = c;
        bare.auditLogger.reset();
        bare.callerTerminalScopeProvider = [] { return std::optional<QString>(kUnauditedScope); };
        handler = new XPCRequestHandler(std::move(c));
        exporter = new BridgeRpcExporter(*handler);
        hostServer = new LocalRpcServer(hostPath, *exporter);
        listenWithoutIdleBound(*hostServer);
        unaudited = new XPCRequestHandler(std::move(bare));
        unauditedExporter = new BridgeRpcExporter(*unaudited);
        unauditedServer = new LocalRpcServer(unauditedPath, *unauditedExporter);
        listenWithoutIdleBound(*unauditedServer);
    });
    echoThread.run([&] {
        echoServer = new LocalRpcServer(echoPath, echo);
        listenWithoutIdleBound(*echoServer);
    });

    std::vector<double> readTimes, changedTimes, echoTimes, keychainTimes, loadTimes, unauditedTimes, appendTimes,
        unauditedChangedTimes;
    {
        BridgeRpcClient host(hostPath);
        BridgeRpcClient bareHost(unauditedPath);
        LocalRpcClient echoClient(echoPath);
        // A long session, so the whole run reads on it.
        settings->setValue(QStringLiteral("cliSessionTTL"), 3600);
        settings->sync();
        const auto openSession = [&](BridgeRpcClient& client, const QString& scope) {
            const auto first = client.call(Method::getPassword,
                                           BridgeCoder::encode(passwordRequest(target.name, std::nullopt, scope)));
            return json::parseObject(first.response.value_or(QByteArray("{}")))
                .value(QStringLiteral("sessionToken"))
                .toString();
        };
        const QString token = openSession(host, kReadScope);
        const QString bareToken = openSession(bareHost, kUnauditedScope);
        if (token.isEmpty() || bareToken.isEmpty()) {
            state.SkipWithError("the first read opened no session");
            return;
        }
        const QByteArray echoBytes = BridgeCoder::encode(passwordRequest(target.name, token));
        const auto timeReadOn = [&](BridgeRpcClient& client, const QString& scope, const QString& session,
                                    std::vector<double>& into) {
            const QByteArray bytes = BridgeCoder::encode(passwordRequest(target.name, session, scope));
            const auto start = SteadyClock::now();
            const auto result = client.call(Method::getPassword, bytes);
            into.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            if (!result.response || !result.response->contains("\"payload\""))
                state.SkipWithError("a read was refused");
        };
        const auto timeRead = [&](std::vector<double>& into) { timeReadOn(host, kReadScope, token, into); };
        BridgeAuditRecord appended;
        appended.command = BridgeRequestType::getPassword;
        appended.itemId = BridgeQueryMatcher::identifierText(target.id);
        appended.itemName = target.name;
        appended.approvedBy = QStringLiteral("session");
        appended.requestedCommand = QStringLiteral("get");
        for (int i = 0; i < 20; ++i) {
            timeRead(readTimes);
            timeReadOn(bareHost, kUnauditedScope, bareToken, unauditedTimes);
        }
        readTimes.clear();
        unauditedTimes.clear();
        for (auto _ : state) {
            for (int i = 0; i < kTrips; ++i) {
                timeRead(readTimes);
                timeReadOn(bareHost, kUnauditedScope, bareToken, unauditedTimes);
                appended.timestamp = QDateTime::currentDateTimeUtc();
                auto start = SteadyClock::now();
                auditLogger->record(appended);
                appendTimes.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
                start = SteadyClock::now();
                benchmark::DoNotOptimize(
                    echoClient.call(QStringLiteral("getPassword::"), echoBytes, std::chrono::seconds(10)));
                echoTimes.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
                start = SteadyClock::now();
                benchmark::DoNotOptimize(stores->vaultSecrets->loadPassword(target.id));
                keychainTimes.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            }
            for (int i = 0; i < kChangedTrips; ++i) {
                records[i].modifiedAt = records[i].modifiedAt.addSecs(1);
                stores->vaultMetadata->savePasswords({records[i]});
                timeRead(changedTimes);
                records[i].modifiedAt = records[i].modifiedAt.addSecs(1);
                stores->vaultMetadata->savePasswords({records[i]});
                timeReadOn(bareHost, kUnauditedScope, bareToken, unauditedChangedTimes);
                // The yardstick of "one metadata load": a load of the changed vault by a store of
                // its own, which has never decoded these bytes (a second load by the read's store
                // would only find them decoded already), on the host's thread, whose allocator
                // the read's load uses.
                const auto fresh = BridgeSecretReadStores::standard(paths, keychain, settings);
                hostThread.run([&] {
                    const auto start = SteadyClock::now();
                    benchmark::DoNotOptimize(fresh->vaultMetadata->loadPasswords());
                    loadTimes.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
                });
            }
        }
    }
    const double read50 = percentile(readTimes, 0.5), echo50 = percentile(echoTimes, 0.5),
                 keychain50 = percentile(keychainTimes, 0.5);
    state.counters["read_p50_us"] = read50;
    state.counters["read_p99_us"] = percentile(readTimes, 0.99);
    state.counters["read_after_change_p50_us"] = percentile(changedTimes, 0.5);
    state.counters["metadata_load_p50_us"] = percentile(loadTimes, 0.5);
    state.counters["read_without_audit_p50_us"] = percentile(unauditedTimes, 0.5);
    state.counters["read_after_change_without_audit_p50_us"] = percentile(unauditedChangedTimes, 0.5);
    state.counters["audit_append_p50_us"] = percentile(appendTimes, 0.5);
    state.counters["echo_p50_us"] = echo50;
    state.counters["keychain_read_p50_us"] = keychain50;
    state.counters["read_over_echo_plus_keychain_p50"] = read50 / (echo50 + keychain50);

    hostThread.run([&] {
        delete unauditedServer;
        delete unauditedExporter;
        delete unaudited;
        delete hostServer;
        delete exporter;
        delete handler;
        sessions.reset();
        auditLogger.reset();
    });
    echoThread.run([&] { delete echoServer; });
}
BENCHMARK(BM_GetPasswordTenThousandVersusEchoAndKeychain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The seeded vault and the handler over it that the list benchmarks share, with a long session
// and the repository on the main thread.
struct ListVault {
    QTemporaryDir dir;
    Paths paths = (application(), Paths::forHome(dir.path()));
    std::shared_ptr<SqliteKeychain> keychain =
        std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(paths), SqliteKeychain::Options{});
    std::shared_ptr<SettingsStore> settings = BridgeSettings::currentDefaults(paths);
    std::shared_ptr<BridgeSecretReadStores> stores = BridgeSecretReadStores::standard(paths, keychain, settings);
    QList<PasswordMetadata> records = seedVault(*keychain, *stores);
    std::unique_ptr<VaultRepository> repository;
    std::unique_ptr<XPCRequestHandler> handler;

    ListVault()
    {
        settings->setValue(QStringLiteral("cliSessionTTL"), 3600);
        settings->sync();
        repository =
            std::make_unique<VaultRepository>(VaultRepository::defaultCollaborators(paths, keychain, settings));
        XPCRequestHandler::Configuration c = benchConfiguration(paths, settings, stores);
        c.repository = std::make_shared<DefaultVaultRepositoryProvider>(*repository);
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
    }
};

// `list` of the same vault over the socket with a live session, beside a bare RPC that answers a
// small request with a reply as large as the listing's. The repository is confined to the main
// thread, so the host serves there and the client works on a thread of its own.
void BM_ListTenThousandVersusEcho(benchmark::State& state)
{
    ListVault vault;
    const QString hostPath = vault.dir.path() + QStringLiteral("/bridge.sock");
    const QString echoPath = vault.dir.path() + QStringLiteral("/echo.sock");
    QList<PasswordMetadata>& records = vault.records;
    auto& stores = vault.stores;
    XPCRequestHandler& handler = *vault.handler;
    BridgeRpcExporter exporter(handler);
    LocalRpcServer hostServer(hostPath, exporter);
    listenWithoutIdleBound(hostServer);
    SizedReplyHandler echo;
    ServerThread echoThread;
    LocalRpcServer* echoServer = nullptr;
    echoThread.run([&] {
        echoServer = new LocalRpcServer(echoPath, echo);
        listenWithoutIdleBound(*echoServer);
    });

    std::vector<double> listTimes, changedTimes, echoTimes, decodeTimes;
    qsizetype replyBytes = 0;
    QString failure;
    QEventLoop loop;
    std::thread client([&] {
        BridgeRpcClient host(hostPath);
        LocalRpcClient echoClient(echoPath);
        const auto first = host.call(Method::list, BridgeCoder::encode(listRequest(std::nullopt)));
        const QString token = json::parseObject(first.response.value_or(QByteArray("{}")))
                                  .value(QStringLiteral("sessionToken"))
                                  .toString();
        if (token.isEmpty()) {
            failure = QStringLiteral("the first list opened no session: ") +
                      (first.error ? first.error->message
                                   : QString::fromUtf8(first.response.value_or(QByteArray()).left(300)));
        } else {
            replyBytes = first.response->size();
            const QByteArray echoBytes = QByteArray::number(replyBytes);
            const auto timeList = [&](std::vector<double>& into) {
                const QByteArray bytes = BridgeCoder::encode(listRequest(token));
                const auto start = SteadyClock::now();
                const auto result = host.call(Method::list, bytes);
                into.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
                if (!result.response || !result.response->contains("\"payload\""))
                    failure = QStringLiteral("a listing was refused");
            };
            // What the tool then does with the reply before it can print a line: the payload
            // decoded as the list command decodes it.
            const auto timeDecode = [&] {
                const auto result = host.call(Method::list, BridgeCoder::encode(listRequest(token)));
                const auto start = SteadyClock::now();
                const auto decoded =
                    BridgeCoder::decode<BridgeResponse<BridgeListPayload>>(result.response.value_or(QByteArray("{}")));
                decodeTimes.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
                if (!decoded.payload || decoded.payload->passwords.size() != kItems)
                    failure = QStringLiteral("a listing did not decode whole");
            };
            for (int i = 0; i < 5; ++i)
                timeList(listTimes);
            listTimes.clear();
            for (auto _ : state) {
                for (int i = 0; i < kListTrips; ++i) {
                    timeList(listTimes);
                    if (i % 4 == 0)
                        timeDecode();
                    const auto start = SteadyClock::now();
                    benchmark::DoNotOptimize(
                        echoClient.call(QStringLiteral("list:"), echoBytes, std::chrono::seconds(10)));
                    echoTimes.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
                }
                for (int i = 0; i < kChangedTrips; ++i) {
                    records[i].modifiedAt = records[i].modifiedAt.addSecs(1);
                    stores->vaultMetadata->savePasswords({records[i]});
                    timeList(changedTimes);
                }
            }
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    if (!failure.isEmpty())
        state.SkipWithError(failure.toStdString().c_str());
    const double list50 = percentile(listTimes, 0.5), echo50 = percentile(echoTimes, 0.5);
    state.counters["list_p50_us"] = list50;
    state.counters["list_p99_us"] = percentile(listTimes, 0.99);
    state.counters["list_after_change_p50_us"] = percentile(changedTimes, 0.5);
    state.counters["echo_same_size_p50_us"] = echo50;
    state.counters["tool_decode_p50_us"] = percentile(decodeTimes, 0.5);
    state.counters["reply_bytes"] = double(replyBytes);
    echoThread.run([&] { delete echoServer; });
}
BENCHMARK(BM_ListTenThousandVersusEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list handler of the same vault called in process, on the main thread where the
// repository lives: the handler's own work and its reply's encoding, without the transport.
void BM_ListTenThousandInProcess(benchmark::State& state)
{
    ListVault vault;
    QList<PasswordMetadata>& records = vault.records;
    auto& stores = vault.stores;
    XPCRequestHandler& handler = *vault.handler;

    const auto callList = [&](const std::optional<QString>& token) {
        std::optional<QByteArray> response;
        bool done = false;
        QEventLoop loop;
        handler.list(BridgeCoder::encode(listRequest(token)),
                     [&](std::optional<QByteArray> bytes, std::optional<BridgeXPCError>) {
                         response = std::move(bytes);
                         done = true;
                         loop.quit();
                     });
        if (!done)
            loop.exec();
        return response;
    };
    const std::optional<QByteArray> first = callList(std::nullopt);
    const QString token =
        json::parseObject(first.value_or(QByteArray("{}"))).value(QStringLiteral("sessionToken")).toString();
    if (token.isEmpty()) {
        state.SkipWithError("the first list opened no session");
        return;
    }
    std::vector<double> listTimes, changedTimes;
    const auto timeList = [&](std::vector<double>& into) {
        const auto start = SteadyClock::now();
        const std::optional<QByteArray> response = callList(token);
        into.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
        if (!response || !response->contains("\"payload\""))
            state.SkipWithError("a listing was refused");
    };
    for (int i = 0; i < 5; ++i)
        timeList(listTimes);
    listTimes.clear();
    for (auto _ : state) {
        for (int i = 0; i < kListTrips; ++i)
            timeList(listTimes);
        for (int i = 0; i < kChangedTrips; ++i) {
            records[i].modifiedAt = records[i].modifiedAt.addSecs(1);
            stores->vaultMetadata->savePasswords({records[i]});
            timeList(changedTimes);
        }
    }
    state.counters["list_p50_us"] = percentile(listTimes, 0.5);
    state.counters["list_p99_us"] = percentile(listTimes, 0.99);
    state.counters["list_after_change_p50_us"] = percentile(changedTimes, 0.5);
    state.counters["reply_bytes"] = double(first->size());
}
BENCHMARK(BM_ListTenThousandInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// This process's resident memory in megabytes.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The host's memory after 50 lists of the 10,000-item vault, and again once it has had no call
// for the idle delay (10 s): its yardstick is the host's own idle size, measured after the vault
// was loaded and one listing served, with every freed page handed back.
void BM_MemoryGivenBackAfterFiftyLists(benchmark::State& state)
{
    ListVault vault;
    const QString hostPath = vault.dir.path() + QStringLiteral("/bridge.sock");
    BridgeRpcExporter exporter(*vault.handler);
    IdleMemoryRelease idle;
    ActivityNotingRpcHandler calls(exporter, idle);
    LocalRpcServer hostServer(hostPath, calls);
    listenWithoutIdleBound(hostServer);

    double idleMb = 0, afterListsMb = 0, afterIdleMb = 0;
    QString failure;
    for (auto _ : state) {
        QEventLoop loop;
        QString token;
        std::atomic<int> phase{0};
        std::thread client([&] {
            bool firstDone = false;
            try {
                BridgeRpcClient host(hostPath);
                const auto first = host.call(Method::list, BridgeCoder::encode(listRequest(std::nullopt)));
                token = json::parseObject(first.response.value_or(QByteArray("{}")))
                            .value(QStringLiteral("sessionToken"))
                            .toString();
                if (token.isEmpty())
                    failure = QStringLiteral("the first list opened no session");
                firstDone = true;
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                while (phase.load() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                for (int i = 0; i < 50 && failure.isEmpty(); ++i) {
                    const auto result = host.call(Method::list, BridgeCoder::encode(listRequest(token)));
                    if (!result.response || !result.response->contains("\"payload\""))
                        failure = QStringLiteral("a listing was refused");
                }
            } catch (const Error& error) {
                // Reported as the benchmark's error; both waits of the main thread still end.
                failure = error.message();
                if (!firstDone)
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                while (phase.load() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        ProcessMemory::giveBackFreedMemory();
        idleMb = residentMegabytes();
        phase.store(1);
        loop.exec();
        client.join();
        afterListsMb = residentMegabytes();
        QTimer::singleShot(IdleMemoryRelease::kDefaultDelay + std::chrono::milliseconds(500), &loop, &QEventLoop::quit);
        loop.exec();
        afterIdleMb = residentMegabytes();
    }
    if (!failure.isEmpty())
        state.SkipWithError(failure.toStdString().c_str());
    state.counters["idle_mb"] = idleMb;
    state.counters["after_50_lists_mb"] = afterListsMb;
    state.counters["after_idle_delay_mb"] = afterIdleMb;
    state.counters["after_lists_over_idle"] = afterListsMb / idleMb;
    state.counters["after_idle_delay_over_idle"] = afterIdleMb / idleMb;
}
BENCHMARK(BM_MemoryGivenBackAfterFiftyLists)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
