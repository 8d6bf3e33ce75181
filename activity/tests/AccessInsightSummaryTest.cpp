/*
 * Checks the figures computed from grants, sessions, audit records and vault items against values
 * worked out by hand. Most tests load one JSON fixture, pass it to compute() with a fixed time and
 * zone, and turn the resulting records and rows into plain times or text so that a mismatch is
 * easy to read. The same fixture is summed up whole, under a focus and in another time zone, so a
 * change to its files affects several tests at once. The rules for what counts as an access are
 * tested separately, on records built one by one.
 */
#include "activity/AccessInsightSummary.h"
#include "activity/tests/ActivityTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::at;
using testing::contents;

// The directory is a macro that must expand to a string literal, since it is joined to "/access/"
// at compile time.
QString dataPath(const char* name)
{
    return QStringLiteral(KESTROW_TEST_DATA_DIR "/access/") + QLatin1String(name);
}

// Text that is not valid JSON gives an empty array here, so a broken fixture shows up as wrong
// figures rather than as a parse error.
QJsonArray jsonArray(const char* name)
{
    return QJsonDocument::fromJson(contents(dataPath(name))).array();
}

// The hand-written fixture: three grants (Team active, Root expired, Ops revoked), four vault
// items and twelve audit lines, among them an automation read, a revocation and a refusal.
struct Fixture {
    QList<AgentJITGrant> grants;
    QList<AgentJITGrantItemReference> items;
    QList<BridgeAuditRecord> records;

    Fixture()
    {
        for (const QJsonValue& value : jsonArray("grants.json"))
            grants.append(AgentJITGrant::fromJson(value.toObject()));
        for (const QJsonValue& value : jsonArray("vault-items.json"))
            items.append(AgentJITGrantItemReference::fromJson(value.toObject()));
        for (const QByteArray& line : contents(dataPath("audit.jsonl")).split('\n')) {
            // A newline at the end of the file leaves an empty last piece after the split, which
            // is not a record.
            if (!line.isEmpty())
                records.append(BridgeAuditRecord::fromJson(QJsonDocument::fromJson(line).object()));
        }
    }
};

// The fixture's times are laid out around this moment: the 30-day window opens at
// 2026-02-18T12:00:00Z, with one read exactly there and another a second earlier.
const QDateTime kNow = at("2026-03-20T12:00:00Z");
// Kept in upper case so that the focus test can look it up in lower case.
const QString kDB = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001");

// Reduces records to seconds, keeping their order, so a comparison checks both which records were
// chosen and how they are sorted.
QList<qint64> timesOf(const QList<BridgeAuditRecord>& records)
{
    QList<qint64> times;
    for (const BridgeAuditRecord& record : records)
        times.append(record.timestamp.toSecsSinceEpoch());
    return times;
}

qint64 secs(const char* time)
{
    return at(time).toSecsSinceEpoch();
}

// One line of text per row, so that a failure prints the whole row; "-" stands for a folder with
// no last use.
QStringList folderRows(const QList<AccessInsightFolderBreakdown>& rows)
{
    QStringList texts;
    for (const AccessInsightFolderBreakdown& row : rows) {
        texts.append(QStringLiteral("%1 grants=%2 items=%3 events=%4 last=%5")
                         .arg(row.displayName())
                         .arg(row.activeGrantCount)
                         .arg(row.itemCount)
                         .arg(row.eventCount)
                         .arg(row.lastUsedAt ? row.lastUsedAt->toString(Qt::ISODate) : QStringLiteral("-")));
    }
    return texts;
}

QStringList itemRows(const QList<AccessInsightItemBreakdown>& rows)
{
    QStringList texts;
    for (const AccessInsightItemBreakdown& row : rows) {
        texts.append(QStringLiteral("%1 (%2) events=%3 last=%4")
                         .arg(row.reference.name, row.reference.type)
                         .arg(row.eventCount)
                         .arg(row.lastUsedAt ? row.lastUsedAt->toString(Qt::ISODate) : QStringLiteral("-")));
    }
    return texts;
}

