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
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QTest>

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
        ++m_permits;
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
        // A release that came before the held call got here still lets it go: on a loaded
        // machine the keychain's lookup thread may start after the test has moved on.
        ++m_waiting;
        m_changed.wait(lock, [&] { return m_permits > 0; });
        --m_permits;
        --m_waiting;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_toHold = 0;
    int m_permits = 0;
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
    return QTest::qWaitFor(done, 10'000);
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
        // A lookup nobody holds may still outlast the short wait on a loaded machine.
        ASSERT_TRUE(eventually([&] { return created.openStatus() == errSecSuccess; }));
        ASSERT_EQ(created.add(waitTestItem("a")), errSecSuccess);
    }
    service->holdNext(1);
    SqliteKeychain keychain(databasePath(), waitTestOptions(service));
    ASSERT_TRUE(eventually([&] { return service->waiting() == 1; }));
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
    ASSERT_TRUE(eventually([&] { return service->waiting() == 1; }));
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
    ASSERT_TRUE(eventually([&] { return reopened.openStatus() == errSecSuccess; }));
    EXPECT_EQ(waitTestRead(reopened, "a").matches.at(0).data, QByteArray("value of a"));
}

TEST_F(SecretServiceWaitTest, AKeyTakenLateForAStoreAnotherProcessCreatedMeanwhileIsRemovedAgain)
{
    auto service = std::make_shared<HeldSecretService>();
    service->holdNext(1);
    SqliteKeychain late(databasePath(), waitTestOptions(service));
    ASSERT_TRUE(eventually([&] { return service->waiting() == 1; }));
    ASSERT_EQ(late.openStatus(), errSecInteractionNotAllowed);
    {
        SqliteKeychain first(databasePath(), waitTestOptions(service));
        ASSERT_TRUE(eventually([&] { return first.openStatus() == errSecSuccess; }));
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

QStringList& startWaitLogLines()
{
    static QStringList lines;
    return lines;
}

void collectStartWaitLogLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    startWaitLogLines().append(message);
}

// A Secret Service that takes a while to come up (the session bus starting the keyring on
// demand, on a loaded machine): the store's first question waits for its answer up to the start
// bound and gets the key, where the short wait alone answers "not now" and says what it waited
// for. The key never goes to a file.
TEST_F(SecretServiceWaitTest, TheFirstQuestionWaitsForAServiceThatStartsLateUpToTheStartBound)
{
    struct Case {
        const char* name;
        bool storeExists; // the first question is the key's lookup, else the new key's store
        bool startWait;
    };
    const Case cases[] = {
        {"newStore", false, true},
        {"existingStore", true, true},
        {"existingStoreWithoutStartWait", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(databasePath());
        auto service = std::make_shared<HeldSecretService>();
        if (c.storeExists) {
            SqliteKeychain created(databasePath(), waitTestOptions(service));
            ASSERT_TRUE(eventually([&] { return created.openStatus() == errSecSuccess; }));
            ASSERT_EQ(created.add(waitTestItem("a")), errSecSuccess);
        }
        const int before = service->calls();
        SqliteKeychain::Options options = waitTestOptions(service);
        if (c.startWait)
            options.secretServiceStartWait = std::chrono::seconds{30};
        service->holdNext(1);
        // The service comes up a while after the question reached it: far past the short wait,
        // far within the start bound.
        std::thread startingService([&] {
            (void)eventually([&] { return service->waiting() == 1; });
            std::this_thread::sleep_for(std::chrono::milliseconds{500});
            service->release();
        });
        startWaitLogLines().clear();
        const QtMessageHandler previous = qInstallMessageHandler(&collectStartWaitLogLine);
        SqliteKeychain keychain(databasePath(), options);
        const OSStatus first = keychain.openStatus();
        qInstallMessageHandler(previous);
        startingService.join();
        EXPECT_EQ(service->calls(), before + 1) << "one question";
        if (c.startWait) {
            EXPECT_EQ(first, errSecSuccess);
            EXPECT_EQ(keychain.masterKeySource(), SqliteKeychain::MasterKeySource::secretService);
            if (c.storeExists) {
                const KeychainCopyResult read = waitTestRead(keychain, "a");
                ASSERT_EQ(read.matches.size(), 1u);
                EXPECT_EQ(read.matches[0].data, QByteArray("value of a"));
            } else {
                EXPECT_EQ(keychain.add(waitTestItem("a")), errSecSuccess);
            }
        } else {
            EXPECT_EQ(first, errSecInteractionNotAllowed);
            EXPECT_TRUE(startWaitLogLines().join(u'\n').contains(QStringLiteral(
                "Keychain waited 20 ms for the Secret Service (org.freedesktop.secrets on the session bus) to start "
                "and hand over the master key")))
                << startWaitLogLines().join(u'\n').toStdString();
            // Its late answer serves the next call, without a second question.
            EXPECT_TRUE(eventually([&] { return keychain.openStatus() == errSecSuccess; }));
            EXPECT_EQ(service->calls(), before + 1);
        }
        EXPECT_FALSE(QFileInfo::exists(keyFile()));
    }
}

// The keychain's own calls on this process's main thread, with a watchdog beside them: exit 3
// when one call held the thread past the stall bound, 4 when a call answered anything but "not
// now", 5 when a key file appeared, 0 otherwise. Arguments: database path, the Secret Service's
// own timeout, how long to keep calling, the stall bound (milliseconds).
KESTROW_TEST_PEER("keychain-calls-under-watchdog", [](const QStringList& args) -> int {
    using namespace std::chrono;
    const QString database = args.value(0);
    const milliseconds serviceTimeout{args.value(1).toInt()};
    const milliseconds runFor{args.value(2).toInt()};
    const milliseconds stall{args.value(3).toInt()};

    std::atomic<std::int64_t> callStarted{0}; // steady-clock nanoseconds; 0 while no call runs
    std::atomic<bool> stop{false};
    std::thread watchdog([&] {
        while (!stop) {
            const std::int64_t started = callStarted;
            const std::int64_t nowNs = steady_clock::now().time_since_epoch().count();
            if (started != 0 && nanoseconds(nowNs - started) > stall) {
                std::fprintf(stderr, "the calling thread was held for more than %lld ms\n",
                             static_cast<long long>(stall.count()));
                std::fflush(stderr);
                ::_exit(3);
            }
            std::this_thread::sleep_for(milliseconds{5});
        }
    });
    const auto watched = [&](const std::function<OSStatus()>& call) {
        callStarted = steady_clock::now().time_since_epoch().count();
        const OSStatus status = call();
        callStarted = 0;
        return status;
    };

    SqliteKeychain::Options options{std::make_shared<SystemSecretService>(serviceTimeout), seconds{10}, {}};
    std::unique_ptr<SqliteKeychain> keychain;
    int result = 0;
    int calls = 0;
    const auto record = [&](OSStatus status) {
        ++calls;
        if (status != errSecInteractionNotAllowed && result == 0) {
            std::fprintf(stderr, "call %d answered %d\n", calls, int(status));
            result = 4;
        }
    };
    record(watched([&] {
        keychain = std::make_unique<SqliteKeychain>(database, options);
        return keychain->openStatus();
    }));
    const auto until = steady_clock::now() + runFor;
    while (steady_clock::now() < until) {
        record(watched([&] { return keychain->openStatus(); }));
        record(watched([&] { return keychain->add(waitTestItem("a")); }));
        record(watched([&] { return waitTestRead(*keychain, "a").status; }));
        std::this_thread::sleep_for(milliseconds{20});
    }
    stop = true;
    watchdog.join();
    if (result == 0 && QFileInfo::exists(SqliteKeychain::keyFilePath(database)))
        result = 5;
    std::fprintf(stderr, "%d keychain calls\n", calls);
    std::fflush(stderr);
    // The question may still be on its way to the service: leave without waiting for it.
    ::_exit(result);
});

// A Secret Service on the test bus under a name of its own that never answers, or refuses
// everything; the peer's libsecret is pointed at it with SECRET_SERVICE_BUS_NAME.
class StubSecretService final : public QDBusVirtualObject {
public:
    enum class Manner { silent, refusing };
    explicit StubSecretService(Manner manner) : m_manner(manner) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        ++received;
        if (m_manner == Manner::refusing)
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                     QStringLiteral("the stub refuses")));
        return true; // silent: the call is taken and never answered
    }
    QString introspect(const QString&) const override { return {}; }

    int received = 0;

