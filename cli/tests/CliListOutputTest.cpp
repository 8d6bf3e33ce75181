/*
 * Checks how a JSON list reply becomes rows and how those rows become a terminal table or a JSON
 * array. The tests feed a reply to CliListOutput::read, either as one byte array or through a
 * source that hands it over in chunks, with a predicate that picks the rows to keep; table and
 * json then render what CliListRows holds. Expected output is spelled out byte by byte, or built
 * by decoding the same reply into items and rendering those. Several tests share kReply, kTable
 * and kJson, so a change to one of these constants usually needs matching changes in the other
 * two.
 */
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeListReader.h"
#include "bridge/BridgeResponse.h"
#include "cli/CliListOutput.h"
#include "core/JsonDecoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace kestrow;

namespace {

// Accounts (one with a blank issuer), passwords (an escaped name, an overlong name, one from
// another machine) and a note whose folder needs normalising.
const QByteArray kReply = QByteArray(
    R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"accounts":[)"
    R"({"createdAt":"2026-01-01T00:00:00Z","id":"00000000-0000-0000-0000-0000000000A1","isCliEnabled":true,"isFavorite":false,)"
    R"("isScraped":false,"issuer":"  ","label":"ada@example","updatedAt":"2026-01-01T00:00:00Z"},)"
    R"({"createdAt":"2026-01-01T00:00:00Z","id":"00000000-0000-0000-0000-0000000000A2","isCliEnabled":false,"isFavorite":false,)"
    R"("isScraped":false,"issuer":"GitHub","label":"ada","updatedAt":"2026-01-01T00:00:00Z"}],)"
    R"("apiKeys":[],"certificates":[],"notes":[)"
    R"({"createdAt":"2026-01-01T00:00:00Z","folderPath":" Personal//Notes ","id":"00000000-0000-0000-0000-0000000000D1",)"
    R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"title":"recovery","updatedAt":"2026-01-01T00:00:00Z"}],)"
    R"("passwords":[)"
    R"({"createdAt":"2026-01-01T00:00:00Z","folderPath":"Work/API","id":"0000000a-0000-0000-0000-0000000000e1","isCliEnabled":true,)"
    R"("isFavorite":false,"isScraped":false,"name":"db \"main\"\n\u00e9","updatedAt":"2026-01-01T00:00:00Z","username":"admin"},)"
    R"({"createdAt":"2026-01-01T00:00:00Z","id":"00000000-0000-0000-0000-0000000000E2","isCliEnabled":false,"isFavorite":false,)"
    R"("isScraped":true,"name":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","scrapeMachineId":"9B2D1E6A-0000-4000-8000-00000000E15E",)"
    R"("scrapeMachineName":"elsewhere.local","updatedAt":"2026-01-01T00:00:00Z","username":""}],)"
    R"("sshKeys":[]}})");

// Its table and JSON.
const QByteArray kTable("KIND      NAME                                              FOLDER          DETAIL\n"
                        "otp       ada@example                                       -               ada@example\n"
                        "otp       GitHub                                            -               ada\n"
                        "password  db \"main\"\\n\xc3\xa9                                      Work/API        admin\n"
                        "password  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  -\n"
                        "note      recovery                                          Personal/Notes\n");
// The output order is not the reply's: notes arrive before passwords but are listed after them.
// Other changes from the input: the blank issuer "  " gives way to the label as the name, the id
// ending in e1 comes out in upper case, and " Personal//Notes " becomes "Personal/Notes". A
// missing folder is null, and a note's username is null while a password's empty username stays
// "".
const QByteArray kJson(
    R"([{"cliEnabled":true,"detail":"ada@example","folder":null,"id":"00000000-0000-0000-0000-0000000000A1",)"
    R"("kind":"otp","name":"ada@example","username":"ada@example"},)"
    R"({"cliEnabled":false,"detail":"ada","folder":null,"id":"00000000-0000-0000-0000-0000000000A2",)"
    R"("kind":"otp","name":"GitHub","username":"ada"},)"
    R"({"cliEnabled":true,"detail":"admin","folder":"Work/API","id":"0000000A-0000-0000-0000-0000000000E1",)"
    "\"kind\":\"password\",\"name\":\"db \\\"main\\\"\\n\xc3\xa9\",\"username\":\"admin\"},"
    R"({"cliEnabled":false,"detail":"","folder":null,"id":"00000000-0000-0000-0000-0000000000E2","kind":"password",)"
    R"("name":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","username":""},)"
    R"({"cliEnabled":true,"detail":"","folder":"Personal/Notes","id":"00000000-0000-0000-0000-0000000000D1",)"
    R"("kind":"note","name":"recovery","username":null}])"
    "\n");

