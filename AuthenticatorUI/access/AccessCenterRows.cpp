// The rows the Access Center's views lay out: every text and colour token, built from the state.
#include "AuthenticatorUI/access/AccessCenterViewModel.h"

#include "AuthenticatorUI/access/AccessCenterTexts.h"
#include "activity/AccessCenterDisplay.h"
#include "activity/AgentCommandFindingSummary.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/design/RelativeTime.h"
#include "core/FolderPath.h"
#include "activity/AgentCommandHistoryQuery.h"
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentFileActivityQuery.h"
#include "activity/AgentSessionActivityExport.h"

#include <QUrl>

#include <algorithm>

namespace kestrow {

namespace {

// Uppercase without braces is the id form handed to the views and used in the export name.
// QUuid::toString gives lowercase, hence the toUpper. The ids come back as strings to openActivity
// and toggleCommandExpanded, where QUuid::fromString reads them in either case.
QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// One line of a grant or session card. The colour is a token name for the view to resolve, not a
// colour value, and callers pass one just where the line reports a state, such as terminal
// liveness.
QVariantMap line(const QString& text, const QString& color = QStringLiteral("textSecondary"))
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("color"), color}};
}

// The review and warning findings among these, and the badge colour they give.
qsizetype flagCount(const QList<AgentCommandFinding>& findings)
{
    // Counting whatever is not info means that a severity added to the enum later would count as a
    // flag without a change here.
    return std::count_if(findings.cbegin(), findings.cend(),
                         [](const auto& f) { return f.severity != AgentCommandFindingSeverity::info; });
}

// Info findings get a badge too, although flagCount leaves them out, so a command can carry badges
// and still not be flagged. The badges keep the order of the findings given.
QVariantList badges(const QList<AgentCommandFinding>& findings)
{
    QVariantList rows;
    for (const AgentCommandFinding& finding : findings) {
        rows.append(QVariantMap{{QStringLiteral("text"), AccessCenterTexts::findingBadgeText(finding)},
                                {QStringLiteral("color"), AccessCenterTexts::severityColor(finding.severity)},
                                {QStringLiteral("symbol"), AccessCenterTexts::severitySymbol(finding.severity)},
                                {QStringLiteral("detail"), finding.detail}});
    }
    return rows;
}

} // namespace

// The caller passes the time in, so that rows built together are measured against one instant and
// cannot disagree by a tick of the clock. A missing date reads "Never".
QString AccessCenterViewModel::relative(const std::optional<QDateTime>& date, const QDateTime& now) const
{
    return date ? design::relativeTimeText(*date, now, m_services.locale) : QStringLiteral("Never");
}

// Serves two layouts from one map: the recent list in insights and the direct CLI cards from
// humanActivityRows. Keys with no value hold an empty string or a fallback text, so a view can
// bind to them without checking that they exist.
QVariantMap AccessCenterViewModel::recordRow(const BridgeAuditRecord& record, const QDateTime& now) const
{
    const std::optional<QString> caller = AccessInsightSummary::callerName(record);
    // The item's name is optional in a record; its id stands in, here and under the "item" key, so
    // the row still says what was requested.
    const QString request = AccessCenterDisplay::requestTypeTitle(record.command) + QStringLiteral(" - ") +
                            record.itemName.value_or(record.itemId);
    const std::optional<QString> runtime = AccessCenterDisplay::agentRuntimeLabel(record.agentRuntimeContext);
    const std::optional<QString> environment = AccessCenterTexts::environmentText(record.environmentScope);
    const QString approved = QStringLiteral("Approved by ") + record.approvedBy + QStringLiteral(" - ") +
                             AccessCenterTexts::dateText(record.timestamp, m_services.locale, m_services.zone);
    // The order of these appends is the order of lines on the card and in its hover text: request,
    // runtime, environment, approval. The two middle lines drop out when the record has no such
    // context.
    QStringList details{request};
    if (runtime)
        details.append(*runtime);
    if (environment)
        details.append(*environment);
    details.append(approved);
    const QString title = AccessCenterTexts::directCLIActivityTitle(record.requestedCommand);
    return {
        {QStringLiteral("title"), AccessCenterDisplay::requestTypeTitle(record.command)},
        {QStringLiteral("item"), record.itemName.value_or(record.itemId)},
        {QStringLiteral("caller"), caller.value_or(QStringLiteral("Unknown caller"))},
        {QStringLiteral("agent"), runtime.value_or(QString())},
        {QStringLiteral("command"), record.fullCommand.value_or(QString())},
        {QStringLiteral("time"), relative(record.timestamp, now)},
        // The direct CLI activity card: its title, its lines, its hover text.
        {QStringLiteral("activityTitle"), title},
        {QStringLiteral("details"), details},
        {QStringLiteral("preview"), (QStringList{title} + details).join(QLatin1Char('\n'))},
    };
}

