// The vault writes over a real vault in a temporary home: the repository over the real stores
// (the SQLite keychain, or the memory keychain where a fault must be injected), the snapshot file,
// the session manager and its status file, and an approver the test answers.

#include "HandlerTestSupport.h"

#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/VaultRepositoryProviding.h"
#include "platform/SqliteKeychain.h"

#include <QFile>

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
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Allow CLI to add a new password 'deploy'"));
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
    const Answer certificate =
        add(R"({"name":"tls","certificate":"-----BEGIN CERTIFICATE-----","privateKey":"","notes":"n"})",
            T::addCertificate);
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
                       QByteArray(R"({"name":"a","username":"b","password":"c","isScraped":"yes"})"),
                       "invalidRequest", "Invalid password payload"},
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
    EXPECT_EQ(*answer.data, failureEnvelope("invalidRequest", QStringLiteral("Failed to add SSH key: Keychain error -36")));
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
    EXPECT_EQ(*answer.data, failureEnvelope("invalidRequest", QStringLiteral("Failed to add password: Keychain error -36")));
    EXPECT_FALSE(sessions->session(kScope));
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

#define ACCESS_BODY(fields)                                                                                           \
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
        AccessPromptCase{"LongMachineName",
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

} // namespace
} // namespace kestrow::testing
