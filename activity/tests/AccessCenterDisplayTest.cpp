/*
 * Pins down the text and the ordering the access center shows, by calling free functions on small
 * hand-built values; there is no file, process or shared fixture behind it. The title and label
 * tests compare exact strings, fallbacks for unknown input included. The list test builds grants,
 * sessions and findings around one fixed time and passes that time in, so the results do not
 * depend on when the tests run.
 */
#include "activity/AccessCenterDisplay.h"
#include "activity/tests/ActivityTestSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace AccessCenterDisplay;
using testing::at;

// The parameters are optional so that a row can tell an absent field from one that is set; the
// fields not named here keep their defaults.
AgentRuntimeContext context(std::optional<QString> platform, std::optional<QString> agentType = std::nullopt,
                            std::optional<QString> agentID = std::nullopt)
{
    AgentRuntimeContext c;
    c.platform = std::move(platform);
    c.agentType = std::move(agentType);
    c.agentID = std::move(agentID);
    return c;
}

TEST(AccessCenterDisplayTest, RequestTitles)
{
    EXPECT_EQ(requestTypeTitle(BridgeRequestType::getOTP), QStringLiteral("Read OTP Code"));
    EXPECT_EQ(requestTypeTitle(BridgeRequestType::convertPasswordToAPIKey),
              QStringLiteral("Convert Password to API Key"));
    EXPECT_EQ(requestTypeTitle(BridgeRequestType::agentJITPreflight), QStringLiteral("Agent JIT Preflight"));
    // A type without a title of its own falls back to its raw name, as this and the next case
    // show.
    EXPECT_EQ(requestTypeTitle(BridgeRequestType::status), QStringLiteral("status"));
    EXPECT_EQ(requestTypeTitle(BridgeRequestType::deleteVaultFolder), QStringLiteral("deleteVaultFolder"));
}

TEST(AccessCenterDisplayTest, PlatformNamesAndAgentLabels)
{
    struct Row {
        std::optional<QString> platform;
        std::optional<QString> name;
    };
    // Known platforms are found ignoring case but otherwise to the letter: "Claude-Code" gets its
    // display name, while "claude code" with a space does not. Unknown names come back in lower
    // case ("Aider" gives "aider"), and the leading space of " cursor" is kept, so nothing is
    // trimmed before the lookup.
    const Row rows[] = {
        {QStringLiteral("Claude-Code"), QStringLiteral("Claude Code")},
        {QStringLiteral("claude code"), QStringLiteral("claude code")},
        {QStringLiteral("VS-Code"), QStringLiteral("Visual Studio Code")},
        {QStringLiteral("GitHubCopilot"), QStringLiteral("GitHub Copilot")},
        {QStringLiteral("github copilot"), QStringLiteral("github copilot")},
        {QStringLiteral(" cursor"), QStringLiteral(" cursor")},
        {QStringLiteral("Aider"), QStringLiteral("aider")},
        {QString(), QString()},
        {std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.platform.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(platformDisplayName(context(row.platform)), row.name);
    }

    EXPECT_EQ(agentRuntimeLabel(context(QStringLiteral("claude"))), QStringLiteral("Claude Code"));
    EXPECT_EQ(agentRuntimeLabel(context(QStringLiteral("MyTool"))), QStringLiteral("mytool"));
    EXPECT_EQ(agentRuntimeLabel(context(std::nullopt, QStringLiteral("reviewer"))), QStringLiteral("Agent: reviewer"));
    // The agent's id is cut to its first 12 characters: the 16 of "0123456789abcdef" become
    // "0123456789ab". The next case has exactly 12 and stays whole.
    EXPECT_EQ(agentRuntimeLabel(context(QStringLiteral("codex"), std::nullopt, QStringLiteral("0123456789abcdef"))),
              QStringLiteral("Codex / 0123456789ab"));
    EXPECT_EQ(agentRuntimeLabel(context(QStringLiteral("codex"), std::nullopt, QStringLiteral("0123456789ab"))),
              QStringLiteral("Codex / 0123456789ab"));
    EXPECT_EQ(agentRuntimeLabel(context(std::nullopt)), std::nullopt);
    EXPECT_EQ(agentRuntimeLabel(std::nullopt), std::nullopt);
}

TEST(AccessCenterDisplayTest, ListOrdersAndFilters)
{
    const QDateTime now = at("2026-03-01T12:30:00Z");
    AgentJITGrant olderActive = testing::grantInTerminal("11111111-1111-4111-8111-111111111111", {});
    AgentJITGrant newerExpired = testing::grantInTerminal("22222222-2222-4222-8222-222222222222", {});
    newerExpired.createdAt = at("2026-03-01T12:10:00Z");
    newerExpired.expiresAt = at("2026-03-01T12:20:00Z");
    // Starts as a copy of the active grant, so it needs an id of its own to be a different grant.
    AgentJITGrant revokedOld = olderActive.revoked(at("2026-03-01T12:05:00Z"));
    revokedOld.id = testing::uuid("33333333-3333-4333-8333-333333333333");
    revokedOld.createdAt = at("2026-03-01T11:00:00Z");
    // Handed over in the reverse of the expected order, so a sort that did nothing would fail. At
    // 12:30 the grant that ended at 12:20 has expired.
    const QList<AgentJITGrant> sorted = sortedGrants({revokedOld, newerExpired, olderActive}, now);
    EXPECT_EQ(sorted, (QList<AgentJITGrant>{olderActive, newerExpired, revokedOld}));
    EXPECT_EQ(activeGrants({revokedOld, newerExpired, olderActive}, now), QList<AgentJITGrant>{olderActive});

    const DirectCLISession unscoped{std::nullopt, now, {}};
    const DirectCLISession scoped{QStringLiteral("tty:/dev/pts/1"), now, {}};
    const DirectCLISession later{QStringLiteral("tty:/dev/pts/2"), now.addSecs(60), {}};
    // With equal times the session without a scope comes first, checked both ways round. The third
    // case shows that time is compared before scope: a scoped session 60 seconds later precedes
    // the unscoped one.
    EXPECT_TRUE(humanSessionSortsBefore(unscoped, scoped));
    EXPECT_FALSE(humanSessionSortsBefore(scoped, unscoped));
    EXPECT_TRUE(humanSessionSortsBefore(later, unscoped));

    AgentCommandFinding a;
    a.id = QStringLiteral("a");
    AgentCommandFinding b;
    b.id = QStringLiteral("b");
    EXPECT_EQ(visibleFindings({a, b}, {}), (QList<AgentCommandFinding>{a, b}));
    // The second argument holds the ids to leave out; the order of the rest is kept.
    EXPECT_EQ(visibleFindings({a, b}, {QStringLiteral("a")}), QList<AgentCommandFinding>{b});
}

} // namespace
} // namespace kestrow
