// What the production keychain adds to the shared contract: its file, its master key and where
// that key lives, tampering, several processes at once, and a writer killed in the middle.
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/KeychainKeyFile.h"
#include "platform/SqliteKeychain.h"

#include "testing/KilledWriter.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QUuid>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sys/stat.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include <unistd.h>

using namespace kestrow;
using kestrow::testing::TempHomeTest;

namespace {

constexpr KeychainReturn kData{true, false};

// A Secret Service that answers, or not, as the test says.
class FakeSecretService final : public SecretService {
public:
    bool answering = true;
    // How it fails while not answering.
    SecretServiceErrorCode failure = SecretServiceErrorCode::notAnswering;
    std::map<QString, QByteArray> items;
    int calls = 0;

    void store(const QString& storeId, const QByteArray& secret) override
    {
        check();
        items[storeId] = secret;
    }
    std::optional<QByteArray> lookup(const QString& storeId) override
    {
        check();
        const auto found = items.find(storeId);
        return found == items.end() ? std::nullopt : std::optional(found->second);
    }
    void clear(const QString& storeId) override
    {
        check();
        items.erase(storeId);
    }

private:
    void check()
    {
        ++calls;
        if (!answering)
            throw SecretServiceError(failure, QStringLiteral("test"));
    }
};

// Collects the log lines written while it lives.
class LogCapture final {
public:
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&s_mutex);
        s_lines.append(message);
    }
    QtMessageHandler m_previous;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

KeychainItemIdentity identity(const QString& account, bool synchronizable = false)
{
    return KeychainItemIdentity{QStringLiteral("svc"), account, QString(), synchronizable, KeychainNamespace::file};
}

OSStatus addItem(Keychain& keychain, const QString& account, const QByteArray& data)
{
    return keychain.add(KeychainItem{identity(account), KeychainAccessibility::whenUnlocked, data});
}

KeychainCopyResult readItem(Keychain& keychain, const QString& account)
{
    return keychain.copyMatching(KeychainQuery::exactly(identity(account)), kData, KeychainMatchLimit::one);
}

