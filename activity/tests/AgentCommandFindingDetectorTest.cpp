/*
 * Runs the finding detector over grants, commands, file events and audit records made in memory,
 * and compares the findings' kinds, texts, ids and order. Small cases spell out the expected
 * findings and probe the limits: the moment a grant ends, the ten-second hook window, attribution
 * by terminal, directory or grant id. Large cases compute what to expect from the loop index, or
 * compare detectFindings over many grants with findingsForGrant on each, so both entry points must
 * stay in agreement. Two tests create real temporary directories because workspace checks follow
 * links on disk.
 */
#include "activity/AgentCommandFindingDetector.h"

#include "ActivityTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

using namespace kestrow;
using namespace kestrow::testing;
namespace Detector = kestrow::AgentCommandFindingDetector;

namespace {

// Upper-case on purpose of the comparison below: finding ids carry the grant id in capitals,
// although QUuid itself writes lower-case letters.
const char* kGrantId = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
// Process captures in these tests mostly carry no grant id, so having the same scope as the grant
// is what ties them to it.
const QString kScope = QStringLiteral("tty:/dev/pts/3:sid:42");

struct Expected {
    AgentCommandFindingType type;
    AgentCommandFindingSeverity severity;
    const char* title;
    const char* detail;
    const char* recommendedAction;
};

// The texts, written out once here as the screens show them.
const Expected kTable[] = {
    {AgentCommandFindingType::commandAfterGrantEnded, AgentCommandFindingSeverity::warning,
     "Command after access ended", "This command was recorded after the matching agent access was no longer active.",
     "Compare the command time with the grant expiration or revocation time."},
    {AgentCommandFindingType::processOnlyCapture, AgentCommandFindingSeverity::info, "Process-only capture",
     "Kestrow saw this command through local process monitoring without a matching hook event.",
     "Review the command context if a hook event was expected."},
    {AgentCommandFindingType::processFallbackUsed, AgentCommandFindingSeverity::info, "Process fallback used",
     "Kestrow recorded this command through local process monitoring.",
     "Use this as supporting evidence when hook capture is unavailable."},
    {AgentCommandFindingType::deniedDirectSecretRead, AgentCommandFindingSeverity::review, "Direct secret-read command",
     "A direct Kestrow secret-read command was recorded for this agent access.",
     "Check whether this command matched the access workflow you intended."},
    {AgentCommandFindingType::possibleEnvironmentExposure, AgentCommandFindingSeverity::review,
     "Possible environment exposure",
     "This command can print environment values or read local environment files during active access.",
     "Review whether the command needed access to environment data."},
    {AgentCommandFindingType::sensitiveFileActivity, AgentCommandFindingSeverity::review, "Sensitive file activity",
     "Agent file activity touched a path that looks like a secret-bearing file.",
     "Review whether the file access matched the agent task you approved."},
    {AgentCommandFindingType::outsideWorkspaceFileActivity, AgentCommandFindingSeverity::review,
     "Outside-workspace file activity", "Agent file activity touched a path outside the recorded workspace root.",
     "Confirm whether this file access was expected for the approved workspace."},
};

// Looks up the row of the finding's type and compares the texts with it. A new finding type needs
// a row in kTable, since rows of other types are skipped and nothing else is compared.
void expectTexts(const AgentCommandFinding& finding)
{
    for (const Expected& row : kTable) {
        if (row.type != finding.type)
            continue;
        EXPECT_EQ(finding.severity, row.severity);
        EXPECT_EQ(finding.title, QString::fromUtf8(row.title));
        // A finding made from an audit record has no command or file event as evidence and words
        // its detail differently, so the table's detail applies just to findings that name an
        // event.
        if (!finding.evidenceEventIDs.isEmpty() || !finding.fileEvidenceEventIDs.isEmpty()) {
            EXPECT_EQ(finding.detail, QString::fromUtf8(row.detail));
        }
        EXPECT_EQ(finding.recommendedAction, QString::fromUtf8(row.recommendedAction));
    }
}

// Keeps order and repeats, so comparing the result with a list checks the sequence of findings as
// well as their kinds.
QList<AgentCommandFindingType> typesOf(const QList<AgentCommandFinding>& findings)
{
    QList<AgentCommandFindingType> types;
    for (const auto& finding : findings)
        types.append(finding.type);
    return types;
}

// The findings of all grants at once are each grant's own findings put one after another and
// sorted by time then id (more than `atLeast` of them).
void expectFindingsOfEachGrantAlone(const QList<AgentJITGrant>& grants, const QList<AgentCommandEvent>& commands,
                                    qsizetype atLeast)
{
    QList<AgentCommandFinding> expected;
    for (const AgentJITGrant& grant : grants)
        expected += Detector::findingsForGrant(grant, commands, {});
    // Uses the same comparison function the findings are ordered by, and a stable sort, so
    // findings that compare equal stay in the order of their grants.
    std::stable_sort(expected.begin(), expected.end(), findingComesFirst);
    // Guards against two empty or short lists agreeing with each other. A failed ASSERT leaves
    // this helper but not the test that called it.
    ASSERT_GT(expected.size(), atLeast);

    const QList<AgentCommandFinding> all = Detector::detectFindings(grants, commands, {});
    // The sizes must agree before the loop, which indexes both lists by the same i.
    ASSERT_EQ(all.size(), expected.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(all.at(i).id, expected.at(i).id);
        ASSERT_EQ(all.at(i).type, expected.at(i).type);
    }
}

TEST(AgentCommandFindingDetectorTest, EachKindOfFindingCarriesItsFixedTextsAndAStableId)
{
    QTemporaryDir workspace;
    // The temporary directory may itself be reached through a link. Taking the canonical path
    // keeps the root in the form that link-following checks arrive at, so the .env file below
    // counts as inside.
    const QString root = QDir(workspace.path()).canonicalPath();
    auto grant = grantInTerminal(kGrantId, kScope);
    const auto grantID = grant.id;
    // One command per kind, ten or more minutes apart, so no hook report falls near a capture. The
    // codex capture becomes a fallback, the claude-code one a process-only capture, and the last
    // hook command stands exactly at 13:00, when the grant ends.
    const QList<AgentCommandEvent> commands{
        processCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:10:00Z", QStringLiteral("ls"), kScope,
                       QStringLiteral("codex")),
        processCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:20:00Z", QStringLiteral("cat x"), kScope,
                       QStringLiteral("claude-code")),
        hookCommand("10000000-0000-0000-0000-000000000003", "2026-03-01T12:30:00Z",
                    QStringLiteral("kestrow get db/api"), grantID),
        hookCommand("10000000-0000-0000-0000-000000000004", "2026-03-01T12:40:00Z", QStringLiteral("printenv"),
                    grantID),
        hookCommand("10000000-0000-0000-0000-000000000005", "2026-03-01T13:00:00Z", QStringLiteral("ls"), grantID),
    };
    // Each file event trips one rule: .env lies inside the root but is sensitive, while /etc/hosts
    // is not sensitive but lies outside.
    const QList<AgentFileActivityEvent> files{
        fileEvent("20000000-0000-0000-0000-000000000001", "2026-03-01T12:50:00Z", root + QStringLiteral("/.env"), root,
                  grantID),
        fileEvent("20000000-0000-0000-0000-000000000002", "2026-03-01T12:51:00Z", QStringLiteral("/etc/hosts"), root,
                  grantID),
    };
    BridgeAuditRecord audit;
    audit.agentJITGrantID = grantID;
    audit.timestamp = at("2026-03-01T12:55:00Z");
    audit.requestedCommand = QStringLiteral("get");

    // Findings from commands, files and audit records come back as one list by time. The audit
    // record of 12:55 therefore lands between the file event of 12:51 and the command of 13:00, at
    // index 6.
    const auto findings = Detector::detectFindings({grant}, commands, files, {audit});
    EXPECT_EQ(typesOf(findings), (QList<AgentCommandFindingType>{
                                     AgentCommandFindingType::processFallbackUsed,
                                     AgentCommandFindingType::processOnlyCapture,
                                     AgentCommandFindingType::deniedDirectSecretRead,
                                     AgentCommandFindingType::possibleEnvironmentExposure,
                                     AgentCommandFindingType::sensitiveFileActivity,
                                     AgentCommandFindingType::outsideWorkspaceFileActivity,
                                     AgentCommandFindingType::deniedDirectSecretRead,
                                     AgentCommandFindingType::commandAfterGrantEnded,
                                 }));
    for (const auto& finding : findings) {
        SCOPED_TRACE(finding.id.toStdString());
        expectTexts(finding);
        EXPECT_EQ(finding.agentJITGrantID, grantID);
    }
    EXPECT_EQ(findings.at(6).detail,
              QStringLiteral("An audit record shows a direct Kestrow secret-read command for this agent access."));
    // An id is the kind, the grant id, the event id and the evidence time in whole seconds since
    // 1970, joined by colons: 12:10 UTC on that day is 1772367000.
    EXPECT_EQ(findings.at(0).id, QStringLiteral("processFallbackUsed:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:"
                                                "10000000-0000-0000-0000-000000000001:1772367000"));
    // No event stands behind an audit finding, so its event part is empty and two colons meet. The
    // time is that of the record, 12:55.
    EXPECT_EQ(findings.at(6).id,
              QStringLiteral("deniedDirectSecretRead:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE::1772369700"));
    EXPECT_EQ(findings.at(4).id, QStringLiteral("sensitiveFileActivity:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE:"
                                                "20000000-0000-0000-0000-000000000001:1772369400"));
    // Recomputed from the same evidence, every id comes out the same.
    EXPECT_EQ(Detector::detectFindings({grant}, commands, files, {audit}), findings);
}

