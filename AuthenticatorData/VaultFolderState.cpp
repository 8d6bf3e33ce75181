/*
 * Keeps the record of which folders were created or deleted and applies it to folder lists.
 * Incoming states are normalised, folded into the stored ones by kind and path, and sorted;
 * applyFolderStates() later groups the result by kind and asks isFolderVisible() about each path.
 * Paths are compared in canonical form throughout, so two Unicode spellings of one name count as
 * one folder.
 */
#include "AuthenticatorData/VaultFolderState.h"

#include "AuthenticatorData/KeychainMetadataHelpers.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"

#include <algorithm>

namespace kestrow {

namespace {
// The key under which mergeFolderStates() treats two states as the same folder: two kinds may each
// have a folder Work without sharing a state.
QString stateKey(const VaultFolderState& state)
{
    return rawValue(state.type) + QLatin1Char(':') + text::canonical(state.path);
}
} // namespace

bool VaultFolderState::operator==(const VaultFolderState& other) const
{
    return type == other.type && text::canonicallyEqual(path, other.path) && modifiedAt == other.modifiedAt &&
           isDeleted == other.isDeleted;
}

QJsonObject VaultFolderState::toJson() const
{
    return QJsonObject{{QStringLiteral("type"), rawValue(type)},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("modifiedAt"), json::encodeDate(modifiedAt)},
                       {QStringLiteral("isDeleted"), isDeleted}};
}

VaultFolderState VaultFolderState::fromJson(const QJsonObject& object)
{
    VaultFolderState state;
    state.type = json::requireRawValue(object, QStringLiteral("type"), vaultItemTypeFromRawValue);
    state.path = json::requireString(object, QStringLiteral("path"));
    state.modifiedAt = json::requireDate(object, QStringLiteral("modifiedAt"));
    state.isDeleted = json::requireBool(object, QStringLiteral("isDeleted"));
    return state;
}

QList<VaultFolderState> normalizeFolderStates(const QList<VaultFolderState>& states)
{
    QList<VaultFolderState> result;
    result.reserve(states.size());
    for (const VaultFolderState& state : states) {
        // Paths go through one at a time so that each normalised path stays paired with the date
        // and flag of its own state.
        const QStringList normalized = normalizeFolderPaths({state.path});
        if (normalized.isEmpty())
            continue;
        VaultFolderState kept = state;
        kept.path = normalized.front();
        result.append(std::move(kept));
    }
    return result;
}

void sortFolderStates(QList<VaultFolderState>& states)
{
    // The sort is stable, so paths of one kind that the comparison holds equal, such as two
    // differing only in case, keep the order they came in.
    std::stable_sort(states.begin(), states.end(), [](const VaultFolderState& a, const VaultFolderState& b) {
        const QString kindA = rawValue(a.type);
        const QString kindB = rawValue(b.type);
        if (kindA != kindB)
            return text::compareScalars(kindA, kindB) < 0;
        return text::localizedCaseInsensitiveLess(a.path, b.path);
    });
}

QList<VaultFolderState> mergeFolderStates(const QList<VaultFolderState>& base, const QList<VaultFolderState>& incoming)
{
    QList<VaultFolderState> entries;
    QHash<QString, qsizetype> index;
    const auto fold = [&](const QList<VaultFolderState>& list) {
        for (const VaultFolderState& state : list) {
            const QString key = stateKey(state);
            const auto found = index.constFind(key);
            if (found == index.constEnd()) {
                index.insert(key, entries.size());
                entries.append(state);
            } else if (!(entries[*found].modifiedAt > state.modifiedAt)) {
                // On equal dates the state folded later wins, so an incoming deletion dated 10:00
                // replaces a stored creation dated 10:00. The entry keeps its position, which
                // leaves the index valid.
                entries[*found] = state;
            }
        }
    };
    // The base is folded too, so states in it that share a key are reduced to one by the same
    // rule.
    fold(base);
    fold(normalizeFolderStates(incoming));
    sortFolderStates(entries);
    return entries;
}

bool isFolderVisible(const QString& path, const QList<VaultFolderState>& statesOfKind)
{
    const QString folder = text::canonical(path);
    std::optional<QDateTime> latestDeletion;
    for (const VaultFolderState& state : statesOfKind) {
        if (!state.isDeleted)
            continue;
        const QString deleted = text::canonical(state.path);
        // A deletion of Work covers Work/Clients, not Workshop.
        if (folder == deleted || folder.startsWith(deleted + QLatin1Char('/'))) {
            if (!latestDeletion || state.modifiedAt > *latestDeletion)
                latestDeletion = state.modifiedAt;
        }
    }
    if (!latestDeletion)
        return true;
    // With Work deleted at 10:00 and Work/Clients created at 11:00, Work/Clients shows and Work
    // stays hidden, because a creation counts for its exact path alone.
    for (const VaultFolderState& state : statesOfKind)
        if (!state.isDeleted && text::canonical(state.path) == folder)
            return state.modifiedAt > *latestDeletion;
    return false;
}

VaultFolderDictionary applyFolderStates(const VaultFolderDictionary& folders, const QList<VaultFolderState>& states)
{
    QMap<VaultItemType, QList<VaultFolderState>> byKind;
    for (const VaultFolderState& state : states)
        byKind[state.type].append(state);
    VaultFolderDictionary result;
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        // A kind without states yields an empty group, and all its folders stay.
        const QList<VaultFolderState> group = byKind.value(it.key());
        QStringList kept;
        for (const QString& path : it.value())
            if (isFolderVisible(path, group))
                kept.append(path);
        if (!kept.isEmpty())
            result.insert(it.key(), std::move(kept));
    }
    return result;
}

} // namespace kestrow