// Builds the whole insights panel anew from the summary and the snapshot. The "folders" and
// "items" lists also feed the "View all" sheet: setInsightList calls this method and picks a list
// out by its key.
QVariantMap AccessCenterViewModel::insights() const
{
    const QDateTime now = m_services.clock();
    const AccessInsightSummary& s = m_summary;
    // max_element returns the end iterator for an empty list, which must not be dereferenced, so
    // no days at all gives a peak of 0.
    const int peak = s.dailyCounts.isEmpty() ? 0 : *std::max_element(s.dailyCounts.cbegin(), s.dailyCounts.cend());
    QVariantList daily;
    QStringList dailyTexts;
    for (int count : s.dailyCounts) {
        // Bar height relative to the busiest day. Counts of 0, 2 and 4 give a peak of 4 and
        // fractions 0.0, 0.5 and 1.0. The cast comes before the division, since integer division
        // would turn 2 / 4 into 0; the test on peak avoids dividing by zero when no day had an
        // access.
        daily.append(QVariantMap{{QStringLiteral("count"), count},
                                 {QStringLiteral("fraction"), peak > 0 ? double(count) / peak : 0.0}});
        dailyTexts.append(QString::number(count));
    }
    QVariantList folders;
    for (const AccessInsightFolderBreakdown& row : s.topFolders) {
        // A focus holds a folder scope or an item reference, and the accessor for the other kind
        // yields null. The pointer is therefore tested before the scopes are compared.
        const bool focused = s.focus && s.focus->folderScope() && *s.focus->folderScope() == row.scope;
        folders.append(QVariantMap{
            {QStringLiteral("key"), row.identity()},
            {QStringLiteral("title"), row.displayName()},
            {QStringLiteral("detail"),
             QStringLiteral("%1 active, %2 items").arg(row.activeGrantCount).arg(row.itemCount)},
            {QStringLiteral("count"), row.eventCount},
            {QStringLiteral("label"), QStringLiteral("View folder insights for ") + row.displayName()},
            {QStringLiteral("focused"), focused},
        });
    }
    QVariantList items;
    for (const AccessInsightItemBreakdown& row : s.topItems) {
        // Item ids that differ only in letter case are the same item. grantMatchesFocus compares
        // them the same way; if the two rules parted, a row could be highlighted while its grants
        // were filtered out.
        const bool focused = s.focus && s.focus->itemReference() &&
                             s.focus->itemReference()->id.compare(row.reference.id, Qt::CaseInsensitive) == 0;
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
    // Stays empty without a focus. The second branch dereferences the item reference untested, so
    // it relies on a focus with no folder scope having an item.
    QString focusTitle;
    if (s.focus && s.focus->folderScope())
        focusTitle = QStringLiteral("Folder: ") + s.focus->folderScope()->displayPath();
    else if (s.focus)
        focusTitle = QStringLiteral("Item: ") + s.focus->itemReference()->name;
    // The labels go through fromLatin1, so a label with characters outside Latin-1 would come out
    // garbled. The values are formatted strings already and may hold any text.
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
    // These totals cover the visible findings of the whole snapshot. A focus on a folder or an
    // item does not narrow them, unlike the grant lists.
    const QList<AgentCommandFinding> visible = visibleFindingsOf(m_snapshot.findings);
    const AgentCommandFindingSummary flags = AgentCommandFindingSummary::of(visible);
    QString flagColor = QStringLiteral("textSecondary");
    // The gravest severity sets the colour: one warning among ten review findings still gives the
    // warning colour. With info findings alone the neutral colour stays.
    if (flags.warningCount > 0)
        flagColor = QStringLiteral("warning");
    else if (flags.reviewCount > 0)
        flagColor = QStringLiteral("accentText");
    // One count above zero is enough to make this false. It is paired below with an empty recent
    // list before the "no activity" text appears, so that text cannot stand beside a metric that
    // shows a number.
    const bool nothingRecorded = s.activeGrantCount < 1 && s.activeDirectCLISessionCount <= 0 &&
                                 s.directCLIActivityCountLast30Days <= 0 && s.requestedItemCount <= 0 &&
                                 s.totalLast30Days <= 0;
    QString latestValue;
    // Guards first(), which must not be called on an empty list. The value stays empty then, and
    // "noActivityText" can take its place.
    if (!s.recentRecords.isEmpty()) {
        latestValue = AccessCenterDisplay::requestTypeTitle(s.recentRecords.first().command) + QStringLiteral(", ") +
                      relative(s.recentRecords.first().timestamp, now);
    }
    // Clearing needs a review or warning finding, while the counts appear for info ones too. With
    // three info findings "flagCounts" reads Info 3, Review 0, Warning 0 and "canClearFlags" is
    // false. The daily text takes its number of days from the list itself, so it stays right if
    // the summary covers another span.
    return {
        {QStringLiteral("subtitle"),
         s.focus
             ? QStringLiteral("Focused insight: ") + focusLabel()
             : QStringLiteral("Global activity across agent grants, visible direct CLI sessions, and audit records.")},
        {QStringLiteral("flagText"), AccessCenterTexts::flagCountText(flags.reviewCount, flags.warningCount)},
        {QStringLiteral("flagColor"), flagColor},
        {QStringLiteral("canClearFlags"), flags.reviewCount + flags.warningCount >= 1},
        {QStringLiteral("flagCounts"), flags.totalCount < 1
                                           ? QStringList()
                                           : QStringList{QStringLiteral("Info %1").arg(flags.infoCount),
                                                         QStringLiteral("Review %1").arg(flags.reviewCount),
                                                         QStringLiteral("Warning %1").arg(flags.warningCount)}},
        {QStringLiteral("noFlagsText"),
         flags.totalCount < 1 ? QStringLiteral("No command flags in current history.") : QString()},
        {QStringLiteral("latestValue"), latestValue},
        {QStringLiteral("noActivityText"),
         s.recentRecords.isEmpty() && nothingRecorded ? QStringLiteral("No access activity recorded yet.") : QString()},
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

// One row for each visible finding across all grants. A finding that is tied to no grant gets an
// empty "grantID", which a view has to treat as having no activity to open.
QVariantList AccessCenterViewModel::findings() const
{
    QVariantList rows;
    for (const AgentCommandFinding& finding : visibleFindingsOf(m_snapshot.findings)) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), finding.id},
            {QStringLiteral("severity"), AccessCenterTexts::severityWord(finding.severity)},
            {QStringLiteral("color"), AccessCenterTexts::severityColor(finding.severity)},
            {QStringLiteral("title"), finding.title},
            {QStringLiteral("detail"), finding.detail},
            {QStringLiteral("action"), finding.recommendedAction},
            {QStringLiteral("grantID"), finding.agentJITGrantID ? uuidText(*finding.agentJITGrantID) : QString()},
        });
    }
    return rows;
}