TEST(AgentCommandFindingDetectorTest, EndedGrantsAndEnvironmentExposureAtTheBoundaries)
{
    auto grant = grantInTerminal(kGrantId, kScope);
    // The end is exclusive: a command at exactly 13:00:00 is already too late, while one a second
    // earlier is still in time. The late env gives the ended finding alone, because exposure is
    // reported for active access.
    const auto at1300 =
        hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T13:00:00Z", QStringLiteral("env"), grant.id);
    const auto at1259 =
        hookCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:59:59Z", QStringLiteral("env"), grant.id);
    EXPECT_EQ(typesOf(Detector::findingsForGrant(grant, {at1300}, {})),
              QList<AgentCommandFindingType>{AgentCommandFindingType::commandAfterGrantEnded});
    EXPECT_EQ(typesOf(Detector::findingsForGrant(grant, {at1259}, {})),
              QList<AgentCommandFindingType>{AgentCommandFindingType::possibleEnvironmentExposure});
    // A revocation moves the end forward to its own moment, and a command in that same second
    // counts as after it.
    grant.revokedAt = at("2026-03-01T12:59:59Z");
    EXPECT_EQ(typesOf(Detector::findingsForGrant(grant, {at1259}, {})),
              QList<AgentCommandFindingType>{AgentCommandFindingType::commandAfterGrantEnded});
    const auto earlier =
        hookCommand("10000000-0000-0000-0000-000000000003", "2026-03-01T12:10:00Z", QStringLiteral("env"), grant.id);
    // At 12:10 the grant was not yet revoked, so there is no ended finding. There is no exposure
    // finding either: once a grant carries a revocation time, its earlier env commands are not
    // reported as exposure.
    EXPECT_TRUE(Detector::findingsForGrant(grant, {earlier}, {}).isEmpty());
}

