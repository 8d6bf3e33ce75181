// The vault repository on a vault of 10,000 items, 2,000 of each kind, in the production
// keychain (SQLite, WAL, synchronous=FULL) on this disk:
//   the full load (target: under 100 ms)
//   one add                  vs the keychain add it wraps plus the snapshot write it publishes
//                            (target: at most twice that yardstick)
//   one search over the 10,000 items
// and, to show where the load's time goes, the two store calls it cannot do without: reading the
// five lists, and one existence check per stored secret.
#include "AuthenticatorData/bench/VaultBenchFixture.h"

#include "platform/bench/Sampling.h"

#include "PageFaults.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace kestrow;

namespace {

constexpr int kItems = 10'000;
constexpr int kFolders = 25;

QString folderFor(int i)
{
    return QStringLiteral("Team %1/Project %2").arg(i % 5).arg(i % kFolders);
}

// A vault of `items` items (a fifth of each kind) in a fresh home, and a repository over it that
// has loaded it once.
struct Vault : bench::VaultBenchFixture {
    const int perKind;

    explicit Vault(int items) : VaultBenchFixture(Snapshots::published), perKind(items / 5)
    {
        fill(perKind, folderFor, {QStringLiteral("prod")});
        repository->loadVaultState();
        storedPasswords = metadata->loadPasswords();
    }

    // The password list as filled, to put back after each timed add.
    QList<PasswordMetadata> storedPasswords;

    // The yardstick of one add: the keychain write of its secret and the snapshot file it
    // rewrites.
    void yardstickWrite(const QByteArray& secret, const QUuid& id)
    {
        const VaultRepository& r = *repository;
        secrets->savePassword(secret, id);
        snapshots->save(VaultCLIMetadataSnapshot::fromMetadata(QDateTime::currentDateTimeUtc(), r.passwords(),
                                                               r.apiKeys(), r.certificates(), r.notes(), r.sshKeys(),
                                                               r.folders()));
    }

