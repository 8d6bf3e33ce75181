/*
 * Drives a BridgeHostRuntime through its request handler and through the providers in the
 * handler's configuration, and in one test an SSHAgentRuntime. Settings live under a temporary
 * home and secrets in a keychain held in memory, so a test can change stored state from outside
 * the runtime and look for the effect on its next answer. Requests are encoded, handed to the
 * handler and awaited by running the event loop on the test's own thread. One test replaces the
 * keychain with a secret service that blocks, which shows which requests need the store.
 */
#include "app/composition/BridgeHostRuntime.h"
#include "remote/RemoteApprovalIdentityStore.h"
#include "remote/service/RemoteApprovalAccountSettings.h"
#include "remote/transport/RemoteApprovalWebDAVPasswordStore.h"
#include "app/roles/SSHAgentRuntime.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "sshagent/approval/SSHAgentApprovalPanel.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "bridge/BridgeCoder.h"
#include "core/JsonDecoding.h"
#include "platform/MemoryKeychain.h"
#include "platform/SecretService.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace kestrow {
namespace {

// Approves every question on this computer at once.
class ApprovingApprover final : public BridgeApprover {
public:
    // Lets a test tell a request that was refused outright from one that got as far as asking for
    // approval.
    int questions = 0;
    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion, Completion completion) override
    {
        ++questions;
        // The completion runs inside approve(), before it returns, so there is no pending question
        // left and the ticket can be null.
        completion(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
        return nullptr;
    }
};

// A Secret Service that answers nothing until released, and counts the questions put to it.
class HeldSecretService final : public SecretService {
public:
    void store(const QString& storeId, const QByteArray& secret) override
    {
        // held() hands back the locked mutex, so the map is changed under the same lock that
        // guards the release flag and the counter.
        std::unique_lock lock = held();
        m_items[storeId] = secret;
    }
    std::optional<QByteArray> lookup(const QString& storeId) override
    {
        std::unique_lock lock = held();
        const auto found = m_items.find(storeId);
        // The result is copied out while the lock is still held; an unknown id gives nullopt, not
        // an empty secret.
        return found == m_items.end() ? std::nullopt : std::optional(found->second);
    }
    void clear(const QString& storeId) override
    {
        std::unique_lock lock = held();
        m_items.erase(storeId);
    }
    // Opens the gate for good: nothing sets the flag back, so questions waiting now and those that
    // come later all go through. Calling it twice does no harm.
    void release()
    {
        {
            // The inner scope gives the mutex up before the notification, so a woken thread need
            // not wait for it again.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // Can be called while a question is blocked, because waiting on the condition variable gives
    // up the mutex.
    int questions()
    {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }

private:
    // The common gate of store, lookup and clear: it counts the question, waits for release() and
    // returns with the mutex still locked, so the caller must keep the returned lock for as long
    // as it uses the map.
    std::unique_lock<std::mutex> held()
    {
        std::unique_lock lock(m_mutex);
        // Counted before the wait, so a question that is still stuck already shows up in
        // questions().
        ++m_questions;
        // The predicate covers spurious wake-ups and also a release that came first, in which case
        // there is no wait at all.
        m_changed.wait(lock, [this] { return m_released; });
        return lock;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_questions = 0;
    std::map<QString, QByteArray> m_items;
};

// The same id as the upper-case text without braces used as the keychain key in addAccount() and
// expected in the export and the list; change them together.
const QUuid kAccountId = QUuid(QStringLiteral("{3c1d9e2f-7a4b-4c5d-8e6f-0a1b2c3d4e5f}"));

// The runtime as the bridge role builds it, over a keychain held in memory, with an approver
// that says yes; requests go through its handler as the listener hands them on.
class BridgeHostRuntimeComposition : public testing::TempHomeTest {
public:
    // Shared by the runtime, addAccount() and the vault, which is how data written by a test
    // reaches the runtime.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<ApprovingApprover> approver = std::make_shared<ApprovingApprover>();
    SettingsStore writer{paths(), SettingsStore::ReadMode::cached};

    // The last option reports the same terminal scope that call() writes into each request.
    std::unique_ptr<BridgeHostRuntime> makeRuntime()
    {
        return std::make_unique<BridgeHostRuntime>(
            BridgeHostRuntime::Options{paths(), QStringLiteral("/opt/kestrow"), approver, {}, keychain, [] {
                                           return std::optional<QString>(QStringLiteral("tty:/dev/pts/9"));
                                       }});
    }

    void store(const QString& key, const QVariant& value)
    {
        writer.setValue(key, value);
        // The runtime gets only the paths, not this store object, so the value has to be written
        // out before the runtime can see it.
        writer.sync();
    }

    // Runs this thread's event loop until the condition holds or ten seconds have passed. It
    // returns normally on a timeout too, so the caller has to check the condition or its result
    // afterwards.
    static void waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // A request from a terminal of its own, answered through the runtime's handler.
    static QJsonObject call(BridgeHostRuntime& runtime, BridgeRequestType type,
                            std::optional<QString> token = std::nullopt)
    {
        // Each request gets a fresh id, so two calls in one test are never the same request.
        BridgeRequest request;
        request.id = QUuid::createUuid();
        request.type = type;
        request.context.isTTY = true;
        // Going through whole seconds drops the milliseconds from the timestamp before it is
        // encoded.
        request.context.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());
        request.context.sessionScope = QStringLiteral("tty:/dev/pts/9");
        request.context.requestedCommand = rawValue(type);
        request.sessionToken = std::move(token);
        std::optional<QByteArray> data;
        // Kept apart from the data, so that an answer without bytes ends the wait at once instead
        // of running into the timeout.
        bool answered = false;
        runtime.handler().invoke(*KestrowBridgeXPCProtocol::methodFor(type), BridgeCoder::encode(request),
                                 [&](std::optional<QByteArray> bytes, std::optional<BridgeXPCError> error) {
                                     answered = true;
                                     data = std::move(bytes);
                                     // The message is only evaluated when the expectation fails,
                                     // which means there is an error to dereference.
                                     EXPECT_FALSE(error) << error->message.toStdString();
                                 });
        waitFor([&] { return answered; });
        // Catches both an answer without bytes and no answer within the time limit.
        EXPECT_TRUE(data.has_value()) << rawValue(type).toStdString();
        // An empty object lets the callers' chained lookups go on to missing values, so their own
        // expectations fail instead of the test crashing.
        return data ? json::parseObject(*data) : QJsonObject();
    }

    // Writes an account as another part of the application would, through stores of its own that
    // share only the keychain and the settings paths with the runtime.
    void addAccount()
    {
        auto secrets = std::make_shared<AccountKeychainStore>(
            keychain, KeychainSyncSettings::policy(std::make_shared<SettingsStore>(paths())));
        AccountMetadata account;
        account.id = kAccountId;
        account.issuer = QStringLiteral("Forge");
        account.label = QStringLiteral("dev");
        account.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, QTimeZone::utc()); // 2026-01-01
        // The secret is filed under the account's id, and this text comes back as "primary" in the
        // export.
        secrets->save(QByteArray("hello"), QStringLiteral("3C1D9E2F-7A4B-4C5D-8E6F-0A1B2C3D4E5F"));
        AccountMetadataStore(secrets).saveMetadata({account});
    }
};

// Remote approval is offered once the WebDAV account is set (URL and user in the settings, the
// password in the keychain) and a phone is paired, each read anew on every request, so the
// settings window in another process is followed from the next request on.
TEST_F(BridgeHostRuntimeComposition, RemoteApprovalFollowsTheAccountAndThePairingOnEveryCall)
{
    auto memory = std::make_shared<MemoryKeychain>();
    // No approver and no terminal scope are given, as this test only asks whether remote approval
    // is enabled and sends no request.
    BridgeHostRuntime runtime(BridgeHostRuntime::Options{paths(), QStringLiteral("/opt/kestrow"), nullptr, {}, memory});
    // A reference to the callable inside the runtime: the same function is asked again after each
    // change, with no rebuild in between.
    const std::function<bool()>& enabled = runtime.handler().configuration().remoteJITApprovalEnabled;
    ASSERT_TRUE(enabled);
    EXPECT_FALSE(enabled()) << "nothing stored: off";

    // Stands in for the settings window: a separate store object over the same paths, so changes
    // can reach the runtime only through what is stored.
    SettingsStore other(paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
    RemoteApprovalAccountSettings::save(
        other, {QUrl(QStringLiteral("https://dav.example.com/kestrow/")), QStringLiteral("dana")});
    RemoteApprovalWebDAVPasswordStore(memory).savePassword(QStringLiteral("s3cret"));
    EXPECT_FALSE(enabled()) << "an account without a pairing: off";
    RemoteApprovalIdentityStore identity(memory);
    RemoteApprovalStoredPairing pairing;
    // Random ids are enough, since what the test depends on is that a pairing exists.
    pairing.generationID = QUuid::createUuid();
    pairing.macDeviceID = QUuid::createUuid();
    pairing.iphoneDeviceID = QUuid::createUuid();
    identity.saveActivePairing(pairing);
    EXPECT_TRUE(enabled());
    // A plain-http account to another computer would send the password in clear: not an account.
    other.setValue(RemoteApprovalAccountSettings::collectionURLKey, QStringLiteral("http://dav.example.com/kestrow/"));
    // This value was set directly, not through RemoteApprovalAccountSettings::save, so the test
    // writes it out itself. User, password and pairing are untouched, which leaves the URL as the
    // one reason for the change.
    other.sync();
    EXPECT_FALSE(enabled());
    // Plain http is accepted here because the host is the loopback address, so the password does
    // not leave the computer.
    RemoteApprovalAccountSettings::save(other,
                                        {QUrl(QStringLiteral("http://127.0.0.1:8080/dav/")), QStringLiteral("dana")});
    EXPECT_TRUE(enabled());
    // The account is still complete at this point, so losing the pairing alone must turn the offer
    // off.
    identity.deleteActivePairing();
    EXPECT_FALSE(enabled());
}

// The account export reads what the application stored in the same keychain, secret included.
TEST_F(BridgeHostRuntimeComposition, TheAccountExportHoldsTheStoredAccounts)
{
    BridgeHostRuntime runtime(
        BridgeHostRuntime::Options{paths(), QStringLiteral("/opt/kestrow"), nullptr, {}, keychain});
    const auto& exportAccounts = runtime.handler().configuration().accountExportProvider;
    ASSERT_TRUE(exportAccounts);
    // An empty store still yields a valid document with an empty list. The comparison is byte for
    // byte, so spacing and line breaks are part of the expected format.
    EXPECT_EQ(exportAccounts(), QByteArray("{\n  \"items\" : []\n}"));

    addAccount();

    // The provider was obtained before the account existed, so it must read the stores on each
    // call. "aGVsbG8=" is the stored secret "hello" in base64. Algorithm, digits, period and type
    // were not set by addAccount(), so they show defaults. The keys come in alphabetical order,
    // and a change of order or indentation fails the test.
    EXPECT_EQ(exportAccounts(), QByteArray("{\n"
                                           "  \"items\" : [\n"
                                           "    {\n"
                                           "      \"account\" : \"dev\",\n"
                                           "      \"added\" : \"2026-01-01T00:00:00.000Z\",\n"
                                           "      \"algorithm\" : \"sha1\",\n"
                                           "      \"digits\" : 6,\n"
                                           "      \"issuer\" : \"Forge\",\n"
                                           "      \"period\" : 30,\n"
                                           "      \"primary\" : \"3C1D9E2F-7A4B-4C5D-8E6F-0A1B2C3D4E5F\",\n"
                                           "      \"secret\" : \"aGVsbG8=\",\n"
                                           "      \"type\" : \"totp\"\n"
                                           "    }\n"
                                           "  ]\n"
                                           "}"));
}

// The bridge role's own keychain store opens with the first request that needs it: a ping and
// a status answer while its master key is still held back, and a list then opens it.
TEST_F(BridgeHostRuntimeComposition, APingAndAStatusAnswerBeforeTheKeychainStoreOpens)
{
    auto service = std::make_shared<HeldSecretService>();
    // The keychain option is null and the held service is passed last, so the runtime has to build
    // its own store on it. The guard declared next is destroyed before the runtime; without it, a
    // question still blocked in held() would have nothing to wake it.
    BridgeHostRuntime runtime(
        BridgeHostRuntime::Options{paths(),
                                   QStringLiteral("/opt/kestrow"),
                                   approver,
                                   {},
                                   nullptr,
                                   [] { return std::optional<QString>(QStringLiteral("tty:/dev/pts/9")); },
                                   service});
    // Released before the runtime goes, whatever the test found.
    const std::unique_ptr<HeldSecretService, void (*)(HeldSecretService*)> releaseAtEnd(
        service.get(), [](HeldSecretService* held) { held->release(); });

    // Runs while the service is still held, so a status that waited for the store could not be
    // answered.
    const QJsonObject status = call(runtime, BridgeRequestType::status).value(QStringLiteral("payload")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("protocolVersion")).toString(), QStringLiteral("1"));
    // A ping carries no request at all.
    std::optional<QByteArray> pinged;
    // Invoked directly because call() would encode a BridgeRequest. An answer without bytes
    // becomes an empty array, which ends the wait and then fails the version check below.
    runtime.handler().invoke(
        KestrowBridgeXPCProtocol::Method::ping, QByteArray(),
        [&](std::optional<QByteArray> bytes, std::optional<BridgeXPCError>) { pinged = bytes.value_or(QByteArray()); });
    waitFor([&] { return pinged.has_value(); });
    ASSERT_TRUE(pinged.has_value());
    EXPECT_EQ(
        json::parseObject(*pinged).value(QStringLiteral("payload")).toObject().value(QStringLiteral("protocolVersion")),
        QJsonValue(QStringLiteral("1")));
    // Blocked questions are counted too, so zero means the store was not even asked in the
    // background.
    EXPECT_EQ(service->questions(), 0) << "answered without the store";

    // Has to come before the list, which needs the store and would otherwise wait until call()
    // gives up.
    service->release();
    const QJsonObject listed = call(runtime, BridgeRequestType::list);
    EXPECT_TRUE(listed.value(QStringLiteral("payload")).isObject()) << QJsonDocument(listed).toJson().toStdString();
    // A lower bound, because opening the store may take more than one question.
    EXPECT_GE(service->questions(), 1) << "the list opened the store";
}

// The handler obeys the settings the user changes: the CLI switch turned off refuses at once, and
// a session opened now lasts the configured lifetime.
TEST_F(BridgeHostRuntimeComposition, TheHandlerReadsTheSharedSettings)
{
    // Built before any setting is written, so the answers below can only come from settings read
    // later.
    auto runtime = makeRuntime();
    store(BridgeSettings::cliAccessEnabledKey, false);
    EXPECT_EQ(call(*runtime, BridgeRequestType::list).value(QStringLiteral("error")).toObject(),
              (QJsonObject{{QStringLiteral("code"), QStringLiteral("policyDenied")},
                           {QStringLiteral("message"), QStringLiteral("CLI access is disabled")}}));
    // The refusal comes before the approval step, so the user is not bothered with a question
    // whose answer could not matter.
    EXPECT_EQ(approver->questions, 0);

    store(BridgeSettings::cliAccessEnabledKey, true);
    store(BridgeSettings::cliSessionTTLKey, 40);
    const QJsonObject unlocked = call(*runtime, BridgeRequestType::unlock).value(QStringLiteral("payload")).toObject();
    // The 40 written a moment ago comes back as the session's lifetime in seconds.
    EXPECT_EQ(unlocked.value(QStringLiteral("ttlSeconds")).toInteger(), 40);
    // Still zero after the refused list, the counter is now one: the unlock asked exactly once.
    EXPECT_EQ(approver->questions, 1);
}

// Sessions already open are held to the lifetime configured now: lowering it ends them.
TEST_F(BridgeHostRuntimeComposition, OpenSessionsFollowTheLifetimeSetNow)
{
    auto runtime = makeRuntime();
    store(BridgeSettings::cliSessionTTLKey, 40);
    // If the unlock fails, the lookups end in an empty string, which the assertion below catches
    // before the token is used.
    const QString token = call(*runtime, BridgeRequestType::unlock)
                              .value(QStringLiteral("payload"))
                              .toObject()
                              .value(QStringLiteral("sessionToken"))
                              .toString();
    ASSERT_FALSE(token.isEmpty());
    // The manager the handler itself uses, so these checks see the session that the unlock has
    // just opened.
    const std::shared_ptr<BridgeSessionManager>& sessions = runtime->handler().configuration().sessionManager;
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->configuredTTL(), 40);
    // Asked with a new request id but the scope the session was opened from; this shows the token
    // is good before the lifetime is lowered.
    EXPECT_TRUE(sessions->validateSession(QUuid::createUuid(), token, QStringLiteral("tty:/dev/pts/9")));

