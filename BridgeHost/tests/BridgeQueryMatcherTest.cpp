// The item query matcher: its five tiers, ambiguity, Unicode case and canonical equivalence, and
// the SSH and CI refusal.
#include "BridgeHost/requests/BridgeQueryMatcher.h"
#include "BridgeHost/policy/BridgeRequestPolicy.h"

#include <gtest/gtest.h>

using namespace kestrow;
namespace Matcher = kestrow::BridgeQueryMatcher;
using Kind = Matcher::Outcome::Kind;
using Tier = Matcher::Tier;

namespace {

// This id has letters among its digits, so its upper-case, lower-case and mixed spellings differ.
// The second has digits only and reads the same in each case.
const QUuid kIdA("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}");
const QUuid kIdB("{11111111-2222-4333-8444-555555555555}");

// The default id is created anew at each call, so records made without one do not meet in the
// identifier tier. Rows that are about ids pass a fixed one. A website left out still takes part
// in matching as an empty field, which the rows with an empty query rely on.
PasswordMetadata pw(const QString& name, const QString& username = {}, std::optional<QString> website = std::nullopt,
                    QUuid id = QUuid::createUuid())
{
    PasswordMetadata record;
    record.id = id;
    record.name = name;
    record.username = username;
    record.website = std::move(website);
    return record;
}

// A query against a list and the full answer expected. The tier is empty exactly where nothing is
// found, and the names stand in list order.
struct MatcherRow {
    const char* name;
    QList<PasswordMetadata> items;
    QString query;
    Kind kind;
    std::optional<Tier> tier;
    QStringList expectedNames; // the answer, or the tied candidates
};

// Both tests below run over the same rows, so matching with and without prepared keys is held to
// the same answers.
class BridgeQueryMatcherTable : public ::testing::TestWithParam<MatcherRow> {};

// Reads the candidates for every kind of outcome: one for a unique match, all tied records for an
// ambiguous one, and none when nothing is found.
QStringList namesOf(const Matcher::Match<PasswordMetadata>& result)
{
    QStringList names;
    for (const auto& record : result.candidates)
        names << record.name;
    return names;
}

TEST_P(BridgeQueryMatcherTable, FindsWhatTheTiersSay)
{
    const MatcherRow& row = GetParam();
    const auto result = Matcher::matchMetadata(row.query, row.items);
    EXPECT_EQ(result.kind, row.kind);
    EXPECT_EQ(result.tier, row.tier);
    EXPECT_EQ(namesOf(result), row.expectedNames);
    // A single record may be handed out only for a unique match. A tie must not yield its first
    // candidate.
    EXPECT_EQ(result.record().has_value(), row.kind == Kind::unique);
}

// The same answers from keys prepared once for the records (the reads' path, whose identifier
// tier reads the query as an id).
TEST_P(BridgeQueryMatcherTable, PreparedKeysFindTheSame)
{
    const MatcherRow& row = GetParam();
    // The keys are made from the same list that is then searched. Keys and records have to belong
    // together, as the answers are records of that list.
    Matcher::PreparedKeys keys = Matcher::preparedKeys(row.items);
    const auto result = Matcher::matchMetadata(row.query, row.items, keys);
    EXPECT_EQ(result.kind, row.kind);
    EXPECT_EQ(result.tier, row.tier);
    EXPECT_EQ(namesOf(result), row.expectedNames);
}

// U+00E9 precomposed, and "e" followed by U+0301 COMBINING ACUTE ACCENT.
const QString kCafeComposed = QString::fromUtf8("Caf\xC3\xA9");
// One code unit longer than the composed form, so the two are equal only under canonical
// equivalence and not unit by unit. Both constants have to be defined above the rows, which copy
// them while the program starts.
const QString kCafeDecomposed = QString::fromUtf8("Cafe\xCC\x81");

// Tiers are tried in the order identifier, exact, case-insensitive, prefix, contains. A tie in an
// equality tier ends the search as ambiguous, but a tie among prefixes goes on: "git" starts both
// "github" and "gitlab", so the outcome is ambiguous at contains. Two records with one id are no
// tie, as the first is taken. Queries are not trimmed, so " prod" is found only inside "my prod".
// An empty query equals an empty field first, and otherwise is a prefix of everything.
const MatcherRow kMatcherRows[] = {
    {"EmptyList", {}, "x", Kind::notFound, std::nullopt, {}},
    {"IdUpperCase",
     {pw("a", {}, {}, kIdA)},
     "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
     Kind::unique,
     Tier::identifier,
     {"a"}},
    {"IdLowerCaseBeatsExactName",
     {pw("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"), pw("target", {}, {}, kIdA)},
     "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
     Kind::unique,
     Tier::identifier,
     {"target"}},
    {"IdMixedCase",
     {pw("b", {}, {}, kIdB), pw("a", {}, {}, kIdA)},
     "0a1B2c3D-4e5f-4A6B-8c7d-9E0F1a2b3c4d",
     Kind::unique,
     Tier::identifier,
     {"a"}},
    // Only the id's own text is an identifier: braces, blanks or a missing hyphen are not.
    {"IdInBracesIsNoIdentifier",
     {pw("a", {}, {}, kIdA)},
     "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}",
     Kind::notFound,
     std::nullopt,
     {}},
    {"IdWithTrailingBlankIsNoIdentifier",
     {pw("a", {}, {}, kIdA)},
     "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D ",
     Kind::notFound,
     std::nullopt,
     {}},
    {"IdWithoutHyphensIsNoIdentifier",
     {pw("a", {}, {}, kIdA)},
     "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D",
     Kind::notFound,
     std::nullopt,
     {}},
    {"IdOfNoRecordFallsToTheFields",
     {pw("11111111-2222-4333-8444-555555555555", {}, {}, kIdA)},
     "11111111-2222-4333-8444-555555555555",
     Kind::unique,
     Tier::exact,
     {"11111111-2222-4333-8444-555555555555"}},
    {"FirstOfTwoRecordsWithTheSameId",
     {pw("first", {}, {}, kIdB), pw("second", {}, {}, kIdB)},
     "11111111-2222-4333-8444-555555555555",
     Kind::unique,
     Tier::identifier,
     {"first"}},
    {"TwoExactNamesAmbiguous", {pw("prod"), pw("prod")}, "prod", Kind::ambiguous, Tier::exact, {"prod", "prod"}},
    {"NameAndUsernameAmbiguous",
     {pw("deploy"), pw("other", "deploy")},
     "deploy",
     Kind::ambiguous,
     Tier::exact,
     {"deploy", "other"}},
    {"ExactCaseWins", {pw("Prod"), pw("prod")}, "prod", Kind::unique, Tier::exact, {"prod"}},
    {"TwoCaseInsensitiveAmbiguous",
     {pw("Prod"), pw("prod")},
     "PROD",
     Kind::ambiguous,
     Tier::caseInsensitive,
     {"Prod", "prod"}},
    {"OnePrefix", {pw("github"), pw("legit")}, "git", Kind::unique, Tier::prefix, {"github"}},
    {"TwoPrefixesThenTwoContains",
     {pw("github"), pw("gitlab")},
     "git",
     Kind::ambiguous,
     Tier::contains,
     {"github", "gitlab"}},
    {"Contains", {pw("my-github"), pw("gitlab")}, "hub", Kind::unique, Tier::contains, {"my-github"}},
    {"ExactUsernameBeatsContains", {pw("a", "ops"), pw("devops-box")}, "ops", Kind::unique, Tier::exact, {"a"}},
    {"RecordCountsOnce", {pw("ci", "ci"), pw("other")}, "ci", Kind::unique, Tier::exact, {"ci"}},
    {"WebsiteIsAField", {pw("a", "u", "https://example.test"), pw("b")}, "example", Kind::unique, Tier::contains, {"a"}},
    {"LeadingBlankOnlyContains", {pw("prod"), pw("my prod")}, " prod", Kind::unique, Tier::contains, {"my prod"}},
    {"NothingMatches", {pw("alpha"), pw("beta")}, "zeta", Kind::notFound, std::nullopt, {}},
    {"EmptyQueryEmptyWebsite", {pw("a", "u", "w"), pw("b", "u")}, "", Kind::unique, Tier::exact, {"b"}},
    {"EmptyQueryTwoEmptyFields", {pw("a"), pw("b")}, "", Kind::ambiguous, Tier::exact, {"a", "b"}},
    {"EmptyQueryOneRecordPrefix", {pw("a", "u", "w")}, "", Kind::unique, Tier::prefix, {"a"}},
    {"EmptyQueryManyRecordsNone",
     {pw("a", "u", "w"), pw("b", "v", "x")},
     "",
     Kind::ambiguous,
     Tier::contains,
     {"a", "b"}},
    {"DecomposedQueryEqualsComposedName",
     {pw(kCafeComposed), pw("other")},
     kCafeDecomposed,
     Kind::unique,
     Tier::exact,
     {kCafeComposed}},
    {"ComposedQueryEqualsDecomposedName",
     {pw(kCafeDecomposed)},
     kCafeComposed,
     Kind::unique,
     Tier::exact,
     {kCafeDecomposed}},
    {"CaseAndCanonicalTogether",
     {pw(kCafeDecomposed), pw("x")},
     QString::fromUtf8("CAF\xC3\x89"),
     Kind::unique,
     Tier::caseInsensitive,
     {kCafeDecomposed}},
    {"UnicodeLowerCase",
     {pw(QString::fromUtf8("\xCE\xA3\xCE\x99\xCE\xA3")), pw("x")},
     QString::fromUtf8("\xCF\x83\xCE\xB9\xCF\x83"),
     Kind::unique,
     Tier::caseInsensitive,
     {QString::fromUtf8("\xCE\xA3\xCE\x99\xCE\xA3")}},
    // "e" stops before the accent of "é": neither a prefix nor a substring of "Café".
    {"NoMatchInsideACharacter", {pw(kCafeDecomposed), pw("zzz")}, "cafe", Kind::notFound, std::nullopt, {}},
    {"PrefixAtWholeCharacter", {pw(kCafeDecomposed), pw("zzz")}, "caf", Kind::unique, Tier::prefix, {kCafeDecomposed}},
    {"LocaleFreeDotlessI", {pw("LIMIT"), pw("x")}, "limit", Kind::unique, Tier::caseInsensitive, {"LIMIT"}},
};

// The row's name becomes part of the test's name. GoogleTest needs such names to be unique within
// the suite and made of letters and digits, so a new row must not use blanks or hyphens.
INSTANTIATE_TEST_SUITE_P(Rows, BridgeQueryMatcherTable, ::testing::ValuesIn(kMatcherRows),
                         [](const ::testing::TestParamInfo<MatcherRow>& row) { return std::string(row.param.name); });

// Keys of a list's next version that took over from the keys of the version before: the
// answers are those of keys made afresh for the new records, never those of the old ones.
struct TakeOverRow {
    // Becomes part of the test's name, with the same limits as in the table above.
    const char* name;
    // The list the first keys are made from and searched with before the change.
    QList<PasswordMetadata> before;
    // The list after the change. The query below is put to this one, and the expected names are
    // those of its records.
    QList<PasswordMetadata> after;
    QString query;
    Kind kind;
    std::optional<Tier> tier;
    QStringList expectedNames;
};

// These two are the third record of the starting list and the newcomer, whose id no earlier record
// has.
const QUuid kIdC("{33333333-4444-4555-8666-777777777777}");
const QUuid kIdD("{44444444-5555-4666-8777-888888888888}");

// The ids are fixed here, unlike pw's random default, so that a later list can hold the same
// record with other fields. All names and usernames differ, so a query for one of them points to
// one record.
const QList<PasswordMetadata> kBefore{pw("alpha", "ann", {}, kIdA), pw("beta", "bob", {}, kIdB),
                                      pw("gamma", "gus", {}, kIdC)};
// Only the name of the second record changes. Its username stays "bob", so the rows can check a
// replaced field and a kept one on the same record.
const QList<PasswordMetadata> kBetaRenamed{pw("alpha", "ann", {}, kIdA), pw("delta", "bob", {}, kIdB),
                                           pw("gamma", "gus", {}, kIdC)};

// The rows go through a rename, a name passing to another record, an added record and a removed
// one. Positions matter as much as texts: adding "aardvark" at place 1 moves "beta" from 1 to 2,
// and a place kept from before would answer with the wrong record. Removing "beta" moves "gamma"
// from 2 to 1, where the old place would lie past the end of the list.
const TakeOverRow kTakeOverRows[] = {
    {"RenamedIsFoundUnderItsNewName", kBefore, kBetaRenamed, "delta", Kind::unique, Tier::exact, {"delta"}},
    {"RenamedIsFoundUnderItsNewNameAnyCase",
     kBefore,
     kBetaRenamed,
     "DELTA",
     Kind::unique,
     Tier::caseInsensitive,
     {"delta"}},
    {"RenamedIsGoneUnderItsOldName", kBefore, kBetaRenamed, "beta", Kind::notFound, std::nullopt, {}},
    {"RenamedIsGoneUnderItsOldNameAnyCase", kBefore, kBetaRenamed, "BETA", Kind::notFound, std::nullopt, {}},
    {"RenamedKeepsItsUnchangedField", kBefore, kBetaRenamed, "bob", Kind::unique, Tier::exact, {"delta"}},
    {"UnchangedIsStillFound", kBefore, kBetaRenamed, "gamma", Kind::unique, Tier::exact, {"gamma"}},
    {"NameMovedToAnotherRecord",
     kBefore,
     {pw("beta", "ann", {}, kIdA), pw("beta2", "bob", {}, kIdB), pw("gamma", "gus", {}, kIdC)},
     "beta",
     Kind::unique,
     Tier::exact,
     {"beta"}},
    {"ChangeMakesANameAmbiguous",
     kBefore,
     {pw("alpha", "ann", {}, kIdA), pw("alpha", "bob", {}, kIdB), pw("gamma", "gus", {}, kIdC)},
     "ALPHA",
     Kind::ambiguous,
     Tier::caseInsensitive,
     {"alpha", "alpha"}},
    {"AddedRecordShiftsTheOthers",
     kBefore,
     {pw("alpha", "ann", {}, kIdA), pw("aardvark", "al", {}, kIdD), pw("beta", "bob", {}, kIdB),
      pw("gamma", "gus", {}, kIdC)},
     "beta",
     Kind::unique,
     Tier::exact,
     {"beta"}},
    {"AddedRecordIsFound",
     kBefore,
     {pw("alpha", "ann", {}, kIdA), pw("aardvark", "al", {}, kIdD), pw("beta", "bob", {}, kIdB),
      pw("gamma", "gus", {}, kIdC)},
     "AARDVARK",
     Kind::unique,
     Tier::caseInsensitive,
     {"aardvark"}},
    {"RemovedRecordIsGone",
     kBefore,
     {pw("alpha", "ann", {}, kIdA), pw("gamma", "gus", {}, kIdC)},
     "bob",
     Kind::notFound,
     std::nullopt,
     {}},
    {"RemovedRecordLeavesTheRestInPlace",
     kBefore,
     {pw("alpha", "ann", {}, kIdA), pw("gamma", "gus", {}, kIdC)},
     "gamma",
     Kind::unique,
     Tier::exact,
     {"gamma"}},
    {"RemovedRecordsIdIsNoIdentifier",
     kBefore,
     {pw("alpha", "ann", {}, kIdA), pw("gamma", "gus", {}, kIdC)},
     "11111111-2222-4333-8444-555555555555",
     Kind::notFound,
     std::nullopt,
     {}},
};

// Has a table of its own, since each row needs a list before and a list after the change.
class BridgeQueryMatcherTakeOver : public ::testing::TestWithParam<TakeOverRow> {};

// First warms up the keys of the old list, then lets the new keys take over from them. The new
// keys must answer for the new records, and the old keys must be unharmed.
TEST_P(BridgeQueryMatcherTakeOver, AnswersForTheNewRecords)
{
    const TakeOverRow& row = GetParam();
    Matcher::PreparedKeys before = Matcher::preparedKeys(row.before);
    // Both equality indexes and every record's forms are built before the change.
    ASSERT_EQ(Matcher::matchMetadata(QStringLiteral("GAMMA"), row.before, before).tier, Tier::caseInsensitive);
    // "mm" neither equals nor starts a field, so the search has to go through all the earlier
    // tiers and look inside the fields, where only "gamma" has it.
    ASSERT_EQ(Matcher::matchMetadata(QStringLiteral("mm"), row.before, before).tier, Tier::contains);

    // Made for the new list and given the old keys before the first query, so that the answers
    // below come after the takeover.
    Matcher::PreparedKeys after = Matcher::preparedKeys(row.after);
    after.takeOverFrom(before);
    const auto result = Matcher::matchMetadata(row.query, row.after, after);
    EXPECT_EQ(result.kind, row.kind);
    EXPECT_EQ(result.tier, row.tier);
    EXPECT_EQ(namesOf(result), row.expectedNames);

    // The keys taken from still answer for their own records.
    const auto old = Matcher::matchMetadata(QStringLiteral("BETA"), row.before, before);
    // In the rename rows "beta" is no longer in the new list, yet the old keys must still find it.
    // Taking over may therefore not empty or rewrite the keys it reads from.
    EXPECT_EQ(old.tier, Tier::caseInsensitive);
    EXPECT_EQ(namesOf(old), QStringList{"beta"});
    EXPECT_EQ(namesOf(Matcher::matchMetadata(QStringLiteral("gus"), row.before, before)), QStringList{"gamma"});
}

// The prefix Rows can be used again because it is joined with the name of the suite, which differs
// from the first table's.
INSTANTIATE_TEST_SUITE_P(Rows, BridgeQueryMatcherTakeOver, ::testing::ValuesIn(kTakeOverRows),
                         [](const ::testing::TestParamInfo<TakeOverRow>& row) { return std::string(row.param.name); });

// A unique answer by id, by exact text or by letter case alone counts as exact, and one by prefix
// or contains counts as fuzzy. An ambiguous answer is neither, whichever tier it came from.
TEST(BridgeQueryMatcherTest, ExactAndFuzzyAnswersAreTold)
{
    const QList<PasswordMetadata> items{pw("github", {}, {}, kIdA), pw("legit")};
    EXPECT_TRUE(Matcher::matchMetadata(QStringLiteral("github"), items).isExact());
    EXPECT_TRUE(Matcher::matchMetadata(QStringLiteral("GITHUB"), items).isExact());
    EXPECT_TRUE(Matcher::matchMetadata(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"), items).isExact());
    // "gith" starts "github" and nothing else, which makes it a unique prefix match.
    const auto prefix = Matcher::matchMetadata(QStringLiteral("gith"), items);
    EXPECT_TRUE(prefix.isFuzzy());
    EXPECT_FALSE(prefix.isExact());
    // Found only inside "legit", and not at its start.
    const auto contains = Matcher::matchMetadata(QStringLiteral("egi"), items);
    EXPECT_TRUE(contains.isFuzzy());
    // Stands inside both "github" and "legit" but starts neither, so the tie arises in the
    // contains tier.
    const auto ambiguous = Matcher::matchMetadata(QStringLiteral("it"), items);
    EXPECT_TRUE(ambiguous.isAmbiguous());
    EXPECT_FALSE(ambiguous.isExact());
    EXPECT_FALSE(ambiguous.isFuzzy());
}

// Pins which fields of each kind are searched and in which order. Adding one to a list changes
// what a query can find, so it should break this test first.
TEST(BridgeQueryMatcherTest, EachKindMatchesOnItsOwnFields)
{
    CertificateMetadata cert;
    cert.id = kIdA;
    cert.name = QStringLiteral("tls");
    cert.subject = QStringLiteral("CN=api.example.test");
    // A field that is not set keeps its place in the list as empty text instead of being left out.
    // The API key's username below behaves the same way.
    EXPECT_EQ(Matcher::certificateMatchFields(cert), (QStringList{"tls", "", "CN=api.example.test"}));
    EXPECT_TRUE(
        Matcher::matchMetadata(QStringLiteral("CN=api.example.test"), QList<CertificateMetadata>{cert}).isExact());

    SecureNoteMetadata note;
    note.title = QStringLiteral("recovery");
    // A note is searched by its title alone.
    EXPECT_EQ(Matcher::noteMatchFields(note), QStringList{"recovery"});

    SSHKeyMetadata key;
    key.name = QStringLiteral("deploy");
    key.comment = QStringLiteral("ci@host");
    key.fingerprint = QStringLiteral("SHA256:abc");
    key.publicKey = QStringLiteral("ssh-ed25519 AAAA ci@host");
    EXPECT_EQ(Matcher::sshKeyMatchFields(key), (QStringList{"deploy", "ci@host", "SHA256:abc"}));
    // The public key is not a match field.
    EXPECT_FALSE(Matcher::matchMetadata(QStringLiteral("AAAA"), QList<SSHKeyMetadata>{key, key}).isUnique());

    AccountMetadata account;
    account.issuer = QStringLiteral("GitHub");
    account.label = QStringLiteral("me@example.test");
    EXPECT_EQ(Matcher::accountMatchFields(account), (QStringList{"GitHub", "me@example.test"}));

    APIKeyMetadata apiKey;
    apiKey.name = QStringLiteral("stripe");
    apiKey.notes = QStringLiteral("not searched");
    // The notes are filled in to show that they do not reach the list.
    EXPECT_EQ(Matcher::apiKeyMatchFields(apiKey), (QStringList{"stripe", ""}));

    // The identifier is written in upper case and without braces, which is the spelling that the
    // first rows of the matcher table use as a query.
    EXPECT_EQ(Matcher::identifierText(kIdA), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
}

// Checks the refusal by the request's context alone, with no item or query involved.
TEST(BridgeRequestPolicyTest, RefusesSSHBeforeCI)
{
    struct Case {
        const char* name;
        bool ssh, ci, tty;
        std::optional<QString> message;
    };
    // The first row settles the order: with both flags set, the SSH message is the one returned. A
    // terminal makes no difference, since the ssh and ci rows are refused with one and the last
    // two rows pass with and without it.
    const Case cases[] = {
        {"both", true, true, false, QStringLiteral("SSH access not allowed")},
        {"ssh", true, false, true, QStringLiteral("SSH access not allowed")},
        {"ci", false, true, true, QStringLiteral("CI environment access not allowed")},
        {"neither", false, false, false, std::nullopt},
        {"neitherTTY", false, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeRequest request;
        request.context.isSSH = c.ssh;
        request.context.isCI = c.ci;
        request.context.isTTY = c.tty;
        const auto refusal = BridgeRequestPolicy::refusal(request);
        // Stops the test on a mismatch, so the message below is dereferenced only when the row has
        // one.
        ASSERT_EQ(refusal.has_value(), c.message.has_value());
        if (refusal) {
            // Both refusals share this code, so the message is what tells SSH from CI.
            EXPECT_EQ(refusal->code, BridgeErrorCode::policyDenied);
            EXPECT_EQ(refusal->message, *c.message);
        }
    }
}

} // namespace
