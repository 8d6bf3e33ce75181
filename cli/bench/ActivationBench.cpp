// The first answer after socket activation: a `kestrow status` whose connection starts the bridge
// role, as the service manager starts it when the tool connects to its socket, over a vault of
// 10,000 items (2,000 of each kind) it has never read. Timed from the host's start to the tool's
// exit, beside its floor in the same run, taking turns with it: a program that links what the
// Kestrow executable links and makes one Secret Service lookup. Beside them, the same status
// from the host once it has answered (the tool's own round trip), so what the start adds shows.
// p50 and mean of each in milliseconds and the ratios to the floor as counters.
#include "AuthenticatorData/bench/VaultBenchFixture.h"
#include "platform/bench/Sampling.h"
#include "testing/SocketHandover.h"

#include "RealBridgeHost.h"
#include "StandInHost.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString folderFor(int i)
{
    return QStringLiteral("Team %1/Project %2").arg(i % 5).arg(i % 25);
}

// A home of its own over the real host's private bus and install tree, holding the vault and
// nothing running; its environment as the service manager gives it to the bridge role.
struct ActivationHome {
    bench::VaultBenchFixture vault{bench::VaultBenchFixture::Snapshots::published};
    QProcessEnvironment environment;
    QList<QByteArray> entries;
    std::vector<char*> pointers;
    QString socketPath;

    explicit ActivationHome(const bench::RealBridgeHost& host)
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        vault.fill(2'000, folderFor, {QStringLiteral("prod")});
        const Paths& paths = vault.paths;
        environment = host.processEnvironment();
        environment.insert(QStringLiteral("HOME"), paths.home());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), paths.dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), paths.configHome());
        const QString runtime = vault.home.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QDir().mkpath(paths.kestrowDir());
        ::chmod(QFile::encodeName(paths.kestrowDir()).constData(), 0700);
        socketPath = paths.kestrowDir() + QStringLiteral("/bridge.sock");
        for (const QString& entry : environment.toStringList())
            entries.append(entry.toLocal8Bit());
        for (QByteArray& entry : entries)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
    }
    char** cEnvironment() { return pointers.data(); }
};

// One bridge role started on a fresh socket the way the service manager starts it; ended (and
// its socket removed) when destroyed.
class ActivatedHost {
public:
    ActivatedHost(ActivationHome& home, const QString& executable) : m_path(home.socketPath)
    {
        QFile::remove(m_path);
        const int socket = testing::listeningSocket(m_path, 64);
        if (socket < 0)
            return;
        QProcessEnvironment environment = home.environment;
        environment.insert(QStringLiteral("KESTROW_ROLE"), QStringLiteral("bridge"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        testing::startWithHandedOverSocket(m_process, environment, executable, QStringLiteral("Bridge"), socket);
        m_process.waitForStarted(10'000);
        ::close(socket);
    }
    ~ActivatedHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5'000)) {
                m_process.kill();
                m_process.waitForFinished(5'000);
            }
        }
        QFile::remove(m_path);
    }
    ActivatedHost(const ActivatedHost&) = delete;
    ActivatedHost& operator=(const ActivatedHost&) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QString m_path;
    QProcess m_process;
};

void BM_FirstStatusAfterActivationVersusFloor(benchmark::State& state)
{
    // A status needs no CLI session: the private session and the install tree are enough.
    bench::RealBridgeHost* realHost = bench::realHostSlot().session;
    if (!realHost) {
        state.SkipWithError(
            ("the private session is not ready: " + bench::realHostSlot().failure.toStdString()).c_str());
        return;
    }
    ActivationHome home(*realHost);
    const std::vector<std::string> status{realHost->tool().toStdString(), "status"};
    const std::vector<std::string> floorProgram{KESTROW_SECRET_LOOKUP_FLOOR_PATH};
    // The floor's item, stored once; every timed run of the floor finds it.
    if (!bench::spawn({KESTROW_SECRET_LOOKUP_FLOOR_PATH, "--store"}, home.cEnvironment(), "/dev/null").ok) {
        state.SkipWithError("the floor could not store its item in the Secret Service");
        return;
    }
    const int rounds = bench::trips(30);
    std::vector<double> firstTimes, warmTimes, floorTimes;
    std::int64_t failures = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((round + turn) % 2 != 0) {
                    const bench::Run floor = bench::spawn(floorProgram, home.cEnvironment(), "/dev/null");
                    failures += floor.ok ? 0 : 1;
                    floorTimes.push_back(floor.wallMs);
                    continue;
                }
                const auto start = Clock::now();
                ActivatedHost host(home, realHost->executable());
                const bench::Run first = bench::spawn(status, home.cEnvironment(), "/dev/null");
                firstTimes.push_back(millisecondsSince(start));
                const bench::Run warm = bench::spawn(status, home.cEnvironment(), "/dev/null");
                warmTimes.push_back(warm.wallMs);
                failures += (first.ok ? 0 : 1) + (warm.ok ? 0 : 1) + (host.running() ? 0 : 1);
            }
        }
    }
    using bench::mean;
    using bench::percentile;
    const double floor50 = percentile(floorTimes, 0.5);
    state.counters["first_status_p50_ms"] = percentile(firstTimes, 0.5);
    state.counters["warm_status_p50_ms"] = percentile(warmTimes, 0.5);
    state.counters["floor_p50_ms"] = floor50;
    state.counters["first_over_floor_p50"] = percentile(firstTimes, 0.5) / floor50;
    state.counters["first_status_mean_ms"] = mean(firstTimes);
    state.counters["floor_mean_ms"] = mean(floorTimes);
    state.counters["first_over_floor_mean"] = mean(firstTimes) / mean(floorTimes);
    state.counters["first_minus_warm_p50_ms"] = percentile(firstTimes, 0.5) - percentile(warmTimes, 0.5);
    state.counters["items"] = double(home.vault.repository->totalItemCount());
    state.counters["failures"] = double(failures);
}
BENCHMARK(BM_FirstStatusAfterActivationVersusFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
