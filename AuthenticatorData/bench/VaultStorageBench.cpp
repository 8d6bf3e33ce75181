// The vault's keychain storage, each figure beside the yardstick it is judged against, measured in
// the same run on the same disk:
//   reading one secret among 10,000     vs a bare prepared SQLite lookup plus one AES-256-GCM open
//   adding and updating one secret      vs a bare single-row SQLite transaction, WAL, synchronous=FULL
//   adding with 10,000 stored           vs adding with 100 stored
//   loading 10,000 metadata records     (on its own: the target is an absolute time)
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/internal/MetadataListText.h"

#include "platform/Crypto.h"
#include "platform/SqliteKeychain.h"

#include "PageFaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <map>
#include <memory>

using namespace kestrow;

namespace {

constexpr int kSecretLength = 32;

QString accountFor(int index)
{
    return VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix,
                                       QUuid::fromRfc4122(QByteArray::number(index).rightJustified(16, '0')));
}

// A keychain in a fresh directory holding `count` vault secrets (device-only copies).
struct Filled {
    QTemporaryDir directory{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    std::shared_ptr<SqliteKeychain> keychain;
    std::unique_ptr<VaultKeychainStore> store;

    explicit Filled(int count)
    {
        keychain = std::make_shared<SqliteKeychain>(directory.filePath(QStringLiteral("keychain.sqlite3")),
                                                    SqliteKeychain::Options{});
        store = std::make_unique<VaultKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }});
        const QByteArray secret = crypto::randomBytes(kSecretLength);
        keychain->transaction([&] {
            for (int i = 0; i < count; ++i)
                store->save(secret, accountFor(i));
        });
    }
};

Filled& filled(int count)
{
    static std::map<int, std::unique_ptr<Filled>> stores;
    auto& slot = stores[count];
    if (!slot)
        slot = std::make_unique<Filled>(count);
    return *slot;
}

