// Moving a 10,000-item vault (2,000 of each kind) through a sealed export file, in the
// production keychain (SQLite, WAL, synchronous=FULL) on this disk, each beside its yardstick:
//   export and seal        vs one PBKDF2-HMAC-SHA256 of 600,000 iterations plus AES-256-GCM of
//                             the same bytes (target: at most 1.2 times the yardstick); the key is
//                             derived on its own thread while the export is built, as the export
//                             sheet does, so the figure counts on a second free core
//   open and import into   vs the same key derivation and AES-256-GCM open, plus one metadata
//   an empty vault            merge-save per kind of the same records (target: at most 1.2 times)
// and, to show where the export's time goes, the export alone without the seal and the seal alone.
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/bench/VaultBenchFixture.h"

#include "platform/Crypto.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrow;

namespace {

constexpr int kItems = 10'000;
const QString kPassword = QStringLiteral("a long export passphrase");

// A vault in a fresh home: empty, or filled with `items` items (a fifth of each kind).
struct Vault : bench::VaultBenchFixture {
    explicit Vault(int items) : VaultBenchFixture(Snapshots::none)
    {
        if (items > 0)
            fill(items / 5, [](int i) { return QStringLiteral("Team %1").arg(i % 5); }, {});
        repository->loadVaultState();
    }
};

Vault& filled()
{
    static Vault instance(kItems);
    return instance;
}

const QByteArray& plainExport()
{
    static const QByteArray bytes = filled().repository->exportAllItems();
    return bytes;
}

const QByteArray& sealedExport()
{
    static const QByteArray bytes = ExportEncryptor::encrypt(plainExport(), kPassword);
    return bytes;
}

void BM_VaultExport_AllSealed10k(benchmark::State& state)
{
    Vault& v = filled();
    for (auto _ : state) {
        // As the export sheet does: the key is derived while the export is built.
        ExportSealer sealer(kPassword);
        QByteArray sealed = sealer.seal(v.repository->exportAllItems());
        benchmark::DoNotOptimize(sealed.data());
    }
    state.counters["bytes"] = double(plainExport().size());
}
BENCHMARK(BM_VaultExport_AllSealed10k)->Unit(benchmark::kMillisecond)->MinTime(3);

// Where the export's time goes: the same export without the seal.
void BM_VaultExport_AllPlain10k(benchmark::State& state)
{
    Vault& v = filled();
    for (auto _ : state) {
        QByteArray plain = v.repository->exportAllItems();
        benchmark::DoNotOptimize(plain.data());
    }
}
BENCHMARK(BM_VaultExport_AllPlain10k)->Unit(benchmark::kMillisecond)->MinTime(3);

// The seal alone, on the export built once: the envelope's own cost over the yardstick.
void BM_VaultExport_SealOnly10k(benchmark::State& state)
{
    const QByteArray& plaintext = plainExport();
    for (auto _ : state) {
        QByteArray sealed = ExportEncryptor::encrypt(plaintext, kPassword);
        benchmark::DoNotOptimize(sealed.data());
    }
}
BENCHMARK(BM_VaultExport_SealOnly10k)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Yardstick_Pbkdf2PlusAesGcmSeal(benchmark::State& state)
{
    const QByteArray& plaintext = plainExport();
    for (auto _ : state) {
        const QByteArray key = crypto::pbkdf2Sha256(kPassword.toUtf8(), crypto::randomBytes(32), 600'000, 32);
        crypto::SealedBox box = crypto::aesGcmSeal(key, plaintext);
        benchmark::DoNotOptimize(box.ciphertext.data());
    }
}
BENCHMARK(BM_Yardstick_Pbkdf2PlusAesGcmSeal)->Unit(benchmark::kMillisecond)->MinTime(3);

// The timed part of each side, kept out of line so an instruction profile (callgrind
// --toggle-collect) can take it without the fresh vault each iteration sets up and removes.
[[gnu::noinline]] int importSealedInto(Vault& target, const QByteArray& sealed)
{
    return target.repository->importData(ExportEncryptor::decrypt(sealed, kPassword),
                                         VaultImportConflictPolicy::keepExisting);
}

[[gnu::noinline]] void openAndMergeSaveEachKind(Vault& target, Vault& source, const QByteArray& salt,
                                                const crypto::SealedBox& box)
{
    const QByteArray derived = crypto::pbkdf2Sha256(kPassword.toUtf8(), salt, 600'000, 32);
    QByteArray opened = crypto::aesGcmOpen(derived, box);
    benchmark::DoNotOptimize(opened.data());
    target.metadata->savePasswords(source.repository->passwords());
    target.metadata->saveAPIKeys(source.repository->apiKeys());
    target.metadata->saveCertificates(source.repository->certificates());
    target.metadata->saveNotes(source.repository->notes());
    target.metadata->saveSSHKeys(source.repository->sshKeys());
}

void BM_VaultImport_AllSealed10kIntoEmpty(benchmark::State& state)
{
    const QByteArray& sealed = sealedExport();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Vault>(0);
        state.ResumeTiming();
        const int count = importSealedInto(*target, sealed);
        benchmark::DoNotOptimize(count);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VaultImport_AllSealed10kIntoEmpty)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Yardstick_Pbkdf2PlusAesGcmOpenPlusMergeSavePerKind(benchmark::State& state)
{
    const QByteArray& plaintext = plainExport();
    Vault& source = filled();
    const QByteArray salt = crypto::randomBytes(32);
    const QByteArray key = crypto::pbkdf2Sha256(kPassword.toUtf8(), salt, 600'000, 32);
    const crypto::SealedBox box = crypto::aesGcmSeal(key, plaintext);
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Vault>(0);
        state.ResumeTiming();
        openAndMergeSaveEachKind(*target, source, salt, box);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Yardstick_Pbkdf2PlusAesGcmOpenPlusMergeSavePerKind)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
