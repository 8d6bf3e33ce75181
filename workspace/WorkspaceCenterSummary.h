#pragma once

#include "workspace/WorkspaceEnvironmentPreview.h"
#include "workspace/WorkspaceStatusSummary.h"
#include "workspace/WorkspaceVaultReferenceIndex.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kestrow {

// One managed env file as the workspace configuration names it, relative to the root, with what
// its text holds.
struct WorkspaceManagedEnvFile {
    WorkspaceManagedEnvFile() = default;
    // A file named by its path alone, with nothing yet known of its text; brace lists of paths
    // read as lists of such files.
    WorkspaceManagedEnvFile(QString path) : relativePath(std::move(path)) {} // NOLINT(google-explicit-constructor)

    QString relativePath;
    bool isMissing = false;
    int kestrowReferenceCount = 0;        // occurrences of "kestrow://", malformed ones too
    int missingKestrowReferenceCount = 0; // parsed references naming no vault item
    QStringList duplicateEnvBindingNames; // variables also bound by the workspace, unique, sorted
    bool hasWorkspaceFolderScopedKestrowReference = false;
    bool operator==(const WorkspaceManagedEnvFile&) const = default;
};

// Everything the workspace screens and the clipboard import show about one workspace, read from
// its `.kestrow/workspace.json`, its managed env files, its agent rule files and the selected
// environment, and checked against the vault's index when one is given.
struct WorkspaceCenterSummary {
    struct EnvBinding {
        QString name; // trimmed
        int missingKestrowReferenceCount = 0;
        bool hasWorkspaceFolderScopedKestrowReference = false;
        bool operator==(const EnvBinding&) const = default;
    };
    struct AgentRule {
        QString name; // the identifier as configured
        QString title;
        bool isInstalled = false;
        bool operator==(const AgentRule&) const = default;
    };

    QString rootPath;
    QString name;
    QString folder;
    QList<WorkspaceManagedEnvFile> envFiles;
    QList<EnvBinding> envBindings;
    QList<AgentRule> agentRules;
    bool guardAutoTabsEnabled = false;
    bool isWorkspaceFolderMissing = false;
    bool hasVaultItemsInWorkspaceFolder = false;
    int missingKestrowReferenceCount = 0;
    QStringList availableEnvironments;
    std::optional<QString> activeEnvironment;
    // The effective environment for the active one; absent when no binding and no managed env
    // file line gives a variable a value.
    std::optional<WorkspaceEnvironmentPreview> environmentPreview;
    bool isSetupMissing = false;
    bool isConfigInvalid = false;
    bool isProjectLinkMissing = false;
    bool operator==(const WorkspaceCenterSummary&) const = default;

    // Where the vault and the files stand for a load: the vault's folders and index when known,
    // and the environment selection file.
    struct Context {
        std::optional<QStringList> knownVaultFolders;
        std::optional<WorkspaceVaultReferenceIndex> index;
        QString environmentSelectionPath;
    };

    // The summary of a directory without a configuration, and of one whose configuration is
    // unusable: named after the directory, nothing of the file shown.
    static WorkspaceCenterSummary notSetUp(const QString& rootPath);
    static WorkspaceCenterSummary invalidConfig(const QString& rootPath);
    // The summary the configuration's bytes give for the root, reading the root's env and agent
    // rule files through the workspace's file checks; the invalid summary for bytes that do not
    // decode or break the version and identity rules. `dependencies` receives the files whose
    // change can change the summary. Never throws.
    static WorkspaceCenterSummary fromConfiguration(const QString& rootPath, const QByteArray& bytes,
                                                    const Context& context = {}, QStringList* dependencies = nullptr);
    // The summary of a root with a readable configuration and its dependencies; nothing when the
    // configuration cannot be read (none, a link out of the root, not a regular file).
    static std::optional<std::pair<WorkspaceCenterSummary, QStringList>> load(const QString& rootPath,
                                                                              const Context& context);

    int totalReferenceCount() const;
    QStringList envBindingNames() const;
    QStringList missingEnvFilePaths() const;
    QList<std::pair<QString, QString>> duplicateEnvBindings() const; // (binding name, env file)
    bool hasWorkspaceFolderScopedReference() const;
    // The preview's issues, a missing reference the counts above already hold counted once.
    int environmentAttentionCount() const;
    // The vault folder is gone and something depends on it.
    bool workspaceFolderNeedsAttention() const;
    WorkspaceStatusSummary statusSummary() const;
    int healthState() const; // 0 ready, 1 needs attention, 2 not linked here
    QString healthLabel() const;
    QString detailLine() const;
    std::optional<QString> attentionGuidance() const;
    std::optional<QString> shareBlockReason() const;
    QString issueText() const;
    QString description() const;
};

// The file-name part of an exported bundle: lower case, runs of anything but letters, marks and
// digits written as one "-", trimmed of "-"; "workspace" when nothing is left.
QString workspaceBundleFileSlug(const QString& name);

// One summary per root (roots cleaned and repeated ones dropped, first kept), in the given order.
// Every file read is outside input: the configuration is located after resolving symlinks and a
// link leading out of the root, or anything but a regular file, gives the root no summary;
// neither does a root that is no directory or a configuration that cannot be read. A directory
// without a configuration gives the not-set-up summary. The active environment comes from the
// selection file at `environmentSelectionPath` (~/.kestrow/workspace-environments.json), keyed by
// the root's real path; an unreadable selection file means no active environment.
QList<WorkspaceCenterSummary> loadWorkspaceSummaries(
    const QStringList& roots, const QString& environmentSelectionPath,
    const std::optional<QStringList>& knownVaultFolders = std::nullopt,
    const std::optional<WorkspaceVaultReferenceIndex>& index = std::nullopt);

} // namespace kestrow
