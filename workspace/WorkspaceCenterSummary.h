#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// One managed env file as the workspace configuration names it, relative to the root.
struct WorkspaceManagedEnvFile {
    QString relativePath;
    bool operator==(const WorkspaceManagedEnvFile&) const = default;
};

// What a project directory's `.kestrow/workspace.json` says about the workspace, as far as the
// clipboard import needs it: its name, vault folder, managed env files and environments, and
// whether it can be used at all.
struct WorkspaceCenterSummary {
    QString rootPath;
    QString name;
    QString folder;
    QList<WorkspaceManagedEnvFile> envFiles;
    std::optional<QString> activeEnvironment;
    QStringList availableEnvironments;
    bool isSetupMissing = false;
    bool isConfigInvalid = false;
    bool isProjectLinkMissing = false;
    bool operator==(const WorkspaceCenterSummary&) const = default;

    // The summary of a directory without a configuration, and of one whose configuration is
    // unusable: named after the directory, nothing of the file shown.
    static WorkspaceCenterSummary notSetUp(const QString& rootPath);
    static WorkspaceCenterSummary invalidConfig(const QString& rootPath);
    // The summary the configuration's bytes give, without the active environment: the invalid
    // summary for bytes that do not decode or break the version and identity rules. Never throws.
    static WorkspaceCenterSummary fromConfiguration(const QString& rootPath, const QByteArray& bytes);
};

// One summary per root (roots cleaned and repeated ones dropped, first kept), in the given order.
// Every file read is outside input: the configuration is located after resolving symlinks and a
// link leading out of the root, or anything but a regular file, gives the root no summary;
// neither does a root that is no directory or a configuration that cannot be read. A file that
// does not decode, or breaks the version and identity rules, gives the invalid summary. Managed
// env file entries that are empty, absolute or hold ".." are dropped. The active environment
// comes from the selection file at `environmentSelectionPath` (~/.kestrow/workspace-environments.json),
// keyed by the root's real path; an unreadable selection file means no active environment.
QList<WorkspaceCenterSummary> loadWorkspaceSummaries(const QStringList& roots, const QString& environmentSelectionPath);

} // namespace kestrow
