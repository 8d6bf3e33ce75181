// What one change of a large vault costs, beside a floor measured in the same run on the same
// disk, taking turns with it so a shared machine's load falls on both alike:
//   an add, an update and a delete of one password, with 100, 10,000 and 100,000 passwords
//   stored and in a mixed vault of 10,000 items (2,000 of each kind)
//       vs one-row insert of the record's size into a SQLite table of 10,000 rows (WAL,
//          synchronous=FULL) plus sealing that row with AES-256-GCM: a floor that does not grow
//          with the vault
//   the first metadata load of a fresh process (a new keychain connection and a new store)
//       vs a full scan of the same number of rows of the record's size and an AES-256-GCM open
//          of each
//   a reorder and an item move as the application wires the repository
//       vs one metadata merge-save of the password list (below)
// Each prints p50 and mean of both sides in milliseconds and their ratios as counters, and the p50
// of each side's CPU time, which a shared machine's other work does not stretch (a change's
// counts the whole process, since its snapshot is published on a thread of its own).
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultItemOrder.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorData/bench/VaultBenchFixture.h"
#include "AuthenticatorData/bench/VaultFixtureItems.h"

#include "platform/Crypto.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/Sampling.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <string>
#include <vector>

using namespace kestrow;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time in milliseconds, whatever else the shared machine runs meanwhile: the calling
// thread's for a load (CLOCK_THREAD_CPUTIME_ID), the whole process's for a change, which
// publishes its snapshot on a thread of its own (CLOCK_PROCESS_CPUTIME_ID).
double cpuMilliseconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}
double threadCpuMilliseconds()
{
    return cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
}
double processCpuMilliseconds()
{
    return cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The process's time in user space and in the kernel, and its page faults, summed over the
// changes: where a change's CPU time goes.
struct Usage {
    double userMs = 0;
    double systemMs = 0;
    double minorFaults = 0;

    static Usage now()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        return {ms(usage.ru_utime), ms(usage.ru_stime), double(usage.ru_minflt)};
    }
    void add(const Usage& from, const Usage& to)
    {
        userMs += to.userMs - from.userMs;
        systemMs += to.systemMs - from.systemMs;
        minorFaults += to.minorFaults - from.minorFaults;
    }
};

QString folderFor(int i)
{
    return QStringLiteral("Team %1/Project %2").arg(i % 5).arg(i % 25);
}

PasswordMetadata passwordRecord(int i, const QDateTime& now)
{
    PasswordMetadata password;
    password.id = QUuid::createUuid();
    password.name = QStringLiteral("service-%1").arg((i * 7919) % 1'000'003, 7, 10, QLatin1Char('0'));
    password.username = QStringLiteral("user%1@example.org").arg(i);
    password.website = QStringLiteral("https://service-%1.example.org").arg(i);
    password.folderPath = folderFor(i);
    password.createdAt = now;
    password.modifiedAt = now;
    password.environments = {QStringLiteral("prod")};
    return password;
}

// The size of one stored password record, for the floor's rows.
qsizetype recordBytes()
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return QJsonDocument(passwordRecord(4242, now).toJson()).toJson(QJsonDocument::Compact).size();
}

// A vault in a fresh home: `passwords` passwords, or with `mixed` a fifth of `passwords` of each
// kind; a repository over it that has loaded it once.
struct Vault {
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    Paths paths = Paths::forHome(home.path());
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<SqliteKeychain> keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    std::shared_ptr<VaultKeychainStore> secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::shared_ptr<VaultMetadataStore> metadata = std::make_shared<VaultMetadataStore>(blobs);
    std::shared_ptr<VaultCLIMetadataSnapshotStore> snapshots = std::make_shared<VaultCLIMetadataSnapshotStore>(paths);
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> repository;

