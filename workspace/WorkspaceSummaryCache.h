#pragma once

#include "workspace/WorkspaceCenterSummary.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// What a summary's rebuild is decided on: a file's modification time (in nanoseconds, so two
// writes within one second still differ) and size, both absent for a file that cannot be
// inspected (one that does not exist).
struct WorkspaceSummaryFileSignature {
    std::optional<qint64> modifiedNs;
    std::optional<qint64> size;
    bool operator==(const WorkspaceSummaryFileSignature&) const = default;

    static WorkspaceSummaryFileSignature read(const QString& path);
};

// The process's memory of workspace summaries between refreshes: a root's summary is rebuilt only
// when one of the files it was built from changed in time or size, appeared or went, and every
// summary is dropped when the vault's folders or index change. Safe from several threads: the
// lock guards the fields and is never held while files are read.
class WorkspaceSummaryCache final {
public:
    struct Entry {
        QStringList dependencies;
        QList<WorkspaceSummaryFileSignature> signatures;
        WorkspaceCenterSummary summary;
    };

    static WorkspaceSummaryCache& shared();

    // The root's summary, from the cache while its files are unchanged; nothing when the root's
    // configuration cannot be read.
    std::optional<WorkspaceCenterSummary> summary(const QString& rootPath,
                                                  const WorkspaceCenterSummary::Context& context);
    // Records the vault inputs; different ones from the last (or the first call) empty the cache.
    void updateVaultInputs(const std::optional<QStringList>& knownVaultFolders,
                           const std::optional<WorkspaceVaultReferenceIndex>& index);

    int recomputeCount() const;
    int reuseCount() const;

private:
    mutable QMutex m_lock;
    QHash<QString, Entry> m_entries;
    std::optional<QSet<QString>> m_lastKnownVaultFolders;
    std::optional<WorkspaceVaultReferenceIndex> m_lastVaultIndex;
    bool m_hasVaultInputs = false;
    int m_recomputeCount = 0;
    int m_reuseCount = 0;
};

// The nearest directory at or above the path (a file's own directory first) that holds a
// workspace configuration; nothing up to the file system's top.
std::optional<QString> findWorkspaceRoot(const QString& path);
// Two pieces, the first exactly "Workspaces".
bool isWorkspaceVaultFolder(const QString& folder);
// The vault's Workspaces/<name> folders holding a password or API key, sorted; none without
// the folder list or the index.
QStringList unlinkedWorkspaceFolderCandidates(const std::optional<QStringList>& knownVaultFolders,
                                              const std::optional<WorkspaceVaultReferenceIndex>& index);
// "kestrow://workspace-folder/" and the folder percent-encoded (letters, marks, digits and
// "-._~" kept).
QString workspaceFolderIdentifier(const QString& folder);
// The not-linked-here summaries of the candidates no local workspace uses.
QList<WorkspaceCenterSummary> unlinkedWorkspaceFolderSummaries(const QStringList& candidates,
                                                               const QSet<QString>& used);

// The list of workspaces: the enclosing workspace of each search root, each exact root (its
// not-set-up summary when it has no configuration), a directory without configuration named
// like an unlinked vault workspace folder shown as that folder, then the vault workspace folders
// no local project uses; each root once, sorted by name as a file browser sorts.
QList<WorkspaceCenterSummary> loadWorkspaceSummaries(const QStringList& searchRoots, const QStringList& exactRoots,
                                                     const WorkspaceCenterSummary::Context& context,
                                                     WorkspaceSummaryCache* cache);

} // namespace kestrow
