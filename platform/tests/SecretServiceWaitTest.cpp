// A Secret Service that is slow, or never answers, must not hold up the thread that calls the
// keychain (the main thread, for the repositories): the question runs on a thread of its own and
// a late answer is used by the next call. Nothing of this ever puts the key into a file.
#include "platform/SqliteKeychain.h"
#include "platform/SystemSecretService.h"

#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace kestrow;

namespace {

constexpr KeychainReturn kWaitTestData{true, false};

KeychainItem waitTestItem(const QString& account)
{
    return KeychainItem{KeychainItemIdentity{QStringLiteral("svc"), account, {}, false, KeychainNamespace::file},
                        KeychainAccessibility::whenUnlocked, QByteArray("value of ") + account.toUtf8()};
}

KeychainCopyResult waitTestRead(Keychain& keychain, const QString& account)
{
    return keychain.copyMatching(KeychainQuery::exactly(waitTestItem(account).identity), kWaitTestData,
                                 KeychainMatchLimit::one);
}

// A Secret Service that answers at once, except that the next calls it is told to hold wait
// until the test lets them go: an unlock prompt nobody has answered yet.
class HeldSecretService final : public SecretService {
public:
    void store(const QString& storeId, const QByteArray& secret) override
    {
        std::unique_lock lock(m_mutex);
        admit(lock);
        m_items[storeId] = secret;
    }
    std::optional<QByteArray> lookup(const QString& storeId) override
    {
        std::unique_lock lock(m_mutex);
        admit(lock);
        const auto found = m_items.find(storeId);
        return found == m_items.end() ? std::nullopt : std::optional(found->second);
    }
    void clear(const QString& storeId) override
    {
        std::unique_lock lock(m_mutex);
        admit(lock);
        m_items.erase(storeId);
        m_cleared.append(storeId);
    }

    void holdNext(int count)
    {
        std::lock_guard lock(m_mutex);
        m_toHold = count;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
        m_changed.notify_all();
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    std::map<QString, QByteArray> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    QStringList cleared() const
    {
        std::lock_guard lock(m_mutex);
        return m_cleared;
    }

private:
    void admit(std::unique_lock<std::mutex>& lock)
    {
        ++m_calls;
        if (m_toHold == 0)
            return;
        --m_toHold;
        const int releases = m_releases;
        ++m_waiting;
        m_changed.wait(lock, [&] { return m_releases != releases; });
        --m_waiting;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_toHold = 0;
    int m_releases = 0;
    int m_calls = 0;
    int m_waiting = 0;
    std::map<QString, QByteArray> m_items;
    QStringList m_cleared;
};

SqliteKeychain::Options waitTestOptions(std::shared_ptr<SecretService> service)
{
    SqliteKeychain::Options options{std::move(service), std::chrono::milliseconds{10'000}, {}};
    options.secretServiceWait = std::chrono::milliseconds{20};
    return options;
}

// Polls until `done` holds; false when it never did within a generous bound.
bool eventually(const std::function<bool()>& done)
{
    for (int round = 0; round < 1'000; ++round) {
        if (done())
            return true;
        QThread::msleep(10);
    }
    return done();
}

class SecretServiceWaitTest : public kestrow::testing::TempHomeTest {
protected:
    QString databasePath() const { return SqliteKeychain::databasePath(paths()); }
    QString keyFile() const { return SqliteKeychain::keyFilePath(databasePath()); }
};

TEST_F(SecretServiceWaitTest, ALateLookupIsAskedOnceAndItsAnswerServesTheNextCall)
{
    auto service = std::make_shared<HeldSecretService>();
    {
        SqliteKeychain created(databasePath(), waitTestOptions(service));
        ASSERT_EQ(created.add(waitTestItem("a")), errSecSuccess);
    }
    service->holdNext(1);
    SqliteKeychain keychain(databasePath(), waitTestOptions(service));
    const int asked = service->calls();
    // The held lookup still runs: every call answers "not now" at once and asks nothing more.
    EXPECT_EQ(keychain.openStatus(), errSecInteractionNotAllowed);
    EXPECT_EQ(waitTestRead(keychain, "a").status, errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.add(waitTestItem("b")), errSecInteractionNotAllowed);
    EXPECT_EQ(service->calls(), asked);
    EXPECT_EQ(service->waiting(), 1);

    service->release();
    ASSERT_TRUE(eventually([&] { return keychain.openStatus() == errSecSuccess; }));
    EXPECT_EQ(service->calls(), asked) << "the late answer is used, not asked for again";
    EXPECT_EQ(waitTestRead(keychain, "a").matches.at(0).data, QByteArray("value of a"));
    EXPECT_FALSE(QFileInfo::exists(keyFile()));
}

TEST_F(SecretServiceWaitTest, ANewStoreWhoseKeyIsTakenLateKeepsThatKeyAndNoKeyFile)
{
    auto service = std::make_shared<HeldSecretService>();
    service->holdNext(1);
    SqliteKeychain keychain(databasePath(), waitTestOptions(service));
    EXPECT_EQ(keychain.openStatus(), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.add(waitTestItem("a")), errSecInteractionNotAllowed);
    EXPECT_EQ(service->calls(), 1);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));

    service->release();
    ASSERT_TRUE(eventually([&] { return keychain.openStatus() == errSecSuccess; }));
    EXPECT_EQ(keychain.masterKeySource(), SqliteKeychain::MasterKeySource::secretService);
    ASSERT_EQ(keychain.add(waitTestItem("a")), errSecSuccess);
    EXPECT_EQ(service->calls(), 1) << "the key the service took is the store's key";
    EXPECT_EQ(service->items().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));

    SqliteKeychain reopened(databasePath(), waitTestOptions(service));
    EXPECT_EQ(waitTestRead(reopened, "a").matches.at(0).data, QByteArray("value of a"));
}

TEST_F(SecretServiceWaitTest, AKeyTakenLateForAStoreAnotherProcessCreatedMeanwhileIsRemovedAgain)
{
    auto service = std::make_shared<HeldSecretService>();
    service->holdNext(1);
    SqliteKeychain late(databasePath(), waitTestOptions(service));
    ASSERT_EQ(late.openStatus(), errSecInteractionNotAllowed);
    {
        SqliteKeychain first(databasePath(), waitTestOptions(service));
        ASSERT_EQ(first.add(waitTestItem("a")), errSecSuccess);
    }
    const auto storesKey = service->items();
    ASSERT_EQ(storesKey.size(), 1u);

    service->release();
    ASSERT_TRUE(eventually([&] { return late.openStatus() == errSecSuccess; }));
    EXPECT_EQ(waitTestRead(late, "a").matches.at(0).data, QByteArray("value of a"));
    ASSERT_TRUE(eventually([&] { return service->cleared().size() == 1; })) << "the unused key stays behind";
    EXPECT_FALSE(storesKey.count(service->cleared().at(0))) << "the store's own key was removed";
    EXPECT_EQ(service->items(), storesKey);
}

} // namespace
