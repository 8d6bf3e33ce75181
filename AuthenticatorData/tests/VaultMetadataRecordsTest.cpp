// The five metadata records and the tombstones: their JSON form with its defaults, their
// conversions to and from full items, and their equality.
#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"

#include "core/JsonDecoding.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Qt returns a null document for text that is not valid JSON, and its object is empty. A typing
// slip in a literal therefore shows up as missing keys and not as a syntax error.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Holds five keys and no optional ones. The last brace closes the whole object, which the flag
// test below relies on when it adds a key.
const char* kMinimalPassword = R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","name":"Mail","username":"",
    "createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-01-31T09:30:00Z"})";

TEST(PasswordMetadataTest, AMinimalRecordReadsWithItsDefaults)
{
    const PasswordMetadata record = PasswordMetadata::fromJson(parse(kMinimalPassword));
    // The stored id is in lower case and this one in upper case; they are equal because a QUuid
    // holds the value and not its spelling.
    EXPECT_EQ(record.id, QUuid::fromString(QStringLiteral("6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B")));
    EXPECT_EQ(record.username, "") << "an empty string is a value";
    // Each of these is an optional that must hold no value at all. An optional holding an empty
    // string would count as present and fail the check.
    EXPECT_FALSE(record.website || record.notes || record.folderPath || record.scrapeMachineName ||
                 record.scrapeMachineId || record.expiresAt);
    EXPECT_FALSE(record.isFavorite);
    // The only one of the four flags that is true when its key is missing, so it cannot share a
    // common false default with the others.
    EXPECT_TRUE(record.isCliEnabled);
    EXPECT_FALSE(record.isScraped);
    EXPECT_FALSE(record.autoDestroyOnExpiry);
    EXPECT_TRUE(record.environments.isEmpty());
}

TEST(PasswordMetadataTest, FlagsAndExpiryReadAsStoredOrByTheirRule)
{
    // An explicit flag is taken as stored. Without autoDestroyOnExpiry, the value follows the
    // expiry: true when there is a date, false when the expiry is missing or null. A null
    // isCliEnabled counts as missing and so gives true.
    const struct {
        const char* name;
        const char* extra;
        bool cliEnabled;
        bool autoDestroy;
    } cases[] = {
        {"isCliEnabled false stays false", R"("isCliEnabled":false)", false, false},
        {"isCliEnabled null is true", R"("isCliEnabled":null)", true, false},
        {"an expiry without the flag destroys itself", R"("expiresAt":"2026-01-01T00:00:00Z")", true, true},
        {"an expiry with the flag false does not", R"("expiresAt":"2026-01-01T00:00:00Z","autoDestroyOnExpiry":false)",
         true, false},
        {"a null expiry without the flag does not", R"("expiresAt":null)", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray json(kMinimalPassword);
        // Places a comma and the extra text before the closing brace, so {...,"modifiedAt":"..."}
        // becomes {...,"modifiedAt":"...","isCliEnabled":false}. The extra text must therefore be
        // bare key and value pairs without a leading comma.
        json.insert(json.lastIndexOf('}'), QByteArray(",") + c.extra);
        const PasswordMetadata record = PasswordMetadata::fromJson(QJsonDocument::fromJson(json).object());
        EXPECT_EQ(record.isCliEnabled, c.cliEnabled);
        EXPECT_EQ(record.autoDestroyOnExpiry, c.autoDestroy);
    }
}

TEST(PasswordMetadataTest, BadRecordsFailToDecode)
{
    // Each record has exactly one fault and is otherwise complete, so a failure to throw points at
    // one rule. When adding a case, keep the other keys valid, or the error may come from the
    // wrong one. Null is refused for the username although an empty string is accepted.
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"missing name",
         R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","username":"","createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-01-31T09:30:00Z"})"},
        {"null username",
         R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","name":"a","username":null,"createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-01-31T09:30:00Z"})"},
        {"bad uuid",
         R"({"id":"nope","name":"a","username":"","createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-01-31T09:30:00Z"})"},
        {"bad date",
         R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","name":"a","username":"","createdAt":"yesterday","modifiedAt":"2025-01-31T09:30:00Z"})"},
        {"wrong type",
         R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","name":5,"username":"","createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-01-31T09:30:00Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(PasswordMetadata::fromJson(parse(c.json)), JsonDecodingError);
    }
}

