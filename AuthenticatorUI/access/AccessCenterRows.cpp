// The rows the Access Center's views lay out: every text and colour token, built from the state.
#include "AuthenticatorUI/access/AccessCenterViewModel.h"

#include "activity/AccessCenterDisplay.h"
#include "activity/AgentCommandHistoryQuery.h"
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentFileActivityQuery.h"
#include "activity/AgentSessionActivityExport.h"

#include <QUrl>

#include <algorithm>

namespace kestrow {

namespace {

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString severityColor(AgentCommandFindingSeverity severity)
{
    switch (severity) {
    case AgentCommandFindingSeverity::warning: return QStringLiteral("danger");
    case AgentCommandFindingSeverity::review: return QStringLiteral("warning");
    case AgentCommandFindingSeverity::info: break;
    }
    return QStringLiteral("textSecondary");
}

QString severityTitle(AgentCommandFindingSeverity severity)
{
    switch (severity) {
    case AgentCommandFindingSeverity::warning: return QStringLiteral("Warning");
    case AgentCommandFindingSeverity::review: return QStringLiteral("Review");
    case AgentCommandFindingSeverity::info: break;
    }
    return QStringLiteral("Info");
}

QString statusTitle(AgentJITGrantStatus status)
{
    switch (status) {
    case AgentJITGrantStatus::active: return QStringLiteral("Active");
    case AgentJITGrantStatus::expired: return QStringLiteral("Expired");
    case AgentJITGrantStatus::revoked: return QStringLiteral("Revoked");
    }
    return {};
}

QString statusColor(AgentJITGrantStatus status)
{
    switch (status) {
    case AgentJITGrantStatus::active: return QStringLiteral("success");
    case AgentJITGrantStatus::expired: return QStringLiteral("textSecondary");
    case AgentJITGrantStatus::revoked: return QStringLiteral("danger");
    }
    return {};
}

QString plural(qsizetype count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

QString commandText(const AgentCommandEvent& event)
{
    if (event.command && !event.command->isEmpty())
        return *event.command;
    QStringList parts;
    if (event.executable)
        parts.append(*event.executable);
    parts.append(event.arguments);
    return parts.join(QLatin1Char(' '));
}

} // namespace

QString AccessCenterViewModel::relative(const std::optional<QDateTime>& date, const QDateTime& now) const
{
    return AccessCenterDisplay::relativeTimeText(date, now, m_services.locale, m_services.zone);
}

QVariantMap AccessCenterViewModel::recordRow(const BridgeAuditRecord& record, const QDateTime& now) const
{
    const std::optional<QString> caller = AccessInsightSummary::callerName(record);
    return {
        {QStringLiteral("title"), AccessCenterDisplay::requestTypeTitle(record.command)},
        {QStringLiteral("item"), record.itemName.value_or(record.itemId)},
        {QStringLiteral("caller"), caller.value_or(QStringLiteral("Unknown caller"))},
        {QStringLiteral("agent"), AccessCenterDisplay::agentRuntimeLabel(record.agentRuntimeContext).value_or(QString())},
        {QStringLiteral("command"), record.fullCommand.value_or(QString())},
        {QStringLiteral("time"), relative(record.timestamp, now)},
    };
}

QVariantMap AccessCenterViewModel::insights() const
{
    const QDateTime now = m_services.clock();
    const AccessInsightSummary& s = m_summary;
    const int peak = s.dailyCounts.isEmpty() ? 0 : *std::max_element(s.dailyCounts.cbegin(), s.dailyCounts.cend());
    QVariantList daily;
    QStringList dailyTexts;
    for (int count : s.dailyCounts) {
        daily.append(QVariantMap{{QStringLiteral("count"), count},
                                 {QStringLiteral("fraction"), peak > 0 ? double(count) / peak : 0.0}});
        dailyTexts.append(QString::number(count));
    }
    QVariantList folders;
    for (const AccessInsightFolderBreakdown& row : s.topFolders) {
        const bool focused = s.focus && s.focus->folderScope() && *s.focus->folderScope() == row.scope;
        folders.append(QVariantMap{
            {QStringLiteral("key"), row.identity()},
            {QStringLiteral("title"), row.displayName()},
            {QStringLiteral("detail"), QStringLiteral("%1 active, %2 items").arg(row.activeGrantCount).arg(row.itemCount)},
            {QStringLiteral("count"), row.eventCount},
            {QStringLiteral("label"), QStringLiteral("View folder insights for ") + row.displayName()},
            {QStringLiteral("focused"), focused},
        });
    }
    QVariantList items;
    for (const AccessInsightItemBreakdown& row : s.topItems) {
        const bool focused = s.focus && s.focus->itemReference()
            && s.focus->itemReference()->id.compare(row.reference.id, Qt::CaseInsensitive) == 0;
        items.append(QVariantMap{
            {QStringLiteral("key"), row.identity()},
            {QStringLiteral("title"), row.reference.name},
            {QStringLiteral("detail"), row.reference.folderPath.value_or(QStringLiteral("Root"))},
            {QStringLiteral("count"), row.eventCount},
            {QStringLiteral("label"), QStringLiteral("View vault item insights for ") + row.reference.name},
            {QStringLiteral("focused"), focused},
        });
    }
    QVariantList recent;
    for (const BridgeAuditRecord& record : s.recentRecords)
        recent.append(recordRow(record, now));
    QString focusTitle;
    if (s.focus && s.focus->folderScope())
        focusTitle = QStringLiteral("Folder: ") + s.focus->folderScope()->displayPath();
    else if (s.focus)
        focusTitle = QStringLiteral("Item: ") + s.focus->itemReference()->name;
    const auto metric = [](const char* label, const QString& value) {
        return QVariantMap{{QStringLiteral("label"), QString::fromLatin1(label)}, {QStringLiteral("value"), value}};
    };
    const QVariantList metrics{
        metric("Active grants", QString::number(s.activeGrantCount)),
        metric("Active CLI sessions", QString::number(s.activeDirectCLISessionCount)),
        metric("30-day CLI activity", QString::number(s.directCLIActivityCountLast30Days)),
        metric("Items accessed", QString::number(s.requestedItemCount)),
        metric("Last activity", relative(s.lastUsedAt, now)),
        metric("30-day events", QString::number(s.totalLast30Days)),
        metric("Top caller", s.topCallerName.value_or(QStringLiteral("Unknown"))),
    };
    return {
        {QStringLiteral("metrics"), metrics},
        {QStringLiteral("daily"), daily},
        {QStringLiteral("dailyText"), QStringLiteral("Accesses per day over the last %1 days, today last: %2")
                                          .arg(s.dailyCounts.size())
                                          .arg(dailyTexts.join(QStringLiteral(", ")))},
        {QStringLiteral("folders"), folders},
        {QStringLiteral("items"), items},
        {QStringLiteral("recent"), recent},
        {QStringLiteral("focusTitle"), focusTitle},
        {QStringLiteral("hasFocus"), s.focus.has_value()},
    };
}

QVariantList AccessCenterViewModel::findings() const
{
    QVariantList rows;
    for (const AgentCommandFinding& finding : visibleFindingsOf(m_snapshot.findings)) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), finding.id},
            {QStringLiteral("severity"), severityTitle(finding.severity)},
            {QStringLiteral("color"), severityColor(finding.severity)},
            {QStringLiteral("title"), finding.title},
            {QStringLiteral("detail"), finding.detail},
            {QStringLiteral("action"), finding.recommendedAction},
            {QStringLiteral("grantID"), finding.agentJITGrantID ? uuidText(*finding.agentJITGrantID) : QString()},
        });
    }
    return rows;
}