// The yardstick: the same table shape without the layer, one prepared statement per operation.
struct BareSqlite {
    QTemporaryDir directory{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* upsert = nullptr;
    QByteArray key = crypto::randomBytes(crypto::kSymmetricKeyLength);

    explicit BareSqlite(int count)
    {
        sqlite3_open(QFile::encodeName(directory.filePath(QStringLiteral("bare.sqlite3"))).constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE items (id INTEGER PRIMARY KEY, service TEXT NOT NULL, account TEXT NOT NULL,"
                     " value BLOB NOT NULL, UNIQUE (service, account))",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO items (service, account, value) VALUES ('svc', ?1, ?2)", -1,
                           &upsert, nullptr);
        sqlite3_prepare_v2(db, "SELECT value FROM items WHERE service = 'svc' AND account = ?1", -1, &select, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i)
            write(accountFor(i).toUtf8(), sealed(accountFor(i).toUtf8()));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~BareSqlite()
    {
        sqlite3_finalize(select);
        sqlite3_finalize(upsert);
        sqlite3_close(db);
    }
    QByteArray sealed(const QByteArray& account) const
    {
        return crypto::aesGcmSeal(key, QByteArray(kSecretLength, 's'), account).combined();
    }
    void write(const QByteArray& account, const QByteArray& value)
    {
        sqlite3_bind_text(upsert, 1, account.constData(), int(account.size()), SQLITE_STATIC);
        sqlite3_bind_blob(upsert, 2, value.constData(), int(value.size()), SQLITE_STATIC);
        sqlite3_step(upsert);
        sqlite3_reset(upsert);
    }
    QByteArray read(const QByteArray& account)
    {
        sqlite3_bind_text(select, 1, account.constData(), int(account.size()), SQLITE_STATIC);
        sqlite3_step(select);
        const QByteArray value(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                               sqlite3_column_bytes(select, 0));
        sqlite3_reset(select);
        return crypto::aesGcmOpen(key, *crypto::SealedBox::fromCombined(value), account);
    }
};

// --- Reading one secret among 10,000 -------------------------------------------------------

void BM_ReadSecret_Yardstick_BareLookupAndGcmOpen(benchmark::State& state)
{
    BareSqlite bare(10'000);
    const QByteArray account = accountFor(4321).toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(bare.read(account));
}
BENCHMARK(BM_ReadSecret_Yardstick_BareLookupAndGcmOpen);

void BM_ReadSecret_SqliteKeychain(benchmark::State& state)
{
    Filled& store = filled(10'000);
    const KeychainQuery query{QString::fromLatin1(VaultKeychainStore::kService), accountFor(4321), std::nullopt, false,
                              KeychainNamespace::dataProtection};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            store.keychain->copyMatching(query, KeychainReturn{true, false}, KeychainMatchLimit::one));
}
BENCHMARK(BM_ReadSecret_SqliteKeychain);

void BM_ReadSecret_VaultKeychainStore(benchmark::State& state)
{
    Filled& store = filled(10'000);
    const QString account = accountFor(4321);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.store->load(account));
}
BENCHMARK(BM_ReadSecret_VaultKeychainStore);

// --- Adding and updating one secret ----------------------------------------------------------

void BM_Write_Yardstick_BareSingleRowTransaction(benchmark::State& state)
{
    BareSqlite bare(static_cast<int>(state.range(0)));
    const QByteArray value = bare.sealed("x");
    int next = 0;
    for (auto _ : state) {
        const QByteArray account = QByteArray("new-") + QByteArray::number(next++);
        sqlite3_exec(bare.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        bare.write(account, value);
        sqlite3_exec(bare.db, "COMMIT", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_Write_Yardstick_BareSingleRowTransaction)->Arg(100)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A new secret: one add. The store grows by the iterations run, a small fraction of its size.
void BM_AddSecret_VaultKeychainStore(benchmark::State& state)
{
    Filled& store = filled(static_cast<int>(state.range(0)));
    const QByteArray secret = crypto::randomBytes(kSecretLength);
    static int next = 1'000'000;
    for (auto _ : state)
        store.store->save(secret, accountFor(next++));
}
BENCHMARK(BM_AddSecret_VaultKeychainStore)->Arg(100)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// An existing secret: the add answers duplicate (no disk write) and the update is stored.
void BM_UpdateSecret_VaultKeychainStore(benchmark::State& state)
{
    Filled& store = filled(10'000);
    const QByteArray secret = crypto::randomBytes(kSecretLength);
    const QString account = accountFor(77);
    for (auto _ : state)
        store.store->save(secret, account);
}
BENCHMARK(BM_UpdateSecret_VaultKeychainStore)->Unit(benchmark::kMicrosecond);

// --- Loading 10,000 metadata records ---------------------------------------------------------

QList<PasswordMetadata> passwordList(int count)
{
    QList<PasswordMetadata> list;
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        PasswordMetadata record =
            PasswordMetadata::make({.id = QUuid::createUuid(),
                                    .name = QStringLiteral("Service %1 login").arg((i * 7919) % count),
                                    .username = QStringLiteral("user%1@example.test").arg(i),
                                    .website = QStringLiteral("https://example.test"),
                                    .folderPath = QStringLiteral("Work/Team %1").arg(i % 20),
                                    .createdAt = created,
                                    .modifiedAt = created.addSecs(i),
                                    .environments = {"prod", "dev"}});
        list.append(record);
    }
    return list;
}

void BM_MetadataLoad10k(benchmark::State& state)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const bool bothCopies = state.range(0) != 0;
    const bool freshStore = state.range(1) != 0;
    QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX"));
    auto keychain = std::make_shared<SqliteKeychain>(directory.filePath(QStringLiteral("keychain.sqlite3")),
                                                     SqliteKeychain::Options{});
    auto blobs = std::make_shared<SecurityVaultMetadataKeychainStore>(
        keychain, KeychainSyncPolicy{[bothCopies] { return bothCopies; }});
    auto store = std::make_unique<VaultMetadataStore>(blobs);
    // Written the way the repository writes it: a merge-save, which leaves the list in name order.
    store->savePasswords(passwordList(10'000));
    bench::FaultCounter faults;
    for (auto _ : state) {
        if (freshStore) {
            state.PauseTiming();
            store = std::make_unique<VaultMetadataStore>(blobs);
            state.ResumeTiming();
        }
        faults.begin();
        const QList<PasswordMetadata> records = store->loadPasswords();
        faults.end();
        if (records.size() != 10'000)
            state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(records);
    }
    faults.report(state);
}
// First: 0, sync off, the device-only copy; 1, sync on, both copies merged. Second: 0, the store
// that saved the list loads it; 1, a store that never saw it (a process starting, or one reading
// another process's save) decodes it whole.
BENCHMARK(BM_MetadataLoad10k)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The decoding alone, from the bytes a save writes: 0, QJsonDocument and fromJson; 1, the text
// reader the store uses.
void BM_MetadataListDecode10k(benchmark::State& state)
{
    QJsonArray array;
    for (const PasswordMetadata& record : passwordList(10'000))
        array.append(record.toJson());
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    const QString key = QString::fromLatin1(VaultMetadataStore::kPasswordsKey);
    const bool text = state.range(0) != 0;
    for (auto _ : state) {
        const auto list = text ? *metadata::decodeListText<PasswordMetadata>(bytes, key)
                               : metadata::decodeListWithQt<PasswordMetadata>(bytes, key);
        if (list.records.size() != 10'000)
            state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_MetadataListDecode10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
