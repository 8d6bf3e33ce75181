/*
 * Picks the items each reference means and gathers them by the folder scope a grant would cover.
 * resolve() takes the references in order: kindFor() selects the summaries to search, then a blank
 * query goes to resolveFolder() and any other to resolveExact(). Both feed one Resolution, which
 * collects items per scope during the walk. Its finished() must run after the last reference,
 * because only then are all the scopes known that may hold one another.
 */
#include "bridge/AgentJITPreflightResolver.h"

#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"

#include <QHash>

#include <algorithm>

namespace kestrow {

namespace {

// One item summary, whatever its kind, as the resolver sees it.
struct Candidate {
    QUuid id;
    // Kept as listed: ownScope() normalises it when a scope is needed, while the grant's item
    // reference carries it unchanged.
    std::optional<QString> folderPath;
    // An exact query still matches a disabled item and then fails with policyDenied; a folder
    // query passes over it.
    bool isCliEnabled = false;
    QString name;
    QStringList matchFields; // the texts an exact query is compared with
};

// What a reference type stands for: the items it can name and the texts used on success and on
// failure.
struct Kind {
    QString referenceType; // written into the item reference
    QString notFoundMessage;
    QList<Candidate> items;
};

// Flattens one kind's summaries so that the matching code needs no templates. The name comes
// through a member pointer because notes keep theirs in title.
template <typename Item, typename Fields>
QList<Candidate> candidates(const QList<Item>& items, QString Item::*name, Fields fields)
{
    QList<Candidate> list;
    list.reserve(items.size());
    for (const Item& item : items)
        list.append({item.id, item.folderPath, item.isCliEnabled, item.*name, fields(item)});
    return list;
}

// Compares the type as sent, case included, and builds a fresh candidate list on each call. None
// becomes invalidRequest in resolve().
std::optional<Kind> kindFor(const QString& type, const QString& requestedCommand, const BridgeListPayload& payload)
{
    if (type == QLatin1String("password"))
        return Kind{type, QStringLiteral("No matching password found"),
                    candidates(payload.passwords, &BridgePassword::name, [](const BridgePassword& p) {
                        // An absent website turns into an empty text, which cannot match, since
                        // resolveExact() only runs for a query that is not blank.
                        return QStringList{p.name, p.username, p.website.value_or(QString())};
                    })};
    if (type == QLatin1String("api-key"))
        return Kind{type, QStringLiteral("No matching API key found"),
                    candidates(payload.apiKeys, &BridgeAPIKey::name, [](const BridgeAPIKey& k) {
                        return QStringList{k.name, k.website.value_or(QString())};
                    })};
    // Both spellings yield the same reference type, so what a grant records does not depend on the
    // one the agent used.
    if (type == QLatin1String("cert") || type == QLatin1String("certificate"))
        return Kind{QStringLiteral("certificate"), QStringLiteral("No matching certificate found"),
                    candidates(payload.certificates, &BridgeCertificate::name, [](const BridgeCertificate& c) {
                        return QStringList{c.name, c.issuer.value_or(QString()), c.subject.value_or(QString())};
                    })};
    if (type == QLatin1String("note"))
        return Kind{
            type, QStringLiteral("No matching note found"),
            candidates(payload.notes, &BridgeNote::title, [](const BridgeNote& n) { return QStringList{n.title}; })};
    // SSH keys can be listed by an agent but never handed to a command.
    if (type == QLatin1String("ssh") && requestedCommand == QLatin1String("list"))
        return Kind{type, QStringLiteral("No matching SSH key found"),
                    candidates(payload.sshKeys, &BridgeSSHKey::name, [](const BridgeSSHKey& s) {
                        return QStringList{s.name, s.comment, s.fingerprint};
                    })};
    return std::nullopt;
}

// When normalising leaves no path, the scope is the root.
AgentJITFolderScope ownScope(const std::optional<QString>& folderPath)
{
    const auto normalized = WorkspaceEnvironmentResolver::normalizeFolderPath(folderPath);
    return normalized ? AgentJITFolderScope::folder(*normalized) : AgentJITFolderScope::root();
}

// Counts path segments: the root is 0, Work is 1 and Work/Servers is 2. An ancestor is thus always
// shallower than its descendants, which finished() relies on.
int depth(const AgentJITFolderScope& scope)
{
    if (scope.isRoot())
        return 0;
    return int(scope.normalizedPath().value_or(QString()).split(u'/', Qt::SkipEmptyParts).size());
}

bool nameKeyLess(const AgentJITScopeResolution& a, const AgentJITScopeResolution& b)
{
    return text::compareScalars(a.scope.displayPath(), b.scope.displayPath()) < 0;
}

// The type comes from the kind, not from the request, so one certificate asked for as "cert" and
// as "certificate" gives equal references and the repeat is dropped.
AgentJITGrantItemReference referenceTo(const Candidate& item, const Kind& kind)
{
    return AgentJITGrantItemReference{kind.referenceType, json::uuidText(item.id), item.name, item.folderPath};
}

// The first occurrence keeps its place, so items stay in request order.
void appendMissing(QList<AgentJITGrantItemReference>& into, const QList<AgentJITGrantItemReference>& items)
{
    for (const auto& item : items)
        if (!into.contains(item))
            into.append(item);
}

// Maps each scope to its index in m_list. Merging may therefore only append to that list, and
// finished() sorts a copy.
class Resolution final {
public:
    void merge(const AgentJITFolderScope& scope, const QList<AgentJITGrantItemReference>& items)
    {
        const auto found = m_positions.constFind(scope);
        if (found != m_positions.constEnd()) {
            appendMissing(m_list[*found].requestedItems, items);
            return;
        }
        // The size before the append is the index the new entry is about to get, so this must come
        // first.
        m_positions.insert(scope, m_list.size());
        // The first batch for a scope may hold repeats itself, so it passes the same filter as
        // later ones.
        QList<AgentJITGrantItemReference> unique;
        appendMissing(unique, items);
        m_list.append({scope, unique});
    }

