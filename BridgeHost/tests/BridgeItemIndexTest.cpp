#include "BridgeHost/requests/BridgeItemIndex.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow {
namespace {

using Tier = BridgeQueryMatcher::Tier;

const QUuid kDeploy(QStringLiteral("{0b6e1c3a-2f4d-4e5a-9b8c-7d6e5f4a3b21}"));
const QUuid kDeployUpper(QStringLiteral("{1c7f2d4b-3a5e-4f6b-8c9d-8e7f6a5b4c32}"));
const QUuid kCafe(QStringLiteral("{2d8a3e5c-4b6f-4a7c-9dae-9f8a7b6c5d43}"));
const QUuid kMirror(QStringLiteral("{3e9b4f6d-5c7a-4b8d-8ebf-a09b8c7d6e54}"));

PasswordMetadata record(const QUuid& id, const QString& name, const QString& username,
                        std::optional<QString> website = std::nullopt)
{
    PasswordMetadata r;
    r.id = id;
    r.name = name;
    r.username = username;
    r.website = std::move(website);
    return r;
}

QList<PasswordMetadata> vault()
{
    return {
        record(kDeploy, QStringLiteral("deploy"), QStringLiteral("ci")),
        record(kDeployUpper, QStringLiteral("Deploy"), QStringLiteral("ops"), QStringLiteral("https://ops.example")),
        // A precomposed "é".
        record(kCafe, QStringLiteral("caf\u00e9"), QStringLiteral("barista"), QStringLiteral("")),
        record(kMirror, QStringLiteral("mirror"), QStringLiteral("mirror"))};
}

struct FindCase {
    const char* label;
    QString query;
    std::optional<Tier> tier; // none: no equality tier matches
    QList<QUuid> ids;
};

class BridgeItemIndexFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(BridgeItemIndexFind, AnswersTheEqualityTiersOfTheMatcher)
{
    const FindCase& row = GetParam();
    const BridgeItemIndex index = BridgeItemIndex::of(vault());
    const std::optional<BridgeItemIndex::Found> found = index.find(row.query);
    ASSERT_EQ(found.has_value(), row.tier.has_value());
    if (!found)
        return;
    EXPECT_EQ(found->tier, *row.tier);
    QList<QUuid> ids = found->ids;
    QList<QUuid> expected = row.ids;
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, BridgeItemIndexFind,
    ::testing::Values(
        FindCase{
            "IdInUpperCase", QStringLiteral("1C7F2D4B-3A5E-4F6B-8C9D-8E7F6A5B4C32"), Tier::identifier, {kDeployUpper}},
        FindCase{
            "IdInLowerCase", QStringLiteral("1c7f2d4b-3a5e-4f6b-8c9d-8e7f6a5b4c32"), Tier::identifier, {kDeployUpper}},
        // Braces are another spelling QUuid reads, never an identifier; nothing else has the text.
        FindCase{"IdInBraces", QStringLiteral("{1c7f2d4b-3a5e-4f6b-8c9d-8e7f6a5b4c32}"), std::nullopt, {}},
        FindCase{"UnknownId", QStringLiteral("4fac5a7e-6d8b-4c9e-9fc0-b1ac9d8e7f65"), std::nullopt, {}},
        // The exact tier wins over the letter-case one: "deploy" is one record, not two.
        FindCase{"ExactName", QStringLiteral("deploy"), Tier::exact, {kDeploy}},
        FindCase{"ExactOtherCase", QStringLiteral("Deploy"), Tier::exact, {kDeployUpper}},
        FindCase{"CaseOnlyTies", QStringLiteral("DEPLOY"), Tier::caseInsensitive, {kDeploy, kDeployUpper}},
        FindCase{"Username", QStringLiteral("OPS"), Tier::caseInsensitive, {kDeployUpper}},
        FindCase{"Website", QStringLiteral("https://ops.example"), Tier::exact, {kDeployUpper}},
        // Canonically equal: "e" and a combining acute is the precomposed "é".
        FindCase{"Decomposed", QStringLiteral("cafe\u0301"), Tier::exact, {kCafe}},
        FindCase{"DecomposedUpper", QStringLiteral("CAFE\u0301"), Tier::caseInsensitive, {kCafe}},
        // Two fields of one record count once.
        FindCase{"TwoFieldsOneRecord", QStringLiteral("mirror"), Tier::exact, {kMirror}},
        // An absent website is an empty field, as the matcher compares it.
        FindCase{"EmptyQuery", QString(), Tier::exact, {kDeploy, kCafe, kMirror}},
        // Guesses are the matcher's, never the index's.
        FindCase{"PrefixOnly", QStringLiteral("dep"), std::nullopt, {}},
        FindCase{"AccentIgnoredIsNoMatch", QStringLiteral("cafe"), std::nullopt, {}}),
    [](const ::testing::TestParamInfo<FindCase>& row) { return std::string(row.param.label); });

// A record's change costs only its keys: a rename takes the old name out and puts the new one in,
// and a removed record answers nothing.
TEST(BridgeItemIndex, FollowsOneRecordsRenameAndRemoval)
{
    BridgeItemIndex index = BridgeItemIndex::of(vault());
    index.insert(kDeploy,
                 BridgeQueryMatcher::matchFields(record(kDeploy, QStringLiteral("release"), QStringLiteral("ci"))));
    EXPECT_EQ(index.size(), 4);
    const std::optional<BridgeItemIndex::Found> renamed = index.find(QStringLiteral("release"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->ids, QList<QUuid>{kDeploy});
    const std::optional<BridgeItemIndex::Found> old = index.find(QStringLiteral("DEPLOY"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ids, QList<QUuid>{kDeployUpper}) << "the old name is gone from the letter-case tier too";

    index.remove(kDeployUpper);
    index.remove(kDeployUpper); // twice is nothing more
    EXPECT_FALSE(index.find(QStringLiteral("Deploy")));
    EXPECT_FALSE(index.find(QStringLiteral("1c7f2d4b-3a5e-4f6b-8c9d-8e7f6a5b4c32")));
    EXPECT_EQ(index.size(), 3);
}

// Records filed under one form stay found whichever of them goes first, and a record with more
// forms than most (every field in mixed case) is taken out under each one of them.
TEST(BridgeItemIndex, SharedFormsAndRecordsOfManyFormsComeAndGoWhole)
{
    const auto fields = [](const QUuid& id, const QString& name, const QString& username,
                           std::optional<QString> website = std::nullopt) {
        return BridgeQueryMatcher::matchFields(record(id, name, username, std::move(website)));
    };
    const auto idsOf = [](const BridgeItemIndex& index, const QString& query) {
        const std::optional<BridgeItemIndex::Found> found = index.find(query);
        QList<QUuid> ids = found ? found->ids : QList<QUuid>{};
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const QString shared = QStringLiteral("team@example.org");
    BridgeItemIndex index;
    index.insert(kDeploy, fields(kDeploy, QStringLiteral("alpha"), shared));
    index.insert(kDeployUpper, fields(kDeployUpper, QStringLiteral("beta"), shared));
    EXPECT_EQ(idsOf(index, shared), (QList<QUuid>{kDeploy, kDeployUpper}));
    index.remove(kDeploy); // the first record filed under the shared form
    EXPECT_EQ(idsOf(index, shared), QList<QUuid>{kDeployUpper});
    index.insert(kDeploy, fields(kDeploy, QStringLiteral("alpha"), shared));
    index.remove(kDeployUpper);
    EXPECT_EQ(idsOf(index, shared), QList<QUuid>{kDeploy});

    // Six forms: each field as written and in lower case.
    index.insert(kCafe, fields(kCafe, QStringLiteral("Gamma"), QStringLiteral("Ops"),
                               QStringLiteral("https://Gamma.example")));
    const QStringList forms = {QStringLiteral("Gamma"), QStringLiteral("GAMMA"), QStringLiteral("Ops"),
                               QStringLiteral("OPS"), QStringLiteral("https://Gamma.example"),
                               QStringLiteral("HTTPS://GAMMA.EXAMPLE")};
    for (const QString& form : forms)
        EXPECT_EQ(idsOf(index, form), QList<QUuid>{kCafe}) << form.toStdString();
    index.insert(kCafe, fields(kCafe, QStringLiteral("delta"), QStringLiteral("dev")));
    for (const QString& form : forms)
        EXPECT_EQ(idsOf(index, form), QList<QUuid>{}) << form.toStdString() << " is the old record's";
    EXPECT_EQ(idsOf(index, QStringLiteral("delta")), QList<QUuid>{kCafe});
    index.remove(kCafe);
    EXPECT_EQ(idsOf(index, QStringLiteral("delta")), QList<QUuid>{});
    EXPECT_EQ(index.size(), 1);
}


// The index follows the list's own moves: after records are put in and taken out around them,
// every record is read at its place, and a record whose place the index was not told of is
// not read at all (never its neighbour in its stead).
TEST(BridgeItemIndex, ReadsEachRecordWhereTheListsMovesPutIt)
{
    QList<PasswordMetadata> list = vault();
    BridgeItemIndex index = BridgeItemIndex::of(list);
    const auto expectEveryRecordPlaced = [&](const char* after) {
        SCOPED_TRACE(after);
        for (const PasswordMetadata& stored : list) {
            const PasswordMetadata* read = index.recordIn(list, stored.id);
            ASSERT_NE(read, nullptr) << stored.name.toStdString();
            EXPECT_EQ(read->name, stored.name);
        }
    };
    expectEveryRecordPlaced("the build");

    // Put in first, at the end and in the middle; taken out from the middle and the front.
    const struct {
        const char* label;
        qsizetype at;
        std::optional<QString> inserted; // none: the record at `at` is taken out
    } moves[] = {
        {"an insert at the front", 0, QStringLiteral("aardvark")},
        {"an insert at the end", 5, QStringLiteral("zebra")},
        {"an insert in the middle", 3, QStringLiteral("mango")},
        {"a removal from the middle", 2, std::nullopt},
        {"a removal from the front", 0, std::nullopt},
    };
    for (const auto& move : moves) {
        if (move.inserted) {
            const PasswordMetadata added = record(QUuid::createUuid(), *move.inserted, QStringLiteral("u"));
            list.insert(move.at, added);
            index.insertedAt(move.at);
            index.insert(added.id, BridgeQueryMatcher::matchFields(added), move.at);
        } else {
            const QUuid gone = list.at(move.at).id;
            list.removeAt(move.at);
            index.remove(gone);
            index.removedAt(move.at);
            EXPECT_EQ(index.recordIn(list, gone), nullptr) << move.label;
        }
        expectEveryRecordPlaced(move.label);
    }

    // A record put in without telling the index moves its neighbours where the index does not
    // look for them: those are not read, rather than read wrong.
    list.insert(1, record(QUuid::createUuid(), QStringLiteral("untold"), QStringLiteral("u")));
    for (qsizetype i = 2; i < list.size(); ++i)
        EXPECT_EQ(index.recordIn(list, list[i].id), nullptr) << list[i].name.toStdString();
    EXPECT_NE(index.recordIn(list, list[0].id), nullptr) << "the record before it stays in its place";
}

// Past the few hundred moves it keeps, the index brings every place up to date at once; places
// asked for before, after and across that point all stay right.
TEST(BridgeItemIndex, PlacesStayRightAcrossManyMoves)
{
    QList<PasswordMetadata> list;
    for (int i = 0; i < 200; ++i)
        list.append(record(QUuid::createUuid(), QStringLiteral("item-%1").arg(i), QStringLiteral("u")));
    BridgeItemIndex index = BridgeItemIndex::of(list);
    std::uint32_t state = 12345; // a fixed sequence: each run moves the same records
    const auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return qsizetype((state >> 8) % bound);
    };
    for (int move = 0; move < 1500; ++move) {
        if (move % 2 == 0 || list.size() < 50) {
            const qsizetype at = next(std::uint32_t(list.size() + 1));
            const PasswordMetadata added =
                record(QUuid::createUuid(), QStringLiteral("added-%1").arg(move), QStringLiteral("u"));
            list.insert(at, added);
            index.insertedAt(at);
            index.insert(added.id, BridgeQueryMatcher::matchFields(added), at);
        } else {
            const qsizetype at = next(std::uint32_t(list.size()));
            index.remove(list.at(at).id);
            list.removeAt(at);
            index.removedAt(at);
        }
        // One record asked for now and then, so some places are settled late and some early.
        const PasswordMetadata& probe = list.at(next(std::uint32_t(list.size())));
        ASSERT_EQ(index.recordIn(list, probe.id), &probe) << "after move " << move;
    }
    for (const PasswordMetadata& stored : list)
        EXPECT_EQ(index.recordIn(list, stored.id), &stored) << stored.name.toStdString();
    EXPECT_EQ(index.size(), list.size());
}

} // namespace
} // namespace kestrow