SqliteKeychain::Options withService(std::shared_ptr<SecretService> service)
{
    return SqliteKeychain::Options{std::move(service), std::chrono::milliseconds{10'000}, {}};
}

// Runs one statement against the database file directly, the way an attacker with the file would.
void tamper(const QString& databasePath, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(databasePath).constData(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

QString queryText(const QString& databasePath, const char* sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(databasePath).constData(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// The stored value of a row, as its bytes.
QByteArray valueOf(const QString& databasePath, const char* account)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(databasePath).constData(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    QByteArray value;
    if (sqlite3_prepare_v2(db, "SELECT value FROM items WHERE account = ?1", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, account, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value =
            QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

class SqliteKeychainTest : public TempHomeTest {
protected:
    QString databasePath() const { return SqliteKeychain::databasePath(paths()); }
    QString keyFile() const { return SqliteKeychain::keyFilePath(databasePath()); }
};

TEST_F(SqliteKeychainTest, KeepsValuesSealedInAPrivateWriteAheadLoggedDatabaseAcrossReopening)
{
    const QByteArray secret("correct horse battery staple");
    // Every file the store keeps, read whole and required to exist and hold something, so an
    // empty or missing file (a write still buffered, a log already folded away) cannot pass.
    const auto expectSealed = [&](const QStringList& files) {
        for (const QString& file : files) {
            QFile raw(file);
            ASSERT_TRUE(raw.open(QIODevice::ReadOnly)) << file.toStdString();
            const QByteArray bytes = raw.readAll();
            EXPECT_GT(bytes.size(), 0) << file.toStdString();
            EXPECT_FALSE(bytes.contains(secret)) << file.toStdString() << " holds the value in the clear";
        }
    };
    {
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(addItem(keychain, "a", secret), errSecSuccess);
        // While the writer is open the committed row lives in the write-ahead log.
        expectSealed({databasePath(), databasePath() + "-wal"});
    }
    expectSealed({databasePath()});
    SqliteKeychain reopened(paths(), SqliteKeychain::Options{});
    const auto found = readItem(reopened, "a");
    ASSERT_EQ(found.status, errSecSuccess);
    EXPECT_EQ(found.matches.at(0).data, secret);

    EXPECT_EQ(databasePath(), paths().dataDir() + "/keychain.sqlite3");
    EXPECT_EQ(modeOf(paths().dataDir()), 0700u);
    EXPECT_EQ(modeOf(databasePath()), 0600u);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(queryText(databasePath(), "PRAGMA journal_mode"), "wal");
    for (const QString& file : {databasePath(), databasePath() + "-wal"}) {
        QFile raw(file);
        if (raw.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(raw.readAll().contains(secret)) << file.toStdString() << " holds the value in the clear";
        }
    }
}

// A value a batch stores is laid out as a single add lays it out: nonce, ciphertext and tag
// under the master key, bound to the item's identity; every value has a nonce of its own, even
// the same bytes twice in one batch; and a reopened store reads each back one by one.
TEST_F(SqliteKeychainTest, ABatchStoresEachValueAsASingleAddDoesUnderANonceOfItsOwn)
{
    const QByteArray secret("the same secret");
    {
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(addItem(keychain, "one", secret), errSecSuccess);
        const std::vector<KeychainItem> batch{
            KeychainItem{identity("b1"), KeychainAccessibility::whenUnlocked, secret},
            KeychainItem{identity("b2"), KeychainAccessibility::whenUnlocked, secret},
        };
        ASSERT_EQ(keychain.addMany(batch), (std::vector<OSStatus>{errSecSuccess, errSecSuccess}));
    }
    QFile keyBytes(keyFile());
    ASSERT_TRUE(keyBytes.open(QIODevice::ReadOnly));
    const QByteArray key = keyBytes.readAll();
    ASSERT_EQ(key.size(), 32);
    // The associated data: a label, then service, account and access group each after its
    // big-endian 32-bit length, then the synchronizable and data-protection flags.
    const struct {
        const char* account;
        QByteArray associatedData;
    } rows[] = {
        {"one", QByteArray("kestrow.keychain.item.v1\0\0\0\3svc\0\0\0\3one\0\0\0\0\0\0", 44)},
        {"b1", QByteArray("kestrow.keychain.item.v1\0\0\0\3svc\0\0\0\2b1\0\0\0\0\0\0", 43)},
        {"b2", QByteArray("kestrow.keychain.item.v1\0\0\0\3svc\0\0\0\2b2\0\0\0\0\0\0", 43)},
    };
    QSet<QByteArray> nonces;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.account);
        QByteArray stored = valueOf(databasePath(), row.account);
        ASSERT_EQ(stored.size(), 12 + 15 + 16);
        nonces.insert(stored.first(12));
        crypto::aesGcmOpenInPlace(key, stored, row.associatedData);
        EXPECT_EQ(stored, secret);
    }
    EXPECT_EQ(nonces.size(), 3);
    SqliteKeychain reopened(paths(), SqliteKeychain::Options{});
    for (const char* account : {"b1", "b2"}) {
        const KeychainCopyResult found = readItem(reopened, QString::fromLatin1(account));
        ASSERT_EQ(found.status, errSecSuccess) << account;
        EXPECT_EQ(found.matches.at(0).data, secret) << account;
    }
}

TEST_F(SqliteKeychainTest, CachedPagesGoBackToTheHeapUnlessTheConnectionIsInUseAndEveryValueStillReads)
{
    // About 2 MB of rows: more than SQLite's cache of 2,000 KiB holds once read.
    constexpr int kItems = 2'000;
    const auto valueOf = [](int i) { return QByteArray(1'000, char('a' + i % 26)) + QByteArray::number(i); };
    SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    std::vector<KeychainItem> items;
    for (int i = 0; i < kItems; ++i)
        items.push_back(KeychainItem{identity(QString::number(i)), KeychainAccessibility::whenUnlocked, valueOf(i)});
    ASSERT_EQ(keychain.addMany(items), std::vector<OSStatus>(kItems, errSecSuccess));
    KeychainQuery all;
    all.service = QStringLiteral("svc");
    const auto readAll = [&] {
        const KeychainCopyResult found = keychain.copyMatching(all, kData, KeychainMatchLimit::all);
        ASSERT_EQ(found.status, errSecSuccess);
        ASSERT_EQ(found.matches.size(), kItems);
        QSet<QByteArray> values;
        for (const auto& match : found.matches)
            values.insert(match.data.value_or(QByteArray()));
        for (int i = 0; i < kItems; ++i)
            ASSERT_TRUE(values.contains(valueOf(i))) << i;
    };
    readAll();

    // Inside a transaction the connection is in use: passed over, from this thread or another.
    sqlite3_int64 during = 0;
    ASSERT_EQ(keychain.transaction([&] {
        const sqlite3_int64 before = sqlite3_memory_used();
        SqliteKeychain::releaseCachedPages();
        std::async(std::launch::async, [] { SqliteKeychain::releaseCachedPages(); }).get();
        during = before - sqlite3_memory_used();
    }),
              errSecSuccess);
    EXPECT_LT(during, 100'000);

    const sqlite3_int64 before = sqlite3_memory_used();
    SqliteKeychain::releaseCachedPages();
    EXPECT_GT(before - sqlite3_memory_used(), 1'000'000) << "the pages of about 2 MB of rows read";
    readAll();
}

TEST_F(SqliteKeychainTest, ADatabaseFoundWiderIsNarrowedWithItsSideFilesWhenTheStoreOpens)
{
    SqliteKeychain writer(paths(), SqliteKeychain::Options{});
    ASSERT_EQ(addItem(writer, "a", "first"), errSecSuccess);
    // As a copy, a restore or an older build leaves them, while another connection has them open.
    const QStringList files{databasePath(), databasePath() + "-wal", databasePath() + "-shm"};
    for (const QString& file : files)
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0) << file.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(paths().dataDir()).constData(), 0755), 0);

    SqliteKeychain reader(paths(), SqliteKeychain::Options{});
    ASSERT_EQ(readItem(reader, "a").status, errSecSuccess);
    for (const QString& file : files)
        EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
    EXPECT_EQ(modeOf(paths().dataDir()), 0700u);
    // The connection that had them open still writes, and the other sees it.
    ASSERT_EQ(addItem(writer, "b", "second"), errSecSuccess);
    const auto second = readItem(reader, "b");
    ASSERT_EQ(second.status, errSecSuccess);
    EXPECT_EQ(second.matches.at(0).data, QByteArray("second"));
}

TEST_F(SqliteKeychainTest, AnInMemoryStoreTouchesNoFileAndIsSharedByName)
{
    SqliteKeychain::Options options;
    options.inMemory = true;
    const QString name = QStringLiteral("test-in-memory-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SqliteKeychain keychain(name, options);
    ASSERT_EQ(addItem(keychain, "a", "value"), errSecSuccess);
    EXPECT_EQ(readItem(keychain, "a").matches.at(0).data, QByteArray("value"));
    // Another connection to the same name sees the sealed row; nothing reached the disk.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(SqliteKeychain::memoryDatabaseUri(name).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_FALSE(QFileInfo::exists(SqliteKeychain::keyFilePath(name)));
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(SqliteKeychainTest, ANewStoreKeepsItsKeyInTheSecretServiceWhenOneAnswers)
{
    auto service = std::make_shared<FakeSecretService>();
    SqliteKeychain keychain(paths(), withService(service));
    EXPECT_EQ(keychain.masterKeySource(), SqliteKeychain::MasterKeySource::secretService);
    ASSERT_EQ(service->items.size(), 1u);
    EXPECT_EQ(service->items.begin()->second.size(), 32);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));
    ASSERT_EQ(addItem(keychain, "a", "v"), errSecSuccess);

    SqliteKeychain reopened(paths(), withService(service));
    EXPECT_EQ(readItem(reopened, "a").status, errSecSuccess);
}

// A store that opens at its first use asks nothing and creates nothing while it is built; the
// first call opens it, and a store built that way over an existing database reads it.
TEST_F(SqliteKeychainTest, AStoreThatOpensAtFirstUseTouchesNothingUntilItsFirstCall)
{
    auto service = std::make_shared<FakeSecretService>();
    SqliteKeychain::Options options = withService(service);
    options.opensAtFirstUse = true;
    {
        SqliteKeychain keychain(paths(), options);
        EXPECT_EQ(service->calls, 0);
        EXPECT_FALSE(QFileInfo::exists(databasePath()));
        ASSERT_EQ(addItem(keychain, "a", "v"), errSecSuccess);
        EXPECT_EQ(service->calls, 1) << "the new store's key, stored once";
        EXPECT_TRUE(QFileInfo::exists(databasePath()));
    }
    SqliteKeychain reopened(paths(), options);
    EXPECT_EQ(service->calls, 1);
    const KeychainCopyResult read = readItem(reopened, "a");
    ASSERT_EQ(read.status, errSecSuccess);
    EXPECT_EQ(service->calls, 2) << "the key, looked up by the first read";
}

// A store written before lists had an index of their own (the file as an earlier version leaves
// it) lists each copy as before, in the order its items were added, and gains the index when it
// is opened; the items of another service or copy between them stay out of the list.
TEST_F(SqliteKeychainTest, AStoreMadeBeforeTheListIndexListsAsBeforeAndGainsItWhenOpened)
{
    {
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        for (const char* account : {"zulu", "alpha", "mike"}) {
            ASSERT_EQ(addItem(keychain, account, QByteArray("value of ") + account), errSecSuccess);
            ASSERT_EQ(keychain.add(KeychainItem{
                          KeychainItemIdentity{"other", account, QString(), false, KeychainNamespace::file},
                          KeychainAccessibility::whenUnlocked, "another service"}),
                      errSecSuccess);
            ASSERT_EQ(keychain.add(KeychainItem{identity(account, true), KeychainAccessibility::whenUnlocked,
                                                "the synchronizable copy"}),
                      errSecSuccess);
        }
    }
    const char* kIndexCount = "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'items_by_copy'";
    ASSERT_EQ(queryText(databasePath(), kIndexCount), "1");
    tamper(databasePath(), "DROP INDEX items_by_copy");
    ASSERT_EQ(queryText(databasePath(), kIndexCount), "0");

    SqliteKeychain reopened(paths(), SqliteKeychain::Options{});
    const KeychainCopyResult listed = reopened.copyMatching(
        KeychainQuery{QStringLiteral("svc"), std::nullopt, std::nullopt, false, KeychainNamespace::file},
        KeychainReturn{true, true}, KeychainMatchLimit::all);
    ASSERT_EQ(listed.status, errSecSuccess);
    QStringList listedItems;
    for (const KeychainMatch& match : listed.matches)
        listedItems.append(match.attributes->identity.account + QLatin1Char('=') + QString::fromUtf8(*match.data));
    EXPECT_EQ(listedItems, (QStringList{"zulu=value of zulu", "alpha=value of alpha", "mike=value of mike"}));
    EXPECT_EQ(queryText(databasePath(), kIndexCount), "1");
}

TEST_F(SqliteKeychainTest, WithoutASecretServiceANewStoreUsesAPrivateKeyFileAndSaysSo)
{
    auto service = std::make_shared<FakeSecretService>();
    service->answering = false;
    service->failure = SecretServiceErrorCode::absent;
    std::optional<SqliteKeychain::MasterKeySource> source;
    {
        LogCapture capture;
        SqliteKeychain keychain(paths(), withService(service));
        source = keychain.masterKeySource();
        ASSERT_EQ(addItem(keychain, "a", "v"), errSecSuccess);
        EXPECT_TRUE(LogCapture::lines().filter(keyFile()).size() == 1) << LogCapture::lines().join('\n').toStdString();
    }
    EXPECT_EQ(source, SqliteKeychain::MasterKeySource::keyFile);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);

    // A Secret Service that answers later changes nothing: the store keeps its recorded source.
    service->answering = true;
    SqliteKeychain reopened(paths(), withService(service));
    EXPECT_EQ(reopened.masterKeySource(), SqliteKeychain::MasterKeySource::keyFile);
    EXPECT_EQ(readItem(reopened, "a").status, errSecSuccess);
    EXPECT_TRUE(service->items.empty());
}

TEST_F(SqliteKeychainTest, ASecretServiceThatStopsAnsweringMakesCallsWaitNeverFallBack)
{
    auto service = std::make_shared<FakeSecretService>();
    {
        SqliteKeychain created(paths(), withService(service));
        ASSERT_EQ(addItem(created, "a", "v"), errSecSuccess);
    }

    service->answering = false;
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto options = withService(service);
    options.clock = [&] { return clock; };
    SqliteKeychain keychain(paths(), options);
    EXPECT_EQ(readItem(keychain, "a").status, errSecInteractionNotAllowed);
    EXPECT_EQ(addItem(keychain, "b", "w"), errSecInteractionNotAllowed);
    EXPECT_FALSE(QFileInfo::exists(keyFile())) << "never switches to a key file on its own";

    service->answering = true; // unlocked again: the same instance carries on after its backoff
    clock += SqliteKeychain::kFirstRetryDelay;
    EXPECT_EQ(readItem(keychain, "a").matches.at(0).data, QByteArray("v"));
    EXPECT_EQ(addItem(keychain, "b", "w"), errSecSuccess);

    service->items.clear(); // the key is gone from the collection
    SqliteKeychain lost(paths(), withService(service));
    EXPECT_EQ(readItem(lost, "a").status, errSecNotAvailable);
}

TEST_F(SqliteKeychainTest, ASecretServiceThatExistsButDoesNotTakeTheKeyNeverCausesAKeyFile)
{
    const struct {
        const char* name;
        SecretServiceErrorCode failure;
    } rows[] = {
        {"timed out (unlock prompt unanswered, or an answer that came too late)", SecretServiceErrorCode::notAnswering},
        {"refused (the user cancelled)", SecretServiceErrorCode::refused},
        {"no default collection", SecretServiceErrorCode::noDefaultCollection},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kestrow::testing::TempHome caseHome;
        const QString db = SqliteKeychain::databasePath(caseHome.paths());
        auto service = std::make_shared<FakeSecretService>();
        service->answering = false;
        service->failure = row.failure;
        auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        auto options = withService(service);
        options.clock = [&] { return clock; };
        SqliteKeychain keychain(caseHome.paths(), options);
        EXPECT_EQ(keychain.openStatus(), errSecInteractionNotAllowed);
        EXPECT_EQ(addItem(keychain, "a", "v"), errSecInteractionNotAllowed);
        EXPECT_FALSE(QFileInfo::exists(SqliteKeychain::keyFilePath(db)));
        EXPECT_EQ(queryText(db, "SELECT value FROM meta WHERE key = 'keySource'"), QString());

        // Within the backoff nobody waits on the service again; after it, it is asked once more.
        const int asked = service->calls;
        EXPECT_EQ(addItem(keychain, "a", "v"), errSecInteractionNotAllowed);
        EXPECT_EQ(service->calls, asked);
        service->answering = true;
        clock += SqliteKeychain::kFirstRetryDelay;
        EXPECT_EQ(addItem(keychain, "a", "v"), errSecSuccess);
        EXPECT_EQ(keychain.masterKeySource(), SqliteKeychain::MasterKeySource::secretService);
        EXPECT_FALSE(QFileInfo::exists(SqliteKeychain::keyFilePath(db)));
    }
}

TEST_F(SqliteKeychainTest, SecretServiceBackoffDoublesUpToAMinuteAndResetsOnSuccess)
{
    auto service = std::make_shared<FakeSecretService>();
    {
        SqliteKeychain created(paths(), withService(service));
        ASSERT_EQ(addItem(created, "a", "v"), errSecSuccess);
    }
    service->answering = false;
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto options = withService(service);
    options.clock = [&] { return clock; };
    SqliteKeychain keychain(paths(), options);
    ASSERT_EQ(readItem(keychain, "a").status, errSecInteractionNotAllowed);
    // Written out: 1, 2, 4, 8, 16, 32, 60, 60 seconds between the questions.
    for (const int seconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(seconds);
        const int asked = service->calls;
        clock += std::chrono::seconds(seconds) - std::chrono::milliseconds(1);
        EXPECT_EQ(readItem(keychain, "a").status, errSecInteractionNotAllowed);
        EXPECT_EQ(service->calls, asked) << "asked before the backoff ended";
        clock += std::chrono::milliseconds(1);
        EXPECT_EQ(readItem(keychain, "a").status, errSecInteractionNotAllowed);
        EXPECT_EQ(service->calls, asked + 1);
    }
    service->answering = true;
    clock += std::chrono::seconds(60);
    EXPECT_EQ(readItem(keychain, "a").status, errSecSuccess);
}

TEST_F(SqliteKeychainTest, AKeyFileStoreMovesIntoTheSecretServiceWhenAsked)
{
    auto service = std::make_shared<FakeSecretService>();
    service->answering = false;
    service->failure = SecretServiceErrorCode::absent;
    SqliteKeychain keychain(paths(), withService(service));
    ASSERT_EQ(addItem(keychain, "a", "v"), errSecSuccess);
    ASSERT_EQ(keychain.masterKeySource(), SqliteKeychain::MasterKeySource::keyFile);
    // Not now: nothing changes.
    service->failure = SecretServiceErrorCode::notAnswering;
    EXPECT_EQ(keychain.moveMasterKeyToSecretService(), errSecInteractionNotAllowed);
    EXPECT_TRUE(QFileInfo::exists(keyFile()));
    EXPECT_EQ(queryText(databasePath(), "SELECT value FROM meta WHERE key = 'keySource'"), "keyFile");

    service->answering = true;
    {
        LogCapture capture;
        EXPECT_EQ(keychain.moveMasterKeyToSecretService(), errSecSuccess);
        EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("moved from its key file into the Secret Service")).size(),
                  1);
    }
    EXPECT_FALSE(QFileInfo::exists(keyFile()));
    EXPECT_EQ(service->items.size(), 1u);
    EXPECT_EQ(queryText(databasePath(), "SELECT value FROM meta WHERE key = 'keySource'"), "secretService");
    SqliteKeychain reopened(paths(), withService(service));
    EXPECT_EQ(reopened.masterKeySource(), SqliteKeychain::MasterKeySource::secretService);
    EXPECT_EQ(readItem(reopened, "a").matches.at(0).data, QByteArray("v"));
}

TEST_F(SqliteKeychainTest, KeyFileThatIsNotAPrivateRegularFileIsRefused)
{
    const QByteArray key = crypto::randomBytes(32);
    const auto replaceKeyFile = [&](const std::function<void(const QByteArray& path)>& make) {
        const QByteArray path = QFile::encodeName(keyFile());
        ::unlink(path.constData());
        make(path);
    };
    const struct {
        const char* name;
        std::function<void(const QByteArray&)> make;
    } rows[] = {
        {"a FIFO", [](const QByteArray& path) { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); }},
        {"a symlink to a copy of the key",
         [&](const QByteArray& path) {
             const QString copy = home.path() + QStringLiteral("/copy.key");
             files::writeFileAtomically(copy, key);
             ASSERT_EQ(::symlink(QFile::encodeName(copy).constData(), path.constData()), 0);
         }},
        {"a symlink to /dev/zero",
         [](const QByteArray& path) { ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0); }},
        {"mode widened to 0644",
         [&](const QByteArray& path) {
             files::writeFileAtomically(QFile::decodeName(path), key);
             ASSERT_EQ(::chmod(path.constData(), 0644), 0);
         }},
        {"longer than a key",
         [&](const QByteArray& path) {
             files::writeFileAtomically(QFile::decodeName(path), key + QByteArray(1 << 20, 'x'));
         }},
        {"a key and then bytes that are no entries",
         [&](const QByteArray& path) { files::writeFileAtomically(QFile::decodeName(path), key + QByteArray("x")); }},
        {"a key and an entry cut short",
         [&](const QByteArray& path) {
             files::writeFileAtomically(QFile::decodeName(path),
                                        key + QByteArray("\nkestrow key file entries 1\n\0\0\0\x05na", 34));
         }},
        {"a key and one name twice",
         [&](const QByteArray& path) {
             const QByteArray entry("\0\0\0\1n\0\0\0\1v", 10);
             files::writeFileAtomically(QFile::decodeName(path),
                                        key + QByteArray("\nkestrow key file entries 1\n") + entry + entry);
         }},
        {"shorter than a key",
         [&](const QByteArray& path) { files::writeFileAtomically(QFile::decodeName(path), key.left(31)); }},
    };
    {
        SqliteKeychain created(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(addItem(created, "a", "v"), errSecSuccess);
    }
    const QByteArray original = files::readFileIfExists(keyFile()).value();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        replaceKeyFile(row.make);
        LogCapture capture;
        const QString reason = QStringLiteral("it must be a regular file of this user with mode 0600");
        const qsizetype before = LogCapture::lines().filter(reason).size();
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        EXPECT_EQ(keychain.openStatus(), errSecAuthFailed);
        EXPECT_EQ(readItem(keychain, "a").status, errSecAuthFailed);
        EXPECT_EQ(LogCapture::lines().filter(reason).size(), before + 1)
            << LogCapture::lines().join('\n').toStdString();
    }
    // The real key in its place opens the store again.
    replaceKeyFile([&](const QByteArray& path) { files::writeFileAtomically(QFile::decodeName(path), original); });
    SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    EXPECT_EQ(readItem(keychain, "a").matches.at(0).data, QByteArray("v"));
}

// The key file as every store wrote it (the key's bytes alone) keeps opening, and entries kept
// beside the key leave the key's bytes as they were and open in the same store.
TEST_F(SqliteKeychainTest, AKeyFileKeepsEntriesBesideItsKeyWhoseBytesNeverChange)
{
    {
        SqliteKeychain created(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(addItem(created, "a", "v"), errSecSuccess);
    }
    const QByteArray key = files::readFileIfExists(keyFile()).value();
    ASSERT_EQ(key.size(), 32);
    const QByteArray mark("\nkestrow key file entries 1\n");

    const auto setTo = [](const QByteArray& value) {
        return [value](const std::optional<QByteArray>&) { return std::optional<QByteArray>(value); };
    };
    std::optional<QByteArray> seen;
    KeychainKeyFile::changeEntry(keyFile(), QStringLiteral("head:/x"), [&](const std::optional<QByteArray>& current) {
        seen = current;
        return std::optional<QByteArray>("AB");
    });
    EXPECT_EQ(seen, std::nullopt);
    EXPECT_EQ(files::readFileIfExists(keyFile()).value(), key + mark + QByteArray("\0\0\0\7head:/x\0\0\0\2AB", 17));
    EXPECT_EQ(modeOf(keyFile()), 0600u);

    KeychainKeyFile::changeEntry(keyFile(), QStringLiteral("b\u00e9"), setTo(QByteArray("\0z", 2)));
    KeychainKeyFile::changeEntry(keyFile(), QStringLiteral("head:/x"), [&](const std::optional<QByteArray>& current) {
        seen = current;
        return std::optional<QByteArray>("CDE");
    });
    EXPECT_EQ(seen, QByteArray("AB"));
    const QByteArray both =
        key + mark + QByteArray("\0\0\0\3b\xc3\xa9\0\0\0\2\0z", 13) + QByteArray("\0\0\0\7head:/x\0\0\0\3CDE", 18);
    EXPECT_EQ(files::readFileIfExists(keyFile()).value(), both);
    // A change that keeps the entry writes nothing.
    KeychainKeyFile::changeEntry(keyFile(), QStringLiteral("head:/x"),
                                 [](const std::optional<QByteArray>&) { return std::optional<QByteArray>(); });
    EXPECT_EQ(files::readFileIfExists(keyFile()).value(), both);

    const std::optional<KeychainKeyFile::Contents> read = KeychainKeyFile::read(keyFile());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key, key);
    EXPECT_EQ(read->entries, (std::map<QString, QByteArray>{{QStringLiteral("b\u00e9"), QByteArray("\0z", 2)},
                                                            {QStringLiteral("head:/x"), QByteArray("CDE")}}));
    SqliteKeychain reopened(paths(), SqliteKeychain::Options{});
    EXPECT_EQ(reopened.masterKeySource(), SqliteKeychain::MasterKeySource::keyFile);
    EXPECT_EQ(readItem(reopened, "a").matches.at(0).data, QByteArray("v"));

    // An entry never makes a key file where there is none.
    QFile::remove(keyFile());
    EXPECT_THROW(KeychainKeyFile::changeEntry(keyFile(), QStringLiteral("head:/x"), setTo("AB")), FileError);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));
}

