#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// The tier of the source a value comes from. A higher tier overrides the active candidates of
// lower tiers for the same variable.
enum class WorkspaceCandidateSourceTier : int { configured = 0, explicitOneRun = 1 };

// One offered value for one environment variable of a workspace.
struct WorkspaceEnvironmentCandidate {
    QString id{};           // unique within one resolution
    QString variableName{}; // grouped with letter case ignored
    WorkspaceCandidateSourceTier sourceTier = WorkspaceCandidateSourceTier::configured;
    std::optional<QString> referenceField{}; // the item field that supplies the value
    std::optional<QUuid> itemID{};
    std::optional<QString> itemType{};        // carried, not interpreted
    std::optional<QString> itemName{};        // carried, not interpreted
    std::optional<QString> folderPath{};      // vault folder of the item, "/"-separated
    std::optional<QString> sourceScopePath{}; // project sub-directory; absent for the whole workspace
    QStringList environments{};
    bool isCLIEnabled = true;
    bool isLiteral = false;

    // Every field as given, the environment tags normalised.
    static WorkspaceEnvironmentCandidate make(WorkspaceEnvironmentCandidate fields);

    // Every field; texts under canonical equivalence.
    bool operator==(const WorkspaceEnvironmentCandidate& other) const;
};

} // namespace kestrow
