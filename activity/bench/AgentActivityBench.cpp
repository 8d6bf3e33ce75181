// The Access Center's activity load, beside its yardstick measured in the same run:
//   loading a 100,000-line command history and running the findings detector over it for five
//   grants  vs  reading the file and splitting it into lines alone (target: at most 2x).
// The lines are what hooks and the process monitor write: hook reports with tool-use ids and
// process captures with terminals and argument vectors, some with options that get redacted.
#include "activity/AgentCommandFindingDetector.h"
#include "activity/AgentCommandHistoryStore.h"
#include "platform/Files.h"
#include "activity/bench/ReadAndSplit.h"
#include "platform/bench/Sampling.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace kestrow;

namespace {

constexpr int kLines = 100'000;
constexpr int kGrants = 5;

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The page faults this process has taken so far: a first touch of fresh memory costs a fault,
// and on a virtual machine a fault costs much of what a load does.
double pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt + usage.ru_majflt);
}

QString scopeOf(int grant)
{
    return QStringLiteral("tty:/dev/pts/%1:sid:%2").arg(grant).arg(4000 + grant);
}

struct BenchHistory {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("agent-command-history.jsonl"));
    QList<AgentJITGrant> grants;

    BenchHistory()
    {
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1772366400, Qt::UTC);
        for (int g = 0; g < kGrants; ++g) {
            AgentJITGrant grant;
            grant.id = QUuid::createUuid();
            grant.agentName = QStringLiteral("claude");
            grant.callerFingerprint.processName = QStringLiteral("claude");
            grant.callerFingerprint.sessionScope = scopeOf(g);
            grant.callerFingerprint.workingDirectory = QStringLiteral("/home/dev/src/project-%1").arg(g);
            grant.createdAt = start;
            grant.expiresAt = start.addSecs(kLines / 2);
            grants.append(grant);
        }
        QByteArray bytes;
        for (int n = 0; n < kLines; ++n) {
            const int g = n % kGrants;
            const QString directory = QStringLiteral("/home/dev/src/project-%1").arg(g);
            const QStringList arguments =
                n % 7 == 0 ? QStringList{"curl", "-H", "Authorization: Bearer abc", "https://api.example.com/v1/items"}
                : n % 3 == 0 ? QStringList{"npm",
                                           "run",
                                           "test",
                                           "--",
                                           "--reporter=dot",
                                           QStringLiteral("src/file-%1.test.ts").arg(n)}
                             : QStringList{"git", "status", "--short"};
            const bool hook = n % 2 == 0;
            AgentCommandEvent event = AgentCommandEvent::make(
                QUuid::createUuid(), start.addSecs(n), QStringLiteral("claude-code"),
                hook ? std::optional<QString>(QStringLiteral("session-%1").arg(g)) : std::nullopt, std::nullopt,
                std::nullopt, std::nullopt,
                hook ? std::optional<QString>(QStringLiteral("toolu_%1").arg(n)) : std::nullopt,
                hook ? std::optional<QUuid>(grants.at(g).id) : std::nullopt,
                hook ? AgentCommandCaptureSource::hook : AgentCommandCaptureSource::process, grants.at(g).expiresAt,
                directory, scopeOf(g), arguments.first(), arguments, arguments.join(u' '),
                hook ? std::optional<std::int32_t>(0) : std::nullopt);
            if (!hook) {
                event.processID = 10'000 + n;
                event.processStartTime = 900'000 + std::uint64_t(n);
            }
            bytes += event.toLine();
            bytes += '\n';
        }
        files::writeFileAtomically(path, bytes);
    }
};

void BM_AgentActivity_Load100000LinesAndDetectVsReadAndSplit(benchmark::State& state)
{
    // Made here rather than as a static, so its 50 MB file is removed when the run ends.
    BenchHistory history;
    const AgentCommandHistoryStore store(history.path);
    std::vector<double> measured;
    std::vector<double> yardstick;
    std::vector<double> loadOnly;
    std::vector<double> measuredFaults;
    std::vector<double> yardstickFaults;
    for (auto _ : state) {
        double faults = pageFaults();
        QElapsedTimer timer;
        timer.start();
        const qsizetype lines = bench::readAndSplit(history.path);
        yardstick.push_back(elapsedMs(timer));
        yardstickFaults.push_back(pageFaults() - faults);
        if (lines != kLines)
            state.SkipWithError("the yardstick did not split every line");

        faults = pageFaults();
        timer.restart();
        const AgentCommandHistoryLoad load = store.loadEvents();
        loadOnly.push_back(elapsedMs(timer));
        const QList<AgentCommandFinding> findings =
            AgentCommandFindingDetector::detectFindings(history.grants, load.events, {}, {});
        measured.push_back(elapsedMs(timer));
        measuredFaults.push_back(pageFaults() - faults);
        if (load.events.size() != kLines || load.unreadableLineCount != 0 || findings.isEmpty())
            state.SkipWithError("the load did not read every line or found nothing");
        benchmark::DoNotOptimize(findings.constData());
    }
    const double measuredMs = bench::percentile(measured, 0.5);
    const double yardstickMs = bench::percentile(yardstick, 0.5);
    state.counters["load_and_detect_ms"] = measuredMs;
    state.counters["read_and_split_ms"] = yardstickMs;
    state.counters["load_ms"] = bench::percentile(loadOnly, 0.5);
    state.counters["load_and_detect_faults"] = bench::percentile(measuredFaults, 0.5);
    state.counters["read_and_split_faults"] = bench::percentile(yardstickFaults, 0.5);
    state.counters["ratio"] = yardstickMs > 0 ? measuredMs / yardstickMs : 0;
}

BENCHMARK(BM_AgentActivity_Load100000LinesAndDetectVsReadAndSplit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::trips(5));

} // namespace
