// The audit chain's head kept beside the master key, in the Secret Service: what a program of
// the user's does to the files of the data directory (the log, its head file, the keychain's
// anchor row) all together no longer verifies as a whole log.
#include "BridgeHost/audit/AuditChainHeadKeeper.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"

#include "platform/KeychainKeyFile.h"
#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"
#include "platform/SystemSecretService.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace kestrow;
using kestrow::testing::peerArguments;
using kestrow::testing::peerEnvironment;
using kestrow::testing::peerProgram;
using kestrow::testing::TempHomeTest;

namespace {

// A Secret Service that keeps its items in memory, and can stop answering.
class MemorySecretService final : public SecretService {
public:
    std::map<QString, QByteArray> items;
    bool answering = true;

    void store(const QString& storeId, const QByteArray& secret) override
    {
        check();
        items[storeId] = secret;
    }
    std::optional<QByteArray> lookup(const QString& storeId) override
    {
        check();
        const auto found = items.find(storeId);
        return found == items.end() ? std::nullopt : std::optional<QByteArray>(found->second);
    }
    void clear(const QString& storeId) override
    {
        check();
        items.erase(storeId);
    }

private:
    void check() const
    {
        if (!answering)
            throw SecretServiceError(SecretServiceErrorCode::notAnswering);
    }
};

BridgeAuditRecord numbered(int n)
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.itemName = QStringLiteral("item %1").arg(n);
    record.approvedBy = QStringLiteral("session");
    record.timestamp = QDateTime::fromSecsSinceEpoch(1'738'310'400 + n, Qt::UTC);
    return record;
}

std::optional<QByteArray> fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void putBack(const QString& path, const std::optional<QByteArray>& bytes)
{
    QFile::remove(path);
    if (!bytes)
        return;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*bytes);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

class AuditChainHeadKeeperTest : public TempHomeTest {
public:
    QString logPath() const { return BridgeAuditLogger::defaultFilePath(paths()); }

    KeychainQuery anchorQuery() const
    {
        KeychainQuery query;
        query.service = BridgeAuditLogger::hmacKeyService;
        query.account = BridgeAuditLogger::anchorAccountFor(logPath());
        query.keychain = KeychainNamespace::dataProtection;
        return query;
    }
    std::optional<QByteArray> anchorBytes()
    {
        const KeychainCopyResult stored = store->copyMatching(anchorQuery(), {true, false}, KeychainMatchLimit::one);
        if (stored.status != errSecSuccess || stored.matches.empty())
            return std::nullopt;
        return stored.matches.front().data;
    }
    void putBackAnchor(const std::optional<QByteArray>& bytes)
    {
        store->remove(anchorQuery());
        if (!bytes)
            return;
        KeychainItem item;
        item.identity = {BridgeAuditLogger::hmacKeyService, BridgeAuditLogger::anchorAccountFor(logPath()), QString(),
                         false, KeychainNamespace::dataProtection};
        item.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
        item.data = *bytes;
        ASSERT_EQ(store->add(item), errSecSuccess);
    }

    // What a program of the user's can copy or delete: the log, its head file and the anchor.
    struct Files {
        std::optional<QByteArray> log, head, anchor;
    };
    Files files() { return {fileBytes(logPath()), fileBytes(logPath() + QStringLiteral(".head")), anchorBytes()}; }
    void putBack(const Files& files)
    {
        ::putBack(logPath(), files.log);
        ::putBack(logPath() + QStringLiteral(".head"), files.head);
        putBackAnchor(files.anchor);
    }

    BridgeAuditLogger::Options keeping(std::shared_ptr<SecretService> service)
    {
        BridgeAuditLogger::Options options;
        options.headKeeper = AuditChainHeadKeeper::make(std::move(service), logPath());
        return options;
    }

    MemoryKeychain keychain;
    // The store whose anchor the helpers read and put back.
    Keychain* store = &keychain;
};

} // namespace

