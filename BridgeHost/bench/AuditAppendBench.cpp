// The cost of one audit append (the log's lock, the key and anchor from the keychain, the tail
// read, the HMAC, one write, the anchor's synced commit to the keychain, and the log's own
// fdatasync every 3 KiB) beside its yardstick: a bare write and fdatasync of the same line to a
// file of the same kind. Target: at most 2x.
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "platform/Paths.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrow;

namespace {

BridgeAuditRecord typicalRecord()
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.itemName = QStringLiteral("Work/API/GitHub token");
    record.approvedBy = QStringLiteral("session");
    record.timestamp = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    record.caller = CallerIdentity{
        4242, QStringLiteral("kestrow"), {}, {}, {}, ParentProcessInfo{4200, QStringLiteral("zsh"), {}}, std::nullopt};
    record.requestedCommand = QStringLiteral("exec");
    record.fullCommand = QStringLiteral("kestrow exec -- make deploy");
    return record;
}

// A logger over a keychain of its own in a fresh home, its key and anchor already made, so
// that no timing includes them.
struct PreparedLogger {
    QTemporaryDir home;
    Paths paths = Paths::forHome(home.path());
    SqliteKeychain keychain{paths, [] {
                                SqliteKeychain::Options options;
                                options.secretService = nullptr;
                                return options;
                            }()};
    BridgeAuditLogger logger{BridgeAuditLogger::defaultFilePath(paths), keychain};

    PreparedLogger() { logger.record(typicalRecord()); }
};

// The very line an append writes.
QByteArray typicalLine()
{
    const AuditEntry entry{AuditEntry::kCurrentVersion, typicalRecord(), QString(64, QLatin1Char('a')),
                           QString(64, QLatin1Char('b'))};
    return entry.toLine() + '\n';
}

void BM_AuditAppend(benchmark::State& state)
{
    PreparedLogger prepared;
    const BridgeAuditRecord record = typicalRecord();
    for (auto _ : state)
        prepared.logger.record(record);
}
BENCHMARK(BM_AuditAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareWriteAndFdatasyncOfTheSameLine(benchmark::State& state)
{
    QTemporaryDir home;
    const Paths paths = Paths::forHome(home.path());
    const QByteArray line = typicalLine();
    const QString path = BridgeAuditLogger::defaultFilePath(paths);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    for (auto _ : state) {
        if (::write(fd, line.constData(), size_t(line.size())) != line.size() || ::fdatasync(fd) != 0)
            state.SkipWithError("write failed");
    }
    ::close(fd);
}
BENCHMARK(BM_BareWriteAndFdatasyncOfTheSameLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two side by side, alternating, so a shared machine's changing load falls on both alike:
// p50 and mean of each and their ratios as counters (microseconds).
void BM_AuditAppendVersusBareWrite(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    PreparedLogger prepared;
    QTemporaryDir bareHome;
    const BridgeAuditRecord record = typicalRecord();
    const QByteArray line = typicalLine();
    const int fd = ::open(QFile::encodeName(bareHome.path() + QStringLiteral("/bare.log")).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    constexpr int kRounds = 400;
    std::vector<double> appendTimes, bareTimes;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool appendTurn = (round + turn) % 2 == 0;
                const auto start = Clock::now();
                if (appendTurn) {
                    prepared.logger.record(record);
                } else if (::write(fd, line.constData(), size_t(line.size())) != line.size() || ::fdatasync(fd) != 0) {
                    state.SkipWithError("write failed");
                    return;
                }
                (appendTurn ? appendTimes : bareTimes)
                    .push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
    }
    ::close(fd);
    const double append50 = bench::percentile(appendTimes, 0.50), bare50 = bench::percentile(bareTimes, 0.50);
    state.counters["append_p50_us"] = append50;
    state.counters["bare_p50_us"] = bare50;
    state.counters["append_over_bare_p50"] = append50 / bare50;
    // The mean takes in the appends that also sync the log.
    using bench::mean;
    state.counters["append_mean_us"] = mean(appendTimes);
    state.counters["bare_mean_us"] = mean(bareTimes);
    state.counters["append_over_bare_mean"] = mean(appendTimes) / mean(bareTimes);
}
BENCHMARK(BM_AuditAppendVersusBareWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
