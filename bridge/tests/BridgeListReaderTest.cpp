/*
 * Checks BridgeListReader on whole list replies and compares it with two other readings of the
 * same bytes: the field-by-field one and the record decoding through BridgeResponse. Almost all
 * inputs start from kReply, which replyWith changes in one place and the last test changes at
 * random. readingOf runs a reader with a visitor and copies what it hands over into a Reading, so
 * expectReadAlike can compare two readings as plain values. A refusal by the reader is an answer,
 * not an error: some refused replies still decode as records, and the tables say which.
 */
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeListReader.h"
#include "bridge/BridgeResponse.h"
#include "bridge/internal/ListReplyFieldByField.h"

#include "BridgeTestSupport.h"

#include <random>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// A reply of every kind in the host's form: compact, keys sorted, optional fields left out.
const QByteArray kReply = QByteArray(
    R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","payload":{)"
    R"("accounts":[{"createdAt":"2026-01-01T00:00:00Z","hosts":["github.com"],"id":"00000000-0000-0000-0000-0000000000A1",)"
    R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"issuer":"GitHub","label":"ada","updatedAt":"2026-01-01T00:00:00Z"}],)"
    R"("apiKeys":[{"createdAt":"2026-01-01T00:00:00Z","environments":[],"id":"00000000-0000-0000-0000-0000000000B1",)"
    R"("isCliEnabled":false,"isFavorite":false,"isScraped":false,"name":"stripe","updatedAt":"2024-02-29T23:59:59Z"}],)"
    R"("certificates":[{"createdAt":"2026-01-01T00:00:00Z","environments":[],"id":"00000000-0000-0000-0000-0000000000C1",)"
    R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"issuer":"CN=CA","name":"tls","subject":"CN=host","updatedAt":"2026-01-01T00:00:00Z"}],)"
    R"("notes":[{"createdAt":"2026-01-01T00:00:00Z","environments":["prod"],"folderPath":" Personal//Notes ","id":"00000000-0000-0000-0000-0000000000D1",)"
    R"("isCliEnabled":true,"isFavorite":true,"isScraped":false,"title":"recovery","updatedAt":"2026-01-01T00:00:00Z"}],)"
    R"("passwords":[{"createdAt":"2026-01-01T00:00:00Z","environments":["prod"],"expiresAt":"2026-06-01T00:00:00Z",)"
    R"("folderPath":"Work/API","hasSecret":true,"id":"00000000-0000-0000-0000-0000000000E1","isCliEnabled":true,"isFavorite":false,)"
    R"("isScraped":true,"name":"db \"main\"\n\u00e9","scrapeMachineId":"M-1","scrapeMachineName":"build-1.local",)"
    R"("updatedAt":"2026-01-02T00:00:00Z","username":"admin","website":"https://db.example"},)"
    R"({"createdAt":"2026-01-01T00:00:00Z","id":"00000000-0000-0000-0000-0000000000E2","isCliEnabled":false,"isFavorite":false,)"
    R"("isScraped":false,"name":"","updatedAt":"2026-01-01T00:00:00Z","username":""}],)"
    R"("sshKeys":[{"approvalPolicy":"sessionBased","boundHosts":["*.example.com"],"comment":"ada@host","createdAt":"2026-01-01T00:00:00Z",)"
    R"("environments":[],"fingerprint":"SHA256:abc","id":"00000000-0000-0000-0000-0000000000F1","isCliEnabled":true,"isFavorite":false,)"
    R"("isScraped":false,"keyType":"ed25519","name":"deploy","publicKey":"ssh-ed25519 AAAA ada@host","updatedAt":"2026-01-01T00:00:00Z"}]},)"
    R"("sessionExpiresAt":"2026-03-01T12:05:00Z","sessionToken":"tok-1"})");

// kReply with its first `from` replaced by `to`.
QByteArray replyWith(const char* from, const char* to)
{
    QByteArray text = kReply;
    // Only the earliest match changes, so a fragment must carry enough text to single out its
    // summary: `"name":"stripe"` occurs once in kReply, whereas `"isFavorite":false` would hit the
    // account, the first summary in the text.
    const qsizetype at = text.indexOf(from);
    // A fragment that kReply no longer contains is reported by its text. ASSERT_GE cannot stand
    // here because fatal assertions need a function returning void, and this one returns the
    // reply.
    EXPECT_GE(at, 0) << from;
    // `to` may be longer or shorter than `from`; the rest of the reply moves along. Both are C
    // strings, so a row cannot put a NUL byte into the text.
    return text.replace(at, qsizetype(qstrlen(from)), to);
}