    // Ancestors sort before descendants, so each scope is folded into the first kept scope that
    // holds it; root holds only root.
    QList<AgentJITScopeResolution> finished() const
    {
        QList<AgentJITScopeResolution> sorted = m_list;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            const int da = depth(a.scope), db = depth(b.scope);
            return da != db ? da < db : nameKeyLess(a, b);
        });
        QList<AgentJITScopeResolution> kept;
        for (const auto& resolution : sorted) {
            // The root is asked about as an absent path, the form an item in no folder has.
            const std::optional<QString> path =
                resolution.scope.isRoot() ? std::nullopt : resolution.scope.normalizedPath();
            // With Work and Work/Servers both present, Work is already kept when Work/Servers
            // comes up, so the latter's items join Work and no second scope is listed.
            auto holder =
                std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.scope.containsFolderPath(path); });
            if (holder != kept.end())
                appendMissing(holder->requestedItems, resolution.requestedItems);
            else
                kept.append(resolution);
        }
        // Folding needed the order by depth; the result is handed out by name.
        std::stable_sort(kept.begin(), kept.end(), nameKeyLess);
        return kept;
    }

private:
    QList<AgentJITScopeResolution> m_list;
    QHash<AgentJITFolderScope, qsizetype> m_positions;
};

// No scope means no limit at all, which is not the same as the root scope.
QList<Candidate> inScope(const QList<Candidate>& items, const std::optional<AgentJITFolderScope>& scope)
{
    if (!scope)
        return items;
    QList<Candidate> kept;
    for (const Candidate& item : items)
        if (scope->containsFolderPath(item.folderPath))
            kept.append(item);
    return kept;
}

