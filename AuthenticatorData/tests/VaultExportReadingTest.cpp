// Reading a vault export file: files of fixed bytes, in the form the exporter writes and in the
// other forms JSON and the records allow, import to the records written out here; malformed
// files fail with the import's texts and store nothing.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/VaultImportExportService.h"

namespace kestrow::testing {
namespace {

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Each kind's items as a file's JSON array, with escapes, null and absent optionals, an offset
// date, a lower-case id, untidy environment tags, keys out of order and members the import does
// not know.
const QByteArray kPasswords = R"([
    {
      "autoDestroyOnExpiry": false,
      "createdAt": "2025-03-14T10:00:00Z",
      "environments": [
      ],
      "folderPath": "Work",
      "id": "0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A6B",
      "isCliEnabled": true,
      "isFavorite": false,
      "isScraped": false,
      "modifiedAt": "2025-03-14T10:00:00Z",
      "name": "github",
      "password": "cHcA/w==",
      "username": "github@example.org",
      "website": "https://example.org/github"
    },
    {
      "username": "", "name": "Git\"Hub\u00e9 \/ \ud83d\ude00", "password": "eA==",
      "id": "11111111-2222-4333-8444-55555555555a", "createdAt": "2025-03-01T12:00:00+02:00",
      "modifiedAt": "2025-03-02T00:00:00Z", "expiresAt": "2026-01-01T00:00:00Z", "website": null,
      "notes": "line1\nline2", "environments": [" prod ", "Prod", "all", ""], "isFavorite": true,
      "isCliEnabled": false, "isScraped": true, "scrapeMachineName": "build-01", "scrapeMachineId": "m-1",
      "extra": {"nested": [1, -2.5e3, {"a": null}, "s"]}, "isPinned": true
    }
  ])";
const QByteArray kAPIKeys = R"([
    {"id": "22222222-2222-4333-8444-555555555555", "name": "stripe", "key": "c2tfbGl2ZV8x",
     "website": "https://stripe.example", "expiresAt": "2025-12-31T23:59:59Z", "autoDestroyOnExpiry": false,
     "notes": null, "createdAt": "2025-03-14T10:00:00Z", "modifiedAt": "2025-03-14T10:00:00Z",
     "isFavorite": null, "environments": null, "folderPath": "Work/Prod"}
  ])";
const QByteArray kCertificates = R"([
    {"id": "33333333-2222-4333-8444-555555555555", "name": "tls", "certificateData": "REVSLWJ5dGVz",
     "privateKeyData": "S0VZLWJ5dGVz", "expirationDate": "2027-06-30T00:00:00Z", "issuer": "CA",
     "subject": "CN=host", "createdAt": "2025-03-14T10:00:00Z", "modifiedAt": "2025-03-14T10:00:00Z"},
    {"id": "33333333-2222-4333-8444-55555555555b", "name": "ca", "certificateData": "Q0EtYnl0ZXM=",
     "privateKeyData": null, "createdAt": "2025-03-14T10:00:00Z", "modifiedAt": "2025-03-14T10:00:00Z"}
  ])";
const QByteArray kNotes = R"([
    {"id": "44444444-2222-4333-8444-555555555555", "title": "recovery", "content": "MTExMSAyMjIy",
     "folderPath": "Workshop", "createdAt": "2025-03-14T10:00:00Z", "modifiedAt": "2025-03-14T10:00:00Z"}
  ])";
const QByteArray kSSHKeys = R"([
    {"approvalPolicy": "autoApprove", "boundHosts": ["*.example.org", "git.example.com"], "comment": "ci@host",
     "createdAt": "2025-03-14T10:00:00Z", "fingerprint": "SHA256:abc", "id": "55555555-2222-4333-8444-555555555555",
     "keyType": "rsa4096", "modifiedAt": "2025-03-14T10:00:00Z", "name": "deploy",
     "privateKey": "LS0tLS1CRUdJTiBPUEVOU1NIIFBSSVZBVEUgS0VZLS0tLS0=", "publicKey": "c3NoLWVkMjU1MTkgQUFBQQ=="},
    {"comment": "", "createdAt": "2025-03-14T10:00:00Z", "fingerprint": "SHA256:def",
     "id": "55555555-2222-4333-8444-55555555555c", "modifiedAt": "2025-03-14T10:00:00Z", "name": "old",
     "privateKey": "T0xEIFBSSVZBVEU=", "publicKey": "c3NoLXJzYSBCQkJC", "keyType": null, "boundHosts": null}
  ])";

