// The vault writes over a real vault in a temporary home: the repository over the real stores
// (the SQLite keychain, or the memory keychain where a fault must be injected), the snapshot file,
// the session manager and its status file, and an approver the test answers.

#include "HandlerTestSupport.h"

#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "platform/SqliteKeychain.h"

#include <QFile>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrow::testing {
namespace {

using Method = KestrowBridgeXPCProtocol::Method;
using T = BridgeRequestType;

// Every log line the process writes while a test runs.
QStringList& writesTestLogLines()
{
    static QStringList lines;
    return lines;
}

void collectWritesTestLogLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    writesTestLogLines().append(message);
}

class WritesVaultFixture : public HandlerFixture {
public:
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<MemoryKeychain> memoryKeychain;
    std::unique_ptr<VaultRepository> repository;
    std::shared_ptr<VaultKeychainStoring> secrets;
    QtMessageHandler previousHandler = nullptr;

    WritesVaultFixture()
    {
        useKeychain(std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{}));
        writesTestLogLines().clear();
        previousHandler = qInstallMessageHandler(&collectWritesTestLogLine);
    }
    ~WritesVaultFixture() override { qInstallMessageHandler(previousHandler); }

    // A vault over the memory keychain, so a test can make one keychain call fail.
    void useMemoryKeychain()
    {
        memoryKeychain = std::make_shared<MemoryKeychain>();
        useKeychain(memoryKeychain);
    }

    void useKeychain(std::shared_ptr<Keychain> store)
    {
        handler.reset();
        repository.reset();
        keychain = std::move(store);
        VaultRepository::Collaborators stores = VaultRepository::defaultCollaborators(paths(), keychain, settings);
        stores.postExternalChange = {};
        secrets = stores.keychain;
        repository = std::make_unique<VaultRepository>(std::move(stores));
        repository->loadVaultState();
        XPCRequestHandler::Configuration c = configuration();
        c.repository = std::make_shared<DefaultVaultRepositoryProvider>(*repository);
        c.vaultKeychain = secrets;
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
    }

    // The handler as the host composes it over `store`: its changes commit to it, and the audit
    // chain's key and anchor are kept in it.
    void useHostHandler(const std::shared_ptr<Keychain>& store)
    {
        XPCRequestHandler::Configuration c = configuration();
        c.repository = std::make_shared<DefaultVaultRepositoryProvider>(*repository);
        c.vaultKeychain = secrets;
        c.changeStore = store;
        c.auditLogger = std::make_shared<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(paths()), *store);
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
    }

    // The vault as another process would read it now.
    std::unique_ptr<VaultRepository> m_reread;
    VaultRepository& reread()
    {
        VaultRepository::Collaborators stores = VaultRepository::defaultCollaborators(paths(), keychain, settings);
        stores.postExternalChange = {};
        stores.cliMetadataSnapshotStore = nullptr;
        m_reread = std::make_unique<VaultRepository>(std::move(stores));
        m_reread->loadVaultState();
        return *m_reread;
    }
    QByteArray snapshotFile() const
    {
        QFile file(VaultCLIMetadataSnapshotStore(paths()).filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray auditFile() const
    {
        QFile file(BridgeAuditLogger::defaultFilePath(paths()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static BridgeRequest writeRequest(T type, const QByteArray& body)
    {
        BridgeRequest request = makeRequest(type);
        request.body = body;
        return request;
    }
    Answer add(const QByteArray& body, T type) { return call(Method::addItem, writeRequest(type, body)); }

    // The success envelope of a write that opened the scope's session now held by the manager.
    QByteArray successWithSession(const QString& id, const char* message)
    {
        const std::optional<BridgeSession> session = sessions->session(kScope);
        if (!session)
            return "no session";
        return QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":")") + id.toUtf8() +
               R"(","message":")" + message + R"("},"sessionExpiresAt":")" +
               json::encodeDate(session->expiresAt).toUtf8() + R"(","sessionToken":")" +
               session->sessionToken.toUtf8() + R"("})";
    }
    static QByteArray successWithoutSession(const QString& id, const char* message)
    {
        return QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":")") + id.toUtf8() +
               R"(","message":")" + message + R"("}})";
    }
};

// What a keychain database fault reads as.
const QString kIOSentence = QStringLiteral(
    "The vault's keychain database could not be read or written: check that the disk has space and that Kestrow's "
    "data directory belongs to you.");

const QDateTime kExpiry = *json::decodeDate(QStringLiteral("2026-09-01T00:00:00Z"));

// --- Add: every kind end to end -------------------------------------------------------------

class WritesAddTest : public WritesVaultFixture {};

TEST_F(WritesAddTest, APasswordIsStoredWithTheDefaultsAndAppearsInTheSnapshot)
{
    const Answer answer = add(R"({"name":"deploy","username":"ci-bot","password":"s3cret-canary",)"
                              R"("website":"https://ci.example","folderPath":"Work/CI","isScraped":false,)"
                              R"("scrapeMachineName":"laptop","expiresAt":"2026-09-01T00:00:00Z",)"
                              R"("environments":["prod"," staging"]})",
                              T::addPassword);
    ASSERT_EQ(answer.calls, 1);
    ASSERT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->questions[0].prompt,
              QStringLiteral("Allow CLI to add a new password 'deploy' in folder 'Work/CI'"));
    EXPECT_EQ(approver->questions[0].itemLabel, QStringLiteral("deploy"));
    EXPECT_EQ(approver->questions[0].command, T::addPassword);

    VaultRepository& stored = reread();
    ASSERT_EQ(stored.passwords().size(), 1);
    const PasswordMetadata& record = stored.passwords()[0];
    EXPECT_EQ(*answer.data, successWithSession(json::uuidText(record.id), "Password added"));
    const PasswordItem item = stored.loadPassword(record);
    EXPECT_EQ(item.name, QStringLiteral("deploy"));
    EXPECT_EQ(item.username, QStringLiteral("ci-bot"));
    EXPECT_EQ(item.password, QByteArray("s3cret-canary"));
    EXPECT_EQ(item.website, QStringLiteral("https://ci.example"));
    EXPECT_EQ(item.folderPath, QStringLiteral("Work/CI"));
    EXPECT_FALSE(item.isFavorite);
    EXPECT_TRUE(item.isCliEnabled);
    EXPECT_FALSE(item.isScraped);
    EXPECT_EQ(item.scrapeMachineName, std::nullopt); // only a scraped item keeps its machine
    EXPECT_EQ(item.expiresAt, kExpiry);
    EXPECT_FALSE(item.autoDestroyOnExpiry);
    EXPECT_EQ(item.environments, (QStringList{QStringLiteral("prod"), QStringLiteral("staging")}));
    EXPECT_TRUE(stored.folders().value(VaultItemType::password).contains(QStringLiteral("Work/CI")));

    const QByteArray snapshot = snapshotFile();
    EXPECT_TRUE(snapshot.contains(json::uuidText(record.id).toUtf8()));
    EXPECT_TRUE(snapshot.contains("\"name\":\"deploy\"") || snapshot.contains("\"name\": \"deploy\""));
    EXPECT_FALSE(snapshot.contains("s3cret-canary"));
}

