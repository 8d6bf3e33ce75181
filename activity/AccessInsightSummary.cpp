/*
 * Turns grants, audit records and known vault items into the figures of an access summary, for
 * everything or for one focused item or folder. compute drives the work: it narrows the grants to
 * the focus, keeps the records that count as access and match it, and sorts those newest first.
 * From these two lists come the counters, the folder and item rows, the top caller, the daily
 * counts and the recent records. Item IDs are compared without regard to case throughout, with
 * lower-cased IDs as the keys of sets and maps. The functions share no stored state, and the
 * current time is passed in.
 */
#include "activity/AccessInsightSummary.h"

#include <QDate>

#include <algorithm>

namespace kestrow {

namespace {

bool equalsIgnoringCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Only what handed something out counts: a revocation and a refusal are recorded, but gave nothing.
bool isRevocationOrDenial(const BridgeAuditRecord& record)
{
    const QString approvedBy = record.approvedBy.toLower();
    // "revoked" has to be the whole text, while "denied" is matched as a prefix, so a refusal with
    // more words after it is caught too.
    return approvedBy == QLatin1String("revoked") || approvedBy.startsWith(QLatin1String("denied"));
}

QList<AgentJITGrant> grantsWithScope(const QList<AgentJITGrant>& grants, const AgentJITFolderScope& scope)
{
    QList<AgentJITGrant> result;
    for (const AgentJITGrant& grant : grants) {
        if (grant.folderScope == scope)
            result.append(grant);
    }
    return result;
}

// Lower-cased to serve as lookup keys; whoever tests an ID against the set has to lower-case it as
// well.
QSet<QString> lowerCaseIDs(const QList<AgentJITGrantItemReference>& references)
{
    QSet<QString> ids;
    for (const AgentJITGrantItemReference& reference : references)
        ids.insert(reference.id.toLower());
    return ids;
}

QSet<QUuid> grantIDs(const QList<AgentJITGrant>& grants)
{
    QSet<QUuid> ids;
    for (const AgentJITGrant& grant : grants)
        ids.insert(grant.id);
    return ids;
}

// An empty value takes the candidate, and an equal time changes nothing.
void keepLater(std::optional<QDateTime>& latest, const QDateTime& candidate)
{
    if (!latest || candidate > *latest)
        latest = candidate;
}

// Gives the kind for an item known only from an audit record. Each command that isItemReadCommand
// accepts has its own case here; one added there but not here would show as "item".
QString itemKindName(BridgeRequestType command)
{
    switch (command) {
    case BridgeRequestType::getOTP:
        return QStringLiteral("otp");
    case BridgeRequestType::getPassword:
        return QStringLiteral("password");
    case BridgeRequestType::getAPIKey:
        return QStringLiteral("api key");
    case BridgeRequestType::getCertificate:
        return QStringLiteral("certificate");
    case BridgeRequestType::getNote:
        return QStringLiteral("note");
    case BridgeRequestType::getSSH:
    case BridgeRequestType::sshAgentSign:
        return QStringLiteral("ssh");
    default:
        return QStringLiteral("item");
    }
}

bool isActive(const AgentJITGrant& grant, const QDateTime& now)
{
    return grant.status(now) == AgentJITGrantStatus::active;
}

} // namespace

QString AccessInsightFolderBreakdown::identity() const
{
    // A scope without a normalised path gets a fixed marker, so the result is still a usable text.
    return scope.normalizedPath().value_or(QStringLiteral("__root__"));
}

// Decides which records may open a folder or item row of their own in the breakdowns, and is part
// of the test for direct access.
bool AccessInsightSummary::isItemReadCommand(BridgeRequestType command)
{
    switch (command) {
    case BridgeRequestType::getOTP:
    case BridgeRequestType::getPassword:
    case BridgeRequestType::getAPIKey:
    case BridgeRequestType::getCertificate:
    case BridgeRequestType::getNote:
    case BridgeRequestType::getSSH:
    case BridgeRequestType::sshAgentSign:
        return true;
    default:
        return false;
    }
}

bool AccessInsightSummary::isDirectCLIAccess(const BridgeAuditRecord& record)
{
    // A grant ID or SSH agent details mean the access came by another way, whatever approvedBy
    // says.
    if (record.agentJITGrantID || record.sshAgent)
        return false;
    // Listing counts as direct access although it reads no item, so it adds to the totals without
    // opening an item row.
    if (!isItemReadCommand(record.command) && record.command != BridgeRequestType::list)
        return false;
    const QString approvedBy = record.approvedBy.toLower();
    return approvedBy == QLatin1String("biometric") || approvedBy == QLatin1String("session");
}

bool AccessInsightSummary::isAccess(const BridgeAuditRecord& record)
{
    if (isDirectCLIAccess(record))
        return true;
    // Tested before the grant ID, because a record can carry one and still have handed out
    // nothing: with a grant ID and approvedBy "revoked" the answer is false.
    if (equalsIgnoringCase(record.approvedBy, QStringLiteral("automation")) || isRevocationOrDenial(record))
        return false;
    return record.agentJITGrantID.has_value() || equalsIgnoringCase(record.approvedBy, QStringLiteral("jit"));
}

// For a folder focus the tests run from the strongest link to the weakest: a grant of that scope,
// an item such a grant requested, the folder of a known item, and last the name in a preflight
// record.
bool AccessInsightSummary::recordMatchesFocus(const BridgeAuditRecord& record,
                                              const std::optional<AccessInsightFocus>& focus,
                                              const QList<AgentJITGrant>& grants,
                                              const QHash<QString, AgentJITGrantItemReference>& references)
{
    if (!focus)
        return true;
    if (const AgentJITGrantItemReference* item = focus->itemReference())
        return equalsIgnoringCase(record.itemId, item->id);
    // Relies on a focus holding a folder scope whenever it holds no item; the dereference has no
    // other check.
    const AgentJITFolderScope& scope = *focus->folderScope();
    const QList<AgentJITGrant> scopeGrants = grantsWithScope(grants, scope);
    if (record.agentJITGrantID && grantIDs(scopeGrants).contains(*record.agentJITGrantID))
        return true;
    const QString itemKey = record.itemId.toLower();
    // A requested item matches here even if its own folder lies outside the scope.
    if (lowerCaseIDs(uniqueRequestedItems(scopeGrants)).contains(itemKey))
        return true;
    // For a known item its folder settles the answer, so the preflight test below is reached only
    // when the ID has no reference.
    if (const auto found = references.constFind(itemKey); found != references.cend())
        return scope.containsFolderPath(found->folderPath);
    if (record.command == BridgeRequestType::agentJITPreflight && record.itemName)
        return *record.itemName == scope.displayPath();
    return false;
}

// Counts records per calendar day in the given zone, oldest day first and today last. Days are
// compared by date and not by 24-hour spans, so a record from 23:59 yesterday is one day old at
// 00:01.
QList<int> AccessInsightSummary::makeDailyCounts(const QList<BridgeAuditRecord>& records, const QDateTime& now,
                                                 int days, const QTimeZone& zone)
{
    // No days means an empty list; this also keeps a negative size away from the list below.
    if (days < 1)
        return {};
    QList<int> counts(days, 0);
    const QDate today = now.toTimeZone(zone).date();
    for (const BridgeAuditRecord& record : records) {
        // A record from later today would have a day distance of 0 and pass the range check below,
        // so it has to be dropped by time.
        if (record.timestamp > now)
            continue;
        const qint64 d = record.timestamp.toTimeZone(zone).date().daysTo(today);
        // With 7 days, a record from two days ago has d = 2 and lands at index 7 - 1 - 2 = 4,
        // while today's goes to index 6.
        if (d >= 0 && d < days)
            ++counts[days - 1 - static_cast<int>(d)];
    }
    return counts;
}

// Keeps a running winner while counting, so one pass is enough. Empty names are skipped, and a
// list with no other names gives none.
std::optional<QString> AccessInsightSummary::mostFrequentName(const QStringList& names)
{
    QHash<QString, int> counts;
    std::optional<QString> best;
    int bestCount = 0;
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        const int count = ++counts[name];
        // Strictly greater, so in a tie the name that reached the count first wins: for A, B, B, A
        // both end at 2, but B got there first.
        if (count > bestCount) {
            bestCount = count;
            best = name;
        }
    }
    return best;
}

