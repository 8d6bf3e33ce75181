// `kestrow audit verify` of a log of 1,000,000 lines beside its yardstick: `sha256sum` of the
// same file, run as a process as a user would run it. Target: at most 2x. The two alternate, so
// a shared machine's changing load falls on both alike; the ratio of their medians is a counter.
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "platform/Paths.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/Sampling.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace kestrow;

namespace {

// A million lines (about half a gigabyte); the smoke pass, in the sanitized build, only checks
// that the benchmark still runs, on a log a hundredth of that.
qint64 lineCount()
{
    return bench::smokePass() ? 10'000 : 1'000'000;
}

BridgeAuditRecord typicalRecord(qint64 second)
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.itemName = QStringLiteral("Work/API/GitHub token");
    record.approvedBy = QStringLiteral("session");
    record.timestamp = QDateTime::fromSecsSinceEpoch(1767225600 + second, Qt::UTC);
    record.caller = CallerIdentity{
        4242, QStringLiteral("kestrow"), {}, {}, {}, ParentProcessInfo{4200, QStringLiteral("zsh"), {}}, std::nullopt};
    record.requestedCommand = QStringLiteral("exec");
    record.fullCommand = QStringLiteral("kestrow exec -- make deploy");
    return record;
}

// A home whose log holds lineCount() lines of the chain its keychain's key signs, then one real
// append, which takes them in and stores the anchor and the head: a log that verifies.
struct LongLog {
    QTemporaryDir home;
    Paths paths = Paths::forHome(home.path());
    SqliteKeychain keychain{paths, [] {
                                SqliteKeychain::Options options;
                                options.secretService = nullptr;
                                return options;
                            }()};
    BridgeAuditLogger logger{BridgeAuditLogger::defaultFilePath(paths), keychain};

    LongLog()
    {
        const QByteArray key = BridgeAuditLogger::loadOrCreateHMACKey(keychain);
        QDir().mkpath(QFileInfo(logger.filePath()).absolutePath());
        QFile log(logger.filePath());
        if (!log.open(QIODevice::WriteOnly))
            return;
        log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        std::optional<QString> previous;
        QByteArray chunk;
        for (qint64 i = 0, lines = lineCount(); i < lines; ++i) {
            const BridgeAuditRecord record = typicalRecord(i);
            const QString hash = BridgeAuditLogger::computeEntryHash(record, previous, key);
            chunk += AuditEntry{AuditEntry::kCurrentVersion, record, previous, hash}.toLine() + '\n';
            previous = hash;
            if (chunk.size() > (1 << 20)) {
                log.write(chunk);
                chunk.clear();
            }
        }
        log.write(chunk);
        log.close();
        logger.record(typicalRecord(lineCount()));
    }
};

void BM_AuditVerifyVersusSha256sum(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    LongLog prepared;
    const AuditVerification first = prepared.logger.verifyChain();
    if (!first.valid || first.entriesChecked != lineCount() + 1) {
        state.SkipWithError("the prepared log does not verify");
        return;
    }
    constexpr int kRounds = 5;
    std::vector<double> verifyTimes, sumTimes;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool verifyTurn = (round + turn) % 2 == 0;
                const auto start = Clock::now();
                if (verifyTurn) {
                    if (!prepared.logger.verifyChain().valid) {
                        state.SkipWithError("verification failed");
                        return;
                    }
                } else {
                    QProcess sum;
                    sum.start(QStringLiteral("sha256sum"), {prepared.logger.filePath()});
                    if (!sum.waitForFinished(600'000) || sum.exitCode() != 0) {
                        state.SkipWithError("sha256sum failed");
                        return;
                    }
                }
                (verifyTurn ? verifyTimes : sumTimes)
                    .push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
    }
    const double verify50 = bench::percentile(verifyTimes, 0.50), sum50 = bench::percentile(sumTimes, 0.50);
    state.counters["verify_p50_ms"] = verify50;
    state.counters["sha256sum_p50_ms"] = sum50;
    state.counters["verify_over_sha256sum_p50"] = verify50 / sum50;
    state.counters["log_bytes"] = double(QFileInfo(prepared.logger.filePath()).size());
}
BENCHMARK(BM_AuditVerifyVersusSha256sum)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
