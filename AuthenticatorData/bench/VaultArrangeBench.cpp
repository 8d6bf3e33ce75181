// A reorder and an item move as the application wires the repository (the SQLite keychain with
// its change counter, WAL and synchronous=FULL, and the snapshot file published), on a vault of
// 10,000 items, 2,000 of each kind in 200 folders, each beside one metadata merge-save of the
// password list they change (target: at most 2x), taking turns so a shared machine's load falls on
// all alike:
//   state.range(0) = 0: the lists in memory are current (the window reloaded after the last
//                       change), so the change reads nothing again
//   state.range(0) = 1: another process stored an API key just before each change, so the change
//                       reads every list again: the snapshot it publishes is written from all
// p50 and mean of each in milliseconds and their ratios as counters, and beside them the snapshot
// publish alone, which a move makes and a reorder does not.
#include "AuthenticatorData/VaultItemOrder.h"
#include "AuthenticatorData/bench/VaultBenchFixture.h"

#include "platform/bench/Sampling.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

using namespace kestrow;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString folderFor(int i) { return QStringLiteral("Team %1/Project %2").arg(i % 10).arg(i % 200); }

void report(benchmark::State& state, const char* name, const std::vector<double>& times,
            const std::vector<double>& yardstick)
{
    using bench::mean;
    const double p50 = bench::percentile(times, 0.50), yardstick50 = bench::percentile(yardstick, 0.50);
    state.counters[std::string(name) + "_p50_ms"] = p50;
    state.counters[std::string(name) + "_over_merge_save_p50"] = p50 / yardstick50;
    state.counters[std::string(name) + "_over_merge_save_mean"] = mean(times) / mean(yardstick);
}

void BM_ArrangeVersusMergeSave(benchmark::State& state)
{
    const bool otherWriter = state.range(0) != 0;
    bench::VaultBenchFixture v(bench::VaultBenchFixture::Snapshots::published);
    v.fill(2'000, folderFor, {QStringLiteral("prod")});
    v.repository->loadVaultState();
    // The other process: its own connection and store over the same keychain.
    auto otherKeychain = std::make_shared<SqliteKeychain>(v.paths, SqliteKeychain::Options{});
    VaultMetadataStore other(std::make_shared<SecurityVaultMetadataKeychainStore>(otherKeychain, v.policy));
    APIKeyMetadata otherRecord = other.loadAPIKeys().first();
    const auto otherWrites = [&] {
        if (!otherWriter)
            return;
        otherRecord.modifiedAt = otherRecord.modifiedAt.addSecs(1);
        other.saveAPIKeys({otherRecord});
    };

    const QUuid id = v.repository->passwords()[500].id;
    const QString home = *v.repository->passwords()[500].folderPath;
    const int rounds = bench::trips(40);
    std::vector<double> reorder, move, mergeSave, publish;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // The turns rotate, so none always runs first after the other process's write.
            for (int turn = 0; turn < 4; ++turn) {
                switch ((round + turn) % 4) {
                case 0: {
                    otherWrites();
                    const auto start = Clock::now();
                    v.repository->moveItemAmongSiblings(id, round % 2 ? VaultItemMoveDirection::up
                                                                      : VaultItemMoveDirection::down);
                    reorder.push_back(millisecondsSince(start));
                    break;
                }
                case 1: {
                    otherWrites();
                    const QString to = round % 2 ? home : QStringLiteral("Elsewhere");
                    const auto start = Clock::now();
                    v.repository->moveItemToFolder(id, to);
                    move.push_back(millisecondsSince(start));
                    break;
                }
                case 2: {
                    const auto start = Clock::now();
                    v.repository->publishCLIMetadataSnapshot();
                    publish.push_back(millisecondsSince(start));
                    break;
                }
                default: {
                    const QList<PasswordMetadata> current = v.repository->passwords();
                    const auto start = Clock::now();
                    v.metadata->savePasswords(current);
                    mergeSave.push_back(millisecondsSince(start));
                    break;
                }
                }
                // As the window does after each notice.
                v.repository->reload();
            }
        }
    }
    state.counters["items"] = double(v.repository->totalItemCount());
    state.counters["merge_save_p50_ms"] = bench::percentile(mergeSave, 0.50);
    state.counters["snapshot_publish_p50_ms"] = bench::percentile(publish, 0.50);
    report(state, "reorder", reorder, mergeSave);
    report(state, "move", move, mergeSave);
}
BENCHMARK(BM_ArrangeVersusMergeSave)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
