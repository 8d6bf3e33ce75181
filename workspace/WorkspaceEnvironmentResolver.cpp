/*
 * Decides which value each variable gets in one selected environment. The selection is normalized
 * first, then candidates are grouped by variable name and each group is narrowed by activity,
 * source tier, environment, scope and folder, in that order. What is left becomes one effective
 * value or raises issues, and losers go to the overridden or inactive list. All groups write into
 * one shared Outcome, which is sorted only after the last group. Losers are found by id, so ids
 * must be unique among the candidates of a variable.
 */
#include "workspace/WorkspaceEnvironmentResolver.h"

#include "core/FolderPath.h"
#include "core/ClipboardImportRecords.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace kestrow::WorkspaceEnvironmentResolver {

namespace {

using Candidate = WorkspaceEnvironmentCandidate;
using Candidates = QList<WorkspaceEnvironmentCandidate>;
using Issue = WorkspaceEnvironmentIssue;

// Variables are grouped by their upper-cased name, compared as Unicode text.
QString groupKey(const Candidate& candidate)
{
    // Candidates named api_key and API_KEY therefore compete for the same variable.
    return text::canonical(text::upperCased(candidate.variableName));
}

bool candidateLess(const Candidate& a, const Candidate& b)
{
    const int byName = text::compareCanonical(text::upperCased(a.variableName), text::upperCased(b.variableName));
    if (byName != 0)
        return byName < 0;
    // The id breaks ties between candidates of one variable, so their order does not depend on the
    // input.
    return text::compareCanonical(a.id, b.id) < 0;
}

bool issueLess(const Issue& a, const Issue& b)
{
    // An issue without a variable, such as staleSelection, counts as having an empty name and so
    // comes before the named ones.
    const int byName = text::compareCanonical(a.variableName.value_or(QString()), b.variableName.value_or(QString()));
    if (byName != 0)
        return byName < 0;
    const int byKind = text::compareScalars(rawValue(a.kind), rawValue(b.kind));
    if (byKind != 0)
        return byKind < 0;
    return text::compareCanonical(a.candidateIDs.join(QString()), b.candidateIDs.join(QString())) < 0;
}

// Issues carry their ids sorted, so the same set of candidates gives the same issue whatever order
// it came in.
QStringList sortedIds(const Candidates& candidates)
{
    QStringList ids;
    for (const Candidate& candidate : candidates)
        ids.append(candidate.id);
    std::stable_sort(ids.begin(), ids.end(),
                     [](const QString& a, const QString& b) { return text::compareCanonical(a, b) < 0; });
    return ids;
}

bool isIn(const QString& name, const QStringList& tags)
{
    return VaultEnvironmentTags::contains(name, tags);
}

bool isTaggedAll(const Candidate& candidate)
{
    return VaultEnvironmentTags::containsAllTag(candidate.environments);
}

bool isActive(const Candidate& candidate, const std::optional<QString>& selected)
{
    // Without a selection, a candidate tagged only for a specific environment is inactive.
    if (!selected)
        return candidate.environments.isEmpty() || isTaggedAll(candidate);
    // With a selection, an untagged literal still applies, but an untagged reference does not.
    return (candidate.isLiteral && candidate.environments.isEmpty()) || isIn(*selected, candidate.environments) ||
           isTaggedAll(candidate);
}

// The candidates of `all` that are missing from `kept`, by id, in order.
Candidates dropped(const Candidates& all, const Candidates& kept)
{
    QSet<QString> keptIds;
    for (const Candidate& candidate : kept)
        keptIds.insert(candidate.id);
    Candidates result;
    for (const Candidate& candidate : all) {
        if (!keptIds.contains(candidate.id))
            result.append(candidate);
    }
    return result;
}

// Step 8: the winners by environment, the rest overridden.
Candidates mostSpecificEnvironment(const Candidates& contenders, const std::optional<QString>& selected,
                                   Candidates& overridden)
{
    if (selected) {
        Candidates specific, everywhere, plainLiteral;
        for (const Candidate& candidate : contenders) {
            // The exact tag is tested first, so a candidate carrying both the selected tag and the
            // all-tag counts as specific.
            if (isIn(*selected, candidate.environments))
                specific.append(candidate);
            else if (isTaggedAll(candidate))
                everywhere.append(candidate);
            else
                plainLiteral.append(candidate); // active without tags: a literal
        }
        // Exact tag beats all-tag, which beats untagged literal. With one candidate of each, the
        // first is returned and the other two become overridden.
        if (!specific.isEmpty()) {
            overridden += everywhere;
            overridden += plainLiteral;
            return specific;
        }
        if (!everywhere.isEmpty()) {
            overridden += plainLiteral;
            return everywhere;
        }
        return plainLiteral;
    }
    Candidates untagged, everywhere;
    for (const Candidate& candidate : contenders)
        (candidate.environments.isEmpty() ? untagged : everywhere).append(candidate);
    // Without a selection the untagged candidates are the more specific ones and beat those with
    // the all-tag.
    if (!untagged.isEmpty()) {
        overridden += everywhere;
        return untagged;
    }
    return everywhere;
}

struct Outcome {
    Candidates effective;
    Candidates overridden;
    Candidates inactive;
    QList<Issue> issues;
};

// Steps 5 to 13 for the candidates of one variable, in input order.
void resolveGroup(const Candidates& group, const std::optional<QString>& selected, bool stale, Outcome& outcome)
{
    Candidates active;
    for (const Candidate& candidate : group)
        (isActive(candidate, selected) ? active : outcome.inactive).append(candidate);

    if (active.isEmpty()) {
        // Inactive candidates are normal for the default environment, and a stale selection gets
        // one issue of its own in resolve() instead of one per variable.
        if (!selected || stale)
            return;
        Candidates references;
        for (const Candidate& candidate : group) {
            if (!candidate.isLiteral)
                references.append(candidate);
        }
        // A group made up only of literals for other environments raises no issue.
        if (!references.isEmpty())
            outcome.issues.append(
                Issue{Issue::Kind::missingEnvironmentValue, references.front().variableName, sortedIds(references)});
        return;
    }

    // The tier is settled before the environment, so an all-tagged candidate of a higher tier
    // beats a lower-tier one tagged with exactly the selected environment.
    WorkspaceCandidateSourceTier topTier = active.front().sourceTier;
    for (const Candidate& candidate : active)
        topTier = std::max(topTier, candidate.sourceTier);
    Candidates contenders;
    for (const Candidate& candidate : active)
        (candidate.sourceTier == topTier ? contenders : outcome.overridden).append(candidate);

    Candidates winners = mostSpecificEnvironment(contenders, selected, outcome.overridden);
    // Scope narrows before folder, so folder depth only decides between candidates that scope
    // could not separate.
    Candidates narrowed = mostSpecificScope(winners);
    outcome.overridden += dropped(winners, narrowed);
    winners = mostSpecificFolder(narrowed);
    outcome.overridden += dropped(narrowed, winners);

    // Winners are checked only after narrowing, so an overridden candidate never steps in for a
    // winner that turns out to be unusable.
    Candidates usable;
    QSet<QString> identities;
    for (const Candidate& winner : winners) {
        if (!winner.isCLIEnabled) {
            outcome.issues.append(Issue{Issue::Kind::cliDisabled, winner.variableName, {winner.id}});
            continue;
        }
        if (!winner.isLiteral && !winner.referenceField) {
            outcome.issues.append(Issue{Issue::Kind::missingReference, winner.variableName, {winner.id}});
            continue;
        }
        // Two references to the same item and field collapse into the first one. Literals without
        // an item are identified by their own id, so two of them conflict even if their text is
        // equal.
        const QString identity = text::canonical(identityKey(winner));
        if (identities.contains(identity))
            continue; // the same value again: in no list
        identities.insert(identity);
        usable.append(winner);
    }

    // Two or more different values give one conflict and nothing effective; if none is usable, the
    // loop above has already raised the issues.
    if (usable.size() == 1)
        outcome.effective.append(usable.front());
    else if (usable.size() > 1)
        outcome.issues.append(Issue{Issue::Kind::conflict, usable.front().variableName, sortedIds(usable)});
}

// Scope components: the path split at "/", each piece trimmed, empty and "." pieces dropped.
// Nothing for a blank or absent path (no scope); an empty list for the workspace root.
std::optional<QStringList> scopeComponents(const Candidate& candidate)
{
    if (!candidate.sourceScopePath || text::isBlank(*candidate.sourceScopePath))
        return std::nullopt;
    QStringList components;
    // For example, "./apps/web/" gives apps and web, while "." gives an empty list, which is still
    // a scope.
    for (const QString& piece : candidate.sourceScopePath->split(u'/', Qt::SkipEmptyParts)) {
        QString trimmed = text::canonical(text::trimmed(piece));
        if (!trimmed.isEmpty() && trimmed != u".")
            components.append(std::move(trimmed));
    }
    return components;
}

bool isLeadingPart(const QStringList& prefix, const QStringList& path)
{
    // The size test must come first, because std::equal reads as many elements of path as prefix
    // has. An empty prefix, the root, leads every path.
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

} // namespace

// The call below is qualified because the plain name would find this function again and recurse
// without end.
std::optional<QString> normalizeFolderPath(const std::optional<QString>& path)
{
    // The system's one folder rule. It splits only at a "/" that stands as a character of its
    // own, so a "/" carrying a combining mark stays inside its piece.
    return ::kestrow::normalizeFolderPath(path);
}

QString identityKey(const Candidate& candidate)
{
    // Owner and field are lower-cased, so references to fields "Token" and "token" of one item
    // share a key.
    const QString owner = candidate.itemID ? candidate.itemID->toString(QUuid::WithoutBraces) : candidate.id;
    const QString field = candidate.referenceField ? *candidate.referenceField : QStringLiteral("literal");
    return text::lowerCased(owner) + u'|' + text::lowerCased(field);
}

Candidates mostSpecificScope(const Candidates& candidates)
{
    if (candidates.size() < 2)
        return candidates;
    QList<QStringList> scopes;
    for (const Candidate& candidate : candidates) {
        std::optional<QStringList> components = scopeComponents(candidate);
        // One candidate without a scope turns off narrowing for the whole list, since depths can
        // no longer be compared.
        if (!components)
            return candidates;
        scopes.append(std::move(*components));
    }
    Candidates survivors;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // A survivor must lie at or below every other scope. From the root, apps and apps/web only
        // apps/web remains; equal deepest scopes all remain.
        const bool deepest = std::all_of(scopes.begin(), scopes.end(),
                                         [&](const QStringList& other) { return isLeadingPart(other, scopes[i]); });
        if (deepest)
            survivors.append(candidates[i]);
    }
    // Unrelated scopes such as apps and libs leave no survivor, so all candidates go on and may
    // end in a conflict.
    return survivors.isEmpty() ? candidates : survivors;
}

