/*
 * Shows which value each workspace variable would get and why. collectReferences() turns the
 * bindings and the managed env files into references, and build() matches them with the vault
 * index, making one or more candidates for each. The candidates are resolved once per directory
 * scope, the issues of all scopes are merged, and each reference then gets one entry whose state
 * comes from the first issue, or else the first result list, that fits it. Candidate ids tie these
 * steps together, so they must stay unique within one build. The remaining functions order, count
 * and word the entries and issues for display.
 */
#include "workspace/WorkspaceEnvironmentPreview.h"

#include "core/EnvFileParser.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"
#include "workspace/WorkspaceEnvironmentResolver.h"
#include "workspace/WorkspaceFile.h"

#include <QDir>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <map>

namespace kestrow {

namespace {

using Candidate = WorkspaceEnvironmentCandidate;
using Issue = WorkspaceEnvironmentIssue;
using Preview = WorkspaceEnvironmentPreview;
using State = WorkspaceEnvironmentPreview::State;

// Cannot clash with a directory's key, since those start with "scope:".
const QString kGlobal = QStringLiteral("global");

Preview::Reference referenceFor(QString id, QString variableName, const QString& value, Preview::Source source)
{
    Preview::Reference reference{std::move(id), std::move(variableName), std::nullopt, true, std::move(source)};
    const QString trimmed = text::trimmed(value);
    if (text::lowerCased(trimmed).startsWith(QLatin1String("kestrow://"))) {
        reference.reference = WorkspaceKestrowReference::parse(trimmed);
        reference.isLiteral = false;
    }
    return reference;
}

// A project file's entries, or nothing when it cannot be read safely as UTF-8 text.
std::optional<QList<EnvFileParser::Entry>> readEnvFile(const QString& rootPath, const QString& relativePath)
{
    const WorkspaceFile::Location location = WorkspaceFile::locate(rootPath, relativePath);
    if (location.lookup != WorkspaceFile::Lookup::found)
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes = WorkspaceFile::read(location.resolvedPath).bytes;
    } catch (const std::exception&) {
        // A file that cannot be read is treated like one that is not there: collectReferences()
        // skips it and goes on with the next.
        return std::nullopt;
    }
    // Stateless makes a character cut off at the end of the file an error, where a stateful
    // decoder would wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return EnvFileParser::parse(decoded);
}

// Stands in for a reference without a vault item, so that it still takes part in the resolution.
// It keeps the reference's own id. A literal carries no tags, while an unresolved vault reference
// gets the all-environments tag.
Candidate unresolvedCandidate(const Preview::Reference& reference)
{
    Candidate fields;
    fields.id = reference.id;
    fields.variableName = reference.variableName;
    fields.sourceScopePath = Preview::scopeDirectory(reference.source);
    fields.environments = reference.isLiteral ? QStringList{} : QStringList{VaultEnvironmentTags::allTag()};
    fields.isCLIEnabled = true;
    fields.isLiteral = reference.isLiteral;
    return Candidate::make(std::move(fields));
}

Candidate vaultCandidate(const Preview::Reference& reference, const WorkspaceKestrowReference& parsed,
                         const WorkspaceVaultReferenceIndex::Candidate& item)
{
    Candidate fields;
    // One reference can match several items, so the item's id is added to keep candidates apart:
    // "binding-0" becomes "binding-0#" and the item's UUID in lower case.
    fields.id = reference.id + u'#' + item.id.toString(QUuid::WithoutBraces).toLower();
    fields.variableName = reference.variableName;
    // A reference that names no field means the default field of the item's type. Filling it in
    // here lets isSameItemReference() match it with a reference that names that field outright.
    fields.referenceField = parsed.field.value_or(WorkspaceKestrowReference::defaultField(item.itemType));
    fields.itemID = item.id;
    fields.itemType = WorkspaceKestrowReference::rawValue(item.itemType);
    fields.itemName = item.name;
    fields.folderPath = item.folderPath;
    fields.sourceScopePath = Preview::scopeDirectory(reference.source);
    fields.environments = item.environments;
    fields.isCLIEnabled = item.isCLIEnabled;
    fields.isLiteral = false;
    return Candidate::make(std::move(fields));
}

std::optional<QStringList> componentsOf(const Candidate& candidate)
{
    return Preview::scopePathComponents(candidate.sourceScopePath);
}

// Compares whole components, so "app" is not a prefix of "apps/web". An empty prefix, the project
// root, fits every path.
bool isPrefix(const QStringList& prefix, const QStringList& path)
{
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// One resolution per scope: "global" for the bindings, and one per env file directory holding
// the bindings and every env file at or above it.
std::map<QString, WorkspaceEnvironmentResolution> resolveScopes(const QList<Candidate>& candidates,
                                                                const std::optional<QString>& selected)
{
    // The tags come from all candidates, so each scope is resolved against the same set and not
    // just against the tags visible in that scope.
    QStringList allTags;
    for (const Candidate& candidate : candidates)
        allTags += candidate.environments;
    const WorkspaceEnvironmentSelection selection =
        selected ? WorkspaceEnvironmentSelection::named(*selected) : WorkspaceEnvironmentSelection::defaultOnly();

    std::map<QString, QStringList> scopes; // key to components, each key once
    for (const Candidate& candidate : candidates) {
        // An env file in the project root has an empty component list, which is still a scope of
        // its own, with the key "scope:". Only the workspace bindings have no components.
        if (const std::optional<QStringList> components = componentsOf(candidate))
            scopes.emplace(Preview::scopeKey(components), *components);
    }
    QList<Candidate> unscoped;
    for (const Candidate& candidate : candidates) {
        if (!componentsOf(candidate))
            unscoped.append(candidate);
    }
    std::map<QString, WorkspaceEnvironmentResolution> resolutions;
    // The global resolution is added even when there are no bindings; build() relies on finding
    // it.
    resolutions.emplace(kGlobal, WorkspaceEnvironmentResolver::resolve(unscoped, selection, allTags));
    for (const auto& [key, scopeComponents] : scopes) {
        QList<Candidate> inScope;
        for (const Candidate& candidate : candidates) {
            const std::optional<QStringList> components = componentsOf(candidate);
            // For "scope:apps/web" this takes the bindings, the root env file and those in "apps"
            // and "apps/web", but not one in "apps/api" or in "apps/web/admin".
            if (!components || isPrefix(*components, scopeComponents))
                inScope.append(candidate);
        }
        resolutions.emplace(key, WorkspaceEnvironmentResolver::resolve(inScope, selection, allTags));
    }
    return resolutions;
}

// Sorts a copy, so the same candidates give the same text whatever order the issue lists them in.
QString sortedIdList(const Issue& issue, const QString& separator)
{
    QStringList ids = issue.candidateIDs;
    std::stable_sort(ids.begin(), ids.end(),
                     [](const QString& a, const QString& b) { return text::compareCanonical(a, b) < 0; });
    return ids.join(separator);
}

// Joins the issues of all scopes into one ordered list without repeats. The order matters beyond
// display, because build() takes the first issue that concerns a reference.
QList<Issue> mergeIssues(const std::map<QString, WorkspaceEnvironmentResolution>& resolutions)
{
    // A stale selection is reported only when every scope reports it. If one scope does not, the
    // issue is dropped from the others as well.
    const bool staleEverywhere = std::all_of(resolutions.begin(), resolutions.end(), [](const auto& pair) {
        const QList<Issue>& issues = pair.second.issues;
        return std::any_of(issues.begin(), issues.end(),
                           [](const Issue& issue) { return issue.kind == Issue::Kind::staleSelection; });
    });
    QList<Issue> merged;
    QSet<QString> seen;
    for (const auto& [key, resolution] : resolutions) {
        for (const Issue& issue : resolution.issues) {
            if (issue.kind == Issue::Kind::staleSelection && !staleEverywhere)
                continue;
            // Bindings belong to every scope, so one problem with them can come up several times.
            // Kind, variable and sorted ids form the key, such as
            // "conflict|API_KEY|binding-0,binding-1", and only the first issue with a given key is
            // kept.
            const QString dedupe = rawValue(issue.kind) + u'|' + issue.variableName.value_or(QString()) + u'|' +
                                   sortedIdList(issue, QStringLiteral(","));
            if (seen.contains(dedupe))
                continue;
            seen.insert(dedupe);
            merged.append(issue);
        }
    }
    // Sorts by variable, then by kind name, then by ids. An issue without a variable counts as
    // having an empty name.
    std::stable_sort(merged.begin(), merged.end(), [](const Issue& a, const Issue& b) {
        const int byName =
            text::compareCanonical(a.variableName.value_or(QString()), b.variableName.value_or(QString()));
        if (byName != 0)
            return byName < 0;
        const int byKind = text::compareCanonical(rawValue(a.kind), rawValue(b.kind));
        if (byKind != 0)
            return byKind < 0;
        return text::compareCanonical(a.candidateIDs.join(QString()), b.candidateIDs.join(QString())) < 0;
    });
    return merged;
}

// Without a candidate the item fields stay empty. Given tags win over the candidate's own, even
// when the given list is empty.
Preview::Entry makeEntry(const Preview::Reference& reference, const Candidate* candidate, State state,
                         const std::optional<QStringList>& tags = std::nullopt,
                         const std::optional<QString>& detail = std::nullopt)
{
    Preview::Entry entry;
    entry.id = reference.id;
    entry.variableName = reference.variableName;
    entry.source = reference.source;
    entry.isLiteral = reference.isLiteral;
    entry.state = state;
    entry.issueDetail = detail;
    if (candidate) {
        entry.itemID = candidate->itemID;
        entry.itemName = candidate->itemName;
        entry.folderPath = candidate->folderPath;
    }
    entry.environments = tags ? *tags : (candidate ? candidate->environments : QStringList{});
    return entry;
}

// The leading digit puts the bindings before all files: "0" against, for instance,
// "1apps/web/.env".
QString entryFirstKey(const Preview::Entry& entry)
{
    if (entry.source.kind == Preview::Source::Kind::workspaceBinding)
        return QStringLiteral("0");
    return u'1' + text::lowerCased(entry.source.path);
}

// Sorts by source, then by variable name with letter case ignored. The id settles ties, such as
// one variable set twice in the same file.
bool entryLess(const Preview::Entry& a, const Preview::Entry& b)
{
    if (const int first = text::compareCanonical(entryFirstKey(a), entryFirstKey(b)); first != 0)
        return first < 0;
    if (const int second = text::compareCanonical(text::upperCased(a.variableName), text::upperCased(b.variableName));
        second != 0)
        return second < 0;
    return text::compareCanonical(a.id, b.id) < 0;
}

// The text depends on the kind alone, so issueSummaries() can fold several issues of one kind into
// one phrase.
QString issueText(Issue::Kind kind)
{
    switch (kind) {
    case Issue::Kind::staleSelection:
        return QStringLiteral("Selected environment is no longer referenced");
    case Issue::Kind::conflict:
        return QStringLiteral("Conflicting effective references");
    case Issue::Kind::cliDisabled:
        return QStringLiteral("CLI access is disabled for an effective item");
    case Issue::Kind::missingReference:
        return QStringLiteral("A referenced vault item is unavailable");
    case Issue::Kind::missingEnvironmentValue:
        return QStringLiteral("A secret is missing for the active environment");
    }
    return {};
}

const QString kDot = QStringLiteral(" \u00B7 ");

} // namespace

// Bindings come first, then the entries of each readable env file, in file order. Ids are built
// from positions, so they hold only for this configuration and these file contents.
QList<Preview::Reference> WorkspaceEnvironmentPreview::collectReferences(const WorkspaceConfigFile& config,
                                                                         const QString& rootPath)
{
    QList<Reference> references;
    const QList<WorkspaceConfigFile::EnvBinding> bindings = config.bindings();
    for (qsizetype i = 0; i < bindings.size(); ++i)
        references.append(referenceFor(QStringLiteral("binding-") + QString::number(i), bindings[i].name,
                                       bindings[i].reference, Source::workspaceBinding()));
    for (qsizetype f = 0; f < config.managedEnvFiles.size(); ++f) {
        const QString& path = config.managedEnvFiles[f];
        // A skipped path still uses up its index: if file 0 is skipped, the first entry of the
        // next file is "file-1-0".
        if (!WorkspaceConfigFile::isUsableEnvFilePath(path))
            continue;
        const std::optional<QList<EnvFileParser::Entry>> entries = readEnvFile(rootPath, path);
        if (!entries)
            continue;
        for (qsizetype e = 0; e < entries->size(); ++e) {
            const EnvFileParser::Entry& entry = (*entries)[e];
            references.append(referenceFor(QStringLiteral("file-%1-%2").arg(f).arg(e), entry.key, entry.value,
                                           Source::managedEnvFile(path)));
        }
    }
    return references;
}

// Works in three passes: make the candidates, resolve them by scope and merge the issues, then
// pick a state for each reference. The tests in the last pass run in a fixed order and the first
// that fits wins, so moving one changes the states shown.
WorkspaceEnvironmentPreview WorkspaceEnvironmentPreview::build(const QList<Reference>& references,
                                                               const std::optional<WorkspaceVaultReferenceIndex>& index,
                                                               const std::optional<QString>& selectedEnvironment)
{
    WorkspaceEnvironmentPreview preview;
    preview.activeEnvironment = selectedEnvironment;
    // Without an index nothing can be matched, so every reference, literals included, is listed as
    // unavailable in its original order and no issues are reported.
    if (!index) {
        for (const Reference& reference : references)
            preview.entries.append(makeEntry(reference, nullptr, State::metadataUnavailable));
        return preview;
    }
    preview.isMetadataAvailable = true;

    QList<Candidate> candidates;
    QHash<QString, QStringList> candidateIdsOf; // reference id to its candidates' ids, in order
    QHash<QString, Source> sourceOf;            // candidate id to its reference's source
    QHash<QString, Candidate> byId;
    for (const Reference& reference : references) {
        QList<Candidate> own;
        if (reference.reference) {
            for (const WorkspaceVaultReferenceIndex::Candidate& item : index->matchingCandidates(*reference.reference))
                own.append(vaultCandidate(reference, *reference.reference, item));
        }
        // Every reference ends up with at least one candidate. This also covers a vault reference
        // that parsed but matched no item.
        if (own.isEmpty())
            own.append(unresolvedCandidate(reference));
        for (const Candidate& candidate : std::as_const(own)) {
            candidateIdsOf[reference.id].append(candidate.id);
            sourceOf.insert(candidate.id, reference.source);
            byId.insert(candidate.id, candidate);
        }
        candidates += own;
    }

    const std::map<QString, WorkspaceEnvironmentResolution> resolutions =
        resolveScopes(candidates, selectedEnvironment);
    preview.issues = mergeIssues(resolutions);

    for (const Reference& reference : references) {
        const QStringList ownIds = candidateIdsOf.value(reference.id);
        QList<Candidate> own;
        for (const QString& id : ownIds)
            own.append(byId.value(id));
        // Two references can name the same item and field, for example a binding and an env file
        // line. The resolver may then list only one of them, and this test lets the other share
        // its state.
        const auto isOwnOrSame = [&](const Candidate& other) {
            return ownIds.contains(other.id) || std::any_of(own.begin(), own.end(), [&](const Candidate& c) {
                       return isSameItemReference(c, other);
                   });
        };
        const std::optional<QStringList> components = scopePathComponents(scopeDirectory(reference.source));
        // The reference's candidates carry the same directory, so its scope has been resolved. The
        // fallback to the global resolution, which always exists, keeps the dereference below
        // valid.
        auto found = resolutions.find(scopeKey(components));
        if (found == resolutions.end())
            found = resolutions.find(kGlobal);
        const WorkspaceEnvironmentResolution& resolution = found->second;

        // 1. The first issue that concerns the reference.
        const Issue* concerning = nullptr;
        QList<Candidate> involved;
        // Goes through the merged issues of all scopes, not just those of this reference's scope,
        // so a reference can be marked for a problem that shows up in a deeper directory.
        for (const Issue& issue : std::as_const(preview.issues)) {
            QList<Candidate> issueCandidates;
            for (const QString& id : issue.candidateIDs) {
                if (byId.contains(id))
                    issueCandidates.append(byId.value(id));
            }
            // The issue concerns the reference if it lists one of its candidates or a candidate
            // for the same variable, item and field.
            const bool concerns =
                std::any_of(issue.candidateIDs.begin(), issue.candidateIDs.end(),
                            [&](const QString& id) { return ownIds.contains(id); }) ||
                std::any_of(issueCandidates.begin(), issueCandidates.end(), [&](const Candidate& candidate) {
                    return std::any_of(own.begin(), own.end(),
                                       [&](const Candidate& c) { return isSameItemReference(c, candidate); });
                });
            if (concerns) {
                concerning = &issue;
                involved = issueCandidates;
                break;
            }
        }
        if (concerning) {
            // Empty when none of the issue's ids is a known candidate; makeEntry() then leaves the
            // item fields unset.
            const Candidate* first = involved.isEmpty() ? nullptr : &involved.front();
            // A conflict has no single winner, so no item is passed. The entry gets the tags of
            // the first candidate involved and a text that lists them all.
            if (concerning->kind == Issue::Kind::conflict) {
                preview.entries.append(
                    makeEntry(reference, nullptr, State::conflict, first ? first->environments : QStringList{},
                              conflictDetail(concerning->kind, involved, sourceOf, selectedEnvironment)));
                continue;
            }
            const State state = concerning->kind == Issue::Kind::cliDisabled        ? State::cliDisabled
                                : concerning->kind == Issue::Kind::missingReference ? State::missingReference
                                                                                    : State::missingEnvironmentValue;
            preview.entries.append(makeEntry(reference, first, state));
            continue;
        }

        // 2. In effect, as its own candidate or as the same item and field.
        const auto effective = std::find_if(resolution.effective.begin(), resolution.effective.end(), isOwnOrSame);
        if (effective != resolution.effective.end()) {
            // Prefers the reference's own candidate over the equal one the resolver chose, so that
            // the entry shows its own tags and scope. A literal has no item and never matches
            // here, so the effective candidate itself is shown.
            const auto same = std::find_if(own.begin(), own.end(),
                                           [&](const Candidate& c) { return isSameItemReference(c, *effective); });
            const Candidate& shown = same != own.end() ? *same : *effective;
            State state = State::effective;
            // Bindings have no components and a root env file has an empty list, so both stay
            // "effective". Only a file in a sub-directory is shown as scoped.
            if (components && !components->isEmpty())
                state = overridesAncestorScope(shown, resolution) ? State::scopedOverride : State::scoped;
            preview.entries.append(makeEntry(reference, &shown, state));
            continue;
        }

        // 3 and 4. Inactive, then overridden, as its own candidate only.
        const auto ownIn = [&](const QList<Candidate>& list) {
            // Goes by id alone: the same item being inactive or overridden through another
            // reference says nothing about this one.
            return std::find_if(list.begin(), list.end(), [&](const Candidate& c) { return ownIds.contains(c.id); });
        };
        if (const auto inactive = ownIn(resolution.inactive); inactive != resolution.inactive.end()) {
            preview.entries.append(makeEntry(reference, &*inactive, State::inactive));
            continue;
        }
        if (const auto overridden = ownIn(resolution.overridden); overridden != resolution.overridden.end()) {
            preview.entries.append(makeEntry(reference, &*overridden, State::overridden));
            continue;
        }
        // Nothing in the issues or the three result lists matched, so the reference is shown as
        // unresolved and not left out. Each reference thus gives exactly one entry.
        preview.entries.append(makeEntry(reference, nullptr, State::missingReference));
    }
    std::stable_sort(preview.entries.begin(), preview.entries.end(), entryLess);
    return preview;
}

QString WorkspaceEnvironmentPreview::label(State state)
{
    switch (state) {
    case State::effective:
        return QStringLiteral("Effective");
    case State::scoped:
        return QStringLiteral("Scoped");
    case State::scopedOverride:
        return QStringLiteral("Scoped override");
    case State::overridden:
        return QStringLiteral("Overridden");
    case State::inactive:
        return QStringLiteral("Inactive");
    case State::conflict:
        return QStringLiteral("Conflict");
    case State::cliDisabled:
        return QStringLiteral("CLI disabled");
    case State::missingReference:
        return QStringLiteral("Unresolved");
    case State::missingEnvironmentValue:
        return QStringLiteral("Missing for environment");
    case State::metadataUnavailable:
        return QStringLiteral("Metadata unavailable");
    }
    return {};
}

// Decides which entries displayEntries() moves to the front. Inactive and overridden are normal
// outcomes and do not count.
bool WorkspaceEnvironmentPreview::needsAttention(State state)
{
    return state == State::conflict || state == State::cliDisabled || state == State::missingReference ||
           state == State::missingEnvironmentValue || state == State::metadataUnavailable;
}

bool WorkspaceEnvironmentPreview::countsAsEffective(State state)
{
    return state == State::effective || state == State::scoped || state == State::scopedOverride;
}

// Puts entries that need attention first and keeps the given order within both groups: scoped A,
// conflict B, effective C become B, A, C. Literals are left out unless they are in conflict.
QList<Preview::Entry> WorkspaceEnvironmentPreview::displayEntries(const QList<Entry>& entries)
{
    QList<Entry> attention;
    QList<Entry> others;
    for (const Entry& entry : entries) {
        if (entry.isLiteral && entry.state != State::conflict)
            continue;
        (needsAttention(entry.state) ? attention : others).append(entry);
    }
    return attention + others;
}

int WorkspaceEnvironmentPreview::effectiveEntryCount(const QList<Entry>& entries)
{
    // Counts over the displayed entries, so an effective literal, which is not listed, is not
    // counted either.
    const QList<Entry> listed = displayEntries(entries);
    return int(std::count_if(listed.begin(), listed.end(), [](const Entry& e) { return countsAsEffective(e.state); }));
}

QString WorkspaceEnvironmentPreview::summaryLine(const QList<Entry>& entries,
                                                 const QList<WorkspaceEnvironmentIssue>& issues,
                                                 bool isMetadataAvailable)
{
    if (!isMetadataAvailable)
        return QStringLiteral("Vault metadata unavailable");
    QString line = QString::number(effectiveEntryCount(entries)) + QStringLiteral(" effective");
    if (!issues.isEmpty())
        line += kDot + QString::number(issues.size()) + QStringLiteral(" need attention");
    return line;
}

// Each phrase appears once, so conflicts on two variables read as one. No issues give nothing, not
// an empty text.
std::optional<QString> WorkspaceEnvironmentPreview::issueSummaries(const QList<WorkspaceEnvironmentIssue>& issues)
{
    if (issues.isEmpty())
        return std::nullopt;
    QStringList texts;
    for (const Issue& issue : issues) {
        const QString text = issueText(issue.kind);
        if (!texts.contains(text))
            texts.append(text);
    }
    std::sort(texts.begin(), texts.end(),
              [](const QString& a, const QString& b) { return text::compareCanonical(a, b) < 0; });
    return texts.join(kDot);
}

// Nothing means the whole workspace and is kept for bindings. A file without a directory gives
// ".", so ".env" has the scope "." and "apps/web/.env" has "apps/web".
std::optional<QString> WorkspaceEnvironmentPreview::scopeDirectory(const Source& source)
{
    if (source.kind == Source::Kind::workspaceBinding)
        return std::nullopt;
    const qsizetype slash = source.path.lastIndexOf(u'/');
    const QString directory = slash < 0 ? QString() : source.path.first(slash);
    return directory.isEmpty() ? QStringLiteral(".") : directory;
}

// Keeps two cases apart: nothing for an absent or blank directory, and an empty list for the root
// ".". Empty and "." pieces are dropped, so "./apps//web/" gives "apps" and "web". A ".." piece is
// not resolved.
std::optional<QStringList> WorkspaceEnvironmentPreview::scopePathComponents(const std::optional<QString>& directory)
{
    if (!directory || text::isBlank(*directory))
        return std::nullopt;
    QStringList components;
    for (const QString& piece : text::trimmed(*directory).split(u'/')) {
        QString trimmed = text::trimmed(piece);
        if (!trimmed.isEmpty() && trimmed != u".")
            components.append(std::move(trimmed));
    }
    return components;
}

// Spellings of one directory that differ only in "." pieces or extra slashes share a key, because
// it is built from the cleaned components.
QString WorkspaceEnvironmentPreview::scopeKey(const std::optional<QStringList>& components)
{
    return components ? QStringLiteral("scope:") + components->join(u'/') : kGlobal;
}

// The variable name must match exactly, letter case included, while the field name is compared
// with case ignored. Candidates without an item, such as literals, never match, not even
// themselves, so callers that need identity compare ids as well.
bool WorkspaceEnvironmentPreview::isSameItemReference(const Candidate& a, const Candidate& b)
{
    return a.variableName == b.variableName && a.itemID && b.itemID == a.itemID && a.referenceField &&
           text::lowerCased(*a.referenceField) == text::lowerCased(b.referenceField.value_or(QString()));
}

// True when the scope's resolution has overridden a value of the same variable from a directory
// above the candidate's. For a file in "apps/web" the root and "apps" count, but another file in
// "apps/web" does not, as its path is not shorter. An overridden binding has no directory and does
// not count either.
bool WorkspaceEnvironmentPreview::overridesAncestorScope(const Candidate& candidate,
                                                         const WorkspaceEnvironmentResolution& resolution)
{
    const std::optional<QStringList> own = componentsOf(candidate);
    if (!own)
        return false;
    const QString variable = text::canonical(text::lowerCased(candidate.variableName));
    return std::any_of(resolution.overridden.begin(), resolution.overridden.end(), [&](const Candidate& other) {
        const std::optional<QStringList> theirs = componentsOf(other);
        return text::canonical(text::lowerCased(other.variableName)) == variable && theirs &&
               theirs->size() < own->size() && isPrefix(*theirs, *own);
    });
}

// Explains a conflict by naming the candidates that tie. With "prod" selected and two tagged items
// in the folders Shared and Web, the text starts "2 prod-tagged items have equal resolution
// priority", and each folder follows with the start of its item's id.
std::optional<QString> WorkspaceEnvironmentPreview::conflictDetail(WorkspaceEnvironmentIssue::Kind kind,
                                                                   const QList<Candidate>& involved,
                                                                   const QHash<QString, Source>& candidateSources,
                                                                   const std::optional<QString>& selectedEnvironment)
{
    if (kind != Issue::Kind::conflict || involved.isEmpty())
        return std::nullopt;
    // One tagged candidate is enough to word the whole group as tagged.
    const bool untagged =
        std::all_of(involved.begin(), involved.end(), [](const Candidate& c) { return c.environments.isEmpty(); });
    QString tier;
    if (untagged)
        tier = selectedEnvironment ? QStringLiteral("Literal") : QStringLiteral("Default-environment");
    else
        tier = selectedEnvironment ? *selectedEnvironment + QStringLiteral("-tagged")
                                   : QStringLiteral("Environment-tagged");
    QStringList descriptions;
    for (const Candidate& candidate : involved) {
        const auto source = candidateSources.constFind(candidate.id);
        // A literal has no item or folder, so it is described by where it is written. Its value is
        // not put in the text.
        if (candidate.isLiteral && source != candidateSources.constEnd()) {
            descriptions.append(source->kind == Source::Kind::workspaceBinding ? QStringLiteral("Workspace binding")
                                                                               : source->path);
            continue;
        }
        QString description = candidate.folderPath.value_or(QStringLiteral("No folder"));
        // Two items can share a folder, so the first 8 characters of the item's id tell them
        // apart.
        if (candidate.itemID)
            description +=
                QStringLiteral(" (") + candidate.itemID->toString(QUuid::WithoutBraces).toLower().first(8) + u')';
        descriptions.append(description);
    }
    // Sorted so that the text does not depend on the order in which the resolver listed the
    // candidates.
    std::sort(descriptions.begin(), descriptions.end(),
              [](const QString& a, const QString& b) { return text::compareCanonical(a, b) < 0; });
    return QString::number(involved.size()) + u' ' + tier + QStringLiteral(" items have equal resolution priority") +
           kDot + descriptions.join(QStringLiteral(", "));
}

} // namespace kestrow
