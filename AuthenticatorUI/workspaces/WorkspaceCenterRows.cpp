// The list: the display order and paging, and each row's map with its details, environment card
// and console, every text made here.
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceRootList.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;

namespace {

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

} // namespace kestrow
