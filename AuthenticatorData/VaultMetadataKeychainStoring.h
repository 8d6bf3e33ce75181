#pragma once

#include "AuthenticatorData/KeychainDataCandidate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QStringList>

#include <functional>
#include <optional>

namespace kestrow {

// One row of a metadata list kept a row per record: the account names the record (its id) or
// the list's own rows (its manifest, the records it cannot read).
struct KeychainRow {
    QString account;
    QByteArray data;
    // The row is known to stand already (the copy was read or written with it), so it is updated
    // without trying an add first; a row found missing all the same is added.
    bool standing = false;

    bool operator==(const KeychainRow&) const = default;
};

// What one copy of a list kept in rows holds: its manifest, which changes with every write of
// the copy, and, when asked for, every row beside it.
struct KeychainRowsCopy {
    bool synchronizable = false;
    bool isAvailable = true;            // false when the keychain refused the lookup
    bool isWriteTarget = false;         // whether a save under the current sync setting writes it
    std::optional<QByteArray> manifest; // none: the copy keeps no rows
    QList<QByteArray> rows;             // the records' rows, in the order they were added
    // The row that keeps the records an earlier version could not read, when there is one.
    std::optional<QByteArray> unreadableRow;
};

// One copy's manifest and the rows asked for by account, read at one moment.
struct KeychainNamedRows {
    QByteArray manifest;
    QList<std::optional<QByteArray>> rows; // per account asked, in its order; none: no such row
};

// The rows one write of a copy changes, and the manifest it then carries.
struct KeychainRowChanges {
    QList<KeychainRow> written;
    QStringList removed;
    QByteArray manifest;
    // The copy still holds the list as one blob, which the rows now replace.
    bool replacesBlob = false;
};

// The blob store the vault metadata store keeps its JSON in. Failures are KeychainError.
class VaultMetadataKeychainStoring {
public:
    virtual ~VaultMetadataKeychainStoring() = default;

    virtual void save(const QByteArray& data, const QString& key) = 0;
    // The first copy, in read order, that holds data; none when neither does.
    virtual std::optional<QByteArray> load(const QString& key) = 0;
    // Both copies, in read order.
    virtual QList<KeychainDataCandidate> loadCandidates(const QString& key) = 0;
    // Runs `body` with no other writer of the keychain in between its calls, in this process or
    // another, so that a read-modify-write of a blob cannot lose another process's change.
    // Throws KeychainError::unknown when the transaction cannot start or be stored.
    virtual void transaction(const std::function<void()>& body) = 0;

    // Whether lists can be kept a row per record; a store that cannot keeps each in one blob.
    virtual bool keepsRows() const { return false; }
    // Both copies' manifests, in read order. Throws KeychainError as loadCandidates does.
    virtual QList<KeychainRowsCopy> loadRowManifests(const QString& key)
    {
        (void)key;
        return {};
    }
    // One copy's manifest and rows, read at one moment; none when the copy keeps no rows.
    virtual std::optional<KeychainRowsCopy> loadRows(const QString& key, bool synchronizable)
    {
        (void)key;
        (void)synchronizable;
        return std::nullopt;
    }
    // One copy's manifest and the rows of `accounts`, read at one moment; none when the copy
    // keeps no rows. Throws KeychainError as loadRows does.
    virtual std::optional<KeychainNamedRows> loadNamedRows(const QString& key, bool synchronizable,
                                                           const QStringList& accounts)
    {
        (void)key;
        (void)synchronizable;
        (void)accounts;
        return std::nullopt;
    }
    // Writes the changes `changesFor` gives each copy the sync setting writes (none: the copy is
    // left as it is), each copy whole or not at all; the outcome folds as a save's does. Answers
    // the copies written; throws KeychainError::unknown like save.
    virtual QList<bool> saveRows(
        const QString& key, const std::function<std::optional<KeychainRowChanges>(bool synchronizable)>& changesFor)
    {
        (void)key;
        (void)changesFor;
        return {};
    }
};

} // namespace kestrow
