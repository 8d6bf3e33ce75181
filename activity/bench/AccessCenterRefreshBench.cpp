// One Access Center refresh off the GUI thread, beside its yardstick measured in the same run:
//   a first refresh over 30 days of audit log (100,000 lines) and a grant file of 1,000 grants
//   (the grants loaded, the newest 200 audit records chosen, the findings detected and the
//   insight figures computed)  vs  reading both files and splitting them into lines alone
//   (target: at most 2x).
#include "activity/AccessCenterAuditReader.h"
#include "activity/AccessCenterSnapshotLoader.h"
#include "activity/AccessInsightSummary.h"
#include "activity/AgentCommandFindingDetector.h"
#include "bridge/AgentJITGrantStore.h"
#include "platform/Files.h"
#include "activity/bench/ReadAndSplit.h"
#include "platform/bench/Sampling.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kestrow;

namespace {

constexpr int kAuditLines = 100'000;
constexpr int kGrants = 1'000;
// Fixed rather than read from the clock, so grant expiry and the 30-day window come out the same
// on every run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1774008000, Qt::UTC);

// Taken from nanoseconds because QElapsedTimer::elapsed() would round to whole milliseconds.
double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The input files, in a temporary directory that is removed with this object. dir must stay the
// first member, since the path initialisers below call it. Only the grant file and the audit log
// are written; the other two paths name files that are never created.
struct BenchFiles {
    QTemporaryDir dir;
    QString grants = dir.filePath(QStringLiteral("agent-jit-grants.json"));
    QString audit = dir.filePath(QStringLiteral("bridge_audit.log"));
    QString commands = dir.filePath(QStringLiteral("agent-command-history.jsonl"));
    QString files = dir.filePath(QStringLiteral("agent-file-activity.jsonl"));
    // Filled by the grant loop and read by the audit loop, so the grants must be made first.
    QList<QUuid> grantIDs;

    BenchFiles()
    {
        QJsonArray array;
        for (int g = 0; g < kGrants; ++g) {
            AgentJITGrant grant;
            grant.id = QUuid::createUuid();
            grantIDs.append(grant.id);
            grant.agentName = g % 2 ? QStringLiteral("codex") : QStringLiteral("claude-code");
            grant.callerFingerprint.processName = grant.agentName;
            grant.callerFingerprint.workingDirectory = QStringLiteral("/home/dev/src/project-%1").arg(g % 40);
            grant.folderScope = g % 5 ? AgentJITFolderScope::folder(QStringLiteral("Team/Service-%1").arg(g % 25))
                                      : AgentJITFolderScope::root();
            grant.capabilities = {AgentJITCapability::exec};
            // Grants start 30 minutes apart and last an hour: the first starts 1,800,000 s (almost
            // 21 days) before kNow, g = 998 expires exactly at kNow, and g = 999 runs from 30
            // minutes before it to 30 minutes after.
            grant.createdAt = kNow.addSecs(-3600LL * (kGrants - g) / 2);
            grant.expiresAt = grant.createdAt.addSecs(3600);
            if (g % 3 == 0)
                grant.lastUsedAt = grant.createdAt.addSecs(60);
            // The four padded digits complete a 36-character UUID. The audit loop builds its item
            // ids the same way, so both files speak of the same 300 items. As 300 is a multiple of
            // 25, an item always has the same folder.
            grant.requestedItems = {
                {QStringLiteral("password"),
                 QStringLiteral("6F9619FF-8B86-4011-B42D-00C04FC9%1").arg(g % 300, 4, 10, QLatin1Char('0')),
                 QStringLiteral("db-%1").arg(g % 300), QStringLiteral("Team/Service-%1").arg(g % 25)}};
            grant.approvedBy = QStringLiteral("biometric");
            array.append(grant.toJson());
        }
        files::writeFileAtomically(grants, QJsonDocument(array).toJson(QJsonDocument::Indented));

        QByteArray bytes;
        // Starting 29 days back with a line every 25 s, the last line (n = 99,999) falls 2,499,975
        // s after the start, 5,625 s before kNow. So every record lies inside the 30 days and the
        // file runs from oldest to newest.
        const QDateTime start = kNow.addSecs(-29LL * 86'400);
        for (int n = 0; n < kAuditLines; ++n) {
            BridgeAuditRecord record;
            record.command = n % 9 == 0 ? BridgeRequestType::list : BridgeRequestType::getPassword;
            record.itemId = QStringLiteral("6F9619FF-8B86-4011-B42D-00C04FC9%1").arg(n % 300, 4, 10, QLatin1Char('0'));
            record.itemName = QStringLiteral("db-%1").arg(n % 300);
            record.approvedBy = n % 4 ? QStringLiteral("jit") : QStringLiteral("session");
            record.timestamp = start.addSecs(qint64(n) * 25);
            // The same test as for approvedBy, so exactly the "jit" records carry a grant id.
            // Since 1,000 is a multiple of 4, grants whose index is a multiple of 4 are never
            // named in the log.
            if (n % 4)
                record.agentJITGrantID = grantIDs.at(n % kGrants);
            record.caller = CallerIdentity{5000 + n % 100,
                                           QStringLiteral("kestrow"),
                                           std::nullopt,
                                           {},
                                           {},
                                           ParentProcessInfo{4001, QStringLiteral("zsh"), std::nullopt},
                                           {}};
            record.fullCommand = QStringLiteral("kestrow exec --item db-%1 -- ./deploy.sh").arg(n % 300);
            // The envelope is put together by hand around the record, with filler of hash length
            // in place of computed hashes. A slash occurs only inside strings in JSON, so
            // replacing each one keeps the line valid.
            bytes += R"({"entryHash":")" + QByteArray(64, 'a') + R"(","previousHash":")" + QByteArray(64, 'b') +
                     R"(","record":)" + record.canonicalJson().replace("/", "\\/") + R"(,"version":10})" + '\n';
        }
        files::writeFileAtomically(audit, bytes);
    }
};