TEST(PasswordMetadataTest, WritesNoKeyForAbsentOptionalsDropsFractionsAndNormalisesTags)
{
    // The times carry 250 and 750 milliseconds. The second one tells cutting off from rounding,
    // since rounding would give the next second.
    PasswordMetadata record =
        PasswordMetadata::make({.id = QUuid::createUuid(),
                                .name = "Mail",
                                .username = "me",
                                .createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC),
                                .modifiedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'750, Qt::UTC),
                                .environments = {" prod ", "Prod", "all", "", "dev"}});
    // Already make tidies the tags: " prod " is trimmed, "Prod" is then a repeat that differs only
    // in case and the first spelling stays, "all" becomes "All", the empty tag is dropped, and the
    // rest is sorted.
    EXPECT_EQ(record.environments, (QStringList{"All", "dev", "prod"}));

    const QJsonObject json = record.toJson();
    // An absent optional leaves its key out altogether; a key with a null value would fail here.
    for (const char* key : {"website", "notes", "folderPath", "scrapeMachineName", "scrapeMachineId", "expiresAt"})
        EXPECT_FALSE(json.contains(key)) << key;
    // 1,700,000,000.750 seconds is written as 22:13:20, so the fraction is cut off and not rounded
    // up to 21.
    EXPECT_EQ(json.value("modifiedAt").toString(), "2023-11-14T22:13:20Z");
    // Ids are written in upper case, although reading accepts either case.
    EXPECT_EQ(json.value("id").toString(), json.value("id").toString().toUpper());
    EXPECT_TRUE(json.value("isCliEnabled").toBool());

    // Puts untidy tags straight into the JSON to show that reading normalises them as well,
    // whatever wrote the data. The additional password key has no place in the record and must not
    // make decoding fail.
    QJsonObject messy = json;
    messy.insert("environments", QJsonArray{" b", "A", "a"});
    messy.insert("password", "never read");
    const PasswordMetadata read = PasswordMetadata::fromJson(messy);
    EXPECT_EQ(read.environments, (QStringList{"A", "b"}));
    // The record held 750 milliseconds beyond this time. A write and a read lose them, so a time
    // with a fraction does not come back unchanged.
    EXPECT_EQ(read.modifiedAt, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    EXPECT_EQ(read.toJson().value("environments").toArray(), (QJsonArray{"A", "b"}));
}

TEST(PasswordMetadataTest, MakeItemCopiesEveryFieldAndInitFromItemDropsOnlyTheSecret)
{
    // Every field is set, and the texts and the times all differ from one another, so a field that
    // is dropped, or a text or time copied into the wrong place, breaks the equality below.
    const PasswordMetadata record = PasswordMetadata::make({.id = QUuid::createUuid(),
                                                            .name = "n",
                                                            .username = "u",
                                                            .website = "w",
                                                            .notes = "x",
                                                            .folderPath = "Work",
                                                            .createdAt = QDateTime::fromSecsSinceEpoch(1, Qt::UTC),
                                                            .modifiedAt = QDateTime::fromSecsSinceEpoch(2, Qt::UTC),
                                                            .isFavorite = true,
                                                            .isCliEnabled = false,
                                                            .isScraped = true,
                                                            .scrapeMachineName = "m",
                                                            .scrapeMachineId = "i",
                                                            .expiresAt = QDateTime::fromSecsSinceEpoch(3, Qt::UTC),
                                                            .autoDestroyOnExpiry = true,
                                                            .environments = {"a"}});
    // The secret is passed in separately because the record has no field for it. Going back from
    // the item drops it again, and the result must equal the starting record.
    const PasswordItem item = record.makeItem("secret");
    EXPECT_EQ(item.password, "secret");
    EXPECT_EQ(PasswordMetadata::initFromItem(item), record);

    // Equality respects case: n and N are different names, unlike in the tags, where case is
    // ignored.
    PasswordMetadata renamed = record;
    renamed.name = "N";
    EXPECT_FALSE(renamed == record);
    // One text spells the accented letter as e plus a combining accent, the other as a single
    // character. Their code units differ, so a plain QString comparison would call them unequal;
    // the record's equality has to compare them in a normalised form.
    PasswordMetadata decomposed = record;
    decomposed.notes = QString::fromUtf8("Cafe\u0301");
    PasswordMetadata composed = record;
    composed.notes = QString::fromUtf8("Caf\u00e9");
    EXPECT_EQ(decomposed, composed) << "canonically equivalent texts are equal";
}

