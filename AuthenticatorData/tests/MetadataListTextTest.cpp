// Stored metadata lists decoded straight from their text: tricky records (escapes, surrogates,
// raw UTF-8, numbers, nulls, missing, extra and repeated members, wrong types) give exactly the
// records, problems and kept elements written out here, which are also what QJsonDocument and
// fromJson give; text the reader does not take is decoded by QJsonDocument, with the same result
// or the same refusal.
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"
#include "AuthenticatorData/internal/MetadataListText.h"

#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Passed through to the key field of a reported problem. It does not choose the record type, which
// is the template argument; the SSH key and tombstone tests pass the same key.
const QString kKey = QStringLiteral("vault_passwords_metadata");
// Must match the id that element() writes. The three records of a test list share it, so the
// decoders are also expected to keep records with equal ids apart.
const QUuid kId = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

// A time on the day used in the JSON texts: at(1) is 2025-03-01T01:00:00Z.
QDateTime at(int hour, int minute = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, minute), Qt::UTC);
}

// The members every case shares; each case adds or overrides some after them.
QByteArray element(const QByteArray& more, const QByteArray& name = R"("name":"N",)")
{
    // The caller supplies the commas: `name` must end with one and `more` must begin with one.
    // element("", "") gives a record without a name, and a member repeated in `more` comes after
    // the first one, which is what the repeated member case needs.
    return R"({"id":"11111111-2222-4333-8444-555555555555",)" + name +
           R"("username":"u","createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T01:00:00Z")" + more + "}";
}

// Fills in what element() writes into its records, so that a case states just the fields it is
// about. An empty username is replaced by "u", so a case that expects an empty username cannot be
// built with this.
PasswordMetadata expected(PasswordMetadata fields)
{
    fields.id = kId;
    fields.createdAt = at(0);
    fields.modifiedAt = at(1);
    if (fields.username.isEmpty())
        fields.username = QStringLiteral("u");
    return fields;
}

PasswordMetadata named(const QString& name)
{
    return expected({.name = name});
}

// Appends unit by unit, with no text conversion that could replace a lone surrogate or stop at a
// NUL. For example, units({0xD83D, 0xDE00}) is a string of length 2 that holds one character
// outside the basic plane.
QString units(std::initializer_list<char16_t> codeUnits)
{
    QString text;
    for (const char16_t unit : codeUnits)
        text.append(QChar(unit));
    return text;
}

// GoogleTest accepts only letters, digits and underscores here and needs the names to be unique
// within a suite, so a new row must follow both rules.
template <typename Row>
std::string caseName(const ::testing::TestParamInfo<Row>& row)
{
    return row.param.name;
}