// Wires the loader to the real grant store, audit reader and findings detector, and gives it empty
// results for everything else, so the time measured is spent on the two files written. The lambdas
// hold their own copies of the store pointer and the audit path.
AccessCenterSnapshotLoader::Dependencies dependencies(const BenchFiles& files,
                                                      std::shared_ptr<AgentJITGrantStore> store)
{
    AccessCenterSnapshotLoader::Dependencies d;
    d.loadGrants = [store](const QDateTime& now) { return store->loadGrantsRevokingClosedSessions(now); };
    d.loadHumanSessions = [] { return QList<DirectCLISession>{}; };
    d.loadCommandEvents = [] { return AgentActivityLoad<AgentCommandEvent>{}; };
    d.commandEventsFilePath = files.commands;
    d.processEvents = [](const auto&, const auto&) { return QList<AgentCommandEvent>{}; };
    d.recordCommandEvent = [](const auto&) {};
    d.loadFileActivityEvents = [] { return AgentActivityLoad<AgentFileActivityEvent>{}; };
    d.fileActivityFilePath = files.files;
    // The cap of 200 is repeated in the benchmark's check of the snapshot; change both together.
    d.loadAuditRecords = [path = files.audit](const QDateTime& since) {
        return AccessCenterAuditReader::newestRecords(path, 200, since);
    };
    d.auditFilePath = files.audit;
    d.loadKnownVaultItems = [] { return QList<AgentJITGrantItemReference>{}; };
    d.makeFindings = [](const auto& g, const auto& c, const auto& f, const auto& a) {
        return AgentCommandFindingDetector::detectFindings(g, c, f, a);
    };
    return d;
}

void BM_AccessCenter_RefreshWith100000AuditLinesAnd1000GrantsVsReadAndSplit(benchmark::State& state)
{
    const BenchFiles files;
    // Every session is reported as unknown, without looking at real terminals. The check in the
    // loop expects all 1,000 grants to come back.
    auto store = std::make_shared<AgentJITGrantStore>(
        files.grants, [](const auto&, auto) { return TerminalSessionLiveness::unknown; });
    std::vector<double> measured;
    std::vector<double> yardstick;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Runs before the refresh in each pass, so both are timed under the same conditions and
        // neither includes making the files.
        const qsizetype lines = bench::readAndSplit(files.grants) + bench::readAndSplit(files.audit);
        yardstick.push_back(elapsedMs(timer));
        // Compared with "less than" because the sum also counts the lines of the indented grant
        // file.
        if (lines < kAuditLines)
            state.SkipWithError("the yardstick did not split every line");

        // A first refresh: a loader with no cache yet, as when the window opens.
        timer.restart();
        AccessCenterSnapshotLoader loader(dependencies(files, store));
        const AccessCenterRefreshSnapshot snapshot = loader.loadSnapshot(true, kNow);
        // UTC keeps the day boundaries independent of the machine's time zone.
        const AccessInsightSummary summary =
            AccessInsightSummary::compute(snapshot.grants, snapshot.humanSessions, snapshot.auditRecords,
                                          snapshot.knownVaultItems, false, std::nullopt, kNow, 14, QTimeZone::utc());
        measured.push_back(elapsedMs(timer));
        // The summary sees only the 200 records that were loaded, all of them within 30 days, so
        // its total is 200 and not 100,000.
        if (snapshot.grants.size() != kGrants || snapshot.auditRecords.size() != 200 || summary.totalLast30Days != 200)
            state.SkipWithError("the refresh did not load what the files hold");
        benchmark::DoNotOptimize(summary.dailyCounts.constData());
    }
    // Medians, so that one slow pass does not move the ratio.
    const double measuredMs = bench::percentile(measured, 0.5);
    const double yardstickMs = bench::percentile(yardstick, 0.5);
    state.counters["refresh_ms"] = measuredMs;
    state.counters["read_and_split_ms"] = yardstickMs;
    state.counters["ratio"] = yardstickMs > 0 ? measuredMs / yardstickMs : 0;
}

// Each iteration times both halves, so the library's own time covers yardstick and refresh
// together; the counters tell them apart.
BENCHMARK(BM_AccessCenter_RefreshWith100000AuditLinesAnd1000GrantsVsReadAndSplit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::trips(5));

} // namespace
