// The audit chain's head kept beside the master key, in the Secret Service: what a program of
// the user's does to the files of the data directory (the log, its head file, the keychain's
// anchor row) all together no longer verifies as a whole log.
#include "BridgeHost/audit/AuditChainHeadKeeper.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"

#include "platform/MemoryKeychain.h"
#include "platform/SystemSecretService.h"
#include "testing/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

using namespace kestrow;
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
        const KeychainCopyResult stored = keychain.copyMatching(anchorQuery(), {true, false}, KeychainMatchLimit::one);
        if (stored.status != errSecSuccess || stored.matches.empty())
            return std::nullopt;
        return stored.matches.front().data;
    }
    void putBackAnchor(const std::optional<QByteArray>& bytes)
    {
        keychain.remove(anchorQuery());
        if (!bytes)
            return;
        KeychainItem item;
        item.identity = {BridgeAuditLogger::hmacKeyService, BridgeAuditLogger::anchorAccountFor(logPath()), QString(),
                         false, KeychainNamespace::dataProtection};
        item.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
        item.data = *bytes;
        ASSERT_EQ(keychain.add(item), errSecSuccess);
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
