#pragma once

#include "activity/DirectCLISession.h"
#include "bridge/AgentJITFolderScope.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/BridgeAuditRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <variant>

namespace kestrow {

// What the insights are narrowed to: one folder scope (or the root) or one vault item.
struct AccessInsightFocus {
    std::variant<AgentJITFolderScope, AgentJITGrantItemReference> value;

    static AccessInsightFocus folder(AgentJITFolderScope scope) { return {std::move(scope)}; }
    static AccessInsightFocus item(AgentJITGrantItemReference reference) { return {std::move(reference)}; }

    const AgentJITFolderScope* folderScope() const { return std::get_if<AgentJITFolderScope>(&value); }
    const AgentJITGrantItemReference* itemReference() const { return std::get_if<AgentJITGrantItemReference>(&value); }

    bool operator==(const AccessInsightFocus&) const = default;
};

// One folder scope's row: its grants, items and counted accesses.
struct AccessInsightFolderBreakdown {
    AgentJITFolderScope scope = AgentJITFolderScope::root();
    int activeGrantCount = 0;
    int itemCount = 0;
    int eventCount = 0;
    std::optional<QDateTime> lastUsedAt;

    // The normalised path; "__root__" for the root and for a path that normalises to nothing.
    QString identity() const;
    // "Root", the normalised path, or the empty text.
    QString displayName() const { return scope.displayPath(); }

    bool operator==(const AccessInsightFolderBreakdown&) const = default;
};

// One vault item's row: how many accesses named it, and the newest.
struct AccessInsightItemBreakdown {
    AgentJITGrantItemReference reference;
    int eventCount = 0;
    std::optional<QDateTime> lastUsedAt;

    QString identity() const { return reference.id.toLower(); }

    bool operator==(const AccessInsightItemBreakdown&) const = default;
};

// The Access Insights figures, computed from the screen's lists; pure, any thread.
//
// An access is an audit record that shows a secret or a list handed out: a direct CLI read, or a
// read under a grant (or approved "jit"). A record approved "automation", a grant's revocation
// ("revoked") and a refusal ("denied...") are never accesses: they gave nothing out.
struct AccessInsightSummary {
    std::optional<AccessInsightFocus> focus;
    int activeGrantCount = 0;
    int activeDirectCLISessionCount = 0;
    int directCLIActivityCountLast30Days = 0;
    int requestedItemCount = 0;
    int totalLast30Days = 0;
    std::optional<QDateTime> lastUsedAt;
    std::optional<QString> topCallerName;
    QList<int> dailyCounts; // oldest first, today last
    QList<AccessInsightFolderBreakdown> topFolders;
    QList<AccessInsightItemBreakdown> topItems;
    QList<BridgeAuditRecord> recentRecords;        // newest three focused accesses
    QList<BridgeAuditRecord> humanActivityRecords; // focused direct CLI accesses, newest first

    bool operator==(const AccessInsightSummary&) const = default;

    static constexpr qint64 kWindowSeconds = 2'592'000; // 30 days

    // Calendar days are those of `zone` (the user's zone on screen).
    static AccessInsightSummary compute(const QList<AgentJITGrant>& grants,
                                        const QList<DirectCLISession>& humanSessions,
                                        const QList<BridgeAuditRecord>& auditRecords,
                                        const QList<AgentJITGrantItemReference>& knownVaultItems,
                                        bool includeHumanSessions, const std::optional<AccessInsightFocus>& focus,
                                        const QDateTime& now, int days, const QTimeZone& zone);

    static bool isItemReadCommand(BridgeRequestType command);
    static bool isDirectCLIAccess(const BridgeAuditRecord& record);
    static bool isAccess(const BridgeAuditRecord& record);
    static bool recordMatchesFocus(const BridgeAuditRecord& record, const std::optional<AccessInsightFocus>& focus,
                                   const QList<AgentJITGrant>& grants,
                                   const QHash<QString, AgentJITGrantItemReference>& references);
    static QList<int> makeDailyCounts(const QList<BridgeAuditRecord>& records, const QDateTime& now, int days,
                                      const QTimeZone& zone);
    static std::optional<QString> mostFrequentName(const QStringList& names);
    static std::optional<QString> callerName(const BridgeAuditRecord& record);

    // Items requested by the grants, first occurrence of each id (ignoring case) kept.
    static QList<AgentJITGrantItemReference> uniqueRequestedItems(const QList<AgentJITGrant>& grants);
    // Lower-case id → reference: the vault's items, then the grants' requests over them.
    static QHash<QString, AgentJITGrantItemReference> itemReferencesByID(
        const QList<AgentJITGrant>& grants, const QList<AgentJITGrantItemReference>& knownVaultItems);
    static QList<AccessInsightFolderBreakdown> folderBreakdowns(
        const QList<AgentJITGrant>& grants, const QList<BridgeAuditRecord>& records,
        const QHash<QString, AgentJITGrantItemReference>& references, const QDateTime& now);
    static QList<AccessInsightItemBreakdown> itemBreakdowns(
        const QList<AgentJITGrant>& grants, const QList<BridgeAuditRecord>& records,
        const QHash<QString, AgentJITGrantItemReference>& references, const QSet<QString>& requestedIDs);
};

} // namespace kestrow