private:
    Manner m_manner;
};

TEST(SecretServiceStubTest, AServiceThatNeverAnswersOrRefusesNeverHoldsTheCallingThreadNorMakesAKeyFile)
{
    if (qEnvironmentVariableIsSet("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "no private D-Bus session: " << qgetenv("KESTROW_TEST_NO_BUS").constData();
    const struct {
        const char* name;
        StubSecretService::Manner manner;
    } rows[] = {
        {"never answers", StubSecretService::Manner::silent},
        {"refuses every call", StubSecretService::Manner::refusing},
    };
    int row = 0;
    for (const auto& [name, manner] : rows) {
        SCOPED_TRACE(name);
        const QString connectionName = QStringLiteral("stub-secret-service-%1").arg(row);
        const QString busName = QStringLiteral("app.kestrow.test.StubSecrets.p%1.r%2").arg(::getpid()).arg(row++);
        StubSecretService stub(manner);
        {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
            if (!bus.isConnected()) {
                if (qEnvironmentVariableIsSet("CI"))
                    FAIL() << "no session bus in CI";
                GTEST_SKIP() << "no session bus here";
            }
            ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/"), &stub, QDBusConnection::SubPath));
            ASSERT_TRUE(bus.registerService(busName));

            kestrow::testing::TempHome caseHome;
            const QString database = SqliteKeychain::databasePath(caseHome.paths());
            QProcessEnvironment environment = kestrow::testing::peerEnvironment("keychain-calls-under-watchdog");
            environment.insert(QStringLiteral("SECRET_SERVICE_BUS_NAME"), busName);
            QProcess peer;
            peer.setProcessEnvironment(environment);
            peer.setProcessChannelMode(QProcess::ForwardedChannels);
            // The service's own timeout (3 s) is twice the stall bound (1.5 s), and the peer calls
            // long enough for one failed question, its backoff and a second question.
            peer.start(
                kestrow::testing::peerProgram(),
                kestrow::testing::peerArguments("keychain-calls-under-watchdog", {database, "3000", "5500", "1500"}));
            QEventLoop loop; // the stub answers (or not) from this thread's event loop
            QObject::connect(&peer, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
            loop.exec();
            ASSERT_EQ(peer.state(), QProcess::NotRunning) << "the peer hung";
            EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(peer.exitCode(), 0) << "3: the calling thread was held; 4: not \"not now\"; 5: a key file";
            EXPECT_GT(stub.received, 0) << "the peer never reached the stub";
            EXPECT_FALSE(QFileInfo::exists(SqliteKeychain::keyFilePath(database)));
            bus.unregisterService(busName);
            bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }
}

} // namespace