QByteArray allKindsFile()
{
    return "{\n  \"apiKeys\": " + kAPIKeys + ",\n  \"certificates\": " + kCertificates +
           ",\n  \"exportedAt\": \"2025-03-14T10:00:00Z\",\n  \"format\": \"kestrow.vault.export.all\",\n"
           "  \"passwords\": " +
           kPasswords + ",\n  \"secureNotes\": " + kNotes + ",\n  \"sshKeys\": " + kSSHKeys + ",\n  \"version\": 1\n}";
}

QByteArray oneKindFile(const char* itemType, const QByteArray& items)
{
    return QByteArray("{\n  \"exportedAt\": \"2025-03-14T10:00:00Z\",\n  \"format\": \"kestrow.vault.export\",\n"
                      "  \"itemType\": \"") +
           itemType + "\",\n  \"items\": " + items + ",\n  \"version\": 1\n}";
}

PasswordItem expectedGithub()
{
    PasswordItem item;
    item.id = QUuid(QStringLiteral("0f8e2c1a-5b3d-4e6f-9a7b-1c2d3e4f5a6b"));
    item.name = QStringLiteral("github");
    item.username = QStringLiteral("github@example.org");
    item.password = QByteArray("pw\x00\xff", 4);
    item.website = QStringLiteral("https://example.org/github");
    item.folderPath = QStringLiteral("Work");
    item.createdAt = utc(2025, 3, 14, 10);
    item.modifiedAt = utc(2025, 3, 14, 10);
    return item;
}

PasswordItem expectedUntidy()
{
    PasswordItem item;
    item.id = QUuid(QStringLiteral("11111111-2222-4333-8444-55555555555a"));
    item.name = QStringLiteral("Git\"Hub\u00e9 / ") + QString::fromUtf8("\xf0\x9f\x98\x80");
    item.username = QString();
    item.password = "x";
    item.notes = QStringLiteral("line1\nline2");
    item.createdAt = utc(2025, 3, 1, 10);
    item.modifiedAt = utc(2025, 3, 2);
    item.expiresAt = utc(2026, 1, 1);
    item.autoDestroyOnExpiry = true; // not in the file, and it has an expiry
    item.environments = {QStringLiteral("All"), QStringLiteral("prod")};
    item.isFavorite = true;
    item.isCliEnabled = false;
    item.isScraped = true;
    item.scrapeMachineName = QStringLiteral("build-01");
    item.scrapeMachineId = QStringLiteral("m-1");
    return item;
}

APIKeyItem expectedStripe()
{
    APIKeyItem item;
    item.id = QUuid(QStringLiteral("22222222-2222-4333-8444-555555555555"));
    item.name = QStringLiteral("stripe");
    item.key = "sk_live_1";
    item.website = QStringLiteral("https://stripe.example");
    item.expiresAt = utc(2025, 12, 31, 23, 59, 59);
    item.autoDestroyOnExpiry = false;
    item.folderPath = QStringLiteral("Work/Prod");
    item.createdAt = utc(2025, 3, 14, 10);
    item.modifiedAt = utc(2025, 3, 14, 10);
    return item;
}

QList<CertificateItem> expectedCertificates()
{
    CertificateItem tls;
    tls.id = QUuid(QStringLiteral("33333333-2222-4333-8444-555555555555"));
    tls.name = QStringLiteral("tls");
    tls.certificateData = "DER-bytes";
    tls.privateKeyData = QByteArray("KEY-bytes");
    tls.expirationDate = utc(2027, 6, 30);
    tls.issuer = QStringLiteral("CA");
    tls.subject = QStringLiteral("CN=host");
    tls.createdAt = utc(2025, 3, 14, 10);
    tls.modifiedAt = utc(2025, 3, 14, 10);
    CertificateItem ca;
    ca.id = QUuid(QStringLiteral("33333333-2222-4333-8444-55555555555b"));
    ca.name = QStringLiteral("ca");
    ca.certificateData = "CA-bytes";
    ca.createdAt = utc(2025, 3, 14, 10);
    ca.modifiedAt = utc(2025, 3, 14, 10);
    return {tls, ca};
}