// Used for both grant lists and for the header of the activity sheet. Status is worked out for the
// time passed in, so a caller must use the same time for choosing a grant and for building its
// row; otherwise an active list could show a row that says expired.
QVariantMap AccessCenterViewModel::grantRow(const AgentJITGrant& grant, const QDateTime& now) const
{
    namespace T = AccessCenterTexts;
    const AgentJITGrantStatus status = grant.status(now);
    // A grant without findings has no entry in the map, and value() then returns an empty list
    // rather than inserting one.
    const QList<AgentCommandFinding> findings = visibleFindingsOf(m_snapshot.findingsByGrantID.value(grant.id));
    // Review and warning findings are added up into one number here. Whether a warning is among
    // them is kept apart in anyWarning, which decides the colour alone.
    const qsizetype flags = flagCount(findings);
    const bool anyWarning = std::any_of(findings.cbegin(), findings.cend(), [](const auto& f) {
        return f.severity == AgentCommandFindingSeverity::warning;
    });
    const std::optional<QString> runtime = AccessCenterDisplay::agentRuntimeLabel(grant.agentRuntimeContext);
    const std::optional<QString> environment = T::environmentText(grant.environmentScope);
    const std::optional<QString> items = T::vaultItemsText(grant.requestedItems);
    const std::optional<QString>& terminalScope = grant.callerFingerprint.sessionScope;
    // The scope is optional, and both the text and the colour are derived from the same liveness
    // check, so the wording and the colour describe the terminal in the same terms.
    const QString terminal = T::terminalStatusText(terminalScope, TerminalSessionScope::liveness(terminalScope));
    const QString terminalColor = T::livenessColor(TerminalSessionScope::liveness(terminalScope));
    const std::optional<QString> path = T::sessionPathText(grant.callerFingerprint.workingDirectory);
    const QString capabilities = QStringLiteral("Capabilities: ") + T::capabilitiesText(grant.capabilities);
    const QString statusLine = T::grantStatusLine(grant, status, m_services.locale, m_services.zone);

    // Card lines in display order. The optional ones are skipped outright rather than added empty,
    // so the card shows no blank lines.
    QVariantList lines;
    if (runtime)
        lines.append(line(*runtime));
    lines.append(line(T::resolvedScopeText(grant.folderScope)));
    lines.append(line(T::approvalSourceText(grant.approvedBy)));
    if (environment)
        lines.append(line(*environment));
    if (items)
        lines.append(line(*items));
    lines.append(line(capabilities));
    lines.append(line(terminal, terminalColor));
    if (path)
        lines.append(line(*path));
    lines.append(line(statusLine));

    // The hover text puts the scope before the runtime and the items before the environment.
    QStringList preview{QStringLiteral("Agent: ") + grant.agentName, T::resolvedScopeText(grant.folderScope)};
    if (runtime)
        preview.append(*runtime);
    preview.append(T::approvalSourceText(grant.approvedBy));
    if (items)
        preview.append(*items);
    if (environment)
        preview.append(*environment);
    preview.append(capabilities);
    preview.append(terminal);
    if (path)
        preview.append(*path);
    preview.append(statusLine);

    // The merged flag count is passed as the review count with zero warnings. One review and two
    // warning findings call flagCountText(3, 0), and the colour is the warning one. With no flags
    // both texts are empty, so the colour has nothing to apply to. Only an active grant offers
    // revoking.
    return {
        {QStringLiteral("id"), uuidText(grant.id)},
        {QStringLiteral("agent"), grant.agentName},
        {QStringLiteral("status"), rawValue(status)},
        {QStringLiteral("statusColor"), T::grantStatusColor(status)},
        {QStringLiteral("scope"), T::resolvedScopeText(grant.folderScope)},
        {QStringLiteral("lines"), lines},
        {QStringLiteral("rootWarning"),
         grant.folderScope.isRoot()
             ? QStringLiteral(
                   "Root may contain unrelated items. Move project secrets into a folder for tighter agent access.")
             : QString()},
        {QStringLiteral("flagText"), flags > 0 ? T::flagCountText(flags, 0) : QString()},
        {QStringLiteral("flagLabel"), flags > 0 ? T::investigationFlagsLabel(flags) : QString()},
        {QStringLiteral("flagColor"), anyWarning ? QStringLiteral("warning") : QStringLiteral("accentText")},
        {QStringLiteral("commandsLabel"), QStringLiteral("Show commands for ") + grant.agentName},
        {QStringLiteral("revokeLabel"), QStringLiteral("Revoke ") + grant.agentName + QStringLiteral(" access")},
        {QStringLiteral("canRevoke"), status == AgentJITGrantStatus::active},
        {QStringLiteral("preview"), preview.join(QLatin1Char('\n'))},
    };
}