TEST(AccessInsightSummaryTest, UnfocusedFiguresOverTheFixture)
{
    const Fixture f;
    // The session's time is ten minutes after kNow, and it counts as active.
    const QList<DirectCLISession> sessions{{QStringLiteral("tty:/dev/pts/3:sid:42"), at("2026-03-20T12:10:00Z"), {}}};
    const AccessInsightSummary s = AccessInsightSummary::compute(f.grants, sessions, f.records, f.items, true,
                                                                 std::nullopt, kNow, 14, QTimeZone::utc());
    EXPECT_EQ(s.activeGrantCount, 1);
    EXPECT_EQ(s.activeDirectCLISessionCount, 1);
    // In the window: the jit read, two direct reads, the jit list, the agent's ssh read, the jit
    // preflight and the read exactly 30 days old. Not: the future read, the read a second
    // older, the automation read, the revocation, the refusal.
    EXPECT_EQ(s.totalLast30Days, 7);
    // The reads at 00:30 on the 20th, at 23:30 on the 19th and exactly 30 days before kNow.
    EXPECT_EQ(s.directCLIActivityCountLast30Days, 3);
    // Five minutes after kNow: the future read is left out of the 30-day total but does count as
    // the last use.
    EXPECT_EQ(s.lastUsedAt, at("2026-03-20T12:05:00Z"));
    EXPECT_EQ(s.topCallerName, QStringLiteral("kestrow"));
    // Oldest day first, so the 14 places run from 7 to 20 March and the last is today. They add up
    // to 6, not 7, because the read of 18 February lies in the 30 days but not in the 14. Today's
    // 2 are the reads at 00:30 and 11:00; the future one is not counted.
    EXPECT_EQ(s.dailyCounts, (QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2}));
    // The newest three, newest first. The window does not apply here, so the future read leads the
    // list.
    EXPECT_EQ(timesOf(s.recentRecords), (QList<qint64>{secs("2026-03-20T12:05:00Z"), secs("2026-03-20T11:00:00Z"),
                                                       secs("2026-03-20T00:30:00Z")}));
    // Not limited to the window either: the fourth entry is the read one second too old for the
    // total.
    EXPECT_EQ(timesOf(s.humanActivityRecords),
              (QList<qint64>{secs("2026-03-20T00:30:00Z"), secs("2026-03-19T23:30:00Z"), secs("2026-02-18T12:00:00Z"),
                             secs("2026-02-18T11:59:59Z")}));
    // Event counts here go beyond the 30-day window: Root has 2, one of them the read a second too
    // old. Equal counts are ordered by name, not by last use, so Root precedes Team/Deploy
    // although it was used a month earlier. Ops has a last use but no events, so that date does
    // not come from a counted event.
    EXPECT_EQ(folderRows(s.topFolders), (QStringList{
                                            "Team grants=1 items=2 events=3 last=2026-03-20T12:05:00Z",
                                            "Root grants=0 items=1 events=2 last=2026-02-18T12:00:00Z",
                                            "Team/Deploy grants=0 items=1 events=2 last=2026-03-20T12:05:00Z",
                                            "Team/API grants=0 items=1 events=1 last=2026-03-20T00:30:00Z",
                                            "Teams grants=0 items=1 events=1 last=2026-03-19T23:30:00Z",
                                            "Ops grants=0 items=1 events=0 last=2026-03-10T09:00:00Z",
                                        }));
    // Here equal counts are ordered by last use, newest first: staging, teams-db and deploy-key
    // have one event each and follow their dates of the 20th, 19th and 17th. An item without
    // events still gets a row, at the end.
    EXPECT_EQ(itemRows(s.topItems), (QStringList{
                                        "db (password) events=2 last=2026-03-20T12:05:00Z",
                                        "root-note (note) events=2 last=2026-02-18T12:00:00Z",
                                        "staging (password) events=1 last=2026-03-20T00:30:00Z",
                                        "teams-db (api-key) events=1 last=2026-03-19T23:30:00Z",
                                        "deploy-key (ssh) events=1 last=2026-03-17T10:00:00Z",
                                        "ops-token (api-key) events=0 last=-",
                                    }));
    // Equal to the number of item rows above, with the unused ops-token included.
    EXPECT_EQ(s.requestedItemCount, 6);
}

