#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "platform/Error.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceRootList.h"
#include "workspace/WorkspaceSummaryCache.h"
#include "workspace/WorkspaceTerminalLauncher.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QThreadPool>

#include <algorithm>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;

namespace {

const QString kPreferredTerminalKey = QStringLiteral("workspacePreferredTerminal");
const QString kPreferredAgentToolKey = QStringLiteral("workspacePreferredAgenticTool");

QString standardized(const QString& path)
{
    if (path.startsWith(Texts::kVaultFolderScheme))
        return path;
    const QString clean = QDir::cleanPath(path);
    return clean;
}

QVariantList choiceRows(const QList<Texts::Choice>& choices, const QString& current, bool markCurrent)
{
    QVariantList rows;
    for (const Texts::Choice& choice : choices) {
        const bool isCurrent = markCurrent && choice.raw == current;
        rows.append(QVariantMap{{QStringLiteral("raw"), choice.raw},
                                {QStringLiteral("title"), choice.title},
                                {QStringLiteral("symbol"), isCurrent ? QStringLiteral("checkmark") : choice.symbol},
                                {QStringLiteral("isCurrent"), isCurrent}});
    }
    return rows;
}

QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromLocal8Bit(error.what());
}

// The text of a failed action: its title, the error's description when there is one, the advice
// and the repair hint, a line each.
QString actionFailureMessage(const QString& title, const QString& error, const QString& advice)
{
    QStringList lines{title};
    if (!error.trimmed().isEmpty())
        lines.append(error.trimmed());
    lines.append(advice);
    lines.append(QStringLiteral("If Kestrow setup looks stale, open Settings > Setup / Repair."));
    return lines.join(QLatin1Char('\n'));
}

// The colour token a state label is drawn in.
QString environmentToneName(WorkspaceCenterTexts::EnvironmentTone tone)
{
    switch (tone) {
    case WorkspaceCenterTexts::EnvironmentTone::success:
        return QStringLiteral("success");
    case WorkspaceCenterTexts::EnvironmentTone::info:
        return QStringLiteral("info");
    case WorkspaceCenterTexts::EnvironmentTone::secondary:
        return QStringLiteral("textSecondary");
    case WorkspaceCenterTexts::EnvironmentTone::warning:
        return QStringLiteral("warning");
    }
    return QStringLiteral("warning");
}