// `count` passwords, every third in the folder "Keep"; the one at `longAt` has a name of
// `longName` bytes.
QByteArray longReply(int count, int longAt = -1, qsizetype longName = 0)
{
    // The payload has no "apiKeys" member, while kReply gives it as an empty array. The successful
    // reads of both show that the reader accepts either form.
    QByteArray reply =
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"accounts":[],"certificates":[],"notes":[],"passwords":[)";
    // The default longAt of -1 equals no index, so no name is long unless the caller asks for it.
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            reply += ',';
        // Padding the number to four digits makes each ordinary name 12 bytes long for counts up
        // to 10,000. The byte totals in the tests below, 49 for a table line and 177 for a JSON
        // object, depend on this fixed width.
        const QByteArray name =
            i == longAt ? QByteArray(longName, 'n') : "service-" + QByteArray::number(i).rightJustified(4, '0');
        reply += QByteArray(R"({"createdAt":"2026-01-01T00:00:00Z","folderPath":")") + (i % 3 == 0 ? "Keep" : "Other") +
                 R"(","id":"00000000-0000-0000-0000-)" + QByteArray::number(i).rightJustified(12, '0') +
                 R"(","isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":")" + name +
                 R"(","updatedAt":"2026-01-01T00:00:00Z","username":"user@example.org"})";
    }
    reply += R"(],"sshKeys":[]}})";
    return reply;
}

// A source that gives `text` at most `chunk` bytes at a time.
BridgeListReader::Source sourceOf(QByteArrayView text, qsizetype chunk)
{
    // The closure is mutable because `at` is its read position, kept from call to call. It holds
    // only a view of the text, so the bytes must outlive the source, and a source that has been
    // read to its end can't be used for a second read.
    return [text, chunk, at = qsizetype(0)](char* into, qsizetype room) mutable {
        // The smallest of three limits wins: the chunk under test, the reader's free room and what
        // is left. With 10 bytes left, a chunk of 7 gives 7, then 3, then 0, and that 0 tells the
        // reader the text has ended.
        const qsizetype size = std::min({chunk, room, text.size() - at});
        std::memcpy(into, text.data() + at, std::size_t(size));
        at += size;
        return size;
    };
}

// A named predicate for the tests that filter nothing; the first test also passes the same thing
// as a lambda.
bool keepAll(const CliListRow&)
{
    return true;
}

} // namespace

// Ties the three shared constants together: kReply read in one go must give exactly kTable and
// kJson. The chunked test further down compares against the same bytes, so a failure in both
// points to the rendering or the constants rather than to the cutting.
TEST(CliListOutputTest, TableAndJsonOfSeveralKindsAreTheListsBytes)
{
    // The reply's scraped password names a different machine id and name than these, which is what
    // makes its row count as coming from another machine.
    const CliMachineIdentity machine{QStringLiteral("M-HERE"), QStringLiteral("here")};
    BridgeListReply envelope;
    CliListRows rows;
    ASSERT_TRUE(CliListOutput::read(
        kReply, machine, [](const CliListRow&) { return true; }, envelope, rows));
    ASSERT_EQ(rows.size(), 5u);
    std::vector<bool> otherMachine;
    rows.forEachShown([&](const CliListRow& row) { otherMachine.push_back(row.fromOtherMachine); });
    // The flags follow the order of the output: two accounts, two passwords, one note. The single
    // true is the second password, the one with a scrapeMachineId.
    EXPECT_EQ(otherMachine, (std::vector<bool>{false, false, false, true, false}));

    EXPECT_EQ(CliListOutput::table(rows), kTable);
    EXPECT_EQ(CliListOutput::json(rows), kJson);

    // Rows kept for the table alone hold no ids and give the same table.
    BridgeListReply again;
    // This mode drops the id of each row, so such rows serve for table but lack what json prints.
    CliListRows tableRows(CliListRows::Keeps::tableColumns);
    ASSERT_TRUE(CliListOutput::read(kReply, machine, keepAll, again, tableRows));
    ASSERT_EQ(tableRows.size(), 5u);
    tableRows.forEachShown([](const CliListRow& row) { EXPECT_TRUE(row.id.isEmpty()); });
    EXPECT_EQ(CliListOutput::table(tableRows), kTable);
}