namespace {

// The one filter behind the grant lists, their counts and the empty state. They must share it, or
// a count could promise rows that the list does not show.
bool grantMatchesFocus(const AgentJITGrant& grant, const std::optional<AccessInsightFocus>& focus)
{
    // Without a focus each grant passes, so callers need no separate path for the unfocused view.
    if (!focus)
        return true;
    // With an item in focus, a grant matches when it requested that item. A grant that lists no
    // requested items does not match, even if its folder scope might hold the item.
    if (const AgentJITGrantItemReference* item = focus->itemReference()) {
        return std::any_of(grant.requestedItems.cbegin(), grant.requestedItems.cend(),
                           [item](const auto& r) { return r.id.compare(item->id, Qt::CaseInsensitive) == 0; });
    }
    // Folder focus compares scopes for equality. Reaching this line means the focus has no item,
    // so its folder scope has to be set.
    return grant.folderScope == *focus->folderScope();
}

} // namespace

QVariantList AccessCenterViewModel::activeGrantRows() const
{
    // One reading of the clock serves the sort, the filter and the rows, so a grant that expires
    // during the loop is still treated alike in all three.
    const QDateTime now = m_services.clock();
    QVariantList rows;
    // Sorting comes before the limit, so what the limit cuts off is the tail of the sorted order
    // and not whichever grants the snapshot happens to hold last.
    for (const AgentJITGrant& grant : AccessCenterDisplay::sortedGrants(m_snapshot.grants, now)) {
        if (grant.status(now) == AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus) &&
            rows.size() < m_activeGrantLimit)
            rows.append(grantRow(grant, now));
    }
    return rows;
}

// Grants of any status count here, so a list of expired grants alone is not empty. Sessions count
// while they are included in the view; recorded direct CLI activity counts regardless of that
// setting. ListLayout::None in listLayout rests on the same conditions, and the two have to change
// together.
bool AccessCenterViewModel::showsEmptyState() const
{
    const bool noGrants = std::none_of(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(),
                                       [this](const auto& grant) { return grantMatchesFocus(grant, m_focus); });
    const bool noSessions = !m_includeHumanSessions || m_snapshot.humanSessions.isEmpty();
    return noGrants && noSessions && m_summary.humanActivityRecords.isEmpty();
}

void AccessCenterViewModel::setLayoutWidth(double width)
{
    // A resize can report the same width again. Returning here spares the views a layout
    // notification; qFuzzyCompare allows for rounding between two nearly equal doubles.
    if (qFuzzyCompare(m_layoutWidth, width))
        return;
    m_layoutWidth = width;
    tell(LayoutGroup);
}

// Picks the arrangement from what there is to show first and from the width second. The width
// matters only when both grants and direct CLI content exist; a width equal to kTwoColumnMinWidth
// already gets two columns.
AccessCenterViewModel::ListLayout AccessCenterViewModel::listLayout() const
{
    const bool grants = activeGrantCount() > 0 || inactiveGrantCount() > 0;
    const bool direct =
        (m_includeHumanSessions && !m_snapshot.humanSessions.isEmpty()) || !m_summary.humanActivityRecords.isEmpty();
    if (!grants)
        return direct ? ListLayout::DirectOnly : ListLayout::None;
    if (!direct)
        return ListLayout::GrantsOnly;
    return m_layoutWidth < kTwoColumnMinWidth ? ListLayout::Stacked : ListLayout::TwoColumns;
}

// The wording follows the focus held in the summary, while the grant rows are filtered by m_focus.
// The banner describes the rows only as long as the summary was built for that same focus.
QString AccessCenterViewModel::focusBanner() const
{
    if (!m_summary.focus)
        return {};
    return QStringLiteral("Showing focused grants for ") + focusLabel();
}

// The bare name of the focus, for use inside a sentence; insights and focusBanner add the words
// around it. The root folder gets a name of its own, and a path that cannot be normalised gives an
// empty label.
QString AccessCenterViewModel::focusLabel() const
{
    if (!m_summary.focus)
        return {};
    const AccessInsightFocus& focus = *m_summary.focus;
    if (const AgentJITGrantItemReference* item = focus.itemReference())
        return item->name;
    if (focus.folderScope()->isRoot())
        return QStringLiteral("Root");
    return normalizeFolderPath(focus.folderScope()->path()).value_or(QString());
}

// True when the limit in activeGrantRows hides something. The test is strict: with a limit of 5,
// five matching grants give false and six give true.
bool AccessCenterViewModel::moreActiveGrants() const
{
    const QDateTime now = m_services.clock();
    return std::count_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(), [&](const auto& grant) {
               return grant.status(now) == AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus);
           }) > m_activeGrantLimit;
}

