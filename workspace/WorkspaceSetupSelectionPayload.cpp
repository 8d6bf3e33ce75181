/*
 * Reduces a reviewed plan to the choices made in it, and carries those choices as JSON in both
 * directions. fromPlan copies ids, actions and ticks but leaves out the descriptive fields, so a
 * reader needs the plan's ids to tell which row is meant. decode goes through fromJson and encode
 * through toJson, so the key names in each such pair have to stay the same.
 */
#include "workspace/WorkspaceSetupSelectionPayload.h"

#include "core/JsonDecoding.h"
#include "workspace/ClipboardWorkspaceEnvBinding.h"

namespace kestrow {

using namespace Qt::StringLiterals;

// The braces fill the fields by position, so these reads must stay in the order in which the
// fields are declared.
WorkspaceSetupSecretSelection WorkspaceSetupSecretSelection::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"id"_s),
            json::requireRawValue(object, u"action"_s, WorkspaceSetupWire::actionFromText),
            json::requireStringList(object, u"selectedEnvironments"_s)};
}

QJsonObject WorkspaceSetupSecretSelection::toJson() const
{
    return {{u"id"_s, id},
            {u"action"_s, WorkspaceSetupWire::actionText(action)},
            {u"selectedEnvironments"_s, json::toJsonArray(selectedEnvironments)}};
}

WorkspaceSetupEnvFileSelection WorkspaceSetupEnvFileSelection::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"relativePath"_s), json::requireBool(object, u"selected"_s),
            json::requireRecordList<WorkspaceSetupSecretSelection>(object, u"secrets"_s)};
}

QJsonObject WorkspaceSetupEnvFileSelection::toJson() const
{
    return {{u"relativePath"_s, relativePath}, {u"selected"_s, selected}, {u"secrets"_s, json::toJsonArray(secrets)}};
}

WorkspaceSetupAgentRuleSelection WorkspaceSetupAgentRuleSelection::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"id"_s), json::requireBool(object, u"selected"_s)};
}

QJsonObject WorkspaceSetupAgentRuleSelection::toJson() const
{
    return {{u"id"_s, id}, {u"selected"_s, selected}};
}

// Unticked files and skipped secrets are carried over too, with their state, so the selection has
// an entry for each plan row. The mode comes from the argument, not from plan.mode.
WorkspaceSetupSelectionPayload WorkspaceSetupSelectionPayload::fromPlan(const WorkspaceSetupPlanPayload& plan,
                                                                        WorkspaceSetupWizardMode mode)
{
    WorkspaceSetupSelectionPayload selection;
    selection.mode = mode;
    selection.kestrowFolder = plan.workspace.kestrowFolder;
    for (const WorkspaceSetupEnvFile& file : plan.envFiles) {
        WorkspaceSetupEnvFileSelection entry{file.relativePath, file.selected, {}};
        // Needs both a suggestion and a confirmation. A missing confirmation counts as no, and the
        // planner writes false, so an untouched plan confirms nothing.
        const bool confirmed = file.suggestedEnvironment && file.environmentSuggestionConfirmed.value_or(false);
        for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            // A confirmed suggestion replaces the secret's own list: for `.env.staging` each
            // secret gets just "staging". Otherwise the secret's list is used, and an absent one
            // becomes empty.
            const QStringList environments =
                confirmed ? QStringList{*file.suggestedEnvironment} : secret.environments.value_or(QStringList());
            // The secret's `selected` flag is not passed on; the action alone says what happens to
            // the row.
            entry.secrets.append({secret.id, secret.action, environments});
        }
        selection.envFiles.append(entry);
    }
    for (const WorkspaceSetupAgentRule& rule : plan.agentRules)
        selection.agentRules.append({rule.id, rule.selected});
    return selection;
}

WorkspaceSetupSelectionPayload WorkspaceSetupSelectionPayload::fromJson(const QJsonObject& object)
{
    WorkspaceSetupSelectionPayload selection;
    selection.schemaVersion = json::requireInteger(object, u"schemaVersion"_s);
    selection.mode = json::requireRawValue(object, u"mode"_s, WorkspaceSetupWire::modeFromText);
    selection.kestrowFolder = json::requireString(object, u"kestrowFolder"_s);
    selection.envFiles = json::requireRecordList<WorkspaceSetupEnvFileSelection>(object, u"envFiles"_s);
    selection.agentRules = json::requireRecordList<WorkspaceSetupAgentRuleSelection>(object, u"agentRules"_s);
    return selection;
}

WorkspaceSetupSelectionPayload WorkspaceSetupSelectionPayload::decode(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

QJsonObject WorkspaceSetupSelectionPayload::toJson() const
{
    // The cast names one QJsonValue constructor; a 64-bit type other than qint64 would be
    // ambiguous between the integer and double ones.
    return {{u"schemaVersion"_s, qint64(schemaVersion)},
            {u"mode"_s, WorkspaceSetupWire::modeText(mode)},
            {u"kestrowFolder"_s, kestrowFolder},
            {u"envFiles"_s, json::toJsonArray(envFiles)},
            {u"agentRules"_s, json::toJsonArray(agentRules)}};
}

QByteArray WorkspaceSetupSelectionPayload::encode() const
{
    // Ends the document with a line feed, so the output is a complete text line.
    return ClipboardWorkspaceEnvBinding::prettyJson(toJson()) + '\n';
}

} // namespace kestrow