QVariantMap AccessCenterViewModel::grantRow(const AgentJITGrant& grant, const QDateTime& now) const
{
    const AgentJITGrantStatus status = grant.status(now);
    QStringList capabilities;
    for (AgentJITCapability capability : {AgentJITCapability::exec, AgentJITCapability::list}) {
        if (grant.capabilities.contains(capability))
            capabilities.append(rawValue(capability));
    }
    QStringList items;
    for (const AgentJITGrantItemReference& item : grant.requestedItems)
        items.append(item.name);
    // A grant's command count walks the whole history: counted once per loaded snapshot.
    auto counted = m_commandCounts.constFind(grant.id);
    if (counted == m_commandCounts.cend())
        counted = m_commandCounts.insert(grant.id, AgentCommandHistoryQuery::eventsForGrant(grant, m_snapshot.commandEvents).size());
    const qsizetype commands = *counted;
    const qsizetype findings = visibleFindingsOf(m_snapshot.findingsByGrantID.value(grant.id)).size();
    const QString agent = AccessCenterDisplay::agentRuntimeLabel(grant.agentRuntimeContext).value_or(grant.agentName);
    return {
        {QStringLiteral("id"), uuidText(grant.id)},
        {QStringLiteral("agent"), agent},
        {QStringLiteral("status"), statusTitle(status)},
        {QStringLiteral("statusColor"), statusColor(status)},
        {QStringLiteral("scope"), grant.folderScope.displayPath()},
        {QStringLiteral("capabilities"), capabilities.join(QStringLiteral(", "))},
        {QStringLiteral("items"), items.isEmpty() ? QStringLiteral("Any item in scope") : items.join(QStringLiteral(", "))},
        {QStringLiteral("terminal"), grant.callerFingerprint.sessionScope.value_or(QString())},
        {QStringLiteral("created"), relative(grant.createdAt, now)},
        {QStringLiteral("expires"), status == AgentJITGrantStatus::active
                                        ? QStringLiteral("Expires ") + relative(grant.expiresAt, now)
                                        : QStringLiteral("Ended ") + relative(grant.revokedAt.value_or(grant.expiresAt), now)},
        {QStringLiteral("lastUsed"), QStringLiteral("Last used ") + relative(grant.lastUsedAt, now)},
        {QStringLiteral("activity"), QStringLiteral("%1 · %2").arg(plural(commands, "command", "commands"),
                                                                 plural(findings, "finding", "findings"))},
        {QStringLiteral("findingCount"), findings},
        {QStringLiteral("canRevoke"), status == AgentJITGrantStatus::active},
        {QStringLiteral("preview"),
         QStringList{agent + QStringLiteral(" · ") + statusTitle(status),
                     QStringLiteral("Scope: ") + grant.folderScope.displayPath(),
                     QStringLiteral("Can: ") + capabilities.join(QStringLiteral(", ")),
                     QStringLiteral("Items: ") + (items.isEmpty() ? QStringLiteral("any in scope") : items.join(QStringLiteral(", "))),
                     QStringLiteral("Terminal: ") + grant.callerFingerprint.sessionScope.value_or(QStringLiteral("unknown")),
                     QStringLiteral("Folder: ") + grant.callerFingerprint.workingDirectory.value_or(QStringLiteral("unknown")),
                     QStringLiteral("Created: ") + m_services.locale.toString(grant.createdAt.toTimeZone(m_services.zone), QLocale::ShortFormat),
                     QStringLiteral("Expires: ") + m_services.locale.toString(grant.expiresAt.toTimeZone(m_services.zone), QLocale::ShortFormat),
                     QStringLiteral("Approved by: ") + grant.approvedBy}
             .join(QLatin1Char('\n'))},
    };
}