TEST_F(WritesAddTest, APIKeyCertificateNoteAndSSHKeyAreStoredAsSent)
{
    const Answer key = add(R"({"name":"stripe","key":"sk_live_canary","isScraped":true,)"
                           R"("scrapeMachineName":"laptop","scrapeMachineId":"M-1"})",
                           T::addAPIKey);
    const Answer certificate = add(
        R"({"name":"tls","certificate":"-----BEGIN CERTIFICATE-----","privateKey":"","notes":"n"})", T::addCertificate);
    const Answer note = add(R"({"title":"recovery","content":"codes canary","folderPath":" Notes "})", T::addNote);
    const Answer ssh = add(R"({"name":"deploy key","publicKey":"ssh-rsa )" + QByteArray(500, 'A') +
                               R"( me@host","privateKey":"-----BEGIN OPENSSH PRIVATE KEY-----",)"
                               R"("comment":"me@host","fingerprint":"SHA256:abc","passphrase":"pp-canary"})",
                           T::addSSH);
    for (const Answer* answer : {&key, &certificate, &note, &ssh})
        ASSERT_EQ(answer->calls, 1);

    VaultRepository& stored = reread();
    ASSERT_EQ(stored.apiKeys().size(), 1);
    const APIKeyItem apiKey = stored.loadAPIKey(stored.apiKeys()[0]);
    EXPECT_EQ(apiKey.key, QByteArray("sk_live_canary"));
    EXPECT_TRUE(apiKey.isScraped);
    EXPECT_EQ(apiKey.scrapeMachineName, QStringLiteral("laptop"));
    EXPECT_EQ(apiKey.scrapeMachineId, QStringLiteral("M-1"));
    EXPECT_EQ(apiKey.environments, QStringList());

    ASSERT_EQ(stored.certificates().size(), 1);
    const CertificateItem cert = stored.loadCertificate(stored.certificates()[0]);
    EXPECT_EQ(cert.certificateData, QByteArray("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(cert.privateKeyData, QByteArray()); // present and empty
    EXPECT_EQ(cert.expirationDate, std::nullopt);
    EXPECT_EQ(cert.issuer, std::nullopt);
    EXPECT_EQ(cert.subject, std::nullopt);

    ASSERT_EQ(stored.notes().size(), 1);
    const SecureNoteItem secureNote = stored.loadNote(stored.notes()[0]);
    EXPECT_EQ(secureNote.content, QByteArray("codes canary"));
    EXPECT_EQ(secureNote.folderPath, QStringLiteral(" Notes ")); // as sent

    ASSERT_EQ(stored.sshKeys().size(), 1);
    const SSHKeyItem sshKey = stored.loadSSHKey(stored.sshKeys()[0]);
    EXPECT_EQ(sshKey.keyType, SSHKeyType::rsa3072); // key body of 500 characters
    EXPECT_EQ(sshKey.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_EQ(sshKey.comment, QStringLiteral("me@host"));
    EXPECT_EQ(sshKey.fingerprint, QStringLiteral("SHA256:abc"));
    EXPECT_EQ(secrets->loadSSHKeyPassphrase(sshKey.id), QByteArray("pp-canary"));

    EXPECT_EQ(*ssh.data, successWithSession(json::uuidText(sshKey.id), "SSH key added"));
    EXPECT_EQ(approver->questions.size(), 4);
}

TEST_F(WritesAddTest, ALiveSessionTokenAddsWithoutAPromptOncePerRequestId)
{
    const QByteArray body = R"({"title":"t","content":"c"})";
    ASSERT_EQ(add(body, T::addNote).calls, 1);
    const std::optional<BridgeSession> session = sessions->session(kScope);
    ASSERT_TRUE(session);
    BridgeRequest request = writeRequest(T::addNote, body);
    request.id = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    request.sessionToken = session->sessionToken;
    const Answer reused = call(Method::addItem, request);
    EXPECT_EQ(approver->questions.size(), 1);
    const QString newId = reread().notes().size() == 2 ? QString() : QStringLiteral("missing");
    EXPECT_EQ(newId, QString());
    EXPECT_FALSE(reused.json().contains(QStringLiteral("sessionToken")));
    EXPECT_FALSE(reused.json().contains(QStringLiteral("sessionExpiresAt")));
    EXPECT_EQ(reused.json()[QStringLiteral("payload")].toObject()[QStringLiteral("message")].toString(),
              QStringLiteral("Note added"));
    // The same request id cannot ride on the session twice.
    call(Method::addItem, request);
    EXPECT_EQ(approver->questions.size(), 2);
}

TEST_F(WritesAddTest, AVaultFolderIsConfirmedWithoutAnyWrite)
{
    const Answer answer = add(R"({"path":"  Work/Keys \n"})", T::ensureVaultFolder);
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(*answer.data, successWithSession(QStringLiteral("Work/Keys"), "Vault folder ready"));
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Allow CLI to create vault folder 'Work/Keys'"));
    EXPECT_TRUE(reread().folders().value(VaultItemType::password).isEmpty());
}

struct AddRefusalCase {
    const char* name;
    T type;
    std::optional<QByteArray> body;
    const char* code;
    const char* message;
    bool cliDisabled = false;
};

class WritesAddRefusalTest : public WritesVaultFixture, public ::testing::WithParamInterface<AddRefusalCase> {};

TEST_P(WritesAddRefusalTest, IsAnsweredWithItsEnvelopeAndStoresNothing)
{
    const AddRefusalCase& row = GetParam();
    if (row.cliDisabled)
        store(QStringLiteral("cliAccessEnabled"), false);
    BridgeRequest request = makeRequest(row.type);
    request.body = row.body;
    const Answer answer = call(Method::addItem, request);
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(*answer.data, failureEnvelope(row.code, QString::fromUtf8(row.message)));
    EXPECT_TRUE(approver->questions.isEmpty());
    EXPECT_TRUE(reread().passwords().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WritesAddRefusalTest,
    ::testing::Values(
        AddRefusalCase{"EmptyObject", T::addPassword, QByteArray("{}"), "invalidRequest",
                       "Missing required password fields"},
        AddRefusalCase{"NotJSON", T::addPassword, QByteArray("name=x"), "invalidRequest", "Invalid password payload"},
        AddRefusalCase{"ScrapedAsText", T::addPassword,
                       QByteArray(R"({"name":"a","username":"b","password":"c","isScraped":"yes"})"), "invalidRequest",
                       "Invalid password payload"},
        AddRefusalCase{"SSHWithoutFingerprint", T::addSSH,
                       QByteArray(R"({"name":"a","publicKey":"b","privateKey":"c","comment":""})"), "invalidRequest",
                       "Missing required SSH key fields"},
        AddRefusalCase{"CertificateWithoutCertificate", T::addCertificate, QByteArray(R"({"name":"a"})"),
                       "invalidRequest", "Missing required certificate fields"},
        AddRefusalCase{"BlankFolder", T::ensureVaultFolder, QByteArray(R"({"path":" \n\t"})"), "invalidRequest",
                       "Missing vault folder path"},
        AddRefusalCase{"FolderWithoutPath", T::ensureVaultFolder, QByteArray(R"({"name":"x"})"), "invalidRequest",
                       "Invalid vault folder payload"},
        AddRefusalCase{"NoBody", T::addNote, std::nullopt, "invalidRequest", "Missing request body"},
        AddRefusalCase{"AccessWithoutBody", T::createAccess, std::nullopt, "invalidRequest", "Missing request body"},
        AddRefusalCase{"ReadTypeThroughAdd", T::getPassword, QByteArray("{}"), "invalidRequest",
                       "Unsupported add operation"},
        AddRefusalCase{"SwitchOff", T::addPassword, QByteArray("{}"), "policyDenied", "CLI access is disabled", true},
        AddRefusalCase{"SwitchOffAccess", T::createAccess, std::nullopt, "policyDenied", "CLI access is disabled",
                       true}),
    [](const ::testing::TestParamInfo<AddRefusalCase>& row) { return std::string(row.param.name); });

TEST_F(WritesAddTest, ADeniedOrPhoneApprovedAddIsAccessDeniedAndStoresNothing)
{
    const QByteArray body = R"({"name":"a","username":"b","password":"c"})";
    for (const RemoteJITApprovalOutcome& outcome :
         {RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel()),
          RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone({})),
          RemoteJITApprovalOutcome::timedOut()}) {
        approver->answer = outcome;
        const Answer answer = add(body, T::addPassword);
        EXPECT_EQ(*answer.data, failureEnvelope("notAuthorized", QStringLiteral("Access denied")));
    }
    EXPECT_TRUE(reread().passwords().isEmpty());
    EXPECT_FALSE(sessions->session(kScope));
}

TEST_F(WritesAddTest, ACodingAgentIsRefusedBeforeAnyWorkEvenWithTheSwitchOff)
{
    store(QStringLiteral("cliAccessEnabled"), false);
    agentChain = true;
    handler.reset();
    useKeychain(keychain);
    BridgeRequest request = writeRequest(T::addNote, R"({"title":"a","content":"b"})");
    request.context.isTTY = false;
    const Answer answer = call(Method::addItem, request);
    EXPECT_EQ(*answer.data,
              failureEnvelope("policyDenied", QStringLiteral("Agent JIT grants do not allow kestrow add. JIT grants "
                                                             "only permit kestrow list and kestrow exec.")));
}

// --- Add: steps that fail half-way ------------------------------------------------------------

TEST_F(WritesAddTest, AFailedPassphraseStoreTakesTheKeyOutAgainAndEndsTheNewSession)
{
    useMemoryKeychain();
    memoryKeychain->injectFault({KeychainOperation::add,
                                 [](const KeychainQuery& query) {
                                     return query.account && query.account->startsWith(QStringLiteral("sshpass-"));
                                 },
                                 errSecIO, -1});
    const Answer answer = add(R"({"name":"k","publicKey":"ssh-ed25519 AAAA","privateKey":"p","comment":"",)"
                              R"("fingerprint":"f","passphrase":"pp"})",
                              T::addSSH);
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(*answer.data, failureEnvelope("invalidRequest", QStringLiteral("Failed to add SSH key: ") + kIOSentence));
    // A retry starts from an empty vault: nothing half-added is left to duplicate.
    EXPECT_TRUE(reread().sshKeys().isEmpty());
    for (const KeychainItem& item : memoryKeychain->items())
        EXPECT_FALSE(item.identity.account.startsWith(QStringLiteral("ssh"))) << item.identity.account.toStdString();
    EXPECT_FALSE(sessions->session(kScope));
}

TEST_F(WritesAddTest, AFailedRepositoryAddEndsTheSessionItsApprovalOpened)
{
    useMemoryKeychain();
    memoryKeychain->injectFault({KeychainOperation::add,
                                 [](const KeychainQuery& query) {
                                     return query.account && query.account->startsWith(QStringLiteral("password-"));
                                 },
                                 errSecIO, -1});
    const Answer answer = add(R"({"name":"a","username":"b","password":"c"})", T::addPassword);
    EXPECT_EQ(*answer.data,
              failureEnvelope("invalidRequest", QStringLiteral("Failed to add password: ") + kIOSentence));
    EXPECT_FALSE(sessions->session(kScope));
}

// A store that tells which of its writes ran while a change deferred its sync, and answers
// syncDeferred() with the status it is given.
class DeferringStore final : public Keychain {
public:
    explicit DeferringStore(std::shared_ptr<Keychain> inner) : m_inner(std::move(inner)) {}
    OSStatus syncStatus = errSecSuccess;
    QStringList writes; // "<account> deferred" or "<account>"
    int settled = 0;

    OSStatus add(const KeychainItem& item) override
    {
        note(item.identity.account);
        return m_inner->add(item);
    }
    OSStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override
    {
        note(query.account.value_or(QString()));
        return m_inner->update(query, changes);
    }
    KeychainCopyResult copyMatching(const KeychainQuery& query, KeychainReturn what, KeychainMatchLimit limit) override
    {
        return m_inner->copyMatching(query, what, limit);
    }
    OSStatus remove(const KeychainQuery& query) override
    {
        note(query.account.value_or(QString()));
        return m_inner->remove(query);
    }
    OSStatus transaction(const std::function<void()>& body) override { return m_inner->transaction(body); }
    void deferringSync(const std::function<void()>& body) override
    {
        m_deferring = true;
        const auto restore = qScopeGuard([this] { m_deferring = false; });
        body();
    }
    OSStatus syncDeferred() override
    {
        ++settled;
        return syncStatus;
    }

private:
    void note(const QString& account)
    {
        writes.append(m_deferring ? account + QStringLiteral(" deferred") : account);
    }
    std::shared_ptr<Keychain> m_inner;
    bool m_deferring = false;
};

// The vault's writes of an approved add, update or delete run with their sync deferred and the
// audit record's anchor after them, synced as ever; the change is reported done only once it is
// durable.
TEST_F(WritesAddTest, AChangeDefersOnlyItsOwnSyncAndIsNotReportedDoneUntilItIsDurable)
{
    const struct {
        const char* name;
        Method method;
        T type;
        QByteArray body;
        const char* done;
    } works[] = {
        {"add", Method::addItem, T::addPassword, R"({"name":"b","username":"u","password":"p"})", "Password added"},
        {"update", Method::updateItem, T::updatePassword, R"({"password":"q"})", "Password updated"},
        {"delete", Method::deleteItem, T::deletePassword, {}, "Password deleted"},
    };
    for (const auto& work : works) {
        for (const OSStatus syncStatus : {errSecSuccess, errSecIO}) {
            SCOPED_TRACE(std::string(work.name) + " " + std::to_string(syncStatus));
            QDir(paths().dataDir()).removeRecursively();
            auto store = std::make_shared<DeferringStore>(std::make_shared<MemoryKeychain>());
            useKeychain(store);
            useHostHandler(store);
            // The item an update or delete acts on; the add below stores one of its own.
            ASSERT_TRUE(add(R"({"name":"b","username":"u","password":"p"})", T::addPassword).data->contains("added"));
            const QUuid id = reread().passwords().at(0).id;
            if (work.type == T::addPassword)
                repository->deletePassword(id);
            store->writes.clear();
            store->settled = 0;
            store->syncStatus = syncStatus;
            sessions->endSession(kScope);

            BridgeRequest request = writeRequest(work.type, work.body);
            request.id = QUuid::createUuid();
            if (work.type != T::addPassword)
                request.query = QStringLiteral("b");
            if (work.body.isEmpty())
                request.body.reset();
            const Answer answer = call(work.method, request);
            // What the request wrote (a second reader's load below tidies up as well).
            const QStringList writes = store->writes;
            const QList<PasswordMetadata> stored = reread().passwords();
            const QUuid changed = work.type == T::deletePassword ? id : stored.value(0).id;
            const QString secret = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, changed);
            // The secret is written deferred; the audit chain's anchor, after it, is not.
            EXPECT_TRUE(writes.contains(secret + QStringLiteral(" deferred")))
                << writes.join(u',').toStdString();
            EXPECT_FALSE(writes.contains(secret)) << writes.join(u',').toStdString();
            const QString anchor = BridgeAuditLogger::anchorAccountFor(BridgeAuditLogger::defaultFilePath(paths()));
            EXPECT_TRUE(writes.contains(anchor)) << writes.join(u',').toStdString();
            EXPECT_FALSE(writes.contains(anchor + QStringLiteral(" deferred")));
            EXPECT_EQ(store->settled, 1);
            const QJsonObject reply = answer.json();
            if (syncStatus == errSecSuccess) {
                const QJsonObject payload = reply[QStringLiteral("payload")].toObject();
                EXPECT_EQ(payload[QStringLiteral("id")].toString(), json::uuidText(changed));
                EXPECT_EQ(payload[QStringLiteral("message")].toString(), QLatin1String(work.done));
                EXPECT_TRUE(sessions->session(kScope));
            } else {
                const QJsonObject error = reply[QStringLiteral("error")].toObject();
                EXPECT_EQ(error[QStringLiteral("code")].toString(), QStringLiteral("invalidRequest"));
                EXPECT_EQ(error[QStringLiteral("message")].toString(),
                          QStringLiteral("The change could not be stored durably: ") + kIOSentence);
                EXPECT_FALSE(reply.contains(QStringLiteral("payload")));
                EXPECT_FALSE(sessions->session(kScope));
            }
        }
    }
}