QString healthSymbol(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("checkmark.circle.fill");
    case 1:
        return QStringLiteral("exclamationmark.triangle.fill");
    default:
        return QStringLiteral("arrow.down.circle");
    }
}

} // namespace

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
            outcome.error = errorText(error);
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
        setLoadError(actionFailureMessage(QStringLiteral("Could not refresh workspace state."), outcome.error,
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

// ---- The list -------------------------------------------------------------------------------

QStringList WorkspaceCenterViewModel::pinnedRoots() const
{
    if (!m_services.defaults)
        return {};
    return WorkspaceRootList::decode(
        m_services.defaults->optionalString(WorkspaceKnownRoots::kPinnedRootsKey).value_or(QStringLiteral("[]")));
}

void WorkspaceCenterViewModel::setPinnedRoots(const QString& json)
{
    if (m_services.defaults)
        m_services.defaults->setValue(WorkspaceKnownRoots::kPinnedRootsKey, json);
}

std::optional<QString> WorkspaceCenterViewModel::selectedWorkspaceRootPath() const
{
    if (m_selectedSummary)
        return m_selectedSummary->rootPath;
    return m_selectedRoot;
}

QList<WorkspaceCenterSummary> WorkspaceCenterViewModel::displayedWorkspaceSummaries() const
{
    QList<WorkspaceCenterSummary> list;
    if (m_selectedSummary) {
        list.append(*m_selectedSummary);
        for (const WorkspaceCenterSummary& summary : m_summaries) {
            if (summary.rootPath != m_selectedSummary->rootPath)
                list.append(summary);
        }
    } else {
        for (const WorkspaceCenterSummary& summary : m_summaries) {
            if (!m_selectedRoot || summary.rootPath != *m_selectedRoot)
                list.append(summary);
        }
    }
    const QStringList pinnedList = pinnedRoots();
    const QSet<QString> pinned(pinnedList.cbegin(), pinnedList.cend());
    QHash<QString, int> recent;
    for (int i = 0; i < m_recentRoots.size(); ++i) {
        if (!recent.contains(m_recentRoots[i]))
            recent.insert(m_recentRoots[i], i);
    }
    const std::optional<QString> selected =
        m_selectedSummary ? std::optional<QString>(m_selectedSummary->rootPath) : std::nullopt;
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const WorkspaceCenterSummary& a, const WorkspaceCenterSummary& b) {
        if (selected) {
            if (a.rootPath == *selected && b.rootPath != *selected)
                return true;
            if (b.rootPath == *selected)
                return false;
        }
        const bool pa = pinned.contains(a.rootPath), pb = pinned.contains(b.rootPath);
        if (pa != pb)
            return pa;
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

int WorkspaceCenterViewModel::totalCount() const
{
    return int(displayedWorkspaceSummaries().size());
}

bool WorkspaceCenterViewModel::showsFooter() const
{
    return m_visibleCount < totalCount();
}

QString WorkspaceCenterViewModel::footerText() const
{
    const int total = totalCount();
    return QStringLiteral("Showing %1 of %2").arg(std::min(total, std::max(0, m_visibleCount))).arg(total);
}

bool WorkspaceCenterViewModel::showsEmptyState() const
{
    return totalCount() == 0 && !selectedWorkspaceRootPath();
}

bool WorkspaceCenterViewModel::showsSelectedFolderCard() const
{
    return m_selectedRoot.has_value() && !m_selectedSummary.has_value();
}

QString WorkspaceCenterViewModel::selectedFolderPath() const
{
    return m_selectedRoot.value_or(QString());
}

bool WorkspaceCenterViewModel::selectedFolderMenuOpen() const
{
    return m_selectedRoot && !m_selectedSummary && m_openMenuRoot == m_selectedRoot;
}

void WorkspaceCenterViewModel::showMoreWorkspaces()
{
    m_visibleCount = std::min(std::max(0, m_visibleCount) + Texts::kPageSize, totalCount());
    emit rowsChanged();
}

void WorkspaceCenterViewModel::showAllWorkspaces()
{
    m_visibleCount = totalCount();
    emit rowsChanged();
}

int WorkspaceCenterViewModel::visibleEnvironmentEntryCount(const QString& rootPath) const
{
    return std::max(0, m_visibleEnvironmentCounts.value(rootPath, Texts::kPageSize));
}

void WorkspaceCenterViewModel::showMoreEnvironmentEntries(const QString& rootPath, int total)
{
    m_visibleEnvironmentCounts.insert(rootPath,
                                      std::min(visibleEnvironmentEntryCount(rootPath) + Texts::kPageSize, total));
    emit rowsChanged();
}

void WorkspaceCenterViewModel::showAllEnvironmentEntries(const QString& rootPath, int total)
{
    m_visibleEnvironmentCounts.insert(rootPath, total);
    emit rowsChanged();
}

WorkspaceAgenticStatus WorkspaceCenterViewModel::agenticStatusFor(const QString& rootPath) const
{
    const auto found = m_statuses.constFind(rootPath);
    if (found != m_statuses.cend())
        return *found;
    return WorkspaceAgenticStatus::make(rootPath, m_grants, m_services.clock());
}

bool WorkspaceCenterViewModel::workspaceGuardAutoTabsEnabled(const WorkspaceCenterSummary& summary) const
{
    if (m_selectedSummary && m_selectedSummary->rootPath == summary.rootPath)
        return m_selectedSummary->guardAutoTabsEnabled;
    for (const WorkspaceCenterSummary& listed : m_summaries) {
        if (listed.rootPath == summary.rootPath)
            return listed.guardAutoTabsEnabled;
    }
    return summary.guardAutoTabsEnabled;
}

std::optional<WorkspaceCenterSummary> WorkspaceCenterViewModel::summaryFor(const QString& rootPath) const
{
    if (m_selectedSummary && m_selectedSummary->rootPath == rootPath)
        return m_selectedSummary;
    for (const WorkspaceCenterSummary& summary : m_summaries) {
        if (summary.rootPath == rootPath)
            return summary;
    }
    return std::nullopt;
}

QVariantMap WorkspaceCenterViewModel::consoleFor(const QString& rootPath) const
{
    const auto found = m_sessions.constFind(sessionKey(rootPath));
    if (found == m_sessions.cend())
        return {};
    const Session& s = *found;
    QString status = QStringLiteral("finished");
    if (s.isRunning)
        status = QStringLiteral("running");
    else if (s.exitCode != 0)
        status = QStringLiteral("failed");
    QVariantMap warning;
    if (const auto restore = workspaceResetRestoreWarning(s.output)) {
        warning = {{QStringLiteral("title"), restore->title},
                   {QStringLiteral("message"), restore->message},
                   {QStringLiteral("advice"), restore->advice}};
    }
    QString output = s.output;
    if (s.truncated)
        output.prepend(QStringLiteral("[Earlier output was cut to keep the console responsive.]\n"));
    return {{QStringLiteral("title"), s.title},
            {QStringLiteral("state"), status},
            {QStringLiteral("commandLine"), Texts::commandDisplayString(s.arguments)},
            {QStringLiteral("output"), output.isEmpty() ? QStringLiteral("Waiting for output...") : output},
            {QStringLiteral("isRunning"), s.isRunning},
            {QStringLiteral("statusText"), Texts::consoleStatusText(s.exitCode)},
            {QStringLiteral("input"), s.input},
            // While the program reads with echo off, what is typed is a secret: the field masks it.
            {QStringLiteral("masked"), s.isRunning && !s.echoEnabled},
            {QStringLiteral("restoreWarning"), warning}};
}

QVariantMap WorkspaceCenterViewModel::environmentCardFor(const WorkspaceCenterSummary& s) const
{
    const Texts::EnvironmentCard card =
        Texts::environmentCard(s.environmentPreview, visibleEnvironmentEntryCount(s.rootPath));
    QVariantList sections;
    for (const Texts::EnvironmentSection& section : card.sections) {
        QVariantList entries;
        for (const Texts::EnvironmentEntryRow& entry : section.entries)
            entries.append(QVariantMap{
                {QStringLiteral("id"), entry.id},
                {QStringLiteral("variableName"), entry.variableName},
                {QStringLiteral("itemLine"), entry.itemLine},
                {QStringLiteral("issueDetail"), entry.issueDetail},
                {QStringLiteral("stateLabel"), entry.stateLabel},
                {QStringLiteral("tone"), environmentToneName(entry.tone)},
                {QStringLiteral("environments"), entry.environments},
                {QStringLiteral("accessibleName"),
                 QStringList{entry.variableName, entry.stateLabel, entry.environments}.join(QStringLiteral(", "))}});
        sections.append(QVariantMap{
            {QStringLiteral("title"), section.title},
            {QStringLiteral("symbol"), section.symbol},
            {QStringLiteral("subtitle"), section.subtitle},
            {QStringLiteral("entries"), entries},
            {QStringLiteral("accessibleName"),
             section.subtitle.isEmpty() ? section.title : section.title + QLatin1Char(' ') + section.subtitle}});
    }
    return {
        {QStringLiteral("shown"), card.shown},
        {QStringLiteral("chip"), card.chip},
        {QStringLiteral("summaryLine"), card.summaryLine},
        {QStringLiteral("issues"), card.issues},
        {QStringLiteral("sections"), sections},
        {QStringLiteral("total"), card.total},
        {QStringLiteral("showsPaging"), card.showsPaging},
        {QStringLiteral("pagingText"), card.pagingText},
        {QStringLiteral("accessibleName"), card.accessibleName},
        {QStringLiteral("heading"), QStringLiteral("Effective environment")},
        {QStringLiteral("showMoreLabel"), QStringLiteral("Show more")},
        {QStringLiteral("showMoreAccessibleName"), QStringLiteral("Show 10 more environment entries")},
        {QStringLiteral("showAllLabel"), QStringLiteral("Show all")},
        {QStringLiteral("showAllAccessibleName"), QStringLiteral("Show all environment entries")},
    };
}

QVariantMap WorkspaceCenterViewModel::rowFor(const WorkspaceCenterSummary& s) const
{
    const bool expanded = m_expandedRoot == s.rootPath;
    const QStringList pinnedList = pinnedRoots();
    const bool pinned = pinnedList.contains(s.rootPath);
    const WorkspaceAgenticStatus agentic = agenticStatusFor(s.rootPath);
    const int health = s.healthState();
    const bool running = isWorkspaceCommandRunning(s.rootPath);
    QVariantList environments;
    environments.append(QVariantMap{{QStringLiteral("name"), QString()},
                                    {QStringLiteral("title"), Texts::kDefaultEnvironment},
                                    {QStringLiteral("isCurrent"), !s.activeEnvironment.has_value()}});
    for (const QString& name : s.availableEnvironments)
        environments.append(QVariantMap{{QStringLiteral("name"), name},
                                        {QStringLiteral("title"), name},
                                        {QStringLiteral("isCurrent"), s.activeEnvironment == name}});
    QVariantList bindings;
    for (const WorkspaceCenterSummary::EnvBinding& binding : s.envBindings)
        bindings.append(QVariantMap{{QStringLiteral("name"), binding.name},
                                    {QStringLiteral("warning"), binding.missingKestrowReferenceCount >= 1}});
    // The More actions, top to bottom: a title, a symbol, what it does, whether it waits for the
    // console to be idle.
    QVariantList more;
    const auto item = [&more](const QString& action, const QString& title, const QString& symbol, bool enabled,
                              bool destructive = false) {
        more.append(QVariantMap{{QStringLiteral("action"), action},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("symbol"), symbol},
                                {QStringLiteral("enabled"), enabled},
                                {QStringLiteral("destructive"), destructive}});
    };
    item(QStringLiteral("status"), Texts::kViewStatusTitle, QStringLiteral("list.bullet"), true);
    if (s.isSetupMissing)
        item(QStringLiteral("setup"), QStringLiteral("Setup"), QStringLiteral("checklist"), !running);
    else
        item(QStringLiteral("setup"), QStringLiteral("Update env files & agent rules"),
             QStringLiteral("arrow.triangle.2.circlepath"), !running);
    if (!s.isSetupMissing) {
        item(QStringLiteral("sync"), QStringLiteral("Sync secrets with vault"),
             QStringLiteral("arrow.triangle.2.circlepath.icloud"), !running);
        item(QStringLiteral("reset"), QStringLiteral("Reset setup"), QStringLiteral("clock.arrow.circlepath"),
             !running);
    }
    item(QStringLiteral("delete"), Texts::kDeleteTitle, QStringLiteral("trash"), !running, true);
    item(QStringLiteral("share"), QStringLiteral("Share Workspace Bundle"), QStringLiteral("square.and.arrow.up.fill"),
         true);
    item(QStringLiteral("pin"), pinned ? QStringLiteral("Unpin workspace") : QStringLiteral("Pin workspace"),
         pinned ? QStringLiteral("star.slash") : QStringLiteral("star.fill"), true);

    const bool showsFolderCard = !s.isWorkspaceFolderMissing || s.hasWorkspaceFolderScopedReference() ||
                                 (!s.envFiles.isEmpty() && s.totalReferenceCount() == 0);
    return {
        {QStringLiteral("rootPath"), s.rootPath},
        {QStringLiteral("name"), s.name},
        {QStringLiteral("folder"), s.folder},
        {QStringLiteral("healthState"), health},
        {QStringLiteral("healthSymbol"), healthSymbol(health)},
        {QStringLiteral("healthLabel"), s.healthLabel()},
        {QStringLiteral("detailLine"), Texts::rowDetailLine(s)},
        {QStringLiteral("accessibleValue"), Texts::rowAccessibleValue(s, expanded)},
        {QStringLiteral("isPinned"), pinned},
        {QStringLiteral("isExpanded"), expanded},
        {QStringLiteral("isProjectLinkMissing"), s.isProjectLinkMissing},
        {QStringLiteral("isSetupMissing"), s.isSetupMissing},
        {QStringLiteral("showsEnvironmentPicker"),
         !s.availableEnvironments.isEmpty() || s.activeEnvironment.has_value()},
        {QStringLiteral("environmentLabel"), s.activeEnvironment.value_or(Texts::kDefaultEnvironment)},
        {QStringLiteral("environments"), environments},
        {QStringLiteral("agentBadge"), agentic.activeGrantCount >= 1 ? agentic.summaryText() : QString()},
        {QStringLiteral("agentBadgeDetail"), agentic.detailText()},
        {QStringLiteral("openMenuOpen"), m_openMenuRoot == s.rootPath},
        {QStringLiteral("environmentMenuOpen"), m_environmentMenuRoot == s.rootPath},
        {QStringLiteral("moreMenuOpen"), m_moreMenuRoot == s.rootPath},
        {QStringLiteral("moreActions"), more},
        {QStringLiteral("linkError"), m_linkErrors.value(s.folder)},
        {QStringLiteral("autoGuard"), workspaceGuardAutoTabsEnabled(s)},
        {QStringLiteral("showsAutoGuard"), !s.isProjectLinkMissing && !s.isSetupMissing},
        {QStringLiteral("guidance"), s.attentionGuidance().value_or(QString())},
        {QStringLiteral("showsLinkedProjectCard"), !s.isProjectLinkMissing},
        {QStringLiteral("showsFolderCard"), showsFolderCard},
        {QStringLiteral("folderCardTitle"),
         s.isWorkspaceFolderMissing ? QStringLiteral("Missing Kestrow folder") : QStringLiteral("Kestrow folder")},
        {QStringLiteral("agentRulesValue"), Texts::agentRulesCardValue(s)},
        {QStringLiteral("grantsValue"), Texts::activeGrantsCardValue(agentic)},
        {QStringLiteral("grantsMuted"), agentic.grantDetails.isEmpty()},
        {QStringLiteral("envFilesValue"), Texts::managedEnvFilesCardValue(s)},
        {QStringLiteral("bindings"), bindings},
        {QStringLiteral("bindingsSummary"), s.statusSummary().envBindingsText},
        {QStringLiteral("environment"), environmentCardFor(s)},
        {QStringLiteral("console"), consoleFor(s.rootPath)},
    };
}

QVariantList WorkspaceCenterViewModel::rows() const
{
    QVariantList rows;
    const QList<WorkspaceCenterSummary> list = displayedWorkspaceSummaries();
    const int shown = std::min<int>(int(list.size()), std::max(0, m_visibleCount));
    for (int i = 0; i < shown; ++i)
        rows.append(rowFor(list[i]));
    return rows;
}

// ---- Menus and defaults -----------------------------------------------------------------------

void WorkspaceCenterViewModel::closeMenus()
{
    m_openMenuRoot.reset();
    m_environmentMenuRoot.reset();
    m_moreMenuRoot.reset();
}

void WorkspaceCenterViewModel::toggleExpansion(const QString& rootPath)
{
    if (m_expandedRoot == rootPath)
        m_expandedRoot.reset();
    else
        m_expandedRoot = rootPath;
    emit rowsChanged();
}

void WorkspaceCenterViewModel::presentOpenMenu(const QString& rootPath)
{
    closeMenus();
    m_terminalOptionsExpanded = m_agentToolsExpanded = m_copyLaunchCommandsExpanded = false;
    m_openMenuRoot = rootPath;
    emit menusChanged();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::presentEnvironmentMenu(const QString& rootPath)
{
    closeMenus();
    m_environmentMenuRoot = rootPath;
    emit rowsChanged();
}

void WorkspaceCenterViewModel::presentMoreMenu(const QString& rootPath)
{
    closeMenus();
    m_moreMenuRoot = rootPath;
    emit rowsChanged();
}

void WorkspaceCenterViewModel::dismissOpenMenu(const QString& rootPath)
{
    if (m_openMenuRoot != rootPath)
        return;
    m_openMenuRoot.reset();
    emit menusChanged();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::dismissEnvironmentMenu(const QString& rootPath)
{
    if (m_environmentMenuRoot != rootPath)
        return;
    m_environmentMenuRoot.reset();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::dismissMoreMenu(const QString& rootPath)
{
    if (m_moreMenuRoot != rootPath)
        return;
    m_moreMenuRoot.reset();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::setDefaultsMenuOpen(bool open)
{
    if (m_defaultsMenuOpen == open)
        return;
    m_defaultsMenuOpen = open;
    emit menusChanged();
}

void WorkspaceCenterViewModel::setTerminalOptionsExpanded(bool expanded)
{
    m_terminalOptionsExpanded = expanded;
    emit menusChanged();
}

void WorkspaceCenterViewModel::setAgentToolsExpanded(bool expanded)
{
    m_agentToolsExpanded = expanded;
    emit menusChanged();
}

void WorkspaceCenterViewModel::setCopyLaunchCommandsExpanded(bool expanded)
{
    m_copyLaunchCommandsExpanded = expanded;
    emit menusChanged();
}

QString WorkspaceCenterViewModel::defaultTerminal() const
{
    const QString raw = m_services.defaults ? m_services.defaults->stringValue(kPreferredTerminalKey) : QString();
    return Texts::storedDefaultTerminal(raw);
}

QString WorkspaceCenterViewModel::defaultAgentTool() const
{
    const QString raw = m_services.defaults ? m_services.defaults->stringValue(kPreferredAgentToolKey) : QString();
    return Texts::storedDefaultAgentTool(raw);
}

QVariantList WorkspaceCenterViewModel::terminalChoiceRows() const
{
    return choiceRows(Texts::terminalChoices(), defaultTerminal(), false);
}

QVariantList WorkspaceCenterViewModel::defaultTerminalChoiceRows() const
{
    QList<Texts::Choice> choices = Texts::terminalChoices();
    choices.removeLast(); // "Copy command only" is never a default
    return choiceRows(choices, defaultTerminal(), true);
}

QVariantList WorkspaceCenterViewModel::agentToolChoiceRows() const
{
    return choiceRows(Texts::agentToolChoices(), defaultAgentTool(), true);
}

QString WorkspaceCenterViewModel::defaultsAccessibleValue() const
{
    return QStringLiteral("Default terminal ") + Texts::terminalTitle(defaultTerminal()) +
           QStringLiteral(", default agent tool ") + Texts::agentToolTitle(defaultAgentTool());
}

QString WorkspaceCenterViewModel::openMenuAccessibleValue() const
{
    return Texts::terminalTitle(defaultTerminal()) + QStringLiteral(", ") + Texts::agentToolTitle(defaultAgentTool());
}

QString WorkspaceCenterViewModel::defaultAgentToolTitle() const
{
    return Texts::agentToolTitle(defaultAgentTool());
}

void WorkspaceCenterViewModel::setDefaultTerminal(const QString& raw)
{
    setDefaultsMenuOpen(false);
    if (m_services.defaults)
        m_services.defaults->setValue(kPreferredTerminalKey, raw);
    setStatus(QStringLiteral("Default terminal: ") + Texts::terminalTitle(raw) + QLatin1Char('.'));
    emit defaultsChanged();
}

void WorkspaceCenterViewModel::setDefaultAgentTool(const QString& raw)
{
    setDefaultsMenuOpen(false);
    if (m_services.defaults)
        m_services.defaults->setValue(kPreferredAgentToolKey, raw);
    setStatus(QStringLiteral("Default agent tool: ") + Texts::agentToolTitle(raw) + QLatin1Char('.'));
    emit defaultsChanged();
}

// ---- Launches ---------------------------------------------------------------------------------

void WorkspaceCenterViewModel::launch(LaunchRequest request, const std::optional<QString>& environmentName)
{
    m_openMenuRoot.reset();
    emit menusChanged();
    emit rowsChanged();
    if (!m_services.launch)
        return;
    QPointer<WorkspaceCenterViewModel> self(this);
    m_services.launch(request, [self, environmentName](const QString& status) {
        if (!self)
            return;
        self->setStatus(appendSelectedEnvironmentNote(status, environmentName));
    });
}

void WorkspaceCenterViewModel::launchTerminal(const QString& rootPath, const QString& terminal)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::terminal;
    request.rootPath = rootPath;
    request.terminal = terminal;
    request.guarded = summary && workspaceGuardAutoTabsEnabled(*summary);
    launch(request, summary ? std::optional<QString>(summary->activeEnvironment.value_or(Texts::kDefaultEnvironment))
                            : std::nullopt);
}

void WorkspaceCenterViewModel::launchAgentTool(const QString& rootPath, const QString& tool)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::agentTool;
    request.rootPath = rootPath;
    request.terminal = defaultTerminal();
    request.agentTool = tool;
    launch(request, summary ? std::optional<QString>(summary->activeEnvironment.value_or(Texts::kDefaultEnvironment))
                            : std::nullopt);
}

void WorkspaceCenterViewModel::copyLaunchCommand(const QString& rootPath, const QString& tool)
{
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::copyAgentToolCommand;
    request.rootPath = rootPath;
    request.terminal = defaultTerminal();
    request.agentTool = tool;
    launch(request, std::nullopt);
}

// ---- Environment, folders, pins, auto-guard ---------------------------------------------------

void WorkspaceCenterViewModel::activateEnvironment(const QString& rootPath, const QString& name)
{
    dismissEnvironmentMenu(rootPath);
    const std::optional<QString> chosen = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    setStatus(chosen ? QStringLiteral("Activating environment ") + name + QLatin1Char('.')
                     : QStringLiteral("Using the Default environment."));
    try {
        WorkspaceEnvironmentSelectionStore::setActiveEnvironment(m_services.environmentSelectionPath, rootPath, chosen);
    } catch (const std::exception& error) {
        setStatus(QStringLiteral("Could not change workspace environment: ") + errorText(error));
        return;
    }
    setStatus(chosen ? QStringLiteral("Environment ") + name + QStringLiteral(" activated.")
                     : QStringLiteral("Using the Default environment."));
    refresh(true);
}

WorkspaceCenterSummary::Context WorkspaceCenterViewModel::summaryContext() const
{
    const VaultInputs vault = m_vaultInputs.value_or(VaultInputs{});
    return {vault.folders, vault.index, m_services.environmentSelectionPath};
}

void WorkspaceCenterViewModel::createWorkspace()
{
    m_folderRequest = QString();
    emit folderRequested(QString());
}

void WorkspaceCenterViewModel::linkWorkspaceProject(const QString& rootPath)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    if (!summary)
        return;
    if (rootPath.startsWith(Texts::kVaultFolderScheme)) {
        m_folderRequest = summary->folder;
        emit folderRequested(summary->folder);
        return;
    }
    linkWorkspaceFolder(summary->folder, rootPath);
}

void WorkspaceCenterViewModel::folderChosen(const QUrl& folder)
{
    const std::optional<QString> request = std::exchange(m_folderRequest, std::nullopt);
    if (!request || folder.isEmpty())
        return;
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty())
        return;
    if (request->isEmpty())
        selectWorkspaceFolder(path);
    else
        linkWorkspaceFolder(*request, path);
}

void WorkspaceCenterViewModel::selectWorkspaceFolder(const QString& path)
{
    const QString root = standardized(path);
    m_selectedRoot = root;
    if (m_services.defaults)
        WorkspaceKnownRoots::remember(root, *m_services.defaults, m_services.knownRootsStore.get());
    const auto loaded = WorkspaceCenterSummary::load(root, summaryContext());
    m_selectedSummary = loaded ? std::optional<WorkspaceCenterSummary>(loaded->first) : std::nullopt;
    emit rowsChanged();
    refresh(true);
}

void WorkspaceCenterViewModel::selectWorkspaceRoot(const QString& rootPath)
{
    m_selectedRoot = standardized(rootPath);
    m_selectedSummary.reset();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::linkWorkspaceFolder(const QString& vaultFolder, const QString& path)
{
    const QString root = standardized(path);
    const auto loaded = WorkspaceCenterSummary::load(root, summaryContext());
    const QString leaf = Texts::workspaceFolderLeafName(vaultFolder);
    std::optional<QString> syncFolder;
    if (!loaded) {
        const QString chosenName = QFileInfo(root).fileName();
        if (chosenName.compare(leaf, Qt::CaseInsensitive) != 0) {
            const QString shown = chosenName.isEmpty() ? root : chosenName;
            m_linkErrors.insert(vaultFolder, QStringLiteral("Selected folder ") + shown +
                                                 QStringLiteral(" does not match imported workspace ") + leaf +
                                                 QStringLiteral(". Choose the local project folder named ") + leaf +
                                                 QLatin1Char('.'));
            setStatus(QStringLiteral("Choose the matching local project folder for ") + leaf + QLatin1Char('.'));
            emit rowsChanged();
            return;
        }
        syncFolder = vaultFolder;
    } else if (Texts::normalizeWorkspaceFolderPath(loaded->first.folder) !=
               Texts::normalizeWorkspaceFolderPath(vaultFolder)) {
        m_linkErrors.insert(vaultFolder, QStringLiteral("Selected folder is already linked to ") +
                                             loaded->first.folder + QStringLiteral(", not ") + vaultFolder +
                                             QLatin1Char('.'));
        setStatus(QStringLiteral("Choose the local project for ") + leaf + QLatin1Char('.'));
        emit rowsChanged();
        return;
    }
    m_linkErrors.remove(vaultFolder);
    m_selectedRoot = root;
    m_selectedSummary = loaded ? std::optional<WorkspaceCenterSummary>(loaded->first) : std::nullopt;
    if (m_services.defaults)
        WorkspaceKnownRoots::remember(root, *m_services.defaults, m_services.knownRootsStore.get());
    emit rowsChanged();
    emit workspaceSyncRequested(root, syncFolder.value_or(QString()));
    refresh(true);
}

void WorkspaceCenterViewModel::toggleWorkspacePin(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const QString current =
        m_services.defaults
            ? m_services.defaults->optionalString(WorkspaceKnownRoots::kPinnedRootsKey).value_or(QStringLiteral("[]"))
            : QStringLiteral("[]");
    if (WorkspaceRootList::decode(current).contains(rootPath)) {
        setPinnedRoots(WorkspaceRootList::remove(rootPath, current));
        setStatus(QStringLiteral("Unpinned workspace."));
    } else {
        setPinnedRoots(WorkspaceRootList::add(rootPath, current));
        setStatus(QStringLiteral("Pinned workspace."));
    }
    emit rowsChanged();
    refresh(false);
}

void WorkspaceCenterViewModel::shareWorkspaceBundle(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    if (!summary)
        return;
    if (const std::optional<QString> reason = summary->shareBlockReason()) {
        m_shareError = *reason;
        emit shareChanged();
        return;
    }
    QByteArray data;
    try {
        if (!m_services.exportWorkspaceFolder)
            throw Error(QStringLiteral("The vault is not available."));
        data = m_services.exportWorkspaceFolder(summary->folder);
    } catch (const std::exception& error) {
        m_shareError =
            QStringList{QStringLiteral("Could not prepare the encrypted workspace bundle for ") + summary->name +
                            QLatin1Char('.'),
                        errorText(error).trimmed(),
                        QStringLiteral("Open Kestrow and make sure the ") + summary->folder +
                            QStringLiteral(" workspace folder and its secrets are available, then retry Share "
                                           "Workspace Bundle."),
                        QStringLiteral("If the keyring asks to be unlocked, unlock Kestrow and allow access before "
                                       "retrying.")}
                .join(QLatin1Char('\n'));
        emit shareChanged();
        return;
    }
    if (m_shareSheet)
        m_shareSheet->deleteLater();
    // The bundle holds the folder's secrets: the sheet writes it only sealed under a password.
    auto* sheet = new transfer::ExportViewModel(std::move(data),
                                                QStringLiteral("kestrow-workspace-") +
                                                    workspaceBundleFileSlug(summary->name) + QStringLiteral("-secrets"),
                                                true, true, this);
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
    connect(sheet, &transfer::ExportViewModel::dismissed, this, [this, sheet] {
        if (m_shareSheet == sheet) {
            m_shareSheet = nullptr;
            emit shareChanged();
        }
        sheet->deleteLater();
    });
    m_shareSheet = sheet;
    setStatus(QStringLiteral("Prepared encrypted workspace bundle for ") + summary->name +
              QStringLiteral(". Contains the folder's secrets, encrypted."));
    emit shareChanged();
}

void WorkspaceCenterViewModel::clearShareError()
{
    if (m_shareError.isEmpty())
        return;
    m_shareError.clear();
    emit shareChanged();
}

void WorkspaceCenterViewModel::saveWorkspaceGuardAutoTabs(const QString& rootPath, bool enabled)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    const QString name = summary ? summary->name : QFileInfo(rootPath).fileName();
    try {
        const WorkspaceFile::Location location = WorkspaceFile::locate(rootPath, WorkspaceConfigFile::kRelativePath);
        if (location.lookup != WorkspaceFile::Lookup::found)
            throw Error(QStringLiteral("No readable .kestrow/workspace.json in ") + rootPath + QLatin1Char('.'));
        const WorkspaceFile::Contents contents = WorkspaceFile::read(location.resolvedPath);
        // Only the guard's own key changes; every other key of the file stays as written.
        QJsonObject config = WorkspaceConfigWriter::parse(contents.bytes);
        QJsonObject guard = config.value(QStringLiteral("guard")).toObject();
        guard.insert(QStringLiteral("autoTabs"), enabled);
        config.insert(QStringLiteral("guard"), guard);
        WorkspaceFile::replace(location.resolvedPath, WorkspaceConfigWriter::bytes(config), contents.mode);
    } catch (const std::exception& error) {
        setLoadError(actionFailureMessage(
            QStringLiteral("Could not save Auto-guard new tabs for ") + name + QLatin1Char('.'), errorText(error),
            QStringLiteral(
                "Fix .kestrow/workspace.json or file permissions, then retry the Auto-guard new tabs toggle.")));
        emit rowsChanged(); // the switch shows the stored value again
        return;
    }
    setStatus((enabled ? QStringLiteral("Auto-guard new tabs enabled for ")
                       : QStringLiteral("Auto-guard new tabs disabled for ")) +
              name + QLatin1Char('.'));
    setLoadError(std::nullopt);
    refresh(true);
}

// ---- More actions and deletion ----------------------------------------------------------------

void WorkspaceCenterViewModel::viewStatus(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    runWorkspaceCommand(Texts::kViewStatusTitle, rootPath, {QStringLiteral("status")});
}

void WorkspaceCenterViewModel::setUpWorkspace(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    const bool initial = !summary || summary->isSetupMissing;
    emit workspaceSetupRequested(rootPath, initial ? SetupMode::initWorkspace : SetupMode::update);
}

void WorkspaceCenterViewModel::syncWorkspace(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    emit workspaceSyncRequested(rootPath, QString());
}

void WorkspaceCenterViewModel::resetWorkspace(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    emit workspaceResetRequested(rootPath);
}

void WorkspaceCenterViewModel::requestDeletion(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    if (!summary)
        return;
    m_pendingDeletion = summary;
    m_deleteWarning.reset();
    m_deletePreviewId = QUuid::createUuid();
    // The dry run tells which env files reset cannot restore; the dialog shows that before the
    // user confirms.
    m_deletePreviewLoading = !summary->isSetupMissing && bool(m_services.runCaptured);
    emit deletionChanged();
    if (!m_deletePreviewLoading)
        return;
    QPointer<WorkspaceCenterViewModel> self(this);
    const QUuid id = m_deletePreviewId;
    m_services.runCaptured(rootPath, {QStringLiteral("reset"), QStringLiteral("--dry-run")},
                           [self, id](int, const QString& output) {
                               if (!self || self->m_deletePreviewId != id)
                                   return;
                               self->m_deletePreviewLoading = false;
                               self->m_deleteWarning = workspaceResetRestoreWarning(output);
                               emit self->deletionChanged();
                           });
}

QString WorkspaceCenterViewModel::deleteDialogMessage() const
{
    return m_pendingDeletion ? Texts::deleteMessage(*m_pendingDeletion) : QString();
}

QVariant WorkspaceCenterViewModel::deleteRestoreWarning() const
{
    if (!m_deleteWarning)
        return QVariantMap();
    return QVariantMap{{QStringLiteral("title"), m_deleteWarning->title},
                       {QStringLiteral("message"), m_deleteWarning->message},
                       {QStringLiteral("advice"), m_deleteWarning->advice}};
}

void WorkspaceCenterViewModel::cancelDeletion()
{
    if (!m_pendingDeletion)
        return;
    m_pendingDeletion.reset();
    m_deleteWarning.reset();
    m_deletePreviewLoading = false;
    m_deletePreviewId = QUuid();
    emit deletionChanged();
}

void WorkspaceCenterViewModel::confirmWorkspaceDeletion()
{
    if (!m_pendingDeletion)
        return;
    const WorkspaceCenterSummary summary = *m_pendingDeletion;
    cancelDeletion();
    if (summary.isSetupMissing) {
        removeDeletedWorkspace(summary.rootPath);
        return;
    }
    // The reset must not race an earlier command still changing the same files.
    QPointer<WorkspaceCenterViewModel> self(this);
    afterConsoleEnds(summary.rootPath, [self, root = summary.rootPath] {
        if (self)
            self->runWorkspaceCommand(Texts::kDeleteTitle, root, {QStringLiteral("reset"), QStringLiteral("--yes")});
    });
}

void WorkspaceCenterViewModel::removeDeletedWorkspace(const QString& rootPath)
{
    if (m_services.defaults) {
        WorkspaceKnownRoots::forget(rootPath, *m_services.defaults, m_services.knownRootsStore.get());
        setPinnedRoots(WorkspaceRootList::remove(
            rootPath,
            m_services.defaults->optionalString(WorkspaceKnownRoots::kPinnedRootsKey).value_or(QStringLiteral("[]"))));
    }
    m_summaries.erase(std::remove_if(m_summaries.begin(), m_summaries.end(),
                                     [&](const WorkspaceCenterSummary& s) { return s.rootPath == rootPath; }),
                      m_summaries.end());
    m_recentRoots.removeAll(rootPath);
    if (m_selectedRoot == rootPath)
        m_selectedRoot.reset();
    if (m_selectedSummary && m_selectedSummary->rootPath == rootPath)
        m_selectedSummary.reset();
    if (m_expandedRoot == rootPath)
        m_expandedRoot.reset();
    setStatus(QStringLiteral("Deleted workspace."));
    emit rowsChanged();
    refresh(true);
}

// ---- The console ------------------------------------------------------------------------------

bool WorkspaceCenterViewModel::isWorkspaceCommandRunning(const QString& rootPath) const
{
    const auto found = m_sessions.constFind(sessionKey(rootPath));
    return found != m_sessions.cend() && found->isRunning;
}

QString WorkspaceCenterViewModel::consoleOutput(const QString& rootPath) const
{
    return m_sessions.value(sessionKey(rootPath)).output;
}

void WorkspaceCenterViewModel::afterConsoleEnds(const QString& rootPath, std::function<void()> then)
{
    const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(sessionKey(rootPath));
    if (!handle || !handle->isRunning()) {
        then();
        return;
    }
    handle->terminate();
    auto* poll = new QTimer(this);
    poll->setInterval(50);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    connect(poll, &QTimer::timeout, this, [poll, handle, elapsed, then = std::move(then)] {
        if (handle->isRunning() && elapsed->elapsed() < kResetWaitMs)
            return;
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start();
}

void WorkspaceCenterViewModel::runWorkspaceCommand(const QString& title, const QString& rootPath,
                                                   const QStringList& arguments)
{
    const QString root = standardized(rootPath);
    const QString key = sessionKey(root);
    if (const std::shared_ptr<WorkspaceConsoleProcess> old = m_handles.take(key); old && old->isRunning())
        old->terminate();
    m_pendingOutput.remove(key);
    m_flushScheduled.remove(key);
    Session session;
    session.id = QUuid::createUuid();
    session.rootPath = root;
    session.title = title;
    session.arguments = arguments;
    m_sessions.insert(key, session);
    setStatus(QStringLiteral("Running ") + title + QLatin1Char('.'));
    const QUuid id = session.id;
    QPointer<WorkspaceCenterViewModel> self(this);
    try {
        if (!m_services.startCommand)
            throw Error(QStringLiteral("The workspace runner is not available."));
        std::unique_ptr<WorkspaceConsoleProcess> handle = m_services.startCommand(
            root, arguments,
            [self, key, id](const QString& chunk) {
                if (self)
                    self->appendOutput(key, chunk, id);
            },
            [self, key, id](int status) {
                if (self)
                    self->finishCommand(key, status, id);
            });
        // The exit may already have been handled when the run ended at once.
        if (m_sessions.contains(key) && m_sessions[key].id == id && m_sessions[key].isRunning)
            m_handles.insert(key, std::shared_ptr<WorkspaceConsoleProcess>(std::move(handle)));
    } catch (const std::exception& error) {
        if (m_sessions.contains(key)) {
            Session& failed = m_sessions[key];
            failed.isRunning = false;
            failed.exitCode = -1;
            failed.output = Texts::commandStartFailureMessage(errorText(error), arguments);
        }
        setStatus(QStringLiteral("Failed to start workspace command. See details for next steps."));
    }
    emit rowsChanged();
}

void WorkspaceCenterViewModel::appendOutput(const QString& key, const QString& chunk, const QUuid& id)
{
    const auto found = m_sessions.constFind(key);
    if (found == m_sessions.cend() || found->id != id)
        return;
    m_pendingOutput[key] += chunk;
    if (m_flushScheduled.value(key) == id)
        return;
    m_flushScheduled.insert(key, id);
    QTimer::singleShot(kFlushDelayMs, this, [this, key, id] {
        if (m_flushScheduled.value(key) == id)
            flushOutput(key, id);
    });
}

void WorkspaceCenterViewModel::flushOutput(const QString& key, const QUuid& id)
{
    m_flushScheduled.remove(key);
    auto found = m_sessions.find(key);
    if (found == m_sessions.end() || found->id != id)
        return;
    const QString pending = m_pendingOutput.take(key);
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(key))
        found->echoEnabled = handle->echoEnabled();
    if (pending.isEmpty()) {
        emit rowsChanged();
        return;
    }
    found->output += pending;
    // Only the newest part of a long run stays; the rest would only slow the screen down.
    if (found->output.size() > kConsoleOutputLimit) {
        found->output = found->output.right(kConsoleOutputLimit);
        found->truncated = true;
    }
    emit rowsChanged();
}

void WorkspaceCenterViewModel::finishCommand(const QString& key, int status, const QUuid& id)
{
    if (!m_sessions.contains(key) || m_sessions[key].id != id)
        return;
    flushOutput(key, id);
    if (!m_sessions.contains(key) || m_sessions[key].id != id)
        return;
    m_handles.remove(key);
    Session& session = m_sessions[key];
    session.isRunning = false;
    session.exitCode = status;
    session.echoEnabled = true;
    if (status != 0) {
        if (session.output.trimmed().isEmpty())
            session.output = Texts::commandExitFailureMessage(session.title, status, session.arguments);
        setStatus(session.title + QStringLiteral(" exited with ") + QString::number(status) +
                  QStringLiteral(". See details for next steps."));
    } else {
        setStatus(session.title + QStringLiteral(" finished."));
    }
    emit rowsChanged();
    if (status == 0 && session.title == Texts::kDeleteTitle &&
        session.arguments == QStringList{QStringLiteral("reset"), QStringLiteral("--yes")})
        removeDeletedWorkspace(session.rootPath);
    else
        refresh(true);
}

void WorkspaceCenterViewModel::setConsoleInput(const QString& rootPath, const QString& text)
{
    const auto found = m_sessions.find(sessionKey(rootPath));
    if (found != m_sessions.end())
        found->input = text;
}

void WorkspaceCenterViewModel::sendConsoleInput(const QString& rootPath)
{
    const QString key = sessionKey(rootPath);
    const auto found = m_sessions.find(key);
    const QString text = found != m_sessions.end() ? found->input.trimmed() : QString();
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(key))
        handle->sendLine(text);
    if (found != m_sessions.end())
        found->input.clear();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::stopConsole(const QString& rootPath)
{
    const QString key = sessionKey(rootPath);
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.take(key); handle && handle->isRunning())
        handle->terminate();
    m_pendingOutput.remove(key);
    m_flushScheduled.remove(key);
    const auto found = m_sessions.find(key);
    if (found != m_sessions.end()) {
        found->isRunning = false;
        found->exitCode = -1;
    }
    setStatus(QStringLiteral("Stopped workspace command."));
    emit rowsChanged();
}

void WorkspaceCenterViewModel::clearConsole(const QString& rootPath)
{
    const QString key = sessionKey(rootPath);
    m_pendingOutput.remove(key);
    m_flushScheduled.remove(key);
    m_sessions.remove(key);
    emit rowsChanged();
}

} // namespace kestrow
