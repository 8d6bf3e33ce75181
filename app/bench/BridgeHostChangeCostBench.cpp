// What one change and one list cost through the bridge host as the installed bridge role composes
// it (BridgeHostRuntime with every provider installed, the SQLite keychain, the audit log), from
// the tool's frame sent over the host's socket to its reply, with 100, 10,000 and 100,000
// passwords stored, beside a floor measured in the same run, taking turns with it so a shared
// machine's load falls on both alike:
//   an add, an update (a rename found by name) and a delete (found by name) of one password, a
//   list of every item, and an add made just after another writer (its own keychain connection,
//   repository and snapshot, as the window holds them) added a password and its notice reached
//   the host
//       vs one row inserted into a table of the keychain's own `items` schema (WAL,
//          synchronous=FULL) plus one AES-256-GCM seal of it: a floor that does not grow with
//          the vault
//   a list, also
//       vs a scan of as many rows of that table with an AES-256-GCM open of each
// Each prints the p50, min and max of both sides in milliseconds and their ratio as counters, the
// CPU time the host spent on each timed request, all its threads and the answering thread alone,
// and the floor's own CPU time (p50, so a noisy disk that swings the times still shows what the
// host's work costs), the host process's
// resident memory per stored item, loaded and idle, above what it held before the
// host loaded, and how long the first request (the one that loads the vault) took.
// The host answers on the main thread, the tool's calls come from a thread of their own. The
// tool works in a CLI session, as the installed tool does: the first change is approved and
// opens it, and every later request carries the session's token, so no round asks or opens a
// session again.
#include "app/bench/AppBenchApplication.h"
#include "app/bench/VaultHomeFill.h"
#include "app/composition/BridgeHostRuntime.h"

#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/approval/BridgeApprover.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeRpcExporter.h"
#include "core/JsonDecoding.h"
#include "core/PasswordItem.h"
#include "platform/Crypto.h"
#include "platform/LocalRpcServer.h"
#include "platform/ProcessMemory.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/BenchSupport.h"
#include "platform/bench/Sampling.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrow;

namespace {

using Clock = std::chrono::steady_clock;
using T = BridgeRequestType;
// The tool's terminal session: this process's own session, whose leader lives while the
// benchmark runs, so a session opened for it stays usable.
const QString kScope = QStringLiteral("tty:/dev/pts/3:sid:%1").arg(::getsid(0));

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMilliseconds(clockid_t clock)
{
    timespec at{};
    ::clock_gettime(clock, &at);
    return double(at.tv_sec) * 1e3 + double(at.tv_nsec) / 1e6;
}

// The CPU time the process spends beside the calling thread's own while `work` runs: on the tool's
// thread, the host's CPU time for one request, whichever of its threads spent it.
template <typename Work>
double othersCpuMilliseconds(Work&& work)
{
    const double process = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    const double own = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
    work();
    return (cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - own);
}

double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(::sysconf(_SC_PAGESIZE));
}

// Turns a `perf record --delay=-1 --control=fifo:<ctl>,<ack>` on and off around the measured
// rounds, when KESTROW_BENCH_PERF_CTL and KESTROW_BENCH_PERF_ACK name its fifos, so a profile
// holds the host's answers and not the vault's filling.
void perfControl(const char* command)
{
    const QString control = qEnvironmentVariable("KESTROW_BENCH_PERF_CTL");
    const QString ack = qEnvironmentVariable("KESTROW_BENCH_PERF_ACK");
    if (control.isEmpty() || ack.isEmpty())
        return;
    QFile out(control);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(command);
    out.close();
    QFile in(ack);
    if (in.open(QIODevice::ReadOnly))
        in.readLine();
}

class AlwaysApprove final : public BridgeApprover {
public:
    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion, Completion completion) override
    {
        completion(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
        return nullptr;
    }
};

QString nameOf(int i)
{
    return QStringLiteral("service-%1").arg((i * 7919) % 1'000'003, 7, 10, QLatin1Char('0'));
}

void fill(const Paths& paths, const std::shared_ptr<Keychain>& keychain, int count)
{
    bench::fillVaultHome(paths, keychain, count, nameOf);
}