// What the caller could see when a change's reply went: the snapshot the tool reads, the notices
// posted in this process and the audit log's size.
struct SeenAtReply {
    int calls = 0;
    std::optional<QByteArray> data;
    QByteArray snapshot;
    QStringList notices;
    qsizetype auditBytes = 0;
};

// A change's snapshot and notices are held while its audit record is written, never past its
// reply: when the reply goes, the snapshot shows the change, its notice is posted once and its
// audit record is in the log.
TEST_F(WritesAddTest, AChangeIsAnsweredOnlyOnceItsSnapshotShowsItAndItsNoticeIsPosted)
{
    useHostHandler(keychain);
    ASSERT_TRUE(add(R"({"name":"seeded","username":"u","password":"p"})", T::addPassword).data->contains("added"));
    QStringList notices;
    // The centre is the process's own and outlives the test: the connection ends with it.
    const QObject listening;
    QObject::connect(&repository->notificationCenter(), &VaultChangeNotificationCenter::posted, &listening,
                     [&](const QString& name) { notices.append(name); });

    const struct {
        const char* name;
        Method method;
        T type;
        const char* query;
        QByteArray body;
        const char* done;
        const char* shown;  // a name the snapshot holds once the change stands
        const char* hidden; // one it no longer holds
    } works[] = {
        {"add", Method::addItem, T::addPassword, "", R"({"name":"fresh","username":"u","password":"p"})",
         "Password added", "fresh", nullptr},
        {"update", Method::updateItem, T::updatePassword, "seeded", R"({"name":"renamed"})", "Password updated",
         "renamed", "seeded"},
        {"delete", Method::deleteItem, T::deletePassword, "renamed", {}, "Password deleted", nullptr, "renamed"},
    };
    const auto named = [](const char* name) { return QByteArray(R"("name":")") + name + '"'; };
    for (const auto& work : works) {
        SCOPED_TRACE(work.name);
        notices.clear();
        const qsizetype auditBefore = auditFile().size();
        BridgeRequest request = writeRequest(work.type, work.body);
        request.id = QUuid::createUuid();
        request.query = QString::fromLatin1(work.query);
        if (work.body.isEmpty())
            request.body.reset();
        SeenAtReply seen;
        handler->invoke(work.method, BridgeCoder::encode(request),
                        [&](std::optional<QByteArray> data, std::optional<BridgeXPCError>) {
                            ++seen.calls;
                            seen.data = std::move(data);
                            seen.snapshot = snapshotFile();
                            seen.notices = notices;
                            seen.auditBytes = auditFile().size();
                        });
        waitFor([&] { return seen.calls > 0; });
        ASSERT_EQ(seen.calls, 1);
        ASSERT_TRUE(seen.data);
        EXPECT_TRUE(seen.data->contains(work.done)) << seen.data->toStdString();
        if (work.shown) {
            EXPECT_TRUE(seen.snapshot.contains(named(work.shown)));
        }
        if (work.hidden) {
            EXPECT_FALSE(seen.snapshot.contains(named(work.hidden)));
        }
        EXPECT_EQ(seen.notices,
                  QStringList{QString::fromLatin1(VaultChangeNotificationCenter::vaultPasswordsDidChange)});
        EXPECT_GT(seen.auditBytes, auditBefore);
    }
}

// A snapshot store whose wait for a publish fails, as one written on its own thread can.
class SnapshotFailingWhenWaited final : public VaultCLIMetadataSnapshotStoring {
public:
    bool failing = false;
    void save(const VaultCLIMetadataSnapshot&) override {}
    void finishPublishing() override
    {
        if (failing)
            throw FileError(FileErrorCode::writeFailed, QStringLiteral("/nowhere/vault_metadata_snapshot.json"), 28);
    }
};

// The snapshot fails only once the change is stored and its record written: the caller hears
// the change's failure as a failed snapshot has always answered, the session its approval
// opened ends, and nothing is announced.
TEST_F(WritesAddTest, ASnapshotThatFailsAfterTheChangeAnswersAsTheChangesFailure)
{
    auto failingSnapshots = std::make_shared<SnapshotFailingWhenWaited>();
    VaultRepository::Collaborators stores = VaultRepository::defaultCollaborators(paths(), keychain, settings);
    stores.postExternalChange = {};
    stores.cliMetadataSnapshotStore = failingSnapshots;
    secrets = stores.keychain;
    handler.reset();
    repository = std::make_unique<VaultRepository>(std::move(stores));
    repository->loadVaultState();
    useHostHandler(keychain);
    QStringList notices;
    // The centre is the process's own and outlives the test: the connection ends with it.
    const QObject listening;
    QObject::connect(&repository->notificationCenter(), &VaultChangeNotificationCenter::posted, &listening,
                     [&](const QString& name) { notices.append(name); });
    failingSnapshots->failing = true;

    const Answer answer = add(R"({"name":"kept","username":"u","password":"p"})", T::addPassword);
    EXPECT_EQ(*answer.data,
              failureEnvelope("invalidRequest",
                              QStringLiteral("Failed to add password: ") +
                                  FileError(FileErrorCode::writeFailed,
                                            QStringLiteral("/nowhere/vault_metadata_snapshot.json"), 28)
                                      .message()));
    EXPECT_FALSE(sessions->session(kScope));
    EXPECT_TRUE(notices.isEmpty());
    ASSERT_EQ(reread().passwords().size(), 1);
    EXPECT_EQ(reread().passwords().at(0).name, QStringLiteral("kept"));
}

// --- Automation access approval --------------------------------------------------------------

struct AccessPromptCase {
    const char* name;
    QByteArray body;
    const char* prompt;
    const char* itemLabel;
};

class WritesAccessPromptTest : public WritesVaultFixture, public ::testing::WithParamInterface<AccessPromptCase> {};

TEST_P(WritesAccessPromptTest, ShowsTheCredentialBoundedAndQuoted)
{
    const AccessPromptCase& row = GetParam();
    const Answer answer = add(row.body, T::createAccess);
    ASSERT_EQ(answer.calls, 1);
    ASSERT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->questions[0].prompt, QString::fromUtf8(row.prompt));
    EXPECT_EQ(approver->questions[0].itemLabel, QString::fromUtf8(row.itemLabel));
    EXPECT_EQ(approver->questions[0].command, T::createAccess);
    EXPECT_EQ(*answer.data, successWithoutSession(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                                  "Access credential approved"));
    EXPECT_FALSE(sessions->session(kScope));
}

