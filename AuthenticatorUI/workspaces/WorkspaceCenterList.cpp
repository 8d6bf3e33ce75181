/*
 * Merges what each refresh reads with the user's pins, known roots and chosen folder, and derives
 * the rows to show from them. apply() replaces the stored summaries, grants and statuses;
 * displayed() then builds and sorts a new list on every call, and the counts and footer come from
 * that list. The choice is held as a root and a separate summary, because a folder can be chosen
 * before, or without, a summary for it. Pins and known roots live in the settings store; without
 * one they read as empty and writes are skipped.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterList.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceRootList.h"

#include <QCollator>
#include <QSet>

#include <climits>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;

WorkspaceCenterList::WorkspaceCenterList(std::shared_ptr<SettingsStore> settings,
                                         std::shared_ptr<const WorkspaceKnownRootsStore> knownRootsStore)
    : m_settings(std::move(settings)), m_knownRootsStore(std::move(knownRootsStore)), m_visibleCount(Texts::kPageSize)
{}

// Gives the stored text undecoded, because WorkspaceRootList::add and remove edit the JSON itself.
// A missing store or key counts as the empty array.
QString WorkspaceCenterList::pinnedRootsJson() const
{
    if (!m_settings)
        return QStringLiteral("[]");
    return m_settings->optionalString(WorkspaceKnownRoots::kPinnedRootsKey).value_or(QStringLiteral("[]"));
}

QStringList WorkspaceCenterList::pinnedRoots() const
{
    if (!m_settings)
        return {};
    return WorkspaceRootList::decode(pinnedRootsJson());
}

void WorkspaceCenterList::setPinnedRoots(const QString& json)
{
    if (m_settings)
        m_settings->setValue(WorkspaceKnownRoots::kPinnedRootsKey, json);
}

bool WorkspaceCenterList::togglePin(const QString& rootPath)
{
    // The text is read once, so the membership test and the edit work on the same pins. With A
    // pinned, a toggle removes it and returns false; the next one adds it and returns true.
    const QString current = pinnedRootsJson();
    if (WorkspaceRootList::decode(current).contains(rootPath)) {
        setPinnedRoots(WorkspaceRootList::remove(rootPath, current));
        return false;
    }
    setPinnedRoots(WorkspaceRootList::add(rootPath, current));
    return true;
}

QStringList WorkspaceCenterList::knownRoots() const
{
    return m_settings ? WorkspaceKnownRoots::load(*m_settings, m_knownRootsStore.get()) : QStringList();
}

void WorkspaceCenterList::rememberFirst(const QString& rootPath)
{
    if (m_settings)
        WorkspaceKnownRoots::remember(rootPath, *m_settings, m_knownRootsStore.get());
}

void WorkspaceCenterList::rememberAll(const QStringList& roots)
{
    if (m_settings && !roots.isEmpty())
        WorkspaceKnownRoots::remember(roots, *m_settings, m_knownRootsStore.get());
}

void WorkspaceCenterList::apply(const WorkspaceCenterSnapshot& snapshot, const QStringList& knownRootsRead)
{
    QStringList recent = knownRootsRead;
    if (m_settings) {
        const QStringList pinnedList = pinnedRoots();
        const QSet<QString> pinned(pinnedList.cbegin(), pinnedList.cend());
        const QSet<QString> known(knownRootsRead.cbegin(), knownRootsRead.cend());
        QStringList toRemember;
        for (const WorkspaceCenterSummary& summary : snapshot.summaries) {
            // A pinned root whose project link is missing is not remembered, and one already among
            // the known roots read is skipped, so an unchanged list causes no write.
            if (!summary.isProjectLinkMissing && pinned.contains(summary.rootPath) && !known.contains(summary.rootPath))
                toRemember.append(summary.rootPath);
        }
        // The chosen folder is recorded only if it has a summary and is not already first. With
        // known roots B, A and A chosen it is moved up; with A, B nothing is written, which spares
        // a write on each refresh.
        const bool recordSelection = snapshot.selectedSummary && snapshot.selectedRootPath &&
                                     (knownRootsRead.isEmpty() || knownRootsRead.first() != *snapshot.selectedRootPath);
        // The pinned roots go in before the chosen one, so that the chosen root ends up in front.
        rememberAll(toRemember);
        if (recordSelection)
            rememberFirst(*snapshot.selectedRootPath);
        // The known roots are loaded again only after a write; otherwise the list read with the
        // refresh already has the right order.
        if (!toRemember.isEmpty() || recordSelection)
            recent = knownRoots();
    }
    m_grants = snapshot.grants;
    m_summaries = snapshot.summaries;
    m_statuses = snapshot.statuses;
    m_recentRoots = recent;
    // A selection changed while the refresh ran keeps its own summary.
    if (m_selectedRoot == snapshot.selectedRootPath)
        m_selectedSummary = snapshot.selectedSummary;
}

void WorkspaceCenterList::remove(const QString& rootPath)
{
    if (m_settings) {
        WorkspaceKnownRoots::forget(rootPath, *m_settings, m_knownRootsStore.get());
        setPinnedRoots(WorkspaceRootList::remove(rootPath, pinnedRootsJson()));
    }
    m_summaries.erase(std::remove_if(m_summaries.begin(), m_summaries.end(),
                                     [&](const WorkspaceCenterSummary& s) { return s.rootPath == rootPath; }),
                      m_summaries.end());
    m_recentRoots.removeAll(rootPath);
    // The chosen root and its summary are tested separately, since a root can be chosen while no
    // summary is held.
    if (m_selectedRoot == rootPath)
        m_selectedRoot.reset();
    if (m_selectedSummary && m_selectedSummary->rootPath == rootPath)
        m_selectedSummary.reset();
}

void WorkspaceCenterList::select(const QString& rootPath, std::optional<WorkspaceCenterSummary> summary)
{
    m_selectedRoot = rootPath;
    rememberFirst(rootPath);
    m_selectedSummary = std::move(summary);
}

// Dropping the old summary keeps the previous workspace from passing for the new choice. Until
// apply() brings a summary for this root, showsSelectedFolderCard() is true.
void WorkspaceCenterList::selectRoot(const QString& rootPath)
{
    m_selectedRoot = rootPath;
    m_selectedSummary.reset();
}

std::optional<QString> WorkspaceCenterList::selectedRootPath() const
{
    if (m_selectedSummary)
        return m_selectedSummary->rootPath;
    return m_selectedRoot;
}

QList<WorkspaceCenterSummary> WorkspaceCenterList::displayed() const
{
    QList<WorkspaceCenterSummary> list;
    if (m_selectedSummary) {
        // The chosen summary is taken from its own field and its twin in m_summaries skipped, so
        // the root appears once.
        list.append(*m_selectedSummary);
        for (const WorkspaceCenterSummary& summary : m_summaries) {
            if (summary.rootPath != m_selectedSummary->rootPath)
                list.append(summary);
        }
    } else {
        // A root chosen without a summary is shown as the folder card, so a listed row for the
        // same root is left out.
        for (const WorkspaceCenterSummary& summary : m_summaries) {
            if (!m_selectedRoot || summary.rootPath != *m_selectedRoot)
                list.append(summary);
        }
    }
    const QStringList pinnedList = pinnedRoots();
    const QSet<QString> pinned(pinnedList.cbegin(), pinnedList.cend());
    // Maps a root to its position among the recent ones. A repeated root keeps its first, most
    // recent position; a root not in the map ranks as INT_MAX, after those that are.
    QHash<QString, int> recent;
    for (int i = 0; i < m_recentRoots.size(); ++i) {
        if (!recent.contains(m_recentRoots[i]))
            recent.insert(m_recentRoots[i], i);
    }
    const std::optional<QString> selected =
        m_selectedSummary ? std::optional<QString>(m_selectedSummary->rootPath) : std::nullopt;
    // Numeric mode puts "Project 2" before "Project 10", which plain text order would reverse.
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The first key that differs decides, so a pinned workspace that is not ready still precedes
    // an unpinned ready one. Rows equal in all keys keep their input order, as the sort is stable.
    std::stable_sort(list.begin(), list.end(), [&](const WorkspaceCenterSummary& a, const WorkspaceCenterSummary& b) {
        if (selected) {
            if (a.rootPath == *selected && b.rootPath != *selected)
                return true;
            // Also covers both sides being the chosen root: the answer must then be false, or the
            // comparison would not be a valid strict order for the sort.
            if (b.rootPath == *selected)
                return false;
        }
        const bool pa = pinned.contains(a.rootPath), pb = pinned.contains(b.rootPath);
        if (pa != pb)
            return pa;
        // Only state 0 is set apart; two workspaces with different non-zero states tie here and go
        // on to recency.
        const bool ra = a.healthState() == 0, rb = b.healthState() == 0;
        if (ra != rb)
            return ra;
        const int ia = recent.value(a.rootPath, INT_MAX), ib = recent.value(b.rootPath, INT_MAX);
        if (ia != ib)
            return ia < ib;
        return collator.compare(a.name, b.name) < 0;
    });
    return list;
}

QString WorkspaceCenterList::footerText() const
{
    // totalCount() builds and sorts the whole list, so it is called once. The smaller number is
    // shown: with 7 rows and room for 20, the text is "Showing 7 of 7".
    const int total = totalCount();
    return QStringLiteral("Showing %1 of %2").arg(std::min(total, visibleCount())).arg(total);
}

void WorkspaceCenterList::showMore()
{
    m_visibleCount = std::min(visibleCount() + Texts::kPageSize, totalCount());
}

void WorkspaceCenterList::showAll()
{
    // This fixes the present total, not a lasting "all": if 12 rows are shown and a refresh brings
    // a 13th, the footer returns.
    m_visibleCount = totalCount();
}

int WorkspaceCenterList::visibleEnvironmentEntryCount(const QString& rootPath) const
{
    // A root without an entry gets one page, and a negative stored total reads as 0.
    return std::max(0, m_visibleEnvironmentCounts.value(rootPath, Texts::kPageSize));
}

void WorkspaceCenterList::showMoreEnvironmentEntries(const QString& rootPath, int total)
{
    m_visibleEnvironmentCounts.insert(rootPath,
                                      std::min(visibleEnvironmentEntryCount(rootPath) + Texts::kPageSize, total));
}

void WorkspaceCenterList::showAllEnvironmentEntries(const QString& rootPath, int total)
{
    m_visibleEnvironmentCounts.insert(rootPath, total);
}

std::optional<WorkspaceCenterSummary> WorkspaceCenterList::summaryFor(const QString& rootPath) const
{
    // The chosen summary is looked at first, because its root need not be in m_summaries.
    if (m_selectedSummary && m_selectedSummary->rootPath == rootPath)
        return m_selectedSummary;
    for (const WorkspaceCenterSummary& summary : m_summaries) {
        if (summary.rootPath == rootPath)
            return summary;
    }
    return std::nullopt;
}

bool WorkspaceCenterList::guardAutoTabsEnabled(const WorkspaceCenterSummary& summary) const
{
    if (const std::optional<WorkspaceCenterSummary> listed = summaryFor(summary.rootPath))
        return listed->guardAutoTabsEnabled;
    return summary.guardAutoTabsEnabled;
}

void WorkspaceCenterList::setGuardAutoTabsEnabled(const QString& rootPath, bool enabled)
{
    // The root can be held both as the chosen summary and in the list, so both copies change;
    // otherwise the switch would depend on which copy is read.
    if (m_selectedSummary && m_selectedSummary->rootPath == rootPath)
        m_selectedSummary->guardAutoTabsEnabled = enabled;
    for (WorkspaceCenterSummary& summary : m_summaries) {
        if (summary.rootPath == rootPath)
            summary.guardAutoTabsEnabled = enabled;
    }
}

WorkspaceAgenticStatus WorkspaceCenterList::agenticStatusFor(const QString& rootPath, const QDateTime& now) const
{
    const auto found = m_statuses.constFind(rootPath);
    if (found != m_statuses.cend())
        return *found;
    // A root absent from the last refresh, such as a folder chosen since, gets its status worked
    // out from that refresh's grants at the caller's time.
    return WorkspaceAgenticStatus::make(rootPath, m_grants, now);
}

} // namespace kestrow
