// The vault list on a vault of 10,000 items in 200 folders, each figure beside its yardstick
// measured in the same run:
//   one search keystroke (the filter, the tree vs a plain case-insensitive substring scan
//   and the window's rows it rebuilds)         of the same names (target: p99 at most 3x)
//   expanding a folder of 1,000 items         the rows it inserts and changes (target: only its
//                                             own 1,000 and the folder row)
//   one reorder and one item move             vs one metadata merge-save of that kind (target:
//                                             at most 2x)
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/bench/VaultBenchVault.h"

#include "platform/bench/Sampling.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace kestrow;

namespace {

using bench::elapsedMs;
using bench::Vault;
using bench::vault;

void BM_VaultList_SearchKeystrokeVsPlainScan(benchmark::State& state)
{
    Vault& v = vault();
    const QStringList queries{"s", "se", "ser", "serv", "servi", "service 0", "service 04", "account", "user12", "zz"};
    // The rows the window shows, rebuilt by the keystroke as in the window.
    VaultListRows rows;
    rows.setSource(v.model.get());
    std::vector<double> model;
    std::vector<double> scan;
    int at = 0;
    for (auto _ : state) {
        const QString query = queries[at++ % queries.size()];
        QElapsedTimer timer;
        timer.start();
        v.model->setSearchText(query);
        benchmark::DoNotOptimize(rows.rowCount());
        model.push_back(elapsedMs(timer));
        timer.restart();
        int hits = 0;
        for (const QString& name : v.names)
            hits += name.contains(query, Qt::CaseInsensitive);
        benchmark::DoNotOptimize(hits);
        scan.push_back(elapsedMs(timer));
    }
    v.model->setSearchText(QString());
    const double modelP99 = bench::percentile(model, 0.99);
    const double scanP99 = bench::percentile(scan, 0.99);
    // The first keystroke after a load also folds and keys every record; the median shows the
    // keystrokes after it.
    state.counters["keystroke_p50_ms"] = bench::percentile(model, 0.5);
    state.counters["keystroke_p99_ms"] = modelP99;
    state.counters["plain_scan_p99_ms"] = scanP99;
    state.counters["ratio"] = scanP99 > 0 ? modelP99 / scanP99 : 0;
}
BENCHMARK(BM_VaultList_SearchKeystrokeVsPlainScan)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_VaultList_ExpandFolderOf1000(benchmark::State& state)
{
    Vault& v = vault();
    VaultListRows rows;
    rows.setSource(v.model.get());
    int inserted = 0;
    int changed = 0;
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) { changed += b.row() - a.row() + 1; });
    int expansions = 0;
    for (auto _ : state) {
        rows.setExpanded(QStringLiteral("folder:Big"), true);
        ++expansions;
        state.PauseTiming();
        rows.setExpanded(QStringLiteral("folder:Big"), false);
        state.ResumeTiming();
    }
    state.counters["rows_inserted_per_expand"] = expansions ? double(inserted) / expansions : 0;
    state.counters["rows_changed_per_expand"] = expansions ? double(changed) / expansions / 2 : 0;
}
BENCHMARK(BM_VaultList_ExpandFolderOf1000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_VaultList_ReorderAndMoveVsMergeSave(benchmark::State& state)
{
    Vault& v = vault();
    const QUuid id = v.repository->passwords()[500].id;
    std::vector<double> reorder;
    std::vector<double> move;
    std::vector<double> mergeSave;
    int round = 0;
    // The first merge-save after the fill stores the list a row per record, once: it is made
    // before the timing, so every timed turn meets the list as a running vault holds it.
    v.metadata->savePasswords(v.repository->passwords());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        v.repository->moveItemAmongSiblings(id, round % 2 ? VaultItemMoveDirection::up : VaultItemMoveDirection::down);
        reorder.push_back(elapsedMs(timer));
        timer.restart();
        v.repository->moveItemToFolder(id, round % 2 ? QStringLiteral("Big") : QStringLiteral("Elsewhere"));
        move.push_back(elapsedMs(timer));
        const QList<PasswordMetadata> current = v.repository->passwords();
        timer.restart();
        v.metadata->savePasswords(current);
        mergeSave.push_back(elapsedMs(timer));
        ++round;
    }
    const double yardstick = bench::percentile(mergeSave, 0.5);
    state.counters["reorder_ms"] = bench::percentile(reorder, 0.5);
    state.counters["move_ms"] = bench::percentile(move, 0.5);
    state.counters["merge_save_ms"] = yardstick;
    state.counters["reorder_ratio"] = yardstick > 0 ? bench::percentile(reorder, 0.5) / yardstick : 0;
    state.counters["move_ratio"] = yardstick > 0 ? bench::percentile(move, 0.5) / yardstick : 0;
    state.counters["reorder_max_ms"] = bench::percentile(reorder, 1.0);
    state.counters["move_max_ms"] = bench::percentile(move, 1.0);
    state.counters["merge_save_max_ms"] = bench::percentile(mergeSave, 1.0);
}
BENCHMARK(BM_VaultList_ReorderAndMoveVsMergeSave)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
