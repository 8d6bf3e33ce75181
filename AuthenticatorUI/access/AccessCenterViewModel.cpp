/*
 * Loads access snapshots on a pool thread, applies them on the GUI thread, and carries out the
 * user's revocations, focus changes and dismissals. A showing, a timer tick or a request leads to
 * startRefresh; its result returns through finishRefresh to applySnapshot, which then has the
 * insight summary recomputed. m_refreshing keeps this to one refresh at a time. Changes are
 * announced through tell(), so code that alters a member must name the groups of the properties
 * that read it. Revocations act through the services and leave m_snapshot alone; the lists follow
 * when the next refresh is applied.
 */
#include "AuthenticatorUI/access/AccessCenterViewModel.h"

#include "activity/AccessCenterDisplay.h"
#include "core/CoreLogger.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace kestrow {

namespace {

// The last snapshot any screen of the process loaded, so a reopened section shows it at once.
// Read and written on the GUI thread only.
struct LastSnapshot {
    // Serves only to tell whose snapshot this is: it is compared, never dereferenced, and does not
    // keep the loader alive.
    const AccessCenterSnapshotLoader* loader = nullptr;
    AccessCenterRefreshSnapshot snapshot;
};
std::optional<LastSnapshot>& lastSnapshot()
{
    static std::optional<LastSnapshot> last;
    return last;
}

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString countText(qsizetype count, const char* one, const char* many)
{
    // The number is filled in first, and its digits cannot form a new place marker for the second
    // arg(). A count of 3 with "line" and "lines" gives "3 lines".
    return count == 1 ? QStringLiteral("1 %1").arg(QLatin1String(one))
                      : QStringLiteral("%1 %2").arg(count).arg(QLatin1String(many));
}

} // namespace

// Turns group bits into property names and hands them to the notifier. ContentGroup alone (4)
// becomes 132 once LayoutGroup (128) is added, so the content and the layout names are both
// checked.
void AccessCenterViewModel::tell(unsigned groups)
{
    // The arrangement depends on what there is to list as much as on the width.
    if (groups & (ContentGroup | InsightsGroup))
        groups |= LayoutGroup;
    // The names must match the Q_PROPERTY declarations exactly. A new property that can change
    // needs an entry here, in the group of the state it reads, or the view is not told about it;
    // CONSTANT ones need none.
    static const std::pair<Group, QByteArrayList> members[] = {
        {ActiveGroup, {"active"}},
        {RefreshingGroup, {"refreshing"}},
        {ContentGroup,
         {"loaded", "unreadableLinesText", "canRevokeAll", "findings", "activeGrants", "inactiveGrants",
          "inactiveGrantCount", "inactiveGrantsText", "inactiveGrantsToggle", "showInactiveGrants", "humanSessions",
          "moreActiveGrants", "moreInactiveGrants"}},
        {MessagesGroup, {"loadError", "insightLoadError", "warning"}},
        {InsightsGroup,
         {"includeHumanSessions", "insights", "humanActivity", "moreHumanActivity", "showsEmptyState", "focusBanner"}},
        {ActivitySheetGroup, {"activitySheet", "activitySheetOpen"}},
        {InsightListGroup, {"insightList", "insightListTitle", "insightListRows"}},
        {LayoutGroup, {"layoutWidth", "listLayout", "headerStacked"}},
    };
    QByteArrayList among;
    for (const auto& [group, names] : members)
        if (groups & group)
            among.append(names);
    m_notifier.notify(among);
}

AccessCenterViewModel::AccessCenterViewModel(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    m_timer.setInterval(kRefreshIntervalMs);
    // A coarse timer may be off by about 5 percent, some 250 ms of the 5000, which is harmless for
    // polling.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AccessCenterViewModel::timerTick);
    // An empty summary computed with the members' starting values, no human sessions and no focus,
    // gives the first recomputation something real to compare with.
    m_summary = AccessInsightSummary::compute({}, {}, {}, {}, false, std::nullopt, m_services.clock(), kTrendDays,
                                              m_services.zone);
    m_notifier.reset();
}

AccessCenterViewModel::~AccessCenterViewModel() = default;

void AccessCenterViewModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    tell(ActiveGroup);
    // Hiding stops only the timer. A refresh already running still finishes and is applied, and so
    // does a follow-up that was asked for.
    if (!active) {
        m_timer.stop();
        return;
    }
    // Read again at each showing and before any snapshot is applied, so the findings told below
    // are already filtered. The service is optional, and calling an empty std::function would
    // throw.
    if (m_services.loadDismissedFindingIDs)
        m_dismissed = decodeDismissedFindingIDs(m_services.loadDismissedFindingIDs());
    // Only a model that has loaded nothing takes over the shared snapshot, and only one from its
    // own loader; otherwise another source's grants would show here.
    if (const auto& last = lastSnapshot(); last && last->loader == m_services.loader.get() && !m_loaded)
        applySnapshot(last->snapshot);
    m_timer.start();
    // The remembered snapshot may be old, so a full refresh follows at once, or is queued if one
    // is running.
    refresh(true);
}

