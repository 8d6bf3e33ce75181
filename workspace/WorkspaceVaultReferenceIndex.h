#pragma once

#include "workspace/WorkspaceKestrowReference.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace kestrow {

// What the index needs of one vault item: never its secret.
struct WorkspaceVaultItemMetadata {
    QUuid id;
    QString name; // a secure note's title
    std::optional<QString> folderPath;
    QStringList environments;
    bool isCLIEnabled = true;
};

// The secret-free index of the vault that a workspace's item references are resolved against:
// which references name an existing item, which environments those items serve and which items a
// loosely written reference could mean. An immutable value once built; every query is pure.
class WorkspaceVaultReferenceIndex {
public:
    struct Candidate {
        WorkspaceKestrowReference::ItemType itemType = WorkspaceKestrowReference::ItemType::password;
        QUuid id;
        QString name;
        std::optional<QString> folderPath; // normalised; absent when it normalises to nothing
        QStringList environments;          // normalised tags
        bool isCLIEnabled = true;
        bool operator==(const Candidate&) const = default;
    };

    // Each loader gives one kind's records or throws; a secret check answers whether the keychain
    // holds the item's secret, or nothing when the keychain could not be asked.
    struct Sources {
        std::function<QList<WorkspaceVaultItemMetadata>()> passwords;
        std::function<QList<WorkspaceVaultItemMetadata>()> apiKeys;
        std::function<QList<WorkspaceVaultItemMetadata>()> certificates;
        std::function<QList<WorkspaceVaultItemMetadata>()> notes;
        std::function<QList<WorkspaceVaultItemMetadata>()> sshKeys;
        std::function<std::optional<bool>(const WorkspaceVaultItemMetadata&)> passwordSecretExists;
        std::function<std::optional<bool>(const WorkspaceVaultItemMetadata&)> apiKeySecretExists;
    };

    // Passwords and API keys whose secret is known to be gone are left out; one whose check could
    // not be made is indexed. The first loader failure is rethrown and no index is returned.
    static WorkspaceVaultReferenceIndex load(const Sources& sources);

    void addItem(WorkspaceKestrowReference::ItemType itemType, const QUuid& id, const QString& name,
                 const std::optional<QString>& folderPath, const QStringList& environments, bool isCLIEnabled);

    // Exact: the query equals an item's name or upper-case id letter for letter, and a reference
    // with a folder names the item's own folder.
    bool containsReference(const WorkspaceKestrowReference& reference) const;
    // Items in the folder or below it.
    bool hasItemsInWorkspaceFolder(const std::optional<QString>& folder) const;
    bool hasCredentialItemsInWorkspaceFolder(const std::optional<QString>& folder) const;
    // The specific environments (without "All") the referenced items serve, sorted.
    QStringList environments(const QList<WorkspaceKestrowReference>& references) const;
    // Lenient: an id in any case, else exact names, else names ignoring case, else names holding
    // the text; only items of the reference's type and, with a folder, of exactly that folder.
    QList<Candidate> matchingCandidates(const WorkspaceKestrowReference& reference) const;

    const QList<Candidate>& candidates() const { return m_candidates; }

    bool operator==(const WorkspaceVaultReferenceIndex&) const = default;

    struct Key {
        WorkspaceKestrowReference::ItemType itemType = WorkspaceKestrowReference::ItemType::password;
        QString query;
        std::optional<QString> folderPath;
        bool operator==(const Key&) const = default;
    };

private:
    QSet<Key> m_keys;
    QSet<Key> m_unscopedKeys;
    QSet<QString> m_itemFolders;
    QSet<QString> m_workspaceCredentialItemFolders;
    QHash<QString, QSet<QString>> m_environmentsByFolder;
    QHash<Key, QSet<QString>> m_environmentsByKey;
    QList<Candidate> m_candidates;
};

size_t qHash(const WorkspaceVaultReferenceIndex::Key& key, size_t seed = 0) noexcept;

} // namespace kestrow
