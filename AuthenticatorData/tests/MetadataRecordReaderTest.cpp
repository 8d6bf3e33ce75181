// Stored item records read in one pass straight into their records: each kind's record as the
// writer stores it, fixed byte for byte here, reads to the record written out beside it, through
// the reader alone and through a fresh store's first load of its rows; texts the reader leaves
// are decoded the usual way, to the same records, problems and kept elements as before.
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/internal/MetadataListText.h"
#include "AuthenticatorData/internal/MetadataRecordReader.h"

#include "platform/MemoryKeychain.h"

#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Gives a UTC instant on 1 March 2025, so at(1) is the 2025-03-01T01:00:00Z of the texts below and
// at(3) is their expiry. With the zone fixed to UTC the expected records do not depend on the
// machine's time zone.
QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, minute), Qt::UTC);
}

// The first id has no letters, so it reads the same in either case. The second is full of
// upper-case letters, which QUuid by itself would print in lower case, so it is the one that shows
// the case of a stored id coming back unchanged.
const QUuid kFirst = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kSecond = QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));

// Each kind's record with every field set, as the writer stores it, and the same with only what
// it must hold.
const QByteArray kPasswordText =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-01T00:00:00Z","environments":["prod","staging"],)"
    R"("expiresAt":"2025-03-01T03:00:00Z","folderPath":"Work/Team","id":"11111111-2222-4333-8444-555555555555",)"
    R"("isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2025-03-01T01:00:00Z",)"
    "\"name\":\"Mail \\\"work\\\" \xC3\xA9\","
    R"("notes":"line\nnext","scrapeMachineId":"m-1","scrapeMachineName":"box",)"
    R"("username":"dev@example.org","website":"https://mail.example.org"})";
// Absent optionals have no member at all, while the three flags, autoDestroyOnExpiry and the tag
// list are written even at their default values. An empty name is still written, as an empty
// string.
const QByteArray kPasswordMinimalText =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-01T00:00:00Z","environments":[],)"
    R"("id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","isCliEnabled":true,"isFavorite":false,"isScraped":false,)"
    R"("modifiedAt":"2025-03-01T00:00:00Z","name":"","username":""})";
const QByteArray kAPIKeyText =
    R"({"autoDestroyOnExpiry":true,"createdAt":"2025-03-01T00:00:00Z","environments":["prod"],)"
    R"("expiresAt":"2025-03-01T03:00:00Z","folderPath":"CI","id":"11111111-2222-4333-8444-555555555555",)"
    R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2025-03-01T01:00:00Z",)"
    R"("name":"Deploy key","notes":"rotate monthly","website":"https://ci.example.org"})";
// Members stand in sorted order here, as QJsonObject writes them. The reader also takes other
// orders, but this text is compared with what its record writes back, so a member out of place
// would fail the test.
const QByteArray kCertificateText =
    R"({"createdAt":"2025-03-01T00:00:00Z","environments":[],"expirationDate":"2026-03-01T00:00:00Z",)"
    R"("folderPath":"TLS","id":"11111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":true,)"
    R"("isScraped":false,"issuer":"CN=Example CA","modifiedAt":"2025-03-01T01:00:00Z","name":"api.example.org",)"
    R"("notes":"wildcard","subject":"CN=*.example.org"})";
const QByteArray kNoteText =
    R"({"createdAt":"2025-03-01T00:00:00Z","environments":["dev"],"id":"11111111-2222-4333-8444-555555555555",)"
    R"("isCliEnabled":false,"isFavorite":false,"isScraped":false,"modifiedAt":"2025-03-01T01:00:00Z",)"
    "\"title\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}";
const QByteArray kSSHKeyText =
    R"({"approvalPolicy":"alwaysPrompt","boundHosts":["git.example.org","*.example.net"],"comment":"dev@laptop",)"
    R"("createdAt":"2025-03-01T00:00:00Z","environments":[],"fingerprint":"SHA256:abc",)"
    R"("id":"11111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":false,"isScraped":false,)"
    R"("keyType":"rsa4096","modifiedAt":"2025-03-01T01:00:00Z","name":"Deploy","publicKey":"ssh-rsa AAAAB3 dev"})";