#define ACCESS_BODY(fields)                                                                                            \
    QByteArray(R"({"ttlSeconds":900,"expiresAt":"2026-03-01T12:15:00Z","machineId":"M-1",)" fields "}")

INSTANTIATE_TEST_SUITE_P(
    Table, WritesAccessPromptTest,
    ::testing::Values(
        AccessPromptCase{"GlobalAllEnvironments",
                         ACCESS_BODY(R"("name":"deploy","machineName":"build-mac","allowedCommands":["exec","list"])"),
                         "Approve automation access 'deploy' on 'build-mac' for scope 'all' environment='All "
                         "environments' allow=exec,list ttl=900s expires=2026-03-01T12:15:00Z",
                         "all"},
        AccessPromptCase{"DefaultOnlyNoCommands",
                         ACCESS_BODY(R"("name":"d","machineName":"m","allowedCommands":[],)"
                                     R"("environmentScope":{"defaultOnly":{}})"),
                         "Approve automation access 'd' on 'm' for scope 'all' environment='Default environment' "
                         "allow= ttl=900s expires=2026-03-01T12:15:00Z",
                         "all"},
        AccessPromptCase{"NamedEnvironmentAndUnparsedScope",
                         ACCESS_BODY(R"("name":"d","machineName":"m","allowedCommands":["get"],"scope":"nonsense",)"
                                     R"("environmentScope":{"named":{"_0":"Staging"}})"),
                         "Approve automation access 'd' on 'm' for scope 'nonsense' environment='Staging' allow=get "
                         "ttl=900s expires=2026-03-01T12:15:00Z",
                         "nonsense"},
        // A name that tries to close its quotes and start a line of its own, with a direction
        // override, is shown as one escaped text.
        AccessPromptCase{"HostileName",
                         ACCESS_BODY(R"("name":"x' on 'trusted\nApprove\u202E\u0007","machineName":"m",)"
                                     R"("allowedCommands":["exec"])"),
                         "Approve automation access 'x\\' on \\'trustedApprove' on 'm' for scope 'all' "
                         "environment='All environments' allow=exec ttl=900s expires=2026-03-01T12:15:00Z",
                         "all"},
        AccessPromptCase{
            "LongMachineName",
            ACCESS_BODY(R"("name":"d","machineName":")"
                        "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
                        R"(","allowedCommands":["exec"])"),
            "Approve automation access 'd' on "
            "'mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm\xE2\x80\xA6' "
            "for scope 'all' environment='All environments' allow=exec ttl=900s "
            "expires=2026-03-01T12:15:00Z",
            "all"}),
    [](const ::testing::TestParamInfo<AccessPromptCase>& row) { return std::string(row.param.name); });

