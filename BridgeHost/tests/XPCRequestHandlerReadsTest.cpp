// The six secret reads over a real vault in a temporary home: the SQLite keychain store, the
// keychain metadata stores and the snapshot file, with an approver the test answers.
#include "AuthenticatorData/VaultKeychainStore.h"
#include "BridgeHost/BridgeQueryMatcher.h"
#include "BridgeHost/BridgeSecretReadStores.h"
#include "HandlerTestSupport.h"
#include "platform/SqliteKeychain.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

const QDateTime kCreated = *json::decodeDate(QStringLiteral("2026-01-02T03:04:05Z"));
const QDateTime kModified = *json::decodeDate(QStringLiteral("2026-02-03T04:05:06Z"));
const QDateTime kNow = *json::decodeDate(QStringLiteral("2026-03-01T12:00:00Z"));
const QUuid kPasswordId("{A0000000-0000-4000-8000-000000000001}");
const QUuid kAPIKeyId("{A0000000-0000-4000-8000-000000000002}");
const QUuid kCertificateId("{A0000000-0000-4000-8000-000000000003}");
const QUuid kNoteId("{A0000000-0000-4000-8000-000000000004}");
const QUuid kSSHKeyId("{A0000000-0000-4000-8000-000000000005}");
const QUuid kAccountId("{A0000000-0000-4000-8000-000000000006}");
const QUuid kCredentialId("{C0000000-0000-4000-8000-000000000001}");
const QString kFolder = QStringLiteral("team/prod");
const QString kMachine = QStringLiteral("machine-1");
// Secrets no log line, audit record or file may ever show.
const QByteArray kCanaryPassword = "canary-password-7f3a91";
const QByteArray kCanaryKey = "canary-apikey-51c2";
const QByteArray kCanaryNote = "canary-note-d00d";
const QByteArray kCanaryPrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\ncanary-ssh-e1\n-----END OPENSSH PRIVATE KEY-----\n";
const QByteArray kCanaryPassphrase = "canary-passphrase-42";
// RFC 6238's test secret, ASCII "12345678901234567890".
const QByteArray kTOTPSecret = "12345678901234567890";
// Binary DER-like bytes (0xFF never occurs in UTF-8).
const QByteArray kCertKey = QByteArray::fromHex("3082ff00aa55");
const QByteArray kCertificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) { capturedLog.append(message); }

