/*
 * Decodes a sample setup plan, derives a selection from it and pins the exact JSON that comes out.
 * The sample is one constant; two helpers parse it again and change a single member, so the
 * strictness cases start from input known to decode. Plans and selections both reject a malformed
 * document as a whole by throwing JsonDecodingError, which a helper turns into an empty optional
 * for plans. The tests share no mutable state, so their order does not matter.
 */
#include "workspace/WorkspaceSetupPlanPayload.h"
#include "workspace/WorkspaceSetupSelectionPayload.h"

#include "core/JsonDecoding.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>

using namespace kestrow;

namespace {

// The payments project's plan, as the tool prints it for `init --plan-json --local-preview
// --agent claude-code`.
constexpr const char* kPaymentsPlan = R"plan({
  "agentRules" : [
    {"id" : "claude-code", "label" : "Claude Code", "selected" : true, "selectedByDefault" : true,
     "state" : "present, no Kestrow block", "targetPath" : "CLAUDE.md"},
    {"id" : "codex", "label" : "Codex", "selected" : false, "selectedByDefault" : false,
     "state" : "not present", "targetPath" : "AGENTS.md"}
  ],
  "envFiles" : [
    {"id" : "env-1f3a9c2e7b10", "kestrowReferenceCount" : 1, "relativePath" : ".env",
     "selected" : true, "selectedByDefault" : true,
     "reviewItems" : [
       {"id" : "sec-5b0e91d2aa07", "key" : "DATABASE_URL", "itemName" : "DATABASE_URL",
        "lineNumber" : 2, "type" : "password", "confidence" : "high",
        "selected" : true, "selectedByDefault" : true, "action" : "create", "hasConflict" : false,
        "storePath" : "Workspaces/payments/DATABASE_URL",
        "replacementLine" : "DATABASE_URL=kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments"},
       {"id" : "sec-c41d07e3b9f2", "key" : "STRIPE_SECRET_KEY", "itemName" : "STRIPE_SECRET_KEY",
        "lineNumber" : 3, "type" : "api-key", "confidence" : "high",
        "selected" : true, "selectedByDefault" : true, "action" : "update", "hasConflict" : true,
        "conflict" : "API key STRIPE_SECRET_KEY already exists in Workspaces/payments",
        "storePath" : "Workspaces/payments/STRIPE_SECRET_KEY",
        "replacementLine" : "STRIPE_SECRET_KEY=kestrow://api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Fpayments"}
     ]},
    {"id" : "env-8d2c4e61f0a3", "kestrowReferenceCount" : 0, "relativePath" : "apps/web/.env.production",
     "selected" : true, "selectedByDefault" : true,
     "suggestedEnvironment" : "production", "environmentSuggestionConfirmed" : false,
     "reviewItems" : [
       {"id" : "sec-9a7f3310c6de", "key" : "SESSION_SECRET", "itemName" : "SESSION_SECRET (production)",
        "lineNumber" : 1, "type" : "api-key", "confidence" : "medium",
        "selected" : true, "selectedByDefault" : true, "action" : "create", "hasConflict" : false,
        "storePath" : "Workspaces/payments/SESSION_SECRET (production)",
        "replacementLine" : "SESSION_SECRET=kestrow://api-key/SESSION_SECRET%20%28production%29/key?folder=Workspaces%2Fpayments",
        "environments" : []}
     ]}
  ],
  "missingReferences" : [
    {"displayLine" : ".env line 5: REDIS_URL -> kestrow://password/redis/password?folder=Workspaces%2Fpayments (no CLI-enabled item)",
     "folderPath" : "Workspaces/payments", "item" : "redis", "itemType" : "password", "relativePath" : ".env"}
  ],
  "mode" : "init",
  "removedEnvFiles" : [],
  "schemaVersion" : 1,
  "unverifiedReferences" : [],
  "workspace" : {"kestrowFolder" : "Workspaces/payments", "name" : "payments", "root" : "/home/ana/src/payments"}
})plan";

// Parses the sample afresh on each call, so a caller may change the object it gets without
// affecting another case.
QJsonObject planObject()
{
    return QJsonDocument::fromJson(kPaymentsPlan).object();
}