TEST_F(WritesAddTest, AnAccessBodyThatIsIncompleteOrNamesAnUnknownCommandIsRefusedUnasked)
{
    const QByteArray bodies[] = {
        R"({"name":"d","ttlSeconds":9,"machineId":"M","machineName":"m","allowedCommands":[]})",
        R"({"name":"d","ttlSeconds":9,"expiresAt":"2026-03-01T12:15:00Z","machineName":"m","allowedCommands":[]})",
        R"({"name":"d","ttlSeconds":9,"expiresAt":"2026-03-01T12:15:00Z","machineId":"M","machineName":"m",)"
        R"("allowedCommands":["exec","rm -rf"]})",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        const Answer answer = add(body, T::createAccess);
        EXPECT_EQ(*answer.data, failureEnvelope("invalidRequest", QStringLiteral("Invalid access approval payload")));
    }
    EXPECT_TRUE(approver->questions.isEmpty());
}

TEST_F(WritesAddTest, AnAccessApprovalIsAskedEvenWithALiveSessionAndThePhoneDoesNotCount)
{
    ASSERT_EQ(add(R"({"path":"x"})", T::ensureVaultFolder).calls, 1);
    const std::optional<BridgeSession> session = sessions->session(kScope);
    ASSERT_TRUE(session);
    BridgeRequest request =
        writeRequest(T::createAccess, ACCESS_BODY(R"("name":"d","machineName":"m","allowedCommands":["exec"])"));
    request.id = QUuid::createUuid();
    request.sessionToken = session->sessionToken;
    approver->answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone({}));
    const Answer answer = call(Method::addItem, request);
    EXPECT_EQ(approver->questions.size(), 2);
    EXPECT_TRUE(answer.json().contains(QStringLiteral("error")));
    EXPECT_EQ(answer.json()[QStringLiteral("error")].toObject()[QStringLiteral("message")].toString(),
              QStringLiteral("Access denied"));
}

// --- Canary -------------------------------------------------------------------------------------

TEST_F(WritesAddTest, NoSecretOfAnAddReachesTheLogTheSnapshotOrTheAuditLog)
{
    const QByteArray canary = "canary-7f3a9c";
    add(R"({"name":"p","username":"u","password":")" + canary + R"("})", T::addPassword);
    add(R"({"name":"k","key":")" + canary + R"("})", T::addAPIKey);
    add(R"({"name":"c","certificate":")" + canary + R"(","privateKey":")" + canary + R"("})", T::addCertificate);
    add(R"({"title":"n","content":")" + canary + R"("})", T::addNote);
    add(R"({"name":"s","publicKey":"ssh-ed25519 A","privateKey":")" + canary +
            R"(","comment":"","fingerprint":"f","passphrase":")" + canary + R"("})",
        T::addSSH);
    ASSERT_EQ(reread().totalItemCount(), 5);
    for (const QString& line : writesTestLogLines())
        EXPECT_FALSE(line.contains(QString::fromUtf8(canary))) << line.toStdString();
    for (const QString& line : printed)
        EXPECT_FALSE(line.contains(QString::fromUtf8(canary))) << line.toStdString();
    EXPECT_FALSE(snapshotFile().isEmpty());
    EXPECT_FALSE(snapshotFile().contains(canary));
    EXPECT_FALSE(auditFile().contains(canary));
}

// --- Update, conversion and delete ---------------------------------------------------------

class WritesChangeTest : public WritesVaultFixture {
public:
    static inline const QUuid kPasswordId = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"));
    static inline const QDateTime kCreated = *json::decodeDate(QStringLiteral("2026-01-01T00:00:00Z"));
    // Far enough ahead that the vault's load never destroys the item as expired.
    static inline const QDateTime kSeedExpiry = *json::decodeDate(QStringLiteral("2040-01-01T00:00:00Z"));

    PasswordItem seedPassword(const QString& name, const std::optional<QString>& folder = std::nullopt,
                              bool cliEnabled = true, QUuid id = kPasswordId, QDateTime modified = kCreated)
    {
        PasswordItem item;
        item.id = id;
        item.name = name;
        item.username = QStringLiteral("ci-bot");
        item.password = "pw-canary";
        item.folderPath = folder;
        item.createdAt = kCreated;
        item.modifiedAt = modified;
        item.isCliEnabled = cliEnabled;
        item.expiresAt = kSeedExpiry;
        item.autoDestroyOnExpiry = true;
        item = PasswordItem::make(item);
        repository->addPassword(item);
        return item;
    }
    SecureNoteItem seedNote(const QString& title, const std::optional<QString>& folder)
    {
        SecureNoteItem item;
        item.id = QUuid::createUuid();
        item.title = title;
        item.content = "note-canary";
        item.folderPath = folder;
        item.createdAt = kCreated;
        item.modifiedAt = kCreated;
        item = SecureNoteItem::make(item);
        repository->addNote(item);
        return item;
    }
    Answer change(Method method, T type, const QString& query, std::optional<QByteArray> body)
    {
        BridgeRequest request = makeRequest(type);
        request.query = query;
        request.body = std::move(body);
        return call(method, request);
    }
    static QString passwordIdText() { return json::uuidText(kPasswordId); }
};

TEST_F(WritesChangeTest, AnUpdateRewritesOnlyTheGivenFieldsAndKeepsTheAutoDestroyFlag)
{
    seedPassword(QStringLiteral("deploy"));
    const Answer answer = change(Method::updateItem, T::updatePassword, QStringLiteral("deploy"),
                                 R"({"name":"deploy-2","website":"","environments":[]})");
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(*answer.data, successWithSession(passwordIdText(), "Password updated"));
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Allow CLI to update password 'deploy'"));
    VaultRepository& stored = reread();
    ASSERT_EQ(stored.passwords().size(), 1);
    const PasswordItem item = stored.loadPassword(stored.passwords()[0]);
    EXPECT_EQ(item.name, QStringLiteral("deploy-2"));
    EXPECT_EQ(item.website, QString(""));
    EXPECT_EQ(item.username, QStringLiteral("ci-bot"));
    EXPECT_EQ(item.password, QByteArray("pw-canary"));
    EXPECT_EQ(item.expiresAt, kSeedExpiry);
    EXPECT_TRUE(item.autoDestroyOnExpiry);
    EXPECT_EQ(item.createdAt, kCreated);
    EXPECT_TRUE(snapshotFile().contains("deploy-2"));
}