std::optional<QString> AccessInsightSummary::callerName(const BridgeAuditRecord& record)
{
    if (record.caller) {
        const CallerIdentity& caller = *record.caller;
        // The parent process is preferred to the process itself, whose name is used only when no
        // parent is known.
        if (!caller.parentProcess)
            return caller.processName;
        // The host is named only when it adds something: parent "zsh" under host "tmux" gives "zsh
        // via tmux", but "zsh" under "zsh" gives just "zsh".
        if (!caller.hostProcess || caller.parentProcess->processName == caller.hostProcess->processName)
            return caller.parentProcess->processName;
        return caller.parentProcess->processName + QStringLiteral(" via ") + caller.hostProcess->processName;
    }
    // Reached only without a caller; the instigator is preferred to the peer.
    if (record.sshAgent) {
        if (record.sshAgent->instigator)
            return record.sshAgent->instigator->name;
        if (record.sshAgent->peer)
            return record.sshAgent->peer->name;
    }
    return std::nullopt;
}

// Keeps the first reference to each ID, in the order of the grants. IDs that differ only in case,
// such as "A1" and "a1", are one item.
QList<AgentJITGrantItemReference> AccessInsightSummary::uniqueRequestedItems(const QList<AgentJITGrant>& grants)
{
    QList<AgentJITGrantItemReference> result;
    QSet<QString> seen;
    for (const AgentJITGrant& grant : grants) {
        for (const AgentJITGrantItemReference& item : grant.requestedItems) {
            if (!seen.contains(item.id.toLower())) {
                seen.insert(item.id.toLower());
                result.append(item);
            }
        }
    }
    return result;
}

