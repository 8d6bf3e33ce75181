// The six secret reads over a real vault in a temporary home: the SQLite keychain store, the
// keychain metadata stores and the snapshot file, with an approver the test answers.
#include "AuthenticatorData/VaultKeychainStore.h"
#include "BridgeHost/requests/BridgeQueryMatcher.h"
#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "HandlerTestSupport.h"
#include "platform/Files.h"
#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"
#include "testing/PeerProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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
const QByteArray kCanaryPrivateKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\ncanary-ssh-e1\n-----END OPENSSH PRIVATE KEY-----\n";
const QByteArray kCanaryPassphrase = "canary-passphrase-42";
// RFC 6238's test secret, ASCII "12345678901234567890".
const QByteArray kTOTPSecret = "12345678901234567890";
// Binary DER-like bytes (0xFF never occurs in UTF-8).
const QByteArray kCertKey = QByteArray::fromHex("3082ff00aa55");
const QByteArray kCertificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLog.append(message);
}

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
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<BridgeSecretReadStores> stores;
    std::optional<AutomationCredentialLookup::CredentialRecord> credential;
    QtMessageHandler previousHandler = nullptr;
    QString nativeHostPath;
    bool seeded = false;
    bool handlerInstalled = false;

    // Without a keychain: the production store, its master key in the key file beside it, so no
    // bus is needed.
    explicit ReadsVaultFixture(std::shared_ptr<Keychain> given = nullptr)
        : keychain(given ? std::move(given)
                         : std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(paths()),
                                                            SqliteKeychain::Options{})),
          stores(BridgeSecretReadStores::standard(paths(), keychain, settings))
    {
        rebuild();
    }
    void rebuild()
    {
        if (!seeded)
            seed();
        seeded = true;
        XPCRequestHandler::Configuration c = configuration();
        c.secretReadStores = stores;
        c.clock = [] { return kNow; };
        c.currentMachineIdProvider = [] { return std::optional<QString>(kMachine); };
        c.automationCredentialLookupProvider = [this](const QUuid& id) -> AutomationCredentialLookup::Result {
            if (credential && credential->id == id)
                return AutomationCredentialLookup::Found{*credential};
            return AutomationCredentialLookup::CredentialNotFound{};
        };
        c.nativeHostExecutablePath = nativeHostPath;
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
        capturedLog.clear();
        if (!handlerInstalled)
            previousHandler = qInstallMessageHandler(captureMessage);
        handlerInstalled = true;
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
            const QByteArray expected = QByteArray(R"({"id":")") + BridgeQueryMatcher::identifierText(r.id).toUtf8() +
                                        R"(","payload":)" + kind.payload + R"(,"sessionExpiresAt":")" +
                                        reply.value("sessionExpiresAt").toString().toUtf8() + R"(","sessionToken":")" +
                                        reply.value("sessionToken").toString().toUtf8() + R"("})";
            EXPECT_EQ(*answer.data, expected);
            EXPECT_FALSE(reply.value("sessionToken").toString().isEmpty());
        }
        {
            SCOPED_TRACE("session reused: no prompt, no session fields");
            const std::optional<BridgeSession> session =
                sessions->tryCreateSession(kScope, 60, std::nullopt, std::nullopt);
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
            credential = AutomationCredentialLookup::CredentialRecord{kCredentialId, kFolder,  kNow.addDays(1),
                                                                      std::nullopt,  kMachine, {CapabilityCommand::get},
                                                                      std::nullopt};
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
                                                           "to this ") +
                                                kind.noun + u'.'));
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