TEST(OtherMetadataTest, EachKindRoundTripsThroughJson)
{
    // A whole second, because the JSON form keeps no fractions and a finer time could fail the
    // round trip.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // An expiry together with a false flag is the telling pair: in a password record, a missing
    // flag beside an expiry reads as true. The explicit false must survive the round trip.
    const APIKeyMetadata apiKey = APIKeyMetadata::make({.id = QUuid::createUuid(),
                                                        .name = "k",
                                                        .website = "w",
                                                        .createdAt = t,
                                                        .modifiedAt = t,
                                                        .expiresAt = t,
                                                        .autoDestroyOnExpiry = false});
    EXPECT_EQ(APIKeyMetadata::fromJson(apiKey.toJson()), apiKey);
    EXPECT_EQ(apiKey.makeItem("key").key, "key");

    const CertificateMetadata certificate = CertificateMetadata::make(
        {.id = QUuid::createUuid(), .name = "c", .expirationDate = t, .issuer = "CA", .createdAt = t, .modifiedAt = t});
    EXPECT_EQ(CertificateMetadata::fromJson(certificate.toJson()), certificate);

    const SecureNoteMetadata note =
        SecureNoteMetadata::make({.id = QUuid::createUuid(), .title = "t", .createdAt = t, .modifiedAt = t});
    // Adds a key that the record does not keep. Decoding must ignore it and still give an equal
    // note.
    QJsonObject noteJson = note.toJson();
    noteJson.insert("content", "a note's text is not metadata");
    EXPECT_EQ(SecureNoteMetadata::fromJson(noteJson), note);
    // A note is labelled by its title, so code that handles all kinds alike cannot count on a name
    // key.
    EXPECT_FALSE(note.toJson().contains("name"));

    // The key type and the approval policy both differ from the defaults tested below, so a value
    // lost on the way would come back as the default and break the equality.
    const SSHKeyMetadata key = SSHKeyMetadata::make({.id = QUuid::createUuid(),
                                                     .name = "k",
                                                     .publicKey = "ssh-ed25519 AAAA",
                                                     .comment = "",
                                                     .fingerprint = "SHA256:x",
                                                     .createdAt = t,
                                                     .modifiedAt = t,
                                                     .keyType = SSHKeyType::rsa4096,
                                                     .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                                                     .boundHosts = {" github.com", "github.com"}});
    EXPECT_EQ(SSHKeyMetadata::fromJson(key.toJson()), key);
    // Unlike environment tags, hosts are neither trimmed nor stripped of repeats: the leading
    // space and both entries remain. Running them through the tag rules would leave one entry.
    EXPECT_EQ(SSHKeyMetadata::fromJson(key.toJson()).boundHosts, (QStringList{" github.com", "github.com"}))
        << "bound hosts are stored without change";
}