    Vault(int items, bool mixed)
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        VaultRepository::Collaborators collaborators;
        collaborators.keychain = secrets;
        collaborators.metadataStore = metadata;
        collaborators.cliMetadataSnapshotStore = snapshots;
        collaborators.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        collaborators.notificationCenter = &center;
        collaborators.changeCounter = [this] { return keychain->changeCounter(); };
        repository = std::make_unique<VaultRepository>(std::move(collaborators));
        fill(mixed ? items / 5 : items, mixed ? items / 5 : 0);
        repository->loadVaultState();
    }

    void fill(int passwordCount, int perOtherKind)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<PasswordMetadata> passwords;
        QList<APIKeyMetadata> apiKeys;
        QList<CertificateMetadata> certificates;
        QList<SecureNoteMetadata> notes;
        QList<SSHKeyMetadata> sshKeys;
        VaultFolderDictionary folders;
        const auto common = [&](auto& record, int i, VaultItemType kind) {
            record.id = QUuid::createUuid();
            record.folderPath = folderFor(i);
            record.createdAt = now;
            record.modifiedAt = now;
            record.environments = {QStringLiteral("prod")};
            folders[kind].append(folderFor(i));
        };
        blobs->transaction([&] {
            for (int i = 0; i < passwordCount; ++i) {
                passwords.append(passwordRecord(i, now));
                folders[VaultItemType::password].append(folderFor(i));
                secrets->savePassword(QByteArray("password-") + QByteArray::number(i), passwords.back().id);
            }
            for (int i = 0; i < perOtherKind; ++i) {
                bench::addOtherKindsItem(i, common, *secrets, apiKeys, certificates, notes, sshKeys);
            }
        });
        for (auto& list : folders)
            list = VaultRepository::normalizeFolderList(list);
        repository->rebuildMetadata(passwords, apiKeys, certificates, notes, sshKeys, folders);
    }

    // The tombstone list as filled, put back after each timed delete.
    std::optional<QByteArray> tombstones() { return blobs->load(VaultMetadataStore::kPasswordTombstonesKey); }
};

