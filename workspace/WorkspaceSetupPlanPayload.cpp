/*
 * Converts a workspace setup plan between JSON bytes and typed records in both directions. decode
 * parses the bytes and fromJson builds the plan, calling down into the nested records; encode runs
 * the same tree through toJson and prints it. Enum values travel as the words defined in
 * WorkspaceSetupWire. A record's keys are spelled once in its fromJson and again in its toJson, so
 * the two must be changed together. Fields read with the optional helpers are kept apart from the
 * required ones when writing as well.
 */
#include "workspace/WorkspaceSetupPlanPayload.h"

#include "core/JsonDecoding.h"
#include "workspace/ClipboardWorkspaceEnvBinding.h"

#include <QJsonArray>

#include <algorithm>

namespace kestrow {

namespace WorkspaceSetupWire {

// Any value other than update is written as "init".
QString modeText(WorkspaceSetupWizardMode mode)
{
    return mode == WorkspaceSetupWizardMode::update ? QStringLiteral("update") : QStringLiteral("init");
}

std::optional<WorkspaceSetupWizardMode> modeFromText(const QString& text)
{
    // The match is exact and case-sensitive; "Init" gives no value.
    if (text == u"init")
        return WorkspaceSetupWizardMode::initWorkspace;
    if (text == u"update")
        return WorkspaceSetupWizardMode::update;
    return std::nullopt;
}

QString actionText(WorkspaceSetupSecretAction action)
{
    switch (action) {
    case WorkspaceSetupSecretAction::create:
        return QStringLiteral("create");
    case WorkspaceSetupSecretAction::update:
        return QStringLiteral("update");
    case WorkspaceSetupSecretAction::reuse:
        return QStringLiteral("reuse");
    case WorkspaceSetupSecretAction::skip:
        return QStringLiteral("skip");
    }
    // Reached only by a value outside the four cases; without a default label, a compiler can warn
    // when a new action has no case.
    return QStringLiteral("skip");
}

std::optional<WorkspaceSetupSecretAction> actionFromText(const QString& text)
{
    // Searching through actionText keeps the spellings in one place. For "reuse", create and
    // update fail to match and the third entry is returned. A new action must be added to this
    // list too, or its text would not be recognised.
    for (const auto action : {WorkspaceSetupSecretAction::create, WorkspaceSetupSecretAction::update,
                              WorkspaceSetupSecretAction::reuse, WorkspaceSetupSecretAction::skip}) {
        if (actionText(action) == text)
            return action;
    }
    return std::nullopt;
}

} // namespace WorkspaceSetupWire

using namespace Qt::StringLiterals;

WorkspaceSetupWorkspace WorkspaceSetupWorkspace::fromJson(const QJsonObject& object)
{
    // The values are positional, so their order must follow the struct's fields; three strings in
    // the wrong order would still compile.
    return {json::requireString(object, u"name"_s), json::requireString(object, u"root"_s),
            json::requireString(object, u"kestrowFolder"_s)};
}

QJsonObject WorkspaceSetupWorkspace::toJson() const
{
    return {{u"name"_s, name}, {u"root"_s, root}, {u"kestrowFolder"_s, kestrowFolder}};
}

WorkspaceSetupPlanSecret WorkspaceSetupPlanSecret::fromJson(const QJsonObject& object)
{
    WorkspaceSetupPlanSecret secret;
    secret.id = json::requireString(object, u"id"_s);
    secret.key = json::requireString(object, u"key"_s);
    secret.itemName = json::requireString(object, u"itemName"_s);
    secret.lineNumber = json::requireInteger(object, u"lineNumber"_s);
    secret.type = json::requireString(object, u"type"_s);
    secret.confidence = json::requireString(object, u"confidence"_s);
    secret.selected = json::requireBool(object, u"selected"_s);
    secret.selectedByDefault = json::requireBool(object, u"selectedByDefault"_s);
    // The text goes through actionFromText, so a word outside its four spellings yields no action.
    secret.action = json::requireRawValue(object, u"action"_s, WorkspaceSetupWire::actionFromText);
    secret.hasConflict = json::requireBool(object, u"hasConflict"_s);
    // Read independently of hasConflict; the two are not compared here.
    secret.conflict = json::optionalString(object, u"conflict"_s);
    secret.storePath = json::requireString(object, u"storePath"_s);
    secret.replacementLine = json::requireString(object, u"replacementLine"_s);
    secret.environments = json::optionalStringList(object, u"environments"_s);
    return secret;
}

QJsonObject WorkspaceSetupPlanSecret::toJson() const
{
    // The qint64 cast selects one QJsonValue constructor; a plain long would be ambiguous among
    // the number types.
    QJsonObject object{{u"id"_s, id},
                       {u"key"_s, key},
                       {u"itemName"_s, itemName},
                       {u"lineNumber"_s, qint64(lineNumber)},
                       {u"type"_s, type},
                       {u"confidence"_s, confidence},
                       {u"selected"_s, selected},
                       {u"selectedByDefault"_s, selectedByDefault},
                       {u"action"_s, WorkspaceSetupWire::actionText(action)},
                       {u"hasConflict"_s, hasConflict},
                       {u"storePath"_s, storePath},
                       {u"replacementLine"_s, replacementLine}};
    json::insertOptional(object, u"conflict"_s, conflict);
    // Tested for presence, not for content: an empty list is still written, while an unset one
    // leaves the key out.
    if (environments)
        object.insert(u"environments"_s, json::toJsonArray(*environments));
    return object;
}

WorkspaceSetupEnvFile WorkspaceSetupEnvFile::fromJson(const QJsonObject& object)
{
    WorkspaceSetupEnvFile file;
    file.id = json::requireString(object, u"id"_s);
    file.relativePath = json::requireString(object, u"relativePath"_s);
    file.selected = json::requireBool(object, u"selected"_s);
    file.selectedByDefault = json::requireBool(object, u"selectedByDefault"_s);
    file.kestrowReferenceCount = json::requireInteger(object, u"kestrowReferenceCount"_s);
    // The review items are full WorkspaceSetupPlanSecret records, so a change to that record's
    // keys also changes this object's JSON.
    file.reviewItems = json::requireRecordList<WorkspaceSetupPlanSecret>(object, u"reviewItems"_s);
    file.suggestedEnvironment = json::optionalString(object, u"suggestedEnvironment"_s);
    // Optional rather than a plain bool, so "not stated" remains different from false.
    file.environmentSuggestionConfirmed = json::optionalBool(object, u"environmentSuggestionConfirmed"_s);
    return file;
}

QJsonObject WorkspaceSetupEnvFile::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"relativePath"_s, relativePath},
                       {u"selected"_s, selected},
                       {u"selectedByDefault"_s, selectedByDefault},
                       {u"kestrowReferenceCount"_s, qint64(kestrowReferenceCount)},
                       {u"reviewItems"_s, json::toJsonArray(reviewItems)}};
    json::insertOptional(object, u"suggestedEnvironment"_s, suggestedEnvironment);
    json::insertOptional(object, u"environmentSuggestionConfirmed"_s, environmentSuggestionConfirmed);
    return object;
}