    // Puts the vault back as it was before the add of `id`, straight through the stores: a delete
    // through the repository would leave a tombstone behind, and an add reads every tombstone, so
    // each add would find the vault a little larger than the one before. The repository then reads
    // the restored vault, as it would after any other writer.
    void undoAdd(const QUuid& id)
    {
        secrets->deletePassword(id);
        metadata->writePasswords(storedPasswords);
        repository->reload();
    }
};

// The shared 10,000-item vault of the read benchmarks; the add benchmarks make their own, so no
// figure depends on which benchmark ran before it.
Vault& vault()
{
    static Vault instance(kItems);
    return instance;
}

PasswordItem newPassword(int i)
{
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("added-%1").arg(i);
    item.username = QStringLiteral("bench");
    item.password = "a new password";
    item.folderPath = folderFor(i);
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.modifiedAt = item.createdAt;
    return PasswordItem::make(item);
}

void BM_VaultRepository_FullLoad10k(benchmark::State& state)
{
    Vault& v = vault();
    for (auto _ : state)
        v.repository->loadVaultState();
    state.counters["items"] = double(v.repository->totalItemCount());
}
BENCHMARK(BM_VaultRepository_FullLoad10k)->Unit(benchmark::kMillisecond)->MinTime(3);

// One add into a vault of state.range(0) items, undone outside the timing, so every add meets the
// same vault.
void BM_VaultRepository_AddPassword(benchmark::State& state)
{
    Vault v(int(state.range(0)));
    bench::FaultCounter faults;
    int i = 0;
    for (auto _ : state) {
        const PasswordItem item = newPassword(i++);
        faults.begin();
        v.repository->addPassword(item);
        faults.end();
        state.PauseTiming();
        v.undoAdd(item.id);
        state.ResumeTiming();
    }
    state.counters["items"] = double(v.repository->totalItemCount());
    faults.report(state);
}
BENCHMARK(BM_VaultRepository_AddPassword)->Arg(100)->Arg(kItems)->Unit(benchmark::kMillisecond)->MinTime(3);

// The yardstick of one add in a vault of the same size; the secret is removed again outside the
// timing.
void BM_Yardstick_KeychainAddPlusSnapshotWrite(benchmark::State& state)
{
    Vault v(int(state.range(0)));
    bench::FaultCounter faults;
    for (auto _ : state) {
        const QUuid id = QUuid::createUuid();
        faults.begin();
        v.yardstickWrite("a new password", id);
        faults.end();
        state.PauseTiming();
        v.secrets->deletePassword(id);
        state.ResumeTiming();
    }
    faults.report(state);
}
BENCHMARK(BM_Yardstick_KeychainAddPlusSnapshotWrite)->Arg(100)->Arg(kItems)->Unit(benchmark::kMillisecond)->MinTime(3);

// The add and its yardstick side by side in one vault, alternating, so a shared machine's
// changing load and the disk's changing flush times fall on both alike: p50 and mean of each
// (milliseconds) and their ratios as counters. Each turn leaves the vault as it found it.
void BM_AddPasswordVersusYardstick(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Vault v(int(state.range(0)));
    const int rounds = bench::trips(state.range(0) >= kItems ? 60 : 600);
    std::vector<double> addTimes, yardstickTimes;
    int i = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool addTurn = (round + turn) % 2 == 0;
                const PasswordItem item = newPassword(i++);
                const auto start = Clock::now();
                if (addTurn)
                    v.repository->addPassword(item);
                else
                    v.yardstickWrite(item.password, item.id);
                (addTurn ? addTimes : yardstickTimes)
                    .push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (addTurn)
                    v.undoAdd(item.id);
                else
                    v.secrets->deletePassword(item.id);
            }
        }
    }
    using bench::mean;
    const double add50 = bench::percentile(addTimes, 0.50), yardstick50 = bench::percentile(yardstickTimes, 0.50);
    state.counters["items"] = double(state.range(0));
    state.counters["add_p50_ms"] = add50;
    state.counters["yardstick_p50_ms"] = yardstick50;
    state.counters["add_over_yardstick_p50"] = add50 / yardstick50;
    state.counters["add_mean_ms"] = mean(addTimes);
    state.counters["yardstick_mean_ms"] = mean(yardstickTimes);
    state.counters["add_over_yardstick_mean"] = mean(addTimes) / mean(yardstickTimes);
}
BENCHMARK(BM_AddPasswordVersusYardstick)
    ->Arg(100)
    ->Arg(kItems)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LoadStep_ReadFiveLists10k(benchmark::State& state)
{
    Vault& v = vault();
    for (auto _ : state)
        v.blobs->transaction([&] {
            benchmark::DoNotOptimize(v.metadata->loadPasswords());
            benchmark::DoNotOptimize(v.metadata->loadAPIKeys());
            benchmark::DoNotOptimize(v.metadata->loadCertificates());
            benchmark::DoNotOptimize(v.metadata->loadNotes());
            benchmark::DoNotOptimize(v.metadata->loadSSHKeys());
        });
}
BENCHMARK(BM_LoadStep_ReadFiveLists10k)->Unit(benchmark::kMillisecond);

// A reload right after another process changed one password: the repository reads all five
// lists again, and only the changed one is decoded (the others are the bytes decoded before).
// Beside it, the same reads made straight through the store (BM_LoadStep_ReadFiveLists10k) and the
// changed list alone loaded by a store that never saw it: what a reload adds is the difference.
void BM_VaultRepository_ReloadAfterOtherWriter10k(benchmark::State& state)
{
    Vault& v = vault();
    const bool reload = state.range(0) != 0;
    // The other process: a store of its own over the same keychain.
    VaultMetadataStore other(v.blobs);
    QList<PasswordMetadata> passwords = other.loadPasswords();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        passwords[0].notes = QStringLiteral("round %1").arg(++round);
        passwords[0].modifiedAt = passwords[0].modifiedAt.addSecs(1);
        other.writePasswords(passwords);
        VaultMetadataStore fresh(v.blobs);
        state.ResumeTiming();
        if (reload)
            v.repository->reload();
        else
            benchmark::DoNotOptimize(fresh.loadPasswords());
    }
}
// 0: the changed list alone, by a store that never saw it; 1: the repository's reload.
BENCHMARK(BM_VaultRepository_ReloadAfterOtherWriter10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VaultRepository_Search10k(benchmark::State& state)
{
    Vault& v = vault();
    for (auto _ : state)
        benchmark::DoNotOptimize(v.repository->searchItems(QStringLiteral("Service-01")));
}
BENCHMARK(BM_VaultRepository_Search10k)->Unit(benchmark::kMillisecond);

} // namespace