SecureNoteItem expectedNote()
{
    SecureNoteItem item;
    item.id = QUuid(QStringLiteral("44444444-2222-4333-8444-555555555555"));
    item.title = QStringLiteral("recovery");
    item.content = "1111 2222";
    item.folderPath = QStringLiteral("Workshop");
    item.createdAt = utc(2025, 3, 14, 10);
    item.modifiedAt = utc(2025, 3, 14, 10);
    return item;
}

QList<SSHKeyItem> expectedSSHKeys()
{
    SSHKeyItem deploy;
    deploy.id = QUuid(QStringLiteral("55555555-2222-4333-8444-555555555555"));
    deploy.name = QStringLiteral("deploy");
    deploy.publicKey = "ssh-ed25519 AAAA";
    deploy.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----";
    deploy.comment = QStringLiteral("ci@host");
    deploy.fingerprint = QStringLiteral("SHA256:abc");
    deploy.keyType = SSHKeyType::rsa4096;
    deploy.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
    deploy.boundHosts = {QStringLiteral("*.example.org"), QStringLiteral("git.example.com")};
    deploy.createdAt = utc(2025, 3, 14, 10);
    deploy.modifiedAt = utc(2025, 3, 14, 10);
    SSHKeyItem old;
    old.id = QUuid(QStringLiteral("55555555-2222-4333-8444-55555555555c"));
    old.name = QStringLiteral("old");
    old.publicKey = "ssh-rsa BBBB";
    old.privateKey = "OLD PRIVATE";
    old.comment = QString();
    old.fingerprint = QStringLiteral("SHA256:def");
    old.keyType = SSHKeyType::ed25519;
    old.approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    old.createdAt = utc(2025, 3, 14, 10);
    old.modifiedAt = utc(2025, 3, 14, 10);
    return {deploy, old};
}

template <typename Item>
QList<Item> byId(QList<Item> items)
{
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
    return items;
}

class VaultExportReadingTest : public VaultRepositoryFixture {
protected:
    qsizetype storedCount()
    {
        return repository->passwords().size() + repository->apiKeys().size() + repository->certificates().size() +
               repository->notes().size() + repository->sshKeys().size();
    }
};

TEST_F(VaultExportReadingTest, AFileOfEveryKindImportsToTheRecordsItHolds)
{
    const QByteArray file = allKindsFile();
    EXPECT_EQ(repository->previewImport(file), (VaultImportPreview{8, 0}));
    EXPECT_EQ(repository->importData(file, VaultImportConflictPolicy::keepExisting), 8);

    const VaultFullItemSnapshot stored = makeRepository()->loadFullItemSnapshot();
    EXPECT_EQ(byId(stored.passwords), (QList<PasswordItem>{expectedGithub(), expectedUntidy()}));
    EXPECT_EQ(stored.apiKeys, QList<APIKeyItem>{expectedStripe()});
    EXPECT_EQ(byId(stored.certificates), expectedCertificates());
    EXPECT_EQ(stored.notes, QList<SecureNoteItem>{expectedNote()});
    EXPECT_EQ(byId(stored.sshKeys), expectedSSHKeys());
    // Texts compare under canonical equivalence above; these are the exact characters.
    ASSERT_EQ(stored.passwords.size(), 2);
    const PasswordItem& untidy =
        stored.passwords[0].name == QStringLiteral("github") ? stored.passwords[1] : stored.passwords[0];
    EXPECT_EQ(untidy.name.toUtf8(), QByteArray("Git\"Hub\xc3\xa9 / \xf0\x9f\x98\x80"));
}

