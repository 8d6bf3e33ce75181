// The section itself: its services, the timer, and the refresh that reads the grants and the
// workspaces' files on a worker thread and applies them on the GUI thread. The rows, the menus
// and launches, the actions and the consoles are in the WorkspaceCenter*.cpp files beside it.
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceSummaryCache.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;
namespace Support = WorkspaceCenterSupport;

WorkspaceCenterViewModel::WorkspaceCenterViewModel(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.cache)
        m_services.cache = &WorkspaceSummaryCache::shared();
    m_pool.setMaxThreadCount(1);
    m_timer.setInterval(kRefreshIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WorkspaceCenterViewModel::timerTick);
    const auto updateRows = [this] { m_rowModel.update(rows()); };
    connect(this, &WorkspaceCenterViewModel::rowsChanged, this, updateRows);
    connect(this, &WorkspaceCenterViewModel::defaultsChanged, this, updateRows);
    connect(this, &WorkspaceCenterViewModel::menusChanged, this, updateRows);
}

WorkspaceCenterViewModel::~WorkspaceCenterViewModel()
{
    // A refresh still reading files holds the cache it was given; it ends before the section.
    m_pool.waitForDone();
    // A console run outlives no screen: its process group ends with the section.
    for (const auto& handle : std::as_const(m_handles)) {
        if (handle && handle->isRunning())
            handle->terminate();
    }
}

QString WorkspaceCenterViewModel::sessionKey(const QString& rootPath)
{
    return rootPath + Texts::kSessionSuffix;
}

void WorkspaceCenterViewModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    if (active) {
        m_timer.start();
        refresh(true);
    } else {
        m_timer.stop();
        // The section goes when the window locks: nothing typed or prepared stays behind it. A
        // reply not sent is dropped and a bundle not saved is wiped.
        for (Session& session : m_sessions)
            session.input.clear();
        if (m_shareSheet)
            QMetaObject::invokeMethod(m_shareSheet, "cancel");
        emit rowsChanged();
    }
    emit activeChanged();
}

void WorkspaceCenterViewModel::setStatus(std::optional<QString> status)
{
    m_statusMessage = std::move(status);
    emit messagesChanged();
}

void WorkspaceCenterViewModel::setLoadError(std::optional<QString> error)
{
    if (m_loadError == error)
        return;
    m_loadError = std::move(error);
    emit messagesChanged();
}

// ---- Refresh -------------------------------------------------------------------------------

void WorkspaceCenterViewModel::refresh(bool reloadVaultInputs)
{
    if (m_refreshing) {
        m_pendingRefreshVaultInputs = m_pendingRefreshVaultInputs.value_or(false) || reloadVaultInputs;
        return;
    }
    startRefresh(reloadVaultInputs);
}

void WorkspaceCenterViewModel::timerTick()
{
    if (!m_refreshing)
        startRefresh(false);
}

