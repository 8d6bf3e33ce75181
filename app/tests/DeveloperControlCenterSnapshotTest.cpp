#include "app/tray/DeveloperControlCenterSnapshot.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00Z"), Qt::ISODate);
const QUuid kGrant(QStringLiteral("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"));
const QUuid kAutomation(QStringLiteral("11111111-2222-4333-8444-555555555555"));

BridgeAuditRecord record(BridgeRequestType command, int minutesAgo, std::optional<QString> fullCommand = std::nullopt,
                         std::optional<QString> itemName = std::nullopt)
{
    BridgeAuditRecord r;
    r.command = command;
    r.itemId = QStringLiteral("item-%1").arg(minutesAgo);
    r.itemName = std::move(itemName);
    r.approvedBy = QStringLiteral("session");
    r.timestamp = kNow.addSecs(-60 * minutesAgo);
    r.fullCommand = std::move(fullCommand);
    return r;
}

TEST(DeveloperControlCenterSnapshot, ShortensInUserPerceivedCharacters)
{
    const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(DeveloperControlCenterSnapshot::shortened(thirty), thirty);
    EXPECT_EQ(DeveloperControlCenterSnapshot::shortened(thirty + QStringLiteral("4")),
              QStringLiteral("abcdefghijklmnopqrstuvwxyz0...")); // 27 + "..."
    // 31 flags (two code points, four UTF-16 units each) still shorten to 27 flags.
    QString flags;
    for (int i = 0; i < 31; ++i) {
        flags += QStringLiteral("\U0001F1E9\U0001F1EA");
    }
    const QString cut = DeveloperControlCenterSnapshot::shortened(flags);
    EXPECT_EQ(cut.toStdString(), (flags.left(27 * 4) + QStringLiteral("...")).toStdString()) << cut.size();
}

TEST(DeveloperControlCenterSnapshot, EmptyInputsGiveEmptyListsAndTheSwitch)
{
    DeveloperControlCenterInputs inputs;
    inputs.isCliAccessEnabled = false;
    DeveloperControlCenterSnapshot expected;
    expected.isCliAccessEnabled = false;
    EXPECT_EQ(DeveloperControlCenterSnapshot::make(inputs), expected);
}

TEST(DeveloperControlCenterSnapshot, SessionGrantAndSSHRows)
{
    DeveloperControlCenterInputs inputs;
    BridgeActiveSession later{QStringLiteral("tty:/dev/pts/4:sid:812"), kNow.addSecs(600),
                              QStringLiteral("/home/dev/api"), std::nullopt};
    BridgeActiveSession unscoped{std::nullopt, kNow.addSecs(60), std::nullopt, std::nullopt};
    BridgeActiveSession agentScope{QStringLiteral("agent:cursor:pid:77"), kNow.addSecs(300),
                                   QStringLiteral("/home/dev/api"), std::nullopt};
    inputs.sessions = {later, unscoped, agentScope};
    inputs.grants = {DeveloperControlCenterGrant{kGrant, QStringLiteral("Claude Code"), QStringLiteral("work/api"),
                                                 QStringLiteral("tty:/dev/pts/9"), QStringLiteral("/home/dev/web"),
                                                 kNow.addSecs(900)}};
    inputs.sshStatus = SSHAgentSessionStatus{true, 2, kNow.addSecs(100), false};
    SSHAutomationGrantRecord automation;
    automation.id = kAutomation;
    automation.expiresAt = kNow.addSecs(50);
    inputs.automationGrants = {automation};

    const DeveloperControlCenterSnapshot snapshot = DeveloperControlCenterSnapshot::make(inputs);
    const QList<DeveloperControlCenterRow> terminals{
        {QStringLiteral("human-__unscoped__"), QStringLiteral("Unknown terminal"), QStringLiteral("Direct CLI session"),
         std::nullopt, std::nullopt},
        {QStringLiteral("human-agent:cursor:pid:77"), QStringLiteral("Unknown terminal"),
         QStringLiteral("/home/dev/api"), std::nullopt, std::nullopt},
        {QStringLiteral("human-tty:/dev/pts/4:sid:812"), QStringLiteral("/dev/pts/4"), QStringLiteral("/home/dev/api"),
         std::nullopt, std::nullopt},
        {QStringLiteral("agent-terminal-6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"), QStringLiteral("/dev/pts/9"),
         QStringLiteral("Claude Code agent session"), std::nullopt, std::nullopt},
    };
    EXPECT_EQ(snapshot.terminalSessions, terminals);
    EXPECT_EQ(snapshot.agentGrants,
              (QList<DeveloperControlCenterRow>{{QStringLiteral("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"),
                                                 QStringLiteral("Claude Code"), QStringLiteral("work/api"),
                                                 std::nullopt, std::nullopt}}));
    EXPECT_EQ(
        snapshot.sshSigningApprovals,
        (QList<DeveloperControlCenterRow>{{QStringLiteral("ssh-session-0"), QStringLiteral("SSH signing approval"),
                                           QStringLiteral("Another terminal"), std::nullopt, std::nullopt},
                                          {QStringLiteral("ssh-session-1"), QStringLiteral("SSH signing approval"),
                                           QStringLiteral("Another terminal"), std::nullopt, std::nullopt},
                                          {QStringLiteral("ssh-automation-11111111-2222-4333-8444-555555555555"),
                                           QStringLiteral("SSH automation approval"),
                                           QStringLiteral("Process-bound approval"), std::nullopt, std::nullopt}}));
    EXPECT_EQ(snapshot.projectEnvironments, (QList<DeveloperControlCenterProjectEnvironment>{
                                                {QStringLiteral("/home/dev/api")}, {QStringLiteral("/home/dev/web")}}));
}

