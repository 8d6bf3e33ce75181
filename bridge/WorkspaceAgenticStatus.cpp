/*
 * Summarises the agent grants that are active inside one workspace folder as short display texts.
 * make filters the grants by status and directory, sorts them by latest activity, takes the
 * headline fields from the first and builds one detail line for each. summaryText and detailText
 * then only read the stored fields, so their wording reflects the moment passed to make.
 */
#include "bridge/WorkspaceAgenticStatus.h"

#include <QDir>

#include <algorithm>

namespace kestrow {

using namespace Qt::StringLiterals;

namespace {

// The path with "." and ".." resolved and no trailing "/", as a directory URL standardises it.
QString standardized(const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    return cleaned.size() > 1 && cleaned.endsWith(u'/') ? cleaned.chopped(1) : cleaned;
}

// The names are sorted so that the text does not depend on the order in which the grant lists
// them. A grant with no capabilities gives none, and its detail line then leaves that part out.
std::optional<QString> capabilitiesOf(const AgentJITGrant& grant)
{
    QStringList names;
    for (const AgentJITCapability capability : grant.capabilities)
        names.append(rawValue(capability));
    if (names.isEmpty())
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names.join(u'/');
}

QDateTime lastActivity(const AgentJITGrant& grant)
{
    return grant.lastUsedAt.value_or(grant.createdAt);
}

} // namespace

QString WorkspaceAgenticStatus::expiryText(const QDateTime& expiresAt, const QDateTime& now)
{
    const qint64 remainingMs = std::max<qint64>(0, now.msecsTo(expiresAt));
    // Rounds up to whole minutes: 61 seconds becomes 2m, and 90 minutes reads "1h 30m". A time
    // already past was clamped to 0 above and reads as 1m.
    const qint64 minutes = (remainingMs + 60'000 - 1) / 60'000;
    if (minutes < 1)
        return u"expires in 1m"_s;
    if (minutes < 60)
        return u"expires in %1m"_s.arg(minutes);
    if (minutes % 60 == 0)
        return u"expires in %1h"_s.arg(minutes / 60);
    return u"expires in %1h %2m"_s.arg(minutes / 60).arg(minutes % 60);
}

WorkspaceAgenticStatus WorkspaceAgenticStatus::make(const QString& rootPath, const QList<AgentJITGrant>& grants,
                                                    const QDateTime& now)
{
    const QString root = standardized(rootPath);
    QList<AgentJITGrant> kept;
    for (const AgentJITGrant& grant : grants) {
        if (grant.status(now) != AgentJITGrantStatus::active || !grant.callerFingerprint.workingDirectory)
            continue;
        const QString directory = standardized(*grant.callerFingerprint.workingDirectory);
        // The added separator keeps sibling folders apart: for root "/work/app", "/work/app/src"
        // matches but "/work/app2" does not. The root "/" already ends in one, and "//" would
        // match nothing.
        if (directory == root || directory.startsWith(root == u"/" ? root : root + u'/'))
            kept.append(grant);
    }
    // Puts the most recent activity first, which the use of front() below relies on; grants with
    // equal times keep their incoming order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const AgentJITGrant& a, const AgentJITGrant& b) { return lastActivity(a) > lastActivity(b); });
    WorkspaceAgenticStatus status;
    status.activeGrantCount = int(kept.size());
    if (!kept.isEmpty()) {
        status.latestAgentName = kept.front().agentName;
        status.latestFolderScope = kept.front().folderScope.displayPath();
        status.capabilityText = capabilitiesOf(kept.front());
    }
    for (const AgentJITGrant& grant : kept) {
        QStringList parts{grant.agentName};
        if (const std::optional<QString> capabilities = capabilitiesOf(grant))
            parts.append(*capabilities);
        parts.append(grant.folderScope.displayPath());
        parts.append(expiryText(grant.expiresAt, now));
        status.grantDetails.append(parts.join(u" \u00B7 "_s));
    }
    return status;
}

QString WorkspaceAgenticStatus::summaryText() const
{
    if (activeGrantCount == 0)
        return u"Agentic ready"_s;
    if (activeGrantCount == 1)
        return u"1 active agent grant"_s;
    return u"%1 active agent grants"_s.arg(activeGrantCount);
}

QString WorkspaceAgenticStatus::detailText() const
{
    // All three values go into one arg call, so a "%1" inside an agent name or folder is not
    // replaced in turn. If any of them is absent, the general text below is used.
    if (latestAgentName && latestFolderScope && capabilityText)
        return u"%1 can use %2 for %3. Revoke in Access Center."_s.arg(*latestAgentName, *capabilityText,
                                                                       *latestFolderScope);
    return u"Agent tools start secret-free; JIT/automation approval happens per command."_s;
}

} // namespace kestrow
