#include "workspace/WorkspaceSyncPlanPayload.h"

#include "core/JsonDecoding.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

QByteArray planWithRows(const QByteArray& rows)
{
    return R"({"schemaVersion":1,"workspace":{"name":"payments","root":"/home/ana/src/payments","kestrowFolder":"Workspaces/payments"},"rows":[)" +
           rows + "]}";
}

QByteArray row(const char* id, const char* status, bool selected, const char* action)
{
    return QByteArray(R"({"id":")") + id +
           R"(","envName":"API_TOKEN","itemName":"API_TOKEN","itemType":"api-key","folderPath":"Workspaces/payments","status":")" +
           status + R"(","selected":)" + (selected ? "true" : "false") + R"(,"action":")" + action + R"("})";
}

bool decodes(const QByteArray& bytes)
{
    try {
        WorkspaceSyncPlanPayload::decode(bytes);
        return true;
    } catch (const JsonDecodingError&) {
        return false;
    }
}

} // namespace

TEST(WorkspaceSyncPayloadTest, RowsDecodeStrictlyAndOptionalReferencesStayAbsent)
{
    const WorkspaceSyncPlanPayload plan =
        WorkspaceSyncPlanPayload::decode(planWithRows(row("row-1", "missingLocally", true, "create")));
    ASSERT_EQ(plan.rows.size(), 1);
    EXPECT_FALSE(plan.rows[0].expectedReference);
    EXPECT_FALSE(plan.rows[0].localReference);
    EXPECT_EQ(plan.rows[0].status, WorkspaceSyncStatus::missingLocally);
    EXPECT_EQ(WorkspaceSyncPlanPayload::decode(plan.encode()), plan);
    EXPECT_FALSE(plan.encode().contains("expectedReference"));

    EXPECT_FALSE(decodes(planWithRows(row("row-1", "missing", true, "create"))));
    EXPECT_FALSE(decodes(planWithRows(row("row-1", "satisfied", true, "copy"))));
    QByteArray noFolder = row("row-1", "satisfied", true, "none");
    noFolder.replace(R"("folderPath":"Workspaces/payments",)", "");
    EXPECT_FALSE(decodes(planWithRows(noFolder)));
    QByteArray withReference = row("row-1", "configMismatch", true, "repairConfig");
    withReference.replace(R"("id")",
                          R"("expectedReference":"kestrow://api-key/API_TOKEN/key","localReference":null,"id")");
    const WorkspaceSyncPlanPayload mismatch = WorkspaceSyncPlanPayload::decode(planWithRows(withReference));
    EXPECT_EQ(mismatch.rows[0].expectedReference, QString("kestrow://api-key/API_TOKEN/key"));
    EXPECT_FALSE(mismatch.rows[0].localReference);
    EXPECT_FALSE(decodes(R"({"schemaVersion":1,"rows":[]})"));
}

TEST(WorkspaceSyncPayloadTest, TheSelectionKeepsActingSelectedRowsInPlanOrder)
{
    const WorkspaceSyncPlanPayload plan = WorkspaceSyncPlanPayload::decode(planWithRows(
        row("row-a", "missingLocally", true, "none") + "," + row("row-b", "missingLocally", true, "skip") + "," +
        row("row-c", "missingLocally", false, "create") + "," + row("row-d", "configMismatch", true, "repairConfig") +
        "," + row("row-e", "localExtra", true, "addToConfig")));
    const WorkspaceSyncSelectionPayload selection = WorkspaceSyncSelectionPayload::fromPlan(plan);
    EXPECT_EQ(selection.encode(), QByteArray(R"({
  "rows" : [
    {
      "action" : "repairConfig",
      "id" : "row-d"
    },
    {
      "action" : "addToConfig",
      "id" : "row-e"
    }
  ],
  "schemaVersion" : 1
}
)"));
    EXPECT_EQ(WorkspaceSyncSelectionPayload::decode(selection.encode()), selection);
    const WorkspaceSyncSelectionPayload none = WorkspaceSyncSelectionPayload::fromPlan(
        WorkspaceSyncPlanPayload::decode(planWithRows(row("row-a", "satisfied", true, "none"))));
    EXPECT_EQ(none.encode(), QByteArray("{\n  \"rows\" : [],\n  \"schemaVersion\" : 1\n}\n"));
    EXPECT_THROW(
        WorkspaceSyncSelectionPayload::decode(R"({"rows":[{"id":"row-a","action":"copy"}],"schemaVersion":1})"),
        JsonDecodingError);
}

TEST(WorkspaceSyncPayloadTest, LabelsAndLockedStatuses)
{
    const std::pair<WorkspaceSyncAction, const char*> labels[] = {
        {WorkspaceSyncAction::none, "No change"},
        {WorkspaceSyncAction::create, "Create replacement secret"},
        {WorkspaceSyncAction::importEncrypted, "Import encrypted bundle"},
        {WorkspaceSyncAction::copyExisting, "Copy from existing vault item"},
        {WorkspaceSyncAction::moveExisting, "Move from existing vault item"},
        {WorkspaceSyncAction::repairConfig, "Repair config"},
        {WorkspaceSyncAction::addToConfig, "Add to config"},
        {WorkspaceSyncAction::skip, "Skip for now"},
    };
    for (const auto& [action, label] : labels)
        EXPECT_EQ(WorkspaceSyncWire::actionDisplayName(action), label);
    const std::pair<const char*, bool> locks[] = {{"missingLocally", false}, {"localExtra", false},
                                                  {"configMismatch", false}, {"satisfied", true},
                                                  {"unverified", false},     {"external", true}};
    for (const auto& [status, locked] : locks) {
        SCOPED_TRACE(status);
        EXPECT_EQ(WorkspaceSyncWire::isActionLocked(*WorkspaceSyncWire::statusFromText(status)), locked);
    }
}

TEST(WorkspaceSyncPayloadTest, ApplyErrorTexts)
{
    const std::pair<WorkspaceSyncApplyErrorCode, const char*> rows[] = {
        {WorkspaceSyncApplyErrorCode::missingSecretValue,
         "Enter REDIS_URL in the Secret value field, or change the Action menu before applying sync."},
        {WorkspaceSyncApplyErrorCode::unsupportedInlineCreate,
         "Create replacement is only available for password or API key rows. Use the Action menu to choose Import "
         "encrypted bundle for REDIS_URL."},
        {WorkspaceSyncApplyErrorCode::missingEncryptedBundle,
         "Click Choose encrypted bundle, or change the Action menu to another available action before applying sync."},
        {WorkspaceSyncApplyErrorCode::missingEncryptedPassword,
         "Fill the Bundle password field, then click Apply sync again."},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(WorkspaceSyncApplyError(code, "REDIS_URL").message(), text);
}