// Settles on one item, ignoring case but comparing whole texts. Ids are tried first, so a query
// that is one item's id wins even if another item bears that text as its name.
void resolveExact(const AgentJITPreflightReference& reference, const Kind& kind,
                  const std::optional<AgentJITFolderScope>& requested, Resolution& resolution)
{
    // match and matches point into this list, so it must stay unchanged until the merge at the
    // end.
    const QList<Candidate> candidates = inScope(kind.items, requested);
    const QString query = text::lowerCased(reference.query);
    const Candidate* match = nullptr;
    for (const Candidate& item : candidates) {
        if (text::lowerCased(json::uuidText(item.id)) == query) {
            match = &item;
            break;
        }
    }
    if (!match) {
        QList<const Candidate*> matches;
        for (const Candidate& item : candidates) {
            // An item counts once however many of its fields agree: a password whose name and
            // username are both "admin" is still a single match.
            const bool hit = std::any_of(item.matchFields.begin(), item.matchFields.end(),
                                         [&](const QString& field) { return text::lowerCased(field) == query; });
            if (hit)
                matches.append(&item);
        }
        // Two items answering to one name are as unusable as none: the agent must say which.
        if (matches.size() != 1)
            throw AgentJITPreflightFailure(BridgeErrorCode::notFound, kind.notFoundMessage);
        match = matches.first();
    }
    // Tested only once the item is settled, so a disabled item still makes a shared name
    // ambiguous.
    if (!match->isCliEnabled)
        throw AgentJITPreflightFailure(BridgeErrorCode::policyDenied,
                                       QStringLiteral("CLI access is disabled for '") + match->name + u'\'');
    // A requested scope is granted as asked, even if the item lies deeper inside it; without one,
    // the item's own folder is used.
    resolution.merge(requested.value_or(ownScope(match->folderPath)), {referenceTo(*match, kind)});
}

void resolveFolder(const AgentJITPreflightReference& reference, const Kind& kind,
                   const std::optional<AgentJITFolderScope>& requested, Resolution& resolution)
{
    QList<const Candidate*> items;
    const QList<Candidate> candidates = inScope(kind.items, requested);
    for (const Candidate& item : candidates)
        if (item.isCliEnabled)
            items.append(&item);
    // Items that exist but are all disabled count as nothing found here.
    if (items.isEmpty())
        throw AgentJITPreflightFailure(BridgeErrorCode::notFound,
                                       QStringLiteral("No CLI-enabled ") + reference.type +
                                           QStringLiteral(" items found for the requested JIT scope"));
    if (requested) {
        QList<AgentJITGrantItemReference> references;
        for (const Candidate* item : items)
            references.append(referenceTo(*item, kind));
        resolution.merge(*requested, references);
        return;
    }
    // Without a requested scope each folder becomes its own group: items in Work, Home and Work
    // give Work two references and Home one.
    QList<AgentJITScopeResolution> groups;
    for (const Candidate* item : items) {
        const AgentJITFolderScope scope = ownScope(item->folderPath);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.scope == scope; });
        if (group == groups.end())
            groups.append({scope, {referenceTo(*item, kind)}});
        else
            group->requestedItems.append(referenceTo(*item, kind));
    }
    std::stable_sort(groups.begin(), groups.end(), nameKeyLess);
    for (const auto& group : groups)
        resolution.merge(group.scope, group.requestedItems);
}

} // namespace

QList<AgentJITScopeResolution> AgentJITPreflightResolver::resolve(const QString& requestedCommand,
                                                                  const QList<AgentJITPreflightReference>& references,
                                                                  const BridgeListPayload& payload)
{
    Resolution resolution;
    for (const AgentJITPreflightReference& reference : references) {
        const auto kind = kindFor(reference.type, requestedCommand, payload);
        if (!kind)
            throw AgentJITPreflightFailure(BridgeErrorCode::invalidRequest,
                                           QStringLiteral("Unsupported JIT preflight reference type '") +
                                               reference.type + u'\'');
        // A folder-scoped reference without a folderPath is limited to the root. When the flag is
        // false, folderPath is ignored and the scope stays absent.
        std::optional<AgentJITFolderScope> requested;
        if (reference.isFolderScoped)
            requested = ownScope(reference.folderPath);
        if (text::trimmed(reference.query).isEmpty())
            resolveFolder(reference, *kind, requested, resolution);
        else
            resolveExact(reference, *kind, requested, resolution);
    }
    return resolution.finished();
}

} // namespace kestrow