TEST(AccessInsightSummaryTest, FocusNarrowsEveryFigureButTheSessionsToZero)
{
    const Fixture f;
    const QList<DirectCLISession> sessions{{std::nullopt, at("2026-03-20T12:10:00Z"), {}}};
    struct Row {
        const char* name;
        AccessInsightFocus focus;
        int activeGrants;
        int total;
        int direct;
        QList<qint64> recent;
    };
    // `total` keeps to the 30-day window while `recent` does not, so the two differ. For root,
    // `recent` holds two reads but only the one exactly 30 days old is counted; for db, the read
    // at 11:00 is counted and the one at 12:05 is not. For Team, the total of 3 is made up of
    // 11:00, 00:30 and the preflight, while `recent` shows the future read and has no place left
    // for the preflight.
    const Row rows[] = {
        // Team holds its grant's reads, a read in Team/API and the preflight named Team; the read
        // in Teams is not inside it.
        {"folder Team",
         AccessInsightFocus::folder(AgentJITFolderScope::folder(QStringLiteral("Team"))),
         1,
         3,
         1,
         {secs("2026-03-20T12:05:00Z"), secs("2026-03-20T11:00:00Z"), secs("2026-03-20T00:30:00Z")}},
        // The revocation of the Ops grant is not an access, so nothing is left.
        {"folder Ops", AccessInsightFocus::folder(AgentJITFolderScope::folder(QStringLiteral("Ops"))), 0, 0, 0, {}},
        {"root",
         AccessInsightFocus::folder(AgentJITFolderScope::root()),
         0,
         1,
         1,
         {secs("2026-02-18T12:00:00Z"), secs("2026-02-18T11:59:59Z")}},
        // An item is matched ignoring case; its future read is outside the window.
        {"item db",
         AccessInsightFocus::item({QStringLiteral("password"), kDB.toLower(), QStringLiteral("db"), {}}),
         1,
         1,
         0,
         {secs("2026-03-20T12:05:00Z"), secs("2026-03-20T11:00:00Z")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AccessInsightSummary s = AccessInsightSummary::compute(f.grants, sessions, f.records, f.items, false,
                                                                     row.focus, kNow, 14, QTimeZone::utc());
        EXPECT_EQ(s.activeGrantCount, row.activeGrants);
        EXPECT_EQ(s.activeDirectCLISessionCount, 0);
        EXPECT_EQ(s.totalLast30Days, row.total);
        EXPECT_EQ(s.directCLIActivityCountLast30Days, row.direct);
        EXPECT_EQ(timesOf(s.recentRecords), row.recent);
        EXPECT_TRUE(s.humanActivityRecords.isEmpty());
        // The focus is carried into the result, so whoever holds a summary can tell what it was
        // computed for.
        EXPECT_EQ(s.focus, row.focus);
    }
}

TEST(AccessInsightSummaryTest, WhatCountsAsAnAccess)
{
    struct Row {
        const char* name;
        BridgeRequestType command;
        const char* approvedBy;
        bool grant;
        bool ssh;
        bool access;
        bool direct;
    };
    // Under a grant an approval counts whatever its name, unless it is automation, a revocation or
    // a refusal; "Automation" with a capital shows that case is ignored. Without a grant the
    // approval must be a known one: "jit" counts but "mac-panel" does not. A direct access is
    // narrower still, being a fingerprint or session approval with no grant. The command matters
    // too: a write or an ssh signature in a session is not an access.
    const Row rows[] = {
        {"password read with fingerprint", BridgeRequestType::getPassword, "biometric", false, false, true, true},
        {"api key read in a session", BridgeRequestType::getAPIKey, "session", false, false, true, true},
        {"list in a session", BridgeRequestType::list, "session", false, false, true, true},
        {"automation credential read", BridgeRequestType::getPassword, "automation", false, false, false, false},
        {"automation under a grant", BridgeRequestType::getPassword, "Automation", true, false, false, false},
        {"jit without grant", BridgeRequestType::getPassword, "jit", false, false, true, false},
        {"any approval under a grant", BridgeRequestType::getNote, "mac-panel", true, false, true, false},
        {"grant revocation", BridgeRequestType::agentJITPreflight, "revoked", true, false, false, false},
        {"refusal under a grant", BridgeRequestType::getPassword, "denied:automation-not-approved", true, false, false,
         false},
        {"late refusal", BridgeRequestType::agentJITPreflight, "denied:late:biometric", true, false, false, false},
        {"ssh agent signature", BridgeRequestType::sshAgentSign, "session", false, true, false, false},
        {"write in a session", BridgeRequestType::addPassword, "session", false, false, false, false},
        {"mac panel without grant", BridgeRequestType::getPassword, "mac-panel", false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BridgeAuditRecord record;
        record.command = row.command;
        record.itemId = kDB;
        record.approvedBy = QString::fromLatin1(row.approvedBy);
        record.timestamp = kNow;
        // Only the presence of an id matters to these rows; no grant list is passed to either
        // function.
        if (row.grant)
            record.agentJITGrantID = testing::uuid("11111111-1111-4111-8111-111111111111");
        // A default value is enough to mark the record as coming from the ssh agent.
        if (row.ssh)
            record.sshAgent = SSHAgentAuditInfo{};
        EXPECT_EQ(AccessInsightSummary::isAccess(record), row.access);
        EXPECT_EQ(AccessInsightSummary::isDirectCLIAccess(record), row.direct);
    }
}

TEST(AccessInsightSummaryTest, DaysFollowTheGivenZone)
{
    const Fixture f;
    // In Paris (UTC+1 in March) the direct read at 23:30 UTC on the 19th is already the 20th.
    const AccessInsightSummary s = AccessInsightSummary::compute(f.grants, {}, f.records, f.items, false, std::nullopt,
                                                                 kNow, 14, QTimeZone("Europe/Paris"));
    // Against the UTC figures the 19th drops from 1 to 0 and the 20th rises from 2 to 3. The sum
    // stays 6: the zone moves a read between days without changing which reads are in range.
    EXPECT_EQ(s.dailyCounts, (QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 3}));
    // Asking for zero days gives an empty list.
    EXPECT_TRUE(AccessInsightSummary::makeDailyCounts(f.records, kNow, 0, QTimeZone::utc()).isEmpty());
}

TEST(AccessInsightSummaryTest, EmptyInputsAndNameTies)
{
    const AccessInsightSummary s =
        AccessInsightSummary::compute({}, {}, {}, {}, true, std::nullopt, kNow, 14, QTimeZone::utc());
    // Days without activity are still listed, so the result has 14 zeros rather than no entries.
    EXPECT_EQ(s.dailyCounts, QList<int>(14, 0));
    EXPECT_FALSE(s.lastUsedAt);
    EXPECT_FALSE(s.topCallerName);
    EXPECT_EQ(s.totalLast30Days + s.activeGrantCount + s.requestedItemCount, 0);

    // Both names occur twice. B reaches two at the third entry and A only at the fourth, so the
    // tie goes to the name that gets to the highest count first, not to the one seen first.
    EXPECT_EQ(AccessInsightSummary::mostFrequentName({"A", "B", "B", "A"}), QStringLiteral("B"));
    // X and Y occur once each, and X gets there first.
    EXPECT_EQ(AccessInsightSummary::mostFrequentName({"", "X", "Y"}), QStringLiteral("X"));
    EXPECT_FALSE(AccessInsightSummary::mostFrequentName({"", ""}));
}

} // namespace
} // namespace kestrow
