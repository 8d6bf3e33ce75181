#include "core/AgentGoalSecretGuard.h"
#include "core/AgentWorkspaceGoalHandoff.h"

#include <gtest/gtest.h>

using namespace kestrow;
using Failure = AgentWorkspaceGoalValidationFailure;

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Fake credentials are assembled at run time from a prefix and filler, so no token-shaped
// literal sits in the source.
QString token(const char* prefix, int length, QChar filler = u'a')
{
    return QString::fromLatin1(prefix) + QString(length, filler);
}

QString awsId(const char* prefix)
{
    return QString::fromLatin1(prefix) + QStringLiteral("IOSFODNN7EXAMPLE");
}

} // namespace

TEST(AgentGoalSecretGuardTest, RecognisesEachVendorForm)
{
    struct Row {
        const char* name;
        QString text;
        bool secret;
    };
    const Row rows[] = {
        {"openai legacy", token("sk-", 24), true},
        {"openai too short", token("sk-", 23), false},
        {"openai project", u("use ") + token("sk-proj-", 30) + u(" now"), true},
        {"openai service account", token("sk-svcacct-", 24), true},
        {"openai in capitals", token("SK-", 30, u'A'), false},
        {"anthropic", token("sk-ant-api03-", 20), true},
        {"stripe live", u("key=") + token("sk_live_", 16, u'4'), true},
        {"stripe test", token("sk_test_", 30, u'4'), false},
        {"stripe live glued", u("x") + token("sk_live_", 16) + u("x"), true},
        {"github personal", token("ghp_", 36), true},
        {"github oauth", token("gho_", 20), true},
        {"github refresh", token("ghr_", 20), true},
        {"github server", token("ghs_", 20), true},
        {"github user", token("ghu_", 20), true},
        {"github unknown type", token("ghx_", 36), false},
        {"github too short", token("ghp_", 19), false},
        {"github glued after", token("ghp_", 36) + u("_x"), false},
        {"github fine-grained", token("github_pat_", 22), true},
        {"gitlab", token("glpat-", 20), true},
        {"google", token("AIza", 35), true},
        {"google 29", token("AIza", 29), false},
        {"hugging face", token("hf_", 34), true},
        {"aws long-term in a sentence", u("the id ") + awsId("AKIA") + u(" leaked"), true},
        {"aws temporary", awsId("ASIA"), true},
        {"aws glued to letters", awsId("AKIA") + u("X"), false},
        {"aws glued to digits", u("9") + awsId("AKIA"), false},
        {"aws after an accented letter", u("\u00e9") + awsId("AKIA"), false},
        {"aws after punctuation", u("(") + awsId("AKIA") + u(")"), true},
        {"aws lower case", awsId("akia").toLower(), false},
        {"slack bot", token("xoxb-", 20, u'1'), true},
        {"slack session", token("xoxs-", 24), true},
        {"slack unknown type", token("xoxz-", 24), false},
        {"pem private", u("-----BEGIN PRIVATE KEY-----\nMIIE"), true},
        {"pem rsa", u("-----BEGIN RSA PRIVATE KEY-----"), true},
        {"pem openssh", u("paste -----BEGIN OPENSSH PRIVATE KEY----- here"), true},
        {"pem encrypted", u("-----BEGIN ENCRYPTED PRIVATE KEY-----"), true},
        {"pem certificate", u("-----BEGIN CERTIFICATE-----"), false},
        {"pem public", u("-----BEGIN PUBLIC KEY-----"), false},
        {"plain goal", u("Fix the flaky login test and add a regression test."), false},
        {"mentions of words", u("rotate the sk- keys and the AKIA ids"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AgentGoalSecretGuard::containsLikelySecret(row.text), row.secret);
    }
}

TEST(AgentGoalSecretGuardTest, ValidationTrimsAndRefuses)
{
    EXPECT_EQ(AgentGoalSecretGuard::validateGoal(u(" \n\t\r\n")), Failure::empty);
    EXPECT_EQ(AgentGoalSecretGuard::sanitizedGoal(u(" \n ")), std::nullopt);
    EXPECT_FALSE(AgentGoalSecretGuard::containsLikelySecret(u(" \n ")));

    const QString leaky = u("deploy with ") + token("ghp_", 36);
    EXPECT_EQ(AgentGoalSecretGuard::validateGoal(leaky), Failure::likelySecret);
    EXPECT_EQ(AgentGoalSecretGuard::sanitizedGoal(leaky), std::nullopt);

    EXPECT_EQ(AgentGoalSecretGuard::validateGoal(u("  ship it \n")), std::nullopt);
    EXPECT_EQ(AgentGoalSecretGuard::sanitizedGoal(u("  ship it \n")), u("ship it"));
}

TEST(AgentGoalSecretGuardTest, HandoffText)
{
    const auto handoff = AgentWorkspaceGoalHandoff::make(u(" Payments "), u("Claude Code"), u("claude"),
                                                         u("  Add retries to the client.\n"));
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->workspaceName, u(" Payments "));
    EXPECT_EQ(handoff->goal, u("Add retries to the client."));
    EXPECT_EQ(handoff->clipboardText,
              u("Agent goal\n"
                "Workspace:  Payments \n"
                "Tool: Claude Code\n"
                "Launch: claude\n"
                "\n"
                "Add retries to the client.\n"
                "\n"
                "Workspace preflight: run kestrow workspace status first, then use kestrow workspace run "
                "--dry-run -- <command> before secret-bearing commands.\n"
                "Secret handling: use Kestrow JIT or automation token per command through kestrow workspace "
                "run -- <command> or kestrow exec; do not paste plaintext secrets."));
    EXPECT_EQ(handoff, AgentWorkspaceGoalHandoff::make(u(" Payments "), u("Claude Code"), u("claude"),
                                                       u("  Add retries to the client.\n")));

    EXPECT_FALSE(AgentWorkspaceGoalHandoff::make(u("W"), u("T"), u("c"), u("   ")));
    EXPECT_FALSE(AgentWorkspaceGoalHandoff::make(u("W"), u("T"), u("c"), u("use ") + awsId("AKIA")));
}
