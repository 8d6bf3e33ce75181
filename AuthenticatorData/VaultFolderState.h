#pragma once

#include "AuthenticatorData/VaultMetadataMerge.h"

#include "core/VaultItemType.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrow {

// The latest creation or deletion of one folder of one kind. Folder lists merge as unions, so a
// deletion travels as a state: when the lists are loaded, a folder whose covering deletion is not
// followed by a later creation of that very folder is left out.
struct VaultFolderState {
    VaultItemType type = VaultItemType::password;
    QString path{}; // in normalizeFolderPaths form
    QDateTime modifiedAt{};
    bool isDeleted = false; // true: the folder and everything below it were deleted

    // Paths as Unicode texts under canonical equivalence, dates as instants.
    bool operator==(const VaultFolderState& other) const;

    // Four keys, all always written and all required.
    QJsonObject toJson() const;
    // Throws JsonDecodingError; a kind other than the five raw values is dataCorrupted.
    static VaultFolderState fromJson(const QJsonObject& object);
};

// Every path in canonical form; states whose path has none are dropped. Order kept; states that
// now share a key are not combined here.
QList<VaultFolderState> normalizeFolderStates(const QList<VaultFolderState>& states);

// Incoming states (normalised first) folded into the base by (type, path): a state already there
// stays only when strictly later. Returned in stored order.
QList<VaultFolderState> mergeFolderStates(const QList<VaultFolderState>& base, const QList<VaultFolderState>& incoming);

// Stored order: by the kind's raw value text, then by path under the localized case-insensitive
// comparison.
void sortFolderStates(QList<VaultFolderState>& states);

// Whether folder `path` survives the states of its kind: hidden by a covering deletion (of the
// path or an ancestor) unless the first creation state of exactly this path is strictly later
// than the latest covering deletion.
bool isFolderVisible(const QString& path, const QList<VaultFolderState>& statesOfKind);

// The dictionary without the folders that do not survive; kinds left empty are dropped. States
// never add folders.
VaultFolderDictionary applyFolderStates(const VaultFolderDictionary& folders, const QList<VaultFolderState>& states);

} // namespace kestrow