TEST_F(VaultExportReadingTest, AOneKindFileImportsItsItemsThroughEveryDoor)
{
    const struct {
        const char* itemType;
        VaultItemType type;
        QByteArray items;
        int count;
    } kinds[] = {
        {"password", VaultItemType::password, kPasswords, 2},
        {"apiKey", VaultItemType::apiKey, kAPIKeys, 1},
        {"certificate", VaultItemType::certificate, kCertificates, 2},
        {"secureNote", VaultItemType::secureNote, kNotes, 1},
        {"sshKey", VaultItemType::sshKey, kSSHKeys, 2},
    };
    for (const auto& kind : kinds) {
        const QByteArray file = oneKindFile(kind.itemType, kind.items);
        EXPECT_EQ(repository->detectImportPayloadKind(file), VaultImportPayloadKind{kind.type}) << kind.itemType;
        EXPECT_EQ(repository->previewKindImport(kind.type, file), (VaultImportPreview{kind.count, 0})) << kind.itemType;
        EXPECT_EQ(repository->importItemsOfKind(kind.type, file, VaultImportConflictPolicy::keepExisting), kind.count)
            << kind.itemType;
        EXPECT_EQ(repository->previewImport(file), (VaultImportPreview{kind.count, kind.count})) << kind.itemType;
        EXPECT_EQ(repository->importData(file, VaultImportConflictPolicy::keepExisting), 0) << kind.itemType;
    }
    const VaultFullItemSnapshot stored = makeRepository()->loadFullItemSnapshot();
    EXPECT_EQ(byId(stored.passwords), (QList<PasswordItem>{expectedGithub(), expectedUntidy()}));
    EXPECT_EQ(byId(stored.certificates), expectedCertificates());
    EXPECT_EQ(byId(stored.sshKeys), expectedSSHKeys());
}

// Forms the exporter never writes that the import has always taken: a repeated key keeps its
// last value (null too), Base64 without padding or with stray bits reads as the bytes, a byte-order mark and
// a raw control character in a text are let through.
TEST_F(VaultExportReadingTest, TheFormsTheExporterNeverWritesImportAsTheyAlwaysHave)
{
    const QByteArray one = R"({"id": "66666666-2222-4333-8444-555555555555", "name": "first", "username": "u",
        "password": "cHcA/w==", "createdAt": "2025-03-14T10:00:00Z", "modifiedAt": "2025-03-14T10:00:00Z"})";
    const auto file = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray item = one;
        if (!from.isEmpty())
            item.replace(from, to);
        return oneKindFile("password", "[" + item + "]");
    };
    const struct {
        const char* name;
        QByteArray file;
        QString expectedName;
        QByteArray expectedPassword;
        std::optional<QString> expectedWebsite = std::nullopt;
    } rows[] = {
        {"repeated name", file("\"username\"", "\"name\": \"second\", \"username\""), QStringLiteral("second"),
         QByteArray("pw\x00\xff", 4)},
        {"repeated website, null last", file("\"username\"", "\"website\": \"w\", \"website\": null, \"username\""),
         QStringLiteral("first"), QByteArray("pw\x00\xff", 4)},
        {"repeated website, text last", file("\"username\"", "\"website\": null, \"website\": \"w\", \"username\""),
         QStringLiteral("first"), QByteArray("pw\x00\xff", 4), QStringLiteral("w")},
        {"no padding", file("cHcA/w==", "cHcA/w"), QStringLiteral("first"), QByteArray("pw\x00\xff", 4)},
        {"stray bits", file("cHcA/w==", "cHcA/x=="), QStringLiteral("first"), QByteArray("pw\x00\xff", 4)},
        {"escaped Base64", file("cHcA/w==", "cHcA\\/w=="), QStringLiteral("first"), QByteArray("pw\x00\xff", 4)},
        {"byte-order mark", "\xef\xbb\xbf" + file("", ""), QStringLiteral("first"), QByteArray("pw\x00\xff", 4)},
        {"raw tab", file("first", "fi\trst"), QStringLiteral("fi\trst"), QByteArray("pw\x00\xff", 4)},
        {"repeated header", file("", "").replace("\"version\": 1", "\"version\": 2, \"version\": 1"),
         QStringLiteral("first"), QByteArray("pw\x00\xff", 4)},
    };
    // Each row's item has the same id and overwrites the last one's.
    for (const auto& row : rows) {
        EXPECT_EQ(repository->importData(row.file, VaultImportConflictPolicy::overwriteExisting), 1) << row.name;
        ASSERT_EQ(repository->passwords().size(), 1) << row.name;
        EXPECT_EQ(repository->passwords().front().name, row.expectedName) << row.name;
        EXPECT_EQ(repository->passwords().front().website, row.expectedWebsite) << row.name;
        EXPECT_EQ(repository->loadPassword(repository->passwords().front()).password, row.expectedPassword) << row.name;
    }
}

