/*
 * These functions do the sums and wording for an agent's grant request, each working from its
 * arguments alone. The time helpers refuse a value rather than clamp it, and preflightTimeBounds
 * combines them into one set of bounds. The prompt builders first compose a base sentence, then
 * put the reason for a separate approval in front of it when active grants exist. They share one
 * normal form of folder scopes, so spellings that normalise alike are merged before lists are
 * compared, sorted or described. Text that comes from the agent's display name or environment name
 * goes through agentText before it joins a prompt.
 */
#include "BridgeHost/policy/grants/AgentJITPreflightSupport.h"

#include "bridge/RemoteJITApprovalDescriptorInput.h"
#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrow::AgentJITPreflight {

namespace {

// Below 2^63 as a double, so the conversion to 64 bits is defined.
constexpr double kMillisecondCeiling = 9.2e18;

bool withinYear9999(std::int64_t milliseconds)
{
    return milliseconds >= 0 && milliseconds <= kLastMillisecond;
}

// a + b, none on overflow or past the year 9999.
std::optional<std::int64_t> addBounded(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // The overflow test comes first, since sum is meaningful for the range check only when the
    // addition fitted.
    if (__builtin_add_overflow(a, b, &sum) || !withinYear9999(sum))
        return std::nullopt;
    return sum;
}

QString scopePath(const AgentJITFolderScope& scope)
{
    // A scope with no normalised path gives an empty string, which is also what puts the root
    // first when paths are sorted.
    return scope.normalizedPath().value_or(QString());
}

AgentJITFolderScope normalizedScope(const AgentJITFolderScope& scope)
{
    // A folder whose path normalises to nothing becomes the root here, so later equality tests see
    // one form for it.
    const std::optional<QString> path = scope.normalizedPath();
    return path ? AgentJITFolderScope::folder(*path) : AgentJITFolderScope::root();
}

bool isFolder(const AgentJITFolderScope& scope)
{
    return !normalizedScope(scope).isRoot();
}

// `outer` holds `inner`'s folder without being the same folder.
bool strictlyContains(const AgentJITFolderScope& outer, const AgentJITFolderScope& inner)
{
    // Both sides must be real folders: the root stands only for itself in these prompts, not for
    // the folders below it. The equality test is separate because a folder's scope also covers the
    // folder itself.
    return isFolder(outer) && isFolder(inner) && !(outer == inner) && outer.containsFolderPath(inner.normalizedPath());
}

bool isOrdinaryCharacter(QChar c)
{
    // A double quote counts as not ordinary because agentText uses it as its delimiter. Each half
    // of a surrogate pair has a category of its own and passes, so characters beyond 16 bits stay
    // whole.
    const QChar::Category category = c.category();
    return category != QChar::Other_Control && category != QChar::Other_Format && category != QChar::Separator_Line &&
           category != QChar::Separator_Paragraph && c != u'"';
}

} // namespace

std::optional<std::int64_t> unixMilliseconds(const QDateTime& date)
{
    if (!date.isValid())
        return std::nullopt;
    const std::int64_t milliseconds = date.toMSecsSinceEpoch();
    if (!withinYear9999(milliseconds))
        return std::nullopt;
    return milliseconds;
}

std::optional<std::int64_t> ttlMilliseconds(double ttlSeconds)
{
    // Comparisons with NaN are false, so the sign test alone would let it through.
    if (!std::isfinite(ttlSeconds) || ttlSeconds < 0)
        return std::nullopt;
    // Scaling can overflow a finite input: 1e306 seconds becomes infinity, hence the second
    // finiteness test. Truncation drops part milliseconds, so 0.0015 s gives 1 ms.
    const double scaled = std::trunc(ttlSeconds * 1000);
    if (!std::isfinite(scaled) || scaled > kMillisecondCeiling)
        return std::nullopt;
    const auto milliseconds = static_cast<std::int64_t>(scaled);
    // The range is tested after truncation: 0.0005 s has become 0 and is refused, while 86400.0005
    // s has become 86,400,000 and is still accepted.
    if (milliseconds < 1 || milliseconds > kMaximumTTLMilliseconds)
        return std::nullopt;
    return milliseconds;
}