// Written by hand and not decoded from the text, so that it is an independent answer. Every field
// is given a value, and the expiry stands beside an explicit false for autoDestroyOnExpiry, which
// must win over the default an expiry brings.
PasswordMetadata passwordRecord()
{
    return {.id = kFirst,
            .name = QStringLiteral("Mail \"work\" ") + QChar(0xE9),
            .username = "dev@example.org",
            .website = QStringLiteral("https://mail.example.org"),
            .notes = QStringLiteral("line\nnext"),
            .folderPath = QStringLiteral("Work/Team"),
            .createdAt = at(0),
            .modifiedAt = at(1),
            .isFavorite = true,
            .isCliEnabled = false,
            .isScraped = true,
            .scrapeMachineName = QStringLiteral("box"),
            .scrapeMachineId = QStringLiteral("m-1"),
            .expiresAt = at(3),
            .autoDestroyOnExpiry = false,
            .environments = {"prod", "staging"}};
}

// The fields left out take the type's defaults, and these must agree with the minimal text:
// isCliEnabled true, the other flags false, no tags and no optionals. A changed default in the
// type shows up here as a mismatch.
PasswordMetadata minimalPasswordRecord()
{
    return {.id = kSecond, .name = "", .username = "", .createdAt = at(0), .modifiedAt = at(0)};
}

// Leaves isFavorite, isCliEnabled and isScraped at their defaults, which the text spells out as
// false, true and false.
APIKeyMetadata apiKeyRecord()
{
    return {.id = kFirst,
            .name = "Deploy key",
            .website = QStringLiteral("https://ci.example.org"),
            .notes = QStringLiteral("rotate monthly"),
            .folderPath = QStringLiteral("CI"),
            .createdAt = at(0),
            .modifiedAt = at(1),
            .expiresAt = at(3),
            .autoDestroyOnExpiry = true,
            .environments = {"prod"}};
}

CertificateMetadata certificateRecord()
{
    return {.id = kFirst,
            .name = "api.example.org",
            .expirationDate = QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC),
            .issuer = QStringLiteral("CN=Example CA"),
            .subject = QStringLiteral("CN=*.example.org"),
            .notes = QStringLiteral("wildcard"),
            .folderPath = QStringLiteral("TLS"),
            .createdAt = at(0),
            .modifiedAt = at(1),
            .isFavorite = true};
}

// The face is one character but two UTF-16 units: 0xD83D and 0xDE00 combine to U+1F600, the same
// character as the bytes F0 9F 98 80 in the text. A reader that turned the four bytes into a
// single unit would fail here.
SecureNoteMetadata noteRecord()
{
    return {.id = kFirst,
            .title = QStringLiteral("Caf") + QChar(0xE9) + QStringLiteral(" ") + QChar(0xD83D) + QChar(0xDE00),
            .createdAt = at(0),
            .modifiedAt = at(1),
            .isCliEnabled = false,
            .environments = {"dev"}};
}

SSHKeyMetadata sshKeyRecord()
{
    return {.id = kFirst,
            .name = "Deploy",
            .publicKey = "ssh-rsa AAAAB3 dev",
            .comment = "dev@laptop",
            .fingerprint = "SHA256:abc",
            .createdAt = at(0),
            .modifiedAt = at(1),
            .keyType = SSHKeyType::rsa4096,
            .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
            .boundHosts = {"git.example.org", "*.example.net"}};
}

// Turns a record into its compact JSON bytes, which gives the tests one comparison that works for
// every kind. It sees just what toJson writes, and a null and an empty string look alike in it,
// which is why some tests also ask isNull.
template <typename Record>
QByteArray exactly(const Record& record)
{
    return QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
}

// Every member, code unit by code unit: the records' own equality would take a wrongly composed
// text for its canonical equivalent.
template <typename Record>
void expectExactly(const Record& got, const Record& want)
{
    EXPECT_EQ(exactly(got), exactly(want));
    // The bytes do not speak for the type's own comparison, so equality is asked for as well; both
    // have to hold.
    EXPECT_TRUE(got == want);
}

