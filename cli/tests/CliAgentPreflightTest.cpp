// What the tool asks the host for before a coding agent's exec or list, and when it asks.
#include "cli/CliAgentPreflight.h"

#include "core/JsonDecoding.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// The table fixes which sign wins. An automation credential means no grant even with an agent
// above; next, a reported agent context means a grant even on a terminal; next, a terminal means
// none; only without all three does the ancestry decide. The contexts are built on one another, so
// each adds one sign to the last.
TEST(CliAgentPreflightTest, AGrantIsAskedOnlyWhereTheHostTakesTheRunForAnAgents)
{
    const auto yes = [] { return true; };
    const auto no = [] { return false; };
    BridgeContext piped;
    BridgeContext terminal;
    terminal.isTTY = true;
    BridgeContext reported = terminal;
    reported.agentRuntimeContext = AgentRuntimeContext::make(QStringLiteral("claude-code"), std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt, std::nullopt);
    BridgeContext automation = reported;
    automation.automationCredentialID = QStringLiteral("5B8E3C1A-2F4D-4E6B-9A7C-1D2E3F4A5B6C");
    const struct {
        const char* name;
        // Held by reference, so the contexts have to outlive the table.
        const BridgeContext& context;
        // May be empty, as in the third case. Calling an empty std::function throws, so needsGrant
        // has to test it first and take it as no agent.
        std::function<bool()> ancestry;
        bool expected;
    } cases[] = {
        {"no terminal, an agent above", piped, yes, true},
        {"no terminal, nobody above", piped, no, false},
        {"no terminal, nothing asked", piped, {}, false},
        {"a terminal is the user's, whatever runs above", terminal, yes, false},
        {"the agent's own context, even on a terminal", reported, no, true},
        {"an automation credential carries its own authority", automation, yes, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CliAgentPreflight::needsGrant(row.context, row.ancestry), row.expected);
    }
}

// The batch's bytes as the host decodes them: names for one item, an empty query for a kind's
// folder tree, the folder scope only where a folder was named; codes are never asked for.
TEST(CliAgentPreflightTest, TheBatchNamesItemsAndFolderTrees)
{
    QList<AgentJITPreflightReference> batch;
    batch.append(*CliAgentPreflight::reference(ItemReferenceKind::password, QStringLiteral("db"), std::nullopt));
    batch.append(
        *CliAgentPreflight::reference(ItemReferenceKind::certificate, std::nullopt, QStringLiteral("Work/tls")));
    // A one-time code gives an empty optional rather than a reference, so the two calls above may
    // be dereferenced but this one may not.
    EXPECT_FALSE(CliAgentPreflight::reference(ItemReferenceKind::otp, QStringLiteral("GitHub"), std::nullopt));
    // The whole text is compared, so a renamed key fails the test as much as a wrong value.
    // QJsonObject writes its keys in sorted order, and an absent folder is left out instead of
    // written as null.
    EXPECT_EQ(json::toCompactJson(AgentJITPreflightPayload{QStringLiteral("exec"), batch, std::nullopt}.toJson()),
              QByteArray(R"({"references":[{"isFolderScoped":false,"query":"db","type":"password"},)"
                         R"({"folderPath":"Work/tls","isFolderScoped":true,"query":"","type":"cert"}],)"
                         R"("requestedCommand":"exec"})"));

    QStringList types;
    for (const AgentJITPreflightReference& reference : CliAgentPreflight::everyKind(std::nullopt)) {
        types.append(reference.type);
        EXPECT_EQ(reference.query, QString());
        EXPECT_FALSE(reference.isFolderScoped);
    }
    // The order is checked as well as the set, and otp is not among the kinds.
    EXPECT_EQ(types, (QStringList{"password", "api-key", "cert", "note", "ssh"}));
    for (const AgentJITPreflightReference& reference : CliAgentPreflight::everyKind(QStringLiteral("Work")))
        EXPECT_EQ(reference.folderPath, QStringLiteral("Work"));

    // Index 1 is api-key by the order checked above.
    const AgentJITPreflightReference keys = CliAgentPreflight::everyKind(std::nullopt)[1];
    // A refusal counts as an empty kind only when its message names the reference's own type. The
    // same sentence about passwords, or a plain denial, must not be passed over as nothing found.
    EXPECT_TRUE(CliAgentPreflight::isEmptyKindRefusal(
        keys, QStringLiteral("No CLI-enabled api-key items found for the requested JIT scope")));
    EXPECT_FALSE(CliAgentPreflight::isEmptyKindRefusal(
        keys, QStringLiteral("No CLI-enabled password items found for the requested JIT scope")));
    EXPECT_FALSE(CliAgentPreflight::isEmptyKindRefusal(keys, QStringLiteral("Access denied")));
}

// A real chain: a program named like a coding agent (a copy of bash called claude) starts a
// child; the child's ancestry shows the agent.
TEST(CliAgentPreflightTest, AProcessStartedByAnAgentSeesItAmongItsAncestors)
{
    kestrow::testing::TempHome home;
    const QString agent = home.path() + QStringLiteral("/claude");
    // A copy, because the /proc exe link of a process started through a symlink would name bash,
    // not claude.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/bash"), agent));
    const QString pidFile = home.path() + QStringLiteral("/child.pid");
    QProcess process;
    // The last ":" keeps the copied bash alive as the parent: bash may replace itself with the
    // final command of -c, and claude would then be gone from the chain. The single quotes leave
    // $$ to the inner sh, which writes its own pid and then becomes sleep under that same pid.
    process.start(agent,
                  {QStringLiteral("-c"), QStringLiteral("/bin/sh -c 'echo $$ > %1; exec sleep 30'; :").arg(pidFile)});
    ASSERT_TRUE(process.waitForStarted(10'000));
    std::int32_t child = 0;
    (void)QTest::qWaitFor(
        [&] {
            QFile file(pidFile);
            // The file can be absent, or still empty just after the redirection; child then stays
            // 0 and the polling goes on.
            if (file.open(QIODevice::ReadOnly))
                child = file.readAll().trimmed().toInt();
            return child != 0;
        },
        10'000);
    // Stops here if the wait ran out, since 0 names no process to examine.
    ASSERT_GT(child, 0);
    // The shell has replaced itself with sleep; wait until it has.
    (void)QTest::qWaitFor(
        [&] {
            return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(child)).endsWith(QLatin1String("/sleep"));
        },
        10'000);
    EXPECT_TRUE(CliAgentPreflight::ancestryShowsAgent(child));
    // Ends the copied bash alone; the sleep it started runs out by itself.
    process.kill();
    process.waitForFinished(5'000);
}

} // namespace