// Faults the Parts' literal behaviour gets wrong, each mended and shown here.
TEST_F(XPCRequestHandlerReadsTest, SecretsThatAreNotTextAreNeverSentEmpty)
{
    struct Case {
        const char* name;
        Method method;
        BridgeRequestType type;
        QString query;
        std::function<void(BridgeSecretReadStores&)> spoil;
        QString message;
    };
    const QByteArray notText = QByteArray::fromHex("fffe00c3");
    const Case cases[] = {
        {"password", Method::getPassword, BridgeRequestType::getPassword, QStringLiteral("github"),
         [&](BridgeSecretReadStores& s) { s.vaultSecrets->savePassword(notText, kPasswordId); },
         QStringLiteral("Failed to retrieve password: The stored secret is not valid UTF-8 text")},
        {"apiKey", Method::getAPIKey, BridgeRequestType::getAPIKey, QStringLiteral("stripe"),
         [&](BridgeSecretReadStores& s) { s.vaultSecrets->saveAPIKey(notText, kAPIKeyId); },
         QStringLiteral("Failed to retrieve API key: The stored secret is not valid UTF-8 text")},
        {"note", Method::getNote, BridgeRequestType::getNote, QStringLiteral("recovery"),
         [&](BridgeSecretReadStores& s) { s.vaultSecrets->saveNote(notText, kNoteId); },
         QStringLiteral("Failed to retrieve note: The stored secret is not valid UTF-8 text")},
        {"passphrase", Method::getSSH, BridgeRequestType::getSSH, QStringLiteral("deploy"),
         [&](BridgeSecretReadStores& s) { s.vaultSecrets->saveSSHKeyPassphrase(notText, kSSHKeyId); },
         QStringLiteral("Failed to retrieve SSH key: The stored secret is not valid UTF-8 text")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(*stores);
        sessions->endSession(kScope);
        const BridgeRequest r = request(c.type, c.query);
        const Answer answer = call(c.method, r);
        EXPECT_EQ(*answer.data, failure(r.id, "notFound", c.message));
        // The approval opened a session for a read nobody saw: it is ended again.
        EXPECT_FALSE(sessions->session(kScope).has_value());
    }
}

TEST_F(XPCRequestHandlerReadsTest, OTPCodesMatchOathtoolAndUndefinedCodesAreRefused)
{
    struct Case {
        const char* name;
        OTPType type;
        OTPAlgorithm algorithm;
        std::int64_t digits;
        double period;
        QStringList oathtoolArguments; // empty: refused with `refusal`
        QString refusal;
    };
    const QString secret = QString::fromLatin1(kTOTPSecret.toHex());
    const QString now = QStringLiteral("--now=2026-03-01 12:00:00 UTC");
    const Case cases[] = {
        {"sha1", OTPType::totp, OTPAlgorithm::sha1, 6, 30, {"--totp=sha1", "-d", "6", "-s", "30", now, secret}, {}},
        {"sha256", OTPType::totp, OTPAlgorithm::sha256, 8, 30, {"--totp=sha256", "-d", "8", "-s", "30", now, secret}, {}},
        {"sha512", OTPType::totp, OTPAlgorithm::sha512, 8, 60, {"--totp=sha512", "-d", "8", "-s", "60", now, secret}, {}},
        {"hotp",
         OTPType::hotp,
         OTPAlgorithm::sha1,
         6,
         30,
         {},
         QStringLiteral("Counter-based (HOTP) accounts cannot be read through the CLI. Use the Kestrow app.")},
        {"zeroPeriod",
         OTPType::totp,
         OTPAlgorithm::sha1,
         6,
         0,
         {},
         QStringLiteral("The account's code period is invalid.")},
        {"negativePeriod",
         OTPType::totp,
         OTPAlgorithm::sha1,
         6,
         -30,
         {},
         QStringLiteral("The account's code period is invalid.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountMetadata account;
        account.id = QUuid::createUuid();
        account.issuer = QString::fromLatin1(c.name) + QStringLiteral("-issuer");
        account.label = QStringLiteral("me");
        account.type = c.type;
        account.algorithm = c.algorithm;
        account.digits = c.digits;
        account.period = c.period;
        account.counter = 7;
        account.createdAt = kCreated;
        account.lastUsed = kModified;
        stores->accountMetadata->saveMetadata({account});
        stores->accountSecrets->save(kTOTPSecret, AccountKeychainStore::secretKey(account.id));
        const int asked = int(approver->questions.size());
        const BridgeRequest r = request(BridgeRequestType::getOTP, account.issuer);
        const Answer answer = call(Method::getOTP, r);
        if (c.oathtoolArguments.isEmpty()) {
            EXPECT_EQ(*answer.data, failure(r.id, "invalidRequest", c.refusal));
            EXPECT_EQ(approver->questions.size(), asked); // refused before anyone is asked
            continue;
        }
        const QJsonObject payload = answer.json().value("payload").toObject();
        EXPECT_EQ(payload.value("code").toString(), oathtool(c.oathtoolArguments));
        EXPECT_EQ(payload.value("remaining").toInt(), int(c.period));
    }
}

TEST_F(XPCRequestHandlerReadsTest, TheSnapshotFindsButNeverGrants)
{
    // A record only the snapshot file knows, with a secret in the keychain: found by the lookup,
    // never served, since its access attributes would come from a file anyone can edit.
    const QUuid ghost = QUuid::createUuid();
    stores->vaultSecrets->savePassword(kCanaryPassword, ghost);
    PasswordMetadata listed;
    listed.id = ghost;
    listed.name = QStringLiteral("ghost");
    listed.createdAt = kCreated;
    listed.modifiedAt = kModified;
    PasswordMetadata unlocked;
    unlocked.id = stores->vaultMetadata->loadPasswords().at(1).id; // "off-item", CLI off in the keychain
    unlocked.name = QStringLiteral("off-item");
    unlocked.isCliEnabled = true;
    stores->snapshot->save(
        VaultCLIMetadataSnapshot::fromMetadata(kNow, {listed, unlocked}, {}, {}, {}, {}, VaultFolderDictionary{}));

    BridgeRequest r = request(BridgeRequestType::getPassword, QStringLiteral("ghost"));
    EXPECT_EQ(*call(Method::getPassword, r).data,
              failure(r.id, "notFound", QStringLiteral("No matching password found")));
    r = request(BridgeRequestType::getPassword, QStringLiteral("off-item"));
    EXPECT_EQ(*call(Method::getPassword, r).data,
              failure(r.id, "policyDenied",
                      QStringLiteral("CLI access is disabled for 'off-item'. Enable it in the Kestrow app under item "
                                     "settings.")));
    // The snapshot still takes part in the lookup: "gh" is now a prefix of two records.
    r = request(BridgeRequestType::getPassword, QStringLiteral("gh"));
    EXPECT_EQ(*call(Method::getPassword, r).data,
              failure(r.id, "notFound", QStringLiteral("No matching password found")));
}

TEST_F(XPCRequestHandlerReadsTest, OnlyTheInstalledNativeHostReadsCLIDisabledItemsAndAlwaysAsks)
{
    // The test process plays the caller; its real parent plays the native host.
    const pid_t parent = ::getppid();
    const QString parentExecutable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(parent)).symLinkTarget();
    ASSERT_FALSE(parentExecutable.isEmpty());
    caller = CallerIdentity{std::int32_t(::getpid()),
                            QStringLiteral("kestrow"),
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            ParentProcessInfo{std::int32_t(parent), QStringLiteral("KestrowNativeHost"), std::nullopt},
                            std::nullopt};
    const QString refused = QStringLiteral("CLI access is disabled for 'off-item'. Enable it in the Kestrow app under "
                                           "item settings.");
    struct Case {
        const char* name;
        QString installedPath;
        bool served;
    };
    const Case cases[] = {
        {"nameAloneIsNotEnough", QString(), false},
        {"anotherExecutable", QStringLiteral("/opt/kestrow/libexec/KestrowNativeHost"), false},
        {"theInstalledHost", parentExecutable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nativeHostPath = c.installedPath;
        rebuild();
        for (auto [type, method] : {std::pair{BridgeRequestType::getPassword, Method::getPassword},
                                    std::pair{BridgeRequestType::getOTP, Method::getOTP}}) {
            const std::optional<BridgeSession> session =
                sessions->tryCreateSession(kScope, 60, std::nullopt, std::nullopt);
            BridgeRequest r = request(type, QStringLiteral("off-item"));
            r.context.requestedCommand = QStringLiteral("chromeNativeHost");
            r.sessionToken = session->sessionToken; // a live session does not spare the question
            const int asked = int(approver->questions.size());
            const Answer answer = call(method, r);
            if (!c.served) {
                EXPECT_EQ(*answer.data, failure(r.id, "policyDenied", refused));
                continue;
            }
            EXPECT_EQ(approver->questions.size(), asked + 1);
            EXPECT_TRUE(answer.json().contains("payload")) << answer.data->toStdString();
        }
    }
    // A certificate has no native-host exception at all.
    BridgeRequest r = request(BridgeRequestType::getCertificate, QStringLiteral("off-item"));
    r.context.requestedCommand = QStringLiteral("chromeNativeHost");
    EXPECT_EQ(*call(Method::getCertificate, r).data, failure(r.id, "policyDenied", refused));
}

struct FaultingKeychainHolder {
    std::shared_ptr<MemoryKeychain> memory = std::make_shared<MemoryKeychain>();
};

class XPCRequestHandlerReadsFaultTest : public FaultingKeychainHolder, public ReadsVaultFixture {
public:
    XPCRequestHandlerReadsFaultTest() : ReadsVaultFixture(memory) {}

    void failReadsOf(const char* prefix, const QUuid& id)
    {
        const QString account = VaultKeychainStore::account(prefix, id);
        memory->injectFault({KeychainOperation::copyMatching,
                             [account](const KeychainQuery& query) { return query.account == account; },
                             errSecInteractionNotAllowed, -1});
    }
};

// What a locked keychain reads as.
const QString kLockedSentence =
    QStringLiteral("The vault's master key could not be read: unlock your login keyring and try again.");

// Only "item not found" means that an optional secret is absent; any other failure fails the read.
TEST_F(XPCRequestHandlerReadsFaultTest, OnlyAMissingItemIsAnAbsentKeyOrPassphrase)
{
    BridgeRequest r = request(BridgeRequestType::getCertificate, QStringLiteral("tls"));
    stores->vaultSecrets->deleteCertificatePrivateKey(kCertificateId);
    QJsonObject payload = call(Method::getCertificate, r).json().value("payload").toObject();
    EXPECT_FALSE(payload.contains("privateKey"));
    EXPECT_TRUE(payload.contains("certificate"));

    stores->vaultSecrets->saveCertificate(kCertificate, kCertKey, kCertificateId);
    failReadsOf(VaultKeychainStore::kCertificateKeyPrefix, kCertificateId);
    r = request(BridgeRequestType::getCertificate, QStringLiteral("tls"));
    EXPECT_EQ(*call(Method::getCertificate, r).data,
              failure(r.id, "notFound", QStringLiteral("Failed to retrieve certificate: ") + kLockedSentence));
    memory->clearFaults();

    stores->vaultSecrets->remove(VaultKeychainStore::account(VaultKeychainStore::kSSHPassphrasePrefix, kSSHKeyId));
    r = request(BridgeRequestType::getSSH, QStringLiteral("deploy"));
    payload = call(Method::getSSH, r).json().value("payload").toObject();
    EXPECT_FALSE(payload.contains("passphrase"));
    EXPECT_TRUE(payload.contains("privateKey"));

    stores->vaultSecrets->saveSSHKeyPassphrase(kCanaryPassphrase, kSSHKeyId);
    failReadsOf(VaultKeychainStore::kSSHPassphrasePrefix, kSSHKeyId);
    r = request(BridgeRequestType::getSSH, QStringLiteral("deploy"));
    EXPECT_EQ(*call(Method::getSSH, r).data,
              failure(r.id, "notFound", QStringLiteral("Failed to retrieve SSH key: ") + kLockedSentence));
    EXPECT_FALSE(sessions->session(kScope).has_value());
}

} // namespace

// --- No audit line, no secret ---------------------------------------------------------------

namespace {

// Set in the copy of this executable that runs inside a private mount namespace.
constexpr const char* kInMountNamespace = "KESTROW_TEST_IN_MOUNT_NAMESPACE";

// Another appender holding the log's lock until it is killed.
int holdAuditLock(const QStringList& arguments)
{
    files::FileLock lock(arguments.value(0));
    std::puts("locked");
    std::fflush(stdout);
    ::pause();
    return 0;
}

KESTROW_TEST_PEER("hold-audit-lock", holdAuditLock);

class XPCRequestHandlerAuditFailureTest : public XPCRequestHandlerReadsTest {
public:
    // The handler's log at `path`, waiting for another writer's lock only briefly.
    void useLog(const QString& path)
    {
        BridgeAuditLogger::Options options;
        options.lockTimeout = std::chrono::milliseconds(300);
        audit = std::make_shared<BridgeAuditLogger>(path, auditKeychain, std::move(options));
        rebuild();
    }

    // An approved read while the append fails: refused with the cause, no secret, no session
    // and no line; once `mend` has removed the cause the same read is served and recorded.
    void expectRefusedThenServed(const QString& cause, const std::function<void()>& mend)
    {
        approver->answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric());
        printed.clear();
        const qsizetype asked = approver->questions.size();
        const BridgeRequest refused = request(BridgeRequestType::getPassword, QStringLiteral("github"));
        const Answer answer = call(Method::getPassword, refused);
        ASSERT_EQ(answer.calls, 1);
        ASSERT_TRUE(answer.data);
        EXPECT_EQ(approver->questions.size(), asked + 1);
        EXPECT_FALSE(answer.data->contains(kCanaryPassword));
        const QJsonObject reply = answer.json();
        EXPECT_EQ(reply.keys(), (QStringList{"error", "id"}));
        const QJsonObject error = reply.value("error").toObject();
        EXPECT_EQ(error.value("code").toString(), QStringLiteral("appUnavailable"));
        const QString message = error.value("message").toString();
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("The access could not be recorded in the audit log, so nothing was sent: ")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(cause)) << message.toStdString();
        EXPECT_FALSE(sessions->session(kScope)) << "the session bought by the approval outlived the refusal";
        ASSERT_EQ(printed.size(), 1);
        EXPECT_TRUE(printed.front().startsWith(QStringLiteral("[Audit] Failed to record audit entry: ")));

        mend();
        const BridgeRequest served = request(BridgeRequestType::getPassword, QStringLiteral("github"));
        const Answer again = call(Method::getPassword, served);
        ASSERT_TRUE(again.data);
        EXPECT_EQ(again.json().value("payload").toObject().value("password").toString().toUtf8(), kCanaryPassword);
        const QList<BridgeAuditRecord> records = audit->readRecords(std::nullopt, std::nullopt);
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records.front().itemName, QStringLiteral("github"));
        EXPECT_TRUE(audit->verify());
    }
};

} // namespace