void AccessCenterViewModel::refresh(bool refreshVaultMetadata)
{
    if (m_refreshing) {
        // Once a waiting request has asked for the vault's items, later ones cannot take that
        // back: true followed by false stays true. An empty optional means that no follow-up is
        // wanted, which differs from one holding false.
        m_pendingVaultMetadata = refreshVaultMetadata || m_pendingVaultMetadata.value_or(false);
        return;
    }
    startRefresh(refreshVaultMetadata);
}

void AccessCenterViewModel::timerTick()
{
    // A tick during a refresh is dropped: the running one already reads what it would.
    if (!m_refreshing)
        startRefresh(false);
}

void AccessCenterViewModel::startRefresh(bool refreshVaultMetadata)
{
    // Set before the job is queued, so that a request arriving from now on waits instead of
    // starting a second job.
    m_refreshing = true;
    tell(RefreshingGroup);
    // Becomes null when the model is destroyed. The worker only carries it along; it is
    // dereferenced on the GUI thread alone.
    QPointer<AccessCenterViewModel> self(this);
    // The loader and the clock are captured by value, so the job reads no member of the model and
    // the loader lives until the job is done.
    QThreadPool::globalInstance()->start(
        [self, loader = m_services.loader, clock = m_services.clock, refreshVaultMetadata] {
            // The clock runs on the pool thread here and on the GUI thread elsewhere, so whatever
            // is bound to it must work from both.
            AccessCenterRefreshOutcome outcome = loader->loadOutcome(refreshVaultMetadata, clock());
            // Back on the GUI thread; a screen gone meanwhile still leaves its snapshot for the next.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, loader, outcome = std::move(outcome)] {
                    // Stored before the model is looked at, and only on success, so a failed
                    // refresh leaves the previous snapshot in place.
                    if (const auto* snapshot = std::get_if<AccessCenterRefreshSnapshot>(&outcome))
                        lastSnapshot() = LastSnapshot{loader.get(), *snapshot};
                    if (self)
                        self->finishRefresh(outcome);
                },
                Qt::QueuedConnection);
        });
}

void AccessCenterViewModel::finishRefresh(const AccessCenterRefreshOutcome& outcome)
{
    // Cleared first, because refresh() further down, or a slot of refreshFinished, would otherwise
    // only queue its request.
    m_refreshing = false;
    // On failure m_snapshot is untouched: the earlier lists stay on screen beside the message.
    if (const auto* message = std::get_if<QString>(&outcome))
        setMessages(*message, m_warning);
    else
        applySnapshot(std::get<AccessCenterRefreshSnapshot>(outcome));
    tell(RefreshingGroup);
    emit refreshFinished();
    if (m_pendingVaultMetadata) {
        // Copied and reset before the call. Left set, it would make every finished refresh start
        // another one.
        const bool flag = *m_pendingVaultMetadata;
        m_pendingVaultMetadata.reset();
        refresh(flag);
    }
}

void AccessCenterViewModel::applySnapshot(const AccessCenterRefreshSnapshot& snapshot)
{
    // The first load counts as a change even if it equals the empty default, since "loaded" itself
    // has to be told.
    const bool changed = !m_loaded || !(snapshot == m_snapshot);
    m_loaded = true;
    if (changed) {
        m_snapshot = snapshot;
        // The counts belong to the snapshot just replaced.
        m_commandCounts.clear();
        if (m_sheetGrant) {
            // The open sheet follows its grant; a grant gone from the store closes it.
            const bool present = std::any_of(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(),
                                             [this](const auto& grant) { return grant.id == *m_sheetGrant; });
            if (!present)
                m_sheetGrant.reset();
        }
        tell(ContentGroup | ActivitySheetGroup);
    }
    // A stored load error also enters here, so that a successful load clears it even when the
    // insight error is the same as before.
    if (m_insightLoadError != snapshot.insightLoadError || m_loadError) {
        m_insightLoadError = snapshot.insightLoadError;
        m_loadError.reset();
        tell(MessagesGroup);
    }
    // Runs for an unchanged snapshot too, because the summary depends on the clock as well: the
    // 14-day trend moves on by itself.
    recomputeInsightSummary();
}

void AccessCenterViewModel::recomputeInsightSummary()
{
    AccessInsightSummary summary = AccessInsightSummary::compute(
        m_snapshot.grants, m_snapshot.humanSessions, m_snapshot.auditRecords, m_snapshot.knownVaultItems,
        m_includeHumanSessions, m_focus, m_services.clock(), kTrendDays, m_services.zone);
    // An equal summary is not told, which spares the view from rebuilding its insights on each
    // tick.
    if (summary == m_summary)
        return;
    m_summary = std::move(summary);
    tell(InsightsGroup);
}