TEST(SSHKeyMetadataTest, DefaultsAndRequiredKeys)
{
    // Leaves out keyType, approvalPolicy and boundHosts, the keys whose defaults are checked next.
    // The comment is present because it is required, even though it may be empty.
    QJsonObject json = parse(R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","name":"k","publicKey":"p",
        "comment":"c","fingerprint":"f","createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-01-31T09:30:00Z"})");
    const SSHKeyMetadata key = SSHKeyMetadata::fromJson(json);
    EXPECT_EQ(key.keyType, SSHKeyType::ed25519);
    EXPECT_EQ(key.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_TRUE(key.boundHosts.isEmpty());

    // A missing key type or policy falls back to a default, but an unknown value is an error and
    // is not replaced by that default. Key type names are matched with case, so "RSA4096" is
    // refused.
    for (const auto& [name, change] : std::vector<std::pair<const char*, std::function<void(QJsonObject&)>>>{
             {"no comment", [](QJsonObject& o) { o.remove("comment"); }},
             {"unknown key type", [](QJsonObject& o) { o.insert("keyType", "RSA4096"); }},
             {"unknown policy", [](QJsonObject& o) { o.insert("approvalPolicy", "never"); }},
         }) {
        SCOPED_TRACE(name);
        // Each change works on its own copy, so one fault does not carry over into the next case.
        QJsonObject broken = json;
        change(broken);
        EXPECT_THROW(SSHKeyMetadata::fromJson(broken), JsonDecodingError);
    }
}

TEST(SSHKeyMetadataTest, InitFromItemKeepsThePublicKeyAsTextAndDropsThePrivateKey)
{
    // The item holds the public key as bytes, the record as text. The bytes ff and fe can never
    // occur in valid UTF-8, so they test what the conversion does with data it cannot decode.
    SSHKeyItem item = SSHKeyItem::make({.id = QUuid::createUuid(),
                                        .name = "k",
                                        .publicKey = QByteArray("ssh-ed25519 \xff\xfe key"),
                                        .privateKey = "PRIVATE",
                                        .comment = "c",
                                        .fingerprint = "f",
                                        .keyType = SSHKeyType::rsa2048,
                                        .boundHosts = {"h"},
                                        .environments = {"prod"}});
    const SSHKeyMetadata record = SSHKeyMetadata::initFromItem(item);
    EXPECT_TRUE(record.publicKey.startsWith("ssh-ed25519 "));
    // Undecodable bytes become the replacement character and the readable text around them stays.
    // The conversion does not fail, but the original bytes cannot be recovered from the record.
    EXPECT_TRUE(record.publicKey.contains(QChar(0xFFFD)));
    EXPECT_EQ(record.keyType, SSHKeyType::rsa2048);
    EXPECT_EQ(record.boundHosts, QStringList{"h"});
    EXPECT_EQ(record.environments, QStringList{"prod"});
    // Searches the whole serialised text and not one key, so the private key would be found under
    // whatever name it had been written.
    EXPECT_FALSE(QJsonDocument(record.toJson()).toJson().contains("PRIVATE"));
}

TEST(VaultDeletionTombstoneTest, WritesBothKeysAndRequiresBoth)
{
    // The time is a whole second, so the JSON form loses nothing and the round trip can be
    // compared exactly.
    const PasswordDeletionTombstone tombstone{QUuid::createUuid(), QDateTime::fromSecsSinceEpoch(60, Qt::UTC)};
    EXPECT_EQ(PasswordDeletionTombstone::fromJson(tombstone.toJson()), tombstone);
    // QJsonObject returns its keys sorted, so this checks which keys exist and not the order in
    // which they were written. It also fails if a further key is added.
    EXPECT_EQ(tombstone.toJson().keys(), (QStringList{"deletedAt", "id"}));
    QJsonObject missing = tombstone.toJson();
    missing.remove("deletedAt");
    // A deletion without its time is refused and not given a default. The merge of tombstones
    // depends on that time to choose between two entries for the same id.
    EXPECT_THROW(PasswordDeletionTombstone::fromJson(missing), JsonDecodingError);
}

} // namespace