// The floor: a bare table of `rows` rows of the record's size, WAL and synchronous=FULL, each row
// sealed with AES-256-GCM.
struct Floor {
    QTemporaryDir directory{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* scan = nullptr;
    QByteArray key = crypto::randomBytes(crypto::kSymmetricKeyLength);
    QByteArray plaintext = QByteArray(recordBytes(), 'r');
    int next = 0;

    explicit Floor(int rows)
    {
        sqlite3_open(QFile::encodeName(directory.filePath(QStringLiteral("floor.sqlite3"))).constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE items (id INTEGER PRIMARY KEY, service TEXT NOT NULL, account TEXT NOT NULL,"
                     " value BLOB NOT NULL, UNIQUE (service, account))",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO items (service, account, value) VALUES ('svc', ?1, ?2)", -1, &insert,
                           nullptr);
        // A scan in the order the rows are stored: through the unique index it would visit them in
        // account order, a random walk over the table that grows faster than the rows do.
        sqlite3_prepare_v2(db, "SELECT account, value FROM items NOT INDEXED WHERE service = 'svc'", -1, &scan,
                           nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i)
            write(account());
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Floor()
    {
        sqlite3_finalize(insert);
        sqlite3_finalize(scan);
        sqlite3_close(db);
    }
    QByteArray account()
    {
        return QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper() + QByteArray::number(next++);
    }
    void write(const QByteArray& account)
    {
        const QByteArray value = crypto::aesGcmSeal(key, plaintext, account).combined();
        sqlite3_bind_text(insert, 1, account.constData(), int(account.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, value.constData(), int(value.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    // One new row, sealed and committed. Kept out of line, as scanAndOpen, so an instruction
    // profile (callgrind --toggle-collect) can take each side alone.
    [[gnu::noinline]] void insertOne()
    {
        const QByteArray name = account();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        write(name);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Every row read and opened.
    [[gnu::noinline]] qsizetype scanAndOpen()
    {
        qsizetype opened = 0;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        while (sqlite3_step(scan) == SQLITE_ROW) {
            const QByteArray account(static_cast<const char*>(sqlite3_column_blob(scan, 0)),
                                     sqlite3_column_bytes(scan, 0));
            const QByteArray value(static_cast<const char*>(sqlite3_column_blob(scan, 1)),
                                   sqlite3_column_bytes(scan, 1));
            opened += crypto::aesGcmOpen(key, *crypto::SealedBox::fromCombined(value), account).size() > 0 ? 1 : 0;
        }
        sqlite3_reset(scan);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return opened;
    }
};

void report(benchmark::State& state, const char* name, std::vector<double>& times, std::vector<double>& floorTimes)
{
    using bench::mean;
    const double p50 = bench::percentile(times, 0.50), floor50 = bench::percentile(floorTimes, 0.50);
    state.counters[std::string(name) + "_p50_ms"] = p50;
    state.counters["floor_p50_ms"] = floor50;
    state.counters[std::string(name) + "_over_floor_p50"] = p50 / floor50;
    state.counters[std::string(name) + "_mean_ms"] = mean(times);
    state.counters["floor_mean_ms"] = mean(floorTimes);
    state.counters[std::string(name) + "_over_floor_mean"] = mean(times) / mean(floorTimes);
}

enum Change { add = 0, update = 1, remove = 2 };

// state.range(0): the change; state.range(1): the items stored; state.range(2): 1 for the mixed
// vault. Every turn leaves the vault as it found it; the undo is not timed.
void BM_ChangeVersusFloor(benchmark::State& state)
{
    const auto change = Change(state.range(0));
    const int items = int(state.range(1));
    Vault v(items, state.range(2) != 0);
    Floor floor(10'000);
    const std::optional<QByteArray> tombstones = v.tombstones();
    const int rounds = bench::trips(items >= 100'000 ? 20 : 60);
    std::vector<double> times, floorTimes, cpuTimes, floorCpuTimes;
    Usage usage;
    int i = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((round + turn) % 2 != 0) {
                    const auto start = Clock::now();
                    const double cpu = processCpuMilliseconds();
                    floor.insertOne();
                    floorTimes.push_back(millisecondsSince(start));
                    floorCpuTimes.push_back(processCpuMilliseconds() - cpu);
                    continue;
                }
                double cpu = 0;
                const Usage before = Usage::now();
                const QList<PasswordMetadata>& listed = v.repository->passwords();
                const PasswordMetadata target = listed[(i * 7) % listed.size()];
                ++i;
                if (change == add) {
                    // Named to sort right after a stored record, so it lands inside a piece of the
                    // snapshot as most adds do, not before every other record.
                    PasswordItem item = PasswordItem::make({.id = QUuid::createUuid(),
                                                            .name = target.name + QStringLiteral(" %1").arg(i),
                                                            .username = "bench",
                                                            .password = "a new password",
                                                            .folderPath = folderFor(i),
                                                            .createdAt = QDateTime::currentDateTimeUtc(),
                                                            .modifiedAt = QDateTime::currentDateTimeUtc()});
                    const auto start = Clock::now();
                    cpu = processCpuMilliseconds();
                    v.repository->addPassword(item);
                    times.push_back(millisecondsSince(start));
                    cpuTimes.push_back(processCpuMilliseconds() - cpu);
                    usage.add(before, Usage::now());
                    v.secrets->deletePassword(item.id);
                    v.metadata->removeRecords(VaultItemType::password, {item.id});
                } else if (change == update) {
                    PasswordItem item = v.repository->loadPassword(target);
                    item.username = QStringLiteral("changed-%1@example.org").arg(i);
                    item.modifiedAt = QDateTime::currentDateTimeUtc();
                    const auto start = Clock::now();
                    cpu = processCpuMilliseconds();
                    v.repository->updatePassword(item);
                    times.push_back(millisecondsSince(start));
                    cpuTimes.push_back(processCpuMilliseconds() - cpu);
                    usage.add(before, Usage::now());
                } else {
                    const QByteArray secret = v.secrets->loadPassword(target.id);
                    const auto start = Clock::now();
                    cpu = processCpuMilliseconds();
                    v.repository->deletePassword(target.id);
                    times.push_back(millisecondsSince(start));
                    cpuTimes.push_back(processCpuMilliseconds() - cpu);
                    usage.add(before, Usage::now());
                    v.blobs->save(tombstones.value_or("[]"), VaultMetadataStore::kPasswordTombstonesKey);
                    v.secrets->savePassword(secret, target.id);
                    v.metadata->savePasswords({target});
                }
                v.repository->reload();
            }
        }
    }
    state.counters["items"] = double(v.repository->totalItemCount());
    const char* name = change == add ? "add" : change == update ? "update" : "delete";
    report(state, name, times, floorTimes);
    const double cpu50 = bench::percentile(cpuTimes, 0.50), floorCpu50 = bench::percentile(floorCpuTimes, 0.50);
    state.counters[std::string(name) + "_cpu_p50_ms"] = cpu50;
    state.counters["floor_cpu_p50_ms"] = floorCpu50;
    state.counters[std::string(name) + "_over_floor_cpu_p50"] = cpu50 / floorCpu50;
    const double changes = double(std::max<std::size_t>(times.size(), 1));
    state.counters[std::string(name) + "_user_mean_ms"] = usage.userMs / changes;
    state.counters[std::string(name) + "_system_mean_ms"] = usage.systemMs / changes;
    state.counters[std::string(name) + "_minflt_mean"] = usage.minorFaults / changes;
}
BENCHMARK(BM_ChangeVersusFloor)
    ->ArgsProduct({{add, update, remove}, {100, 10'000, 100'000}, {0}})
    ->ArgsProduct({{add, update, remove}, {10'000}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first load of every list in a process that never read the vault: a new keychain connection
// over the same database and a new store. state.range(0): the items; state.range(1): 1 for the
// mixed vault.
void BM_FirstLoadVersusFloor(benchmark::State& state)
{
    const int items = int(state.range(0));
    const bool mixed = state.range(1) != 0;
    Vault v(items, mixed);
    Floor floor(items);
    const int rounds = bench::trips(items >= 100'000 ? 6 : 20);
    std::vector<double> times, floorTimes, cpuTimes, floorCpuTimes;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            auto keychain = std::make_shared<SqliteKeychain>(v.paths, SqliteKeychain::Options{});
            auto store = std::make_unique<VaultMetadataStore>(
                std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, v.policy));
            auto start = Clock::now();
            double cpu = threadCpuMilliseconds();
            qsizetype loaded = store->loadPasswords().size();
            if (mixed)
                loaded += store->loadAPIKeys().size() + store->loadCertificates().size() + store->loadNotes().size() +
                          store->loadSSHKeys().size();
            times.push_back(millisecondsSince(start));
            cpuTimes.push_back(threadCpuMilliseconds() - cpu);
            if (loaded != items)
                state.SkipWithError("wrong record count");
            start = Clock::now();
            cpu = threadCpuMilliseconds();
            benchmark::DoNotOptimize(floor.scanAndOpen());
            floorTimes.push_back(millisecondsSince(start));
            floorCpuTimes.push_back(threadCpuMilliseconds() - cpu);
        }
    }
    state.counters["items"] = double(items);
    report(state, "load", times, floorTimes);
    const double cpu50 = bench::percentile(cpuTimes, 0.50), floorCpu50 = bench::percentile(floorCpuTimes, 0.50);
    state.counters["load_cpu_p50_ms"] = cpu50;
    state.counters["floor_cpu_p50_ms"] = floorCpu50;
    state.counters["load_over_floor_cpu_p50"] = cpu50 / floorCpu50;
}
BENCHMARK(BM_FirstLoadVersusFloor)
    ->ArgsProduct({{100, 10'000, 100'000}, {0}})
    ->Args({10'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
QString arrangedFolderFor(int i)
{
    return QStringLiteral("Team %1/Project %2").arg(i % 10).arg(i % 200);
}

void reportAgainstMergeSave(benchmark::State& state, const char* name, const std::vector<double>& times,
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
    v.fill(2'000, arrangedFolderFor, {QStringLiteral("prod")});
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
    reportAgainstMergeSave(state, "reorder", reorder, mergeSave);
    reportAgainstMergeSave(state, "move", move, mergeSave);
}
BENCHMARK(BM_ArrangeVersusMergeSave)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