// While the inactive list is folded away there is nothing to extend, so this is false then however
// many grants there are.
bool AccessCenterViewModel::moreInactiveGrants() const
{
    return inactiveGrantsShown() && inactiveGrantCount() > m_inactiveGrantLimit;
}

// The full number of active grants in focus, not cut by the display limit. It is counted afresh
// against the clock on each call, so it can change with time even when the snapshot does not.
int AccessCenterViewModel::activeGrantCount() const
{
    const QDateTime now = m_services.clock();
    return static_cast<int>(std::count_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(), [&](const auto& grant) {
        return grant.status(now) == AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus);
    }));
}

// Decides whether inactiveGrantRows returns anything. With no active grants the inactive ones show
// whatever the toggle was last set to, since the view would otherwise look empty.
bool AccessCenterViewModel::inactiveGrantsShown() const
{
    // Folded behind the toggle only while active grants are listed above them.
    return m_showInactiveGrants || activeGrantCount() == 0;
}

// A toggle makes sense only when both kinds exist. With no active grants the inactive list is open
// anyway, and with no inactive ones there is nothing to fold.
bool AccessCenterViewModel::inactiveGrantsToggle() const
{
    return inactiveGrantCount() > 0 && activeGrantCount() > 0;
}

// Heading or toggle caption, depending on what else is listed. Four inactive grants and no active
// ones give the plain heading "Expired/revoked (4)". With two active ones it is "Show
// expired/revoked (4)" while folded and "Hide expired/revoked" once open.
QString AccessCenterViewModel::inactiveGrantsText() const
{
    const int count = inactiveGrantCount();
    if (count == 0)
        return {};
    if (activeGrantCount() == 0)
        return QStringLiteral("Expired/revoked (%1)").arg(count);
    return m_showInactiveGrants ? QStringLiteral("Hide expired/revoked")
                                : QStringLiteral("Show expired/revoked (%1)").arg(count);
}

// Counts each status other than active, the exact opposite of activeGrantCount. At any one time a
// grant in focus falls into one of the two counts and not both.
int AccessCenterViewModel::inactiveGrantCount() const
{
    const QDateTime now = m_services.clock();
    return static_cast<int>(std::count_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(), [&](const auto& grant) {
        return grant.status(now) != AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus);
    }));
}