WorkspaceSetupAgentRule WorkspaceSetupAgentRule::fromJson(const QJsonObject& object)
{
    // Positional as well: selected and selectedByDefault are both bool, so swapping the two lines
    // would compile and exchange their meaning.
    return {json::requireString(object, u"id"_s),
            json::requireString(object, u"label"_s),
            json::requireString(object, u"targetPath"_s),
            json::requireBool(object, u"selected"_s),
            json::requireBool(object, u"selectedByDefault"_s),
            json::requireString(object, u"state"_s)};
}

QJsonObject WorkspaceSetupAgentRule::toJson() const
{
    return {{u"id"_s, id},
            {u"label"_s, label},
            {u"targetPath"_s, targetPath},
            {u"selected"_s, selected},
            {u"selectedByDefault"_s, selectedByDefault},
            {u"state"_s, state}};
}

WorkspaceSetupReference WorkspaceSetupReference::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"relativePath"_s), json::requireString(object, u"itemType"_s),
            json::requireString(object, u"item"_s), json::optionalString(object, u"folderPath"_s),
            json::requireString(object, u"displayLine"_s)};
}

QJsonObject WorkspaceSetupReference::toJson() const
{
    // folderPath is added afterwards because it may be unset; these four keys are written
    // regardless.
    QJsonObject object{{u"relativePath"_s, relativePath},
                       {u"itemType"_s, itemType},
                       {u"item"_s, item},
                       {u"displayLine"_s, displayLine}};
    json::insertOptional(object, u"folderPath"_s, folderPath);
    return object;
}

