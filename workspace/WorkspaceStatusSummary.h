#pragma once

#include <QString>

namespace kestrow {

// The inputs of a workspace's status summary, as the workspace model knows them.
struct WorkspaceStatusManagedEnvFile {
    QString relativePath{};
    bool isMissing = false;        // the file does not exist on disk
    int kestrowReferenceCount = 0; // item references in the file
    bool operator==(const WorkspaceStatusManagedEnvFile&) const = default;
};

struct WorkspaceStatusEnvBinding {
    QString name{}; // the variable name of a workspace binding
    bool operator==(const WorkspaceStatusEnvBinding&) const = default;
};

struct WorkspaceStatusAgentRule {
    QString title{};
    bool isInstalled = false;
    bool operator==(const WorkspaceStatusAgentRule&) const = default;
};

struct WorkspaceStatusWorkspaceFolder {
    bool isMissing = false; // the workspace's vault folder is missing
    bool operator==(const WorkspaceStatusWorkspaceFolder&) const = default;
};

// Five short fixed-English texts about one workspace.
struct WorkspaceStatusSummary {
    QString managedEnvFilesText{};
    QString envBindingsText{};
    QString agentRulesText{};
    QString healthSummary{}; // "Ready" or "Needs attention"
    QString healthDetail{};

    bool operator==(const WorkspaceStatusSummary&) const = default;
    // The five texts in field order joined by single spaces, for logs.
    QString description() const;
};

} // namespace kestrow
