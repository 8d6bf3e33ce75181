// Moving a 10,000-item vault (2,000 of each kind) through a sealed export file, in the
// production keychain (SQLite, WAL, synchronous=FULL) on this disk, each beside its yardstick:
//   export and seal        vs one PBKDF2-HMAC-SHA256 of 600,000 iterations (OpenSSL's own,
//                             PKCS5_PBKDF2_HMAC) plus AES-256-GCM of the same bytes (target: at
//                             most 1.2 times the yardstick); the key is
//                             derived on its own thread while the export is built, as the export
//                             sheet does, so the figure counts on a second free core
//   open and import into   vs the same key derivation and AES-256-GCM open, plus one metadata
//   an empty vault            merge-save per kind of the same records (target: at most 1.2 times)
// and, to show where the export's time goes, the export alone without the seal and the seal alone,
// and the key derivation alone, ours beside OpenSSL's.
// On both import sides a commit returns once it is synced in the write-ahead log; a long log is
// copied into the database after it by the keychain's own checkpoint thread, which the removal
// of each fresh vault, outside the timed part, waits for.
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/bench/VaultBenchFixture.h"
#include "PageFaults.h"

#include "platform/Crypto.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include <sys/resource.h>

using namespace kestrow;
using kestrow::bench::FaultCounter;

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

// The yardsticks' key derivation: OpenSSL's PBKDF2, whatever the application derives with.
QByteArray opensslPbkdf2(const QByteArray& salt)
{
    const QByteArray password = kPassword.toUtf8();
    QByteArray key(32, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(
        password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
        int(salt.size()), 600'000, EVP_sha256(), int(key.size()), reinterpret_cast<unsigned char*>(key.data()));
    if (ok != 1)
        std::abort();
    return key;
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
        const QByteArray key = opensslPbkdf2(crypto::randomBytes(32));
        crypto::SealedBox box = crypto::aesGcmSeal(key, plaintext);
        benchmark::DoNotOptimize(box.ciphertext.data());
    }
}
BENCHMARK(BM_Yardstick_Pbkdf2PlusAesGcmSeal)->Unit(benchmark::kMillisecond)->MinTime(3);

// The derivation alone: the application's (state.range(0) == 0) and OpenSSL's (1).
void BM_Pbkdf2Sha256_600k(benchmark::State& state)
{
    const QByteArray salt = crypto::randomBytes(32);
    for (auto _ : state) {
        QByteArray key =
            state.range(0) == 0 ? crypto::pbkdf2Sha256(kPassword.toUtf8(), salt, 600'000, 32) : opensslPbkdf2(salt);
        benchmark::DoNotOptimize(key.data());
    }
    state.SetLabel(state.range(0) == 0 ? "ours" : "OpenSSL");
}
BENCHMARK(BM_Pbkdf2Sha256_600k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// The calling thread's processor time over the timed part, split into user and system time (the
// kernel's share: the log's writes and syncs, and faults on fresh memory), with its page faults;
// per-iteration averages in milliseconds.
struct TimedPart {
    double userMs = 0;
    double systemMs = 0;
    rusage start{};
    FaultCounter faults;

    static double ms(const timeval& time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; }
    void begin()
    {
        faults.begin();
        ::getrusage(RUSAGE_THREAD, &start);
    }
    void end()
    {
        rusage now{};
        ::getrusage(RUSAGE_THREAD, &now);
        faults.end();
        userMs += ms(now.ru_utime) - ms(start.ru_utime);
        systemMs += ms(now.ru_stime) - ms(start.ru_stime);
    }
    void report(benchmark::State& state) const
    {
        state.counters["user_ms"] = benchmark::Counter(userMs, benchmark::Counter::kAvgIterations);
        state.counters["sys_ms"] = benchmark::Counter(systemMs, benchmark::Counter::kAvgIterations);
        faults.report(state);
    }
};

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
    const QByteArray derived = opensslPbkdf2(salt);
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
    TimedPart part;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Vault>(0);
        state.ResumeTiming();
        part.begin();
        const int count = importSealedInto(*target, sealed);
        part.end();
        benchmark::DoNotOptimize(count);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    part.report(state);
}
BENCHMARK(BM_VaultImport_AllSealed10kIntoEmpty)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Yardstick_Pbkdf2PlusAesGcmOpenPlusMergeSavePerKind(benchmark::State& state)
{
    const QByteArray& plaintext = plainExport();
    Vault& source = filled();
    const QByteArray salt = crypto::randomBytes(32);
    const QByteArray key = opensslPbkdf2(salt);
    const crypto::SealedBox box = crypto::aesGcmSeal(key, plaintext);
    TimedPart part;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Vault>(0);
        state.ResumeTiming();
        part.begin();
        openAndMergeSaveEachKind(*target, source, salt, box);
        part.end();
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    part.report(state);
}
BENCHMARK(BM_Yardstick_Pbkdf2PlusAesGcmOpenPlusMergeSavePerKind)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
