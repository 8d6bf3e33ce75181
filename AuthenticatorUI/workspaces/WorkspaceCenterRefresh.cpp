/*
 * Reads the workspaces on a worker thread and hands the outcome to a callback back on the
 * application's thread. start() collects the roots and vault inputs, queues readSnapshot() on the
 * pool, and complete() applies the result and starts any follow-up. m_refreshing lets one refresh
 * run at a time: a request made meanwhile is merged into a single follow-up, while a timer tick is
 * dropped.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterRefresh.h"

#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"
#include "workspace/WorkspaceSummaryCache.h"

#include <QCoreApplication>
#include <QPointer>

namespace kestrow {

namespace Support = WorkspaceCenterSupport;

namespace {

// The worker's part: nothing here touches the section or the settings.
WorkspaceCenterSnapshot readSnapshot(const WorkspaceCenterServices& services,
                                     const WorkspaceCenterRefresh::Roots& roots,
                                     const WorkspaceCenterSummary::Context& context)
{
    // One time serves the whole read, so a grant cannot count as active for the candidates and as
    // expired for the statuses.
    const QDateTime now = services.clock();
    WorkspaceCenterSnapshot snapshot;
    snapshot.grants = services.loadGrants ? services.loadGrants(now) : QList<AgentJITGrant>();
    // An agent's working directory is looked at only while its grant is live; it is never
    // remembered unless the user pins it.
    QStringList candidates = roots.pinned + roots.known;
    for (const AgentJITGrant& grant : std::as_const(snapshot.grants)) {
        if (grant.status(now) == AgentJITGrantStatus::active && grant.callerFingerprint.workingDirectory)
            candidates.append(*grant.callerFingerprint.workingDirectory);
    }
    WorkspaceSummaryCache* cache = services.cache;
    // The cache gets the vault inputs before any summary is asked of it, so the list and the
    // chosen folder are read against the same ones.
    cache->updateVaultInputs(context.knownVaultFolders, context.index);
    snapshot.summaries = loadWorkspaceSummaries(candidates, roots.known, context, cache);
    if (roots.selected) {
        snapshot.selectedRootPath = roots.selected;
        snapshot.selectedSummary = cache->summary(*roots.selected, context);
    }
    for (const WorkspaceCenterSummary& summary : std::as_const(snapshot.summaries))
        snapshot.statuses.insert(summary.rootPath,
                                 WorkspaceAgenticStatus::make(summary.rootPath, snapshot.grants, now));
    // The chosen folder may be in neither the pinned nor the known roots, so its status is added
    // separately; if it was listed, the insert replaces the entry for the same root.
    if (snapshot.selectedSummary)
        snapshot.statuses.insert(
            snapshot.selectedSummary->rootPath,
            WorkspaceAgenticStatus::make(snapshot.selectedSummary->rootPath, snapshot.grants, now));
    return snapshot;
}

} // namespace

WorkspaceCenterRefresh::WorkspaceCenterRefresh(const WorkspaceCenterServices& services, std::function<Roots()> roots,
                                               std::function<void(const Outcome&)> apply, QObject* parent)
    : QObject(parent), m_services(services), m_roots(std::move(roots)), m_apply(std::move(apply))
{
    // The worker uses the cache without a null test, so one must be set before the first start.
    if (!m_services.cache)
        m_services.cache = &WorkspaceSummaryCache::shared();
    m_pool.setMaxThreadCount(1);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WorkspaceCenterRefresh::tick);
}

WorkspaceCenterRefresh::~WorkspaceCenterRefresh()
{
    // A running job may still be using the cache, so destruction waits for it. The result it has
    // queued later finds self null and is dropped.
    m_pool.waitForDone();
}

void WorkspaceCenterRefresh::setTimerActive(bool active)
{
    if (active)
        m_timer.start();
    else
        m_timer.stop();
}

void WorkspaceCenterRefresh::request(bool reloadVaultInputs)
{
    if (m_refreshing) {
        // An empty optional means no follow-up, while false means one without a reload. Requests
        // with false, true and false during one refresh leave a single follow-up with true.
        m_pendingReloadVaultInputs = m_pendingReloadVaultInputs.value_or(false) || reloadVaultInputs;
        return;
    }
    start(reloadVaultInputs);
}

void WorkspaceCenterRefresh::tick()
{
    if (!m_refreshing)
        start(false);
}

WorkspaceCenterSummary::Context WorkspaceCenterRefresh::context() const
{
    const WorkspaceCenterVaultInputs vault = m_vaultInputs.value_or(WorkspaceCenterVaultInputs{});
    return {vault.folders, vault.index, m_services.environmentSelectionPath};
}

void WorkspaceCenterRefresh::start(bool reloadVaultInputs)
{
    // The flag is set before the signal, so a slot that calls request() is merged as a follow-up
    // and does not start a second run.
    m_refreshing = true;
    emit refreshingChanged();
    // Vault inputs are loaded on the first start and when a reload is asked for; timer ticks reuse
    // the ones held.
    if ((reloadVaultInputs || !m_vaultInputs) && m_services.loadVaultInputs)
        m_vaultInputs = m_services.loadVaultInputs();
    // The settings are read here, on the GUI thread; the worker only reads files.
    const Roots roots = m_roots ? m_roots() : Roots{};
    // The worker gets only what it reads through.
    WorkspaceCenterServices reader;
    reader.loadGrants = m_services.loadGrants;
    reader.clock = m_services.clock;
    reader.cache = m_services.cache;
    QPointer<WorkspaceCenterRefresh> self(this);
    // The job holds copies of the roots and the context, both taken on this thread, so it reads no
    // members of this object.
    m_pool.start([self, services = std::move(reader), roots, context = context()] {
        Outcome outcome;
        outcome.knownRoots = roots.known;
        // A std::exception becomes the outcome's error text, so complete() still runs and clears
        // m_refreshing; otherwise later requests would wait for good.
        try {
            outcome.snapshot = readSnapshot(services, roots, context);
        } catch (const std::exception& error) {
            outcome.error = Support::errorText(error);
        }
        // Posting to the application object moves the work to its thread, where self is tested
        // just before use; the worker itself does not touch it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, outcome = std::move(outcome)] {
                if (self)
                    self->complete(outcome);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceCenterRefresh::complete(const Outcome& outcome)
{
    // Cleared before the callback and signals, so a request made from one of them can start at
    // once.
    m_refreshing = false;
    if (m_apply)
        m_apply(outcome);
    emit refreshingChanged();
    emit finished();
    if (m_pendingReloadVaultInputs) {
        const bool reload = *m_pendingReloadVaultInputs;
        // The pending value is copied and cleared before request(), which may store a new one if a
        // slot has already started a refresh; clearing it afterwards would lose that.
        m_pendingReloadVaultInputs.reset();
        request(reload);
    }
}

} // namespace kestrow