Candidates mostSpecificFolder(const Candidates& candidates)
{
    if (candidates.size() < 2)
        return candidates;
    QStringList folders;
    for (const Candidate& candidate : candidates) {
        const std::optional<QString> folder = normalizeFolderPath(candidate.folderPath);
        // As with scopes, a single candidate without a usable folder stops the narrowing.
        if (!folder)
            return candidates;
        folders.append(text::canonical(*folder));
    }
    Candidates survivors;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString& own = folders[i];
        const bool deepest = std::all_of(folders.begin(), folders.end(), [&](const QString& other) {
            // The added "/" keeps the match on whole folder names: Work/API lies below Work, but
            // Workshop does not.
            return own == other || own.startsWith(other + u'/');
        });
        if (deepest)
            survivors.append(candidates[i]);
    }
    return survivors.isEmpty() ? candidates : survivors;
}

WorkspaceEnvironmentResolution resolve(const Candidates& candidates, const WorkspaceEnvironmentSelection& selection,
                                       const std::optional<QStringList>& knownEnvironments)
{
    std::optional<QString> selected;
    if (selection.name()) {
        const QStringList normalized = VaultEnvironmentTags::normalize({*selection.name()});
        // A name that normalizes to nothing is treated as no selection, so the default environment
        // is resolved.
        if (!normalized.isEmpty())
            selected = normalized.front();
    }

    QStringList offered;
    // A given list replaces the candidates' own tags even when it is empty.
    if (knownEnvironments) {
        offered = *knownEnvironments;
    } else {
        for (const Candidate& candidate : candidates)
            offered += candidate.environments;
    }
    const QStringList available = VaultEnvironmentTags::specificTags(offered);
    // A stale selection does not stop the resolution: all-tagged candidates and untagged literals
    // can still become effective.
    const bool stale = selected && !isIn(*selected, available);

    // Groups in ascending order of their keys; the final sort makes the order invisible.
    std::map<QString, Candidates> groups;
    // Appending keeps the input order within a group, which decides which of several repeated
    // values is kept.
    for (const Candidate& candidate : candidates)
        groups[groupKey(candidate)].append(candidate);

    Outcome outcome;
    for (const auto& [key, group] : groups)
        resolveGroup(group, selected, stale, outcome);
    if (stale)
        outcome.issues.append(Issue{Issue::Kind::staleSelection, std::nullopt, {}});

    // All four lists are sorted here because the groups appended to them in turn, stage by stage.
    std::stable_sort(outcome.effective.begin(), outcome.effective.end(), candidateLess);
    std::stable_sort(outcome.overridden.begin(), outcome.overridden.end(), candidateLess);
    std::stable_sort(outcome.inactive.begin(), outcome.inactive.end(), candidateLess);
    std::stable_sort(outcome.issues.begin(), outcome.issues.end(), issueLess);

    // The result reports the normalized selection, which may differ from the name that was passed
    // in.
    return WorkspaceEnvironmentResolution{
        selected ? WorkspaceEnvironmentSelection::named(*selected) : WorkspaceEnvironmentSelection::defaultOnly(),
        available,
        std::move(outcome.effective),
        std::move(outcome.overridden),
        std::move(outcome.inactive),
        std::move(outcome.issues),
    };
}

} // namespace kestrow::WorkspaceEnvironmentResolver