TEST_F(XPCRequestHandlerAuditFailureTest, AReadIsRefusedWhileAnotherProcessHoldsTheLogsLock)
{
    const QString log = BridgeAuditLogger::defaultFilePath(paths());
    useLog(log);
    QProcess holder;
    holder.setProcessEnvironment(peerEnvironment(QStringLiteral("hold-audit-lock")));
    holder.start(peerProgram(), peerArguments(QStringLiteral("hold-audit-lock"), {files::lockPathFor(log)}));
    ASSERT_TRUE(holder.waitForReadyRead(30'000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));
    expectRefusedThenServed(QStringLiteral("Timed out waiting for file lock"), [&] {
        holder.kill();
        holder.waitForFinished();
    });
}

TEST_F(XPCRequestHandlerAuditFailureTest, AReadIsRefusedWhenTheLogIsASymlink)
{
    const QString log = BridgeAuditLogger::defaultFilePath(paths());
    useLog(log);
    QDir().mkpath(QFileInfo(log).absolutePath());
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere.log");
    ASSERT_TRUE(QFile(elsewhere).open(QIODevice::WriteOnly));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(log).constData()), 0);
    expectRefusedThenServed(QStringLiteral("Too many levels of symbolic links"), [&] { QFile::remove(log); });
    EXPECT_EQ(QFileInfo(elsewhere).size(), 0) << "the append wrote through the symlink";
}

