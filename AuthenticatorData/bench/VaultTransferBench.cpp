// Moving a 10,000-item vault (2,000 of each kind) through a sealed export file, in the
// production keychain (SQLite, WAL, synchronous=FULL) on this disk, each beside its yardstick:
//   export and seal        vs one PBKDF2-HMAC-SHA256 of 600,000 iterations plus AES-256-GCM of
//                             the same bytes (target: at most 1.2 times the yardstick)
//   open and import into   vs the same key derivation and AES-256-GCM open, plus one metadata
//   an empty vault            merge-save per kind of the same records (target: at most 1.2 times)
// and, to show where the export's time goes, the export alone without the seal.
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorData/bench/VaultFixtureItems.h"

#include "platform/Crypto.h"
#include "platform/SqliteKeychain.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrow;

namespace {

constexpr int kItems = 10'000;
const QString kPassword = QStringLiteral("a long export passphrase");

// A vault in a fresh home: empty, or filled with `items` items (a fifth of each kind).
struct Vault {
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    Paths paths = Paths::forHome(home.path());
    std::shared_ptr<SqliteKeychain> keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<VaultKeychainStore> secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::shared_ptr<VaultMetadataStore> metadata = std::make_shared<VaultMetadataStore>(blobs);
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> repository;

    explicit Vault(int items)
    {
        VaultRepository::Collaborators collaborators;
        collaborators.keychain = secrets;
        collaborators.metadataStore = metadata;
        collaborators.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        collaborators.notificationCenter = &center;
        collaborators.changeCounter = [this] { return keychain->changeCounter(); };
        repository = std::make_unique<VaultRepository>(std::move(collaborators));
        if (items > 0)
            fill(items / 5);
        repository->loadVaultState();
    }

    void fill(int perKind)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<PasswordMetadata> passwords;
        QList<APIKeyMetadata> apiKeys;
        QList<CertificateMetadata> certificates;
        QList<SecureNoteMetadata> notes;
        QList<SSHKeyMetadata> sshKeys;
        const auto common = [&](auto& record, int i, VaultItemType) {
            record.id = QUuid::createUuid();
            record.folderPath = QStringLiteral("Team %1").arg(i % 5);
            record.createdAt = now;
            record.modifiedAt = now;
        };
        blobs->transaction([&] {
            for (int i = 0; i < perKind; ++i) {
                PasswordMetadata password;
                common(password, i, VaultItemType::password);
                password.name = QStringLiteral("service-%1").arg(i, 5, 10, QLatin1Char('0'));
                password.username = QStringLiteral("user%1@example.org").arg(i);
                secrets->savePassword(QByteArray("password-") + QByteArray::number(i), password.id);
                passwords.append(password);
                bench::addOtherKindsItem(i, common, *secrets, apiKeys, certificates, notes, sshKeys);
            }
        });
        VaultFolderDictionary folders;
        for (const VaultItemType kind : kAllVaultItemTypes)
            folders[kind] = {QStringLiteral("Team 0"), QStringLiteral("Team 1"), QStringLiteral("Team 2"),
                             QStringLiteral("Team 3"), QStringLiteral("Team 4")};
        repository->rebuildMetadata(passwords, apiKeys, certificates, notes, sshKeys, folders);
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
        QByteArray sealed = ExportEncryptor::encrypt(v.repository->exportAllItems(), kPassword);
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

void BM_VaultImport_AllSealed10kIntoEmpty(benchmark::State& state)
{
    const QByteArray& sealed = sealedExport();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Vault>(0);
        state.ResumeTiming();
        const int count = target->repository->importData(ExportEncryptor::decrypt(sealed, kPassword),
                                                         VaultImportConflictPolicy::keepExisting);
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
        const QByteArray derived = crypto::pbkdf2Sha256(kPassword.toUtf8(), salt, 600'000, 32);
        QByteArray opened = crypto::aesGcmOpen(derived, box);
        benchmark::DoNotOptimize(opened.data());
        target->metadata->savePasswords(source.repository->passwords());
        target->metadata->saveAPIKeys(source.repository->apiKeys());
        target->metadata->saveCertificates(source.repository->certificates());
        target->metadata->saveNotes(source.repository->notes());
        target->metadata->saveSSHKeys(source.repository->sshKeys());
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Yardstick_Pbkdf2PlusAesGcmOpenPlusMergeSavePerKind)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
