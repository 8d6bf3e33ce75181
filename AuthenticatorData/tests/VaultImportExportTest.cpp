// The vault's export files and their import through the repository's doors: the fixed bytes of
// a one-kind file, round trips of every kind into another vault, keep and overwrite, repeated
// ids, the format checks with their texts, folder exports, partial exports and a failing save.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/VaultImportExportService.h"

#include "core/CoreLogger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrow::testing {
namespace {

// Every line the shared in-app log sends while the test runs.
class SharedLogLines {
public:
    QStringList lines;
    SharedLogLines()
    {
        m_connection = QObject::connect(&CoreLogger::shared().logSubject(), &CoreLogSubject::entrySent,
                                        [this](const CoreLogger::LogEntry& entry) { lines.append(entry.message); });
    }
    ~SharedLogLines() { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};

class VaultImportExportTest : public VaultRepositoryFixture {
protected:
    // Another machine's empty vault: its own keychain and stores, the same clock.
    struct OtherVault {
        std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
        KeychainSyncPolicy policy{[] { return false; }};
        std::shared_ptr<VaultKeychainStore> secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
        std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
            std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
        VaultChangeNotificationCenter center;
        QStringList events;
        std::unique_ptr<VaultRepository> repository;

        explicit OtherVault(const QDateTime& now)
        {
            QObject::connect(&center, &VaultChangeNotificationCenter::posted,
                             [this](const QString& name) { events.append(name); });
            VaultRepository::Collaborators c;
            c.keychain = secrets;
            c.metadataStore = std::make_shared<VaultMetadataStore>(blobs);
            c.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
            c.notificationCenter = &center;
            c.clock = [now] { return now; };
            repository = std::make_unique<VaultRepository>(c);
        }
    };

    void fillEveryKind()
    {
        repository->addPassword(makePassword(QStringLiteral("github"), "pw-github", QStringLiteral("Work")));
        repository->addPassword(makePassword(QStringLiteral("bank"), "pw-bank"));
        repository->addAPIKey(makeAPIKey(QStringLiteral("stripe"), "sk_live_1", QStringLiteral("Work/Prod")));
        repository->addCertificate(makeCertificate(QStringLiteral("tls"), "DER-bytes", QByteArray("KEY-bytes")));
        repository->addCertificate(makeCertificate(QStringLiteral("ca"), "CA-bytes", std::nullopt));
        repository->addNote(makeNote(QStringLiteral("recovery codes"), "1111 2222", QStringLiteral("Workshop")));
        repository->addSSHKey(makeSSHKey(QStringLiteral("deploy"), "-----BEGIN OPENSSH PRIVATE KEY-----"));
    }