TEST_F(SqliteKeychainTest, DatabaseIsOpenedDefensivelyAndNeverCreatedThroughASymlink)
{
    {
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(keychain.openStatus(), errSecSuccess);
        EXPECT_TRUE(keychain.usesDefensiveSettings());
    }
    kestrow::testing::TempHome other;
    const QString db = SqliteKeychain::databasePath(other.paths());
    files::ensurePrivateDirectory(QFileInfo(db).absolutePath());
    const QString elsewhere = other.path() + QStringLiteral("/elsewhere.sqlite3");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(db).constData()), 0);
    SqliteKeychain keychain(other.paths(), SqliteKeychain::Options{});
    EXPECT_EQ(keychain.openStatus(), errSecIO);
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

// A second add of an item answers errSecDuplicateItem and leaves the first value, at every size
// of value (small ones, ones around a page, ones far beyond it), alone or inside a transaction
// that then goes on and commits.
TEST_F(SqliteKeychainTest, ASecondAddOfAnItemIsRefusedAndLeavesTheFirstValueAtEverySize)
{
    SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    for (const qsizetype size : {qsizetype(1), qsizetype(4096), qsizetype(4097), qsizetype(200'000)}) {
        for (const bool inTransaction : {false, true}) {
            const QString account = QStringLiteral("size-%1-%2").arg(size).arg(inTransaction);
            SCOPED_TRACE(account.toStdString());
            const QByteArray first(size, 'f');
            ASSERT_EQ(addItem(keychain, account, first), errSecSuccess);
            const auto again = [&] {
                EXPECT_EQ(addItem(keychain, account, QByteArray(size, 's')), errSecDuplicateItem);
            };
            if (inTransaction) {
                EXPECT_EQ(keychain.transaction([&] {
                    again();
                    EXPECT_EQ(addItem(keychain, account + QStringLiteral("-after"), "after"), errSecSuccess);
                }),
                          errSecSuccess);
                EXPECT_EQ(readItem(keychain, account + QStringLiteral("-after")).matches.at(0).data, "after");
            } else {
                again();
            }
            const KeychainCopyResult found = readItem(keychain, account);
            ASSERT_EQ(found.status, errSecSuccess);
            EXPECT_EQ(found.matches.at(0).data, first);
        }
    }
}

// A store whose key, key check and row were laid down from fixed bytes (sealed by an
// independent AES-GCM implementation) opens that row as it always has, and the row an update
// writes back holds nonce, ciphertext and tag under the same key, bound to the identity as stored.
TEST_F(SqliteKeychainTest, ARowLaidDownFromFixedBytesOpensAndItsUpdateIsSealedTheSameWay)
{
    {
        SqliteKeychain created(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(created.openStatus(), errSecSuccess);
    }
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = char(0x20 + i);
    files::writeFileAtomically(keyFile(), key, files::kPrivateFileMode);
    tamper(databasePath(),
           "UPDATE meta SET value = X'66697865642d73746f72652d6964' WHERE key = 'storeId';"
           "UPDATE meta SET value = X'0102030405060708090a0b0c1650f225e3fbbfbd217a46a448c082823fb29ab2720736aebe1ab8"
           "3b2ab79e0ec14f24823785fb8fe41ce631f62f469d3b' WHERE key = 'keyCheck';"
           "INSERT INTO items (service, account, access_group, synchronizable, keychain, accessible, value) VALUES"
           " ('svc', 'p\xc3\xa4ssw\xc3\xb6rd-1', 'TEAM.group', 1, 1, 2, X'a1a2a3a4a5a6a7a8a9aaabac593771f377001384076c"
           "cd1ff3768a1c85bca30531830d6eaf778517b7a4f58c8d3c6204f2e43e00')");
    const KeychainItemIdentity stored{QStringLiteral("svc"), QString::fromUtf8("p\xc3\xa4ssw\xc3\xb6rd-1"),
                                      QStringLiteral("TEAM.group"), true, KeychainNamespace::dataProtection};
    // The label, service, account and access group each after its big-endian 32-bit length, then
    // the synchronizable and data-protection flags.
    const QByteArray associatedData =
        QByteArray::fromHex("6b657374726f772e6b6579636861696e2e6974656d2e7631000000037376630000000c70c3a4737377c3b6"
                            "72642d310000000a5445414d2e67726f75700101");
    SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    ASSERT_EQ(keychain.openStatus(), errSecSuccess);
    const KeychainCopyResult found =
        keychain.copyMatching(KeychainQuery::exactly(stored), KeychainReturn{true, true}, KeychainMatchLimit::one);
    ASSERT_EQ(found.status, errSecSuccess);
    EXPECT_EQ(found.matches.at(0).data, QByteArray("stored before this build"));
    EXPECT_EQ(found.matches.at(0).attributes,
              (KeychainAttributes{stored, KeychainAccessibility::whenUnlockedThisDeviceOnly}));

    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
        const QByteArray value = inTransaction ? "changed in a transaction" : "changed by this build";
        const auto update = [&] {
            EXPECT_EQ(keychain.update(KeychainQuery::exactly(stored), KeychainUpdate{value, std::nullopt}),
                      errSecSuccess);
        };
        if (inTransaction)
            EXPECT_EQ(keychain.transaction(update), errSecSuccess);
        else
            update();
        QByteArray written = valueOf(databasePath(), "p\xc3\xa4ssw\xc3\xb6rd-1");
        ASSERT_EQ(written.size(), 12 + value.size() + 16);
        EXPECT_NE(written.first(12), QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac"));
        EXPECT_NO_THROW(crypto::aesGcmOpenInPlace(key, written, associatedData));
        EXPECT_EQ(written, value);
    }
}

// An update that matches several rows and is refused at one of them (here by a trigger, as a
// full disk or a damaged page would refuse it) changes none of them, inside a transaction as
// outside one; the transaction goes on and stores what else it wrote.
TEST_F(SqliteKeychainTest, AnUpdateRefusedPartWayChangesNoneOfItsRowsInsideATransactionOrOutside)
{
    SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    const auto copy = [](const QString& service, const char* group) {
        return KeychainItemIdentity{service, QStringLiteral("refused"), QString::fromLatin1(group), false,
                                    KeychainNamespace::file};
    };
    struct Case {
        const char* name;
        bool inTransaction;
        std::optional<QString> group; // the update's query narrowed to one copy, or to all three
    };
    const Case cases[] = {
        {"three rows, alone", false, std::nullopt},
        {"three rows, in a transaction", true, std::nullopt},
        {"three rows, in a nested transaction", true, std::nullopt},
        {"the refused row alone, in a transaction", true, QStringLiteral("G2")},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString service = QStringLiteral("case%1").arg(i);
        for (const char* group : {"G1", "G2", "G3"})
            ASSERT_EQ(keychain.add(KeychainItem{copy(service, group), KeychainAccessibility::whenUnlocked, "old"}),
                      errSecSuccess);
    }
    // The middle copy is refused, so whichever way the rows are walked one is changed before it.
    tamper(databasePath(), "CREATE TRIGGER refuse BEFORE UPDATE ON items WHEN OLD.account = 'refused' AND "
                           "OLD.access_group = 'G2' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString service = QStringLiteral("case%1").arg(i);
        const KeychainQuery query{service, QStringLiteral("refused"), c.group, false, KeychainNamespace::file};
        const auto refusedUpdate = [&] {
            EXPECT_EQ(
                keychain.update(query, KeychainUpdate{QByteArray("new"), KeychainAccessibility::afterFirstUnlock}),
                errSecIO);
        };
        if (!c.inTransaction) {
            refusedUpdate();
        } else {
            EXPECT_EQ(keychain.transaction([&] {
                if (i == 2)
                    EXPECT_EQ(keychain.transaction(refusedUpdate), errSecSuccess);
                else
                    refusedUpdate();
                EXPECT_EQ(addItem(keychain, service, "kept"), errSecSuccess);
            }),
                      errSecSuccess);
            EXPECT_EQ(readItem(keychain, service).matches.at(0).data, QByteArray("kept"));
        }
        for (const char* group : {"G1", "G2", "G3"}) {
            const KeychainCopyResult found = keychain.copyMatching(KeychainQuery::exactly(copy(service, group)),
                                                                   KeychainReturn{true, true}, KeychainMatchLimit::one);
            ASSERT_EQ(found.status, errSecSuccess) << group;
            EXPECT_EQ(found.matches.at(0).data, QByteArray("old")) << group;
            EXPECT_EQ(found.matches.at(0).attributes->accessible, KeychainAccessibility::whenUnlocked) << group;
        }
    }
}

TEST_F(SqliteKeychainTest, TamperedRowsAndKeysAreKeychainErrorsNeverEmptyData)
{
    struct Case {
        const char* name;
        const char* sql;           // applied to the database file
        KeychainItemIdentity read; // the item then read
        bool replaceKeyFile;       // a wrong master key
        bool removeKeyFile;        // a missing master key
        OSStatus expected;
    };
    const Case cases[] = {
        {"value copied to another row",
         "UPDATE items SET value = (SELECT value FROM items WHERE account = 'b') WHERE account = 'a'", identity("a"),
         false, false, errSecDecode},
        {"row renamed to another account", "UPDATE items SET account = 'c' WHERE account = 'a'", identity("c"), false,
         false, errSecDecode},
        {"row moved to the synchronizable copy", "UPDATE items SET synchronizable = 1 WHERE account = 'a'",
         identity("a", true), false, false, errSecDecode},
        {"truncated row", "UPDATE items SET value = substr(value, 1, length(value) - 1) WHERE account = 'a'",
         identity("a"), false, false, errSecDecode},
        {"row shorter than nonce and tag", "UPDATE items SET value = x'0102' WHERE account = 'a'", identity("a"), false,
         false, errSecDecode},
        {"wrong master key", "", identity("a"), true, false, errSecAuthFailed},
        {"missing master key", "", identity("a"), false, true, errSecNotAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestrow::testing::TempHome caseHome;
        const QString db = SqliteKeychain::databasePath(caseHome.paths());
        {
            SqliteKeychain keychain(caseHome.paths(), SqliteKeychain::Options{});
            ASSERT_EQ(addItem(keychain, "a", "secret-a"), errSecSuccess);
            ASSERT_EQ(addItem(keychain, "b", "secret-b"), errSecSuccess);
        }
        if (*c.sql)
            tamper(db, c.sql);
        if (c.replaceKeyFile)
            files::writeFileAtomically(SqliteKeychain::keyFilePath(db), crypto::randomBytes(32));
        if (c.removeKeyFile)
            QFile::remove(SqliteKeychain::keyFilePath(db));

        SqliteKeychain reopened(caseHome.paths(), SqliteKeychain::Options{});
        const auto found = reopened.copyMatching(KeychainQuery::exactly(c.read), kData, KeychainMatchLimit::one);
        EXPECT_EQ(found.status, c.expected);
        EXPECT_TRUE(found.matches.empty());
        int handedOver = 0;
        EXPECT_EQ(reopened.forEachValue(KeychainQuery::exactly(c.read),
                                        [&](QByteArrayView, std::optional<QByteArray>&) { ++handedOver; }),
                  c.expected);
        EXPECT_EQ(handedOver, 0);
        if (c.replaceKeyFile || c.removeKeyFile) {
            EXPECT_EQ(reopened.openStatus(), c.expected);
            EXPECT_EQ(addItem(reopened, "c", "x"), c.expected) << "nothing is written under a wrong key";
        } else {
            EXPECT_EQ(readItem(reopened, "b").matches.at(0).data, QByteArray("secret-b")) << "other rows still open";
        }
    }
}

// Waits until the file is at least `bytes` long; its size then.
qint64 waitForSize(const QString& path, qint64 bytes)
{
    qint64 size = 0;
    (void)QTest::qWaitFor([&] { return (size = QFileInfo(path).size()) >= bytes; }, 30'000);
    return size;
}

// Whether every frame in the log has been copied into the database, as the log's index says:
// the last valid frame (mxFrame, at byte 16 of its header) and the frames backfilled so far
// (nBackfill, at byte 96), both in the machine's byte order. Only then does the next writer
// start the log over; a database file that has merely grown may still be mid-copy.
bool logFullyCopied(const QString& databasePath)
{
    QFile index(databasePath + QStringLiteral("-shm"));
    if (!index.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = index.read(100);
    if (head.size() < 100)
        return false;
    quint32 lastFrame = 0;
    quint32 backfilled = 0;
    std::memcpy(&lastFrame, head.constData() + 16, sizeof lastFrame);
    std::memcpy(&backfilled, head.constData() + 96, sizeof backfilled);
    return lastFrame > 0 && backfilled == lastFrame;
}

std::vector<KeychainItem> largeBatch(const QString& prefix)
{
    std::vector<KeychainItem> items;
    for (int i = 0; i < 1500; ++i)
        items.push_back(KeychainItem{identity(prefix + QString::number(i)), KeychainAccessibility::whenUnlocked,
                                     QByteArray(2048, char('a' + i % 26))});
    return items;
}

// A commit that leaves the log long has it copied into the database while the store stays
// open, so the log starts over and never grows past what one such commit wrote.
TEST_F(SqliteKeychainTest, ALongLogIsCopiedIntoTheDatabaseWhileTheStoreStaysOpen)
{
    SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    // 1,500 values of 2 KiB, sealed: one to a page, some 6 MB in one commit.
    ASSERT_EQ(keychain.addMany(largeBatch("first-")), std::vector<OSStatus>(1500, errSecSuccess));
    // Only a checkpoint writes to the database file while a connection is open; the log starts
    // over only once that copy has ended.
    EXPECT_GE(waitForSize(databasePath(), 6'000'000), 6'000'000);
    EXPECT_TRUE(QTest::qWaitFor([this] { return logFullyCopied(databasePath()); }, 30'000))
        << "the first batch's log was never copied into the database";
    const qint64 logAfterOne = QFileInfo(databasePath() + "-wal").size();
    ASSERT_EQ(keychain.addMany(largeBatch("second-")), std::vector<OSStatus>(1500, errSecSuccess));
    EXPECT_GE(waitForSize(databasePath(), 12'000'000), 12'000'000);
    // Written from its start again, the log holds about one batch, not two.
    EXPECT_LT(QFileInfo(databasePath() + "-wal").size(), logAfterOne * 3 / 2) << "the log did not start over";
    EXPECT_EQ(queryText(databasePath(), "SELECT count(*) FROM items"), "3000");
    EXPECT_EQ(readItem(keychain, "second-1499").matches.at(0).data, QByteArray(2048, char('a' + 1499 % 26)));
}

// --- Several processes ---------------------------------------------------------------------

QByteArray payload(int generation)
{
    // Large enough that a write spans many pages, so a kill lands in the middle of one.
    const QByteArray unit = "generation:" + QByteArray::number(generation) + ";";
    return unit.repeated(64 * 1024 / unit.size() + 1);
}

std::optional<int> generationOf(const QByteArray& value)
{
    const qsizetype end = value.indexOf(';');
    if (!value.startsWith("generation:") || end < 0)
        return std::nullopt;
    bool ok = false;
    const int generation = value.mid(11, end - 11).toInt(&ok);
    if (!ok || value != payload(generation))
        return std::nullopt;
    return generation;
}

KESTROW_TEST_PEER("keychain-increment", [](const QStringList& args) {
    SqliteKeychain keychain(args.value(0), SqliteKeychain::Options{});
    for (int i = 0; i < args.value(1).toInt(); ++i) {
        const OSStatus status = keychain.transaction([&] {
            const auto found = readItem(keychain, "counter");
            const int value = found.status == errSecSuccess ? found.matches.at(0).data->toInt() : -1000000;
            keychain.update(KeychainQuery::exactly(identity("counter")),
                            KeychainUpdate{QByteArray::number(value + 1), std::nullopt});
        });
        if (status != errSecSuccess)
            return 1;
    }
    return 0;
});

KESTROW_TEST_PEER("keychain-add-many", [](const QStringList& args) {
    SqliteKeychain keychain(args.value(0), SqliteKeychain::Options{});
    for (int i = 0; i < args.value(2).toInt(); ++i)
        if (addItem(keychain, args.value(1) + QString::number(i), "v") != errSecSuccess)
            return 1;
    return 0;
});

// Rewrites two items together, generation after generation, until killed, saying when each
// save begins and when it returned.
KESTROW_TEST_PEER("keychain-rewrite-forever", [](const QStringList& args) -> int {
    SqliteKeychain keychain(args.value(0), SqliteKeychain::Options{});
    for (int generation = args.value(1).toInt();; ++generation) {
        const QByteArray value = payload(generation);
        kestrow::testing::reportOperationBegins(generation);
        keychain.transaction([&] {
            for (const char* account : {"first", "second"})
                keychain.update(KeychainQuery::exactly(identity(account)), KeychainUpdate{value, std::nullopt});
        });
        kestrow::testing::reportOperationEnded(generation);
    }
});

// The items of one batch: a service of their own, as many as an import of a large vault writes
// in one commit, each with a value of its own.
constexpr int kBatchItems = 400;

QString batchService(int generation)
{
    return "batch-" + QString::number(generation);
}

QByteArray batchValue(int generation, int index)
{
    return QByteArray("batch value ") + QByteArray::number(generation) + '.' + QByteArray::number(index) + ' ' +
           QByteArray(200, 'v');
}

// Stores one batch after another until killed, saying when each begins and when it returned.
KESTROW_TEST_PEER("keychain-add-batches-forever", [](const QStringList& args) -> int {
    SqliteKeychain keychain(args.value(0), SqliteKeychain::Options{});
    for (int generation = args.value(1).toInt();; ++generation) {
        std::vector<KeychainItem> items;
        for (int i = 0; i < kBatchItems; ++i)
            items.push_back(KeychainItem{KeychainItemIdentity{batchService(generation), QString::number(i), QString(),
                                                              false, KeychainNamespace::file},
                                         KeychainAccessibility::whenUnlocked, batchValue(generation, i)});
        kestrow::testing::reportOperationBegins(generation);
        const std::vector<OSStatus> statuses = keychain.addMany(items);
        if (statuses != std::vector<OSStatus>(kBatchItems, errSecSuccess))
            return 1;
        kestrow::testing::reportOperationEnded(generation);
    }
});

std::unique_ptr<QProcess> startPeer(const QString& name, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(kestrow::testing::peerEnvironment(name));
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(kestrow::testing::peerProgram(), kestrow::testing::peerArguments(name, arguments));
    EXPECT_TRUE(process->waitForStarted(10'000));
    return process;
}

void expectSucceeds(QProcess& process)
{
    ASSERT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(SqliteKeychainTest, ProcessesWritingAtOnceLoseNothing)
{
    {
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(addItem(keychain, "counter", "0"), errSecSuccess);
    }
    constexpr int kRounds = 40;
    std::vector<std::unique_ptr<QProcess>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(startPeer("keychain-increment", {databasePath(), QString::number(kRounds)}));
    peers.push_back(startPeer("keychain-add-many", {databasePath(), "left-", "40"}));
    peers.push_back(startPeer("keychain-add-many", {databasePath(), "right-", "40"}));
    for (auto& peer : peers)
        expectSucceeds(*peer);

    SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    EXPECT_EQ(readItem(keychain, "counter").matches.at(0).data, QByteArray::number(3 * kRounds));
    const auto all = keychain.copyMatching(
        KeychainQuery{QStringLiteral("svc"), std::nullopt, std::nullopt, false, KeychainNamespace::file},
        KeychainReturn{}, KeychainMatchLimit::all);
    EXPECT_EQ(all.matches.size(), 81u);
}

// Starts a writer peer at operation `first`, kills it (SIGKILL) at a random moment after that
// operation returned, and reads how far it got; nullopt when it never got there.
std::optional<kestrow::testing::WriterProgress> killAfterItsFirstOperation(const char* peer, const QString& database,
                                                                           int first, std::mt19937& random)
{
    auto writer = startPeer(peer, {database, QString::number(first)});
    QByteArray output;
    const bool started = kestrow::testing::waitUntilEnded(*writer, first, output, 30'000);
    EXPECT_TRUE(started) << peer << " never finished its first operation";
    QThread::msleep(random() % 40);
    writer->kill();
    EXPECT_TRUE(writer->waitForFinished(10'000));
    output += writer->readAllStandardOutput();
    auto progress = kestrow::testing::WriterProgress::read(output);
    if (!started || !progress.lastEnded)
        return std::nullopt;
    return progress;
}

TEST_F(SqliteKeychainTest, AWriterKilledInTheMiddleLeavesTheOldOrTheNewValueNeverATornOne)
{
    {
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(addItem(keychain, "first", payload(0)), errSecSuccess);
        ASSERT_EQ(addItem(keychain, "second", payload(0)), errSecSuccess);
    }
    const std::uint32_t seed = kestrow::testing::testSeed();
    SCOPED_TRACE("KESTROW_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    int lastSeen = 0;
    int inFlight = 0;   // kills that found a save begun and not returned
    int rolledBack = 0; // of those, the ones whose save had not committed
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto killed =
            killAfterItsFirstOperation("keychain-rewrite-forever", databasePath(), lastSeen + 1, random);
        ASSERT_TRUE(killed.has_value());
        const kestrow::testing::WriterProgress& progress = *killed;

        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(keychain.openStatus(), errSecSuccess);
        const auto first = readItem(keychain, "first");
        const auto second = readItem(keychain, "second");
        ASSERT_EQ(first.status, errSecSuccess);
        ASSERT_EQ(second.status, errSecSuccess);
        const auto generation = generationOf(*first.matches.at(0).data);
        ASSERT_TRUE(generation.has_value()) << "torn value";
        EXPECT_EQ(generationOf(*second.matches.at(0).data), generation) << "the two writes of one save split";
        EXPECT_GE(*generation, lastSeen + 1) << "a save that returned was lost";
        // The store holds the last save that returned, or the one the kill interrupted.
        EXPECT_TRUE(*generation == *progress.lastEnded || (progress.inFlight() && *generation == *progress.lastBegun))
            << "holds generation " << *generation << ", last begun " << progress.lastBegun.value_or(-1)
            << ", last returned " << *progress.lastEnded;
        if (progress.inFlight()) {
            ++inFlight;
            if (*generation == *progress.lastEnded)
                ++rolledBack;
        }
        lastSeen = *generation;
    }
    std::printf("%d of %d kills landed inside a save, %d of them before it committed\n", inFlight, kRounds, rolledBack);
    ::testing::Test::RecordProperty("killsInsideASave", inFlight);
    ::testing::Test::RecordProperty("killsBeforeTheCommit", rolledBack);
    // Kills that all land between two saves would show nothing about a torn one.
    EXPECT_GT(rolledBack, 0) << "no kill interrupted a save before its commit";
}

// A batch's frames are gathered in memory and written at its commit: a writer killed while it
// gathers, or between the write and the sync, leaves every batch that returned whole and the
// one it was in whole or not at all.
TEST_F(SqliteKeychainTest, AWriterKilledWhileItsBatchIsGatheredLosesNoBatchThatReturned)
{
    {
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
    }
    const std::uint32_t seed = kestrow::testing::testSeed();
    SCOPED_TRACE("KESTROW_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    int next = 1;
    int rolledBack = 0;
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto killed = killAfterItsFirstOperation("keychain-add-batches-forever", databasePath(), next, random);
        ASSERT_TRUE(killed.has_value());
        const kestrow::testing::WriterProgress& progress = *killed;

        SqliteKeychain keychain(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(keychain.openStatus(), errSecSuccess);
        const auto stored = [&](int generation) {
            return keychain
                .copyMatching(
                    KeychainQuery{batchService(generation), std::nullopt, std::nullopt, false, KeychainNamespace::file},
                    KeychainReturn{}, KeychainMatchLimit::all)
                .matches.size();
        };
        for (int generation = next; generation <= *progress.lastEnded; ++generation)
            ASSERT_EQ(stored(generation), std::size_t(kBatchItems)) << "batch " << generation << " returned";
        const auto last = keychain.copyMatching(
            KeychainQuery::exactly(KeychainItemIdentity{batchService(*progress.lastEnded), "399", QString(), false,
                                                        KeychainNamespace::file}),
            kData, KeychainMatchLimit::one);
        ASSERT_EQ(last.status, errSecSuccess);
        EXPECT_EQ(last.matches.at(0).data, batchValue(*progress.lastEnded, 399));
        next = *progress.lastEnded + 1;
        if (progress.inFlight()) {
            const std::size_t interrupted = stored(next);
            EXPECT_TRUE(interrupted == 0 || interrupted == std::size_t(kBatchItems))
                << interrupted << " items of the interrupted batch";
            if (interrupted == 0)
                ++rolledBack;
            else
                ++next;
        }
        EXPECT_EQ(stored(next), 0u) << "a batch that never began";
    }
    std::printf("%d of %d kills landed inside a batch before it committed\n", rolledBack, kRounds);
    EXPECT_GT(rolledBack, 0) << "no kill interrupted a batch before its commit";
}

} // namespace

namespace {

// Stores "deferred" with its sync deferred, says so on its standard output, then waits to be
// killed: nothing after the commit syncs the log.
KESTROW_TEST_PEER("keychain-deferred-add-then-wait", [](const QStringList& args) -> int {
    SqliteKeychain keychain(args.value(0), SqliteKeychain::Options{});
    if (addItem(keychain, "opened", "v") != errSecSuccess)
        return 1;
    OSStatus status = errSecIO;
    keychain.deferringSync([&] { status = addItem(keychain, "deferred", "kept"); });
    if (status != errSecSuccess || ::write(1, "stored\n", 7) != 7)
        return 2;
    for (;;)
        ::pause();
});

} // namespace

// A change whose sync waits for the next commit is committed all the same: another connection
// reads it while the change is still running, and a writer killed right after it (the process,
// not the machine) leaves it stored.
TEST_F(SqliteKeychainTest, AChangeThatDefersItsSyncIsSeenAtOnceAndOutlivesItsWriter)
{
    {
        SqliteKeychain writer(paths(), SqliteKeychain::Options{});
        ASSERT_EQ(addItem(writer, "first", "1"), errSecSuccess);
        std::optional<KeychainCopyResult> seen;
        writer.deferringSync([&] {
            ASSERT_EQ(addItem(writer, "second", "2"), errSecSuccess);
            SqliteKeychain reader(paths(), SqliteKeychain::Options{});
            seen = readItem(reader, "second");
        });
        ASSERT_TRUE(seen);
        ASSERT_EQ(seen->status, errSecSuccess);
        EXPECT_EQ(seen->matches.at(0).data, QByteArray("2"));
        EXPECT_EQ(writer.syncDeferred(), errSecSuccess);
        // A body that throws still ends the deferral, and what it stored before stays stored.
        EXPECT_THROW(writer.deferringSync([&] {
            ASSERT_EQ(addItem(writer, "third", "3"), errSecSuccess);
            throw std::runtime_error("failed midway");
        }),
                     std::runtime_error);
        EXPECT_EQ(writer.syncDeferred(), errSecSuccess);
        EXPECT_EQ(readItem(writer, "third").status, errSecSuccess);
    }

    const std::unique_ptr<QProcess> peer = startPeer("keychain-deferred-add-then-wait", {databasePath()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->state() != QProcess::Running || peer->canReadLine(); }, 60'000));
    ASSERT_EQ(peer->readLine(), QByteArray("stored\n"));
    peer->kill();
    ASSERT_TRUE(peer->waitForFinished(10'000));
    SqliteKeychain reopened(paths(), SqliteKeychain::Options{});
    const KeychainCopyResult found = readItem(reopened, "deferred");
    ASSERT_EQ(found.status, errSecSuccess);
    EXPECT_EQ(found.matches.at(0).data, QByteArray("kept"));
}