QString oathtool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("oathtool"), arguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class ReadsVaultFixture : public HandlerFixture {
public:
    // The production store; its master key in the key file beside it, so no bus is needed.
    std::shared_ptr<SqliteKeychain> keychain =
        std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(paths()), SqliteKeychain::Options{});
    std::shared_ptr<BridgeSecretReadStores> stores = BridgeSecretReadStores::standard(paths(), keychain, settings);
    std::optional<AutomationCredentialLookup::CredentialRecord> credential;
    QtMessageHandler previousHandler = nullptr;

    ReadsVaultFixture()
    {
        seed();
        XPCRequestHandler::Configuration c = configuration();
        c.secretReadStores = stores;
        c.clock = [] { return kNow; };
        c.currentMachineIdProvider = [] { return std::optional<QString>(kMachine); };
        c.automationCredentialLookupProvider = [this](const QUuid& id) -> AutomationCredentialLookup::Result {
            if (credential && credential->id == id)
                return AutomationCredentialLookup::Found{*credential};
            return AutomationCredentialLookup::CredentialNotFound{};
        };
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
        capturedLog.clear();
        previousHandler = qInstallMessageHandler(captureMessage);
    }
    ~ReadsVaultFixture() override { qInstallMessageHandler(previousHandler); }

    template <typename Record>
    static Record dated(Record record)
    {
        record.createdAt = kCreated;
        record.modifiedAt = kModified;
        record.folderPath = kFolder;
        return record;
    }

    void seed()
    {
        PasswordMetadata password;
        password.id = kPasswordId;
        password.name = QStringLiteral("github");
        password.username = QStringLiteral("octo");
        password.website = QStringLiteral("https://github.example");
        password.notes = QStringLiteral("main login");
        password.isFavorite = true;
        PasswordMetadata offPassword;
        offPassword.id = QUuid::createUuid();
        offPassword.name = QStringLiteral("off-item");
        offPassword.isCliEnabled = false;
        stores->vaultMetadata->savePasswords({dated(password), dated(offPassword)});
        stores->vaultSecrets->savePassword(kCanaryPassword, kPasswordId);
        stores->vaultSecrets->savePassword(kCanaryPassword, offPassword.id);

        APIKeyMetadata key;
        key.id = kAPIKeyId;
        key.name = QStringLiteral("stripe");
        APIKeyMetadata offKey;
        offKey.id = QUuid::createUuid();
        offKey.name = QStringLiteral("off-item");
        offKey.isCliEnabled = false;
        stores->vaultMetadata->saveAPIKeys({dated(key), dated(offKey)});
        stores->vaultSecrets->saveAPIKey(kCanaryKey, kAPIKeyId);

        CertificateMetadata certificate;
        certificate.id = kCertificateId;
        certificate.name = QStringLiteral("tls");
        certificate.subject = QStringLiteral("CN=api.example.test");
        CertificateMetadata offCertificate;
        offCertificate.id = QUuid::createUuid();
        offCertificate.name = QStringLiteral("off-item");
        offCertificate.isCliEnabled = false;
        stores->vaultMetadata->saveCertificates({dated(certificate), dated(offCertificate)});
        stores->vaultSecrets->saveCertificate(kCertificate, kCertKey, kCertificateId);

        SecureNoteMetadata note;
        note.id = kNoteId;
        note.title = QStringLiteral("recovery");
        SecureNoteMetadata offNote;
        offNote.id = QUuid::createUuid();
        offNote.title = QStringLiteral("off-item");
        offNote.isCliEnabled = false;
        stores->vaultMetadata->saveNotes({dated(note), dated(offNote)});
        stores->vaultSecrets->saveNote(kCanaryNote, kNoteId);

        SSHKeyMetadata ssh;
        ssh.id = kSSHKeyId;
        ssh.name = QStringLiteral("deploy");
        ssh.comment = QStringLiteral("ci@build");
        ssh.fingerprint = QStringLiteral("SHA256:fp");
        ssh.keyType = SSHKeyType::ed25519;
        ssh.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
        ssh.boundHosts = {QStringLiteral("github.com")};
        SSHKeyMetadata offSSH;
        offSSH.id = QUuid::createUuid();
        offSSH.name = QStringLiteral("off-item");
        offSSH.isCliEnabled = false;
        stores->vaultMetadata->saveSSHKeys({dated(ssh), dated(offSSH)});
        stores->vaultSecrets->saveSSHKeyPair("ssh-ed25519 AAAAC3 ci@build", kCanaryPrivateKey, kSSHKeyId);
        stores->vaultSecrets->saveSSHKeyPassphrase(kCanaryPassphrase, kSSHKeyId);

        AccountMetadata account;
        account.id = kAccountId;
        account.issuer = QStringLiteral("GitHub");
        account.label = QStringLiteral("octo@example.test");
        account.createdAt = kCreated;
        account.lastUsed = kModified;
        AccountMetadata offAccount = account;
        offAccount.id = QUuid::createUuid();
        offAccount.issuer = QStringLiteral("off-item");
        offAccount.isCliEnabled = false;
        stores->accountMetadata->saveMetadata({account, offAccount});
        stores->accountSecrets->save(kTOTPSecret, AccountKeychainStore::secretKey(kAccountId));
        stores->accountSecrets->save(kTOTPSecret, AccountKeychainStore::secretKey(offAccount.id));
    }

    BridgeRequest request(BridgeRequestType type, const QString& query)
    {
        BridgeRequest r = makeRequest(type);
        r.id = QUuid::createUuid();
        r.query = query;
        r.context.requestedCommand = QStringLiteral("get");
        return r;
    }

    QByteArray auditText() const
    {
        QFile file(BridgeAuditLogger::defaultFilePath(paths()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

struct ReadKind {
    const char* name;
    Method method;
    BridgeRequestType type;
    QString query;
    QString noun;
    QString label;
    QByteArray payload; // the exact payload bytes (keys as the encoder writes them)
};

QByteArray otpPayload()
{
    // 12:00:00 is on a 30-second boundary: the whole period remains.
    const QString code = oathtool({QStringLiteral("--totp"), QStringLiteral("--now=2026-03-01 12:00:00 UTC"),
                                   QString::fromLatin1(kTOTPSecret.toHex())});
    return QByteArray(R"({"accountId":"A0000000-0000-4000-8000-000000000006","code":")") + code.toUtf8() +
           R"(","expiresAt":"2026-03-01T12:00:30Z","isFavorite":false,"issuer":"GitHub","label":"octo@example.test","remaining":30})";
}

QList<ReadKind> readKinds()
{
    return {
        {"getOTP", Method::getOTP, BridgeRequestType::getOTP, QStringLiteral("GitHub"), QStringLiteral("otp"),
         QStringLiteral("GitHub"), otpPayload()},
        {"getPassword", Method::getPassword, BridgeRequestType::getPassword, QStringLiteral("github"),
         QStringLiteral("password"), QStringLiteral("github"),
         R"({"createdAt":"2026-01-02T03:04:05Z","id":"A0000000-0000-4000-8000-000000000001","isFavorite":true,)"
         R"("modifiedAt":"2026-02-03T04:05:06Z","name":"github","notes":"main login","password":"canary-password-7f3a91",)"
         R"("username":"octo","website":"https://github.example"})"},
        {"getAPIKey", Method::getAPIKey, BridgeRequestType::getAPIKey, QStringLiteral("stripe"),
         QStringLiteral("api-key"), QStringLiteral("stripe"),
         R"({"createdAt":"2026-01-02T03:04:05Z","id":"A0000000-0000-4000-8000-000000000002","isFavorite":false,)"
         R"("key":"canary-apikey-51c2","modifiedAt":"2026-02-03T04:05:06Z","name":"stripe"})"},
        {"getCertificate", Method::getCertificate, BridgeRequestType::getCertificate,
         QStringLiteral("CN=api.example.test"), QStringLiteral("certificate"), QStringLiteral("tls"),
         R"({"certificate":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",)"
         R"("createdAt":"2026-01-02T03:04:05Z","id":"A0000000-0000-4000-8000-000000000003","isFavorite":false,)"
         R"("modifiedAt":"2026-02-03T04:05:06Z","name":"tls","privateKey":"MIL/AKpV","subject":"CN=api.example.test"})"},
        {"getNote", Method::getNote, BridgeRequestType::getNote, QStringLiteral("recovery"), QStringLiteral("note"),
         QStringLiteral("recovery"),
         R"({"content":"canary-note-d00d","createdAt":"2026-01-02T03:04:05Z","id":"A0000000-0000-4000-8000-000000000004",)"
         R"("isFavorite":false,"modifiedAt":"2026-02-03T04:05:06Z","title":"recovery"})"},
        {"getSSH", Method::getSSH, BridgeRequestType::getSSH, QStringLiteral("ci@build"), QStringLiteral("ssh key"),
         QStringLiteral("deploy"),
         R"({"approvalPolicy":"alwaysPrompt","boundHosts":["github.com"],"comment":"ci@build",)"
         R"("createdAt":"2026-01-02T03:04:05Z","fingerprint":"SHA256:fp","id":"A0000000-0000-4000-8000-000000000005",)"
         R"("isFavorite":false,"keyType":"ed25519","modifiedAt":"2026-02-03T04:05:06Z","name":"deploy",)"
         R"("passphrase":"canary-passphrase-42","privateKey":"-----BEGIN OPENSSH PRIVATE KEY-----\ncanary-ssh-e1\n-----END OPENSSH PRIVATE KEY-----\n",)"
         R"("publicKey":"ssh-ed25519 AAAAC3 ci@build"})"},
    };
}

QByteArray envelope(const QUuid& id, const QByteArray& payload)
{
    return QByteArray(R"({"id":")") + BridgeQueryMatcher::identifierText(id).toUtf8() + R"(","payload":)" + payload +
           "}";
}

QByteArray failure(const QUuid& id, const char* code, const QString& message)
{
    return QByteArray(R"({"error":{"code":")") + code + R"(","message":")" + message.toUtf8() + R"("},"id":")" +
           BridgeQueryMatcher::identifierText(id).toUtf8() + R"("})";
}