// Mirrors activeGrantRows with the opposite status test and a limit of its own, so paging one list
// leaves the other as it is.
QVariantList AccessCenterViewModel::inactiveGrantRows() const
{
    if (!inactiveGrantsShown())
        return {};
    const QDateTime now = m_services.clock();
    QVariantList rows;
    for (const AgentJITGrant& grant : AccessCenterDisplay::sortedGrants(m_snapshot.grants, now)) {
        if (grant.status(now) != AgentJITGrantStatus::active && grantMatchesFocus(grant, m_focus) &&
            rows.size() < m_inactiveGrantLimit)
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
    // Sorted in a copy, because this method is const and the snapshot has to keep its order.
    QList<DirectCLISession> sessions = m_snapshot.humanSessions;
    std::sort(sessions.begin(), sessions.end(), &AccessCenterDisplay::humanSessionSortsBefore);
    QVariantList rows;
    for (const DirectCLISession& session : sessions) {
        // Asked once per session and reused, so the terminal text and its colour agree.
        const TerminalSessionLiveness liveness = TerminalSessionScope::liveness(session.scope);
        const QString terminal = AccessCenterTexts::terminalStatusText(session.scope, liveness);
        const std::optional<QString> path = AccessCenterTexts::sessionPathText(session.workingDirectory);
        const QString expires = QStringLiteral("Expires: ") +
                                AccessCenterTexts::dateText(session.expiresAt, m_services.locale, m_services.zone);
        // Card lines and hover text are filled side by side: the same facts in the same order,
        // with the title added in front for the hover text.
        QVariantList lines{line(terminal, AccessCenterTexts::livenessColor(liveness))};
        QStringList preview{QStringLiteral("Direct CLI session"), terminal};
        if (path) {
            lines.append(line(*path));
            preview.append(*path);
        }
        lines.append(line(expires));
        preview.append(expires);
        rows.append(QVariantMap{
            {QStringLiteral("id"), session.identifier()},
            {QStringLiteral("title"), QStringLiteral("Direct CLI session")},
            {QStringLiteral("lines"), lines},
            {QStringLiteral("preview"), preview.join(QLatin1Char('\n'))},
        });
    }
    return rows;
}

QVariantList AccessCenterViewModel::humanActivityRows() const
{
    const QDateTime now = m_services.clock();
    QVariantList rows;
    // mid stops at the end of the list, so a limit larger than the number of records is harmless.
    // These rows do not depend on the "Include direct CLI sessions" setting, which governs live
    // sessions.
    for (const BridgeAuditRecord& record : m_summary.humanActivityRecords.mid(0, m_humanActivityLimit))
        rows.append(recordRow(record, now));
    return rows;
}

// --- The "View all" sheet -----------------------------------------------------------------------

void AccessCenterViewModel::setInsightList(const QString& list)
{
    // Three values are accepted: the two list names, which are also keys of the insights map, and
    // the empty string, which closes the sheet. Another value leaves the open sheet as it is and
    // sends no notification.
    if (list != QLatin1String("folders") && list != QLatin1String("items") && !list.isEmpty())
        return;
    // The sheet keeps the rows of the moment it opened; later refreshes do not move them.
    m_insightList = list;
    // Builds all the insights and keeps one list from them. Closing drops the stored rows, so
    // opening the sheet again takes fresh ones.
    m_insightListRows = list.isEmpty() ? QVariantList() : insights().value(list).toList();
    tell(InsightListGroup);
}

// Empty while the sheet is closed. A list name newly accepted by setInsightList needs its title
// here and its branch in chooseFromInsightList.
QString AccessCenterViewModel::insightListTitle() const
{
    if (m_insightList == QLatin1String("folders"))
        return QStringLiteral("All folder insights");
    if (m_insightList == QLatin1String("items"))
        return QStringLiteral("All vault item insights");
    return {};
}

// The key is the identity of a row from the open list, and the list's name tells which kind of
// focus it stands for.
void AccessCenterViewModel::chooseFromInsightList(const QString& key)
{
    // Copied before the sheet is closed, because setInsightList clears m_insightList and neither
    // branch below would match afterwards.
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
    // Text that is not a UUID parses to a null id. The sheet then counts as open, but
    // activitySheet finds no grant for it and returns the closed map.
    m_sheetGrant = QUuid::fromString(grantID);
    // View, filter, expanded rows and page size start over, so that what was chosen for one grant
    // does not carry over to the next.
    m_sheetView = QStringLiteral("commands");
    m_commandFilter = QStringLiteral("all");
    m_expandedCommands.clear();
    m_commandLimit = kPageSize;
    tell(ActivitySheetGroup);
}

void AccessCenterViewModel::closeActivity()
{
    // Only the grant is forgotten. View, filter and expanded rows stay as they were until
    // openActivity resets them, and the closed map still reports the first two.
    m_sheetGrant.reset();
    tell(ActivitySheetGroup);
}

void AccessCenterViewModel::setActivityView(const QString& view)
{
    // Unknown names are dropped here, so m_sheetView holds a name that the sheet knows.
    if (view != QLatin1String("commands") && view != QLatin1String("files"))
        return;
    m_sheetView = view;
    // Going to the files and back starts the commands at their first page again. The file list has
    // no page limit.
    m_commandLimit = kPageSize;
    tell(ActivitySheetGroup);
}

void AccessCenterViewModel::setCommandFilter(const QString& filter)
{
    if (filter != QLatin1String("all") && filter != QLatin1String("flagged"))
        return;
    m_commandFilter = filter;
    // The limit applies to the rows left after filtering, so a page opened far in one filter would
    // mean something else in the other. It starts over with each change.
    m_commandLimit = kPageSize;
    tell(ActivitySheetGroup);
}

void AccessCenterViewModel::toggleCommandExpanded(const QString& eventID)
{
    const QUuid id = QUuid::fromString(eventID);
    // QSet::remove returns whether the id was there. An expanded row is thus collapsed by the test
    // itself, and the insert runs for a collapsed one.
    if (!m_expandedCommands.remove(id))
        m_expandedCommands.insert(id);
    tell(ActivitySheetGroup);
}

void AccessCenterViewModel::showMoreCommands()
{
    // The limit grows instead of moving an offset, so the rows already shown stay in the list and
    // new ones follow them.
    m_commandLimit += kPageSize;
    tell(ActivitySheetGroup);
}

QVariantMap AccessCenterViewModel::activitySheet() const
{
    // Closed, the sheet still has every key, empty, so its view binds to something.
    const QVariantMap closed{
        {QStringLiteral("grant"), QVariantMap{{QStringLiteral("agent"), QString()},
                                              {QStringLiteral("scope"), QString()},
                                              {QStringLiteral("status"), QString()}}},
        {QStringLiteral("view"), m_sheetView},
        {QStringLiteral("filter"), m_commandFilter},
        {QStringLiteral("commands"), QVariantList()},
        {QStringLiteral("commandCount"), 0},
        {QStringLiteral("flaggedCount"), 0},
        {QStringLiteral("moreCommands"), false},
        {QStringLiteral("files"), QVariantList()},
        {QStringLiteral("fileCount"), 0},
        {QStringLiteral("hasFindings"), false},
        {QStringLiteral("emptyCommands"), QString()},
        {QStringLiteral("emptyFiles"), QString()},
    };
    // The keys here and in the full map at the end must match, or a binding would lose its value
    // as the sheet opens or closes.
    if (!m_sheetGrant)
        return closed;
    // Looked up by id on each call, since a refresh can replace the snapshot. If the grant is gone
    // from it, the sheet shows as closed although m_sheetGrant is still set.
    const auto found = std::find_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(),
                                    [this](const auto& grant) { return grant.id == *m_sheetGrant; });
    if (found == m_snapshot.grants.cend())
        return closed;
    const AgentJITGrant& grant = *found;
    const QDateTime now = m_services.clock();
    // Looked up once for the grant and then matched against each command and file below, so
    // findings hidden from view are hidden in the whole sheet.
    const QList<AgentCommandFinding> grantFindings = visibleFindingsOf(m_snapshot.findingsByGrantID.value(grant.id));

    namespace T = AccessCenterTexts;
    // Earliest first, as the history query returns them.
    const QList<AgentCommandEvent> commands = AgentCommandHistoryQuery::eventsForGrant(grant, m_snapshot.commandEvents);
    QVariantList commandRows;
    int flaggedCount = 0;
    // Runs over all commands even after the page is full, because flaggedCount has to cover the
    // rows that are not shown.
    for (const AgentCommandEvent& event : commands) {
        // The findings that name this event as evidence, of any severity. Info findings thus
        // appear as badges on the row without making it flagged.
        QList<AgentCommandFinding> cited;
        for (const AgentCommandFinding& finding : grantFindings) {
            for (const QUuid& id : finding.evidenceEventIDs) {
                if (id == event.id)
                    cited.append(finding);
            }
        }
        const bool flagged = flagCount(cited) > 0;
        if (flagged)
            ++flaggedCount;
        // Placed after the counting and using continue, not break. With 30 commands, 4 of them
        // flagged, and a limit of 10, the "all" filter gives 10 rows and "flagged" gives 4, and
        // flaggedCount is 4 both times.
        if ((m_commandFilter == QLatin1String("flagged") && !flagged) || commandRows.size() >= m_commandLimit)
            continue;
        const QString display = T::commandDisplayText(event);
        const QString time = T::dateText(event.recordedAt, m_services.locale, m_services.zone);
        const QString status = T::commandStatusText(event.exitStatus);
        QStringList preview{QStringLiteral("Agent: ") + T::commandAgentLabel(event), QStringLiteral("Time: ") + time,
                            QStringLiteral("Source: ") + T::commandSourceWord(event.captureSource),
                            QStringLiteral("Status: ") + status};
        if (event.workingDirectory)
            preview.append(QStringLiteral("Path: ") + *event.workingDirectory);
        preview.append(QStringLiteral("Command:"));
        preview.append(display);
        if (!cited.isEmpty()) {
            preview.append(QStringLiteral("Findings:"));
            for (const AgentCommandFinding& finding : cited)
                preview.append(T::severityWord(finding.severity) + QStringLiteral(": ") + finding.title);
        }
        // A command without an exit status has an empty "exit" text. Its colour token is then
        // "danger", but there is no text to colour. "hasDirectory" tells a directory that was not
        // recorded from one recorded as empty.
        commandRows.append(QVariantMap{
            {QStringLiteral("id"), uuidText(event.id)},
            {QStringLiteral("agent"), T::commandAgentLabel(event)},
            {QStringLiteral("hook"), event.captureSource == AgentCommandCaptureSource::hook},
            {QStringLiteral("time"), time},
            {QStringLiteral("program"), T::commandProgramName(event)},
            {QStringLiteral("arguments"), T::commandArgumentsText(event)},
            {QStringLiteral("command"), display},
            {QStringLiteral("source"), T::commandSourceWord(event.captureSource)},
            {QStringLiteral("directory"), event.workingDirectory.value_or(QString())},
            {QStringLiteral("hasDirectory"), event.workingDirectory.has_value()},
            {QStringLiteral("exit"), event.exitStatus ? status : QString()},
            {QStringLiteral("exitColor"),
             event.exitStatus && *event.exitStatus == 0 ? QStringLiteral("success") : QStringLiteral("danger")},
            {QStringLiteral("flagged"), flagged},
            {QStringLiteral("findings"), badges(cited)},
            {QStringLiteral("expanded"), m_expandedCommands.contains(event.id)},
            {QStringLiteral("accessibleValue"),
             QStringList{display, T::commandSourceWord(event.captureSource), status}.join(QStringLiteral(", "))},
            {QStringLiteral("preview"), preview.join(QLatin1Char('\n'))},
        });
    }
    // The number of rows the current filter would give without a limit. Comparing it with the rows
    // built tells whether more can be shown: 30 against 10 gives true, 4 against 4 gives false.
    const int shownOfFilter = m_commandFilter == QLatin1String("flagged") ? flaggedCount : int(commands.size());

    // Files by the directory that holds them, directories in code-point order, each earliest first.
    const QList<AgentFileActivityEvent> files =
        AgentFileActivityQuery::eventsForGrant(grant, m_snapshot.fileActivityEvents);
    QMap<QString, QList<AgentFileActivityEvent>> groups;
    // The key is brought to normal form C, because one directory name can be spelled in two ways,
    // such as é as a single character or as e with a combining accent. Without this such files
    // would split into two groups that look the same. The path in each row stays as recorded.
    for (const AgentFileActivityEvent& event : files)
        groups[T::fileDirectoryKey(event.workspaceRelativePath.value_or(event.path))
                   .normalized(QString::NormalizationForm_C)]
            .append(event);
    QVariantList fileGroups;
    for (auto group = groups.begin(); group != groups.end(); ++group) {
        // Sorts in place inside the map, hence the mutable iterators. A stable sort keeps events
        // with equal times in the order the query gave them, so rows do not swap places between
        // rebuilds.
        std::stable_sort(group->begin(), group->end(),
                         [](const auto& a, const auto& b) { return a.recordedAt < b.recordedAt; });
        QVariantList rows;
        for (const AgentFileActivityEvent& event : *group) {
            QList<AgentCommandFinding> cited;
            for (const AgentCommandFinding& finding : grantFindings) {
                // File events are cited through fileEvidenceEventIDs, a list separate from the
                // evidenceEventIDs that the commands are matched against.
                for (const QUuid& id : finding.fileEvidenceEventIDs) {
                    if (id == event.id)
                        cited.append(finding);
                }
            }
            const QString path = event.workspaceRelativePath.value_or(event.path);
            rows.append(QVariantMap{
                {QStringLiteral("id"), uuidText(event.id)},
                {QStringLiteral("path"), path},
                {QStringLiteral("action"), T::fileActionText(event.action)},
                {QStringLiteral("directory"), event.kind == AgentFileActivityKind::directory},
                {QStringLiteral("status"), T::fileStatusText(event.status)},
                {QStringLiteral("statusColor"), T::fileStatusColor(event.status)},
                {QStringLiteral("source"), T::fileSourceText(event.captureSource)},
                {QStringLiteral("confidence"), T::fileConfidenceText(event.confidence)},
                {QStringLiteral("detail"), event.detail.value_or(QString())},
                {QStringLiteral("time"), T::dateText(event.recordedAt, m_services.locale, m_services.zone)},
                {QStringLiteral("findings"), badges(cited)},
                {QStringLiteral("accessibleValue"),
                 QStringList{path, T::fileStatusText(event.status), T::fileConfidenceText(event.confidence)}.join(
                     QStringLiteral(", "))},
            });
        }
        fileGroups.append(QVariantMap{{QStringLiteral("directory"), group.key()}, {QStringLiteral("files"), rows}});
    }
    // "files" holds one entry per directory while "fileCount" counts events: five events in two
    // directories give two entries and a count of 5. "commandCount" ignores filter and limit.
    // Where commands exist, an empty list can come only from the flagged filter, so the text for
    // that case speaks of flags.
    return {
        {QStringLiteral("grant"), grantRow(grant, now)},
        {QStringLiteral("view"), m_sheetView},
        {QStringLiteral("filter"), m_commandFilter},
        {QStringLiteral("commands"), commandRows},
        {QStringLiteral("commandCount"), commands.size()},
        {QStringLiteral("flaggedCount"), flaggedCount},
        {QStringLiteral("moreCommands"), shownOfFilter > commandRows.size()},
        {QStringLiteral("files"), fileGroups},
        {QStringLiteral("fileCount"), files.size()},
        {QStringLiteral("hasFindings"), !grantFindings.isEmpty()},
        {QStringLiteral("emptyCommands"),
         commands.isEmpty() ? QStringLiteral("No commands recorded") : QStringLiteral("No review or warning flags")},
        {QStringLiteral("emptyFiles"), QStringLiteral("No file activity recorded")},
    };
}