// Replaces both messages at once, so a caller that means to change only the load error passes
// m_warning back in.
void AccessCenterViewModel::setMessages(std::optional<QString> loadError, std::optional<QString> warning)
{
    if (loadError == m_loadError && warning == m_warning)
        return;
    m_loadError = std::move(loadError);
    m_warning = std::move(warning);
    tell(MessagesGroup);
}

QString AccessCenterViewModel::unreadableLinesText() const
{
    // Counts of 1 and 3 read "1 line of the command history and 3 lines of the file activity
    // history could not be read."
    QStringList parts;
    if (m_snapshot.unreadableCommandLineCount > 0)
        parts.append(countText(m_snapshot.unreadableCommandLineCount, "line of the command history",
                               "lines of the command history"));
    if (m_snapshot.unreadableFileActivityLineCount > 0)
        parts.append(countText(m_snapshot.unreadableFileActivityLineCount, "line of the file activity history",
                               "lines of the file activity history"));
    if (parts.isEmpty())
        return {};
    return parts.join(QStringLiteral(" and ")) + QStringLiteral(" could not be read.");
}

bool AccessCenterViewModel::canRevokeAll() const
{
    // Activity is judged at the moment of reading, not of loading. Direct sessions count on their
    // own, so the action stays available without any active grant.
    return !AccessCenterDisplay::activeGrants(m_snapshot.grants, m_services.clock()).isEmpty() ||
           !m_snapshot.humanSessions.isEmpty();
}

void AccessCenterViewModel::setIncludeHumanSessions(bool include)
{
    if (m_includeHumanSessions == include)
        return;
    m_includeHumanSessions = include;
    m_humanActivityLimit = kPageSize;
    recomputeInsightSummary();
    // Needed although the recomputation may have told InsightsGroup already: it stays silent when
    // the summary is equal, yet the switch itself has changed.
    tell(InsightsGroup | ContentGroup);
}

void AccessCenterViewModel::setShowInactiveGrants(bool show)
{
    if (m_showInactiveGrants == show)
        return;
    m_showInactiveGrants = show;
    m_inactiveGrantLimit = kPageSize;
    tell(ContentGroup);
}

// For limits whose lists belong to ContentGroup, going from 20 to 40 and so on. Human activity
// belongs to InsightsGroup and therefore has its own method below.
void AccessCenterViewModel::growLimit(int& limit)
{
    limit += kPageSize;
    tell(ContentGroup);
}

void AccessCenterViewModel::showMoreHumanActivity()
{
    m_humanActivityLimit += kPageSize;
    tell(InsightsGroup);
}

// --- Revocation ---------------------------------------------------------------------------------

BridgeAuditRecord AccessCenterViewModel::revocationRecord(const AgentJITGrant& grant, const QDateTime& now)
{
    // A folder without a normalised path is recorded as an empty string, not as an absent one,
    // because the QString branch converts to an optional that holds a value.
    return BridgeAuditRecord::revocation(grant.id,
                                         grant.folderScope.isRoot()
                                             ? std::optional<QString>(QStringLiteral("Root"))
                                             : grant.folderScope.normalizedPath().value_or(QString()),
                                         now);
}

// A returned message means that the revocation itself failed. A missing audit record only sets the
// warning and still counts as success, so callers go on to refresh.
std::optional<QString> AccessCenterViewModel::revokeOne(const QUuid& grantID)
{
    // One reading of the clock serves both the grant and its audit record, so their times agree.
    const QDateTime now = m_services.clock();
    AgentJITGrant revoked;
    try {
        revoked = m_services.revokeGrant(grantID, now);
    } catch (const std::exception& error) {
        return AccessCenterSnapshotLoader::messageOf(error);
    }
    try {
        m_services.recordAudit(revocationRecord(revoked, now));
    } catch (const std::exception& error) {
        // The grant stays revoked: taking access back matters more than its audit line.
        const QString message = AccessCenterSnapshotLoader::messageOf(error);
        // Both values go into a single arg() call, so a percent sign inside the error text is not
        // taken for a place marker.
        CoreLogger::shared().error(QStringLiteral("The revocation of grant %1 was not written to the audit log: %2")
                                       .arg(uuidText(grantID), message));
        m_warning = QStringLiteral("The grant was revoked, but its audit record could not be written: ") + message;
        tell(MessagesGroup);
    }
    return std::nullopt;
}

void AccessCenterViewModel::revokeGrant(const QString& grantID)
{
    // Text that is not a UUID becomes a null id and is passed on to the service like any other.
    if (const std::optional<QString> failure = revokeOne(QUuid::fromString(grantID))) {
        setMessages(*failure, m_warning);
        return;
    }
    refresh(false);
}