// Checks one stored text in three ways: the reader's record against the hand-written one, the
// bytes that record writes against the text, and the Qt decoding of the same text against the same
// record. Text must therefore be in exactly the stored form, with no extra spaces and its members
// in order.
template <typename Record>
void expectReadsAsWrittenOut(const QByteArray& text, const Record& want)
{
    metadata::RecordTextReader<Record> reader;
    const std::optional<Record> read = reader.read(text);
    // A fatal failure returns from this helper alone, so the caller goes on with the next kind. It
    // has to come before the dereference, since an empty optional is how the reader says it leaves
    // a text.
    ASSERT_TRUE(read.has_value()) << "left to the usual decoding";
    expectExactly(*read, want);
    // The record writes back the bytes it was read from, so a save of it changes nothing.
    EXPECT_EQ(exactly(*read), text);
    // The Qt decoding takes a whole list, so the single record is wrapped in brackets to make a
    // list of one.
    const auto withQt = metadata::decodeListWithQt<Record>("[" + text + "]", QStringLiteral("k"));
    ASSERT_EQ(withQt.records.size(), 1);
    expectExactly(withQt.records[0], want);
}

TEST(MetadataRecordReader, EachKindsStoredRecordReadsToTheRecordWrittenOut)
{
    // The default locale belongs to the whole process, so it is set here and not left to the
    // machine or to a test that ran earlier.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        // The trace lasts until the end of its block, so a failure inside the shared helper names
        // the kind it was checking and not one from an earlier block.
        SCOPED_TRACE("password");
        expectReadsAsWrittenOut(kPasswordText, passwordRecord());
    }
    {
        SCOPED_TRACE("password with only what it must hold");
        expectReadsAsWrittenOut(kPasswordMinimalText, minimalPasswordRecord());
    }
    {
        SCOPED_TRACE("API key");
        expectReadsAsWrittenOut(kAPIKeyText, apiKeyRecord());
    }
    {
        SCOPED_TRACE("certificate");
        expectReadsAsWrittenOut(kCertificateText, certificateRecord());
    }
    {
        SCOPED_TRACE("note");
        expectReadsAsWrittenOut(kNoteText, noteRecord());
    }
    {
        SCOPED_TRACE("SSH key");
        expectReadsAsWrittenOut(kSSHKeyText, sshKeyRecord());
    }
}

TEST(MetadataRecordReader, DefaultsStandInForAbsentAndNullFieldsAsInTheUsualDecoding)
{
    metadata::RecordTextReader<PasswordMetadata> passwords;
    // One text gathers what the stored form never has but JSON allows: spaces around the object,
    // members out of order, nulls for optional fields, and an unknown member whose nested arrays,
    // numbers and escapes must be passed over to its very end for the closing brace to be found.
    const auto bare = passwords.read(
        R"( { "id":"11111111-2222-4333-8444-555555555555", "name":"N","username":"u","createdAt":"2025-03-01T00:00:00Z",)"
        R"("modifiedAt":"2025-03-01T01:00:00+01:00","website":null,"isCliEnabled":null,"environments":null,)"
        R"("expiresAt":"2025-03-01T03:00:00Z","extra":{"a":[1,-2.5e3,true,null,{"b":"\u00e9"}]}} )");
    ASSERT_TRUE(bare.has_value());
    // The modification time was given as 01:00 at +01:00, which is 00:00 UTC, hence at(0). The
    // flag autoDestroyOnExpiry is absent from the text but expected true because an expiry is
    // present; in a record without an expiry it defaults to false.
    expectExactly(*bare, PasswordMetadata{.id = kFirst,
                                          .name = "N",
                                          .username = "u",
                                          .createdAt = at(0),
                                          .modifiedAt = at(0),
                                          .expiresAt = at(3),
                                          .autoDestroyOnExpiry = true});
    // QString counts null and empty as equal, so the comparisons above could not tell a text that
    // was read from one never set.
    EXPECT_FALSE(bare->name.isNull());

    metadata::RecordTextReader<SSHKeyMetadata> keys;
    // Here keyType is null while approvalPolicy and boundHosts are absent, and both ways of
    // leaving a field out must end in the default. The member with an empty name is unknown like
    // any other and is skipped, and the empty comment is a value, not an absence.
    const auto key = keys.read(
        R"({"id":"11111111-2222-4333-8444-555555555555","name":"k","publicKey":"p","comment":"","fingerprint":"f",)"
        R"("createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T01:00:00Z","keyType":null,"":"x"})");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->keyType, SSHKeyType::ed25519);
    EXPECT_EQ(key->approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_TRUE(key->boundHosts.isEmpty());
    EXPECT_FALSE(key->comment.isNull());
}