QHash<QString, AgentJITGrantItemReference> AccessInsightSummary::itemReferencesByID(
    const QList<AgentJITGrant>& grants, const QList<AgentJITGrantItemReference>& knownVaultItems)
{
    QHash<QString, AgentJITGrantItemReference> references;
    for (const AgentJITGrantItemReference& item : knownVaultItems)
        references.insert(item.id.toLower(), item);
    // Inserted after the vault's items, so for an ID found in both the grant's reference replaces
    // the vault's, and its folder path is the one used later.
    for (const AgentJITGrantItemReference& item : uniqueRequestedItems(grants))
        references.insert(item.id.toLower(), item);
    return references;
}

// Works in two passes: the first collects the scopes that get a row, from the grants and from the
// folders of items that were read; the second goes through the records again for each scope and
// fills its row.
QList<AccessInsightFolderBreakdown> AccessInsightSummary::folderBreakdowns(
    const QList<AgentJITGrant>& grants, const QList<BridgeAuditRecord>& records,
    const QHash<QString, AgentJITGrantItemReference>& references, const QDateTime& now)
{
    // Scopes compare by their normalised form; each grant's is worked out once, not once per
    // comparison, so a thousand grants cost a thousand normalisations.
    const auto keyOf = [](const AgentJITFolderScope& scope) {
        // The prefix keeps root apart from folders: root is "R", and a folder whose path is "R"
        // becomes "FR".
        return scope.isRoot() ? QStringLiteral("R") : QStringLiteral("F") + scope.normalizedPath().value_or(QString());
    };
    // Holds the keys in the order first seen, since a QHash has no dependable order and the stable
    // sort below builds on this one.
    QList<QString> order;
    QHash<QString, AgentJITFolderScope> scopes;
    QHash<QString, QList<qsizetype>> grantsByScope;
    const auto collect = [&](const QString& key, const AgentJITFolderScope& scope) {
        if (!scopes.contains(key)) {
            scopes.insert(key, scope);
            order.append(key);
        }
    };
    for (qsizetype i = 0; i < grants.size(); ++i) {
        const QString key = keyOf(grants[i].folderScope);
        collect(key, grants[i].folderScope);
        grantsByScope[key].append(i);
    }
    for (const BridgeAuditRecord& record : records) {
        if (!isItemReadCommand(record.command))
            continue;
        const auto found = references.constFind(record.itemId.toLower());
        // Without a reference the item's folder is unknown, so the record opens no row; it can
        // still count in a row through its grant.
        if (found == references.cend())
            continue;
        // An item with no folder path, or with one that normalises to nothing, belongs to root.
        const std::optional<QString> path =
            found->folderPath ? AgentJITFolderScope::normalizePath(*found->folderPath) : std::nullopt;
        const AgentJITFolderScope scope = path ? AgentJITFolderScope::folder(*path) : AgentJITFolderScope::root();
        collect(keyOf(scope), scope);
    }

    QList<AccessInsightFolderBreakdown> rows;
    for (const QString& key : order) {
        const AgentJITFolderScope scope = *scopes.constFind(key);
        QList<AgentJITGrant> scopeGrants;
        for (qsizetype i : grantsByScope.value(key))
            scopeGrants.append(grants[i]);
        const QSet<QUuid> ids = grantIDs(scopeGrants);
        const QSet<QString> requestedIDs = lowerCaseIDs(uniqueRequestedItems(scopeGrants));
        AccessInsightFolderBreakdown row;
        row.scope = scope;
        // Starts with the requested items, so itemCount includes those never read; being a set, it
        // counts an item that was both requested and read once.
        QSet<QString> items = requestedIDs;
        for (const BridgeAuditRecord& record : records) {
            const QString itemKey = record.itemId.toLower();
            const auto found = references.constFind(itemKey);
            const bool known = found != references.cend();
            // Joined by "or", so a record counts at most once in a row. It can still count in
            // several rows, for example in one through its grant and in another through its item's
            // folder.
            const bool counted = (record.agentJITGrantID && ids.contains(*record.agentJITGrantID)) ||
                                 requestedIDs.contains(itemKey) ||
                                 (known && scope.containsFolderPath(found->folderPath));
            if (!counted)
                continue;
            ++row.eventCount;
            keepLater(row.lastUsedAt, record.timestamp);
            if (known)
                items.insert(found->id.toLower());
        }
        for (const AgentJITGrant& grant : scopeGrants) {
            if (isActive(grant, now))
                ++row.activeGrantCount;
        }
        row.itemCount = static_cast<int>(items.size());
        // The grants' own times are only a fallback for a row in which no record counted; they
        // never override a record's time.
        if (!row.lastUsedAt) {
            for (const AgentJITGrant& grant : scopeGrants) {
                if (grant.lastUsedAt)
                    keepLater(row.lastUsedAt, *grant.lastUsedAt);
            }
        }
        // Drops scopes whose grants are all inactive and unused and that have no records.
        if (row.activeGrantCount > 0 || row.eventCount > 0 || row.lastUsedAt)
            rows.append(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.eventCount != b.eventCount)
            return a.eventCount > b.eventCount;
        if (a.activeGrantCount != b.activeGrantCount)
            return a.activeGrantCount > b.activeGrantCount;
        return a.displayName() < b.displayName();
    });
    return rows;
}