void AccessCenterViewModel::revokeAll()
{
    QStringList failures;
    // revokeOne does not alter m_snapshot. A grant that fails is noted with its agent and folder,
    // and the loop goes on to the next.
    for (const AgentJITGrant& grant : AccessCenterDisplay::activeGrants(m_snapshot.grants, m_services.clock())) {
        if (const std::optional<QString> failure = revokeOne(grant.id))
            failures.append(
                QStringLiteral("%1 (%2): %3").arg(grant.agentName, grant.folderScope.displayPath(), *failure));
    }
    for (const DirectCLISession& session : m_snapshot.humanSessions)
        m_services.endHumanSession(session.scope);
    if (!failures.isEmpty())
        setMessages(QStringLiteral("Some grants could not be revoked: ") + failures.join(QStringLiteral("; ")),
                    m_warning);
    refresh(false);
}

void AccessCenterViewModel::revokeHumanSession(const QString& identifier)
{
    for (const DirectCLISession& session : m_snapshot.humanSessions) {
        if (session.identifier() == identifier) {
            m_services.endHumanSession(session.scope);
            break;
        }
    }
    // Also done when no session matched: the row may be out of date, and the refresh brings the
    // list up to date.
    refresh(false);
}

// --- Focus and findings --------------------------------------------------------------------------

void AccessCenterViewModel::setFocus(std::optional<AccessInsightFocus> focus)
{
    m_focus = std::move(focus);
    // The old limits counted rows of differently filtered lists, so each starts at 20 again.
    m_activeGrantLimit = m_inactiveGrantLimit = m_humanActivityLimit = kPageSize;
    recomputeInsightSummary();
    // Told whatever the recomputation found, since it announces the insight properties alone and
    // the paging of the grant lists has changed.
    tell(ContentGroup);
}

void AccessCenterViewModel::toggleFolderFocus(const QString& key)
{
    for (const AccessInsightFolderBreakdown& row : m_summary.topFolders) {
        if (row.identity() == key) {
            const AccessInsightFocus focus = AccessInsightFocus::folder(row.scope);
            // Choosing the focused row again clears the focus. Returning at once matters: setFocus
            // may replace m_summary, and with it the list being walked and the row referred to. A
            // key that matches no row changes nothing.
            return setFocus(m_focus == focus ? std::nullopt : std::optional(focus));
        }
    }
}

void AccessCenterViewModel::toggleItemFocus(const QString& key)
{
    for (const AccessInsightItemBreakdown& row : m_summary.topItems) {
        if (row.identity() == key) {
            // m_focus holds one focus at a time, so choosing an item replaces a focused folder.
            const AccessInsightFocus focus = AccessInsightFocus::item(row.reference);
            return setFocus(m_focus == focus ? std::nullopt : std::optional(focus));
        }
    }
}

void AccessCenterViewModel::clearFocus()
{
    setFocus(std::nullopt);
}

QList<AgentCommandFinding> AccessCenterViewModel::visibleFindingsOf(const QList<AgentCommandFinding>& findings) const
{
    // Dismissals are applied as a list is read; m_snapshot keeps the findings as loaded.
    return AccessCenterDisplay::visibleFindings(findings, m_dismissed);
}

void AccessCenterViewModel::dismissAllFindings()
{
    QSet<QString> ids;
    for (const AgentCommandFinding& finding : m_snapshot.findings) {
        if (finding.severity != AgentCommandFindingSeverity::info)
            ids.insert(finding.id);
    }
    if (ids.isEmpty())
        return;
    // Added to the earlier ids, not put in their place; an id that is already there changes
    // nothing.
    m_dismissed.unite(ids);
    // The whole set is written, not just the new ids, because the stored text is a single array.
    // Without the service the dismissal lives in memory only.
    if (m_services.storeDismissedFindingIDs)
        m_services.storeDismissedFindingIDs(encodeDismissedFindingIDs(m_dismissed));
    tell(ContentGroup | InsightsGroup | ActivitySheetGroup);
}

QSet<QString> AccessCenterViewModel::decodeDismissedFindingIDs(const QString& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isArray())
        return {};
    QSet<QString> ids;
    for (const QJsonValue& value : document.array()) {
        // All or nothing: one entry that is not a string, as in ["a", 1], discards the whole list,
        // and text that does not parse gives an empty set too.
        if (!value.isString())
            return {};
        ids.insert(value.toString());
    }
    return ids;
}

QString AccessCenterViewModel::encodeDismissedFindingIDs(const QSet<QString>& ids)
{
    // A QSet has no dependable order; sorting makes equal sets give equal text, so b and a are
    // written as ["a","b"].
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
}

} // namespace kestrow
