/*
 * Checks how agent command findings are identified, written as JSON, tallied and sorted. The cases
 * build findings with `make` or read them with `fromJson`, then compare the result with literal
 * text, so the identifier format and the JSON keys are pinned byte for byte. The identifier cases
 * come first because `make` falls back on the same computation when no id is given, and sorting
 * uses the id to break ties in time. Apart from three constant UUIDs and one time helper the tests
 * share nothing and can run in any order.
 */
#include "activity/AgentCommandFinding.h"
#include "activity/AgentCommandFindingSummary.h"
#include "core/JsonDecoding.h"

#include "ActivityTestSupport.h"

#include <QJsonDocument>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QUuid kGrant = uuid("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
const QUuid kEvent = uuid("FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD");
const QUuid kOther = uuid("11111111-2222-3333-4444-555555555555");

// The argument is in milliseconds, so 10500 means 10.5 seconds after the epoch, and a negative
// value gives a time before 1970. UTC is fixed here so that the results don't depend on the
// machine's time zone.
QDateTime secondsAfter1970(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// An identifier has the form type, grant, evidence, seconds, joined by colons. Because it is built
// only from these inputs, the same finding computed twice gets the same id.
TEST(AgentCommandFindingTest, IdentifiersAreTypeGrantEvidenceAndRoundedSeconds)
{
    struct Case {
        const char* name;
        AgentCommandFindingType type;
        // An absent grant becomes the literal text "no-grant" in the identifier, so the number of
        // parts stays the same.
        std::optional<QUuid> grant;
        QList<QUuid> commands;
        // File evidence reaches the identifier only when there is no command evidence. With
        // commands {kEvent, kOther} and files {kOther}, the two command ids are written, joined by
        // a comma in their given order.
        QList<QUuid> files;
        // Milliseconds are rounded to the nearest second, with halves going away from zero: 10500
        // gives 11, 1499 gives 1 and -500 gives -1. The largest case, 253402300799 seconds,
        // doesn't fit in 32 bits.
        qint64 msecs;
        // UUIDs are expected in upper case without braces, while `QUuid::toString` writes lower
        // case, so the conversion has to be explicit. The last case passes lower-case input to
        // show it.
        const char* expected;
    };
    const Case cases[] = {
        {"worked example",
         AgentCommandFindingType::commandAfterGrantEnded,
         kGrant,
         {kEvent},
         {},
         1767225600400,
         "commandAfterGrantEnded:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD:1767225600"},
        {"half a second rounds up",
         AgentCommandFindingType::processOnlyCapture,
         kGrant,
         {kEvent},
         {},
         10500,
         "processOnlyCapture:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD:11"},
        {"half a second before 1970",
         AgentCommandFindingType::processOnlyCapture,
         kGrant,
         {kEvent},
         {},
         -500,
         "processOnlyCapture:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD:-1"},
        {"no evidence leaves two colons",
         AgentCommandFindingType::deniedDirectSecretRead,
         kGrant,
         {},
         {},
         20000,
         "deniedDirectSecretRead:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE::20"},
        {"command evidence wins over file evidence",
         AgentCommandFindingType::sensitiveFileActivity,
         kGrant,
         {kEvent, kOther},
         {kOther},
         0,
         "sensitiveFileActivity:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:"
         "FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD,11111111-2222-3333-4444-555555555555:0"},
        {"file evidence alone",
         AgentCommandFindingType::outsideWorkspaceFileActivity,
         kGrant,
         {},
         {kOther},
         1499,
         "outsideWorkspaceFileActivity:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:11111111-2222-3333-4444-555555555555:1"},
        {"no grant",
         AgentCommandFindingType::processFallbackUsed,
         std::nullopt,
         {kEvent},
         {},
         3000,
         "processFallbackUsed:no-grant:FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD:3"},
        {"every digit in its place, upper case",
         AgentCommandFindingType::possibleEnvironmentExposure,
         uuid("01234567-89ab-cdef-fedc-ba9876543210"),
         {uuid("fedcba98-7654-3210-0123-456789abcdef")},
         {},
         253402300799000,
         "possibleEnvironmentExposure:01234567-89AB-CDEF-FEDC-BA9876543210:"
         "FEDCBA98-7654-3210-0123-456789ABCDEF:253402300799"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentCommandFinding::makeID(c.type, c.grant, c.commands, c.files, secondsAfter1970(c.msecs)),
                  QString::fromLatin1(c.expected));
    }
}

TEST(AgentCommandFindingTest, AGivenIdIsKeptAndAnAbsentOneIsComputed)
{
    // With no id given, `make` derives one from the other arguments. The 1200 ms round to 1, which
    // is the last part of the expected text.
    const auto computed = AgentCommandFinding::make(
        std::nullopt, AgentCommandFindingSeverity::warning, AgentCommandFindingType::commandAfterGrantEnded, kGrant,
        {kEvent}, {}, secondsAfter1970(1200), QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("a"));
    EXPECT_EQ(computed.id, QStringLiteral("commandAfterGrantEnded:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:"
                                          "FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD:1"));
    // The evidence, grant and time are the same as above, so only the id passed in can explain the
    // different result.
    const auto given = AgentCommandFinding::make(QStringLiteral("mine"), AgentCommandFindingSeverity::warning,
                                                 AgentCommandFindingType::commandAfterGrantEnded, kGrant, {kEvent}, {},
                                                 secondsAfter1970(1200), {}, {}, {});
    EXPECT_EQ(given.id, QStringLiteral("mine"));
}

TEST(AgentCommandFindingTest, JsonWritesEveryKeyButAnAbsentGrantAndReadsMissingFileEvidenceAsEmpty)
{
    // The keys stand in alphabetical order because `QJsonObject` keeps them sorted. The empty file
    // evidence is written as [], whereas the absent grant has no key at all.
    const QByteArray written =
        R"({"detail":"d","evidenceEventIDs":["FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD"],"fileEvidenceEventIDs":[],)"
        R"("id":"x","recommendedAction":"a","recordedAt":"2026-01-01T00:00:00Z","severity":"review",)"
        R"("title":"t","type":"deniedDirectSecretRead"})";
    const QByteArray withoutFiles =
        R"({"detail":"d","evidenceEventIDs":["FFFFFFFF-AAAA-BBBB-CCCC-DDDDDDDDDDDD"],"id":"x",)"
        R"("recommendedAction":"a","recordedAt":"2026-01-01T00:00:00Z","severity":"review",)"
        R"("title":"t","type":"deniedDirectSecretRead"})";
    // Reading the text without the file evidence key and writing it again must give the text that
    // has it, so one round trip fills in the missing key.
    const auto finding = AgentCommandFinding::fromJson(json::parseObject(withoutFiles));
    EXPECT_TRUE(finding.fileEvidenceEventIDs.isEmpty());
    EXPECT_FALSE(finding.agentJITGrantID);
    EXPECT_EQ(QJsonDocument(finding.toJson()).toJson(QJsonDocument::Compact), written);

    // Each text has one fault: a severity with a capital letter, an unknown type, and no
    // `evidenceEventIDs`. Unlike the file evidence, the command evidence is required even when it
    // would be empty.
    for (const char* bad :
         {R"({"detail":"d","evidenceEventIDs":[],"id":"x","recommendedAction":"a",)"
          R"("recordedAt":"2026-01-01T00:00:00Z","severity":"Review","title":"t","type":"processOnlyCapture"})",
          R"({"detail":"d","evidenceEventIDs":[],"id":"x","recommendedAction":"a",)"
          R"("recordedAt":"2026-01-01T00:00:00Z","severity":"info","title":"t","type":"other"})",
          R"({"detail":"d","id":"x","recommendedAction":"a",)"
          R"("recordedAt":"2026-01-01T00:00:00Z","severity":"info","title":"t","type":"processOnlyCapture"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(AgentCommandFinding::fromJson(json::parseObject(bad)), JsonDecodingError);
    }
}

TEST(AgentCommandFindingTest, SummaryCountsEachSeverityAndTheTotal)
{
    EXPECT_EQ(AgentCommandFindingSummary::of({}), (AgentCommandFindingSummary{0, 0, 0, 0}));
    QList<AgentCommandFinding> findings;
    for (const auto severity : {AgentCommandFindingSeverity::warning, AgentCommandFindingSeverity::info,
                                AgentCommandFindingSeverity::review, AgentCommandFindingSeverity::review}) {
        // Only the severity is set, since the tally depends on nothing else. One warning, one info
        // and two reviews make the total of 4.
        AgentCommandFinding finding;
        finding.severity = severity;
        findings.append(finding);
    }
    EXPECT_EQ(AgentCommandFindingSummary::of(findings), (AgentCommandFindingSummary{1, 2, 1, 4}));
    EXPECT_EQ(QJsonDocument(AgentCommandFindingSummary{1, 2, 1, 4}.toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"infoCount":1,"reviewCount":2,"totalCount":4,"warningCount":1})"));
    // A summary without `warningCount` is refused rather than read as zero or worked out from the
    // total.
    EXPECT_THROW(
        AgentCommandFindingSummary::fromJson(json::parseObject(R"({"infoCount":1,"reviewCount":2,"totalCount":4})")),
        JsonDecodingError);
}

TEST(AgentCommandFindingTest, FindingsSortByTimeThenIdAndEqualOnesKeepTheirOrder)
{
    // The title plays no part in the ordering, so it serves as a label that tells apart two
    // findings with the same id and time.
    const auto made = [](const char* id, qint64 msecs, const char* title) {
        return AgentCommandFinding::make(QString::fromLatin1(id), AgentCommandFindingSeverity::warning,
                                         AgentCommandFindingType::processOnlyCapture, kGrant, {kEvent}, {},
                                         secondsAfter1970(msecs), QString::fromLatin1(title), {}, {});
    };
    const auto titles = [](const QList<AgentCommandFinding>& findings) {
        QStringList out;
        for (const AgentCommandFinding& finding : findings)
            out.append(finding.title);
        return out;
    };
    // Out of order, ties in time broken by id, and two equal ones that keep their order.
    QList<AgentCommandFinding> findings = {made("b", 2000, "b2"),        made("z", 1000, "z1"),
                                           made("a", 2000, "a2"),        made("m", 2000, "m2-first"),
                                           made("m", 2000, "m2-second"), made("a", 999, "a0")};
    // a0 comes first because 999 ms is earlier than 1000 ms. The four findings at 2000 ms follow
    // in id order a, b, m, m, and the two with id m stay in the order they were given, which needs
    // a stable sort.
    sortFindingsByTimeAndID(findings);
    EXPECT_EQ(titles(findings), (QStringList{"a0", "z1", "a2", "b2", "m2-first", "m2-second"}));
    // Already in order: left as it is.
    sortFindingsByTimeAndID(findings);
    EXPECT_EQ(titles(findings), (QStringList{"a0", "z1", "a2", "b2", "m2-first", "m2-second"}));
    QList<AgentCommandFinding> none;
    sortFindingsByTimeAndID(none);
    EXPECT_TRUE(none.isEmpty());
}

TEST(AgentCommandFindingTest, RawValuesParseExactly)
{
    // Parsing gives an optional. A different case or a trailing space yields no value, so nothing
    // is trimmed or folded before the comparison.
    EXPECT_EQ(agentCommandFindingTypeFromRawValue(u"processFallbackUsed"),
              AgentCommandFindingType::processFallbackUsed);
    EXPECT_FALSE(agentCommandFindingTypeFromRawValue(u"ProcessFallbackUsed"));
    EXPECT_EQ(agentCommandFindingSeverityFromRawValue(u"warning"), AgentCommandFindingSeverity::warning);
    EXPECT_FALSE(agentCommandFindingSeverityFromRawValue(u"warning "));
}

} // namespace