// A folder or tag repeated across records is one text in memory, however many records hold it.
TEST(MetadataRecordReader, ARepeatedFolderAndTagListAreMadeOnce)
{
    const QByteArray one = R"({"id":"11111111-2222-4333-8444-555555555555","name":"a","username":"u",)"
                           R"("createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T00:00:00Z",)"
                           R"("folderPath":"Team 1/Project 2","environments":["prod"]})";
    QByteArray two = one;
    // The digits 11111111 occur once, at the start of the id, so the second record differs from
    // the first in its id and in nothing else.
    two.replace("11111111", "21111111");
    // The reader and the joined text are temporaries that are gone after this statement, so the
    // list must own whatever it is looked at for below.
    const auto list = metadata::RecordTextReader<PasswordMetadata>().readList("[" + one + "," + two + "]");
    ASSERT_TRUE(list && list->size() == 2);
    EXPECT_EQ(*(*list)[1].folderPath, QStringLiteral("Team 1/Project 2"));
    // Equal addresses mean that both records share one implicitly shared buffer; comparing the
    // values would also pass with two separate copies. Reading through constData matters, as a
    // detaching access would split the buffer and change the answer.
    EXPECT_EQ((*list)[0].folderPath->constData(), (*list)[1].folderPath->constData());
    EXPECT_EQ((*list)[0].environments.constData(), (*list)[1].environments.constData());
}

// One text that the direct reader must leave. The name becomes part of the test's name, so it has
// to be unique in the list and made of letters, digits and underscores.
struct Declined {
    const char* name;
    QByteArray text; // one password record
};

// GoogleTest finds this by its name and argument type when it describes a parameter. Without it
// the struct would be printed by its raw contents, which say nothing to a reader of the test log.
void PrintTo(const Declined& row, std::ostream* out)
{
    *out << row.name;
}

// Builds a record that is complete by itself and puts the given members just before the closing
// brace. They must start with a comma, or be empty: withMembers("") is a plain readable record,
// which the tests use as the good neighbour and as a base for replacements.
QByteArray withMembers(const QByteArray& more)
{
    return R"({"id":"11111111-2222-4333-8444-555555555555","name":"N","username":"u",)"
           R"("createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T01:00:00Z")" +
           more + "}";
}

class MetadataRecordReaderDeclines : public ::testing::TestWithParam<Declined> {};

// Whatever the reader leaves is decoded the usual way: as a record in a list and as a stored
// row, the answer is the one QJsonDocument and fromJson give, records, problems and kept elements.
TEST_P(MetadataRecordReaderDeclines, TheUsualDecodingAnswersForIt)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const Declined& row = GetParam();
    EXPECT_FALSE(metadata::RecordTextReader<PasswordMetadata>().read(row.text).has_value());
    // The good record comes first, so the reader has already read one when it meets the other. It
    // must then give up the whole list and not return the part it had.
    const QByteArray list = "[" + withMembers("") + "," + row.text + "]";
    EXPECT_FALSE(metadata::RecordTextReader<PasswordMetadata>().readList(list).has_value());

    const QString key = QStringLiteral("k");
    // After the first try block exactly one of these two is set: the list Qt gave, or the message
    // it refused with. The second block is judged against whichever it is.
    std::optional<VaultMetadataStore::LoadedList<PasswordMetadata>> qt;
    std::optional<QString> qtRefusal;
    try {
        qt = metadata::decodeListWithQt<PasswordMetadata>(list, key);
    } catch (const MetadataLoadError& error) {
        qtRefusal = error.message();
    }
    try {
        // This is the entry that chooses between the reader and Qt by itself. It must end the same
        // way as Qt alone: a list where Qt gave a list, an exception where Qt threw, and a
        // mismatch fails in one branch or the other.
        const auto decoded = metadata::decodeList<PasswordMetadata>(list, key);
        ASSERT_TRUE(qt.has_value()) << "QJsonDocument refuses it";
        ASSERT_EQ(decoded.records.size(), qt->records.size());
        for (qsizetype i = 0; i < decoded.records.size(); ++i)
            EXPECT_EQ(exactly(decoded.records[i]), exactly(qt->records[i]));
        // Elements that could not be read are compared as kept, because losing or altering one
        // here would lose it at the next save. Problems are compared by reason after their count,
        // so the indexing below stays in range.
        EXPECT_EQ(decoded.unreadable, qt->unreadable);
        ASSERT_EQ(decoded.problems.size(), qt->problems.size());
        for (qsizetype i = 0; i < decoded.problems.size(); ++i)
            EXPECT_EQ(decoded.problems[i].reason, qt->problems[i].reason);
    } catch (const MetadataLoadError& error) {
        ASSERT_TRUE(qtRefusal.has_value()) << "QJsonDocument reads it";
        EXPECT_EQ(error.message(), *qtRefusal);
    }
}