    // A fault on every read of one secret account.
    void refuseReading(const QString& account)
    {
        keychain->injectFault({KeychainOperation::copyMatching,
                               [account](const KeychainQuery& query) { return query.account == account; }, -25308, -1});
    }
};

TEST_F(VaultImportExportTest, AOneKindFileHasItsFixedBytes)
{
    PasswordItem item = makePassword(QStringLiteral("github"), "pw\x00\xff", QStringLiteral("Work"));
    item.id = QUuid(QStringLiteral("{0f8e2c1a-5b3d-4e6f-9a7b-1c2d3e4f5a6b}"));
    item.password = QByteArray("pw\x00\xff", 4);
    item.environments = {};
    item.notes.reset();
    repository->addPassword(item);
    const QByteArray expected = "{\n"
                                "  \"exportedAt\": \"2025-03-14T10:00:00Z\",\n"
                                "  \"format\": \"kestrow.vault.export\",\n"
                                "  \"itemType\": \"password\",\n"
                                "  \"items\": [\n"
                                "    {\n"
                                "      \"autoDestroyOnExpiry\": false,\n"
                                "      \"createdAt\": \"2025-03-14T10:00:00Z\",\n"
                                "      \"environments\": [\n"
                                "      ],\n"
                                "      \"folderPath\": \"Work\",\n"
                                "      \"id\": \"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A6B\",\n"
                                "      \"isCliEnabled\": true,\n"
                                "      \"isFavorite\": false,\n"
                                "      \"isScraped\": false,\n"
                                "      \"modifiedAt\": \"2025-03-14T10:00:00Z\",\n"
                                "      \"name\": \"github\",\n"
                                "      \"password\": \"cHcA/w==\",\n"
                                "      \"username\": \"github@example.org\",\n"
                                "      \"website\": \"https://example.org/github\"\n"
                                "    }\n"
                                "  ],\n"
                                "  \"version\": 1\n"
                                "}";
    EXPECT_EQ(repository->exportItems(VaultItemType::password), expected);

    const QByteArray empty = repository->exportAllItems(nullptr);
    const QJsonObject all = QJsonDocument::fromJson(empty).object();
    EXPECT_EQ(all.keys(), (QStringList{"apiKeys", "certificates", "exportedAt", "format", "passwords", "secureNotes",
                                       "sshKeys", "version"}));
    EXPECT_EQ(all.value(QStringLiteral("format")).toString(), QStringLiteral("kestrow.vault.export.all"));
}

TEST_F(VaultImportExportTest, EveryKindComesBackEqualInAnotherVault)
{
    fillEveryKind();
    const QByteArray exported = repository->exportAllItems();
    const VaultFullItemSnapshot original = repository->loadFullItemSnapshot();

    OtherVault other(clock);
    EXPECT_EQ(other.repository->previewImport(exported), (VaultImportPreview{7, 0}));
    EXPECT_EQ(other.repository->importData(exported, VaultImportConflictPolicy::keepExisting), 7);
    EXPECT_EQ(other.repository->loadFullItemSnapshot(), original);
    EXPECT_EQ(other.events.count(kPasswords), 1) << "one notice per kind, not per item";
    EXPECT_EQ(other.repository->folders().value(VaultItemType::apiKey), QStringList{QStringLiteral("Work/Prod")});

    // A file from outside: the same items, with access lowered.
    OtherVault lowered(clock);
    EXPECT_EQ(lowered.repository->importData(exported, VaultImportConflictPolicy::keepExisting, ImportAccess::lowered),
              7);
    const VaultFullItemSnapshot guarded = lowered.repository->loadFullItemSnapshot();
    for (const auto& password : guarded.passwords)
        EXPECT_FALSE(password.isCliEnabled);
    ASSERT_EQ(guarded.sshKeys.size(), 1);
    EXPECT_FALSE(guarded.sshKeys.front().isCliEnabled);
    EXPECT_EQ(guarded.sshKeys.front().approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt);
    EXPECT_EQ(guarded.sshKeys.front().boundHosts, QStringList());
    EXPECT_EQ(guarded.sshKeys.front().privateKey, original.sshKeys.front().privateKey);
}

TEST_F(VaultImportExportTest, KeepSkipsStoredItemsOverwriteRestoresTheFilesAndRepeatedIdsMeetTheirFirstCopy)
{
    const PasswordItem github = makePassword(QStringLiteral("github"), "pw-github");
    repository->addPassword(github);
    const QByteArray exported = repository->exportItems(VaultItemType::password);
    PasswordItem edited = github;
    edited.password = "pw-changed";
    edited.name = QStringLiteral("github-edited");
    repository->updatePassword(edited);

    EXPECT_EQ(repository->previewKindImport(VaultItemType::password, exported), (VaultImportPreview{1, 1}));
    EXPECT_EQ(repository->importItemsOfKind(VaultItemType::password, exported, VaultImportConflictPolicy::keepExisting),
              0);
    EXPECT_EQ(repository->loadPassword(repository->passwords().front()).password, QByteArray("pw-changed"));

    EXPECT_EQ(
        repository->importItemsOfKind(VaultItemType::password, exported, VaultImportConflictPolicy::overwriteExisting),
        1);
    auto fresh = makeRepository();
    fresh->loadVaultState();
    ASSERT_EQ(fresh->passwords().size(), 1);
    EXPECT_EQ(fresh->passwords().front().name, QStringLiteral("github"));
    EXPECT_EQ(repository->passwords().front().modifiedAt, clock.addMSecs(1))
        << "the vault's date was now: the file's copy is dated one ms past it";
    EXPECT_EQ(fresh->loadPassword(fresh->passwords().front()).password, QByteArray("pw-github"));

    // One new id twice in a file.
    QJsonObject file = QJsonDocument::fromJson(exported).object();
    QJsonObject twin = file.value(QStringLiteral("items")).toArray().first().toObject();
    twin.insert(QStringLiteral("id"), QStringLiteral("11111111-2222-4333-8444-555555555555"));
    twin.insert(QStringLiteral("name"), QStringLiteral("first"));
    QJsonObject second = twin;
    second.insert(QStringLiteral("name"), QStringLiteral("second"));
    file.insert(QStringLiteral("items"), QJsonArray{twin, second});
    const QByteArray twice = QJsonDocument(file).toJson();
    EXPECT_EQ(repository->previewImport(twice), (VaultImportPreview{2, 0}));
    EXPECT_EQ(repository->importData(twice, VaultImportConflictPolicy::keepExisting), 1);
    EXPECT_EQ(namesOf(repository->passwords()), (QStringList{"first", "github"}));
}

TEST_F(VaultImportExportTest, FilesThatAreNotTheRightExportAreRefusedWithTheirTexts)
{
    repository->addPassword(makePassword(QStringLiteral("github"), "pw-github"));
    const QByteArray passwords = repository->exportItems(VaultItemType::password);
    const QByteArray all = repository->exportAllItems();
    const auto edited = [](const QByteArray& data, const QString& key, const QJsonValue& value) {
        QJsonObject object = QJsonDocument::fromJson(data).object();
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return QJsonDocument(object).toJson();
    };
    const QByteArray otherFormatV2 =
        edited(edited(passwords, QStringLiteral("format"), QStringLiteral("other")), QStringLiteral("version"), 2);
    const QString invalid = QStringLiteral("Invalid JSON format");
    const struct {
        const char* name;
        std::function<void()> run;
        QString message;
    } rows[] = {
        {"detect: version before format", [&] { repository->detectImportPayloadKind(otherFormatV2); },
         QStringLiteral("Unsupported vault export version: 2")},
        {"one kind: format before version",
         [&] {
             repository->importItemsOfKind(VaultItemType::password, otherFormatV2,
                                           VaultImportConflictPolicy::keepExisting);
         },
         QStringLiteral("Unsupported vault export format")},
        {"kind mismatch",
         [&] {
             repository->importItemsOfKind(VaultItemType::certificate, passwords,
                                           VaultImportConflictPolicy::keepExisting);
         },
         QStringLiteral("Selected type Certificates does not match file type Passwords")},
        {"an all-kinds file read as one kind", [&] { repository->previewKindImport(VaultItemType::password, all); },
         invalid},
        {"one kind without itemType",
         [&] {
             repository->detectImportPayloadKind(edited(passwords, QStringLiteral("itemType"), QJsonValue::Undefined));
         },
         invalid},
        {"all kinds without passwords",
         [&] {
             repository->importAllItems(edited(all, QStringLiteral("passwords"), QJsonValue::Undefined),
                                        VaultImportConflictPolicy::keepExisting);
         },
         invalid},
        {"an envelope",
         [&] {
             repository->importData(
                 "{\"ciphertext\": \"\", \"format\": \"kestrow-encrypted-export\", \"iv\": \"\", \"kdf\": "
                 "\"pbkdf2-sha256\", \"kdfIterations\": 600000, \"salt\": \"\", \"tag\": \"\", \"version\": 1}",
                 VaultImportConflictPolicy::keepExisting);
         },
         QStringLiteral("Unsupported vault export format")},
        {"a missing file",
         [&] {
             repository->previewImportFromFile(home.path() + QStringLiteral("/none.json"), VaultItemType::password);
         },
         QStringLiteral("Failed to read file: The file \u201c") + home.path() +
             QStringLiteral("/none.json\u201d does not exist.")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(errorOf(row.run), row.message) << row.name;

    // What is read leniently.
    EXPECT_EQ(repository->importAllItems(edited(all, QStringLiteral("apiKeys"), QJsonValue::Undefined),
                                         VaultImportConflictPolicy::keepExisting),
              0);
    EXPECT_EQ(repository->detectImportPayloadKind(edited(all, QStringLiteral("itemType"), QStringLiteral("password"))),
              VaultImportPayloadKind{});
    EXPECT_EQ(repository->detectImportPayloadKind(passwords), VaultImportPayloadKind{VaultItemType::password});
}

TEST_F(VaultImportExportTest, AFolderExportTakesTheFolderAndItsSubfoldersOnly)
{
    repository->addPassword(makePassword(QStringLiteral("in work"), "a", QStringLiteral(" Work ")));
    repository->addPassword(makePassword(QStringLiteral("in prod"), "b", QStringLiteral("Work/Prod")));
    repository->addPassword(makePassword(QStringLiteral("in workshop"), "c", QStringLiteral("Workshop")));
    repository->addPassword(makePassword(QStringLiteral("in lower work"), "d", QStringLiteral("work")));
    repository->addNote(makeNote(QStringLiteral("note in work"), "e", QStringLiteral("Work")));
    const auto names = [](const QByteArray& data, const char* list) {
        QStringList found;
        for (const QJsonValue& item : QJsonDocument::fromJson(data).object().value(QLatin1String(list)).toArray())
            found.append(item.toObject()
                             .value(item.toObject().contains(QStringLiteral("title")) ? QStringLiteral("title")
                                                                                      : QStringLiteral("name"))
                             .toString());
        return found;
    };
    const QByteArray all = repository->exportFolderItems(QStringLiteral("/Work/ "), std::nullopt);
    EXPECT_EQ(names(all, "passwords"), (QStringList{"in prod", "in work"}));
    EXPECT_EQ(names(all, "secureNotes"), QStringList{"note in work"});
    EXPECT_EQ(names(all, "sshKeys"), QStringList());
    const QByteArray passwords = repository->exportFolderItems(QStringLiteral("Work"), VaultItemType::password);
    EXPECT_EQ(names(passwords, "items"), (QStringList{"in prod", "in work"}));
    EXPECT_TRUE(passwords.contains("\"folderPath\": \" Work \"")) << "exported as stored";
    EXPECT_EQ(errorOf([&] { repository->exportFolderItems(QStringLiteral(" / /"), std::nullopt); }),
              QStringLiteral("Invalid folder path"));
}

TEST_F(VaultImportExportTest, AnExportThatCannotReadASecretNamesWhatItLeftOut)
{
    fillEveryKind();
    const PasswordMetadata bank = repository->passwords().front(); // "bank" sorts first
    const CertificateMetadata tls = repository->certificates().back();
    ASSERT_EQ(tls.name, QStringLiteral("tls"));
    refuseReading(VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, bank.id));
    refuseReading(VaultKeychainStore::account(VaultKeychainStore::kCertificateKeyPrefix, tls.id));
    SharedLogLines log;
    ExportOmissions omitted;
    const QByteArray exported = repository->exportAllItems(&omitted);
    EXPECT_EQ(omitted.names, (QStringList{"bank", "tls (private key)"}));
    EXPECT_EQ(
        log.lines
            .filter(QStringLiteral("Failed to export password item ") + json::uuidText(bank.id) + QStringLiteral(": "))
            .size(),
        1);
    const QJsonObject file = QJsonDocument::fromJson(exported).object();
    EXPECT_EQ(file.value(QStringLiteral("passwords")).toArray().size(), 1);
    const QJsonArray certificates = file.value(QStringLiteral("certificates")).toArray();
    ASSERT_EQ(certificates.size(), 2);
    EXPECT_FALSE(certificates.at(1).toObject().contains(QStringLiteral("privateKeyData")));
    EXPECT_EQ(certificates.at(1).toObject().value(QStringLiteral("certificateData")).toString(),
              QString::fromLatin1(QByteArray("DER-bytes").toBase64()));
}

TEST_F(VaultImportExportTest, AFailedSaveKeepsWhatWasWrittenAndStopsTheLaterKinds)
{
    fillEveryKind();
    repository->addPassword(makePassword(QStringLiteral("third"), "pw-3"));
    const QByteArray exported = repository->exportAllItems();
    const QUuid third = repository->passwords().at(2).id; // bank, github, third
    OtherVault other(clock);
    const QString account = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, third);
    other.keychain->injectFault({KeychainOperation::add,
                                 [account](const KeychainQuery& query) { return query.account == account; }, -34018,
                                 -1});
    SharedLogLines log;
    const QString message =
        errorOf([&] { other.repository->importData(exported, VaultImportConflictPolicy::keepExisting); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Failed to save imported Passwords item to Keychain: ")))
        << message.toStdString();
    EXPECT_EQ(log.lines.filter(QStringLiteral("Failed to import password item ") + json::uuidText(third)).size(), 1);
    VaultRepository::Collaborators c;
    c.keychain = other.secrets;
    c.metadataStore = std::make_shared<VaultMetadataStore>(other.blobs);
    c.clock = [this] { return clock; };
    auto reread = std::make_unique<VaultRepository>(c);
    reread->loadVaultState();
    EXPECT_EQ(namesOf(reread->passwords()), (QStringList{"bank", "github"}));
    EXPECT_TRUE(reread->apiKeys().isEmpty());
    EXPECT_TRUE(reread->sshKeys().isEmpty());
}

TEST_F(VaultImportExportTest, AKindWrittenToAFileIsPrivateAndReadsBack)
{
    fillEveryKind();
    SharedLogLines log;
    const QString path = home.path() + QStringLiteral("/notes.json");
    repository->exportItemsToFile(path, VaultItemType::secureNote);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Exported secureNote items to ") + path));
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    OtherVault other(clock);
    EXPECT_EQ(other.repository->previewImportFromFile(path, VaultItemType::secureNote), (VaultImportPreview{1, 0}));
    EXPECT_EQ(
        other.repository->importFromFile(path, VaultItemType::secureNote, VaultImportConflictPolicy::keepExisting), 1);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Importing secureNote items from ") + path));
    EXPECT_EQ(errorOf([&] {
                  other.repository->importFromFile(path, VaultItemType::password,
                                                   VaultImportConflictPolicy::keepExisting);
              }),
              QStringLiteral("Selected type Passwords does not match file type Notes"));
}

} // namespace
} // namespace kestrow::testing