std::optional<TimeBounds> preflightTimeBounds(const QDateTime& clock, double ttlSeconds)
{
    const std::optional<std::int64_t> issued = unixMilliseconds(clock);
    const std::optional<std::int64_t> ttl = ttlMilliseconds(ttlSeconds);
    if (!issued || !ttl)
        return std::nullopt;
    // Both expiries count from the same issue time and neither limits the other. Issued at
    // 1,000,000 with a TTL of 60 s, the request expires at 1,090,000 and the grant at 1,060,000.
    const std::optional<std::int64_t> requestExpiry = addBounded(*issued, kApprovalWindowMilliseconds);
    const std::optional<std::int64_t> grantExpiry = addBounded(*issued, *ttl);
    if (!requestExpiry || !grantExpiry)
        return std::nullopt;
    return TimeBounds{*issued, *requestExpiry, *grantExpiry};
}

QDateTime dateOfMilliseconds(std::int64_t milliseconds)
{
    // UTC keeps the date's fields the same whatever time zone the computer is set to.
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

LocalResolutionAuthority LocalResolutionAuthority::from(const AgentJITScopeResolution& resolution)
{
    LocalResolutionAuthority authority{resolution.scope, {}};
    // The order is kept because equality of the result depends on it. Type and id are both
    // strings, so swapping them here would still compile but break every comparison with correctly
    // filled records.
    for (const AgentJITGrantItemReference& item : resolution.requestedItems)
        authority.requestedItems.append({item.type, item.id, item.folderPath});
    return authority;
}

AgentJITGrant extendGrantItems(const AgentJITGrant& grant, const QList<AgentJITGrantItemReference>& items)
{
    AgentJITGrant extended = grant;
    // The test runs against the growing list, so repeats within items are dropped too: a grant
    // holding A, extended by B, A, B, ends as A, B.
    for (const AgentJITGrantItemReference& item : items)
        if (!extended.requestedItems.contains(item))
            extended.requestedItems.append(item);
    return extended;
}

bool areWholeVaultReferences(const QList<AgentJITPreflightReference>& references)
{
    // A query of blanks counts as no query. An empty list also gives true, as all_of does for an
    // empty range.
    return std::all_of(references.begin(), references.end(), [](const AgentJITPreflightReference& reference) {
        return text::trimmed(reference.query).isEmpty() && !reference.isFolderScoped &&
               (!reference.folderPath || !AgentJITFolderScope::normalizePath(*reference.folderPath));
    });
}

QString scopeLabel(const AgentJITFolderScope& scope)
{
    return scope.isRoot() ? QStringLiteral("Root") : scopePath(scope);
}

RemoteJITApprovalItemReference remoteApprovalItemReference(const AgentJITGrantItemReference& item)
{
    using Kind = RemoteJITApprovalItemKind;
    // The names are matched exactly, letter case included; an unknown type leaves this empty and
    // is refused below.
    std::optional<Kind> kind;
    if (item.type == QLatin1String("password"))
        kind = Kind::password;
    else if (item.type == QLatin1String("api-key"))
        kind = Kind::apiKey;
    else if (item.type == QLatin1String("certificate"))
        kind = Kind::certificate;
    else if (item.type == QLatin1String("note"))
        kind = Kind::note;
    else if (item.type == QLatin1String("ssh"))
        kind = Kind::ssh;
    // Text that is not a UUID parses to the null id, so one test refuses both malformed ids and
    // the all-zero one.
    const QUuid id = QUuid::fromString(item.id);
    if (!kind || id.isNull())
        throw RemoteJITApprovalValidationError(RemoteJITApprovalValidationErrorCode::invalidItems);
    return RemoteJITApprovalItemReference::make(id, *kind, item.folderPath);
}

QString agentText(const QString& text)
{
    // Length is counted in UTF-16 units. A single double quote is enough to send even a short text
    // down the quoting path.
    if (text.size() <= kMaximumAgentTextLength && std::all_of(text.begin(), text.end(), isOrdinaryCharacter))
        return text;
    QString plain;
    plain.reserve(text.size());
    // Each character is replaced by exactly one, so the length stays that of the input and the cut
    // below is still needed for long text.
    for (const QChar c : text)
        plain.append(c == u'"' ? QChar(u'\'') : isOrdinaryCharacter(c) ? c : QChar(u' '));
    if (plain.size() > kMaximumAgentTextLength) {
        // With a limit of 64 the cut is at 61, leaving room for the three dots. If the unit at
        // index 60 is a high surrogate the cut moves to 60 and the result is 63 long.
        qsizetype cut = kMaximumAgentTextLength - 3;
        // Never split a surrogate pair.
        if (plain.at(cut - 1).isHighSurrogate())
            --cut;
        plain = plain.left(cut) + QStringLiteral("...");
    }
    // The quotes are added after the cut, so the closing one cannot be lost; they come on top of
    // the limit, for at most 66 units.
    return u'"' + plain + u'"';
}

QString environmentScopeSentence(const std::optional<EnvironmentAccessScope>& scope)
{
    // Without a scope the prompt says nothing about environments. The other results begin with a
    // blank because they are appended directly to a finished sentence.
    if (!scope)
        return QString();
    if (scope->isDefaultOnly())
        return QStringLiteral(" Environment: Default environment.");
    return QStringLiteral(" Environment: ") + agentText(scope->environment()) + u'.';
}

QList<AgentJITFolderScope> distinctFolderScopes(const QList<AgentJITFolderScope>& scopes)
{
    QList<AgentJITFolderScope> distinct;
    for (const AgentJITFolderScope& scope : scopes) {
        // Normalising before the lookup is what merges two spellings of one folder.
        const AgentJITFolderScope normalized = normalizedScope(scope);
        if (!distinct.contains(normalized))
            distinct.append(normalized);
    }
    // Comparing UTF-32 forms gives true code-point order; UTF-16 units would put U+1F600 before
    // U+FF5E, because its first surrogate is the smaller number. Paths that compare equal after
    // composition keep their incoming order.
    std::stable_sort(distinct.begin(), distinct.end(), [](const AgentJITFolderScope& a, const AgentJITFolderScope& b) {
        return scopePath(a).normalized(QString::NormalizationForm_C).toUcs4() <
               scopePath(b).normalized(QString::NormalizationForm_C).toUcs4();
    });
    return distinct;
}

QString describeFolderScopes(const QList<AgentJITFolderScope>& scopes)
{
    QStringList parts;
    for (const AgentJITFolderScope& scope : distinctFolderScopes(scopes))
        parts.append(scope.isRoot() ? QStringLiteral("Root only")
                                    : scopePath(scope) + QStringLiteral(" and its descendants"));
    return parts.join(QStringLiteral(", "));
}

QStringList capabilityNames(const QSet<AgentJITCapability>& capabilities)
{
    QStringList names;
    for (const AgentJITCapability capability : capabilities)
        names.append(rawValue(capability));
    // A QSet has no fixed iteration order, so without sorting the same grant could be worded
    // differently from one prompt to the next.
    names.sort();
    return names;
}

SeparateApprovalReason separateApprovalReason(const AgentJITFolderScope& requested, bool listRequested,
                                              const QList<AgentJITGrant>& activeCallerGrants)
{
    using Kind = SeparateApprovalReason::Kind;
    // With no active grant there is nothing for the request to be separate from, so the plain
    // prompt is enough.
    if (activeCallerGrants.isEmpty())
        return {};
    // No path stands for the root in containsFolderPath.
    const std::optional<QString> requestedPath = requested.isRoot() ? std::nullopt : requested.normalizedPath();
    QSet<AgentJITCapability> covering;
    bool anyCovering = false;
    for (const AgentJITGrant& grant : activeCallerGrants) {
        // Capabilities are united over all covering grants, so they need not come from one grant:
        // list on a parent folder and exec on its child together satisfy an exec request in the
        // child.
        if (grant.folderScope.containsFolderPath(requestedPath)) {
            anyCovering = true;
            covering.unite(grant.capabilities);
        }
    }
    if (anyCovering) {
        // Anything other than a list request needs exec; holding list alone does not satisfy it.
        const AgentJITCapability wanted = listRequested ? AgentJITCapability::list : AgentJITCapability::exec;
        if (covering.contains(wanted))
            return {};
        return {Kind::capabilityNotGranted, {}, covering};
    }
    QList<AgentJITFolderScope> narrower;
    QList<AgentJITFolderScope> all;
    for (const AgentJITGrant& grant : activeCallerGrants) {
        all.append(grant.folderScope);
        // A request for the root never counts as broader, so an uncovered one is reported as
        // outside the active scopes.
        if (isFolder(requested) && strictlyContains(requested, grant.folderScope))
            narrower.append(grant.folderScope);
    }
    // Broader takes precedence over outside. With grants on Work/Infra and Home, a request for
    // Work names only Work/Infra as the narrower scope; Home is left out.
    if (!narrower.isEmpty())
        return {Kind::broaderThanActiveScopes, distinctFolderScopes(narrower), {}};
    return {Kind::outsideActiveScopes, distinctFolderScopes(all), {}};
}

QString batchedListApprovalPrompt(const AgentJITCallerFingerprint& fingerprint, const QString& ttlText,
                                  const QList<AgentJITFolderScope>& pendingScopes,
                                  const QList<AgentJITFolderScope>& activeGrantScopes,
                                  const std::optional<EnvironmentAccessScope>& environmentScope)
{
    const QString base = QStringLiteral("Allow ") + agentText(fingerprint.displayName()) +
                         QStringLiteral(" temporary scoped list access to CLI-enabled Vault item metadata across all "
                                        "resolved folders for ") +
                         ttlText + QStringLiteral(". Secret values are not included.") +
                         environmentScopeSentence(environmentScope);
    if (activeGrantScopes.isEmpty())
        return base;
    const QList<AgentJITFolderScope> pending = distinctFolderScopes(pendingScopes);
    const QList<AgentJITFolderScope> active = distinctFolderScopes(activeGrantScopes);

    // Pending Work and Home against active Work/Infra gives Work as broader, Work/Infra as
    // extended and Home as uncovered. One broader scope is enough to choose the expansion wording
    // for the whole prompt.
    QList<AgentJITFolderScope> broader;
    for (const AgentJITFolderScope& scope : pending)
        if (std::any_of(active.begin(), active.end(), [&](const auto& a) { return strictlyContains(scope, a); }))
            broader.append(scope);
    if (broader.isEmpty())
        return QStringLiteral("Separate approval required: This request adds folder scopes ") +
               describeFolderScopes(pending) + QStringLiteral(". The active grant covers ") +
               describeFolderScopes(active) +
               QStringLiteral(". Separate approval is needed because unrelated folder trees are isolated. ") + base;

    // Only active scopes below a broader one are named as extended; the full active list still
    // follows near the end of the prompt.
    QList<AgentJITFolderScope> extended;
    for (const AgentJITFolderScope& scope : active)
        if (std::any_of(broader.begin(), broader.end(), [&](const auto& b) { return strictlyContains(b, scope); }))
            extended.append(scope);
    QList<AgentJITFolderScope> uncovered;
    // The lookup works by equality because broader was filled from this same normalised list.
    for (const AgentJITFolderScope& scope : pending)
        if (!broader.contains(scope))
            uncovered.append(scope);
    QString prompt = QStringLiteral("Separate approval required: Broader ancestor expansions ") +
                     describeFolderScopes(broader) + QStringLiteral(" extend access beyond active child subtrees ") +
                     describeFolderScopes(extended) + QStringLiteral(" to additional descendants.");
    if (!uncovered.isEmpty())
        prompt += QStringLiteral(" Separate uncovered scopes ") + describeFolderScopes(uncovered) +
                  QStringLiteral(" require approval because unrelated folder trees are isolated.");
    return prompt + QStringLiteral(" The active grant covers ") + describeFolderScopes(active) + QStringLiteral(". ") +
           base;
}

QString scopeApprovalPrompt(const AgentJITCallerFingerprint& fingerprint, const AgentJITFolderScope& scope,
                            const QString& ttlText, const QString& requestedCommand,
                            const QList<AgentJITGrant>& activeCallerGrants,
                            const std::optional<EnvironmentAccessScope>& environmentScope)
{
    using Kind = SeparateApprovalReason::Kind;
    // Only the exact word list selects the metadata wording; any other command gets the item
    // access wording and is checked against exec.
    const bool isList = requestedCommand == QLatin1String("list");
    const QString phrase = scope.isRoot()
                               ? QStringLiteral("Root only")
                               : QStringLiteral("folder '") + scope.path() + QStringLiteral("' and its descendants");
    const QString name = agentText(fingerprint.displayName());
    const QString base =
        isList ? QStringLiteral("Allow ") + name +
                     QStringLiteral(" temporary scoped list access to CLI-enabled Vault item metadata in ") + phrase +
                     QStringLiteral(" for ") + ttlText + u'.' + environmentScopeSentence(environmentScope)
               : QStringLiteral("Allow ") + name +
                     QStringLiteral(
                         " temporary access to CLI-enabled password, API key, certificate, and note items in ") +
                     phrase + QStringLiteral(" for ") + ttlText + QStringLiteral(", plus scoped list access.") +
                     environmentScopeSentence(environmentScope);
    // The same isList drives the base text and this check, so the access described is the access
    // compared with the grants.
    const SeparateApprovalReason reason = separateApprovalReason(scope, isList, activeCallerGrants);
    const QString scopeName =
        scope.isRoot() ? QStringLiteral("Root only") : scope.path() + QStringLiteral(" and its descendants");
    switch (reason.kind) {
    case Kind::notNeeded:
        return base;
    case Kind::outsideActiveScopes:
        return QStringLiteral("Separate approval required: The requested scope ") + scopeName +
               QStringLiteral(" is outside the active grant scopes ") + describeFolderScopes(reason.scopes) +
               QStringLiteral(" because unrelated folder trees are isolated. ") + base;
    case Kind::broaderThanActiveScopes:
        return QStringLiteral("Separate approval required: The requested scope ") + scopeName +
               QStringLiteral(" is broader than the active grant scope ") + describeFolderScopes(reason.scopes) +
               QStringLiteral(". Approval extends access beyond the active subtree to additional descendants. ") + base;
    case Kind::capabilityNotGranted:
        break;
    }
    // This repeats the covering test of separateApprovalReason, whose result carries the
    // capabilities but not the scopes they came from. The list below cannot be empty, since this
    // kind arises only when at least one grant covers the request.
    const std::optional<QString> requestedPath = scope.isRoot() ? std::nullopt : scope.normalizedPath();
    QList<AgentJITFolderScope> containing;
    for (const AgentJITGrant& grant : activeCallerGrants)
        if (grant.folderScope.containsFolderPath(requestedPath))
            containing.append(grant.folderScope);
    return QStringLiteral("Separate approval required: The active grant for ") + describeFolderScopes(containing) +
           QStringLiteral(" allows ") + capabilityNames(reason.capabilities).join(QStringLiteral(" and ")) +
           QStringLiteral(" access; the requested ") + requestedCommand +
           QStringLiteral(" capability requires separate approval. ") + base;
}

} // namespace kestrow::AgentJITPreflight
