/*
 * Checks the status shown for a workspace directory, made from a list of agent grants: which
 * grants count, which one is the latest, and the texts for them. Grants come from one builder and
 * are adjusted by hand. The current time is passed in, so expiry and order depend only on the
 * offsets given.
 */
#include "bridge/WorkspaceAgenticStatus.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC);

// Makes a grant created an hour before kNow, neither used nor revoked. An expiry of 0 seconds
// falls exactly on kNow and counts as expired.
AgentJITGrant grant(const char* agent, std::optional<QString> directory, qint64 expiresInSeconds,
                    QSet<AgentJITCapability> capabilities = {AgentJITCapability::exec, AgentJITCapability::list},
                    AgentJITFolderScope scope = AgentJITFolderScope::folder(QStringLiteral("Projects/app")))
{
    AgentJITGrant g;
    g.id = QUuid::createUuid();
    g.agentName = QString::fromUtf8(agent);
    g.callerFingerprint.processName = QString::fromUtf8(agent);
    g.callerFingerprint.workingDirectory = directory;
    g.folderScope = scope;
    g.capabilities = capabilities;
    g.createdAt = kNow.addSecs(-3600);
    g.expiresAt = kNow.addSecs(expiresInSeconds);
    return g;
}

} // namespace

TEST(WorkspaceAgenticStatusTest, WhichGrantsBelongAndTheirTexts)
{
    const WorkspaceAgenticStatus empty = WorkspaceAgenticStatus::make("/Users/dev/app", {}, kNow);
    EXPECT_EQ(empty, WorkspaceAgenticStatus{});
    EXPECT_EQ(empty.summaryText(), "Agentic ready");
    EXPECT_EQ(empty.detailText(), "Agent tools start secret-free; JIT/automation approval happens per command.");

    AgentJITGrant revoked = grant("a", QString("/Users/dev/app"), 600);
    revoked.revokedAt = kNow.addSecs(-1);
    AgentJITGrant older = grant("codex", QString("/Users/dev/app/src"), 65 * 60);
    older.lastUsedAt = kNow.addSecs(-300);
    // The extra dot and the trailing slash must not matter when the directory is matched. With no
    // capabilities, that part is left out of its detail text.
    AgentJITGrant newer = grant("claude", QString("/Users/dev/./app/"), 30, {}, AgentJITFolderScope::root());
    newer.createdAt = kNow.addSecs(-60);
    // Only the last two count. The others are revoked, expired, in app-old, which merely begins
    // with the same text as app, or without a directory.
    const QList<AgentJITGrant> grants{
        revoked,
        grant("b", QString("/Users/dev/app"), 0),
        grant("c", QString("/Users/dev/app-old"), 600),
        grant("d", std::nullopt, 600),
        older,
        newer,
    };
    const WorkspaceAgenticStatus status = WorkspaceAgenticStatus::make("/Users/dev/app/", grants, kNow);
    EXPECT_EQ(status.activeGrantCount, 2);
    // Made 60 s ago, this grant beats the other's last use 300 s ago.
    EXPECT_EQ(status.latestAgentName, QString("claude"));
    EXPECT_EQ(status.latestFolderScope, QString("Root"));
    EXPECT_EQ(status.capabilityText, std::nullopt);
    EXPECT_EQ(status.grantDetails,
              (QStringList{QString::fromUtf8("claude \u00B7 Root \u00B7 expires in 1m"),
                           QString::fromUtf8("codex \u00B7 exec/list \u00B7 Projects/app \u00B7 expires in 1h 5m")}));
    EXPECT_EQ(status.summaryText(), "2 active agent grants");
    EXPECT_EQ(status.detailText(), "Agent tools start secret-free; JIT/automation approval happens per command.");

    // A use after the other grant was made makes the older grant the latest.
    older.lastUsedAt = kNow.addSecs(-30);
    EXPECT_EQ(WorkspaceAgenticStatus::make("/Users/dev/app", {newer, older}, kNow).latestAgentName, QString("codex"));

    const WorkspaceAgenticStatus one =
        WorkspaceAgenticStatus::make("/Users/dev/app",
                                     {grant("codex", QString("/Users/dev/app"), 600, {AgentJITCapability::exec},
                                            AgentJITFolderScope::folder(QStringLiteral(" Projects // app ")))},
                                     kNow);
    EXPECT_EQ(one.summaryText(), "1 active agent grant");
    EXPECT_EQ(one.detailText(), "codex can use exec for Projects/app. Revoke in Access Center.");
}

TEST(WorkspaceAgenticStatusTest, ExpiryTexts)
{
    // Minutes are rounded up and are at least 1: 59 * 60 + 1 seconds become 60 minutes, shown as
    // 1h, and -5 still gives 1m. Zero minutes after full hours are omitted.
    const std::pair<qint64, const char*> rows[] = {
        {30, "expires in 1m"},         {-5, "expires in 1m"},       {59 * 60 + 1, "expires in 1h"},
        {61 * 60, "expires in 1h 1m"}, {120 * 60, "expires in 2h"}, {119 * 60, "expires in 1h 59m"},
        {5 * 60, "expires in 5m"},
    };
    for (const auto& [seconds, text] : rows) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(WorkspaceAgenticStatus::expiryText(kNow.addSecs(seconds), kNow), text);
    }
}