QByteArray bytesOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Turns a rejected plan into an empty optional, so that results can be compared directly. Only
// JsonDecodingError is caught: another exception escapes and fails the calling test instead of
// passing for a rejection.
std::optional<WorkspaceSetupPlanPayload> decodePlan(const QByteArray& bytes)
{
    try {
        return WorkspaceSetupPlanPayload::decode(bytes);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

// The plan with one member of a nested object changed (`value` undefined removes it).
QJsonObject withEnvFileMember(const QString& key, const QJsonValue& value, int file = 0)
{
    QJsonObject plan = planObject();
    // Qt's JSON getters return copies, so the changed entry must be written back into the array
    // and the array into the plan; without both steps the plan would stay as parsed.
    QJsonArray files = plan.value("envFiles").toArray();
    QJsonObject entry = files.at(file).toObject();
    // Undefined removes the key, while QJsonValue::Null is inserted as a present null, so a case
    // can test a missing key apart from a null one.
    if (value.isUndefined())
        entry.remove(key);
    else
        entry.insert(key, value);
    files.replace(file, entry);
    plan.insert("envFiles", files);
    return plan;
}

// Changes one member of DATABASE_URL, the first review item of the first file; an undefined value
// removes the member.
QJsonObject withSecretMember(const QString& key, const QJsonValue& value)
{
    QJsonObject plan = planObject();
    QJsonArray files = plan.value("envFiles").toArray();
    QJsonObject entry = files.at(0).toObject();
    QJsonArray items = entry.value("reviewItems").toArray();
    QJsonObject item = items.at(0).toObject();
    if (value.isUndefined())
        item.remove(key);
    else
        item.insert(key, value);
    // The copies go back from the inside out: item, item list, file, file list. Storing an outer
    // one first would store it without the change.
    items.replace(0, item);
    entry.insert("reviewItems", items);
    files.replace(0, entry);
    plan.insert("envFiles", files);
    return plan;
}

} // namespace

TEST(WorkspaceSetupPayloadTest, TheWorkedExampleDecodesFieldByField)
{
    const std::optional<WorkspaceSetupPlanPayload> plan = decodePlan(kPaymentsPlan);
    // ASSERT stops the test here, since the lines below dereference the optional; the size checks
    // further down guard the indexing in the same way.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->schemaVersion, 1);
    EXPECT_EQ(plan->mode, WorkspaceSetupWizardMode::initWorkspace);
    EXPECT_EQ(plan->workspace, (WorkspaceSetupWorkspace{"payments", "/home/ana/src/payments", "Workspaces/payments"}));
    ASSERT_EQ(plan->envFiles.size(), 2);
    const WorkspaceSetupEnvFile& root = plan->envFiles[0];
    EXPECT_EQ(root.relativePath, ".env");
    EXPECT_EQ(root.kestrowReferenceCount, 1);
    EXPECT_FALSE(root.suggestedEnvironment);
    EXPECT_FALSE(root.environmentSuggestionConfirmed);
    ASSERT_EQ(root.reviewItems.size(), 2);
    EXPECT_EQ(root.reviewItems[1].action, WorkspaceSetupSecretAction::update);
    EXPECT_EQ(root.reviewItems[1].conflict, QString("API key STRIPE_SECRET_KEY already exists in Workspaces/payments"));
    EXPECT_FALSE(root.reviewItems[0].conflict);
    // This item has no "environments" key, so the optional is empty. The web file's item has an
    // empty array, which must decode to a present, empty list: the two states stay distinct.
    EXPECT_FALSE(root.reviewItems[0].environments);
    const WorkspaceSetupEnvFile& web = plan->envFiles[1];
    EXPECT_EQ(web.suggestedEnvironment, QString("production"));
    EXPECT_EQ(web.environmentSuggestionConfirmed, false);
    EXPECT_EQ(web.reviewItems[0].environments, QStringList());
    EXPECT_EQ(web.reviewItems[0].lineNumber, 1);
    ASSERT_EQ(plan->missingReferences.size(), 1);
    EXPECT_EQ(plan->missingReferences[0].folderPath, QString("Workspaces/payments"));
    EXPECT_EQ(plan->missingReferences[0].itemType, "password");
    EXPECT_EQ(plan->agentRules[0], (WorkspaceSetupAgentRule{"claude-code", "Claude Code", "CLAUDE.md", true, true,
                                                            "present, no Kestrow block"}));
    // Two items in .env and one in apps/web/.env.production, in selected files and with no skip
    // among their actions, make 3.
    EXPECT_EQ(plan->selectedSecretCount(), 3);
    // Encoding and decoding again gives the same record; absent optionals stay absent.
    EXPECT_EQ(decodePlan(plan->encode()), plan);
    EXPECT_FALSE(plan->encode().contains("suggestedEnvironment\" : null"));
    // The text search above would miss a key written with some other value, such as an empty
    // string, so the encoded plan is also parsed and the first file checked for the key itself.
    EXPECT_FALSE(QJsonDocument::fromJson(plan->encode())
                     .object()
                     .value("envFiles")[0]
                     .toObject()
                     .contains("suggestedEnvironment"));
}

// Each case makes one change to a plan that otherwise decodes, so a rejection can only come from
// that change. Optional members may be null, as "suggestedEnvironment" and "conflict" show;
// required ones may not, and a wrong type is rejected for both kinds.
TEST(WorkspaceSetupPayloadTest, AMissingNullOrMistypedRequiredKeyRejectsTheWholePlan)
{
    struct Case {
        const char* name;
        QJsonObject plan;
        bool decodes;
    };
    // The list is empty in the sample, yet its key is still required: an absent list is not read
    // as an empty one.
    QJsonObject withoutRemoved = planObject();
    withoutRemoved.remove("removedEnvFiles");
    QJsonObject nullRemoved = planObject();
    nullRemoved.insert("removedEnvFiles", QJsonValue::Null);
    // The wire text of WorkspaceSetupWizardMode::initWorkspace is "init"; the enumerator's own
    // name is not accepted.
    QJsonObject longMode = planObject();
    longMode.insert("mode", "initWorkspace");
    QJsonObject updateMode = planObject();
    updateMode.insert("mode", "update");
    QJsonObject textVersion = planObject();
    textVersion.insert("schemaVersion", "1");
    // A fraction must be rejected rather than cut down to 1, which would pass as the sample's own
    // version.
    QJsonObject fractionVersion = planObject();
    fractionVersion.insert("schemaVersion", 1.5);
    // Unknown keys are ignored, so a plan that carries additional members still decodes.
    QJsonObject extraKey = planObject();
    extraKey.insert("futureKey", QJsonArray{1, 2});
    QJsonObject numberInRemoved = planObject();
    numberInRemoved.insert("removedEnvFiles", QJsonArray{1});
    QJsonObject badReference = planObject();
    badReference.insert("unverifiedReferences", QJsonArray{QJsonObject{{"relativePath", ".env"}}});
    const Case cases[] = {
        {"removedEnvFiles absent", withoutRemoved, false},
        {"removedEnvFiles null", nullRemoved, false},
        {"mode initWorkspace", longMode, false},
        {"mode update", updateMode, true},
        {"schemaVersion as text", textVersion, false},
        {"schemaVersion 1.5", fractionVersion, false},
        {"unknown key", extraKey, true},
        {"number in removedEnvFiles", numberInRemoved, false},
        {"reference without keys", badReference, false},
        {"suggestedEnvironment null", withEnvFileMember("suggestedEnvironment", QJsonValue::Null, 1), true},
        {"suggestedEnvironment number", withEnvFileMember("suggestedEnvironment", 3, 1), false},
        {"selected absent", withEnvFileMember("selected", QJsonValue::Undefined), false},
        {"reviewItems holds a string", withEnvFileMember("reviewItems", QJsonArray{"x"}), false},
        {"action copy", withSecretMember("action", "copy"), false},
        {"action reuse", withSecretMember("action", "reuse"), true},
        {"lineNumber absent", withSecretMember("lineNumber", QJsonValue::Undefined), false},
        {"hasConflict as 1", withSecretMember("hasConflict", 1), false},
        {"conflict null", withSecretMember("conflict", QJsonValue::Null), true},
        {"environments of numbers", withSecretMember("environments", QJsonArray{1}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodePlan(bytesOf(c.plan)).has_value(), c.decodes);
    }
    // An array is valid JSON but not a plan object, and empty input is not JSON at all; both must
    // end in the same decoding error.
    EXPECT_FALSE(decodePlan("[]"));
    EXPECT_FALSE(decodePlan(""));
}

// The selection takes its mode from the argument, and its files, actions and environments from the
// plan. The edits below give each of these rules a value that would show up in the pinned bytes if
// the rule were broken.
TEST(WorkspaceSetupPayloadTest, TheSelectionFollowsThePlanAndTheWizardsMode)
{
    WorkspaceSetupPlanPayload plan = *decodePlan(kPaymentsPlan);
    // A confirmed suggestion overrides the item's own environments: this file suggests
    // "production" and its item says "staging", and the selection carries only "production". The
    // .env file has no suggestion, so its items' own lists travel, an absent one as an empty
    // array.
    plan.envFiles[1].environmentSuggestionConfirmed = true;
    plan.envFiles[1].reviewItems[0].environments = QStringList{"staging"};
    plan.envFiles[0].reviewItems[1].environments = QStringList{"development", "test"};
    plan.envFiles[0].reviewItems[0].selected = false; // not consulted: only the action travels
    // The copy is taken after the edits above, so it repeats their environments. Being unselected,
    // the file still appears in the selection with its secrets, marked "selected" : false, but
    // adds nothing to selectedSecretCount.
    WorkspaceSetupEnvFile unselected = plan.envFiles[0];
    unselected.relativePath = "old/.env";
    unselected.selected = false;
    plan.envFiles.append(unselected);
    plan.agentRules[1].selected = true;

    // The plan itself says "init"; passing update shows that the argument decides the encoded
    // mode.
    const WorkspaceSetupSelectionPayload selection =
        WorkspaceSetupSelectionPayload::fromPlan(plan, WorkspaceSetupWizardMode::update);
    // Pinned bytes: sorted keys at every level, "/" unescaped, every key present.
    EXPECT_EQ(selection.encode(), QByteArray(R"({
  "agentRules" : [
    {
      "id" : "claude-code",
      "selected" : true
    },
    {
      "id" : "codex",
      "selected" : true
    }
  ],
  "envFiles" : [
    {
      "relativePath" : ".env",
      "secrets" : [
        {
          "action" : "create",
          "id" : "sec-5b0e91d2aa07",
          "selectedEnvironments" : []
        },
        {
          "action" : "update",
          "id" : "sec-c41d07e3b9f2",
          "selectedEnvironments" : [
            "development",
            "test"
          ]
        }
      ],
      "selected" : true
    },
    {
      "relativePath" : "apps/web/.env.production",
      "secrets" : [
        {
          "action" : "create",
          "id" : "sec-9a7f3310c6de",
          "selectedEnvironments" : [
            "production"
          ]
        }
      ],
      "selected" : true
    },
    {
      "relativePath" : "old/.env",
      "secrets" : [
        {
          "action" : "create",
          "id" : "sec-5b0e91d2aa07",
          "selectedEnvironments" : []
        },
        {
          "action" : "update",
          "id" : "sec-c41d07e3b9f2",
          "selectedEnvironments" : [
            "development",
            "test"
          ]
        }
      ],
      "selected" : false
    }
  ],
  "kestrowFolder" : "Workspaces/payments",
  "mode" : "update",
  "schemaVersion" : 1
}
)"));
    EXPECT_EQ(WorkspaceSetupSelectionPayload::decode(selection.encode()), selection);
    // Two selected files with three items (none skipped) and one unselected file.
    EXPECT_EQ(plan.selectedSecretCount(), 3);
    // Skipping leaves one item in .env and one in the web file, so 2. The count goes by action,
    // not by an item's selected flag: this item was already deselected above and still counted
    // until now.
    plan.envFiles[0].reviewItems[0].action = WorkspaceSetupSecretAction::skip;
    EXPECT_EQ(plan.selectedSecretCount(), 2);
}

// Starts from a selection that decodes, then tries documents that each break one rule, so that a
// throw can be traced to that rule.
TEST(WorkspaceSetupPayloadTest, TheToolReadsASelectionAsStrictlyAsThePlan)
{
    const QByteArray good =
        R"({"agentRules":[],"envFiles":[{"relativePath":".env","secrets":[{"action":"skip","id":"sec-1","selectedEnvironments":[]}],"selected":true}],"kestrowFolder":"W/p","mode":"init","schemaVersion":1})";
    // Shows that empty rule and environment lists and a skip action are acceptable, so none of
    // them explains a rejection below.
    EXPECT_NO_THROW(WorkspaceSetupSelectionPayload::decode(good));
    // In order: no schemaVersion, an unknown mode, a secret without selectedEnvironments, text
    // where a boolean belongs, and a null folder. An empty selectedEnvironments list must
    // therefore be written out, as fromPlan's encoded result does, and not left off.
    for (const char* bad : {
             R"({"agentRules":[],"envFiles":[],"kestrowFolder":"W/p","mode":"init"})",
             R"({"agentRules":[],"envFiles":[],"kestrowFolder":"W/p","mode":"reset","schemaVersion":1})",
             R"({"agentRules":[],"envFiles":[{"relativePath":".env","secrets":[{"action":"skip","id":"sec-1"}],"selected":true}],"kestrowFolder":"W/p","mode":"init","schemaVersion":1})",
             R"({"agentRules":[{"id":"codex","selected":"yes"}],"envFiles":[],"kestrowFolder":"W/p","mode":"init","schemaVersion":1})",
             R"({"agentRules":[],"envFiles":[],"kestrowFolder":null,"mode":"init","schemaVersion":1})",
         }) {
        SCOPED_TRACE(bad);
        // The exception type is part of the check: a different exception would fail the case, just
        // as no exception would.
        EXPECT_THROW(WorkspaceSetupSelectionPayload::decode(bad), JsonDecodingError);
    }
}