// A stored version dated ahead of this machine's clock, as one written where the clock runs fast
// is: the update still lands, dated after it, rather than losing to it while answered as done.
TEST_F(WritesChangeTest, AnUpdateOfAVersionDatedAheadOfTheClockIsStored)
{
    const QDateTime ahead = QDateTime::currentDateTimeUtc().addDays(1);
    seedPassword(QStringLiteral("deploy"), std::nullopt, true, kPasswordId, ahead);
    const Answer answer = change(Method::updateItem, T::updatePassword, QStringLiteral("deploy"),
                                 R"({"name":"deploy-2","password":"pw-rotated"})");
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(*answer.data, successWithSession(passwordIdText(), "Password updated"));
    VaultRepository& stored = reread();
    ASSERT_EQ(stored.passwords().size(), 1);
    const PasswordItem item = stored.loadPassword(stored.passwords()[0]);
    EXPECT_EQ(item.name, QStringLiteral("deploy-2"));
    EXPECT_EQ(item.password, QByteArray("pw-rotated"));
    EXPECT_GT(item.modifiedAt, ahead);
}

struct ChangeRefusalCase {
    const char* name;
    Method method;
    T type;
    const char* query;
    std::optional<QByteArray> body;
    const char* code;
    const char* message;
};

class WritesChangeRefusalTest : public WritesChangeTest, public ::testing::WithParamInterface<ChangeRefusalCase> {};