    // The value is in seconds, so this is one millisecond; fractions must survive the trip through
    // the settings.
    store(BridgeSettings::cliSessionTTLKey, 0.001);
    EXPECT_EQ(sessions->configuredTTL(), 0.001);
    // The new lifetime runs out at once; the old one had 40 seconds left.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !sessions->validateSession(QUuid::createUuid(), token, QStringLiteral("tty:/dev/pts/9")); },
        10'000));
}

// The SSH agent remembers approvals for its own lifetime setting, never the CLI's.
TEST_F(BridgeHostRuntimeComposition, TheSSHAgentKeepsApprovalsForItsOwnLifetime)
{
    SSHAgentRuntime agent(SSHAgentRuntime::Options{paths(), keychain, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(agent.approvalPanel().sessionLifetime(), 1800) << "nothing stored: the SSH default";
    store(BridgeSettings::cliSessionTTLKey, 40);
    // The two lifetimes differ on purpose: if the agent read the CLI's key, the next check would
    // see 40 instead of 600.
    store(BridgeSettings::sshSessionTTLKey, 600);
    EXPECT_EQ(agent.approvalPanel().sessionLifetime(), 600);
    // A second change shows that the value is not kept from the first read.
    store(BridgeSettings::sshSessionTTLKey, 90);
    EXPECT_EQ(agent.approvalPanel().sessionLifetime(), 90);
}

// The list shows the authenticator accounts and whether each password's secret is stored; the
// workspace commands get the vault's metadata from a worker.
TEST_F(BridgeHostRuntimeComposition, TheListCarriesAccountsAndSecretPresence)
{
    // Account and password are both stored before the runtime is built, through the keychain it
    // will be given.
    addAccount();
    auto defaults = std::make_shared<SettingsStore>(paths());
    PasswordItem item;
    item.id = QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
    item.name = QStringLiteral("db");
    item.username = QStringLiteral("me");
    item.password = QByteArray("pw");
    item.createdAt = item.modifiedAt = QDateTime::fromSecsSinceEpoch(1767225600, QTimeZone::utc());
    // A temporary repository is enough: the item has to be found again by the runtime's own
    // objects, through the shared paths and keychain.
    VaultRepository(VaultRepository::defaultCollaborators(paths(), keychain, defaults))
        .addPassword(PasswordItem::make(item));

    auto runtime = makeRuntime();
    const QJsonObject payload = call(*runtime, BridgeRequestType::list).value(QStringLiteral("payload")).toObject();
    const QJsonArray accounts = payload.value(QStringLiteral("accounts")).toArray();
    ASSERT_EQ(accounts.size(), 1) << QJsonDocument(payload).toJson().toStdString();
    EXPECT_EQ(accounts[0].toObject().value(QStringLiteral("id")).toString(),
              QStringLiteral("3C1D9E2F-7A4B-4C5D-8E6F-0A1B2C3D4E5F"));
    EXPECT_EQ(accounts[0].toObject().value(QStringLiteral("issuer")).toString(), QStringLiteral("Forge"));
    const QJsonArray passwords = payload.value(QStringLiteral("passwords")).toArray();
    ASSERT_EQ(passwords.size(), 1);
    // Tells that a secret is stored for the item; compare the workspace metadata below, which
    // reports false for the same password.
    EXPECT_EQ(passwords[0].toObject().value(QStringLiteral("hasSecret")), QJsonValue(true));

    // Called directly, past the handler and its approval, to look at the provider's own output.
    const auto& workspace = runtime->handler().configuration().workspaceMetadataProvider;
    ASSERT_TRUE(workspace);
    std::optional<QByteArray> json;
    bool answered = false;
    workspace([&](std::optional<QByteArray> bytes, std::exception_ptr error) {
        answered = true;
        json = std::move(bytes);
        EXPECT_FALSE(error);
        // Whichever thread does the work, the completion must arrive on the application's main
        // thread. That is why waitFor() has to keep the event loop running here.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    });
    waitFor([&] { return answered; });
    // Stops the test before the decoding, which dereferences the value.
    ASSERT_TRUE(json);
    const BridgeListPayload metadata = BridgeCoder::decode<BridgeListPayload>(*json);
    ASSERT_EQ(metadata.passwords.size(), 1);
    EXPECT_EQ(metadata.passwords[0].name, QStringLiteral("db"));
    // The workspace payload holds the item's metadata without vouching for its secret, and it
    // leaves the accounts out altogether.
    EXPECT_FALSE(metadata.passwords[0].hasSecret);
    EXPECT_TRUE(metadata.accounts.isEmpty());
}

} // namespace
} // namespace kestrow