TEST(DeveloperControlCenterSnapshot, RecentSecretAccessKeepsTheFiveNewestReads)
{
    QList<BridgeAuditRecord> records;
    for (int minutes : {50, 10, 40, 20, 30, 60}) {
        records << record(BridgeRequestType::getPassword, minutes, std::nullopt, QStringLiteral("db-%1").arg(minutes));
    }
    records << record(BridgeRequestType::list, 1);
    BridgeAuditRecord anonymous = record(BridgeRequestType::getPassword, 5);
    records << anonymous;
    const QList<DeveloperControlCenterRow> rows = DeveloperControlCenterSnapshot::makeRecentSecretAccessRows(records);
    ASSERT_EQ(rows.size(), 5);
    // 10:00 minus 5 minutes is 1797328500 seconds since 1970.
    EXPECT_EQ(rows[0].id.toStdString(), "getPassword-item-5-1797328500.000");
    EXPECT_EQ(rows[0].title, QStringLiteral("Read Password"));
    EXPECT_EQ(rows[0].detail, QStringLiteral("Read Password"));
    EXPECT_EQ(rows[0].copyValue, QStringLiteral("item-5"));
    EXPECT_EQ(rows[1].title, QStringLiteral("db-10"));
    EXPECT_EQ(rows[1].copyValue, QStringLiteral("db-10"));
    EXPECT_EQ(rows[4].title, QStringLiteral("db-40"));
}

TEST(DeveloperControlCenterSnapshot, RecentCommandsFilterAndDeduplicate)
{
    const QList<BridgeAuditRecord> records{
        record(BridgeRequestType::getPassword, 1, QStringLiteral("  kestrow get password db\n"),
               QStringLiteral("db-new")),
        record(BridgeRequestType::getPassword, 9, QStringLiteral("kestrow get password db"), QStringLiteral("db-old")),
        record(BridgeRequestType::list, 2, QStringLiteral("kestrow")),
        record(BridgeRequestType::list, 3, QStringLiteral("kestrowx list")),
        record(BridgeRequestType::list, 4, QStringLiteral("kestrow ---completion bash")),
        record(BridgeRequestType::getAPIKey, 5, QStringLiteral("kestrow workspace run api -- \t/usr/bin/env")),
        record(BridgeRequestType::getAPIKey, 6, QStringLiteral("kestrow workspace run api -- npm test")),
        record(BridgeRequestType::getNote, 7, std::nullopt),
        record(BridgeRequestType::getNote, 8, QStringLiteral("git status")),
    };
    const QList<DeveloperControlCenterCommand> commands = DeveloperControlCenterSnapshot::makeRecentCommands(records);
    const QString run = QStringLiteral("kestrow workspace run api -- npm test");
    EXPECT_EQ(commands,
              (QList<DeveloperControlCenterCommand>{
                  {QStringLiteral("kestrow get password db"), QStringLiteral("kestrow get password db"),
                   QStringLiteral("db-new"), QStringLiteral("kestrow get password db"),
                   QStringLiteral("kestrow get password db")},
                  {QStringLiteral("kestrow"), QStringLiteral("kestrow"), QStringLiteral("List Items"),
                   QStringLiteral("kestrow"), QStringLiteral("kestrow")},
                  {run, QStringLiteral("kestrow workspace run api -..."), QStringLiteral("Read API Key"), run, run},
              }));
}

TEST(DeveloperControlCenterSnapshot, AccessTitlesAndFolderLabels)
{
    EXPECT_EQ(DeveloperControlCenterSnapshot::accessTitle(BridgeRequestType::getOTP), QStringLiteral("Read OTP Code"));
    EXPECT_EQ(DeveloperControlCenterSnapshot::accessTitle(BridgeRequestType::sshAgentSign),
              QStringLiteral("SSH Agent Sign"));
    EXPECT_EQ(DeveloperControlCenterSnapshot::accessTitle(BridgeRequestType::addNote), QStringLiteral("addNote"));
    EXPECT_EQ(DeveloperControlCenterSnapshot::folderLabel(std::nullopt), QStringLiteral("Root"));
    EXPECT_EQ(DeveloperControlCenterSnapshot::folderLabel(QStringLiteral(" work / api /")), QStringLiteral("work/api"));
    EXPECT_EQ(DeveloperControlCenterSnapshot::folderLabel(QStringLiteral("//")), QString());
}

} // namespace
} // namespace kestrow