TEST_P(WritesChangeRefusalTest, ActsOnNothingAndAsksNobody)
{
    const ChangeRefusalCase& row = GetParam();
    seedPassword(QStringLiteral("deploy"));
    seedPassword(QStringLiteral("locked"), std::nullopt, false,
                 QUuid::fromString(QStringLiteral("AAAAAAAA-0000-4000-8000-000000000002")));
    const Answer answer = change(row.method, row.type, QString::fromUtf8(row.query), row.body);
    ASSERT_EQ(answer.calls, 1);
    QString message = QString::fromUtf8(row.message);
    message.replace(QStringLiteral("<ID>"), passwordIdText());
    EXPECT_EQ(*answer.data, failureEnvelope(row.code, message));
    EXPECT_TRUE(approver->questions.isEmpty());
    VaultRepository& stored = reread();
    ASSERT_EQ(stored.passwords().size(), 2);
    EXPECT_EQ(stored.passwords()[0].name, QStringLiteral("deploy"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WritesChangeRefusalTest,
    ::testing::Values(
        ChangeRefusalCase{"EmptyUpdate", Method::updateItem, T::updatePassword, "deploy", QByteArray("{}"),
                          "invalidRequest", "No fields provided to update"},
        ChangeRefusalCase{"ClearFlagFalseOnly", Method::updateItem, T::updatePassword, "deploy",
                          QByteArray(R"({"clearExpiresAt":false})"), "invalidRequest", "No fields provided to update"},
        ChangeRefusalCase{
            "UpdateByPrefix", Method::updateItem, T::updatePassword, "dep", QByteArray(R"({"name":"x"})"), "notFound",
            "No matching password found. Closest match: 'deploy' (<ID>); ask for it by its exact name or id"},
        ChangeRefusalCase{
            "DeleteBySubstring", Method::deleteItem, T::deletePassword, "eplo", std::nullopt, "notFound",
            "No matching password found. Closest match: 'deploy' (<ID>); ask for it by its exact name or id"},
        ChangeRefusalCase{
            "ConvertByPrefix", Method::updateItem, T::convertPasswordToAPIKey, "dep",
            QByteArray(R"({"targetType":"api-key"})"), "notFound",
            "No matching password found. Closest match: 'deploy' (<ID>); ask for it by its exact name or id"},
        ChangeRefusalCase{"DeleteAmbiguous", Method::deleteItem, T::deletePassword, "e", std::nullopt,
                          "multipleMatches", "More than one item matches; name it by its folder or its id"},
        ChangeRefusalCase{"UpdateCLIOff", Method::updateItem, T::updatePassword, "locked",
                          QByteArray(R"({"name":"x"})"), "policyDenied", "CLI access is disabled for 'locked'"},
        ChangeRefusalCase{"DeleteCLIOff", Method::deleteItem, T::deletePassword, "locked", std::nullopt, "policyDenied",
                          "CLI access is disabled for 'locked'"},
        ChangeRefusalCase{"ConvertUpperCase", Method::updateItem, T::convertPasswordToAPIKey, "deploy",
                          QByteArray(R"({"targetType":"API-KEY"})"), "invalidRequest", "Invalid conversion payload"},
        ChangeRefusalCase{"UpdateWithoutBody", Method::updateItem, T::updatePassword, "deploy", std::nullopt,
                          "invalidRequest", "Missing request body"},
        ChangeRefusalCase{"AddThroughUpdate", Method::updateItem, T::addPassword, "deploy", QByteArray("{}"),
                          "invalidRequest", "Unsupported update operation"},
        ChangeRefusalCase{"ReadThroughDelete", Method::deleteItem, T::getPassword, "deploy", std::nullopt,
                          "invalidRequest", "Unsupported delete operation"},
        ChangeRefusalCase{"SlashOnlyFolder", Method::deleteItem, T::deleteVaultFolder, "",
                          QByteArray(R"({"path":"/"})"), "invalidRequest", "Missing vault folder path"},
        ChangeRefusalCase{"SlashesAndBlanksFolder", Method::deleteItem, T::deleteVaultFolder, "",
                          QByteArray(R"({"path":" / // "})"), "invalidRequest", "Missing vault folder path"},
        ChangeRefusalCase{"FolderWithoutBody", Method::deleteItem, T::deleteVaultFolder, "", std::nullopt,
                          "invalidRequest", "Invalid vault folder payload"}),
    [](const ::testing::TestParamInfo<ChangeRefusalCase>& row) { return std::string(row.param.name); });

TEST_F(WritesChangeTest, AnUpdateRefusesWhenTheItemChangedWhileTheUserDecided)
{
    PasswordItem item = seedPassword(QStringLiteral("deploy"));
    approver->answer.reset();
    Answer answer;
    BridgeRequest request = makeRequest(T::updatePassword);
    request.query = QStringLiteral("deploy");
    request.body = QByteArray(R"({"username":"from-cli"})");
    handler->invoke(Method::updateItem, BridgeCoder::encode(request), answer.reply());
    waitFor([&] { return !approver->held.isEmpty(); });
    ASSERT_EQ(approver->held.size(), 1);
    item.notes = QStringLiteral("edited in the window");
    item.modifiedAt = kCreated.addSecs(60);
    repository->updatePassword(item);
    approver->resolve(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
    waitFor([&] { return answer.calls > 0; });
    EXPECT_EQ(*answer.data, failureEnvelope("invalidRequest", QStringLiteral("Failed to update password: The item "
                                                                             "changed while the approval was pending; "
                                                                             "nothing was updated")));
    VaultRepository& vaultNow = reread();
    ASSERT_EQ(vaultNow.passwords().size(), 1);
    const PasswordItem stored = vaultNow.loadPassword(vaultNow.passwords()[0]);
    EXPECT_EQ(stored.notes, QStringLiteral("edited in the window"));
    EXPECT_EQ(stored.username, QStringLiteral("ci-bot"));
    EXPECT_FALSE(sessions->session(kScope)); // the session opened for it is ended
}

TEST_F(WritesChangeTest, ACertificateWhosePrivateKeyCannotBeRemovedIsNotUpdated)
{
    useMemoryKeychain();
    CertificateItem cert;
    cert.id = QUuid::createUuid();
    cert.name = QStringLiteral("tls");
    cert.certificateData = "CERT";
    cert.privateKeyData = QByteArray("KEY");
    cert.createdAt = kCreated;
    cert.modifiedAt = kCreated;
    repository->addCertificate(CertificateItem::make(cert));
    memoryKeychain->injectFault({KeychainOperation::remove,
                                 [](const KeychainQuery& query) {
                                     return query.account && query.account->startsWith(QStringLiteral("certkey-"));
                                 },
                                 errSecIO, -1});
    const Answer answer = change(Method::updateItem, T::updateCertificate, QStringLiteral("tls"),
                                 R"({"name":"tls-2","clearPrivateKey":true})");
    EXPECT_EQ(*answer.data, failureEnvelope("invalidRequest", QStringLiteral("Failed to update certificate: The "
                                                                             "certificate's private key could not be "
                                                                             "removed")));
    VaultRepository& stored = reread();
    ASSERT_EQ(stored.certificates().size(), 1);
    EXPECT_EQ(stored.certificates()[0].name, QStringLiteral("tls"));
    EXPECT_EQ(stored.loadCertificate(stored.certificates()[0]).privateKeyData, QByteArray("KEY"));
}

TEST_F(WritesChangeTest, AConversionReplacesThePasswordByAnAPIKey)
{
    seedPassword(QStringLiteral("deploy"), QStringLiteral("Work"));
    const Answer answer =
        change(Method::updateItem, T::convertPasswordToAPIKey, QStringLiteral("deploy"), R"({"targetType":"api-key"})");
    EXPECT_EQ(approver->questions[0].prompt,
              QStringLiteral("Allow CLI to convert password 'deploy' in folder 'Work' to an API key"));
    VaultRepository& stored = reread();
    EXPECT_TRUE(stored.passwords().isEmpty());
    ASSERT_EQ(stored.apiKeys().size(), 1);
    const APIKeyItem key = stored.loadAPIKey(stored.apiKeys()[0]);
    EXPECT_EQ(*answer.data, successWithSession(json::uuidText(key.id), "Password converted to API key"));
    EXPECT_NE(key.id, kPasswordId);
    EXPECT_EQ(key.key, QByteArray("pw-canary"));
    EXPECT_EQ(key.notes, QStringLiteral("Converted from password username: ci-bot"));
    EXPECT_EQ(key.folderPath, QStringLiteral("Work"));
    EXPECT_TRUE(key.autoDestroyOnExpiry);
}

// A workspace apply that replaces an existing password: the new value goes into the item and
// the value it held into a backup note, all with one approval; an item outside the workspace
// folder is never replaced, and a failure part way leaves the vault as it was.
TEST_F(WritesChangeTest, AWorkspaceApplyReplacesOnlyItsFolderItemsKeepingTheOldValueAllOrNothing)
{
    struct Case {
        const char* name;
        const char* itemFolder;
        bool failUpdate; // the keychain refuses the replaced secret's write
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"replaced", "Workspaces/shop/api", false, std::nullopt},
        {"outsideTheFolder", "Workspaces/shopping", false,
         QStringLiteral("Failed to store the workspace's secrets: an item to replace is no longer in Workspaces/shop")},
        {"failsPartWay", "Workspaces/shop", true,
         QStringLiteral("Failed to store the workspace's secrets: ") + kIOSentence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useMemoryKeychain();
        seedPassword(QStringLiteral("DB"), QString::fromLatin1(c.itemFolder));
        if (c.failUpdate)
            memoryKeychain->injectFault({KeychainOperation::update,
                                         [](const KeychainQuery& query) {
                                             return query.account &&
                                                    query.account->startsWith(QStringLiteral("password-"));
                                         },
                                         errSecIO, -1});
        const QByteArray body =
            R"({"workspaceName":"shop","folderPath":"Workspaces/shop",)"
            R"("passwords":[{"name":"NEW","username":"","password":"fresh","folderPath":"Workspaces/shop"}],)"
            R"("apiKeys":[],"backups":[],"passwordUpdates":[{"id":")" +
            passwordIdText().toUtf8() + R"(","secret":"rotated"}]})";
        const Answer answer = add(body, T::workspaceApply);
        ASSERT_EQ(answer.calls, 1);
        ASSERT_TRUE(answer.data);
        memoryKeychain->clearFaults();
        VaultRepository& stored = reread();
        const auto db = std::find_if(stored.passwords().begin(), stored.passwords().end(),
                                     [](const PasswordMetadata& p) { return p.id == kPasswordId; });
        ASSERT_NE(db, stored.passwords().end());
        if (c.failure) {
            EXPECT_EQ(*answer.data, failureEnvelope("invalidRequest", *c.failure));
            EXPECT_EQ(stored.passwords().size(), 1);
            EXPECT_EQ(stored.loadPassword(*db).password, QByteArray("pw-canary"));
            EXPECT_TRUE(stored.notes().isEmpty());
            continue;
        }
        EXPECT_TRUE(answer.data->contains(R"("message":"Stored 1 secret, replaced 1")")) << answer.data->toStdString();
        EXPECT_EQ(stored.passwords().size(), 2);
        EXPECT_EQ(stored.loadPassword(*db).password, QByteArray("rotated"));
        EXPECT_EQ(db->username, QStringLiteral("ci-bot"));
        ASSERT_EQ(stored.notes().size(), 1);
        const SecureNoteMetadata note = stored.notes()[0];
        EXPECT_EQ(note.folderPath, QStringLiteral("Kestrow Backups/Workspaces/shop"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^DB \(replaced \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)$)"))
                        .match(note.title)
                        .hasMatch())
            << note.title.toStdString();
        EXPECT_EQ(stored.loadNote(note).content, QByteArray("pw-canary"));
        // The reply names the new password first and the note of the replaced value last.
        EXPECT_TRUE(answer.data->contains(json::uuidText(note.id).toUtf8() + R"(","message")"))
            << answer.data->toStdString();
    }
}

TEST_F(WritesChangeTest, AConversionWhoseKeyCannotBeStoredLeavesThePasswordAsItWas)
{
    useMemoryKeychain();
    seedPassword(QStringLiteral("deploy"));
    memoryKeychain->injectFault({KeychainOperation::add,
                                 [](const KeychainQuery& query) {
                                     return query.account && query.account->startsWith(QStringLiteral("apikey-"));
                                 },
                                 errSecIO, -1});
    const Answer answer =
        change(Method::updateItem, T::convertPasswordToAPIKey, QStringLiteral("deploy"), R"({"targetType":"api-key"})");
    EXPECT_EQ(*answer.data,
              failureEnvelope("invalidRequest", QStringLiteral("Failed to convert password: ") + kIOSentence));
    memoryKeychain->clearFaults();
    VaultRepository& stored = reread();
    EXPECT_TRUE(stored.apiKeys().isEmpty());
    ASSERT_EQ(stored.passwords().size(), 1);
    EXPECT_EQ(stored.loadPassword(stored.passwords()[0]).password, QByteArray("pw-canary"));
    EXPECT_FALSE(sessions->session(kScope));
}

TEST_F(WritesChangeTest, AConversionThatFailsAfterTheKeyLeavesOneCopyOfTheSecretAndNoTwin)
{
    useMemoryKeychain();
    seedPassword(QStringLiteral("deploy"));
    memoryKeychain->injectFault({KeychainOperation::remove,
                                 [](const KeychainQuery& query) {
                                     return query.account && query.account->startsWith(QStringLiteral("password-"));
                                 },
                                 errSecIO, -1});
    const Answer answer =
        change(Method::updateItem, T::convertPasswordToAPIKey, QStringLiteral("deploy"), R"({"targetType":"api-key"})");
    EXPECT_TRUE(answer.json()[QStringLiteral("error")].toObject()[QStringLiteral("message")].toString().startsWith(
        QStringLiteral("Failed to convert password: ")))
        << answer.data->toStdString();
    memoryKeychain->clearFaults();
    VaultRepository& stored = reread();
    ASSERT_EQ(stored.passwords().size() + stored.apiKeys().size(), 1);
    // A retry finds nothing to convert again.
    approver->questions.clear();
    BridgeRequest retry = makeRequest(T::convertPasswordToAPIKey);
    retry.id = QUuid::createUuid();
    retry.query = QStringLiteral("deploy");
    retry.body = QByteArray(R"({"targetType":"api-key"})");
    call(Method::updateItem, retry);
    VaultRepository& after = reread();
    ASSERT_EQ(after.passwords().size() + after.apiKeys().size(), 1);
}

TEST_F(WritesChangeTest, AnItemDeleteRemovesItFromTheVaultAndTheSnapshot)
{
    seedPassword(QStringLiteral("deploy"));
    const Answer answer = change(Method::deleteItem, T::deletePassword, passwordIdText().toLower(), std::nullopt);
    EXPECT_EQ(*answer.data, successWithSession(passwordIdText(), "Password deleted"));
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Allow CLI to delete password 'deploy'"));
    EXPECT_TRUE(reread().passwords().isEmpty());
    EXPECT_FALSE(snapshotFile().contains(passwordIdText().toUtf8()));
}

TEST_F(WritesChangeTest, AFolderDeleteKeepsItemsWhoseCLIAccessIsOffAndSaysSo)
{
    seedPassword(QStringLiteral("in work"), QStringLiteral("Work"));
    seedPassword(QStringLiteral("locked"), QStringLiteral("Work/Keys"), false, QUuid::createUuid());
    seedPassword(QStringLiteral("workshop"), QStringLiteral("Workshop"), true, QUuid::createUuid());
    seedNote(QStringLiteral("below"), QStringLiteral("Work/Keys"));
    const Answer answer = change(Method::deleteItem, T::deleteVaultFolder, QString(), R"({"path":" Work "})");
    EXPECT_EQ(*answer.data, successWithSession(QStringLiteral("Work"), "Vault folder deleted except 1 item whose CLI "
                                                                       "access is off, which was kept"));
    VaultRepository& stored = reread();
    QStringList names;
    for (const PasswordMetadata& record : stored.passwords())
        names.append(record.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("locked"), QStringLiteral("workshop")}));
    EXPECT_TRUE(stored.notes().isEmpty());
}

