#include "bridge/BridgeListReader.h"
#include "cli/CliListOutput.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(CliListOutputTest, TableAndJsonOfSeveralKindsAreTheListsBytes)
{
    const CliMachineIdentity machine{QStringLiteral("M-HERE"), QStringLiteral("here")};
    BridgeListReply envelope;
    CliListRows rows;
    ASSERT_TRUE(CliListOutput::read(kReply, machine, [](const CliListRow&) { return true; }, envelope, rows));
    ASSERT_EQ(rows.size(), 5u);
    std::vector<bool> otherMachine;
    rows.forEachShown([&](const CliListRow& row) { otherMachine.push_back(row.fromOtherMachine); });
    EXPECT_EQ(otherMachine, (std::vector<bool>{false, false, false, true, false}));

    EXPECT_EQ(CliListOutput::table(rows),
              QByteArray("KIND      NAME                                              FOLDER          DETAIL\n"
                         "otp       ada@example                                       -               ada@example\n"
                         "otp       GitHub                                            -               ada\n"
                         "password  db \"main\"\\n\xc3\xa9                                      Work/API        admin\n"
                         "password  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  -\n"
                         "note      recovery                                          Personal/Notes\n"));
    EXPECT_EQ(CliListOutput::json(rows),
              QByteArray(R"([{"cliEnabled":true,"id":"00000000-0000-0000-0000-0000000000A1","kind":"otp","name":"ada@example"},)"
                         R"({"cliEnabled":false,"id":"00000000-0000-0000-0000-0000000000A2","kind":"otp","name":"GitHub"},)"
                         R"({"cliEnabled":true,"folder":"Work/API","id":"0000000A-0000-0000-0000-0000000000E1","kind":"password",)"
                         "\"name\":\"db \\\"main\\\"\\n\xc3\xa9\"},"
                         R"({"cliEnabled":false,"id":"00000000-0000-0000-0000-0000000000E2","kind":"password",)"
                         R"("name":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},)"
                         R"({"cliEnabled":true,"folder":"Personal/Notes","id":"00000000-0000-0000-0000-0000000000D1","kind":"note","name":"recovery"}])"
                         "\n"));
}

TEST(CliListOutputTest, AnEmptyListIsItsHeaderOrAnEmptyArray)
{
    EXPECT_EQ(CliListOutput::table(CliListRows{}), QByteArray("KIND  NAME  FOLDER  DETAIL\n"));
    EXPECT_EQ(CliListOutput::json(CliListRows{}), QByteArray("[]\n"));
}

TEST(CliListOutputTest, ALongListGoesOutInPiecesAndOnlyTheKeptRows)
{
    // 3,000 passwords, every third in the folder "Keep": the kept ones go out in pieces of about
    // 64 KiB, which together are the whole output.
    QByteArray reply = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"accounts":[],"certificates":[],"notes":[],"passwords":[)";
    for (int i = 0; i < 3'000; ++i) {
        if (i > 0)
            reply += ',';
        reply += QByteArray(R"({"createdAt":"2026-01-01T00:00:00Z","folderPath":")") + (i % 3 == 0 ? "Keep" : "Other") +
                 R"(","id":"00000000-0000-0000-0000-)" + QByteArray::number(i).rightJustified(12, '0') +
                 R"(","isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"service-)" + QByteArray::number(i).rightJustified(4, '0') +
                 R"(","updatedAt":"2026-01-01T00:00:00Z","username":"user@example.org"})";
    }
    reply += R"(],"sshKeys":[]}})";
    BridgeListReply envelope;
    CliListRows rows;
    ASSERT_TRUE(CliListOutput::read(reply, CliMachineIdentity{}, [](const CliListRow& row) { return row.isInFolderTree("Keep"); },
                                    envelope, rows));
    ASSERT_EQ(rows.size(), 1'000u);
    std::vector<QByteArray> pieces;
    CliListOutput::table(rows, [&](const QByteArray& piece) { pieces.push_back(piece); });
    ASSERT_EQ(pieces.size(), 1u); // a header of 39 bytes and 1,000 lines of 49: under one piece
    EXPECT_EQ(pieces[0].size(), 39 + 1'000 * 49);
    EXPECT_TRUE(pieces[0].startsWith("KIND      NAME          FOLDER  DETAIL\n"
                                     "password  service-0000  Keep    user@example.org\n"
                                     "password  service-0003  Keep    user@example.org\n"));
    pieces.clear();
    CliListOutput::json(rows, [&](const QByteArray& piece) { pieces.push_back(piece); });
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_GE(pieces[0].size(), 64 * 1024);
    const QByteArray whole = pieces[0] + pieces[1];
    EXPECT_EQ(whole, CliListOutput::json(rows));
    EXPECT_TRUE(whole.startsWith(R"([{"cliEnabled":true,"folder":"Keep","id":"00000000-0000-0000-0000-000000000000","kind":"password","name":"service-0000"},)"));
    EXPECT_TRUE(whole.endsWith(R"({"cliEnabled":true,"folder":"Keep","id":"00000000-0000-0000-0000-000000002997","kind":"password","name":"service-2997"}])" "\n"));
}

TEST(CliListOutputTest, AFolderTreeIsTheFolderAndWhatLiesBelowIt)
{
    CliListRow row;
    const struct {
        std::optional<QByteArrayView> folder;
        QByteArrayView tree;
        bool inside;
    } rows[] = {
        {QByteArrayView("Work"), "Work", true},       {QByteArrayView("Work/Team"), "Work", true},
        {QByteArrayView("Workshop"), "Work", false},  {QByteArrayView("Work"), "Work/Team", false},
        {std::nullopt, "Work", false},                {QByteArrayView("W\xc3\xa9/x"), "W\xc3\xa9", true},
    };
    for (const auto& each : rows) {
        row.folderPath = each.folder;
        EXPECT_EQ(row.isInFolderTree(each.tree), each.inside) << each.tree.data();
    }
}