// Lists the candidate items first, requested ones before those found in records, then counts the
// records for each and drops the rows with nothing to show. The grants give the candidates, while
// requestedIDs names those that stay even without an event.
QList<AccessInsightItemBreakdown> AccessInsightSummary::itemBreakdowns(
    const QList<AgentJITGrant>& grants, const QList<BridgeAuditRecord>& records,
    const QHash<QString, AgentJITGrantItemReference>& references, const QSet<QString>& requestedIDs)
{
    // Insertion order is kept beside the map so equal rows keep a stable order.
    QList<QString> order;
    QHash<QString, AgentJITGrantItemReference> map;
    const auto add = [&](const QString& key, const AgentJITGrantItemReference& reference) {
        if (map.contains(key))
            return;
        map.insert(key, reference);
        order.append(key);
    };
    for (const AgentJITGrantItemReference& item : uniqueRequestedItems(grants))
        add(item.id.toLower(), item);
    for (const BridgeAuditRecord& record : records) {
        if (!isItemReadCommand(record.command))
            continue;
        const QString key = record.itemId.toLower();
        if (map.contains(key))
            continue;
        if (const auto found = references.constFind(key); found != references.cend()) {
            add(key, *found);
        } else {
            // Nothing else describes this item, so a reference is made from the record: the kind
            // follows from the command, the ID replaces a missing name, and there is no folder.
            add(key,
                {itemKindName(record.command), record.itemId, record.itemName.value_or(record.itemId), std::nullopt});
        }
    }

    QHash<QString, AccessInsightItemBreakdown> counted;
    for (const BridgeAuditRecord& record : records) {
        // The command is not checked here, so a record that opened no row still counts towards an
        // item that has one.
        const auto found = map.constFind(record.itemId.toLower());
        if (found == map.cend())
            continue;
        AccessInsightItemBreakdown& row = counted[found.key()];
        ++row.eventCount;
        keepLater(row.lastUsedAt, record.timestamp);
    }
    QList<AccessInsightItemBreakdown> rows;
    for (const QString& key : order) {
        // An item without records gets a default row with a count of 0, which the test below keeps
        // only if it was requested.
        AccessInsightItemBreakdown row = counted.value(key);
        row.reference = map.value(key);
        if (row.eventCount > 0 || requestedIDs.contains(key))
            rows.append(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.eventCount != b.eventCount)
            return a.eventCount > b.eventCount;
        const QDateTime aDate = a.lastUsedAt.value_or(QDateTime());
        const QDateTime bDate = b.lastUsedAt.value_or(QDateTime());
        // Later dates come first and a missing date goes last. Both cases are spelled out so that
        // the order stays consistent, as the sort requires.
        if (aDate != bDate)
            return !aDate.isValid() ? false : (!bDate.isValid() || aDate > bDate);
        return a.reference.name < b.reference.name;
    });
    return rows;
}