// The disk is a small tmpfs, filled up, in a mount namespace of this test's own: run again
// inside `unshare -rm`, which works for root and, where user namespaces are allowed, for
// everyone else.
TEST_F(XPCRequestHandlerAuditFailureTest, AReadIsRefusedWhenTheDiskIsFull)
{
    if (!qEnvironmentVariableIsSet(kInMountNamespace)) {
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}) != 0)
            GTEST_SKIP() << "unshare -rm cannot make a user and mount namespace here (user namespaces disabled?)";
        QProcess inside;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInMountNamespace), QStringLiteral("1"));
        inside.setProcessEnvironment(environment);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        inside.start(
            QStringLiteral("unshare"),
            {QStringLiteral("-rm"), QCoreApplication::applicationFilePath(),
             QStringLiteral("--gtest_filter=XPCRequestHandlerAuditFailureTest.AReadIsRefusedWhenTheDiskIsFull")});
        ASSERT_TRUE(inside.waitForFinished(120'000));
        const QString output = QString::fromUtf8(inside.readAll());
        EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    const QString disk = home.path() + QStringLiteral("/small-disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    useLog(disk + QStringLiteral("/bridge_audit.log"));
    // The log's directory, its lock file and an empty log exist; then the disk is filled.
    const QString filler = disk + QStringLiteral("/filler");
    {
        QFile log(audit->filePath());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        QFile lock(files::lockPathFor(audit->filePath()));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        QFile fill(filler);
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {}
    }
    expectRefusedThenServed(QStringLiteral("No space left on device"), [&] { QFile::remove(filler); });
}
