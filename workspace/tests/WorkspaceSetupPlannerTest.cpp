#include "workspace/WorkspaceSetupPlanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "workspace/tests/WorkspaceTestFiles.h"

using namespace kestrow;
using kestrow::workspacetest::writeAll;

namespace {

QStringList items(const QList<WorkspaceSetupReference>& references)
{
    QStringList found;
    for (const WorkspaceSetupReference& reference : references)
        found.append(reference.itemType + ":" + reference.item);
    return found;
}

} // namespace

TEST(WorkspaceSetupPlannerTest, TheVaultDecidesMissingReferencesAndConflictsByTheBridgesLookup)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("payments");
    writeAll(root + "/.env", "STRIPE_SECRET_KEY=sk_live_51HxQeLkJ2mN8pQrStUvWxYz0123456789abcdEFGH\n"
                             "DB=kestrow://password/db-main/password?folder=Workspaces%2Fpayments\n"
                             "CACHE=kestrow://password/Redis/password\n"
                             "MAPS=kestrow://api-key/6F1C2B4E-0A3D-4C5E-9F70-1A2B3C4D5E6F/key\n"
                             "OTHER=kestrow://password/Elsewhere/password?folder=Home\n");
    WorkspaceSetupPlanner::Input input;
    input.root = root;

    const WorkspaceSetupPlanPayload local = WorkspaceSetupPlanner::plan(input);
    EXPECT_EQ(items(local.unverifiedReferences),
              (QStringList{"password:db-main", "password:Redis", "api-key:6F1C2B4E-0A3D-4C5E-9F70-1A2B3C4D5E6F",
                           "password:Elsewhere"}));
    EXPECT_TRUE(local.missingReferences.isEmpty());
    ASSERT_EQ(local.envFiles.size(), 1);
    ASSERT_EQ(local.envFiles.front().reviewItems.size(), 1);
    EXPECT_FALSE(local.envFiles.front().reviewItems.front().hasConflict);

    input.vault = QList<WorkspaceSetupPlanner::VaultItem>{
        {ItemReferenceKind::password, "11111111-2222-4333-8444-555555555555", "DB-Main",
         QString("Workspaces/payments")},
        {ItemReferenceKind::note, "22222222-2222-4333-8444-555555555555", "Redis", QString("Workspaces/payments")},
        {ItemReferenceKind::apiKey, "6F1C2B4E-0A3D-4C5E-9F70-1A2B3C4D5E6F", "Maps", QString("Other")},
        {ItemReferenceKind::password, "33333333-2222-4333-8444-555555555555", "Elsewhere", QString("Work")},
        {ItemReferenceKind::apiKey, "44444444-2222-4333-8444-555555555555", "stripe_secret_key",
         QString("Workspaces/payments")},
    };
    const WorkspaceSetupPlanPayload checked = WorkspaceSetupPlanner::plan(input);
    // db-main is found by name with letter case ignored, MAPS by id in any folder; Redis is only a
    // note, and Elsewhere lies in another folder than the one named.
    EXPECT_EQ(items(checked.missingReferences), (QStringList{"password:Redis", "password:Elsewhere"}));
    EXPECT_TRUE(checked.unverifiedReferences.isEmpty());
    const WorkspaceSetupPlanSecret& secret = checked.envFiles.front().reviewItems.front();
    EXPECT_TRUE(secret.hasConflict);
    EXPECT_EQ(secret.conflict, "API key STRIPE_SECRET_KEY already exists in Workspaces/payments");
    EXPECT_EQ(secret.action, WorkspaceSetupSecretAction::update);
    // The row ids do not depend on the vault, so a preview and its apply agree.
    EXPECT_EQ(secret.id, local.envFiles.front().reviewItems.front().id);

    input.vault->removeLast();
    EXPECT_FALSE(WorkspaceSetupPlanner::plan(input).envFiles.front().reviewItems.front().hasConflict);
}