AccessInsightSummary AccessInsightSummary::compute(const QList<AgentJITGrant>& grants,
                                                   const QList<DirectCLISession>& humanSessions,
                                                   const QList<BridgeAuditRecord>& auditRecords,
                                                   const QList<AgentJITGrantItemReference>& knownVaultItems,
                                                   bool includeHumanSessions,
                                                   const std::optional<AccessInsightFocus>& focus, const QDateTime& now,
                                                   int days, const QTimeZone& zone)
{
    QList<AgentJITGrant> focusedGrants;
    for (const AgentJITGrant& grant : grants) {
        bool keep = true;
        if (focus && focus->itemReference()) {
            // An item focus keeps each grant that requested the item, whatever its scope; a folder
            // focus, below, needs an equal scope, so a grant for a subfolder is left out.
            keep = std::any_of(grant.requestedItems.cbegin(), grant.requestedItems.cend(), [&](const auto& item) {
                return equalsIgnoringCase(item.id, focus->itemReference()->id);
            });
        } else if (focus) {
            keep = grant.folderScope == *focus->folderScope();
        }
        if (keep)
            focusedGrants.append(grant);
    }
    // Built from all grants, not just the focused ones, so that matching a record to a folder can
    // use the reference from any grant.
    const QHash<QString, AgentJITGrantItemReference> references = itemReferencesByID(grants, knownVaultItems);

    QList<BridgeAuditRecord> focused;
    for (const BridgeAuditRecord& record : auditRecords) {
        if (isAccess(record) && recordMatchesFocus(record, focus, grants, references))
            focused.append(record);
    }
    // Later steps rely on newest first: first() is taken as the latest use, mid(0, 3) as the
    // recent records, and ties between callers depend on it.
    std::stable_sort(focused.begin(), focused.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });

    AccessInsightSummary summary;
    summary.focus = focus;
    const QDateTime windowStart = now.addSecs(-kWindowSeconds);
    QList<BridgeAuditRecord> direct;
    for (const BridgeAuditRecord& record : focused) {
        // Both ends belong to the window. It limits only the two 30-day counters; records outside
        // it still reach the rows and the other lists.
        const bool inWindow = record.timestamp >= windowStart && record.timestamp <= now;
        if (inWindow)
            ++summary.totalLast30Days;
        if (isDirectCLIAccess(record)) {
            direct.append(record);
            if (inWindow)
                ++summary.directCLIActivityCountLast30Days;
        }
    }
    // The flag governs only this list; the count of direct accesses is filled either way.
    if (includeHumanSessions)
        summary.humanActivityRecords = direct;

    QList<AgentJITGrant> usedGrants;
    std::optional<QDateTime> grantLastUsed;
    for (const AgentJITGrant& grant : focusedGrants) {
        if (isActive(grant, now))
            ++summary.activeGrantCount;
        // Grants that expired without use are left out here, so their requests alone give no item
        // row and their agents are not considered as the top caller.
        if (isActive(grant, now) || grant.lastUsedAt)
            usedGrants.append(grant);
        if (grant.lastUsedAt)
            keepLater(grantLastUsed, *grant.lastUsedAt);
    }
    summary.topFolders = folderBreakdowns(focusedGrants, focused, references, now);
    summary.topItems =
        itemBreakdowns(focusedGrants, focused, references, lowerCaseIDs(uniqueRequestedItems(usedGrants)));

    summary.lastUsedAt = grantLastUsed;
    // The result is the later of the grants' last use and the newest record, and stays empty when
    // there is neither.
    if (!focused.isEmpty())
        keepLater(summary.lastUsedAt, focused.first().timestamp);

    QStringList callers;
    for (const BridgeAuditRecord& record : focused) {
        if (const std::optional<QString> name = callerName(record))
            callers.append(*name);
    }
    summary.topCallerName = mostFrequentName(callers);
    // Agent names are used only when no record names a caller; the two sources are never counted
    // together.
    if (!summary.topCallerName) {
        QStringList agents;
        for (const AgentJITGrant& grant : usedGrants)
            agents.append(grant.agentName);
        summary.topCallerName = mostFrequentName(agents);
    }
    // Sessions are not matched against a focus, so under one the count is 0.
    summary.activeDirectCLISessionCount = focus ? 0 : static_cast<int>(humanSessions.size());
    // Counts the finished item rows, so it needs topItems first and includes items that were read
    // without being requested.
    summary.requestedItemCount = static_cast<int>(summary.topItems.size());
    summary.dailyCounts = makeDailyCounts(focused, now, days, zone);
    // mid() gives what there is when fewer than three records remain.
    summary.recentRecords = focused.mid(0, 3);
    return summary;
}

} // namespace kestrow