namespace {

bool grantMatchesFocus(const AgentJITGrant& grant, const std::optional<AccessInsightFocus>& focus)
{
    if (!focus)
        return true;
    if (const AgentJITGrantItemReference* item = focus->itemReference()) {
        return std::any_of(grant.requestedItems.cbegin(), grant.requestedItems.cend(),
                           [item](const auto& r) { return r.id.compare(item->id, Qt::CaseInsensitive) == 0; });
    }
    return grant.folderScope == *focus->folderScope();
}

} // namespace

QVariantList AccessCenterViewModel::activeGrantRows() const
{
    const QDateTime now = m_services.clock();
    QVariantList rows;
    for (const AgentJITGrant& grant : AccessCenterDisplay::sortedGrants(m_snapshot.grants, now)) {
        if (grant.status(now) == AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus)
            && rows.size() < m_activeGrantLimit)
            rows.append(grantRow(grant, now));
    }
    return rows;
}

bool AccessCenterViewModel::showsEmptyState() const
{
    const bool noGrants = std::none_of(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(),
                                       [this](const auto& grant) { return grantMatchesFocus(grant, m_focus); });
    const bool noSessions = !m_includeHumanSessions || m_snapshot.humanSessions.isEmpty();
    return noGrants && noSessions && m_summary.humanActivityRecords.isEmpty();
}

