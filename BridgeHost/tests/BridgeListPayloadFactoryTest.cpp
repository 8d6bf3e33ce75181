// The list payloads built from live metadata, pinned to their JSON, and the texts of a failed
// load.
#include "BridgeHost/requests/list/BridgeListPayloadFactory.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "FakeVaultRepository.h"
#include "bridge/BridgeCoder.h"
#include "core/JsonDates.h"
#include "platform/MemoryKeychain.h"

#include <gtest/gtest.h>

using namespace kestrow;
using kestrow::testing::FakeVaultRepository;
namespace Factory = kestrow::BridgeListPayloadFactory;

namespace {

// Reads a fixed point in time from its JSON text. The decoded value is dereferenced without a
// check, so pass only text that json::decodeDate can read.
QDateTime at(const char* text)
{
    return *json::decodeDate(QString::fromLatin1(text));
}

// The last two digits tell the records apart: A1 to A3 are passwords, and B1, C1, D1 and E1 stand
// for one record of each other kind. An id that lands in the wrong list can then be recognised
// from the failure text alone.
const QUuid kPasswordA = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000A1"));
const QUuid kPasswordB = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000A2"));
const QUuid kPasswordC = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000A3"));
const QUuid kKey = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000B1"));
const QUuid kCertificate = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000C1"));
const QUuid kNote = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000D1"));
const QUuid kSSH = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000E1"));

// Sets only the fields that all the passwords share. Optional fields stay empty here, so vault()
// can fill them for one record and leave the others bare.
PasswordMetadata passwordRecord(const QUuid& id, const QString& name)
{
    PasswordMetadata record;
    record.id = id;
    record.name = name;
    record.username = QStringLiteral("ops");
    // A marker text: the expected JSON has no such key, so copying notes into a summary would fail
    // the comparison.
    record.notes = QStringLiteral("never listed");
    record.createdAt = at("2026-01-02T03:04:05Z");
    record.modifiedAt = at("2026-02-03T04:05:06Z");
    record.isCliEnabled = false;
    // Written untidily on purpose. The blank before "prod" and the lower-case "all" must be gone
    // by the time the record is JSON, where the two read ["All","prod"].
    record.environments = {QStringLiteral(" prod"), QStringLiteral("all")};
    return record;
}

// Builds the repository that the payload tests read. Only the first password carries a website,
// folder, expiry and scrape details. The other kinds have modification times one second apart (01
// for the API key, then 02, 03 and 04), so a time taken from the wrong record shows.
FakeVaultRepository vault()
{
    FakeVaultRepository repository;
    PasswordMetadata a = passwordRecord(kPasswordA, QStringLiteral("db"));
    a.website = QStringLiteral("https://db.example");
    // The leading blank and the trailing slash are expected back unchanged: unlike the environment
    // tags, the folder path is listed just as it is stored.
    a.folderPath = QStringLiteral(" Work/");
    a.expiresAt = at("2026-12-31T00:00:00Z");
    a.scrapeMachineName = QStringLiteral("laptop");
    a.scrapeMachineId = QStringLiteral("m-1");
    a.isScraped = true;
    // Has no counterpart in the expected JSON, which pins that this setting stays out of the
    // summary.
    a.autoDestroyOnExpiry = true;
    // The order matters: the tests read the payload by position and also check the order in which
    // secrets are asked for.
    repository.passwordList = {a, passwordRecord(kPasswordB, QStringLiteral("b")),
                               passwordRecord(kPasswordC, QStringLiteral("c"))};
    APIKeyMetadata key;
    key.id = kKey;
    key.name = QStringLiteral("stripe");
    key.createdAt = at("2026-01-01T00:00:00Z");
    key.modifiedAt = at("2026-01-01T00:00:01Z");
    repository.apiKeyList = {key};
    CertificateMetadata certificate;
    certificate.id = kCertificate;
    certificate.name = QStringLiteral("tls");
    certificate.issuer = QStringLiteral("CN=CA");
    certificate.expirationDate = at("2027-01-01T00:00:00Z");
    // Another marker that must not turn up in the JSON.
    certificate.notes = QStringLiteral("dropped");
    certificate.createdAt = at("2026-01-01T00:00:00Z");
    certificate.modifiedAt = at("2026-01-01T00:00:02Z");
    repository.certificateList = {certificate};
    SecureNoteMetadata note;
    note.id = kNote;
    note.title = QStringLiteral("Runbook");
    note.createdAt = at("2026-01-01T00:00:00Z");
    note.modifiedAt = at("2026-01-01T00:00:03Z");
    repository.noteList = {note};
    SSHKeyMetadata ssh;
    ssh.id = kSSH;
    ssh.name = QStringLiteral("deploy");
    ssh.publicKey = QStringLiteral("ssh-ed25519 AAAA");
    ssh.comment = QStringLiteral("me@host");
    ssh.fingerprint = QStringLiteral("SHA256:x");
    ssh.boundHosts = {QStringLiteral("github.com")};
    ssh.createdAt = at("2026-01-01T00:00:00Z");
    ssh.modifiedAt = at("2026-01-01T00:00:04Z");
    repository.sshKeyList = {ssh};
    return repository;
}

// Takes a record of whichever payload type BridgeCoder can encode. The expected texts in this file
// list their keys in alphabetical order and have no key for an absent value, for example no
// folderPath for the certificate.
QByteArray jsonOf(const auto& record)
{
    return BridgeCoder::encode(record);
}

// Comparing the whole JSON text, rather than field by field, makes the test fail when a field is
// added as well as when one is lost or renamed.
TEST(BridgeListPayloadFactoryTest, SummariesCarryTheMetadataFieldsAndNoMore)
{
    const FakeVaultRepository repository = vault();
    const BridgeListPayload payload = Factory::makeVaultPayload(repository);
    ASSERT_EQ(payload.passwords.size(), 3);
    // The record's modifiedAt appears as updatedAt. There is no hasSecret key, since this payload
    // is built from the repository alone and the value stays empty.
    EXPECT_EQ(
        jsonOf(payload.passwords[0]),
        QByteArray(
            R"({"createdAt":"2026-01-02T03:04:05Z","environments":["All","prod"],"expiresAt":"2026-12-31T00:00:00Z",)"
            R"("folderPath":" Work/","id":"00000000-0000-0000-0000-0000000000A1","isCliEnabled":false,)"
            R"("isFavorite":false,"isScraped":true,"name":"db","scrapeMachineId":"m-1",)"
            R"("scrapeMachineName":"laptop","updatedAt":"2026-02-03T04:05:06Z","username":"ops",)"
            R"("website":"https://db.example"})"));
    // vault() does not set the flags of the certificate, so these are the defaults coming through:
    // enabled for the CLI, not a favourite, not scraped, and an empty environment list.
    EXPECT_EQ(
        jsonOf(payload.certificates[0]),
        QByteArray(R"({"createdAt":"2026-01-01T00:00:00Z","environments":[],"expirationDate":"2027-01-01T00:00:00Z",)"
                   R"("id":"00000000-0000-0000-0000-0000000000C1","isCliEnabled":true,"isFavorite":false,)"
                   R"("isScraped":false,"issuer":"CN=CA","name":"tls","updatedAt":"2026-01-01T00:00:02Z"})"));
    EXPECT_EQ(payload.notes[0].updatedAt, at("2026-01-01T00:00:03Z"));
    EXPECT_EQ(payload.sshKeys[0].boundHosts, QStringList{QStringLiteral("github.com")});
    // Not set in vault() either, so this pins the policy a key has when none was chosen.
    EXPECT_EQ(payload.sshKeys[0].approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    // No value means that nobody looked for the secret, which is not the same answer as false.
    EXPECT_EQ(payload.apiKeys[0].hasSecret, std::nullopt);
    // Accounts do not come from the repository. The caller converts them and hands them to
    // makePayload, as the next test does.
    EXPECT_TRUE(payload.accounts.isEmpty());
}

// Gives makePayload one callback for passwords and one for API keys, and covers what a lookup can
// do: answer true, answer false, have no answer, or throw.
TEST(BridgeListPayloadFactoryTest, FullPayloadAsksTheKeychainForEachSecret)
{
    const FakeVaultRepository repository = vault();
    AccountMetadata accountRecord;
    accountRecord.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000F1"));
    accountRecord.issuer = QStringLiteral("GitHub");
    accountRecord.label = QStringLiteral("me");
    // A marker again: the account's JSON below has no folder.
    accountRecord.folderPath = QStringLiteral("never listed");
    accountRecord.createdAt = at("2026-01-01T00:00:00Z");
    // An account's updatedAt is expected to be this time of last use, 2026-03-01, and not its
    // creation time.
    accountRecord.lastUsed = at("2026-03-01T00:00:00Z");
    accountRecord.isCliEnabled = false;
    const BridgeAccount account = Factory::account(accountRecord);
    EXPECT_EQ(jsonOf(account),
              QByteArray(R"({"createdAt":"2026-01-01T00:00:00Z","id":"00000000-0000-0000-0000-0000000000F1",)"
                         R"("isCliEnabled":false,"isFavorite":false,"isScraped":false,"issuer":"GitHub","label":"me",)"
                         R"("updatedAt":"2026-03-01T00:00:00Z"})"));

    // Shared by both callbacks, so it records the order across the two kinds and not just within
    // each of them.
    QList<QUuid> asked;
    const auto passwords = [&](const QUuid& id) -> std::optional<bool> {
        asked.append(id);
        if (id == kPasswordA)
            return true;
        if (id == kPasswordB)
            return false;
        // A lookup that throws must not end the listing. The third password ends up with no
        // hasSecret value, and the API key after it is still asked for.
        throw KeychainError::unknown(errSecInteractionNotAllowed);
    };
    const auto keys = [&](const QUuid& id) -> std::optional<bool> {
        asked.append(id);
        return std::nullopt;
    };
    const BridgeListPayload payload = Factory::makePayload({account}, repository, passwords, keys);
    // One call for each password in list order, then the API key. Certificates, notes and SSH keys
    // have no callback, so their ids must not appear here.
    EXPECT_EQ(asked, (QList<QUuid>{kPasswordA, kPasswordB, kPasswordC, kKey}));
    EXPECT_EQ(payload.accounts, QList<BridgeAccount>{account});
    EXPECT_EQ(payload.passwords[0].hasSecret, true);
    EXPECT_EQ(payload.passwords[1].hasSecret, false);
    // The item whose lookup threw stays in the list with its secret unknown. Reporting false would
    // claim that the secret is absent.
    EXPECT_EQ(payload.passwords[2].hasSecret, std::nullopt);
    EXPECT_EQ(payload.apiKeys[0].hasSecret, std::nullopt);
    // Items not enabled for the CLI are in every factory result.
    EXPECT_FALSE(payload.passwords[1].isCliEnabled);
    EXPECT_EQ(payload.certificates.size(), 1);
    EXPECT_EQ(payload.notes.size(), 1);
    EXPECT_EQ(payload.sshKeys.size(), 1);
}

// Loads once with a working keychain, to show that the setup is sound, and then again with one
// store failing. The second call must throw instead of returning a list without certificates.
TEST(BridgeListPayloadFactoryTest, AppPayloadFailsWithTheFirstStoreThatFails)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    auto blobs = std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    VaultMetadataStore store(blobs);
    // Saved before the fault is put in, so the password list has real content and loads on its
    // own.
    store.savePasswords({passwordRecord(kPasswordA, QStringLiteral("db"))});
    EXPECT_EQ(Factory::makeAppPayload(store).passwords.size(), 1);

    // The condition picks out reads of the certificate list by account name. Reads for the other
    // lists go on as before, so the error can only come from the certificates.
    keychain->injectFault(MemoryKeychain::Fault{KeychainOperation::copyMatching,
                                                [](const KeychainQuery& query) {
                                                    return query.account ==
                                                           QString::fromLatin1(VaultMetadataStore::kCertificatesKey);
                                                },
                                                errSecIO, -1});
    try {
        Factory::makeAppPayload(store);
        FAIL() << "a failed certificate load was not passed on";
    } catch (const Error& error) {
        // The mapper takes the exception as a pointer and so still sees its real type, although
        // the handler names only the base class. std::current_exception() has to be called inside
        // the handler, as it gives null outside one.
        const auto [code, message] = BridgeListFailureMapper::message(std::current_exception());
        EXPECT_EQ(code, BridgeErrorCode::appUnavailable);
        EXPECT_FALSE(message.isEmpty());
    }
}

// Pins the text a user reads for each kind of failed load. Failures with advice of their own get a
// full sentence, and the rest get "Failed to list items: " followed by the error's own text.
TEST(BridgeListPayloadFactoryTest, FailureTexts)
{
    struct Row {
        const char* name;
        std::exception_ptr error;
        QString message;
    };
    // The status -25308 appears under two error types and must give the same advice from both. The
    // last three rows show the general prefix, including a KeychainError status that has no
    // sentence of its own.
    const Row rows[] = {
        {"decode failure", std::make_exception_ptr(MetadataLoadError::decodeFailed(QStringLiteral("bad list at 3"))),
         QStringLiteral("Kestrow could not decode keychain metadata: bad list at 3")},
        {"keychain unavailable", std::make_exception_ptr(MetadataLoadError::keychainUnavailable(-25308)),
         QStringLiteral("The vault's master key could not be read: unlock your login keyring and try again.")},
        {"interaction not allowed", std::make_exception_ptr(KeychainError::unknown(-25308)),
         QStringLiteral("The vault's master key could not be read: unlock your login keyring and try again.")},
        {"missing entitlement", std::make_exception_ptr(KeychainError::unknown(-34018)),
         QStringLiteral("This program is not allowed to use the vault's keychain: run the Kestrow installed for this "
                        "user.")},
        {"authentication failed", std::make_exception_ptr(KeychainError::unknown(-25293)),
         QStringLiteral("The vault's master key does not open its keychain: the key in your login keyring or key "
                        "file belongs to another vault, or the key file is not private to you.")},
        {"cancelled", std::make_exception_ptr(KeychainError::unknown(-128)),
         QStringLiteral("The keychain request was cancelled.")},
        {"another status", std::make_exception_ptr(KeychainError::unknown(-25300)),
         QStringLiteral("Failed to list items: The vault's keychain does not hold this item.")},
        {"item not found", std::make_exception_ptr(KeychainError::itemNotFound()),
         QStringLiteral("Failed to list items: Keychain item not found")},
        {"other error", std::make_exception_ptr(Error(QStringLiteral("disk on fire"))),
         QStringLiteral("Failed to list items: disk on fire")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [code, message] = BridgeListFailureMapper::message(row.error);
        // The code is the same for every row, so only the message tells one failure from another.
        EXPECT_EQ(code, BridgeErrorCode::appUnavailable);
        EXPECT_EQ(message, row.message);
    }
}

} // namespace