// The floor: a table of the keychain's own `items` schema, WAL and synchronous=FULL, each row's
// value sealed with AES-256-GCM as the keychain seals it.
struct Floor {
    QTemporaryDir directory{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* scan = nullptr;
    QByteArray key = crypto::randomBytes(crypto::kSymmetricKeyLength);
    QByteArray plaintext = QByteArray(400, 'r');
    int next = 0;

    explicit Floor(int rows)
    {
        sqlite3_open(QFile::encodeName(directory.filePath(QStringLiteral("floor.sqlite3"))).constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE items (id INTEGER PRIMARY KEY, service TEXT NOT NULL, account TEXT NOT NULL,"
                     " access_group TEXT NOT NULL, synchronizable INTEGER NOT NULL, keychain INTEGER NOT NULL,"
                     " accessible INTEGER NOT NULL, value BLOB NOT NULL,"
                     " UNIQUE (service, account, keychain, synchronizable, access_group)) STRICT;"
                     "CREATE INDEX items_by_copy ON items (service, synchronizable, keychain);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO items (service, account, access_group, synchronizable, keychain, accessible,"
                           " value) VALUES ('com.kestrow.vault', ?1, '', 0, 0, 1, ?2)",
                           -1, &insert, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT account, value FROM items WHERE service = 'com.kestrow.vault'"
                           " AND synchronizable = 0 AND keychain = 0",
                           -1, &scan, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i)
            write(account());
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Floor()
    {
        sqlite3_finalize(insert);
        sqlite3_finalize(scan);
        sqlite3_close(db);
    }
    QByteArray account()
    {
        return "password-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + QByteArray::number(next++);
    }
    void write(const QByteArray& account)
    {
        const QByteArray value = crypto::aesGcmSeal(key, plaintext, account).combined();
        sqlite3_bind_text(insert, 1, account.constData(), int(account.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, value.constData(), int(value.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    void insertOne()
    {
        const QByteArray name = account();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        write(name);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    qsizetype scanAndOpen()
    {
        qsizetype opened = 0;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        while (sqlite3_step(scan) == SQLITE_ROW) {
            const QByteArray account(static_cast<const char*>(sqlite3_column_blob(scan, 0)),
                                     sqlite3_column_bytes(scan, 0));
            const QByteArray value(static_cast<const char*>(sqlite3_column_blob(scan, 1)),
                                   sqlite3_column_bytes(scan, 1));
            opened += crypto::aesGcmOpen(key, *crypto::SealedBox::fromCombined(value), account).size() > 0 ? 1 : 0;
        }
        sqlite3_reset(scan);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return opened;
    }
};

BridgeRequest request(T type, const QString& query, std::optional<QByteArray> body,
                      const std::optional<QString>& sessionToken)
{
    BridgeRequest r;
    r.sessionToken = sessionToken;
    r.id = QUuid::createUuid();
    r.type = type;
    r.query = query;
    r.body = std::move(body);
    r.context.isTTY = true;
    r.context.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    r.context.sessionScope = kScope;
    r.context.requestedCommand = rawValue(type);
    return r;
}

QByteArray passwordBody(const QString& name)
{
    return QStringLiteral(R"({"name":"%1","username":"bench","password":"a new password"})").arg(name).toUtf8();
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& times,
            const std::vector<double>& floorTimes, const std::string& floorName)
{
    const double p50 = bench::percentile(times, 0.50), floor50 = bench::percentile(floorTimes, 0.50);
    state.counters[name + "_p50_ms"] = p50;
    state.counters[name + "_min_ms"] = times.empty() ? 0 : *std::min_element(times.begin(), times.end());
    state.counters[name + "_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters[floorName + "_p50_ms"] = floor50;
    state.counters[floorName + "_min_ms"] =
        floorTimes.empty() ? 0 : *std::min_element(floorTimes.begin(), floorTimes.end());
    state.counters[floorName + "_max_ms"] =
        floorTimes.empty() ? 0 : *std::max_element(floorTimes.begin(), floorTimes.end());
    state.counters[name + "_over_" + floorName + "_p50"] = floor50 > 0 ? p50 / floor50 : 0;
}

enum Work { add = 0, update = 1, remove = 2, list = 3, addAfterOther = 4 };

// Another process's writer over the same home, as the window is one: a keychain connection, a
// repository and a snapshot store of its own. Used on the host's thread, untimed.
struct OtherWriter {
    VaultChangeNotificationCenter quiet;
    std::unique_ptr<VaultRepository> repository;

    explicit OtherWriter(const Paths& paths)
    {
        VaultRepository::Collaborators collaborators = VaultRepository::defaultCollaborators(
            paths, std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{}),
            std::make_shared<SettingsStore>(paths));
        collaborators.notificationCenter = &quiet;
        collaborators.postExternalChange = {};
        repository = std::make_unique<VaultRepository>(std::move(collaborators));
        repository->loadVaultState();
    }
    // Catches up with the host's changes, as the window does on their notice, adds a password,
    // then hands the host the notice the session bus delivers for another process's change.
    void addOne(int round)
    {
        repository->reload();
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("elsewhere-%1").arg(round);
        item.username = QStringLiteral("window");
        item.password = "a password added elsewhere";
        item.createdAt = item.modifiedAt = QDateTime::currentDateTimeUtc();
        repository->addPassword(PasswordItem::make(std::move(item)));
        DistributedNotification notice;
        notice.name = QString::fromLatin1(VaultExternalChangeNotifier::notificationName);
        notice.object = QString::fromLatin1(VaultExternalChangeNotifier::objectIdentifier);
        Q_EMIT VaultExternalChangeNotifier::shared().externalChange(notice);
    }
};

// state.range(0): the work; state.range(1): the passwords stored.
void BM_HostChangeVersusFloor(benchmark::State& state)
{
    const auto work = Work(state.range(0));
    const int items = int(state.range(1));
    bench::guiApplication();
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX"));
    const Paths paths = Paths::forHome(home.path());
    QDir().mkpath(paths.kestrowDir());
    auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    fill(paths, keychain, items);
    Floor floor(work == list ? items : 10'000);
    ProcessMemory::giveBackFreedMemory();
    const double residentBefore = residentBytes();

    auto runtime = std::make_unique<BridgeHostRuntime>(BridgeHostRuntime::Options{
        paths, QStringLiteral("/opt/kestrow"), std::make_shared<AlwaysApprove>(), {}, keychain, [] {
            return std::optional<QString>(kScope);
        }});
    std::unique_ptr<OtherWriter> other;
    if (work == addAfterOther)
        other = std::make_unique<OtherWriter>(paths);
    BridgeRpcExporter exporter(runtime->handler());
    const QString socket = home.path() + QStringLiteral("/bench-bridge.sock");
    LocalRpcServer server(socket, exporter);
    server.listen();

    int fullRounds = items >= 100'000 ? 20 : 60;
    // A round after another writer reads the vault whole on each side, at every size.
    if (work == addAfterOther && items >= 10'000)
        fullRounds = items >= 100'000 ? 8 : 20;
    const int rounds = bench::trips(fullRounds);
    std::vector<double> times, floorTimes, scanTimes, hostCpu, answeringCpu, floorCpu;
    // The answering thread's own clock, read from the tool's thread.
    clockid_t answering{};
    pthread_getcpuclockid(pthread_self(), &answering);
    double residentLoaded = 0;
    double firstListMs = 0;
    QString failure;
    QEventLoop loop;
    // The tool's side, on a thread of its own; the host answers on this one.
    std::thread tool([&] {
        try {
            BridgeRpcClient host(socket);
            std::optional<QString> session;
            // Each call's reply is checked once it is timed: reading it is the tool's work.
            const auto call = [&](T type, const QString& query = {}, std::optional<QByteArray> body = {},
                                  std::vector<double>* timed = nullptr) {
                const QByteArray frame = BridgeCoder::encode(request(type, query, body, session));
                const auto start = Clock::now();
                BridgeRpcClient::Result result;
                const double answeringBefore = cpuMilliseconds(answering);
                const double cpu = othersCpuMilliseconds(
                    [&] { result = host.call(*KestrowBridgeXPCProtocol::methodFor(type), frame); });
                if (timed) {
                    timed->push_back(millisecondsSince(start));
                    hostCpu.push_back(cpu);
                    answeringCpu.push_back(cpuMilliseconds(answering) - answeringBefore);
                }
                const QJsonObject reply = result.response ? json::parseObject(*result.response) : QJsonObject();
                if (!result.response || reply.contains(QStringLiteral("error")))
                    throw Error(
                        QStringLiteral("%1 failed: %2")
                            .arg(rawValue(type), QString::fromUtf8(result.response.value_or("no reply").left(300))));
                if (const QJsonValue token = reply.value(QStringLiteral("sessionToken")); token.isString())
                    session = token.toString();
            };
            // The first request loads the vault (and builds the host's item indexes).
            std::vector<double> loadTimes;
            call(T::list, {}, {}, &loadTimes);
            firstListMs = loadTimes.front();
            // The approved change that opens the tool's session.
            call(T::addPassword, {}, passwordBody(QStringLiteral("bench-session")));
            if (!session)
                throw Error(QStringLiteral("the first change opened no session"));
            // Loaded and idle: what the host's idle release hands back is not the vault's.
            ProcessMemory::giveBackFreedMemory();
            residentLoaded = residentBytes();
            perfControl("enable\n");
            for (int round = 0; round < rounds; ++round) {
                const QString name = QStringLiteral("bench-%1").arg(round);
                for (int turn = 0; turn < 2; ++turn) {
                    if ((round + turn) % 2 != 0) {
                        const auto start = Clock::now();
                        const double own = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
                        floor.insertOne();
                        floorTimes.push_back(millisecondsSince(start));
                        floorCpu.push_back(cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - own);
                        if (work == list) {
                            const auto scanned = Clock::now();
                            benchmark::DoNotOptimize(floor.scanAndOpen());
                            scanTimes.push_back(millisecondsSince(scanned));
                        }
                        continue;
                    }
                    switch (work) {
                    case add:
                        call(T::addPassword, {}, passwordBody(name), &times);
                        break;
                    case update: {
                        // Renamed there and back, so every round finds its item by name.
                        const QString from = nameOf(round % 50), to = from + QStringLiteral("-renamed");
                        const bool back = (round / 50) % 2 != 0;
                        call(T::updatePassword, back ? to : from,
                             QStringLiteral(R"({"name":"%1"})").arg(back ? from : to).toUtf8(), &times);
                        break;
                    }
                    case remove:
                        // The vault keeps its size: each delete takes an item added untimed just before.
                        call(T::addPassword, {}, passwordBody(name));
                        call(T::deletePassword, name, {}, &times);
                        break;
                    case list:
                        call(T::list, {}, {}, &times);
                        break;
                    case addAfterOther:
                        QMetaObject::invokeMethod(
                            &loop, [&] { other->addOne(round); }, Qt::BlockingQueuedConnection);
                        call(T::addPassword, {}, passwordBody(name), &times);
                        break;
                    }
                }
            }
            perfControl("disable\n");
        } catch (const Error& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    for (auto _ : state)
        loop.exec();
    tool.join();
    if (!failure.isEmpty()) {
        const std::string text = failure.toStdString();
        state.SkipWithError(text.c_str());
        return;
    }
    static const char* const names[] = {"add", "update", "delete", "list", "add_after_other"};
    state.counters["items"] = double(runtime->vault().totalItemCount());
    report(state, names[work], times, floorTimes, "floor");
    if (work == list)
        report(state, "list", times, scanTimes, "scan");
    state.counters[std::string(names[work]) + "_host_cpu_p50_ms"] = bench::percentile(hostCpu, 0.50);
    state.counters[std::string(names[work]) + "_answering_cpu_p50_ms"] = bench::percentile(answeringCpu, 0.50);
    state.counters["floor_cpu_p50_ms"] = bench::percentile(floorCpu, 0.50);
    state.counters["host_kb_per_item"] = items > 0 ? (residentLoaded - residentBefore) / 1024.0 / double(items) : 0;
    state.counters["first_list_ms"] = firstListMs;
    state.counters["rounds"] = double(times.size());
}
BENCHMARK(BM_HostChangeVersusFloor)
    ->ArgsProduct({{add, update, remove, list, addAfterOther}, {100, 10'000, 100'000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