void WorkspaceCenterViewModel::startRefresh(bool reloadVaultInputs)
{
    m_refreshing = true;
    emit refreshingChanged();
    if ((reloadVaultInputs || !m_vaultInputs) && m_services.loadVaultInputs)
        m_vaultInputs = m_services.loadVaultInputs();
    const VaultInputs vault = m_vaultInputs.value_or(VaultInputs{});
    // The settings are read here, on the GUI thread; the worker only reads files.
    const QStringList pinned = pinnedRoots();
    const QStringList known = m_services.defaults
                                  ? WorkspaceKnownRoots::load(*m_services.defaults, m_services.knownRootsStore.get())
                                  : QStringList();
    const std::optional<QString> selected = m_selectedRoot;
    WorkspaceCenterSummary::Context context{vault.folders, vault.index, m_services.environmentSelectionPath};
    QPointer<WorkspaceCenterViewModel> self(this);
    m_pool.start([self, loadGrants = m_services.loadGrants, clock = m_services.clock, cache = m_services.cache, pinned,
                  known, selected, context] {
        Outcome outcome;
        try {
            const QDateTime now = clock();
            Snapshot snapshot;
            snapshot.grants = loadGrants ? loadGrants(now) : QList<AgentJITGrant>();
            // An agent's working directory is looked at only while its grant is live; it is
            // never remembered unless the user pins it.
            QStringList candidates = pinned + known;
            for (const AgentJITGrant& grant : std::as_const(snapshot.grants)) {
                if (grant.status(now) == AgentJITGrantStatus::active && grant.callerFingerprint.workingDirectory)
                    candidates.append(*grant.callerFingerprint.workingDirectory);
            }
            cache->updateVaultInputs(context.knownVaultFolders, context.index);
            snapshot.summaries = loadWorkspaceSummaries(candidates, known, context, cache);
            if (selected) {
                snapshot.selectedRootPath = selected;
                snapshot.selectedSummary = cache->summary(*selected, context);
            }
            for (const WorkspaceCenterSummary& summary : std::as_const(snapshot.summaries))
                snapshot.statuses.insert(summary.rootPath,
                                         WorkspaceAgenticStatus::make(summary.rootPath, snapshot.grants, now));
            if (snapshot.selectedSummary)
                snapshot.statuses.insert(
                    snapshot.selectedSummary->rootPath,
                    WorkspaceAgenticStatus::make(snapshot.selectedSummary->rootPath, snapshot.grants, now));
            outcome.snapshot = std::move(snapshot);
        } catch (const std::exception& error) {
            outcome.error = Support::errorText(error);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, outcome = std::move(outcome), known] {
                if (self)
                    self->finishRefresh(outcome, known);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceCenterViewModel::finishRefresh(const Outcome& outcome, const QStringList& knownRoots)
{
    m_refreshing = false;
    if (!outcome.snapshot) {
        setLoadError(
            Support::actionFailureMessage(QStringLiteral("Could not refresh workspace state."), outcome.error,
                                          QStringLiteral("If .kestrow/workspace.json was edited by hand, fix it or run "
                                                         "Setup again for the affected workspace.")));
    } else {
        const Snapshot& snapshot = *outcome.snapshot;
        QStringList recent = knownRoots;
        if (m_services.defaults) {
            // Linked roots that are pinned or known become known; a root seen only through an
            // agent's grant stays unremembered.
            const QStringList pinnedList = pinnedRoots();
            const QSet<QString> pinned(pinnedList.cbegin(), pinnedList.cend());
            const QSet<QString> known(knownRoots.cbegin(), knownRoots.cend());
            QStringList toRemember;
            for (const WorkspaceCenterSummary& summary : snapshot.summaries) {
                if (!summary.isProjectLinkMissing && pinned.contains(summary.rootPath) &&
                    !known.contains(summary.rootPath))
                    toRemember.append(summary.rootPath);
            }
            const bool recordSelection = snapshot.selectedSummary && snapshot.selectedRootPath &&
                                         (knownRoots.isEmpty() || knownRoots.first() != *snapshot.selectedRootPath);
            if (!toRemember.isEmpty())
                WorkspaceKnownRoots::remember(toRemember, *m_services.defaults, m_services.knownRootsStore.get());
            if (recordSelection)
                WorkspaceKnownRoots::remember(*snapshot.selectedRootPath, *m_services.defaults,
                                              m_services.knownRootsStore.get());
            if (!toRemember.isEmpty() || recordSelection)
                recent = WorkspaceKnownRoots::load(*m_services.defaults, m_services.knownRootsStore.get());
        }
        m_grants = snapshot.grants;
        m_summaries = snapshot.summaries;
        m_statuses = snapshot.statuses;
        m_recentRoots = recent;
        // A selection changed while the refresh ran keeps its own summary.
        if (m_selectedRoot == snapshot.selectedRootPath)
            m_selectedSummary = snapshot.selectedSummary;
        setLoadError(std::nullopt);
        emit rowsChanged();
    }
    emit refreshingChanged();
    emit refreshFinished();
    if (m_pendingRefreshVaultInputs) {
        const bool flag = *m_pendingRefreshVaultInputs;
        m_pendingRefreshVaultInputs.reset();
        refresh(flag);
    }
}

} // namespace kestrow