// One row of the summary table. Presence of a folder path is kept apart from its text, so a
// missing path and an empty one would be different expectations; `name` and `detail` are always
// present and may be empty.
struct Expected {
    BridgeListReply::Kind kind;
    const char* id;
    const char* name;
    const char* detail;
    std::optional<const char*> folderPath;
    bool isCliEnabled;
    bool isScraped;
};

// What a reading gave: taken or not, and the envelope and each summary, copied.
struct Reading {
    // Stays false in a default Reading, which is also the form every declined reading is reduced
    // to.
    bool taken = false;
    QByteArray id;
    std::optional<QByteArray> sessionToken;
    std::optional<QDateTime> sessionExpiresAt;
    // One inner vector per visitor call, in the order of the calls, with nine columns from kind to
    // scraped flag. Equality therefore also compares the order in which two readers hand over
    // their summaries.
    std::vector<std::vector<std::optional<QByteArray>>> summaries;
    // Compares all members, the optional ones by presence first, so an absent session token
    // differs from an empty one.
    bool operator==(const Reading&) const = default;
};

// Turns a view into bytes of its own while keeping absence: nullopt stays nullopt, and a view of
// empty text becomes a present, empty array.
std::optional<QByteArray> copied(std::optional<QByteArrayView> view)
{
    return view ? std::optional(view->toByteArray()) : std::nullopt;
}

// Runs one reading. `read` is called with the text, an envelope to fill and a visitor, and its
// result says whether the reply was taken. The visitor may already have run for some summaries
// when the answer turns out to be no, which is why nothing is judged until `read` has returned.
template <typename Read>
Reading readingOf(const QByteArray& text, Read read)
{
    Reading reading;
    BridgeListReply envelope;
    reading.taken = read(text, envelope, [&](BridgeListReply::Kind kind, const BridgeListedSummary& s) {
        // Everything becomes an optional byte array so one vector type can hold the row: the kind
        // as its decimal number, the flags as words, and the three optional texts with their
        // absence kept by `copied`.
        reading.summaries.push_back({QByteArray::number(kind), s.id.toByteArray(), s.name.toByteArray(),
                                     s.detail.toByteArray(), copied(s.folderPath), copied(s.scrapeMachineName),
                                     copied(s.scrapeMachineId), QByteArray(s.isCliEnabled ? "cli" : "-"),
                                     QByteArray(s.isScraped ? "scraped" : "-")});
    });
    // Two readers may stop at different points of a bad reply, one after three summaries and the
    // other after none, say. Dropping the partial rows makes both count as the same refusal.
    if (!reading.taken)
        return Reading{}; // what a declined reading handed over is void
    reading.id = envelope.id;
    reading.sessionToken = envelope.sessionToken;
    reading.sessionExpiresAt = envelope.sessionExpiresAt;
    return reading;
}

// Reads `text` both ways: the reader as the tool uses it, and field by field throughout.
void expectReadAlike(const QByteArray& text)
{
    // The lambda is needed because `read` is also called with the text alone elsewhere, and an
    // overloaded name cannot be deduced as a template argument.
    const Reading reader = readingOf(text, [](const QByteArray& t, BridgeListReply& e, const auto& visit) {
        return BridgeListReader::read(t, e, visit);
    });
    const Reading fieldByField = readingOf(text, [](const QByteArray& t, BridgeListReply& e, const auto& visit) {
        return internal::readListReplyFieldByField(t, e, visit);
    });
    // Checked apart from the full comparison so that a disagreement over taking the reply shows as
    // two plain flags; the comparison after it covers the contents but reports no more than false.
    EXPECT_EQ(reader.taken, fieldByField.taken);
    EXPECT_TRUE(reader == fieldByField);
}

} // namespace

