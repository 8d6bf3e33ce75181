#pragma once

#include "workspace/WorkspaceSetupPlanPayload.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kestrow {

struct WorkspaceSetupSecretSelection {
    QString id;
    WorkspaceSetupSecretAction action = WorkspaceSetupSecretAction::skip;
    QStringList selectedEnvironments;
    bool operator==(const WorkspaceSetupSecretSelection&) const = default;

    static WorkspaceSetupSecretSelection fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

struct WorkspaceSetupEnvFileSelection {
    QString relativePath;
    bool selected = false;
    QList<WorkspaceSetupSecretSelection> secrets;
    bool operator==(const WorkspaceSetupEnvFileSelection&) const = default;

    static WorkspaceSetupEnvFileSelection fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

struct WorkspaceSetupAgentRuleSelection {
    QString id;
    bool selected = false;
    bool operator==(const WorkspaceSetupAgentRuleSelection&) const = default;

    static WorkspaceSetupAgentRuleSelection fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// What the setup wizard hands to `kestrow workspace init|update --apply-json FILE`: the reviewed
// plan's choices, by row id. Every field is required, so every key is always written and a
// document missing one is refused whole.
struct WorkspaceSetupSelectionPayload {
    std::int64_t schemaVersion = 1;
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    QString kestrowFolder;
    QList<WorkspaceSetupEnvFileSelection> envFiles;
    QList<WorkspaceSetupAgentRuleSelection> agentRules;
    bool operator==(const WorkspaceSetupSelectionPayload&) const = default;

    // The selection a reviewed plan gives for the wizard's mode (not the plan's own): every file
    // and every secret in plan order, whatever their ticks; a secret's environments are the
    // file's confirmed suggestion when there is one, else its own list.
    static WorkspaceSetupSelectionPayload fromPlan(const WorkspaceSetupPlanPayload& plan,
                                                   WorkspaceSetupWizardMode mode);

    static WorkspaceSetupSelectionPayload fromJson(const QJsonObject& object);
    // Strict, as the plan's decoder. Throws JsonDecodingError.
    static WorkspaceSetupSelectionPayload decode(const QByteArray& bytes);
    QJsonObject toJson() const;
    // Pretty-printed, keys sorted, "/" unescaped.
    QByteArray encode() const;
};

} // namespace kestrow