TEST(AgentCommandFindingDetectorTest, AHookReportWithinTenSecondsCoversAProcessCapture)
{
    auto grant = grantInTerminal(kGrantId, kScope);
    const auto capture = processCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:10:00Z",
                                        QStringLiteral("npm test"), kScope, QStringLiteral("claude-code"));
    // Moves the hook report by msecs from the capture's time, negative for a report that came
    // first; the command and grant stay the same.
    auto hookAt = [&](qint64 msecs) {
        auto hook = hookCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:10:00Z",
                                QStringLiteral("npm test"), grant.id);
        hook.recordedAt = capture.recordedAt.addMSecs(msecs);
        return hook;
    };
    const auto only = AgentCommandFindingType::processOnlyCapture;
    // The window includes both of its ends: a report 10,000 ms before or after covers the capture,
    // and one millisecond more leaves it uncovered.
    EXPECT_FALSE(typesOf(Detector::findingsForGrant(grant, {capture, hookAt(10'000)}, {})).contains(only));
    EXPECT_FALSE(typesOf(Detector::findingsForGrant(grant, {capture, hookAt(-10'000)}, {})).contains(only));
    EXPECT_TRUE(typesOf(Detector::findingsForGrant(grant, {capture, hookAt(10'001)}, {})).contains(only));
    // The list handed over may hold the capture itself, which does not count as its own hook
    // report.
    EXPECT_TRUE(Detector::hasMatchingHookEvent(capture, grant, {capture, hookAt(10'000)}));
    EXPECT_FALSE(Detector::hasMatchingHookEvent(capture, grant, {capture, hookAt(-10'001)}));

    // Without a platform of its own, the grant's agent name decides: Claude is "claude-code".
    auto anonymous = capture;
    // With the platform gone, the same capture changes kind when just the agent name changes:
    // process-only for Claude, fallback for codex.
    anonymous.agentPlatform.reset();
    grant.agentName = QStringLiteral("Claude");
    EXPECT_EQ(typesOf(Detector::findingsForGrant(grant, {anonymous}, {})), QList<AgentCommandFindingType>{only});
    grant.agentName = QStringLiteral("codex");
    EXPECT_EQ(typesOf(Detector::findingsForGrant(grant, {anonymous}, {})),
              QList<AgentCommandFindingType>{AgentCommandFindingType::processFallbackUsed});
}

TEST(AgentCommandFindingDetectorTest, AttributionOfCommandsAuditRecordsAndFiles)
{
    // This grant has a workspace root, so a command without a grant id has to match both the
    // terminal and the directory.
    const auto grant = grantInTerminal(kGrantId, QStringLiteral("tty:/dev/pts/3"), QStringLiteral("/work/app"));
    auto inTerminal = processCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:10:00Z",
                                     QStringLiteral("ls"), QStringLiteral(" tty:/dev/pts/3 "), QStringLiteral("codex"));
    // The trailing slash here and the spaces around the terminal above are cleaned off before
    // comparing, so the event still belongs. A different directory in the same terminal does not.
    inTerminal.workingDirectory = QStringLiteral("/work/app/");
    EXPECT_TRUE(Detector::eventBelongsToGrant(inTerminal, grant));
    inTerminal.workingDirectory = QStringLiteral("/work/other");
    EXPECT_FALSE(Detector::eventBelongsToGrant(inTerminal, grant));

    BridgeAuditRecord audit;
    audit.timestamp = at("2026-03-01T12:10:00Z");
    audit.requestedCommand = QStringLiteral("get");
    // Audit records are tied to a grant by its id alone: without one, or with the id of another
    // grant, a get yields no finding.
    EXPECT_TRUE(Detector::findingsForGrant(grant, {}, {audit}).isEmpty());
    audit.agentJITGrantID = uuid("99999999-0000-0000-0000-000000000000");
    EXPECT_TRUE(Detector::findingsForGrant(grant, {}, {audit}).isEmpty());

    const auto outside = AgentCommandFindingType::outsideWorkspaceFileActivity;
    auto file = [&](const char* path, std::optional<QString> root) {
        return fileEvent("20000000-0000-0000-0000-000000000001", "2026-03-01T12:10:00Z", QString::fromLatin1(path),
                         std::move(root), grant.id);
    };
    // A blank root means no workspace was recorded, so nothing can lie outside it, not even
    // /etc/hosts.
    EXPECT_TRUE(Detector::findingsForGrant(grant, {}, {file("/etc/hosts", QStringLiteral(" "))}, {}).isEmpty());
    // A blank path cannot be resolved and so cannot be shown to lie inside the root; it is
    // reported as outside. The relative src/a.c is joined to the root first and passes.
    EXPECT_EQ(typesOf(Detector::findingsForGrant(grant, {}, {file("", QStringLiteral("/work/app"))}, {})),
              QList<AgentCommandFindingType>{outside});
    EXPECT_TRUE(Detector::findingsForGrant(grant, {}, {file("src/a.c", QStringLiteral("/work/app"))}, {}).isEmpty());
    EXPECT_TRUE(Detector::detectFindings({}, {inTerminal}, {}).isEmpty());
    EXPECT_TRUE(Detector::detectFindings({grant}, {}, {}).isEmpty());
}

// The findings of all grants come as one list by time, then id, whatever order the grants
// were given in.
TEST(AgentCommandFindingDetectorTest, FindingsOfSeveralGrantsComeByTimeThenId)
{
    const char* first = "AAAAAAAA-0000-0000-0000-000000000001";
    const char* second = "BBBBBBBB-0000-0000-0000-000000000002";
    // The grants are handed over in descending id order, so a result that merely followed the
    // input would put the B grant first. Both share one terminal, and each capture therefore
    // yields a finding for each grant, four in all.
    const QList<AgentJITGrant> grants{grantInTerminal(second, kScope), grantInTerminal(first, kScope)};
    const QList<AgentCommandEvent> commands{
        processCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:10:00Z", QStringLiteral("ls"), kScope,
                       QStringLiteral("codex")),
        processCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:30:00Z", QStringLiteral("ls"), kScope,
                       QStringLiteral("codex")),
    };
    const auto findings = Detector::detectFindings(grants, commands, {});
    QStringList order;
    for (const AgentCommandFinding& finding : findings)
        order.append(finding.id);
    // Time comes first, so the grants alternate instead of standing in blocks. At equal times the
    // ids share their kind prefix, and the grant id behind it decides.
    const QStringList expected{
        "processFallbackUsed:AAAAAAAA-0000-0000-0000-000000000001:10000000-0000-0000-0000-000000000001:1772367000",
        "processFallbackUsed:BBBBBBBB-0000-0000-0000-000000000002:10000000-0000-0000-0000-000000000001:1772367000",
        "processFallbackUsed:AAAAAAAA-0000-0000-0000-000000000001:10000000-0000-0000-0000-000000000002:1772368200",
        "processFallbackUsed:BBBBBBBB-0000-0000-0000-000000000002:10000000-0000-0000-0000-000000000002:1772368200",
    };
    EXPECT_EQ(order, expected);
}

// Findings of one kind and one time come in the order of their grants' ids as text, whichever
// part of the id tells them apart.
TEST(AgentCommandFindingDetectorTest, FindingsOfOneTimeComeByTheirGrantsIdsAsText)
{
    // The ids agree in their first group and differ in the second or third, and they are given
    // from highest to lowest, the reverse of the expected order.
    const QList<AgentJITGrant> grants{grantInTerminal("AAAAAAAA-0002-0000-0000-000000000000", kScope),
                                      grantInTerminal("AAAAAAAA-0001-0002-0000-000000000000", kScope),
                                      grantInTerminal("AAAAAAAA-0001-0001-0000-000000000000", kScope)};
    const QList<AgentCommandEvent> commands{
        processCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:10:00Z", QStringLiteral("ls"), kScope,
                       QStringLiteral("codex")),
    };
    QStringList order;
    for (const AgentCommandFinding& finding : Detector::detectFindings(grants, commands, {}))
        order.append(finding.id);
    const QStringList expected{
        "processFallbackUsed:AAAAAAAA-0001-0001-0000-000000000000:10000000-0000-0000-0000-000000000001:1772367000",
        "processFallbackUsed:AAAAAAAA-0001-0002-0000-000000000000:10000000-0000-0000-0000-000000000001:1772367000",
        "processFallbackUsed:AAAAAAAA-0002-0000-0000-000000000000:10000000-0000-0000-0000-000000000001:1772367000",
    };
    EXPECT_EQ(order, expected);
}

// Thousands of findings are merged in slices of time on several threads: the result is still
// each grant's own findings put one after another and sorted by time then id, ties in time
// falling where the slices meet, and times far apart.
// Commands may come in any order: a detection finds what the same commands in time order (equal
// times as given) find, whether they step back inside a long run or only where one run of them
// ends and the next begins, and a hook report still covers the capture it was made for.
TEST(AgentCommandFindingDetectorTest, CommandsOutOfTimeOrderFindWhatTheyFindInTimeOrder)
{
    const auto grant = grantInTerminal(kGrantId, kScope);
    const QDateTime start = at("2026-03-01T12:00:00Z");
    constexpr int kCommands = 5000;
    // Every other capture a half second after the hook report of its command, the others of a
    // command no hook reported; from `from` on, every command `back` seconds earlier than its
    // place would have it.
    const auto commandsOf = [&](int from, qint64 back) {
        QList<AgentCommandEvent> commands;
        for (int i = 0; i < kCommands; ++i) {
            const QByteArray id =
                QStringLiteral("10000000-0000-0000-0000-%1").arg(i, 12, 10, QLatin1Char('0')).toLatin1();
            // Indices 0 and 1 share target-0 as hook report and capture, 2 is a lone report of
            // target-1, and 3 is a capture of other-3 that nothing covers. A target name returns
            // after 80 commands, which is 40 seconds, well outside the ten-second window.
            const QString command = i % 4 == 3 ? QStringLiteral("make other-%1").arg(i)
                                               : QStringLiteral("make target-%1").arg((i / 2) % 40);
            AgentCommandEvent event = i % 2 == 0
                                          ? hookCommand(id.constData(), "2026-03-01T12:00:00Z", command, grant.id)
                                          : processCommand(id.constData(), "2026-03-01T12:00:00Z", command, kScope,
                                                           QStringLiteral("claude-code"));
            // Commands are matched by executable and arguments, not by their text, so the words
            // have to be set here for target-1 and other-3 to count as different commands.
            event.arguments = command.split(u' ');
            // Half a second per index. With from 20 and back 1800, index 19 stands at 9.5 seconds
            // and index 20 at 10 - 1800 = -1790 seconds, a step far back in the middle of the
            // list.
            event.recordedAt = start.addMSecs(qint64(i) * 500 - (i >= from ? back * 1000 : 0));
            commands.append(event);
        }
        return commands;
    };
    // The first case shifts nothing. The other from values are multiples of four or one less than
    // one, so a hook report and the capture right after it always move together; a value such as
    // 21 would part them and change the expected count.
    const struct {
        int from;
        qint64 back;
    } cases[] = {{kCommands, 0}, {20, 1800}, {79, 1800}, {160, 1800}, {2500, 1200}, {4999, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const QList<AgentCommandEvent> given = commandsOf(c.from, c.back);
        QList<AgentCommandEvent> ordered = given;
        // The sort must be stable, since a shifted command can land on the same time as an
        // unshifted one and equal times have to keep their given order.
        std::stable_sort(ordered.begin(), ordered.end(), [](const AgentCommandEvent& a, const AgentCommandEvent& b) {
            return a.recordedAt < b.recordedAt;
        });
        const QList<AgentCommandFinding> findings = Detector::detectFindings({grant}, given, {});
        EXPECT_EQ(findings, Detector::detectFindings({grant}, ordered, {}));
        // The path for one grant has to agree with the path for a list of grants, out-of-order
        // input included.
        EXPECT_EQ(Detector::findingsForGrant(grant, given, {}), findings);
        // A process-only capture for each capture no hook reported, and none for the others.
        ASSERT_EQ(findings.size(), kCommands / 4);
        for (const AgentCommandFinding& finding : findings) {
            ASSERT_EQ(finding.type, AgentCommandFindingType::processOnlyCapture);
            ASSERT_EQ(finding.evidenceEventIDs.size(), 1);
            // The last twelve digits of an event id are the loop index in decimal, so the
            // remainder 3 identifies the captures whose command no hook reported.
            ASSERT_EQ(finding.evidenceEventIDs.front().toString(QUuid::WithoutBraces).right(12).toInt() % 4, 3);
        }
    }
}

TEST(AgentCommandFindingDetectorTest, ManyFindingsOfSeveralGrantsMergeAsOneStableSort)
{
    // Given as C, A, B, so neither the input order nor its reverse is the order by id.
    const QList<AgentJITGrant> grants{grantInTerminal("CCCCCCCC-0000-0000-0000-000000000003", kScope),
                                      grantInTerminal("AAAAAAAA-0000-0000-0000-000000000001", kScope),
                                      grantInTerminal("BBBBBBBB-0000-0000-0000-000000000002", kScope)};
    QList<AgentCommandEvent> commands;
    // Indices 3, 4 and 5 all fall in second 1 and get ids ending in 9996, 9995 and 9994, so
    // sorting by id turns them around within that second.
    for (int i = 0; i < 3000; ++i) {
        // Three commands to a second, their ids against their order; one from long ago, one
        // from far ahead.
        const QByteArray id = QStringLiteral("10000000-0000-0000-0000-%1").arg(9999 - i, 12, 10, QLatin1Char('0')).toLatin1();
        const QByteArray time = i == 0      ? QByteArray("1971-01-01T00:00:00Z")
                                : i == 2999 ? QByteArray("2999-01-01T00:00:00Z")
                                            : at("2026-03-01T12:00:00Z").addSecs(i / 3).toString(Qt::ISODate).toLatin1();
        commands.append(processCommand(id.constData(), time.constData(),
                                       i % 4 == 0 ? QStringLiteral("env") : QStringLiteral("ls"), kScope,
                                       QStringLiteral("codex")));
    }
    // Three grants with 3,000 codex captures each already give 9,000 fallback findings. The env
    // commands and the one from the year 2999 add more, which takes the total past the bound.
    expectFindingsOfEachGrantAlone(grants, commands, 9000);
}

// A read shares each repeated text and argument vector among the events that repeat it, and the
// detector works out what it makes of shared values once: events that share two of command,
// executable and arguments but not the third still get the findings of their own.
TEST(AgentCommandFindingDetectorTest, EventsSharingPartOfTheirCommandEachGetTheirOwnFindings)
{
    const auto grant = grantInTerminal(kGrantId, kScope);
    // Whether these words are a secret read depends on the executable beside them: with kestrow
    // they are, with cat they are not. A remembered answer keyed by the arguments alone would be
    // wrong for one of the two.
    const QStringList secretRead{QStringLiteral("tool"), QStringLiteral("get"), QStringLiteral("item")};
    const QStringList none;
    const QStringList printenv{QStringLiteral("printenv")};
    const QStringList list{QStringLiteral("ls")};
    const std::optional<QString> kestrow = QStringLiteral("kestrow");
    const std::optional<QString> cat = QStringLiteral("cat");
    const std::optional<QString> env = QStringLiteral("env");
    const std::optional<QString> ls = QStringLiteral("ls -la");
    using Type = AgentCommandFindingType;
    // A null pointer stands for an absent executable or command. The rows come in pairs that
    // differ in one value, the first of each pair with a finding and the second without.
    const struct {
        const std::optional<QString>* executable;
        const QStringList* arguments;
        const std::optional<QString>* command;
        QList<Type> types;
    } cases[] = {
        {&kestrow, &secretRead, nullptr, {Type::deniedDirectSecretRead}},   {&cat, &secretRead, nullptr, {}},
        {nullptr, &none, &env, {Type::possibleEnvironmentExposure}},        {nullptr, &none, &ls, {}},
        {nullptr, &printenv, nullptr, {Type::possibleEnvironmentExposure}}, {nullptr, &list, nullptr, {}},
    };
    QList<AgentCommandEvent> events;
    QList<QList<Type>> expected;
    // Repeating the six rows lets later events meet values already seen, in between events that
    // share part of them.
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            const QString id = QStringLiteral("10000000-0000-0000-0000-%1").arg(events.size() + 1, 12, 10, QChar(u'0'));
            // The 18 events get the minutes 10 to 27. The number is thus always two digits long,
            // as the time format needs, and every event comes before the grant ends at 13:00.
            const QString time = QStringLiteral("2026-03-01T12:%1:00Z").arg(events.size() + 10);
            AgentCommandEvent event = hookCommand(id.toLatin1().constData(), time.toLatin1().constData(),
                                                  QStringLiteral("placeholder"), grant.id);
            // Assigned rather than made, so that the events share these very values.
            event.executable = c.executable ? *c.executable : std::nullopt;
            event.arguments = *c.arguments;
            // Replaces the placeholder text in every row; where the row has no command, the
            // optional is emptied so the placeholder cannot influence the result.
            event.command = c.command ? *c.command : std::nullopt;
            events.append(event);
            expected.append(c.types);
        }
    }
    const QList<AgentCommandFinding> findings = Detector::detectFindings({grant}, events, {});
    for (qsizetype i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        QList<Type> types;
        // Findings are picked by their event's id, so one credited to the wrong event shows up as
        // a mismatch at that index.
        for (const AgentCommandFinding& finding : findings)
            if (finding.evidenceEventIDs == QList<QUuid>{events.at(i).id})
                types.append(finding.type);
        EXPECT_EQ(types, expected.at(i));
    }
}

TEST(AgentCommandFindingDetectorTest, ALinkOutOfTheWorkspaceIsOutside)
{
    QTemporaryDir outsideDir;
    QTemporaryDir workspace;
    const QString root = QDir(workspace.path()).canonicalPath();
    // The link lies inside the workspace and points to a directory beside it.
    ASSERT_TRUE(QFile::link(outsideDir.path(), root + QStringLiteral("/escape")));
    const auto grant = grantInTerminal(kGrantId, kScope);
    // As text, escape/notes.txt stays below the root; following the link is what shows it to be
    // outside. The file notes.txt is not created, so the check has to work when just the leading
    // part of the path exists.
    auto event = fileEvent("20000000-0000-0000-0000-000000000001", "2026-03-01T12:10:00Z",
                           QStringLiteral("escape/notes.txt"), root, grant.id);
    EXPECT_EQ(typesOf(Detector::findingsForGrant(grant, {}, {event}, {})),
              QList<AgentCommandFindingType>{AgentCommandFindingType::outsideWorkspaceFileActivity});
}

} // namespace

// Which grants a command belongs to is worked out for all grants in one pass, blocks of 64 at a
// time, with terminals and directories the events share remembered: it gives what each grant
// checked on its own gives, for grants beyond the first block, equal texts held apart, texts
// trimmed, directories absent on either side, grant ids and runtime contexts.
TEST(AgentCommandFindingDetectorTest, AllGrantsAtOnceFindWhatEachGrantAloneFinds)
{
    QList<AgentJITGrant> grants;
    const auto grantId = [](int i) {
        return QStringLiteral("AAAAAAAA-0000-0000-0000-%1").arg(i, 12, 10, QChar(u'0')).toLatin1();
    };
    // Seventy grants fill one block of 64 and put six in a second. The remainders by 7, 3, 4, 5
    // and 6 mix terminals, missing roots, directories and session contexts in many combinations.
    for (int i = 0; i < 70; ++i) {
        AgentJITGrant grant = grantInTerminal(grantId(i).constData(), QStringLiteral("tty:/dev/pts/%1").arg(i % 7),
                                              i % 3 == 0 ? std::nullopt
                                                         : std::optional<QString>(QStringLiteral("/work/p%1").arg(i % 4)));
        if (i % 5 == 0)
            grant.agentRuntimeContext = AgentRuntimeContext::make(QStringLiteral("claude-code"),
                                                                  QStringLiteral("s%1").arg(i % 6), std::nullopt,
                                                                  std::nullopt, std::nullopt, std::nullopt);
        grants.append(grant);
    }
    const std::optional<QString> sharedScope = QStringLiteral("tty:/dev/pts/2");
    QList<AgentCommandEvent> commands;
    // The commands are three seconds apart and run for 75 minutes, so those from n = 1200 on fall
    // at or after 13:00 and bring in findings for ended grants.
    for (int n = 0; n < 1500; ++n) {
        const QByteArray id = QStringLiteral("10000000-0000-0000-0000-%1").arg(n, 12, 10, QChar(u'0')).toLatin1();
        const QByteArray time = at("2026-03-01T12:00:00Z").addSecs(n * 3).toString(Qt::ISODate).toLatin1();
        // Every fourth command names a grant. The remainder by 90 runs past the 70 grants, so some
        // of these ids, such as the one ending in 72, match no grant in the list.
        const std::optional<QUuid> grant =
            n % 4 == 0 ? std::optional<QUuid>(uuid(grantId(n % 90).constData())) : std::nullopt;
        AgentCommandEvent event =
            n % 2 == 0 ? hookCommand(id.constData(), time.constData(), QString::fromLatin1(n % 9 == 0 ? "env" : "ls"), grant)
                       : processCommand(id.constData(), time.constData(), QStringLiteral("ls"), std::nullopt,
                                        n % 3 == 0 ? QStringLiteral("codex") : QStringLiteral("claude-code"), grant);
        // Terminals as one shared text, as texts of their own, trimmed, or none.
        if (n % 11 == 0)
            event.terminalSessionScope = sharedScope;
        else if (n % 8 == 7)
            event.terminalSessionScope = std::nullopt;
        else
            event.terminalSessionScope =
                QString::fromLatin1(n % 2 == 0 ? " tty:/dev/pts/%1 " : "tty:/dev/pts/%1").arg(n % 8);
        // The trailing slash makes the text differ from the grants' /work/p1 form, so a match
        // depends on the paths being cleaned first.
        event.workingDirectory =
            n % 5 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("/work/p%1/").arg(n % 4));
        event.sessionID = n % 2 == 0 ? std::optional<QString>(QStringLiteral("s%1").arg(n % 6)) : std::nullopt;
        commands.append(event);
    }
    expectFindingsOfEachGrantAlone(grants, commands, 5000);

    // The table reaches every way of belonging: a capture in terminal 2 without a directory,
    // grant id or context belongs to the ten grants asked for from that terminal (i % 7 == 2).
    const AgentCommandEvent& lone = commands.at(55);
    ASSERT_EQ(lone.terminalSessionScope, sharedScope);
    ASSERT_FALSE(lone.workingDirectory);
    ASSERT_FALSE(lone.agentJITGrantID);
    EXPECT_EQ(std::count_if(grants.begin(), grants.end(),
                            [&](const AgentJITGrant& grant) { return Detector::eventBelongsToGrant(lone, grant); }),
              10);
}

// A grant with thousands of commands has their findings made a run of commands at a time on
// several threads, each in its place: every command's findings come in time order, and within
// one time by id, which starts with the kind's name.
TEST(AgentCommandFindingDetectorTest, TheFindingsOfAGrantWithManyCommandsStandInTheirOrder)
{
    const auto grant = grantInTerminal(kGrantId, kScope); // active from 12:00 to 13:00
    QList<AgentCommandEvent> commands;
    using Type = AgentCommandFindingType;
    // Holds the event id and kind of each finding in the order it should come out, built alongside
    // the commands.
    QList<std::pair<QUuid, Type>> expected;
    const QDateTime start = at("2026-03-01T12:00:00Z");
    // One command per second for two and a half hours, so 3,600 fall inside the grant's hour and
    // 5,400 after it.
    for (int i = 0; i < 9000; ++i) {
        const QByteArray id = QStringLiteral("10000000-0000-0000-0000-%1").arg(i, 12, 10, QChar(u'0')).toLatin1();
        const QByteArray time = start.addSecs(i).toString(Qt::ISODate).toLatin1();
        const bool env = i % 4 == 0;
        commands.append(processCommand(id.constData(), time.constData(), QString::fromLatin1(env ? "env" : "ls"),
                                       kScope, QStringLiteral("codex")));
        // 3,600 seconds after 12:00 the grant has ended.
        const bool ended = i >= 3600;
        // The appends follow the alphabet of the kind names, which decides between findings of one
        // command: commandAfterGrantEnded, possibleEnvironmentExposure, processFallbackUsed.
        // Swapping them would break the comparison.
        if (ended)
            expected.append({commands.constLast().id, Type::commandAfterGrantEnded});
        // An env after the end counts as a late command, not as exposure: index 4 gives exposure
        // and fallback, index 4000 gives ended and fallback.
        if (env && !ended)
            expected.append({commands.constLast().id, Type::possibleEnvironmentExposure});
        // The fallback finding comes with every codex capture, whether the grant has ended or not.
        expected.append({commands.constLast().id, Type::processFallbackUsed});
    }
    const QList<AgentCommandFinding> findings = Detector::detectFindings({grant}, commands, {});
    ASSERT_EQ(findings.size(), expected.size());
    for (qsizetype i = 0; i < findings.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(findings.at(i).evidenceEventIDs, QList<QUuid>{expected.at(i).first});
        ASSERT_EQ(findings.at(i).type, expected.at(i).second);
    }
}

// Commands in hundreds of working directories, each met again and again among the others: a
// command is a grant's when its directory, written in any spelling of it, is the grant's one.
TEST(AgentCommandFindingDetectorTest, CommandsInManyDirectoriesEachKeepTheirOwnDirectory)
{
    constexpr int kDirectories = 300;
    // The directory number is kept beside the id so that the loop below can work out the owner
    // without asking the detector.
    const struct {
        const char* id;
        int directory;
    } grantsWanted[] = {
        {"AAAAAAAA-0000-0000-0000-000000000001", 7},
        {"AAAAAAAA-0000-0000-0000-000000000002", 150},
        {"AAAAAAAA-0000-0000-0000-000000000003", 299},
    };
    QList<AgentJITGrant> grants;
    for (const auto& wanted : grantsWanted)
        grants.append(grantInTerminal(wanted.id, kScope, QStringLiteral("/work/d%1").arg(wanted.directory)));
    // Four spellings that all clean to the same directory; the last one goes into x and back out
    // by the double dot.
    const QStringList spellings{QStringLiteral("/work/d%1"), QStringLiteral("/work/d%1/"),
                                QStringLiteral("/work/./d%1"), QStringLiteral("/work/x/../d%1")};
    QList<AgentCommandEvent> commands;
    QList<std::pair<QUuid, QUuid>> expected; // (grant, command) of each finding
    for (int i = 0; i < 3000; ++i) {
        const QByteArray id = QStringLiteral("10000000-0000-0000-0000-%1").arg(i, 12, 10, QChar(u'0')).toLatin1();
        const QByteArray time = at("2026-03-01T12:00:00Z").addSecs(i).toString(Qt::ISODate).toLatin1();
        AgentCommandEvent event =
            processCommand(id.constData(), time.constData(), QStringLiteral("ls"), kScope, QStringLiteral("codex"));
        const int directory = i % kDirectories;
        // The spelling changes after each full round of 300 directories: index 7 gives /work/d7,
        // index 307 gives /work/d7/ and index 607 gives /work/./d7. Each directory comes up ten
        // times in all.
        event.workingDirectory = spellings.at((i / kDirectories) % spellings.size()).arg(directory);
        commands.append(event);
        // Expected pairs come from the directory number alone, so the spelling chosen above must
        // not matter to the result.
        for (qsizetype g = 0; g < grants.size(); ++g)
            if (grantsWanted[g].directory == directory)
                expected.append({grants.at(g).id, event.id});
    }
    QList<std::pair<QUuid, QUuid>> found;
    for (const AgentCommandFinding& finding : Detector::detectFindings(grants, commands, {})) {
        // The last command is 2,999 seconds after 12:00, still within the grant's hour, and ls
        // exposes nothing, so fallback is the one kind to expect.
        ASSERT_EQ(finding.type, AgentCommandFindingType::processFallbackUsed);
        ASSERT_EQ(finding.evidenceEventIDs.size(), 1);
        found.append({*finding.agentJITGrantID, finding.evidenceEventIDs.first()});
    }
    // Both lists are sorted by grant and command before comparing, so this checks which pairs
    // exist and how often, and leaves the order of findings to the other tests.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    // Three grants times ten visits to their directory. The fixed number makes sure the loop
    // really produced pairs to compare.
    EXPECT_EQ(expected.size(), 30);
    EXPECT_EQ(found, expected);
}
