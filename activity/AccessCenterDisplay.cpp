/*
 * Turns access records into what a screen shows: titles and labels as text, and lists put in order
 * or filtered. The functions keep no state and leave the caller's lists unchanged, returning new
 * values. Those that depend on grant status take the current time as an argument, so one call
 * judges every grant against the same instant. Platform names feed the runtime label, and the
 * grant comparison drives the grant sort.
 */
#include "activity/AccessCenterDisplay.h"

#include <algorithm>

namespace kestrow::AccessCenterDisplay {

QString requestTypeTitle(BridgeRequestType type)
{
    switch (type) {
    case BridgeRequestType::ping:
        return QStringLiteral("Ping");
    case BridgeRequestType::unlock:
        return QStringLiteral("Unlock App");
    case BridgeRequestType::lock:
        return QStringLiteral("Lock App");
    case BridgeRequestType::getOTP:
        return QStringLiteral("Read OTP Code");
    case BridgeRequestType::getPassword:
        return QStringLiteral("Read Password");
    case BridgeRequestType::getAPIKey:
        return QStringLiteral("Read API Key");
    case BridgeRequestType::getCertificate:
        return QStringLiteral("Read Certificate");
    case BridgeRequestType::getNote:
        return QStringLiteral("Read Note");
    case BridgeRequestType::getSSH:
        return QStringLiteral("Read SSH Key");
    case BridgeRequestType::list:
        return QStringLiteral("List Items");
    case BridgeRequestType::workspaceMetadata:
        return QStringLiteral("Workspace Metadata");
    case BridgeRequestType::auditVerify:
        return QStringLiteral("Verify Audit Log");
    case BridgeRequestType::exportAccounts:
        return QStringLiteral("Export Accounts");
    case BridgeRequestType::convertPasswordToAPIKey:
        return QStringLiteral("Convert Password to API Key");
    case BridgeRequestType::sshAgentSign:
        return QStringLiteral("SSH Agent Sign");
    case BridgeRequestType::createAccess:
        return QStringLiteral("Create Access");
    case BridgeRequestType::agentJITPreflight:
        return QStringLiteral("Agent JIT Preflight");
    // A type without a title here shows its raw value. Because of this default, compilers' usual
    // switch warning stays silent when a new enumerator is added.
    default:
        return rawValue(type);
    }
}

std::optional<QString> platformDisplayName(const AgentRuntimeContext& context)
{
    if (!context.platform)
        return std::nullopt;
    // Rows are matched in lower case, so new spellings in the table must be lower case too.
    const QString platform = context.platform->toLower();
    struct Row {
        std::initializer_list<const char*> spellings;
        const char* name;
    };
    static const Row rows[] = {
        {{"claude", "claude-code"}, "Claude Code"},
        {{"codex"}, "Codex"},
        {{"vscode", "vs-code", "visual-studio-code"}, "Visual Studio Code"},
        {{"copilot", "github-copilot", "githubcopilot"}, "GitHub Copilot"},
        {{"cursor"}, "Cursor"},
        {{"windsurf"}, "Windsurf"},
    };
    for (const Row& row : rows) {
        for (const char* spelling : row.spellings) {
            if (platform == QLatin1String(spelling))
                return QString::fromLatin1(row.name);
        }
    }
    // An unknown platform comes back lowercased, not as it was written: "MyTool" gives "mytool".
    return platform;
}

std::optional<QString> agentRuntimeLabel(const std::optional<AgentRuntimeContext>& context)
{
    if (!context)
        return std::nullopt;
    const std::optional<QString> platform = platformDisplayName(*context);
    std::optional<QString> detail = context->agentType;
    // The type wins over the ID, which is cut to 12 characters. Platform "claude-code" with no
    // type and ID "0123456789abcdef" gives "Claude Code / 0123456789ab".
    if (!detail && context->agentID)
        detail = context->agentID->size() > 12 ? context->agentID->left(12) : *context->agentID;
    // Without a detail the platform stands alone, and with neither the result is empty.
    if (!detail)
        return platform;
    if (platform)
        return *platform + QStringLiteral(" / ") + *detail;
    return QStringLiteral("Agent: ") + *detail;
}

bool grantSortsBefore(const AgentJITGrant& a, const AgentJITGrant& b, const QDateTime& now)
{
    const bool aActive = a.status(now) == AgentJITGrantStatus::active;
    const bool bActive = b.status(now) == AgentJITGrantStatus::active;
    // Active grants come before all others, whatever their age; creation time, newest first,
    // decides only within each group.
    if (aActive != bActive)
        return aActive;
    return a.createdAt > b.createdAt;
}

QList<AgentJITGrant> sortedGrants(QList<AgentJITGrant> grants, const QDateTime& now)
{
    // One fixed time for the whole sort keeps the order consistent, as a grant cannot expire
    // between two comparisons. Grants that compare equal keep their input order.
    std::stable_sort(grants.begin(), grants.end(),
                     [&now](const auto& a, const auto& b) { return grantSortsBefore(a, b, now); });
    return grants;
}

QList<AgentJITGrant> activeGrants(const QList<AgentJITGrant>& grants, const QDateTime& now)
{
    // Keeps the input order, so a sorted list stays sorted.
    QList<AgentJITGrant> result;
    for (const AgentJITGrant& grant : grants) {
        if (grant.status(now) == AgentJITGrantStatus::active)
            result.append(grant);
    }
    return result;
}

bool humanSessionSortsBefore(const DirectCLISession& a, const DirectCLISession& b)
{
    if (a.expiresAt != b.expiresAt)
        return a.expiresAt > b.expiresAt;
    // Equal expiry falls back to the scope text; a missing scope counts as empty and so precedes
    // named ones.
    return a.scope.value_or(QString()) < b.scope.value_or(QString());
}

QList<AgentCommandFinding> visibleFindings(const QList<AgentCommandFinding>& findings, const QSet<QString>& dismissed)
{
    // With nothing dismissed the list is returned as it is, sharing its data instead of being
    // rebuilt.
    if (dismissed.isEmpty())
        return findings;
    QList<AgentCommandFinding> result;
    for (const AgentCommandFinding& finding : findings) {
        if (!dismissed.contains(finding.id))
            result.append(finding);
    }
    return result;
}

} // namespace kestrow::AccessCenterDisplay
