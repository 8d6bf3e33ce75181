#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// Which command a setup plan or selection belongs to: "init" or "update" on the wire.
enum class WorkspaceSetupWizardMode { initWorkspace, update };

// What the tool does with one detected secret line; the wire text is the case name.
enum class WorkspaceSetupSecretAction { create, update, reuse, skip };

namespace WorkspaceSetupWire {
QString modeText(WorkspaceSetupWizardMode mode);
std::optional<WorkspaceSetupWizardMode> modeFromText(const QString& text);
QString actionText(WorkspaceSetupSecretAction action);
std::optional<WorkspaceSetupSecretAction> actionFromText(const QString& text);
} // namespace WorkspaceSetupWire

// The workspace a setup or sync plan is for.
struct WorkspaceSetupWorkspace {
    QString name;
    QString root;
    QString kestrowFolder;
    bool operator==(const WorkspaceSetupWorkspace&) const = default;

    static WorkspaceSetupWorkspace fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// One secret line of an env file, as the tool found it. Names, paths and references only: the
// line's value never travels in a plan.
struct WorkspaceSetupPlanSecret {
    QString id;
    QString key;
    QString itemName;
    std::int64_t lineNumber = 0;
    QString type;
    QString confidence;
    bool selected = false;
    bool selectedByDefault = false;
    WorkspaceSetupSecretAction action = WorkspaceSetupSecretAction::create;
    bool hasConflict = false;
    std::optional<QString> conflict;
    QString storePath;
    QString replacementLine;
    std::optional<QStringList> environments;
    bool operator==(const WorkspaceSetupPlanSecret&) const = default;

    static WorkspaceSetupPlanSecret fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

struct WorkspaceSetupEnvFile {
    QString id;
    QString relativePath;
    bool selected = false;
    bool selectedByDefault = false;
    std::int64_t kestrowReferenceCount = 0;
    QList<WorkspaceSetupPlanSecret> reviewItems;
    std::optional<QString> suggestedEnvironment;
    std::optional<bool> environmentSuggestionConfirmed;
    bool operator==(const WorkspaceSetupEnvFile&) const = default;

    static WorkspaceSetupEnvFile fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

struct WorkspaceSetupAgentRule {
    QString id;
    QString label;
    QString targetPath;
    bool selected = false;
    bool selectedByDefault = false;
    QString state;
    bool operator==(const WorkspaceSetupAgentRule&) const = default;

    static WorkspaceSetupAgentRule fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// An item reference found in the project; `itemType` carries the reference's type token.
struct WorkspaceSetupReference {
    QString relativePath;
    QString itemType;
    QString item;
    std::optional<QString> folderPath;
    QString displayLine;
    bool operator==(const WorkspaceSetupReference&) const = default;

    static WorkspaceSetupReference fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// The plan `kestrow workspace init|update --plan-json` prints and the setup wizard reviews.
// Decoding is strict: every key not marked optional must be there with its JSON type (null
// counts as missing), an enumeration must name one of its cases, and a failure rejects the whole
// document (JsonDecodingError). Keys the record does not name are ignored.
struct WorkspaceSetupPlanPayload {
    std::int64_t schemaVersion = 1;
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    WorkspaceSetupWorkspace workspace;
    QList<WorkspaceSetupEnvFile> envFiles;
    QStringList removedEnvFiles;
    QList<WorkspaceSetupAgentRule> agentRules;
    QList<WorkspaceSetupReference> missingReferences;
    QList<WorkspaceSetupReference> unverifiedReferences;
    bool operator==(const WorkspaceSetupPlanPayload&) const = default;

    // The secret rows an apply acts on: the review items of the selected files whose action is
    // not skip (an item's own `selected` is not consulted).
    std::int64_t selectedSecretCount() const;

    static WorkspaceSetupPlanPayload fromJson(const QJsonObject& object);
    // One JSON document, as UTF-8. Throws JsonDecodingError.
    static WorkspaceSetupPlanPayload decode(const QByteArray& bytes);
    QJsonObject toJson() const;
    // Pretty-printed with sorted keys and "/" unescaped, as the tool prints it.
    QByteArray encode() const;
};

} // namespace kestrow
