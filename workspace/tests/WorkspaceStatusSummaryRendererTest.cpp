#include "workspace/WorkspaceStatusSummaryRenderer.h"

#include <gtest/gtest.h>

using namespace kestrow;
namespace Renderer = WorkspaceStatusSummaryRenderer;

TEST(WorkspaceStatusSummaryRendererTest, EmptyWorkspaceIsReady)
{
    const WorkspaceStatusSummary summary = Renderer::render({}, {}, {}, 0, 0, {});
    EXPECT_EQ(summary, (WorkspaceStatusSummary{"none", "none", "none", "Ready", "0 kestrow:// refs"}));
    EXPECT_EQ(summary.description(), QStringLiteral("none none none Ready 0 kestrow:// refs"));
}

TEST(WorkspaceStatusSummaryRendererTest, ReferenceCountsAndPlurals)
{
    EXPECT_EQ(Renderer::render({{".env", false, 1}}, {}, {}, 0, 0, {}).healthDetail, "1 kestrow:// ref");
    EXPECT_EQ(Renderer::render({{".env", false, 2}}, {}, {}, 0, 0, {}).healthDetail, "2 kestrow:// refs");
    // Bindings count as references; the reference count never changes the verdict.
    const auto bound = Renderer::render({{".env", false, 1}}, {{"DB_URL"}, {"TOKEN"}}, {}, 0, 0, {});
    EXPECT_EQ(bound.envBindingsText, "DB_URL, TOKEN");
    EXPECT_EQ(bound.healthDetail, "3 kestrow:// refs");
    EXPECT_EQ(bound.healthSummary, "Ready");
}

TEST(WorkspaceStatusSummaryRendererTest, ProblemsAreCountedInOrder)
{
    const auto summary = Renderer::render({{".env", true, 2}, {"api/.env", false, 1}}, {},
                                          {{"AGENTS.md", false}, {"CLAUDE.md", false}}, 0, 0, {});
    EXPECT_EQ(summary.managedEnvFilesText, ".env, api/.env"); // a missing file is listed too
    EXPECT_EQ(summary.healthSummary, "Needs attention");
    EXPECT_EQ(summary.healthDetail, "1 missing env file - 2 missing agent rules - 3 kestrow:// refs");

    const auto all = Renderer::render({}, {}, {}, 1, 2, {true});
    EXPECT_EQ(
        all.healthDetail,
        "1 missing Kestrow reference - 2 environment resolution issues - missing Kestrow folder - 0 kestrow:// refs");
    EXPECT_EQ(Renderer::render({}, {}, {}, 0, 0, {true}).healthDetail, "missing Kestrow folder - 0 kestrow:// refs");
    EXPECT_EQ(Renderer::render({}, {}, {}, 0, 0, {true}).healthSummary, "Needs attention");
}

TEST(WorkspaceStatusSummaryRendererTest, RuleLineAndNegativeCounts)
{
    EXPECT_EQ(Renderer::agentRulesText({{"Cursor rules", true}, {"AGENTS.md", false}}),
              "Cursor rules installed, AGENTS.md missing");
    const auto negative = Renderer::render({}, {}, {}, -3, -1, {});
    EXPECT_EQ(negative.healthSummary, "Ready");
    EXPECT_EQ(negative.healthDetail, "0 kestrow:// refs");
    EXPECT_EQ(Renderer::healthSummary({.missingFolder = 1}), "Needs attention");
    EXPECT_EQ(Renderer::healthDetail({.environmentIssues = 1}, 1), "1 environment resolution issue - 1 kestrow:// ref");
}