// A row expects either a record or a problem. If `record` is set, `problem` is not looked at and
// the lists of problems and kept elements must be empty.
struct RecordCase {
    const char* name;
    QByteArray text;                        // one element of the list
    std::optional<PasswordMetadata> record; // none: kept aside with `problem`
    QString problem;
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints the parameter;
// without it the output would be a dump of the struct's bytes.
void PrintTo(const RecordCase& row, std::ostream* out)
{
    *out << row.name;
}

// Every member of a record, compared code unit by code unit (the records' own equality treats
// canonically equivalent texts as equal, which would hide a wrong decoding).
QByteArray exactly(const PasswordMetadata& record)
{
    // QJsonObject keeps its keys sorted, so records with the same members give the same bytes
    // whatever order the source text had.
    QJsonObject object = record.toJson();
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The rows run from string decoding through null, absent, extra and repeated members to records
// that must be refused. To add a row, give the text of one element without list brackets, and
// either the record or the exact reason expected.
std::vector<RecordCase> recordCases()
{
    return {
        {"standard_escapes",
         element("", R"("name":"a\"b\\c\/d\b\f\n\r\t",)"),
         named(QStringLiteral("a\"b\\c/d\b\f\n\r\t")),
         {}},
        {"unicode_escapes_either_case",
         element("", R"("name":"\u00e9\u4E2D\u0041",)"),
         named(units({0xE9, 0x4E2D, u'A'})),
         {}},
        {"escaped_surrogate_pair", element("", R"("name":"\ud83d\ude00",)"), named(units({0xD83D, 0xDE00})), {}},
        {"lone_and_reversed_surrogates_kept_as_units",
         element("", R"("name":"\ud800x\udc00\ud800",)"),
         named(units({0xD800, u'x', 0xDC00, 0xD800})),
         {}},
        {"escaped_nul", element("", R"("name":"a\u0000b",)"), named(units({u'a', 0, u'b'})), {}},
        {"raw_utf8_two_three_four_bytes",
         element("", "\"name\":\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\","),
         named(units({0xE9, 0x4E2D, 0xD83D, 0xDE00})),
         {}},
        {"raw_utf8_noncharacter", element("", "\"name\":\"\xEF\xBF\xBE\","), named(units({0xFFFE})), {}},
        {"raw_utf8_beside_escapes",
         element("", "\"name\":\"\xC3\xA9\\n\xF0\x9F\x98\x80\","),
         named(units({0xE9, u'\n', 0xD83D, 0xDE00})),
         {}},
        {"empty_strings", element(R"(,"website":"")", R"("name":"",)"), expected({.website = QString()}), {}},
        {"nulls_read_as_absent",
         element(R"(,"website":null,"notes":null,"folderPath":null,"isFavorite":null,"isCliEnabled":null,)"
                 R"("environments":null,"expiresAt":null,"autoDestroyOnExpiry":null,"scrapeMachineId":null)"),
         named(QStringLiteral("N")),
         {}},
        {"every_field",
         element(R"(,"website":"https://w.test","notes":"n","folderPath":"Work/Team","isFavorite":true,)"
                 R"("isCliEnabled":false,"isScraped":true,"scrapeMachineName":"box","scrapeMachineId":"m1",)"
                 R"("environments":["prod"],"expiresAt":"2025-03-01T02:00:00Z","autoDestroyOnExpiry":false)"),
         expected({.name = "N",
                   .website = QStringLiteral("https://w.test"),
                   .notes = QStringLiteral("n"),
                   .folderPath = QStringLiteral("Work/Team"),
                   .isFavorite = true,
                   .isCliEnabled = false,
                   .isScraped = true,
                   .scrapeMachineName = QStringLiteral("box"),
                   .scrapeMachineId = QStringLiteral("m1"),
                   .expiresAt = at(2),
                   .autoDestroyOnExpiry = false,
                   .environments = {"prod"}}),
         {}},
        {"expiry_without_flag_destroys",
         element(R"(,"expiresAt":"2025-03-01T02:00:00Z")"),
         expected({.name = "N", .expiresAt = at(2), .autoDestroyOnExpiry = true}),
         {}},
        {"lower_case_id_and_offset_dates",
         R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","name":"N","username":"u",)"
         R"("createdAt":"2025-03-01T02:00:00+02:00","modifiedAt":"2025-03-01T00:30:00-00:30"})",
         PasswordMetadata{.id = QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")),
                          .name = "N",
                          .username = "u",
                          .createdAt = at(0),
                          .modifiedAt = at(1)},
         {}},
        {"extra_members_of_every_kind_ignored",
         element(R"(,"extra":{"a":[1,-2.5,0,-0,true,false,null,{"b":"\u00e9"}],"c":{}},"count":12,"list":[],)"
                 R"("tags":[[["deep"]]])"),
         named(QStringLiteral("N")),
         {}},
        {"white_space_everywhere",
         " {\n\t\"id\" : \"11111111-2222-4333-8444-555555555555\" ,\r\n \"name\":\"N\", \"username\" :\"u\","
         "\"createdAt\":\"2025-03-01T00:00:00Z\",\"modifiedAt\":\"2025-03-01T01:00:00Z\",\"environments\":[ \"prod\" "
         "] } ",
         expected({.name = "N", .environments = {"prod"}}),
         {}},
        {"repeated_member_last_counts",
         element(R"(,"name":"second","isFavorite":true,"isFavorite":false)", R"("name":"first",)"),
         named(QStringLiteral("second")),
         {}},
        {"key_written_with_escape", element("", R"("na\u006de":"N",)"), named(QStringLiteral("N")), {}},
        {"missing_name", element("", ""), std::nullopt, QStringLiteral("Missing value for key name")},
        {"null_name", element("", R"("name":null,)"), std::nullopt, QStringLiteral("Null value for key name")},
        {"number_for_name", element("", R"("name":12,)"), std::nullopt,
         QStringLiteral("Wrong type of value for key name")},
        {"string_for_flag", element(R"(,"isFavorite":"yes")"), std::nullopt,
         QStringLiteral("Wrong type of value for key isFavorite")},
        {"number_in_tags", element(R"(,"environments":["a",1])"), std::nullopt,
         QStringLiteral("Wrong type of value for key environments")},
        {"object_for_tags", element(R"(,"environments":{"a":"b"})"), std::nullopt,
         QStringLiteral("Wrong type of value for key environments")},
        {"braced_id",
         R"({"id":"{11111111-2222-4333-8444-555555555555}","name":"N","username":"u",)"
         R"("createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T01:00:00Z"})",
         std::nullopt, QStringLiteral("Unreadable value for key id")},
        {"february_thirtieth", element(R"(,"expiresAt":"2025-02-30T00:00:00Z")"), std::nullopt,
         QStringLiteral("Unreadable value for key expiresAt")},
        {"not_an_object", R"("just text")", std::nullopt, QStringLiteral("the record is not a JSON object")},
        {"number_element", "-12.5", std::nullopt, QStringLiteral("the record is not a JSON object")},
    };
}

class MetadataListTextRecords : public ::testing::TestWithParam<RecordCase> {
protected:
    // Fixes the default locale, so that results do not vary with the machine's settings. The
    // default is process-wide and stays set after the test.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

// Runs the same bytes through both decoders and holds each to the list written out by hand, so an
// error they share would show as well as a difference between them.
TEST_P(MetadataListTextRecords, DecodesAsWrittenOutAndAsQtDoes)
{
    const RecordCase& row = GetParam();
    // The record sits between two plain ones, so its text is read in place within the list.
    const QByteArray list =
        "[" + element("", R"("name":"before",)") + "," + row.text + "," + element("", R"("name":"after",)") + "]";
    const auto decoded = metadata::decodeListText<PasswordMetadata>(list, kKey);
    // An empty result would mean that the reader handed the whole text over. A bad record is no
    // ground for that: it must come back as a problem inside a decoded list.
    ASSERT_TRUE(decoded.has_value()) << "left to QJsonDocument";

    // Three records are wanted for a good row and two for a bad one, because a refused element
    // must not take its neighbours with it.
    QList<QByteArray> want{exactly(named(QStringLiteral("before")))};
    if (row.record)
        want.append(exactly(*row.record));
    want.append(exactly(named(QStringLiteral("after"))));
    QList<QByteArray> got;
    for (const PasswordMetadata& record : decoded->records)
        got.append(exactly(record));
    EXPECT_EQ(got, want);

    if (row.record) {
        EXPECT_TRUE(decoded->problems.isEmpty());
        EXPECT_TRUE(decoded->unreadable.isEmpty());
    } else {
        ASSERT_EQ(decoded->problems.size(), 1);
        // The index is the element's zero-based place in the list, not a count of problems:
        // "before" is 0 and the tested element is 1.
        EXPECT_EQ(decoded->problems[0].index, 1);
        EXPECT_EQ(decoded->problems[0].key, kKey);
        EXPECT_EQ(decoded->problems[0].reason, row.problem);
        // Kept as QJsonDocument reads it, so a later save writes it back as it always has.
        ASSERT_EQ(decoded->unreadable.size(), 1);
        // Parsing the row again inside its own brackets brings both sides to the same compact
        // form; the number row, for instance, must come back as [-12.5].
        EXPECT_EQ(QJsonDocument(decoded->unreadable).toJson(QJsonDocument::Compact),
                  QJsonDocument::fromJson("[" + row.text + "]").toJson(QJsonDocument::Compact));
    }

    // From here the Qt decoder gets the same text. Its records are compared with `want`, its
    // problems and kept elements with what the reader gave.
    const auto withQt = metadata::decodeListWithQt<PasswordMetadata>(list, kKey);
    QList<QByteArray> qtRecords;
    for (const PasswordMetadata& record : withQt.records)
        qtRecords.append(exactly(record));
    EXPECT_EQ(qtRecords, want);
    EXPECT_EQ(withQt.unreadable, decoded->unreadable);
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(withQt.problems.size(), decoded->problems.size());
    for (qsizetype i = 0; i < withQt.problems.size(); ++i)
        EXPECT_EQ(withQt.problems[i].reason, decoded->problems[i].reason);
}

// With caseName a test can be picked by its row, as in
// Records/MetadataListTextRecords.DecodesAsWrittenOutAndAsQtDoes/standard_escapes.
INSTANTIATE_TEST_SUITE_P(Records, MetadataListTextRecords, ::testing::ValuesIn(recordCases()), caseName<RecordCase>);

// Needs a test of its own: QString treats a null and an empty string as equal, and both are
// written to JSON as "", so exactly() cannot tell them apart.
TEST(MetadataListText, EmptyStringsAreEmptyNotNullAsFromQt)
{
    const auto decoded = metadata::decodeListText<PasswordMetadata>("[" + element("", R"("name":"",)") + "]", kKey);
    ASSERT_TRUE(decoded && decoded->records.size() == 1);
    EXPECT_FALSE(decoded->records[0].name.isNull());
    EXPECT_TRUE(decoded->records[0].name.isEmpty());
}

// Covers record types with enum values and with a shorter set of members. In each list the first
// element is good and the second is refused, so both paths are taken for each type.
TEST(MetadataListText, SSHKeyRawValuesAndTombstonesReadAsFromJson)
{
    const QByteArray ssh =
        R"([{"id":"11111111-2222-4333-8444-555555555555","name":"k","publicKey":"ssh-ed25519 AAAA","comment":"c",)"
        R"("fingerprint":"SHA256:x","createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T01:00:00Z",)"
        R"("keyType":"rsa3072","approvalPolicy":null,"boundHosts":["a.test","*.b.test"]},)"
        R"({"id":"11111111-2222-4333-8444-555555555555","name":"k","publicKey":"p","comment":"c",)"
        R"("fingerprint":"f","createdAt":"2025-03-01T00:00:00Z","modifiedAt":"2025-03-01T01:00:00Z","keyType":"dsa"}])";
    const auto keys = metadata::decodeListText<SSHKeyMetadata>(ssh, kKey);
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->records.size(), 1);
    EXPECT_EQ(keys->records[0].keyType, SSHKeyType::rsa3072);
    // The text has null here, which reads as absent and so yields the default policy instead of a
    // problem.
    EXPECT_EQ(keys->records[0].approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_EQ(keys->records[0].boundHosts, QStringList({"a.test", "*.b.test"}));
    ASSERT_EQ(keys->problems.size(), 1);
    EXPECT_EQ(keys->problems[0].index, 1);
    // "dsa" is a string, so its type is right but its value is unknown; that is reported as
    // unreadable, not as a wrong type.
    EXPECT_EQ(keys->problems[0].reason, QStringLiteral("Unreadable value for key keyType"));

    // deletedAt comes before id, and x is unknown: neither the order of members nor an extra one
    // may matter. The second tombstone lacks its date.
    const auto tombstones = metadata::decodeListText<PasswordDeletionTombstone>(
        R"([{"deletedAt":"2025-03-01T05:00:00Z","id":"11111111-2222-4333-8444-555555555555","x":1},{"id":"11111111-2222-4333-8444-555555555555"}])",
        kKey);
    ASSERT_TRUE(tombstones.has_value());
    ASSERT_EQ(tombstones->records.size(), 1);
    EXPECT_EQ(tombstones->records[0], (PasswordDeletionTombstone{kId, at(5)}));
    ASSERT_EQ(tombstones->problems.size(), 1);
    EXPECT_EQ(tombstones->problems[0].reason, QStringLiteral("Missing value for key deletedAt"));
}

// Unlike RecordCase, `text` is the whole input, so a row writes its own list brackets or leaves
// them out on purpose.
struct ListCase {
    const char* name;
    QByteArray text;
};

// Also keeps the raw bytes of a row, some of them not valid UTF-8, out of the test output.
void PrintTo(const ListCase& row, std::ostream* out)
{
    *out << row.name;
}

// A fixture class of its own, because a parameterised fixture is tied to one parameter type.
class MetadataListTextLeftToQt : public ::testing::TestWithParam<ListCase> {};

// Text outside what the reader takes: QJsonDocument decides, and decodeList answers exactly what
// it answers, a list or a refusal.
TEST_P(MetadataListTextLeftToQt, DecodeListAnswersAsQtDoes)
{
    const ListCase& row = GetParam();
    // The reader declines by returning an empty optional, not by throwing, and that is the signal
    // for the fallback to QJsonDocument.
    EXPECT_FALSE(metadata::decodeListText<PasswordMetadata>(row.text, kKey).has_value());
    // One of these two is filled in: the list if Qt's decoder accepts the text, the message if it
    // throws. The second half of the test needs to know which.
    std::optional<QString> qtRefusal;
    std::optional<VaultMetadataStore::LoadedList<PasswordMetadata>> qtList;
    try {
        qtList = metadata::decodeListWithQt<PasswordMetadata>(row.text, kKey);
    } catch (const MetadataLoadError& error) {
        qtRefusal = error.message();
    }
    // decodeList must take the same way out as Qt's decoder did. A list where Qt refused, or an
    // error where Qt gave a list, fails at the ASSERT before the missing optional is dereferenced.
    try {
        const auto list = metadata::decodeList<PasswordMetadata>(row.text, kKey);
        ASSERT_TRUE(qtList.has_value()) << "QJsonDocument refuses it";
        ASSERT_EQ(list.records.size(), qtList->records.size());
        for (qsizetype i = 0; i < list.records.size(); ++i)
            EXPECT_EQ(exactly(list.records[i]), exactly(qtList->records[i]));
        EXPECT_EQ(list.unreadable, qtList->unreadable);
    } catch (const MetadataLoadError& error) {
        ASSERT_TRUE(qtRefusal.has_value()) << "QJsonDocument reads it";
        EXPECT_EQ(error.message(), *qtRefusal);
    }
}

// Some rows are valid JSON that the reader does not take, such as 1e2, the 20-digit number and the
// 70 nested arrays. Others are broken, such as the trailing comma, 01 and 1. with no digits after
// the point. C0 AF is a slash spelled in two bytes, and ED A0 80 would be the surrogate D800.
// chopped(3) removes Z, the quote and the brace, so that text ends inside a string.
INSTANTIATE_TEST_SUITE_P(
    Lists, MetadataListTextLeftToQt,
    ::testing::Values(ListCase{"byte_order_mark", "\xEF\xBB\xBF[" + element("") + "]"},
                      ListCase{"exponent", "[" + element(R"(,"n":1e2)") + "]"},
                      ListCase{"huge_exponent", "[" + element(R"(,"n":1e400)") + "]"},
                      ListCase{"long_number", "[" + element(R"(,"n":12345678901234567890)") + "]"},
                      ListCase{"fraction_without_digits", "[" + element(R"(,"n":1.)") + "]"},
                      ListCase{"leading_zero", "[" + element(R"(,"n":01)") + "]"},
                      ListCase{"raw_control_character", "[" + element(",\"notes\":\"a\tb\"") + "]"},
                      ListCase{"unknown_escape", "[" + element(R"(,"notes":"\a")") + "]"},
                      ListCase{"overlong_utf8", "[" + element(",\"notes\":\"\xC0\xAF\"") + "]"},
                      ListCase{"utf8_surrogate", "[" + element(",\"notes\":\"\xED\xA0\x80\"") + "]"},
                      ListCase{"trailing_comma", "[" + element("") + ",]"},
                      ListCase{"garbage_after", "[" + element("") + "]x"}, ListCase{"object_at_top", element("")},
                      ListCase{"form_feed_as_space", "[\f" + element("") + "]"},
                      ListCase{"deep_nesting",
                               "[" + element(",\"d\":" + QByteArray(70, '[') + QByteArray(70, ']')) + "]"},
                      ListCase{"truncated", "[" + element("").chopped(3)}, ListCase{"empty_text", ""}),
    caseName<ListCase>);

// The reader itself must take an empty list, with the four JSON space characters before, inside
// and after the brackets. That differs from a text with no characters at all, which is among the
// rows left to Qt.
TEST(MetadataListText, EmptyListsAndSpaceAroundThem)
{
    for (const QByteArray& text : {QByteArray("[]"), QByteArray(" \n[ \t]\r\n")}) {
        const auto decoded = metadata::decodeListText<PasswordMetadata>(text, kKey);
        ASSERT_TRUE(decoded.has_value()) << text.constData();
        EXPECT_TRUE(decoded->records.isEmpty());
        EXPECT_TRUE(decoded->problems.isEmpty());
    }
}

} // namespace