TEST_F(VaultExportReadingTest, MalformedFilesFailWithTheImportsTextsAndStoreNothing)
{
    const QByteArray good = oneKindFile("password", kPasswords);
    const QByteArray all = allKindsFile();
    const auto edited = [](QByteArray file, const QByteArray& from, const QByteArray& to) {
        EXPECT_TRUE(file.contains(from)) << from.constData();
        return file.replace(from, to);
    };
    const QString invalid = QStringLiteral("Invalid JSON format");
    const QByteArray numberName = edited(good, "\"name\": \"github\"", "\"name\": 5");
    const struct {
        const char* name;
        QByteArray file;
        QString message;
    } rows[] = {
        {"empty", "", invalid},
        {"truncated in an item", good.left(good.indexOf("\"password\"") + 14), invalid},
        {"truncated after the items", good.left(good.size() - 2), invalid},
        {"not JSON", "kestrow.vault.export", invalid},
        {"trailing text", good + " {}", invalid},
        {"an array", "[" + good + "]", invalid},
        {"invalid UTF-8", edited(good, "build-01", "build-\xff"), invalid},
        {"a name that is a number", numberName, invalid},
        {"a null name", edited(good, "\"name\": \"github\"", "\"name\": null"), invalid},
        {"no username", edited(good, "\"username\": \"github@example.org\",", ""), invalid},
        {"a password that is not Base64", edited(good, "cHcA/w==", "cHcA*w=="), invalid},
        {"a password that is an array", edited(good, "\"cHcA/w==\"", "[]"), invalid},
        {"a flag that is a text", edited(good, "\"isFavorite\": true", "\"isFavorite\": \"yes\""), invalid},
        {"a day that does not exist", edited(good, "2025-03-02T00:00:00Z", "2025-02-30T00:00:00Z"), invalid},
        {"an id that is not one", edited(good, "11111111-2222-4333-8444-55555555555a", "not-a-uuid"), invalid},
        {"tags that are not texts", edited(good, "\" prod \"", "7"), invalid},
        {"items that are an object", edited(good, "\"items\": [", "\"items\": {\"a\": ["), invalid},
        {"an item that is a number", edited(good, "\"items\": [", "\"items\": [5, "), invalid},
        {"a version in quotes", edited(good, "\"version\": 1", "\"version\": \"1\""), invalid},
        {"a format that is a number", edited(good, "\"kestrow.vault.export\"", "7"), invalid},
        {"an item type no kind has", edited(good, "\"itemType\": \"password\"", "\"itemType\": \"Password\""), invalid},
        {"a version to come", edited(good, "\"version\": 1", "\"version\": 2"),
         QStringLiteral("Unsupported vault export version: 2")},
        {"a fractional version", edited(good, "\"version\": 1", "\"version\": 1.5"), invalid},
        {"another format", edited(good, "\"kestrow.vault.export\"", "\"kestrow.vault.exports\""),
         QStringLiteral("Unsupported vault export format")},
        {"an SSH key type no key has", edited(all, "\"rsa4096\"", "\"dsa\""), invalid},
        {"API keys that are null", edited(all, "\"apiKeys\": [", "\"apiKeys\": null, \"x\": ["), invalid},
        {"no notes", edited(all, "\"secureNotes\"", "\"secureNote\""), invalid},
        {"deeply nested",
         edited(good, "\"isPinned\": true", "\"isPinned\": " + QByteArray(5000, '[') + QByteArray(5000, ']')), invalid},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(errorOf([&] { repository->importData(row.file, VaultImportConflictPolicy::keepExisting); }),
                  row.message)
            << row.name;
        EXPECT_EQ(errorOf([&] { repository->previewImport(row.file); }), row.message) << row.name;
        EXPECT_EQ(storedCount(), 0) << row.name;
    }
    // Read as one kind, the same files give the same texts, and a file of another kind its own.
    EXPECT_EQ(errorOf([&] {
                  repository->importItemsOfKind(VaultItemType::password, numberName,
                                                VaultImportConflictPolicy::keepExisting);
              }),
              invalid);
    EXPECT_EQ(errorOf([&] {
                  repository->importItemsOfKind(VaultItemType::sshKey, good, VaultImportConflictPolicy::keepExisting);
              }),
              QStringLiteral("Selected type SSH Keys does not match file type Passwords"));
    EXPECT_EQ(errorOf([&] { repository->importAllItems(good, VaultImportConflictPolicy::keepExisting); }), invalid);
    EXPECT_EQ(storedCount(), 0);
}

} // namespace
} // namespace kestrow::testing