QString AccessCenterViewModel::focusBanner() const
{
    if (!m_summary.focus)
        return {};
    const AccessInsightFocus& focus = *m_summary.focus;
    return QStringLiteral("Showing focused grants for ")
        + (focus.itemReference() ? focus.itemReference()->name : focus.folderScope()->displayPath());
}

bool AccessCenterViewModel::moreActiveGrants() const
{
    const QDateTime now = m_services.clock();
    return std::count_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(), [&](const auto& grant) {
               return grant.status(now) == AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus);
           }) > m_activeGrantLimit;
}

bool AccessCenterViewModel::moreInactiveGrants() const
{
    return m_showInactiveGrants && inactiveGrantCount() > m_inactiveGrantLimit;
}

int AccessCenterViewModel::inactiveGrantCount() const
{
    const QDateTime now = m_services.clock();
    return static_cast<int>(std::count_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(), [&](const auto& grant) {
        return grant.status(now) != AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus);
    }));
}

QVariantList AccessCenterViewModel::inactiveGrantRows() const
{
    if (!m_showInactiveGrants)
        return {};
    const QDateTime now = m_services.clock();
    QVariantList rows;
    for (const AgentJITGrant& grant : AccessCenterDisplay::sortedGrants(m_snapshot.grants, now)) {
        if (grant.status(now) != AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus)
            && rows.size() < m_inactiveGrantLimit)
            rows.append(grantRow(grant, now));
    }
    return rows;
}

QVariantList AccessCenterViewModel::humanSessionRows() const
{
    // Shown while "Include direct CLI sessions" is on; "Revoke all" ends them either way.
    if (!m_includeHumanSessions)
        return {};
    const QDateTime now = m_services.clock();
    QList<DirectCLISession> sessions = m_snapshot.humanSessions;
    std::sort(sessions.begin(), sessions.end(), &AccessCenterDisplay::humanSessionSortsBefore);
    QVariantList rows;
    for (const DirectCLISession& session : sessions) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), session.identifier()},
            {QStringLiteral("title"), session.scope ? *session.scope : QStringLiteral("Any terminal")},
            {QStringLiteral("directory"), session.workingDirectory.value_or(QString())},
            {QStringLiteral("expires"), QStringLiteral("Expires ") + relative(session.expiresAt, now)},
            {QStringLiteral("preview"),
             QStringList{QStringLiteral("Direct CLI session"),
                         QStringLiteral("Terminal: ") + session.scope.value_or(QStringLiteral("any terminal")),
                         QStringLiteral("Folder: ") + session.workingDirectory.value_or(QStringLiteral("unknown")),
                         QStringLiteral("Expires: ") + m_services.locale.toString(session.expiresAt.toTimeZone(m_services.zone), QLocale::ShortFormat)}
                 .join(QLatin1Char('\n'))},
        });
    }
    return rows;
}

QVariantList AccessCenterViewModel::humanActivityRows() const
{
    const QDateTime now = m_services.clock();
    QVariantList rows;
    for (const BridgeAuditRecord& record : m_summary.humanActivityRecords.mid(0, m_humanActivityLimit))
        rows.append(recordRow(record, now));
    return rows;
}

// --- The "View all" sheet -----------------------------------------------------------------------

void AccessCenterViewModel::setInsightList(const QString& list)
{
    if (list != QLatin1String("folders") && list != QLatin1String("items") && !list.isEmpty())
        return;
    // The sheet keeps the rows of the moment it opened; later refreshes do not move them.
    m_insightList = list;
    m_insightListRows = list.isEmpty() ? QVariantList() : insights().value(list).toList();
    emit insightListChanged();
}

QString AccessCenterViewModel::insightListTitle() const
{
    if (m_insightList == QLatin1String("folders"))
        return QStringLiteral("All folder insights");
    if (m_insightList == QLatin1String("items"))
        return QStringLiteral("All vault item insights");
    return {};
}

