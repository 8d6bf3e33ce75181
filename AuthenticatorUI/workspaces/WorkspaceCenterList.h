#pragma once

#include "bridge/AgentJITGrant.h"
#include "bridge/WorkspaceAgenticStatus.h"
#include "workspace/WorkspaceCenterSummary.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

namespace kestrow {

class SettingsStore;
class WorkspaceKnownRootsStore;

// What one refresh read: the grants, the summaries of every listed root and each one's agent
// status, and the chosen folder's summary when it was read with them.
struct WorkspaceCenterSnapshot {
    QList<AgentJITGrant> grants;
    QList<WorkspaceCenterSummary> summaries;
    QHash<QString, WorkspaceAgenticStatus> statuses;
    std::optional<QString> selectedRootPath;
    std::optional<WorkspaceCenterSummary> selectedSummary;
};

// The workspaces the section lists: the last refresh's summaries, the chosen folder, the pinned
// and known roots in the settings, the order shown and how much of it (and of each workspace's
// effective environment) is paged in, and each synced folder's link error. No signals: the
// section tells the view after each change.
class WorkspaceCenterList final {
public:
    WorkspaceCenterList(std::shared_ptr<SettingsStore> settings,
                        std::shared_ptr<const WorkspaceKnownRootsStore> knownRootsStore);

    // --- The settings' roots -------------------------------------------------------------------
    QStringList pinnedRoots() const;
    bool isPinned(const QString& rootPath) const { return pinnedRoots().contains(rootPath); }
    // Pins or unpins the root; whether it is pinned now. The root stays known either way.
    bool togglePin(const QString& rootPath);
    QStringList knownRoots() const;

    // --- A refresh -----------------------------------------------------------------------------
    // Takes what the refresh read. Linked roots that are pinned become known, and the chosen
    // folder the most recent one; a root seen only through an agent's grant stays unremembered.
    void apply(const WorkspaceCenterSnapshot& snapshot, const QStringList& knownRootsRead);
    // A deleted workspace leaves the list, the pins, the known roots and the selection.
    void remove(const QString& rootPath);

    // --- The chosen folder ---------------------------------------------------------------------
    // Chooses the folder (remembered as known), with its summary when it holds a workspace.
    void select(const QString& rootPath, std::optional<WorkspaceCenterSummary> summary);
    // Chooses a root whose summary the next refresh reads; it is not remembered here.
    void selectRoot(const QString& rootPath);
    std::optional<QString> selectedRoot() const { return m_selectedRoot; }
    std::optional<QString> selectedRootPath() const;
    bool showsSelectedFolderCard() const { return m_selectedRoot.has_value() && !m_selectedSummary.has_value(); }

    // --- The order and paging ------------------------------------------------------------------
    // The chosen workspace first, then pinned, then ready, then the most recent, then by name.
    QList<WorkspaceCenterSummary> displayed() const;
    int totalCount() const { return int(displayed().size()); }
    int visibleCount() const { return std::max(0, m_visibleCount); }
    bool showsFooter() const { return m_visibleCount < totalCount(); }
    QString footerText() const;
    bool showsEmptyState() const { return totalCount() == 0 && !selectedRootPath(); }
    void showMore();
    void showAll();
    int visibleEnvironmentEntryCount(const QString& rootPath) const;
    void showMoreEnvironmentEntries(const QString& rootPath, int total);
    void showAllEnvironmentEntries(const QString& rootPath, int total);

    // --- One workspace -------------------------------------------------------------------------
    std::optional<WorkspaceCenterSummary> summaryFor(const QString& rootPath) const;
    // As last read for the root: a row drawn from an older summary shows the stored switch.
    bool guardAutoTabsEnabled(const WorkspaceCenterSummary& summary) const;
    // The switch as just stored, until the next refresh reads it back from the file.
    void setGuardAutoTabsEnabled(const QString& rootPath, bool enabled);
    WorkspaceAgenticStatus agenticStatusFor(const QString& rootPath, const QDateTime& now) const;
    QString linkError(const QString& vaultFolder) const { return m_linkErrors.value(vaultFolder); }
    void setLinkError(const QString& vaultFolder, const QString& error) { m_linkErrors.insert(vaultFolder, error); }
    void clearLinkError(const QString& vaultFolder) { m_linkErrors.remove(vaultFolder); }

private:
    void setPinnedRoots(const QString& json);
    QString pinnedRootsJson() const;
    // Puts the root first among the known roots.
    void rememberFirst(const QString& rootPath);
    // Appends the roots not known yet.
    void rememberAll(const QStringList& roots);

    std::shared_ptr<SettingsStore> m_settings;
    std::shared_ptr<const WorkspaceKnownRootsStore> m_knownRootsStore;
    QList<AgentJITGrant> m_grants;
    QList<WorkspaceCenterSummary> m_summaries;
    QHash<QString, WorkspaceAgenticStatus> m_statuses;
    QStringList m_recentRoots;
    std::optional<QString> m_selectedRoot;
    std::optional<WorkspaceCenterSummary> m_selectedSummary;
    QHash<QString, QString> m_linkErrors;           // by vault folder
    int m_visibleCount;                             // one page at first
    QHash<QString, int> m_visibleEnvironmentCounts; // by root path; missing: one page
};

} // namespace kestrow