// Some rows need care when edited. The null username replaces the valid one; with both present it
// would be a repeated field instead. The overlong bytes C0 AF are a two-byte spelling of a slash,
// which UTF-8 forbids, and 1e400 is past the range of a double. The truncated row loses its last
// quote and brace, so the list's closing bracket falls inside an open string and the whole list is
// unreadable, not just one element.
INSTANTIATE_TEST_SUITE_P(
    Records, MetadataRecordReaderDeclines,
    ::testing::Values(Declined{"repeated_field_last_counts", withMembers(R"(,"name":"second")")},
                      Declined{"missing_required_field",
                               R"({"id":"11111111-2222-4333-8444-555555555555","username":"u",)"
                               R"("createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T01:00:00Z"})"},
                      Declined{"null_required_field",
                               withMembers(R"(,"username":null)").replace(R"("username":"u",)", "")},
                      Declined{"number_for_text", withMembers(R"(,"website":12)")},
                      Declined{"text_for_flag", withMembers(R"(,"isFavorite":"yes")")},
                      Declined{"number_among_tags", withMembers(R"(,"environments":["a",1])")},
                      Declined{"braced_id", withMembers("").replace("\"11111111-2222-4333-8444-555555555555\"",
                                                                    "\"{11111111-2222-4333-8444-555555555555}\"")},
                      Declined{"impossible_date", withMembers(R"(,"expiresAt":"2025-02-30T00:00:00Z")")},
                      Declined{"lone_surrogate_escape", withMembers(R"(,"notes":"\ud800x")")},
                      Declined{"overlong_utf8", withMembers(",\"notes\":\"\xC0\xAF\"")},
                      Declined{"raw_control_character", withMembers(",\"notes\":\"a\tb\"")},
                      Declined{"huge_number", withMembers(R"(,"n":1e400)")},
                      Declined{"deep_nesting", withMembers(",\"d\":" + QByteArray(70, '[') + QByteArray(70, ']'))},
                      Declined{"not_an_object", R"("just text")"}, Declined{"truncated", withMembers("").chopped(2)}),
    [](const ::testing::TestParamInfo<Declined>& row) { return std::string(row.param.name); });

// A fresh store's first load of rows written in the stored form: every kind reads to the records
// written out; a copy with a row the reader leaves reads through the usual decoding, its problem
// reported and its text kept.
class MetadataRecordRowsLoad : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Puts the rows into the keychain directly and not by a save, so the store meets exactly these
    // bytes. The account of each row is the id in its text, in upper case.
    void putRows(const char* key, const QList<std::pair<QString, QByteArray>>& rows)
    {
        const QString service = SecurityVaultMetadataKeychainStore::rowsService(QString::fromLatin1(key), false);
        const auto put = [&](const QString& account, const QByteArray& data) {
            // A fatal assertion leaves the lambda and not the test, so after a failed add the
            // remaining rows are still put and the test goes on with the failure recorded.
            ASSERT_EQ(keychain->add(KeychainItem{
                          KeychainItemIdentity{service, account, QString(), false, KeychainNamespace::dataProtection},
                          KeychainAccessibility::whenUnlocked, data}),
                      errSecSuccess);
        };
        // The manifest sits under the same service as the records, told apart by its account name,
        // and holds a fixed generation so that nothing in the stored state varies between runs.
        put(QString::fromLatin1(SecurityVaultMetadataKeychainStore::kManifestAccount),
            R"({"generation":"0d6ad5a4-0e6e-4a3c-9d2e-3f1b2c4d5e6f"})");
        for (const auto& [account, data] : rows)
            put(account, data);
    }

    // Each call gives a store that has loaded nothing yet but shares the fixture's keychain, so
    // what it returns must come from the rows. The problem callback holds a pointer to the
    // fixture, so the store must not outlive the test.
    VaultMetadataStore freshStore()
    {
        return VaultMetadataStore(
            std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }}),
            [this](const MetadataRecordProblem& problem) { problems.append(problem); });
    }

    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    QList<MetadataRecordProblem> problems;
};

