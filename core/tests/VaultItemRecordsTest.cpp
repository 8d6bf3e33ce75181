/*
 * Checks how vault records for passwords, API keys, SSH keys, certificates and notes are read from
 * JSON, compared and written back. Records come either from make, which takes typed fields, or
 * from fromJson, which fills in defaults and throws JsonDecodingError on bad input. The failure
 * tests start from a valid object, change one key and compare the error code. The round trips
 * write a record with toJson, decode it again and expect an equal one, so a field lost on either
 * side shows up.
 */
#include "core/APIKeyItem.h"
#include "core/CertificateItem.h"
#include "core/JsonDecoding.h"
#include "core/PasswordItem.h"
#include "core/SSHKeyItem.h"
#include "core/SecureNoteItem.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;

namespace {

// The same id as in minimalPassword but in upper case, so comparing the two shows that ids are
// written in upper case.
const QString kId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

// The parameter does not hide the json namespace, because a name before :: is looked up only among
// namespaces and types.
QJsonObject parse(const char* json)
{
    return json::parseObject(QByteArray(json));
}

// Whole seconds in UTC, so these times survive the JSON text, which is refused when it has a
// fraction of a second.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// An empty result means that decoding succeeded. Exceptions of other types pass through and fail
// the test.
std::optional<JsonDecodingErrorCode> failureOf(const std::function<void()>& decode)
{
    try {
        decode();
    } catch (const JsonDecodingError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Holds just the keys that a password cannot do without. The username is empty but present, since
// leaving it out is an error. Each call builds a new object, so tests may edit theirs freely.
QJsonObject minimalPassword()
{
    return parse(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"GitHub","username":"",
        "password":"aHVudGVyMg==","createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-02-01T10:00:00Z"})");
}

// Sets every optional field and gives the flags the opposite of their decoding defaults, for
// example isCliEnabled false and autoDestroyOnExpiry false despite an expiry. A key dropped in a
// round trip would bring back the default and break equality. Designated initialisers must follow
// the order in which the fields are declared.
PasswordItem fullPassword()
{
    return PasswordItem::make({
        .id = QUuid::fromString(kId),
        .name = "GitHub",
        .username = "octo",
        .password = "hunter2",
        .website = "https://github.com",
        .notes = "personal",
        .folderPath = "Work/Code",
        .createdAt = at(1738315800),
        .modifiedAt = at(1738404000),
        .isFavorite = true,
        .isCliEnabled = false,
        .isScraped = true,
        .scrapeMachineName = "laptop",
        .scrapeMachineId = "M-1",
        .expiresAt = at(1800000000),
        .autoDestroyOnExpiry = false,
        .environments = {"prod", "dev"},
    });
}

} // namespace

TEST(VaultItemRecordsTest, MinimalPasswordTakesTheDefaults)
{
    const PasswordItem item = PasswordItem::fromJson(minimalPassword());
    // The JSON has the id in lower case, so this also covers the change of case.
    EXPECT_EQ(json::uuidText(item.id), kId);
    EXPECT_EQ(item.password, QByteArray("hunter2"));
    EXPECT_EQ(item.createdAt, at(1738315800));
    EXPECT_FALSE(item.isFavorite);
    EXPECT_TRUE(item.isCliEnabled);
    EXPECT_FALSE(item.isScraped);
    EXPECT_FALSE(item.website || item.notes || item.folderPath || item.scrapeMachineName || item.scrapeMachineId ||
                 item.expiresAt);
    // With no expiry the default is false; the next test covers the other case.
    EXPECT_FALSE(item.autoDestroyOnExpiry);
    EXPECT_TRUE(item.environments.isEmpty());
}

TEST(VaultItemRecordsTest, AutoDestroyDefaultFollowsTheExpiry)
{
    QJsonObject object = minimalPassword();
    object.insert("expiresAt", "2026-01-01T00:00:00Z");
    // The flag is missing from the object, so its default comes from the presence of expiresAt.
    EXPECT_TRUE(PasswordItem::fromJson(object).autoDestroyOnExpiry);
    // API keys follow the same rule.
    EXPECT_TRUE(APIKeyItem::fromJson(QJsonObject{{"id", kId},
                                                 {"name", "k"},
                                                 {"key", "a2V5"},
                                                 {"createdAt", "2025-01-31T09:30:00Z"},
                                                 {"modifiedAt", "2025-01-31T09:30:00Z"},
                                                 {"expiresAt", "2026-01-01T00:00:00Z"}})
                    .autoDestroyOnExpiry);
    // A stored value wins over the expiry, and insert replaces the value already held under that
    // key.
    object.insert("autoDestroyOnExpiry", false);
    EXPECT_FALSE(PasswordItem::fromJson(object).autoDestroyOnExpiry);
    // Null counts as missing, so the default from the expiry applies again.
    object.insert("autoDestroyOnExpiry", QJsonValue::Null);
    EXPECT_TRUE(PasswordItem::fromJson(object).autoDestroyOnExpiry);
}

TEST(VaultItemRecordsTest, NullFlagsAndTagsTakeDefaultsAndTagsAreNormalised)
{
    QJsonObject object = minimalPassword();
    // Null must not be read as false here, because the default for this flag is true.
    object.insert("isCliEnabled", QJsonValue::Null);
    // " prod" and "Prod" merge into the first spelling without its space, "all" becomes "All" and
    // the empty tag is dropped.
    object.insert("environments", QJsonArray{" prod", "Prod", "all", ""});
    // Keys that the record does not know are ignored.
    object.insert("unknownKey", QJsonObject{{"x", 1}});
    const PasswordItem item = PasswordItem::fromJson(object);
    EXPECT_TRUE(item.isCliEnabled);
    EXPECT_EQ(item.environments, (QStringList{"All", "prod"}));
}

TEST(VaultItemRecordsTest, MalformedPasswordsFailToDecode)
{
    struct Row {
        const char* name;
        // Changes one key of an otherwise valid password, so the error can only come from that
        // key.
        std::function<void(QJsonObject&)> edit;
        JsonDecodingErrorCode code;
    };
    // The codes separate four cases: a required key is missing, it is null, the JSON type is
    // wrong, or the type is right but the content cannot be read. A date must be text, so seconds
    // as a number are a type mismatch, and a fraction of a second counts as corrupt. Optional keys
    // may be absent, but a wrong type is still refused, as the website row shows.
    const Row rows[] = {
        {"no id", [](QJsonObject& o) { o.remove("id"); }, JsonDecodingErrorCode::keyNotFound},
        {"null name", [](QJsonObject& o) { o.insert("name", QJsonValue::Null); }, JsonDecodingErrorCode::valueNotFound},
        {"no username", [](QJsonObject& o) { o.remove("username"); }, JsonDecodingErrorCode::keyNotFound},
        {"bad uuid", [](QJsonObject& o) { o.insert("id", "not-a-uuid"); }, JsonDecodingErrorCode::dataCorrupted},
        {"numeric date", [](QJsonObject& o) { o.insert("createdAt", 1738315800); },
         JsonDecodingErrorCode::typeMismatch},
        {"fractional date", [](QJsonObject& o) { o.insert("modifiedAt", "2025-02-01T10:00:00.5Z"); },
         JsonDecodingErrorCode::dataCorrupted},
        {"flag as text", [](QJsonObject& o) { o.insert("isFavorite", "true"); }, JsonDecodingErrorCode::typeMismatch},
        {"website as number", [](QJsonObject& o) { o.insert("website", 3); }, JsonDecodingErrorCode::typeMismatch},
        {"tags as string", [](QJsonObject& o) { o.insert("environments", "prod"); },
         JsonDecodingErrorCode::typeMismatch},
        {"password not base64", [](QJsonObject& o) { o.insert("password", "***"); },
         JsonDecodingErrorCode::dataCorrupted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts afresh for each row, so edits do not add up.
        QJsonObject object = minimalPassword();
        row.edit(object);
        EXPECT_EQ(failureOf([&] { PasswordItem::fromJson(object); }), row.code);
    }
}

TEST(VaultItemRecordsTest, PasswordRoundTripsAndWritesEveryRequiredKey)
{
    const PasswordItem item = fullPassword();
    // The tags went in as prod, dev; make sorted them.
    EXPECT_EQ(item.environments, (QStringList{"dev", "prod"}));
    const QJsonObject object = item.toJson();
    EXPECT_EQ(object.value("id").toString(), kId);
    EXPECT_EQ(object.value("createdAt").toString(), "2025-01-31T09:30:00Z");
    EXPECT_EQ(object.value("password").toString(), "aHVudGVyMg==");
    // One key for each of the 17 fields set in fullPassword; a new field that is written changes
    // this number.
    EXPECT_EQ(object.size(), 17);
    EXPECT_EQ(PasswordItem::fromJson(object), item);

    PasswordItem bare = PasswordItem::fromJson(minimalPassword());
    const QJsonObject written = bare.toJson();
    // Optional fields without a value are left out rather than written as null.
    for (const char* absent : {"website", "notes", "folderPath", "scrapeMachineName", "scrapeMachineId", "expiresAt"})
        EXPECT_FALSE(written.contains(absent)) << absent;
    // Fields with a default are written all the same. A missing key would give an undefined value,
    // which equals neither an empty array nor false.
    EXPECT_EQ(written.value("environments"), QJsonArray());
    EXPECT_EQ(written.value("autoDestroyOnExpiry"), false);
}

TEST(VaultItemRecordsTest, EqualityIsFieldByFieldWithCanonicalTexts)
{
    const PasswordItem a = fullPassword();
    PasswordItem b = a;
    b.name = QString::fromUtf8("GitHub");
    EXPECT_EQ(a, b);

    b.notes = QString::fromUtf8("caf\u00e9");
    PasswordItem c = a;
    c.notes = QString::fromUtf8("cafe\u0301");
    EXPECT_EQ(b, c); // canonically equivalent spellings are equal

    c = a;
    // The new password has the same length and differs in its last byte only.
    c.password = "hunter3";
    EXPECT_NE(a, c);
    c = a;
    // A field without a value differs from one that holds a text.
    c.notes.reset();
    EXPECT_NE(a, c);
    c = a;
    // Fields are open to direct assignment, which bypasses the normalising done by make. Such a
    // record also differs from its own decoded JSON, because fromJson sorts the tags.
    c.environments = {"prod", "dev"}; // assignment stores as given: order now differs
    EXPECT_NE(a, c);
    c = a;
    // Times are compared to the millisecond, finer than the whole seconds used in the JSON dates
    // here.
    c.modifiedAt = c.modifiedAt.addMSecs(1);
    EXPECT_NE(a, c);
}

TEST(VaultItemRecordsTest, MakeNormalisesOnlyTheTags)
{
    const SSHKeyItem key = SSHKeyItem::make({.id = QUuid::createUuid(),
                                             .name = " deploy ",
                                             .publicKey = "ssh-ed25519 AAAA",
                                             .privateKey = "secret",
                                             .boundHosts = {"  github.com  "},
                                             .createdAt = at(0),
                                             .modifiedAt = at(0),
                                             .environments = {"dev", "DEV "}});
    EXPECT_EQ(key.environments, QStringList{"dev"});
    // Names and bound hosts keep their outer spaces, so a caller who wants them trimmed must do it
    // before make.
    EXPECT_EQ(key.boundHosts, QStringList{"  github.com  "});
    EXPECT_EQ(key.name, " deploy ");
}

TEST(VaultItemRecordsTest, SSHKeyDefaultsAndUnknownRawTexts)
{
    // Leaves out keyType, approvalPolicy and boundHosts, which have defaults. The comment is empty
    // but has to be present.
    const QJsonObject minimal = parse(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"deploy",
        "publicKey":"c3FwPUTcUjE1TSj=","privateKey":"cHJpdg==","comment":"","fingerprint":"SHA256:x",
        "createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-01-31T09:30:00Z"})");
    const SSHKeyItem key = SSHKeyItem::fromJson(minimal);
    EXPECT_EQ(key.keyType, SSHKeyType::ed25519);
    EXPECT_EQ(key.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_TRUE(key.boundHosts.isEmpty());
    EXPECT_EQ(SSHKeyItem::fromJson(key.toJson()), key);
    // The default is written out, so the key type is explicit after the first save.
    EXPECT_EQ(key.toJson().value("keyType"), "ed25519");

    struct Row {
        const char* name;
        const char* key;
        // Undefined marks a key to be removed; any other value replaces the one in the object.
        QJsonValue value;
        // Empty when decoding must succeed, as for a null key type, which takes the default.
        std::optional<JsonDecodingErrorCode> code;
    };
    // An unknown key type or policy is an error and does not fall back to the default. A number as
    // key type is reported as corrupt data, not as the type mismatch that flags and tags give.
    const Row rows[] = {
        {"unknown key type", "keyType", "RSA4096", JsonDecodingErrorCode::dataCorrupted},
        {"unknown policy", "approvalPolicy", "AutoApprove", JsonDecodingErrorCode::dataCorrupted},
        {"null key type", "keyType", QJsonValue::Null, std::nullopt},
        {"numeric key type", "keyType", 1, JsonDecodingErrorCode::dataCorrupted},
        {"no comment", "comment", QJsonValue::Undefined, JsonDecodingErrorCode::keyNotFound},
        {"no fingerprint", "fingerprint", QJsonValue::Undefined, JsonDecodingErrorCode::keyNotFound},
        {"hosts not strings", "boundHosts", QJsonArray{1}, JsonDecodingErrorCode::typeMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject object = minimal;
        if (row.value.isUndefined())
            object.remove(row.key);
        else
            object.insert(row.key, row.value);
        EXPECT_EQ(failureOf([&] { SSHKeyItem::fromJson(object); }), row.code);
    }
}

TEST(VaultItemRecordsTest, CertificateAndNoteRoundTrip)
{
    // The explicit length makes this exactly two raw bytes. The issuer and the private key are
    // left out to show that both are optional.
    const CertificateItem certificate = CertificateItem::make({.id = QUuid::createUuid(),
                                                               .name = "api.example.com",
                                                               .certificateData = QByteArray("\x30\x82", 2),
                                                               .expirationDate = at(1900000000),
                                                               .subject = "CN=api",
                                                               .createdAt = at(100),
                                                               .modifiedAt = at(200)});
    const QJsonObject written = certificate.toJson();
    EXPECT_FALSE(written.contains("privateKeyData"));
    EXPECT_FALSE(written.contains("issuer"));
    // 1900000000 seconds after the epoch, written in UTC with whole seconds.
    EXPECT_EQ(written.value("expirationDate"), "2030-03-17T17:46:40Z");
    EXPECT_EQ(CertificateItem::fromJson(written), certificate);

    CertificateItem withKey = certificate;
    // Setting the optional key must affect equality and must survive the JSON, so the record is
    // compared and then decoded again.
    withKey.privateKeyData = QByteArray("key");
    EXPECT_NE(withKey, certificate);
    EXPECT_EQ(CertificateItem::fromJson(withKey.toJson()), withKey);

    const SecureNoteItem note = SecureNoteItem::make({.id = QUuid::createUuid(),
                                                      .title = "Recovery codes",
                                                      .content = "one two",
                                                      .createdAt = at(5),
                                                      .modifiedAt = at(6),
                                                      .isCliEnabled = false,
                                                      .environments = {"ALL"}});
    EXPECT_EQ(note.environments, QStringList{"All"});
    EXPECT_EQ(SecureNoteItem::fromJson(note.toJson()), note);
    // Notes are stored under "title", and that key is required: without it decoding fails below.
    EXPECT_FALSE(note.toJson().contains("name"));
    QJsonObject noTitle = note.toJson();
    noTitle.remove("title");
    EXPECT_EQ(failureOf([&] { SecureNoteItem::fromJson(noTitle); }), JsonDecodingErrorCode::keyNotFound);
}