void AccessCenterViewModel::chooseFromInsightList(const QString& key)
{
    const QString list = m_insightList;
    setInsightList(QString());
    if (list == QLatin1String("folders"))
        toggleFolderFocus(key);
    else if (list == QLatin1String("items"))
        toggleItemFocus(key);
}

// --- The activity sheet -------------------------------------------------------------------------

void AccessCenterViewModel::openActivity(const QString& grantID)
{
    m_sheetGrant = QUuid::fromString(grantID);
    m_sheetView = QStringLiteral("commands");
    m_commandFilter = QStringLiteral("all");
    m_expandedCommands.clear();
    m_commandLimit = kPageSize;
    emit activitySheetChanged();
}

void AccessCenterViewModel::closeActivity()
{
    m_sheetGrant.reset();
    emit activitySheetChanged();
}

void AccessCenterViewModel::setActivityView(const QString& view)
{
    if (view != QLatin1String("commands") && view != QLatin1String("files"))
        return;
    m_sheetView = view;
    emit activitySheetChanged();
}

void AccessCenterViewModel::setCommandFilter(const QString& filter)
{
    if (filter != QLatin1String("all") && filter != QLatin1String("flagged"))
        return;
    m_commandFilter = filter;
    m_commandLimit = kPageSize;
    emit activitySheetChanged();
}

void AccessCenterViewModel::toggleCommandExpanded(const QString& eventID)
{
    const QUuid id = QUuid::fromString(eventID);
    if (!m_expandedCommands.remove(id))
        m_expandedCommands.insert(id);
    emit activitySheetChanged();
}

void AccessCenterViewModel::showMoreCommands()
{
    m_commandLimit += kPageSize;
    emit activitySheetChanged();
}