TEST_F(MetadataRecordRowsLoad, EachKindsRowsReadToTheRecordsWrittenOut)
{
    const QString first = QStringLiteral("11111111-2222-4333-8444-555555555555");
    const QString second = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    // By account the id starting with 1 would come before the one starting with A, so finding the
    // empty name first in the result shows an order by name and not by account.
    putRows(VaultMetadataStore::kPasswordsKey, {{second, kPasswordMinimalText}, {first, kPasswordText}});
    putRows(VaultMetadataStore::kAPIKeysKey, {{first, kAPIKeyText}});
    putRows(VaultMetadataStore::kCertificatesKey, {{first, kCertificateText}});
    putRows(VaultMetadataStore::kNotesKey, {{first, kNoteText}});
    putRows(VaultMetadataStore::kSSHKeysKey, {{first, kSSHKeyText}});

    VaultMetadataStore store = freshStore();
    const QList<PasswordMetadata> passwords = store.loadPasswords();
    ASSERT_EQ(passwords.size(), 2);
    // In name order: the empty name first.
    expectExactly(passwords[0], minimalPasswordRecord());
    expectExactly(passwords[1], passwordRecord());
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. On an
    // empty list value(0) gives a default record, so the test fails in the comparison instead of
    // reading out of range.
    const auto one = [](const auto& list) {
        EXPECT_EQ(list.size(), 1);
        return list.value(0);
    };
    expectExactly(one(store.loadAPIKeys()), apiKeyRecord());
    expectExactly(one(store.loadCertificates()), certificateRecord());
    expectExactly(one(store.loadNotes()), noteRecord());
    expectExactly(one(store.loadSSHKeys()), sshKeyRecord());
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(MetadataRecordRowsLoad, ACopyWithARowTheReaderLeavesReadsThroughTheUsualDecoding)
{
    // Two name members are valid JSON that the reader leaves; Qt keeps the last, so the name must
    // come out as Second and not as first.
    QByteArray repeated = kPasswordMinimalText;
    repeated.replace(R"("name":"",)", R"("name":"first","name":"Second",)");
    // Takes the name out and gives the row an id of its own, 31111111, so that it does not collide
    // with the first password. The account it is put under below carries the same id.
    const QByteArray noName = withMembers("").replace(R"("name":"N",)", "").replace("11111111", "31111111");
    putRows(VaultMetadataStore::kPasswordsKey, {{QStringLiteral("11111111-2222-4333-8444-555555555555"), kPasswordText},
                                                {QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"), repeated},
                                                {QStringLiteral("31111111-2222-4333-8444-555555555555"), noName}});
    VaultMetadataStore store = freshStore();
    const QList<PasswordMetadata> passwords = store.loadPasswords();
    // Three rows give two records: the nameless one is reported and left out, without taking the
    // two good ones with it. Mail sorts before Second.
    ASSERT_EQ(passwords.size(), 2);
    expectExactly(passwords[0], passwordRecord());
    PasswordMetadata second = minimalPasswordRecord();
    second.name = QStringLiteral("Second");
    expectExactly(passwords[1], second);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].reason, QStringLiteral("Missing value for key name"));
    // The nameless row was put third, and counting from zero its index is 2.
    EXPECT_EQ(problems[0].index, 2);

    // A save keeps the row that does not read exactly as stored.
    store.savePasswords(passwords);
    // The list just saved does not contain the nameless row, so the store has no record to write
    // for it. The row is therefore looked up in the keychain itself, under the service and account
    // it was put in with.
    const KeychainCopyResult kept =
        keychain->copyMatching(KeychainQuery{SecurityVaultMetadataKeychainStore::rowsService(
                                                 QString::fromLatin1(VaultMetadataStore::kPasswordsKey), false),
                                             QStringLiteral("31111111-2222-4333-8444-555555555555"), std::nullopt,
                                             false, KeychainNamespace::dataProtection},
                               KeychainReturn{true, false}, KeychainMatchLimit::one);
    ASSERT_EQ(kept.status, errSecSuccess);
    EXPECT_EQ(*kept.matches.at(0).data, noName);
}

} // namespace