TEST_F(WritesChangeTest, AFolderDeleteWithoutKeptItemsIsAPlainDelete)
{
    seedNote(QStringLiteral("n"), QStringLiteral("Work"));
    const Answer answer = change(Method::deleteItem, T::deleteVaultFolder, QString(), R"({"path":"Work"})");
    EXPECT_EQ(*answer.data, successWithSession(QStringLiteral("Work"), "Vault folder deleted"));
    EXPECT_TRUE(reread().notes().isEmpty());
    EXPECT_FALSE(reread().folders().value(VaultItemType::secureNote).contains(QStringLiteral("Work")));
}

TEST_F(WritesChangeTest, AFolderDeleteThatFailsPartWayPutsBackWhatItTookOut)
{
    useMemoryKeychain();
    seedPassword(QStringLiteral("p"), QStringLiteral("Work"));
    seedNote(QStringLiteral("n"), QStringLiteral("Work"));
    memoryKeychain->injectFault(
        {KeychainOperation::remove,
         [](const KeychainQuery& query) { return query.account && query.account->startsWith(QStringLiteral("note-")); },
         errSecIO, -1});
    const Answer answer = change(Method::deleteItem, T::deleteVaultFolder, QString(), R"({"path":"Work"})");
    ASSERT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.json()[QStringLiteral("error")].toObject()[QStringLiteral("message")].toString().startsWith(
        QStringLiteral("Failed to delete vault folder: ")))
        << answer.data->toStdString();
    memoryKeychain->clearFaults();
    VaultRepository& stored = reread();
    ASSERT_EQ(stored.passwords().size(), 1);
    EXPECT_EQ(stored.loadPassword(stored.passwords()[0]).password, QByteArray("pw-canary"));
    EXPECT_EQ(stored.notes().size(), 1);
    EXPECT_FALSE(sessions->session(kScope));
}

TEST_F(WritesChangeTest, NoSecretOfAnUpdateConversionOrDeleteReachesTheLogTheSnapshotOrTheAuditLog)
{
    seedPassword(QStringLiteral("deploy"), QStringLiteral("Work"));
    change(Method::updateItem, T::updatePassword, QStringLiteral("deploy"), R"({"password":"new-canary"})");
    change(Method::updateItem, T::convertPasswordToAPIKey, QStringLiteral("deploy"), R"({"targetType":"api-key"})");
    change(Method::deleteItem, T::deleteAPIKey, QStringLiteral("deploy"), std::nullopt);
    seedNote(QStringLiteral("n"), QStringLiteral("Work"));
    change(Method::deleteItem, T::deleteVaultFolder, QString(), R"({"path":"Work"})");
    EXPECT_EQ(reread().totalItemCount(), 0);
    for (const QByteArray& canary : {QByteArray("new-canary"), QByteArray("pw-canary"), QByteArray("note-canary")}) {
        for (const QString& line : writesTestLogLines())
            EXPECT_FALSE(line.contains(QString::fromUtf8(canary))) << line.toStdString();
        EXPECT_FALSE(snapshotFile().contains(canary));
        EXPECT_FALSE(auditFile().contains(canary));
    }
}

} // namespace
} // namespace kestrow::testing

namespace kestrow::testing {
namespace {

// The audit log's records as "command itemId itemName approvedBy", one per line written.
QStringList auditLines(const QByteArray& log)
{
    QStringList lines;
    for (const QByteArray& line : log.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // Each line is {"version", "record", ..., "entryHash"}; the fields are the record's.
        const QJsonObject record = QJsonDocument::fromJson(line).object().value(QStringLiteral("record")).toObject();
        lines.append(QStringList{
            record.value(QStringLiteral("command")).toString(), record.value(QStringLiteral("itemId")).toString(),
            record.value(QStringLiteral("itemName")).toString(), record.value(QStringLiteral("approvedBy")).toString()}
                         .join(u' '));
    }
    return lines;
}

TEST_F(WritesChangeTest, EveryChangeIsAuditedWithItsItemAndWhoApprovedItBeforeItsReply)
{
    seedPassword(QStringLiteral("deploy"), QStringLiteral("Work"));
    const SecureNoteItem note = seedNote(QStringLiteral("runbook"), std::nullopt);
    const Answer added = add(R"({"name":"fresh","username":"u","password":"pw-canary"})", T::addPassword);
    const QString addedId = added.json()[QStringLiteral("payload")].toObject()[QStringLiteral("id")].toString();
    ASSERT_FALSE(addedId.isEmpty()) << added.data->toStdString();
    // Each record is in the log when its reply leaves.
    EXPECT_EQ(auditLines(auditFile()),
              QStringList{QStringLiteral("addPassword ") + addedId + QStringLiteral(" fresh biometric")});

    change(Method::updateItem, T::updatePassword, QStringLiteral("deploy"), R"({"website":"https://ci.example"})");
    const Answer converted =
        change(Method::updateItem, T::convertPasswordToAPIKey, QStringLiteral("deploy"), R"({"targetType":"api-key"})");
    const QString keyId = converted.json()[QStringLiteral("payload")].toObject()[QStringLiteral("id")].toString();
    // Within the session the first approval opened: "session".
    BridgeRequest request = makeRequest(T::deleteNote);
    request.id = QUuid::createUuid();
    request.query = QStringLiteral("runbook");
    request.sessionToken = sessions->session(kScope)->sessionToken;
    const Answer deleted = call(Method::deleteItem, request);
    ASSERT_TRUE(deleted.data->contains("Note deleted")) << deleted.data->toStdString();
    change(Method::deleteItem, T::deleteVaultFolder, QString(), R"({"path":" Work "})");
    // Refused and denied writes leave nothing.
    change(Method::updateItem, T::updatePassword, QStringLiteral("nothing such"), R"({"website":"x"})");
    approver->answer = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric());
    add(R"({"name":"denied","username":"u","password":"pw"})", T::addPassword);

    EXPECT_EQ(auditLines(auditFile()),
              (QStringList{
                  QStringLiteral("addPassword ") + addedId + QStringLiteral(" fresh biometric"),
                  QStringLiteral("updatePassword ") + passwordIdText() + QStringLiteral(" deploy biometric"),
                  QStringLiteral("convertPasswordToAPIKey ") + keyId + QStringLiteral(" deploy biometric"),
                  QStringLiteral("deleteNote ") + json::uuidText(note.id) + QStringLiteral(" runbook session"),
                  QStringLiteral("deleteVaultFolder Work Work biometric"),
              }));
}

} // namespace
} // namespace kestrow::testing