QVariantMap AccessCenterViewModel::activitySheet() const
{
    // Closed, the sheet still has every key, empty, so its view binds to something.
    const QVariantMap closed{
        {QStringLiteral("grant"), QVariantMap{{QStringLiteral("agent"), QString()}, {QStringLiteral("scope"), QString()},
                                             {QStringLiteral("status"), QString()}}},
        {QStringLiteral("view"), m_sheetView},
        {QStringLiteral("filter"), m_commandFilter},
        {QStringLiteral("commands"), QVariantList()},
        {QStringLiteral("commandCount"), 0},
        {QStringLiteral("flaggedCount"), 0},
        {QStringLiteral("moreCommands"), false},
        {QStringLiteral("files"), QVariantList()},
        {QStringLiteral("emptyCommands"), QString()},
        {QStringLiteral("emptyFiles"), QString()},
    };
    if (!m_sheetGrant)
        return closed;
    const auto found = std::find_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(),
                                    [this](const auto& grant) { return grant.id == *m_sheetGrant; });
    if (found == m_snapshot.grants.cend())
        return closed;
    const AgentJITGrant& grant = *found;
    const QDateTime now = m_services.clock();
    const QList<AgentCommandFinding> grantFindings = visibleFindingsOf(m_snapshot.findingsByGrantID.value(grant.id));

    QList<AgentCommandEvent> commands = AgentCommandHistoryQuery::eventsForGrant(grant, m_snapshot.commandEvents);
    std::stable_sort(commands.begin(), commands.end(),
                     [](const auto& a, const auto& b) { return a.recordedAt > b.recordedAt; });
    QVariantList commandRows;
    int flaggedCount = 0;
    for (const AgentCommandEvent& event : commands) {
        const AgentCommandFinding* worst = nullptr;
        for (const AgentCommandFinding& finding : grantFindings) {
            if (finding.evidenceEventIDs.contains(event.id) && (!worst || finding.severity > worst->severity))
                worst = &finding;
        }
        if (worst)
            ++flaggedCount;
        if ((m_commandFilter == QLatin1String("flagged") && !worst) || commandRows.size() >= m_commandLimit)
            continue;
        commandRows.append(QVariantMap{
            {QStringLiteral("id"), uuidText(event.id)},
            {QStringLiteral("command"), commandText(event)},
            {QStringLiteral("time"), relative(event.recordedAt, now)},
            {QStringLiteral("source"), event.captureSource == AgentCommandCaptureSource::hook ? QStringLiteral("Hook")
                                                                                             : QStringLiteral("Process")},
            {QStringLiteral("directory"), event.workingDirectory.value_or(QString())},
            {QStringLiteral("exit"), event.exitStatus ? QStringLiteral("Exit %1").arg(*event.exitStatus) : QString()},
            {QStringLiteral("flagged"), worst != nullptr},
            {QStringLiteral("badge"), worst ? severityTitle(worst->severity) : QString()},
            {QStringLiteral("badgeColor"), worst ? severityColor(worst->severity) : QString()},
            {QStringLiteral("finding"), worst ? worst->title : QString()},
            {QStringLiteral("expanded"), m_expandedCommands.contains(event.id)},
            {QStringLiteral("preview"),
             QStringList{commandText(event),
                         QStringLiteral("Folder: ") + event.workingDirectory.value_or(QStringLiteral("unknown")),
                         QStringLiteral("Terminal: ") + event.terminalSessionScope.value_or(QStringLiteral("unknown")),
                         QStringLiteral("Recorded: ") + m_services.locale.toString(event.recordedAt.toTimeZone(m_services.zone), QLocale::ShortFormat)}
                 .join(QLatin1Char('\n'))},
        });
    }
    const int shownOfFilter = m_commandFilter == QLatin1String("flagged") ? flaggedCount : int(commands.size());

    QList<AgentFileActivityEvent> files = AgentFileActivityQuery::eventsForGrant(grant, m_snapshot.fileActivityEvents);
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.recordedAt > b.recordedAt; });
    QVariantList fileRows;
    for (const AgentFileActivityEvent& event : files) {
        fileRows.append(QVariantMap{
            {QStringLiteral("path"), event.workspaceRelativePath.value_or(event.path)},
            {QStringLiteral("action"), rawValue(event.action)},
            {QStringLiteral("status"), rawValue(event.status)},
            {QStringLiteral("time"), relative(event.recordedAt, now)},
        });
    }
    return {
        {QStringLiteral("grant"), grantRow(grant, now)},
        {QStringLiteral("view"), m_sheetView},
        {QStringLiteral("filter"), m_commandFilter},
        {QStringLiteral("commands"), commandRows},
        {QStringLiteral("commandCount"), commands.size()},
        {QStringLiteral("flaggedCount"), flaggedCount},
        {QStringLiteral("moreCommands"), shownOfFilter > commandRows.size()},
        {QStringLiteral("files"), fileRows},
        {QStringLiteral("emptyCommands"), m_commandFilter == QLatin1String("flagged")
                                              ? QStringLiteral("No flagged commands.")
                                              : QStringLiteral("No commands recorded for this grant.")},
        {QStringLiteral("emptyFiles"), QStringLiteral("No file activity recorded for this grant.")},
    };
}

QString AccessCenterViewModel::suggestedExportName() const
{
    return m_sheetGrant ? QStringLiteral("Kestrow-agent-activity-%1.json").arg(uuidText(*m_sheetGrant)) : QString();
}

void AccessCenterViewModel::exportActivity(const QUrl& file)
{
    if (!m_sheetGrant)
        return;
    const auto found = std::find_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(),
                                    [this](const auto& grant) { return grant.id == *m_sheetGrant; });
    if (found == m_snapshot.grants.cend())
        return;
    if (!file.isLocalFile())
        return;
    const QString path = file.toLocalFile();
    const AgentSessionActivityExport activity = AgentSessionActivityExport::build(
        AgentCommandHistoryQuery::eventsForGrant(*found, m_snapshot.commandEvents),
        AgentFileActivityQuery::eventsForGrant(*found, m_snapshot.fileActivityEvents),
        m_snapshot.findingsByGrantID.value(found->id));
    try {
        m_services.writeExport(path, AgentCommandHistoryStore::exportBytes(activity.toJson()));
    } catch (const std::exception& error) {
        setMessages(AccessCenterSnapshotLoader::messageOf(error), m_warning);
    }
}

} // namespace kestrow
