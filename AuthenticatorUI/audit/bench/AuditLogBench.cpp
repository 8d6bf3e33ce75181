// The audit log screen, beside its yardstick measured in the same run:
//   opening a 100,000-line log showing its newest 100 entries  vs reading the file and splitting
//   it into lines alone (target: at most 2x). The open is measured twice: without a verifier, and
//   with the host's chain verification, which the screen runs on every load. Both decode every
//   line and check the chain on a worker thread after the first page; `settled_ms` is the time
//   until that pass has ended, for the record.
#include "AuthenticatorUI/audit/AuditLogViewModel.h"

#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "platform/Files.h"
#include "platform/MemoryKeychain.h"
#include "platform/bench/Sampling.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

using namespace kestrow;

namespace {

constexpr int kLines = 100'000;

// The worker hands its pass back through the event loop, so the benchmark runs one.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "AuthenticatorUIAudit_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A log of 100,000 chained lines as the host writes them, with callers on most.
struct BenchLog {
    QTemporaryDir dir;
    MemoryKeychain keychain;
    QString path = dir.filePath(QStringLiteral("bridge_audit.log"));

    BenchLog()
    {
        const QByteArray key = BridgeAuditLogger::loadOrCreateHMACKey(keychain);
        const QDateTime start(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc());
        QByteArray bytes;
        std::optional<QString> previous;
        for (int n = 0; n < kLines; ++n) {
            AuditEntry entry;
            entry.record.command = n % 3 ? BridgeRequestType::getPassword : BridgeRequestType::getOTP;
            entry.record.itemId =
                QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC9%1").arg(n % 10'000, 4, 10, QLatin1Char('0'));
            entry.record.itemName = QStringLiteral("item %1").arg(n % 10'000);
            entry.record.approvedBy = QStringLiteral("session");
            entry.record.timestamp = start.addSecs(60LL * n);
            if (n % 4)
                entry.record.caller = CallerIdentity{5000 + n % 97,
                                                     QStringLiteral("kestrow"),
                                                     std::nullopt,
                                                     {},
                                                     {},
                                                     ParentProcessInfo{4001, QStringLiteral("zsh"), std::nullopt},
                                                     {}};
            entry.previousHash = previous;
            entry.entryHash = BridgeAuditLogger::computeEntryHash(entry.record, previous, key);
            previous = entry.entryHash;
            bytes += entry.toLine();
            bytes += '\n';
        }
        files::writeFileAtomically(path, bytes);
    }
};

BenchLog& benchLog()
{
    static BenchLog log;
    return log;
}

// The yardstick: the file read whole and split at every line feed, nothing decoded.
qsizetype readAndSplit(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    qsizetype lines = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line(bytes.constData() + start, end - start);
        benchmark::DoNotOptimize(line.data());
        lines += line.isEmpty() ? 0 : 1;
        start = end + 1;
    }
    return lines;
}

void run(benchmark::State& state, bool verify)
{
    application();
    BenchLog& log = benchLog();
    BridgeAuditLogger logger(log.path, log.keychain);
    AuditLogViewModel::ChainVerifier verifier;
    if (verify)
        verifier = [&logger] {
            const AuditVerification found = logger.verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        };
    std::vector<double> open;
    std::vector<double> settled;
    std::vector<double> yardstick;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const qsizetype lines = readAndSplit(log.path);
        yardstick.push_back(elapsedMs(timer));
        if (lines != kLines)
            state.SkipWithError("the yardstick did not split every line");

        AuditLogViewModel model({log.path}, std::nullopt, verifier);
        timer.restart();
        model.reload();
        const QVariantList rows = model.rows();
        open.push_back(elapsedMs(timer));
        if (rows.size() != 100 || model.entryCount() != kLines)
            state.SkipWithError("the screen did not show the newest 100 of every entry");
        while (model.checking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        settled.push_back(elapsedMs(timer));
        if (model.entries().size() != kLines)
            state.SkipWithError("the whole pass did not decode every entry");
    }
    const double openMs = bench::percentile(open, 0.5);
    const double yardstickMs = bench::percentile(yardstick, 0.5);
    state.counters["open_ms"] = openMs;
    state.counters["read_and_split_ms"] = yardstickMs;
    state.counters["settled_ms"] = bench::percentile(settled, 0.5);
    state.counters["ratio"] = yardstickMs > 0 ? openMs / yardstickMs : 0;
}

void BM_AuditLog_Open100000LinesVsReadAndSplit(benchmark::State& state)
{
    run(state, false);
}
void BM_AuditLog_Open100000LinesWithChainCheckVsReadAndSplit(benchmark::State& state)
{
    run(state, true);
}

BENCHMARK(BM_AuditLog_Open100000LinesVsReadAndSplit)->Unit(benchmark::kMillisecond)->Iterations(bench::trips(5));
BENCHMARK(BM_AuditLog_Open100000LinesWithChainCheckVsReadAndSplit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::trips(5));

} // namespace