TEST_F(AuditChainHeadKeeperTest, TheLogItsHeadFileAndItsAnchorDeletedOrRolledBackTogetherFailVerification)
{
    auto service = std::make_shared<MemorySecretService>();
    std::optional<Files> older;
    {
        BridgeAuditLogger logger(logPath(), keychain, keeping(service));
        for (int n = 1; n <= 4; ++n) {
            logger.record(numbered(n));
            if (n == 2)
                older = files();
        }
        EXPECT_EQ(logger.verifyChain(), (AuditVerification{true, 4, std::nullopt, false}));
    }
    ASSERT_EQ(service->items.count(AuditChainHeadKeeper::storeIdFor(logPath())), 1u);
    const Files latest = files();

    // Without the copy beside the master key, each of these is a whole log.
    const auto verifiesWithoutTheKeeper = [&] { return BridgeAuditLogger(logPath(), keychain).verifyChain().valid; };
    putBack(Files{});
    EXPECT_TRUE(verifiesWithoutTheKeeper());
    putBack(*older);
    EXPECT_TRUE(verifiesWithoutTheKeeper());

    const struct {
        const char* name;
        Files files;
        bool appendFirst;
    } cases[] = {
        {"all three deleted", Files{}, false},
        {"older copies of all three put back", *older, false},
        {"all three deleted, then an append", Files{}, true},
        {"older copies put back, then an append", *older, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        putBack(latest);
        service->items.clear();
        {
            BridgeAuditLogger writer(logPath(), keychain, keeping(service));
            writer.record(numbered(5));
            ASSERT_TRUE(writer.verifyChain().valid);
        }
        putBack(row.files);
        BridgeAuditLogger logger(logPath(), keychain, keeping(service));
        if (row.appendFirst)
            logger.record(numbered(6));
        const AuditVerification found = logger.verifyChain();
        EXPECT_FALSE(found.valid);
        EXPECT_TRUE(found.tailMissing);
        // A later logger, in another process, sees the same.
        EXPECT_FALSE(BridgeAuditLogger(logPath(), keychain, keeping(service)).verifyChain().valid);
    }
}

TEST_F(AuditChainHeadKeeperTest, AServiceThatDoesNotAnswerLeavesTheLogUnconfirmedAndAForgedHeadFails)
{
    auto service = std::make_shared<MemorySecretService>();
    {
        BridgeAuditLogger logger(logPath(), keychain, keeping(service));
        logger.record(numbered(1));
        logger.record(numbered(2));
    }
    service->answering = false;
    EXPECT_FALSE(BridgeAuditLogger(logPath(), keychain, keeping(service)).verifyChain().valid);
    service->answering = true;
    EXPECT_TRUE(BridgeAuditLogger(logPath(), keychain, keeping(service)).verifyChain().valid);
    // A head the audit key did not sign.
    QByteArray& kept = service->items[AuditChainHeadKeeper::storeIdFor(logPath())];
    kept.replace("\"lineCount\":2", "\"lineCount\":1");
    EXPECT_FALSE(BridgeAuditLogger(logPath(), keychain, keeping(service)).verifyChain().valid);
}

// The same against the session's real Secret Service (the private keyring of scripts/test).
TEST_F(AuditChainHeadKeeperTest, TheRealSecretServiceKeepsTheHead)
{
    if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION") || qEnvironmentVariableIsSet("KESTROW_TEST_NO_KEYRING") ||
        qEnvironmentVariableIsSet("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "needs the private session and keyring of scripts/test";
    auto service = std::make_shared<SystemSecretService>();
    {
        BridgeAuditLogger logger(logPath(), keychain, keeping(service));
        logger.record(numbered(1));
        logger.record(numbered(2));
        ASSERT_TRUE(logger.verifyChain().valid);
    }
    putBack(Files{});
    EXPECT_FALSE(BridgeAuditLogger(logPath(), keychain, keeping(service)).verifyChain().valid);
    service->clear(AuditChainHeadKeeper::storeIdFor(logPath()));
}

namespace {

// A keychain with no Secret Service, whose master key is in its key file.
std::shared_ptr<SqliteKeychain> keyFileKeychain(const Paths& paths)
{
    SqliteKeychain::Options options;
    options.secretService = nullptr;
    return std::make_shared<SqliteKeychain>(paths, options);
}

QString keyFilePathOf(const Paths& paths)
{
    return SqliteKeychain::keyFilePath(SqliteKeychain::databasePath(paths));
}

// The head the key file keeps for the log, as its slot's bytes.
std::optional<QByteArray> headInKeyFile(const Paths& paths)
{
    const std::optional<KeychainKeyFile::Contents> contents = KeychainKeyFile::read(keyFilePathOf(paths));
    if (!contents)
        return std::nullopt;
    const auto found =
        contents->entries.find(AuditChainHeadKeeper::storeIdFor(BridgeAuditLogger::defaultFilePath(paths)));
    return found == contents->entries.end() ? std::nullopt : std::optional<QByteArray>(found->second);
}

std::optional<qint64> keptSequence(const Paths& paths)
{
    const std::optional<QByteArray> slot = headInKeyFile(paths);
    return slot ? AuditChainHeadFile::sequenceOf(*slot) : std::nullopt;
}

} // namespace

// Where no Secret Service keeps the master key, the key file does, and the head beside it: the
// same attacks on the data directory's files fail verification there too.
TEST_F(AuditChainHeadKeeperTest, WithTheKeyInTheKeyFileTheLogItsHeadFileAndItsAnchorDeletedOrRolledBackFail)
{
    const std::shared_ptr<SqliteKeychain> sqlite = keyFileKeychain(paths());
    store = sqlite.get();
    const auto keeping = [&] {
        BridgeAuditLogger::Options options;
        options.headKeeper = AuditChainHeadKeeper::forKeychain(sqlite, nullptr, logPath());
        return options;
    };
    std::optional<Files> older;
    {
        BridgeAuditLogger logger(logPath(), *sqlite, keeping());
        for (int n = 1; n <= 4; ++n) {
            logger.record(numbered(n));
            if (n == 2) {
                logger.verifyChain(); // what was handed over is kept before the copies are taken
                older = files();
            }
        }
        EXPECT_EQ(logger.verifyChain(), (AuditVerification{true, 4, std::nullopt, false}));
    }
    ASSERT_EQ(sqlite->masterKeySource(), SqliteKeychain::MasterKeySource::keyFile);
    EXPECT_TRUE(headInKeyFile(paths()));
    const Files latest = files();

    // Without the copy beside the master key, each of these is a whole log.
    const auto verifiesWithoutTheKeeper = [&] { return BridgeAuditLogger(logPath(), *sqlite).verifyChain().valid; };
    putBack(Files{});
    EXPECT_TRUE(verifiesWithoutTheKeeper());
    putBack(*older);
    EXPECT_TRUE(verifiesWithoutTheKeeper());
    const std::optional<QByteArray> latestKeyFile = fileBytes(keyFilePathOf(paths()));
    const QByteArray key = KeychainKeyFile::read(keyFilePathOf(paths()))->key;

    const struct {
        const char* name;
        Files files;
        bool appendFirst;
    } cases[] = {
        {"all three deleted", Files{}, false},
        {"older copies of all three put back", *older, false},
        {"all three deleted, then an append", Files{}, true},
        {"older copies put back, then an append", *older, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        putBack(latest);
        ::putBack(keyFilePathOf(paths()), latestKeyFile); // and its head, as the Secret Service's item is cleared
        {
            BridgeAuditLogger writer(logPath(), *sqlite, keeping());
            writer.record(numbered(5));
            ASSERT_TRUE(writer.verifyChain().valid);
        }
        putBack(row.files);
        {
            BridgeAuditLogger logger(logPath(), *sqlite, keeping());
            if (row.appendFirst)
                logger.record(numbered(6));
            const AuditVerification found = logger.verifyChain();
            EXPECT_FALSE(found.valid);
            EXPECT_TRUE(found.tailMissing);
        }
        // Another process, with its own handle on the store, sees the same.
        const std::shared_ptr<SqliteKeychain> other = keyFileKeychain(paths());
        BridgeAuditLogger::Options options;
        options.headKeeper = AuditChainHeadKeeper::forKeychain(other, nullptr, logPath());
        EXPECT_FALSE(BridgeAuditLogger(logPath(), *other, std::move(options)).verifyChain().valid);
        // The head went into the key file and the key stayed as it was.
        EXPECT_EQ(KeychainKeyFile::read(keyFilePathOf(paths()))->key, key);
    }
    EXPECT_EQ(KeychainKeyFile::read(keyFilePathOf(paths()))->key, key);
    EXPECT_EQ(sqlite->openStatus(), errSecSuccess);
    EXPECT_EQ(keyFileKeychain(paths())->openStatus(), errSecSuccess);
}

namespace {

// A second process appending through its own handle on the key-file keychain, its head kept
// beside the key, and sampling the kept head's sequence between its appends.
int appendKeepingTheHeadInTheKeyFile(const QStringList& arguments)
{
    const Paths paths = Paths::forHome(arguments.value(0));
    const int count = arguments.value(1).toInt();
    const std::shared_ptr<SqliteKeychain> keychain = keyFileKeychain(paths);
    BridgeAuditLogger::Options options;
    options.headKeeper =
        AuditChainHeadKeeper::forKeychain(keychain, nullptr, BridgeAuditLogger::defaultFilePath(paths));
    BridgeAuditLogger logger(BridgeAuditLogger::defaultFilePath(paths), *keychain, std::move(options));
    for (int i = 0; i < count; ++i) {
        BridgeAuditRecord record = numbered(i);
        record.approvedBy = arguments.value(2);
        try {
            logger.record(record);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "append %d failed: %s\n", i, error.what());
            return 1;
        }
    }
    return 0;
}

KESTROW_TEST_PEER("audit-append-key-file", appendKeepingTheHeadInTheKeyFile);

} // namespace

TEST_F(AuditChainHeadKeeperTest, TwoProcessesAppendingAtOnceMoveTheHeadInTheKeyFileOnlyForward)
{
    constexpr int kAppends = 300;
    {
        // The store and its key file exist before the writers start.
        const std::shared_ptr<SqliteKeychain> created = keyFileKeychain(paths());
        ASSERT_EQ(created->openStatus(), errSecSuccess);
    }
    const QByteArray key = KeychainKeyFile::read(keyFilePathOf(paths()))->key;
    QProcess first, second;
    for (auto [process, tag] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        process->setProcessEnvironment(peerEnvironment(QStringLiteral("audit-append-key-file"), home.environment()));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(peerProgram(),
                       peerArguments(QStringLiteral("audit-append-key-file"),
                                     {home.path(), QString::number(kAppends), QString::fromLatin1(tag)}));
        ASSERT_TRUE(process->waitForStarted());
    }
    // Sampled while both write: the kept head's number never goes back.
    qint64 highest = 0;
    int samples = 0;
    while (first.state() != QProcess::NotRunning || second.state() != QProcess::NotRunning) {
        const std::optional<qint64> sequence = keptSequence(paths());
        if (sequence) {
            EXPECT_GE(*sequence, highest);
            highest = std::max(highest, *sequence);
            ++samples;
        }
        first.waitForFinished(1);
        second.waitForFinished(1);
    }
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_GT(samples, 0);

    // The kept head is the newest one: the whole log, which verifies against it.
    const std::shared_ptr<SqliteKeychain> shared = keyFileKeychain(paths());
    const QByteArray auditKey = BridgeAuditLogger::loadOrCreateHMACKey(*shared);
    const std::optional<AuditChainHead> kept = AuditChainHeadFile::openSlot(headInKeyFile(paths()).value(), auditKey);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->lineCount, 2 * kAppends);
    EXPECT_FALSE(kept->broken);
    const AuditChainHeadFile::Read file = AuditChainHeadFile::read(logPath() + QStringLiteral(".head"), auditKey);
    EXPECT_EQ(file.head, *kept);
    EXPECT_EQ(KeychainKeyFile::read(keyFilePathOf(paths()))->key, key);
    BridgeAuditLogger::Options options;
    options.headKeeper = AuditChainHeadKeeper::forKeychain(shared, nullptr, logPath());
    EXPECT_EQ(BridgeAuditLogger(logPath(), *shared, std::move(options)).verifyChain(),
              (AuditVerification{true, 2 * kAppends, std::nullopt, false}));
}

namespace {

// A Secret Service the keeper's thread stores into while the test reads it.
class CountingSecretService final : public SecretService {
public:
    void store(const QString&, const QByteArray& secret) override
    {
        std::lock_guard guard(m_mutex);
        m_stored.append(secret);
    }
    std::optional<QByteArray> lookup(const QString&) override
    {
        std::lock_guard guard(m_mutex);
        return m_stored.isEmpty() ? std::nullopt : std::optional<QByteArray>(m_stored.last());
    }
    void clear(const QString&) override {}
    // The heads stored so far, by their numbers.
    QList<qint64> stored()
    {
        std::lock_guard guard(m_mutex);
        QList<qint64> sequences;
        for (const QByteArray& slot : std::as_const(m_stored))
            sequences.append(AuditChainHeadFile::sequenceOf(slot).value_or(-1));
        return sequences;
    }

private:
    std::mutex m_mutex;
    QList<QByteArray> m_stored;
};

QByteArray slotNumbered(qint64 sequence)
{
    return AuditChainHeadFile::slotBytes(AuditChainHead{sequence, QString(64, QLatin1Char('a')), false, sequence},
                                         QByteArray(32, 'k'));
}

} // namespace

// A burst of appends rewrites the kept head once per spacing, not once per append: the first
// head at once, the newest when kept() asks or the keeper ends, none of those in between.
TEST_F(AuditChainHeadKeeperTest, ABurstOfHeadsIsStoredFirstAndNewestNotEachInTurn)
{
    auto service = std::make_shared<CountingSecretService>();
    auto keeper = AuditChainHeadKeeper::make(service, logPath());
    keeper->setStoreSpacing(std::chrono::hours(1));

    keeper->keep(slotNumbered(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->stored().size() == 1; }, 10'000));
    keeper->keep(slotNumbered(2));
    keeper->keep(slotNumbered(3));
    // Within the spacing: the head stored stays the first one.
    EXPECT_EQ(service->stored(), QList<qint64>{1});
    // Asked what is kept, the keeper stores the newest first, without waiting out the spacing.
    const AuditChainHeadKeeper::Kept kept = keeper->kept();
    EXPECT_EQ(kept.state, AuditChainHeadKeeper::State::present);
    EXPECT_EQ(kept.slot, slotNumbered(3));
    EXPECT_EQ(service->stored(), (QList<qint64>{1, 3}));

    keeper->keep(slotNumbered(4));
    keeper.reset();
    // Its end stores the one still waiting.
    EXPECT_EQ(service->stored(), (QList<qint64>{1, 3, 4}));
}