// A file name only, with no folder, to offer when the user picks where to save. It is empty while
// no sheet is open.
QString AccessCenterViewModel::suggestedExportName() const
{
    return m_sheetGrant ? QStringLiteral("Kestrow-agent-activity-%1.json").arg(uuidText(*m_sheetGrant)) : QString();
}

// Writes the activity of the sheet's grant to the chosen file. Without an open sheet, or with its
// grant gone from the snapshot, it returns without a message.
void AccessCenterViewModel::exportActivity(const QUrl& file)
{
    if (!m_sheetGrant)
        return;
    const auto found = std::find_if(m_snapshot.grants.cbegin(), m_snapshot.grants.cend(),
                                    [this](const auto& grant) { return grant.id == *m_sheetGrant; });
    if (found == m_snapshot.grants.cend())
        return;
    // toLocalFile gives an empty string for a URL with another scheme, so such a URL is turned
    // away before a path is taken from it.
    if (!file.isLocalFile())
        return;
    const QString path = file.toLocalFile();
    // Takes the full lists from the queries, so the sheet's filter and page limit do not shorten
    // the export. Findings pass through visibleFindingsOf as on screen, so those hidden there are
    // left out of the file too.
    const AgentSessionActivityExport activity =
        AgentSessionActivityExport::build(AgentCommandHistoryQuery::eventsForGrant(*found, m_snapshot.commandEvents),
                                          AgentFileActivityQuery::eventsForGrant(*found, m_snapshot.fileActivityEvents),
                                          visibleFindingsOf(m_snapshot.findingsByGrantID.value(found->id)));
    // Encoding and writing can both throw, and Qt does not support exceptions passing through its
    // event handling. A failure becomes a message for the user instead; the current warning is
    // handed back in so that it is not lost.
    try {
        m_services.writeExport(path, AgentCommandHistoryStore::exportBytes(activity.toJson()));
    } catch (const std::exception& error) {
        setMessages(AccessCenterSnapshotLoader::messageOf(error), m_warning);
    }
}

} // namespace kestrow

namespace kestrow {

// Returns the result of the clipboard service, so the view can tell whether to confirm the copy.
bool AccessCenterViewModel::copyCommand(const QString& text)
{
    // A recorded command is already redacted: it goes to the clipboard as plain text.
    return design::ClipboardService::shared().copyText(text, QStringLiteral("Command"));
}

} // namespace kestrow