std::int64_t WorkspaceSetupPlanPayload::selectedSecretCount() const
{
    std::int64_t count = 0;
    for (const WorkspaceSetupEnvFile& file : envFiles) {
        // A secret counts when its file is selected and its action is not skip; the secret's own
        // selected flag plays no part. A selected file with create, skip and reuse adds 2, and an
        // unselected file with three creates adds 0, so the total is 2.
        if (!file.selected)
            continue;
        count +=
            std::count_if(file.reviewItems.begin(), file.reviewItems.end(), [](const WorkspaceSetupPlanSecret& secret) {
                return secret.action != WorkspaceSetupSecretAction::skip;
            });
    }
    return count;
}

WorkspaceSetupPlanPayload WorkspaceSetupPlanPayload::fromJson(const QJsonObject& object)
{
    WorkspaceSetupPlanPayload plan;
    // The number is kept as read and toJson writes it back; it is not compared with a supported
    // version here.
    plan.schemaVersion = json::requireInteger(object, u"schemaVersion"_s);
    plan.mode = json::requireRawValue(object, u"mode"_s, WorkspaceSetupWire::modeFromText);
    // The workspace is a single object, so it is fetched first and then converted, unlike the
    // record lists below.
    plan.workspace = WorkspaceSetupWorkspace::fromJson(json::requireObject(object, u"workspace"_s));
    plan.envFiles = json::requireRecordList<WorkspaceSetupEnvFile>(object, u"envFiles"_s);
    plan.removedEnvFiles = json::requireStringList(object, u"removedEnvFiles"_s);
    plan.agentRules = json::requireRecordList<WorkspaceSetupAgentRule>(object, u"agentRules"_s);
    plan.missingReferences = json::requireRecordList<WorkspaceSetupReference>(object, u"missingReferences"_s);
    plan.unverifiedReferences = json::requireRecordList<WorkspaceSetupReference>(object, u"unverifiedReferences"_s);
    return plan;
}

WorkspaceSetupPlanPayload WorkspaceSetupPlanPayload::decode(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

QJsonObject WorkspaceSetupPlanPayload::toJson() const
{
    // QJsonObject keeps its keys sorted, so the order of the entries here does not affect the
    // encoded text.
    return {{u"schemaVersion"_s, qint64(schemaVersion)},
            {u"mode"_s, WorkspaceSetupWire::modeText(mode)},
            {u"workspace"_s, workspace.toJson()},
            {u"envFiles"_s, json::toJsonArray(envFiles)},
            {u"removedEnvFiles"_s, json::toJsonArray(removedEnvFiles)},
            {u"agentRules"_s, json::toJsonArray(agentRules)},
            {u"missingReferences"_s, json::toJsonArray(missingReferences)},
            {u"unverifiedReferences"_s, json::toJsonArray(unverifiedReferences)}};
}

QByteArray WorkspaceSetupPlanPayload::encode() const
{
    // The newline ends the last line of the output, and whitespace after the object is still valid
    // JSON.
    return ClipboardWorkspaceEnvBinding::prettyJson(toJson()) + '\n';
}

} // namespace kestrow