class XPCRequestHandlerReadsTest : public ReadsVaultFixture {};

// Every read through every gate, each reply checked to the byte.
TEST_F(XPCRequestHandlerReadsTest, SixReadsThroughEveryGate)
{
    for (const ReadKind& kind : readKinds()) {
        SCOPED_TRACE(kind.name);

        {
            SCOPED_TRACE("approval asked and given: a new session comes back");
            approver->answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric());
            const int asked = int(approver->questions.size());
            const BridgeRequest r = request(kind.type, kind.query);
            const Answer answer = call(kind.method, r);
            ASSERT_EQ(answer.calls, 1);
            ASSERT_EQ(approver->questions.size(), asked + 1);
            EXPECT_EQ(approver->questions.last().command, kind.type);
            const QJsonObject reply = answer.json();
            const QByteArray expected =
                QByteArray(R"({"id":")") + BridgeQueryMatcher::identifierText(r.id).toUtf8() + R"(","payload":)" +
                kind.payload + R"(,"sessionExpiresAt":")" + reply.value("sessionExpiresAt").toString().toUtf8() +
                R"(","sessionToken":")" + reply.value("sessionToken").toString().toUtf8() + R"("})";
            EXPECT_EQ(*answer.data, expected);
            EXPECT_FALSE(reply.value("sessionToken").toString().isEmpty());
        }
        {
            SCOPED_TRACE("session reused: no prompt, no session fields");
            const std::optional<BridgeSession> session = sessions->tryCreateSession(kScope, 60, std::nullopt, std::nullopt);
            ASSERT_TRUE(session);
            BridgeRequest r = request(kind.type, kind.query);
            r.sessionToken = session->sessionToken;
            const int asked = int(approver->questions.size());
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(approver->questions.size(), asked);
            EXPECT_EQ(*answer.data, envelope(r.id, kind.payload));
        }
        {
            SCOPED_TRACE("approval refused: Access denied and a denied audit record");
            approver->answer = RemoteJITApprovalOutcome::timedOut();
            const BridgeRequest r = request(kind.type, kind.query);
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(*answer.data, failure(r.id, "notAuthorized", QStringLiteral("Access denied")));
            const QByteArray records = auditText();
            EXPECT_TRUE(records.contains("denied:timeout")) << records.toStdString();
            approver->answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric());
        }
        {
            SCOPED_TRACE("a coding agent is refused");
            const std::optional<CallerIdentity> person = caller;
            caller->parentProcess->processName = QStringLiteral("claude");
            BridgeRequest r = request(kind.type, kind.query);
            r.context.isTTY = false;
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(*answer.data,
                      failure(r.id, "policyDenied",
                              QStringLiteral("Agent JIT grants do not allow kestrow get. Use kestrow exec with an "
                                             "approved JIT grant to inject secrets into a command.")));
            caller = person;
        }
        {
            SCOPED_TRACE("automation credential whose folder scope covers the item");
            credential = AutomationCredentialLookup::CredentialRecord{
                kCredentialId, kFolder, kNow.addDays(1), std::nullopt, kMachine, {CapabilityCommand::get}, std::nullopt};
            BridgeRequest r = request(kind.type, kind.query);
            r.context.automationCredentialID = BridgeQueryMatcher::identifierText(kCredentialId);
            const int asked = int(approver->questions.size());
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(approver->questions.size(), asked);
            if (kind.type == BridgeRequestType::getOTP)
                EXPECT_EQ(*answer.data, failure(r.id, "policyDenied",
                                                QStringLiteral("Automation credentials do not permit OTP access.")));
            else
                EXPECT_EQ(*answer.data, envelope(r.id, kind.payload));
        }
        if (kind.type != BridgeRequestType::getOTP) {
            SCOPED_TRACE("automation credential scoped to another folder");
            credential->scope = QStringLiteral("other");
            BridgeRequest r = request(kind.type, kind.query);
            r.context.automationCredentialID = BridgeQueryMatcher::identifierText(kCredentialId);
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(*answer.data, failure(r.id, "policyDenied",
                                            QStringLiteral("Automation credential scope 'other' does not allow access "
                                                           "to this ") + kind.noun + u'.'));
        }
        credential.reset();
        {
            SCOPED_TRACE("the item's own CLI flag is off");
            const BridgeRequest r = request(kind.type, QStringLiteral("off-item"));
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(*answer.data,
                      failure(r.id, "policyDenied",
                              QStringLiteral("CLI access is disabled for 'off-item'. Enable it in the Kestrow app "
                                             "under item settings.")));
        }
        {
            SCOPED_TRACE("no single match");
            const BridgeRequest r = request(kind.type, QStringLiteral("zzz-nothing"));
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(answer.json().value("error").toObject().value("code").toString(), QStringLiteral("notFound"));
        }
        {
            SCOPED_TRACE("the CLI access switch is off");
            store(QStringLiteral("cliAccessEnabled"), false);
            const BridgeRequest r = request(kind.type, kind.query);
            const Answer answer = call(kind.method, r);
            EXPECT_EQ(*answer.data, failure(r.id, "policyDenied", QStringLiteral("CLI access is disabled")));
            store(QStringLiteral("cliAccessEnabled"), true);
        }
    }

    // No secret in any file of the home (keychain database, audit log, status files), in any
    // log line or printed line.
    const QList<QByteArray> canaries{kCanaryPassword, kCanaryKey, kCanaryNote, "canary-ssh-e1", kCanaryPassphrase};
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int searched = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        ++searched;
        for (const QByteArray& canary : canaries)
            EXPECT_FALSE(bytes.contains(canary)) << file.fileName().toStdString();
    }
    EXPECT_GT(searched, 2);
    EXPECT_FALSE(auditText().isEmpty());
    for (const QString& line : capturedLog + printed)
        for (const QByteArray& canary : canaries)
            EXPECT_FALSE(line.contains(QString::fromLatin1(canary))) << line.toStdString();
}

} // namespace