TEST(CliListOutputTest, AnEmptyListIsItsHeaderOrAnEmptyArray)
{
    // With no rows, a column is as wide as its heading, followed by two spaces; DETAIL comes last
    // and gets no padding. Both forms still end in a newline.
    EXPECT_EQ(CliListOutput::table(CliListRows{}), QByteArray("KIND  NAME  FOLDER  DETAIL\n"));
    EXPECT_EQ(CliListOutput::json(CliListRows{}), QByteArray("[]\n"));
}

// The overloads of table and json that take a callback hand over the output piece by piece. A
// piece is closed once it has reached the limit, so it may run a little past 64 KiB, and the last
// one holds the rest.
TEST(CliListOutputTest, ALongListGoesOutInPiecesAndOnlyTheKeptRows)
{
    // 3,000 passwords, every third in the folder "Keep": the kept ones go out in pieces of about
    // 64 KiB, which together are the whole output.
    const QByteArray reply = longReply(3'000);
    BridgeListReply envelope;
    CliListRows rows;
    ASSERT_TRUE(CliListOutput::read(
        reply, CliMachineIdentity{}, [](const CliListRow& row) { return row.isInFolderTree("Keep"); }, envelope, rows));
    // The predicate is applied while reading, so the rows hold just indices 0, 3, 6 and so on up
    // to 2997: 1,000 of the 3,000.
    ASSERT_EQ(rows.size(), 1'000u);
    std::vector<QByteArray> pieces;
    CliListOutput::table(rows, [&](const QByteArray& piece) { pieces.push_back(piece); });
    // The total is 39 + 49,000 = 49,039 bytes, below the 65,536 at which a second piece would
    // begin.
    ASSERT_EQ(pieces.size(), 1u); // a header of 39 bytes and 1,000 lines of 49: under one piece
    EXPECT_EQ(pieces[0].size(), 39 + 1'000 * 49);
    EXPECT_TRUE(pieces[0].startsWith("KIND      NAME          FOLDER  DETAIL\n"
                                     "password  service-0000  Keep    user@example.org\n"
                                     "password  service-0003  Keep    user@example.org\n"));
    pieces.clear();
    CliListOutput::json(rows, [&](const QByteArray& piece) { pieces.push_back(piece); });
    // The objects, 999 commas, two brackets and a newline make 178,002 bytes. Two pieces of just
    // over 65,536 leave about 47,000 for the third.
    ASSERT_EQ(pieces.size(), 3u); // 1,000 objects of 177 bytes
    EXPECT_GE(pieces[0].size(), 64 * 1024);
    EXPECT_GE(pieces[1].size(), 64 * 1024);
    const QByteArray whole = pieces[0] + pieces[1] + pieces[2];
    EXPECT_EQ(whole, CliListOutput::json(rows));
    EXPECT_TRUE(whole.startsWith(
        R"([{"cliEnabled":true,"detail":"user@example.org","folder":"Keep","id":"00000000-0000-0000-0000-000000000000",)"
        R"("kind":"password","name":"service-0000","username":"user@example.org"},)"));
    EXPECT_TRUE(whole.endsWith(
        R"({"cliEnabled":true,"detail":"user@example.org","folder":"Keep","id":"00000000-0000-0000-0000-000000002997",)"
        R"("kind":"password","name":"service-2997","username":"user@example.org"}])"
        "\n"));
}

// Membership goes by whole path segments, not by a plain prefix: "Work/Team" is inside "Work", but
// "Workshop" is not, although it starts with the same four letters. A parent is not inside its
// child, and a row without a folder is in no tree.
TEST(CliListOutputTest, AFolderTreeIsTheFolderAndWhatLiesBelowIt)
{
    CliListRow row;
    const struct {
        std::optional<QByteArrayView> folder;
        QByteArrayView tree;
        bool inside;
    } rows[] = {
        {QByteArrayView("Work"), "Work", true},
        {QByteArrayView("Work/Team"), "Work", true},
        {QByteArrayView("Workshop"), "Work", false},
        {QByteArrayView("Work"), "Work/Team", false},
        {std::nullopt, "Work", false},
        {QByteArrayView("W\xc3\xa9/x"), "W\xc3\xa9", true},
    };
    // One row is reused for the whole table of cases, as only its folderPath is set before each
    // check.
    for (const auto& each : rows) {
        row.folderPath = each.folder;
        EXPECT_EQ(row.isInFolderTree(each.tree), each.inside) << each.tree.data();
    }
}

TEST(CliListOutputTest, AReplyReadWhileItArrivesGivesTheSameBytesHoweverItIsCut)
{
    const CliMachineIdentity machine{QStringLiteral("M-HERE"), QStringLiteral("here")};
    for (qsizetype chunk = 1; chunk <= kReply.size(); ++chunk) {
        SCOPED_TRACE(chunk);
        BridgeListReply envelope;
        CliListRows rows;
        QByteArray whole;
        ASSERT_EQ(CliListOutput::read(sourceOf(kReply, chunk), machine, keepAll, envelope, rows, whole),
                  BridgeListReader::Outcome::read);
        EXPECT_EQ(envelope.id, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
        EXPECT_EQ(CliListOutput::table(rows), kTable);
        EXPECT_EQ(CliListOutput::json(rows), kJson);
        BridgeListReply again;
        CliListRows tableRows(CliListRows::Keeps::tableColumns);
        // The second read needs a fresh source, since the first has moved its position to the end
        // of the text.
        ASSERT_EQ(CliListOutput::read(sourceOf(kReply, chunk), machine, keepAll, again, tableRows, whole),
                  BridgeListReader::Outcome::read);
        EXPECT_EQ(CliListOutput::table(tableRows), kTable);
    }
}

// Index 1,500 is divisible by 3, so the oversized name belongs to a kept row and has to survive
// into the output instead of being skipped.
TEST(CliListOutputTest, AReplyLargerThanEveryBufferIsReadInPiecesAndKeepsOnlyItsRows)
{
    // 3,000 passwords (about 720 KB), one of them named with 200,000 bytes: more than any piece
    // read and more than the reader keeps of a reply's beginning.
    const QByteArray reply = longReply(3'000, 1'500, 200'000);
    ASSERT_GT(reply.size(), 900'000);
    // The sizes run from 7 bytes, which splits nearly every token, to the full reply, where the
    // reader's own room is the only limit on a piece.
    for (const qsizetype chunk : {qsizetype(7), qsizetype(4096), qsizetype(65536), reply.size()}) {
        SCOPED_TRACE(chunk);
        BridgeListReply envelope;
        CliListRows rows;
        QByteArray whole;
        ASSERT_EQ(CliListOutput::read(
                      sourceOf(reply, chunk), CliMachineIdentity{},
                      [](const CliListRow& row) { return row.isInFolderTree("Keep"); }, envelope, rows, whole),
                  BridgeListReader::Outcome::read);
        // After a successful read nothing is handed back in `whole`; the rows are the sole result.
        EXPECT_TRUE(whole.isEmpty());
        ASSERT_EQ(rows.size(), 1'000u);
        const QByteArray json = CliListOutput::json(rows);
        EXPECT_TRUE(json.startsWith(
            R"([{"cliEnabled":true,"detail":"user@example.org","folder":"Keep","id":"00000000-0000-0000-0000-000000000000",)"
            R"("kind":"password","name":"service-0000","username":"user@example.org"},)"));
        EXPECT_TRUE(json.contains(R"("id":"00000000-0000-0000-0000-000000001500","kind":"password","name":")" +
                                  QByteArray(200'000, 'n') + R"(","username":"user@example.org"})"));
        EXPECT_TRUE(json.endsWith(
            R"({"cliEnabled":true,"detail":"user@example.org","folder":"Keep","id":"00000000-0000-0000-0000-000000002997",)"
            R"("kind":"password","name":"service-2997","username":"user@example.org"}])"
            "\n"));
        // 999 objects of 177 bytes, the long one (200,165), the commas, the brackets and the newline.
        EXPECT_EQ(json.size(), 999 * 177 + 200'165 + 999 + 3);
    }
}

// A decline has two outcomes, and the caller must tell them apart. With `declined`, `whole` holds
// the complete reply and can still be decoded another way; with `declinedTooLate`, part of the
// reply is already gone and `whole` is empty.
TEST(CliListOutputTest, AReplyDeclinedEarlyIsHandedBackWholeAndOneDeclinedLateIsNot)
{
    QByteArray offsetDate = kReply;
    // The replacement touches all five entries, so the reader meets an offset date in the very
    // first account, while it still has the reply's beginning.
    offsetDate.replace(R"("createdAt":"2026-01-01T00:00:00Z")", R"("createdAt":"2026-01-01T01:00:00+01:00")");
    const QByteArray error =
        R"({"error":{"code":"notFound","message":"No"},"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":null})";
    for (const QByteArray& early : {offsetDate, error}) {
        for (const qsizetype chunk : {qsizetype(1), qsizetype(100), early.size()}) {
            BridgeListReply envelope;
            CliListRows rows;
            QByteArray whole;
            EXPECT_EQ(CliListOutput::read(sourceOf(early, chunk), CliMachineIdentity{}, keepAll, envelope, rows, whole),
                      BridgeListReader::Outcome::declined);
            // The bytes must match whatever the chunk size, so the text handed back includes both
            // what was read before the decline and what the source had yet to give.
            EXPECT_EQ(whole, early);
        }
    }
    // An offset date in the last of 3,000 passwords: found once the reply's beginning is gone.
    QByteArray late = longReply(3'000);
    const qsizetype last = late.lastIndexOf(R"("createdAt":"2026-01-01T00:00:00Z")");
    // 34 is the length of the text being replaced: 11 for the quoted key, 1 for the colon and 22
    // for the quoted date. It has to change along with the search string above.
    late.replace(last, 34, R"("createdAt":"2026-01-01T01:00:00+01:00")");
    BridgeListReply envelope;
    CliListRows rows;
    QByteArray whole;
    EXPECT_EQ(CliListOutput::read(sourceOf(late, 4096), CliMachineIdentity{}, keepAll, envelope, rows, whole),
              BridgeListReader::Outcome::declinedTooLate);
    EXPECT_TRUE(whole.isEmpty());
}

TEST(CliListOutputTest, TheOnePassOutputIsTheUsualDecodingsForEveryKindOfText)
{
    // Texts that go out as they are beside texts the terminal's escaping or JSON's writer
    // changes, and folders plain, nested, to be normalised or none, mixed over four kinds.
    const QString texts[] = {
        QStringLiteral("plain"),         QString(),
        QStringLiteral("two  spaces  "), QStringLiteral("  "),
        QStringLiteral("tab\there"),     QStringLiteral("quote \" and back\\slash"),
        QStringLiteral("del\x7f"),       QStringLiteral("bell\x07"),
        QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"), QString::fromUtf8("emoji \xf0\x9f\x98\x80"),
        QStringLiteral("\x1b[2Jclear"),  QString(60, QLatin1Char('w')),
        QStringLiteral("line\nbreak"),   QStringLiteral("/"),
        QStringLiteral("a back\\slash"), QStringLiteral("a \"quote\""),
    };
    // Seven folders against sixteen texts: the two counts share no factor, so each round of the
    // texts meets the folders in a different pairing.
    const std::optional<QString> folders[] = {
        std::nullopt, QStringLiteral("Work"), QStringLiteral("Work/Team"), QStringLiteral(" Padded / Folder "),
        QString::fromUtf8("\xc3\xa9/\xc3\xbc"), QStringLiteral("a//b"), QStringLiteral("tab\tfolder"),
    };
    const qsizetype textCount = std::size(texts), folderCount = std::size(folders);
    // This is 2026-01-01T00:00:00 in UTC. The time zone matters, since a reply whose dates carry
    // an offset is declined, as the test above shows.
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
    BridgeListPayload payload;
    for (int i = 0; i < 3 * textCount; ++i) {
        const QString& text = texts[i % textCount];
        // Stepping by 5 through sixteen texts reaches each of them, and the result never has the
        // same index as `text`. For i = 0 the pair is 0 and 1, for i = 1 it is 1 and 6.
        const QString& other = texts[(i * 5 + 1) % textCount];
        const std::optional<QString>& folder = folders[i % folderCount];
        // The last four hex digits carry i, so 47 ends in 002f. The four entries made in one round
        // share this id; they differ by kind.
        const QUuid id(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc9%1").arg(i, 4, 16, QLatin1Char('0')));
        BridgePassword password;
        password.id = id;
        password.name = text;
        password.username = other;
        password.folderPath = folder;
        password.isCliEnabled = i % 2 == 0;
        password.createdAt = password.updatedAt = created;
        payload.passwords.append(password);
        BridgeNote note;
        note.id = id;
        note.title = other;
        note.folderPath = folders[(i + 3) % folderCount];
        note.createdAt = note.updatedAt = created;
        payload.notes.append(note);
        BridgeAccount account;
        account.id = id;
        account.issuer = text;
        account.label = other;
        account.createdAt = account.updatedAt = created;
        payload.accounts.append(account);
        BridgeAPIKey key;
        key.id = id;
        key.name = other;
        // Every third key has no website at all, which is different from an empty one. Over the
        // three rounds each text is left out once and used twice.
        if (i % 3 != 0)
            key.website = text;
        key.folderPath = folder;
        key.createdAt = key.updatedAt = created;
        payload.apiKeys.append(key);
    }
    BridgeResponse<BridgeListPayload> response;
    response.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    response.payload = payload;
    const QByteArray bytes = BridgeCoder::encode(response);
    const CliMachineIdentity machine{QStringLiteral("M-HERE"), QStringLiteral("here")};

    BridgeListReply envelope;
    CliListRows rows;
    ASSERT_TRUE(CliListOutput::read(bytes, machine, keepAll, envelope, rows));
    // Four kinds, three rounds and sixteen texts make 192 rows.
    ASSERT_EQ(rows.size(), std::size_t(4 * 3 * textCount));
    // The reference result takes the longer way: parse the same bytes into a JSON object, build
    // the payload, turn it into items and render those. Starting from the encoded bytes, not from
    // `payload`, gives both ways the same input.
    const QList<CliListedItem> items = CliListedItem::fromPayload(
        BridgeListPayload::fromJson(json::parseObject(bytes).value(QStringLiteral("payload")).toObject()), machine);
    const QByteArray table = CliListOutput::table(rows), usualTable = CliListOutput::ofItems(items, false);
    // Comparing as std::string lets GoogleTest print a mismatch as readable text.
    EXPECT_EQ(table.toStdString(), usualTable.toStdString());
    BridgeListReply again;
    CliListRows tableRows(CliListRows::Keeps::tableColumns);
    ASSERT_TRUE(CliListOutput::read(bytes, machine, keepAll, again, tableRows));
    EXPECT_EQ(CliListOutput::table(tableRows).toStdString(), usualTable.toStdString());
    const QByteArray json = CliListOutput::json(rows), usualJson = CliListOutput::ofItems(items, true);
    EXPECT_EQ(json.toStdString(), usualJson.toStdString());
    // What the texts hold did reach the output, escaped for each.
    EXPECT_TRUE(table.contains("\\x1b[2Jclear"));
    // Equality with the usual output would also hold if both let the escape character through, so
    // its absence from the table is checked separately.
    EXPECT_FALSE(table.contains('\x1b'));
    EXPECT_TRUE(json.contains(R"("name":"quote \" and back\\slash")"));
}

TEST(CliListOutputTest, AColumnIsAsWideAsItsWidestKeptCellAsShown)
{
    // Texts past ASCII are as wide as the characters shown, not their bytes; a row that is not
    // kept widens nothing.
    const QByteArray reply =
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"accounts":[],"certificates":[],"notes":[],"passwords":[)"
        R"({"createdAt":"2026-01-01T00:00:00Z","folderPath":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9","id":"00000000-0000-0000-0000-000000000001",)"
        R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":")"
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
        R"(","updatedAt":"2026-01-01T00:00:00Z","username":"d1"},)"
        R"({"createdAt":"2026-01-01T00:00:00Z","folderPath":"Skip","id":"00000000-0000-0000-0000-000000000002",)"
        R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"a name far wider than the others",)"
        R"("updatedAt":"2026-01-01T00:00:00Z","username":"d2"},)"
        R"({"createdAt":"2026-01-01T00:00:00Z","id":"00000000-0000-0000-0000-000000000003",)"
        R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"abc",)"
        R"("updatedAt":"2026-01-01T00:00:00Z","username":"d3"}],"sshKeys":[]}})";
    const QByteArray expected = "KIND      NAME   FOLDER    DETAIL\n"
                                "password  \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9  "
                                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9  d1\n"
                                "password  abc    -         d3\n";
    const CliMachineIdentity machine{QStringLiteral("M-HERE"), QStringLiteral("here")};
    // Both modes are run because the column widths must come out the same whether or not the rows
    // keep their ids.
    for (const auto keeps : {CliListRows::Keeps::everything, CliListRows::Keeps::tableColumns}) {
        BridgeListReply envelope;
        CliListRows rows(keeps);
        // The third password has no folder. An empty optional is unequal to any value, so the
        // predicate keeps that row and its folder is shown as "-".
        ASSERT_TRUE(CliListOutput::read(
            reply, machine, [](const CliListRow& row) { return row.folderPath != QByteArrayView("Skip"); }, envelope,
            rows));
        EXPECT_EQ(CliListOutput::table(rows).toStdString(), expected.toStdString());
    }
}