TEST(BridgeListReaderTest, ReadsEverySummaryOfTheHostsForm)
{
    const auto reply = BridgeListReader::read(kReply);
    // Fatal, because all that follows dereferences the reply.
    ASSERT_TRUE(reply);
    // The envelope id comes back in the lower case kReply uses, not rewritten to one spelling.
    EXPECT_EQ(reply->id, QByteArrayView("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    EXPECT_EQ(reply->sessionToken, QByteArray("tok-1"));
    EXPECT_EQ(reply->sessionExpiresAt, date("2026-03-01T12:05:00Z"));
    const Expected expected[] = {
        {BridgeListReply::accounts, "00000000-0000-0000-0000-0000000000A1", "GitHub", "ada", std::nullopt, true, false},
        {BridgeListReply::passwords, "00000000-0000-0000-0000-0000000000E1", "db \"main\"\n\xc3\xa9", "admin",
         "Work/API", true, true},
        {BridgeListReply::passwords, "00000000-0000-0000-0000-0000000000E2", "", "", std::nullopt, false, false},
        {BridgeListReply::apiKeys, "00000000-0000-0000-0000-0000000000B1", "stripe", "", std::nullopt, false, false},
        {BridgeListReply::certificates, "00000000-0000-0000-0000-0000000000C1", "tls", "CN=host", std::nullopt, true,
         false},
        {BridgeListReply::notes, "00000000-0000-0000-0000-0000000000D1", "recovery", "", " Personal//Notes ", true,
         false},
        {BridgeListReply::sshKeys, "00000000-0000-0000-0000-0000000000F1", "deploy", "SHA256:abc", std::nullopt, true,
         false},
    };
    // The next unread position for each kind. The first password row reads position 0 and leaves
    // 1, the second reads 1 and leaves 2, while the other kinds are not moved; so order matters
    // within a kind only.
    std::array<std::size_t, BridgeListReply::kindCount> next{};
    for (const Expected& row : expected) {
        SCOPED_TRACE(row.id);
        const auto& summaries = reply->summaries[row.kind];
        // Must stop the test when a summary is missing, since the next line indexes with the same
        // position.
        ASSERT_LT(next[row.kind], summaries.size());
        const BridgeListedSummary& summary = summaries[next[row.kind]++];
        EXPECT_EQ(summary.id, QByteArrayView(row.id));
        EXPECT_EQ(summary.name, QByteArrayView(row.name));
        EXPECT_EQ(summary.detail, QByteArrayView(row.detail));
        // Presence is compared first and the text only when both sides have one, so a path missing
        // on one side fails here without reading an empty optional.
        EXPECT_EQ(summary.folderPath.has_value(), row.folderPath.has_value());
        if (summary.folderPath && row.folderPath) {
            EXPECT_EQ(*summary.folderPath, QByteArrayView(*row.folderPath));
        }
        EXPECT_EQ(summary.isCliEnabled, row.isCliEnabled);
        EXPECT_EQ(summary.isScraped, row.isScraped);
    }
    // The table loop proves that each expected summary is there; this proves there are no more.
    // After it `next` stands at 2 for passwords and 1 for each other kind, which must equal the
    // sizes read.
    for (int kind = 0; kind < BridgeListReply::kindCount; ++kind)
        EXPECT_EQ(next[std::size_t(kind)], reply->summaries[std::size_t(kind)].size()) << kind;
    // The scrape machine fields are not part of the table, so they are checked here on the one
    // summary that carries them.
    const BridgeListedSummary& scraped = reply->summaries[BridgeListReply::passwords][0];
    EXPECT_EQ(scraped.scrapeMachineName, QByteArrayView("build-1.local"));
    EXPECT_EQ(scraped.scrapeMachineId, QByteArrayView("M-1"));
    // The second password leaves the key out, which has to read as absent rather than as empty
    // text.
    EXPECT_FALSE(reply->summaries[BridgeListReply::passwords][1].scrapeMachineId);
    // The record decoding takes the same reply.
    EXPECT_NO_THROW(BridgeResponse<BridgeListPayload>::fromJson(json::parseObject(kReply)));
}

// Ties the reader to the project's own encoder instead of to the hand-written kReply: if
// BridgeCoder's output drifts away from the form the reader takes, this test fails.
TEST(BridgeListReaderTest, TakesWhatTheHostsCoderWrites)
{
    BridgeListPayload payload;
    BridgeNote note;
    note.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC96404"));
    // A tab may not stand raw in JSON text, so the encoder has to escape it and the reader has to
    // resolve the escape to give the same title back.
    note.title = QStringLiteral("tab\there");
    note.folderPath = QStringLiteral("Home");
    note.createdAt = note.updatedAt = date("2026-01-01T00:00:00Z");
    payload.notes = {note};
    BridgeResponse<BridgeListPayload> response;
    response.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    response.payload = payload;
    const QByteArray bytes = BridgeCoder::encode(response);
    const auto reply = BridgeListReader::read(bytes);
    // The encoded text goes into the failure message, as it is produced here and can be seen
    // nowhere else.
    ASSERT_TRUE(reply) << bytes.constData();
    // The encoder writes the UUID in upper case, and the reader passes on that spelling.
    EXPECT_EQ(reply->id, QByteArrayView("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // No session token was set on the response, so none may appear in the reply.
    EXPECT_FALSE(reply->sessionToken);
    ASSERT_EQ(reply->summaries[BridgeListReply::notes].size(), 1u);
    EXPECT_EQ(reply->summaries[BridgeListReply::notes][0].name, QByteArrayView("tab\there"));
    EXPECT_EQ(reply->summaries[BridgeListReply::notes][0].folderPath, QByteArrayView("Home"));
    EXPECT_TRUE(reply->summaries[BridgeListReply::passwords].empty());
}

// A date is taken in one shape of 20 characters, ending in an upper-case Z, and only if the
// calendar has it. February 29 passes in 2000, divisible by 400, and in 2024, but not in 1900 or
// 2023. Hour 24, minute 60, second 60 and year 0000 are refused. "2024-01-01T0:00:00Z0" has the
// right length with its separators out of place, so checking the length alone would let it
// through.
TEST(BridgeListReaderTest, TakesADateOnlyWhenItsDayAndTimeExist)
{
    // An API key's update date in turn: what the reader takes, the record decoding takes too.
    const struct {
        const char* date;
        bool taken;
    } rows[] = {
        {"2024-02-29T23:59:59Z", true},  {"2000-02-29T00:00:00Z", true},  {"1900-02-29T00:00:00Z", false},
        {"2023-02-29T00:00:00Z", false}, {"2023-02-28T00:00:00Z", true},  {"2024-04-30T12:00:00Z", true},
        {"2024-04-31T12:00:00Z", false}, {"2024-12-31T23:59:59Z", true},  {"2024-01-32T00:00:00Z", false},
        {"2024-01-00T00:00:00Z", false}, {"2024-00-10T00:00:00Z", false}, {"2024-13-01T00:00:00Z", false},
        {"2024-01-01T24:00:00Z", false}, {"2024-01-01T23:60:00Z", false}, {"2024-01-01T23:59:60Z", false},
        {"0000-01-01T00:00:00Z", false}, {"0001-01-01T00:00:00Z", true},  {"9999-12-31T23:59:59Z", true},
        {"2024-0a-01T00:00:00Z", false}, {"2024-01-01T0:00:00Z0", false}, {"2024-01-01 00:00:00Z", false},
        {"2024-01-01T00:00:00z", false}, {"2024-01-01T00:00:00", false},  {"+024-01-01T00:00:00Z", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.date);
        // This date occurs once in kReply, as the API key's updatedAt, so every other date stays
        // valid and the outcome depends on the row alone.
        const QByteArray text = replyWith("2024-02-29T23:59:59Z", row.date);
        EXPECT_EQ(bool(BridgeListReader::read(text)), row.taken);
        // Checked in one direction only: a refused date may still decode as a record, as the one
        // with an offset does in the next test.
        if (row.taken) {
            EXPECT_NO_THROW(BridgeResponse<BridgeListPayload>::fromJson(json::parseObject(text)));
        }
    }
}

// The reader is stricter than the record decoding. Rows with `decodes` true are valid replies it
// still hands back, such as an error reply, a repeated key or a time with an offset; the others
// fail both ways.
TEST(BridgeListReaderTest, LeavesEveryOtherFormToTheRecordDecoding)
{
    // Each is answered "decode it the usual way"; `decodes` says what that way then gives.
    const struct {
        const char* name;
        // Whole texts rather than replacements, because some rows are not made by replyWith: the
        // error reply, the empty document and kReply with a byte after its end.
        QByteArray text;
        bool decodes;
    } rows[] = {
        {"an error reply",
         R"({"error":{"code":"notFound","message":"No"},"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})", true},
        {"a null payload", replyWith(R"("payload":{)", R"("payload":null,"other":{)"), true},
        {"no id", replyWith(R"("id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)", ""), false},
        {"an id that is no UUID",
         replyWith("6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964fg"), false},
        {"a repeated envelope key",
         replyWith(R"("sessionToken":"tok-1")", R"("sessionToken":"tok-1","sessionToken":"x")"), true},
        {"a session expiry with an offset", replyWith("2026-03-01T12:05:00Z", "2026-03-01T13:05:00+01:00"), true},
        {"a session token that is no text", replyWith(R"("tok-1")", "1"), false},
        {"no notes", replyWith(R"("notes":[)", R"("other":[)"), false},
        {"null notes",
         replyWith(
             R"("notes":[{"createdAt":"2026-01-01T00:00:00Z","environments":["prod"],"folderPath":" Personal//Notes ","id":"00000000-0000-0000-0000-0000000000D1","isCliEnabled":true,"isFavorite":true,"isScraped":false,"title":"recovery","updatedAt":"2026-01-01T00:00:00Z"}])",
             R"("notes":null)"),
         false},
        {"a summary that is no object", replyWith(R"("apiKeys":[)", R"("apiKeys":[1,)"), false},
        {"a required field missing", replyWith(R"("username":"admin",)", ""), false},
        {"a required field null", replyWith(R"("label":"ada")", R"("label":null)"), false},
        {"a flag as text", replyWith(R"("isFavorite":true)", R"("isFavorite":"true")"), false},
        {"an optional text of another type", replyWith(R"("website":"https://db.example")", R"("website":5)"), false},
        {"a repeated summary key", replyWith(R"("title":"recovery")", R"("title":"recovery","title":"again")"), true},
        {"a date with an offset", replyWith("2024-02-29T23:59:59Z", "2024-02-29T23:59:59+00:00"), true},
        {"a day that does not exist", replyWith("2024-02-29T23:59:59Z", "2023-02-29T23:59:59Z"), false},
        {"a fractional second", replyWith("2024-02-29T23:59:59Z", "2024-02-29T23:59:59.5Z"), false},
        {"an unknown SSH key type", replyWith(R"("ed25519")", R"("ED25519")"), false},
        {"environments of another type", replyWith(R"("environments":["prod"])", R"("environments":"prod")"), false},
        {"a host that is no text", replyWith(R"(["github.com"])", R"([7])"), false},
        {"text after the document", kReply + "x", false},
        {"a lone surrogate", replyWith(R"(\u00e9)", R"(\ud800)"), true},
        {"malformed UTF-8", replyWith("GitHub", "Git\xc3Hub"), false},
        {"no document", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(BridgeListReader::read(row.text));
        bool decodes = true;
        try {
            // Parsing and record decoding share one try, so broken JSON and a missing field both
            // count as not decoding. An exception of another type is not caught here and fails the
            // test.
            BridgeResponse<BridgeListPayload>::fromJson(json::parseObject(row.text));
        } catch (const Error&) {
            decodes = false;
        }
        EXPECT_EQ(decodes, row.decodes);
    }
    // A summary's id, each of its places changed in turn: a digit of either case is read, anything
    // else there (a letter past f, a hyphen, a byte past ASCII) is left to the record decoding.
    const QByteArray id = "00000000-0000-0000-0000-0000000000F1";
    for (qsizetype at = 0; at < id.size(); ++at) {
        SCOPED_TRACE(at);
        // The hyphens of a UUID written in groups of 8, 4, 4, 4 and 12 digits.
        const bool hyphen = at == 8 || at == 13 || at == 18 || at == 23;
        for (const char other : {'a', 'F', '9', 'g', '-', '\xc3'}) {
            const bool digit = other != 'g' && other != '-' && other != '\xc3';
            QByteArray changed = id;
            changed[at] = other;
            const QByteArray text = replyWith(id.constData(), changed.constData()); // the views' text
            const auto reply = BridgeListReader::read(text);
            // At a hyphen's place only the hyphen passes, which leaves the id as it was; at the
            // other 32 places only digits pass. At place 0, for instance, 'a', 'F' and '9' are
            // read, while 'g', '-' and the byte c3 are refused.
            EXPECT_EQ(bool(reply), hyphen ? other == '-' : digit) << other;
            // The id must come back in the spelling given, so a lower-case 'a' among upper-case
            // digits stays lower case.
            if (reply && !hyphen) {
                EXPECT_EQ(reply->summaries[BridgeListReply::sshKeys][0].id, QByteArrayView(changed));
            }
        }
    }
    // Unknown keys and values of any kind are passed over, as the record decoding ignores them.
    EXPECT_TRUE(BridgeListReader::read(replyWith(R"("id":)", R"("x":[{"y":[1.5e3,null,true,{}]}],"id":)")));
    // The same inside a summary, where the unknown key stands between known ones and holds a
    // nested object.
    EXPECT_TRUE(BridgeListReader::read(replyWith(R"("hasSecret":true)", R"("hasSecret":true,"extra":{"a":[]})")));
    // A null error beside a payload counts as no error; the first row of the table above, with an
    // error object and no payload, is refused.
    EXPECT_TRUE(BridgeListReader::read(replyWith(R"("payload":)", R"("error":null,"payload":)")));
}

// A summary may stray from the host's exact form and still be valid, through white space, key
// order, escapes or unknown keys. Such a change must not alter the answer or the values read, and
// a real defect, such as a required field missing or a key given twice, must be refused by both
// readings.
TEST(BridgeListReaderTest, ReadsASummaryInTheHostsFormAsFieldByField)
{
    // Each a change to one summary of kReply, at its start, its middle or its end, as `from` to
    // `to`; `taken` is what both readings must then answer.
    const struct {
        const char* name;
        const char* from;
        const char* to;
        bool taken;
    } rows[] = {
        {"the host's form as it stands", "", "", true},
        {"keys in another order", R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"issuer")",
         R"("isFavorite":false,"isCliEnabled":true,"isScraped":false,"issuer")", true},
        {"the first key last", R"({"createdAt":"2026-01-01T00:00:00Z","hosts":["github.com"],"id":"00000000-0000-0000-0000-0000000000A1",)",
         R"({"hosts":["github.com"],"id":"00000000-0000-0000-0000-0000000000A1","createdAt":"2026-01-01T00:00:00Z",)", true},
        {"white space between members", R"("label":"ada",)", R"("label" : "ada" ,  )", true},
        {"white space inside a summary's opening", R"([{"createdAt")", "[ {\n\t\"createdAt\"", true},
        {"white space before a summary's end", R"("title":"recovery","updatedAt":"2026-01-01T00:00:00Z"})",
         R"("title":"recovery","updatedAt":"2026-01-01T00:00:00Z" })", true},
        {"an escaped key", R"("username":"admin")", R"("user\u006eame":"admin")", true},
        {"an escaped text", R"("label":"ada")", R"("label":"a\/da")", true},
        {"a text past ASCII", R"("issuer":"GitHub")", "\"issuer\":\"Git\xc3\xa9Hub\"", true},
        {"an escaped date", R"("updatedAt":"2024-02-29T23:59:59Z")", R"("updatedAt":"2024\u002d02-29T23:59:59Z")",
         true},
        {"an escaped id", R"("id":"00000000-0000-0000-0000-0000000000B1")",
         R"("id":"00000000\u002d0000-0000-0000-0000000000B1")", true},
        {"an unknown key first", R"([{"createdAt")", R"([{"aaa":[1,{"b":null}],"createdAt")", true},
        {"an unknown key between", R"("isFavorite":true,)", R"("isFavorite":true,"isNew":false,)", true},
        {"an unknown key last", R"("publicKey":"ssh-ed25519 AAAA ada@host","updatedAt":"2026-01-01T00:00:00Z")",
         R"("publicKey":"ssh-ed25519 AAAA ada@host","updatedAt":"2026-01-01T00:00:00Z","zz":"")", true},
        {"a key given twice", R"("label":"ada")", R"("label":"ada","label":"eve")", false},
        {"an optional field null", R"("folderPath":"Work/API")", R"("folderPath":null)", true},
        {"a required field null", R"("name":"stripe")", R"("name":null)", false},
        {"a required field missing", R"("name":"tls",)", "", false},
        {"an optional field missing", R"("subject":"CN=host",)", "", true},
        {"an empty host list", R"(["github.com"])", "[]", true},
        {"a host list of two", R"(["github.com"])", R"(["github.com","gist.github.com"])", true},
        {"a host list with a trailing comma", R"(["github.com"])", R"(["github.com",])", false},
        {"a host list with white space", R"(["github.com"])", R"([ "github.com" ])", true},
        {"a host that is no text", R"(["github.com"])", "[1]", false},
        {"a flag as text", R"("isScraped":true)", R"("isScraped":"true")", false},
        {"a flag cut short", R"("isScraped":true)", R"("isScraped":tru)", false},
        {"a lower-case id", "00000000-0000-0000-0000-0000000000E2", "00000000-0000-0000-0000-0000000000e2", true},
        {"an id one digit short", "00000000-0000-0000-0000-0000000000E2", "00000000-0000-0000-0000-0000000000E", false},
        {"a date one digit short", R"("updatedAt":"2026-01-02T00:00:00Z")", R"("updatedAt":"2026-01-02T00:00:0Z")",
         false},
        {"a day that does not exist", "2024-02-29T23:59:59Z", "2023-02-29T23:59:59Z", false},
        {"a date with an offset", "2024-02-29T23:59:59Z", "2024-02-29T23:59:59+00:00", false},
        {"an unknown SSH key type", R"("ed25519")", R"("ed448")", false},
        {"an unknown approval policy", R"("sessionBased")", R"("never")", false},
        {"a summary that is no object", R"("apiKeys":[)", R"("apiKeys":[[],)", false},
        {"an empty summary", R"("apiKeys":[)", R"("apiKeys":[{},)", false},
        {"a raw control character in a text", R"("label":"ada")", "\"label\":\"a\tda\"", false},
        {"a quote in a text", R"("label":"ada")", R"("label":"a\"da")", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty `from` marks the row that tests kReply unchanged.
        const QByteArray text = *row.from ? replyWith(row.from, row.to) : kReply;
        const auto reply = BridgeListReader::read(text);
        // Pins the answer itself; the comparison after it would also pass if both readings were
        // wrong in the same way.
        EXPECT_EQ(bool(reply), row.taken);
        expectReadAlike(text);
    }
}

TEST(BridgeListReaderTest, ReadsGeneratedRepliesAsFieldByField)
{
    // kReply changed at random in one to three places (a byte dropped, doubled, replaced by one
    // that means something to JSON, a run of it moved): a fixed seed, so a failure repeats.
    std::mt19937 random(20'261'220);
    // Quotes, brackets, escapes and the first letters of null, true and false come from the raw
    // literal. The second literal is an ordinary one because its hex escapes would not be resolved
    // in a raw one. Bytes are drawn singly, so a character of two bytes can be left in halves.
    const QByteArray bytes = R"( "\,:{}[]ntf0-Z/e)" "\x7f\x80\xc3\xa9\x01";
    int taken = 0, declined = 0;
    for (int round = 0; round < 4'000; ++round) {
        QByteArray text = kReply;
        const int changes = 1 + int(random() % 3);
        for (int change = 0; change < changes; ++change) {
            // The size is taken anew for each change because the last one may have altered it. It
            // cannot reach zero, which the remainder needs: a round removes at most three bytes
            // from a much longer text.
            const auto at = qsizetype(random() % std::uint32_t(text.size()));
            switch (random() % 4) {
            case 0:
                text.remove(at, 1);
                break;
            case 1:
                text.insert(at, text.at(at));
                break;
            case 2:
                text[at] = bytes.at(qsizetype(random() % std::uint32_t(bytes.size())));
                break;
            default: {
                // Between 1 and 40 bytes, cut to what is left: three bytes before the end, a draw
                // of 40 moves 3.
                const qsizetype length = std::min<qsizetype>(1 + random() % 40, text.size() - at);
                const QByteArray run = text.mid(at, length);
                text.remove(at, length);
                // One more than the size, so the run can also land after the last byte.
                text.insert(qsizetype(random() % std::uint32_t(text.size() + 1)), run);
            }
            }
        }
        // Prints the whole changed text on failure, as neither kReply nor the replacement bytes
        // contain a NUL that would end it early.
        SCOPED_TRACE(text.constData());
        expectReadAlike(text);
        ++(BridgeListReader::read(text) ? taken : declined);
        // Stops at the first failing round so the log shows one text instead of thousands. The
        // totals below may then fail as well, simply because too few rounds were run.
        if (::testing::Test::HasFailure())
            break;
    }
    // The corpus holds both.
    EXPECT_GT(taken, 100);
    // Guards the generator itself: if nearly all texts were refused, agreement between the
    // readings would say little about the values they read.
    EXPECT_GT(declined, 100);
}
