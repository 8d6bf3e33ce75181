// The master key in a real Secret Service: CI runs the tests inside a D-Bus session with an
// unlocked gnome-keyring-daemon. Every call is bounded, also when nothing answers at all.
#include "platform/Crypto.h"
#include "platform/SqliteKeychain.h"
#include "platform/SystemSecretService.h"

#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace kestrow;

namespace {

// The UUID gives every call an id of its own, so tests that share one real keyring never meet each
// other's entries.
QString freshStoreId()
{
    return QStringLiteral("kestrow-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

class SecretServiceKeychainTest : public kestrow::testing::TempHomeTest {
protected:
    // A skip or a fatal failure in here keeps the test body from running, so the tests below can
    // take an answering service for granted.
    void SetUp() override
    {
        // scripts/test names what the machine lacks when it could not start a keyring.
        if (qEnvironmentVariableIsSet("KESTROW_TEST_NO_KEYRING"))
            GTEST_SKIP() << "no throw-away keyring: " << qgetenv("KESTROW_TEST_NO_KEYRING").constData();
        // Nothing was ever stored under a fresh id, so the expected answer is an empty one. Only
        // an exception counts as having no service.
        try {
            service->lookup(freshStoreId());
        } catch (const SecretServiceError& error) {
            // CI starts a keyring for these tests; elsewhere there may be none to talk to.
            if (qEnvironmentVariableIsSet("CI"))
                FAIL() << "no Secret Service in CI: " << error.what();
            GTEST_SKIP() << "no Secret Service answers here: " << error.what();
        }
    }

    // Shared ownership lets a test hand the same service to its keychains and still question it
    // directly. The 5 seconds bound a call, the probe in SetUp included.
    std::shared_ptr<SystemSecretService> service =
        std::make_shared<SystemSecretService>(std::chrono::milliseconds{5'000});
};

TEST_F(SecretServiceKeychainTest, StoresReadsAndRemovesAMasterKey)
{
    const QString id = freshStoreId();
    const QByteArray key = crypto::randomBytes(32);
    service->store(id, key);
    EXPECT_EQ(service->lookup(id), key);
    const QByteArray replacement = crypto::randomBytes(32);
    // A second store under the same id must replace the first key. If it were ignored, the lookup
    // below would return the old key.
    service->store(id, replacement);
    EXPECT_EQ(service->lookup(id), replacement);
    service->clear(id);
    // An absent key is an empty optional, not an exception; SecretServiceError is left for a
    // service that fails.
    EXPECT_EQ(service->lookup(id), std::nullopt);
    EXPECT_NO_THROW(service->clear(id)) << "removing an absent key succeeds";
}

TEST_F(SecretServiceKeychainTest, ANewStoreKeepsItsKeyThereAndOpensWithItAgain)
{
    const QString db = SqliteKeychain::databasePath(paths());
    const KeychainItem item{KeychainItemIdentity{"svc", "acct", {}, false, KeychainNamespace::file},
                            KeychainAccessibility::whenUnlocked, "value"};
    {
        // The inner scope closes this keychain before the store is opened again, so the second one
        // cannot lean on anything this object holds in memory.
        SqliteKeychain keychain(paths(), SqliteKeychain::Options{service, std::chrono::milliseconds{10'000}});
        ASSERT_EQ(keychain.masterKeySource(), SqliteKeychain::MasterKeySource::secretService);
        ASSERT_EQ(keychain.add(item), errSecSuccess);
    }
    EXPECT_FALSE(QFileInfo::exists(SqliteKeychain::keyFilePath(db)));

    SqliteKeychain reopened(paths(), SqliteKeychain::Options{service, std::chrono::milliseconds{10'000}});
    const auto found = reopened.copyMatching(KeychainQuery::exactly(item.identity), KeychainReturn{true, false},
                                             KeychainMatchLimit::one);
    ASSERT_EQ(found.status, errSecSuccess);
    EXPECT_EQ(found.matches.at(0).data, QByteArray("value"));

    // The keychain chose its own store id, so the test reads it from the database to learn which
    // keyring entry belongs to this store.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &handle), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT value FROM meta WHERE key = 'storeId'", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied into a
    // QString first.
    const QString storeId = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    ASSERT_TRUE(service->lookup(storeId).has_value());
    // The keyring lies outside the temporary home and would keep this entry after the test.
    service->clear(storeId);
}

// Exit 0: the lookup gave up with notAnswering; 1: something answered; 2: another error.
KESTROW_TEST_PEER("secret-service-lookup", [](const QStringList& args) {
    SystemSecretService bounded(std::chrono::milliseconds{args.value(0).toInt()});
    try {
        bounded.lookup(freshStoreId());
    } catch (const SecretServiceError& error) {
        return error.code() == SecretServiceErrorCode::notAnswering ? 0 : 2;
    }
    // Reached also when the lookup returns an empty optional: "no such key" is still an answer,
    // and here nothing should give one.
    return 1;
});

// Each case runs the lookup in a child process, so the bus address changes only there and a hang
// can be timed from outside. Without the keyring fixture, this also runs where no keyring exists.
TEST(SecretServiceBoundsTest, ALookupWithNothingAnsweringGivesUpInsteadOfHanging)
{
    // A socket that takes connections and never says a word: the client waits on the handshake.
    QTemporaryDir directory;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(directory.filePath("bus")));

    // The first address fails on connecting, as no socket exists at that path. The second
    // connects, so only the lookup's own time limit can end it.
    const std::pair<const char*, QString> cases[] = {
        {"no session bus", QStringLiteral("unix:path=") + directory.filePath("absent")},
        {"a bus that never answers", QStringLiteral("unix:path=") + silent.fullServerName()},
    };
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(name);
        QProcessEnvironment environment = kestrow::testing::peerEnvironment("secret-service-lookup");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        environment.remove("DISPLAY"); // no X11 autolaunch of a bus either
        QProcess peer;
        peer.setProcessEnvironment(environment);
        peer.setProcessChannelMode(QProcess::ForwardedChannels);
        peer.start(kestrow::testing::peerProgram(), kestrow::testing::peerArguments("secret-service-lookup", {"1000"}));
        // The peer is told to give up after 1000 ms; 60 times that leaves room for a loaded
        // machine, so running out of it means a hang.
        ASSERT_TRUE(peer.waitForFinished(60'000)) << "the lookup hung";
        // The exit code means something only after a normal exit, so a crash is checked for
        // separately.
        EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer.exitCode(), 0);
    }
}

} // namespace
