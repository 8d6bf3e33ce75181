#pragma once

#include "AuthenticatorUI/design/SyncStatus.h"
#include "AuthenticatorUI/vault/VaultListRecords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrow {

// The rows the vault list shows of the loaded records: the search, the favourites filter, the
// orders, the folder tree and the flat rows of the window. What a keystroke needs is kept
// between calls (each record's folded search text, the order by name, each kind's folder tree
// without its items) and made again when the records, the folder lists or the locale change,
// so a keystroke only matches, counts and lists. Reads the records it is given; main thread only.
class VaultListSearch final {
private:
    struct RecordKeys;

public:
    // One item of any kind. It refers to the record as loaded: copies share it, so the tree,
    // the search results and the window's rows hold the loaded records, not copies of them.
    class FolderItem {
    public:
        using Record =
            std::variant<PasswordMetadata, APIKeyMetadata, CertificateMetadata, SecureNoteMetadata, SSHKeyMetadata>;
        template <typename Kind, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Kind>, FolderItem> &&
                                                             std::is_constructible_v<Record, Kind&&>>>
        FolderItem(Kind&& record) : m_shared(std::make_shared<const Shared>(Record(std::forward<Kind>(record))))
        {}

        const Record& record() const { return m_shared->record; }
        // Whether both refer to the same loaded record (not merely an equal one).
        bool sharesRecordWith(const FolderItem& other) const { return m_shared == other.m_shared; }

        QUuid id() const;
        VaultItemType itemType() const;
        // The title for a note.
        QString name() const;
        std::optional<QString> folderPath() const;
        bool isFavorite() const;
        QDateTime modifiedAt() const;
        bool isCliEnabled() const;

    private:
        friend class VaultListSearch;
        struct Shared {
            explicit Shared(Record r) : record(std::move(r)) {}
            Record record;
            // The search's keys of the record, remembered by the record so a keystroke finds them
            // without a lookup; valid while `keysStamp` is the search's.
            mutable RecordKeys* keys = nullptr;
            mutable quint64 keysStamp = 0;
        };
        std::shared_ptr<const Shared> m_shared;
    };

    struct FolderTreeRow {
        struct Folder {
            QString name;
            std::optional<QString> fullPath; // none for the Unfiled bucket
            int itemCount = 0;
        };
        QString id;
        std::variant<Folder, FolderItem> kind;
        std::optional<QList<FolderTreeRow>> children; // none for item rows

        const FolderItem* item() const { return std::get_if<FolderItem>(&kind); }
        const Folder* folder() const { return std::get_if<Folder>(&kind); }
    };

    struct SearchPresentationRow {
        FolderTreeRow row;
        int depth = 0;
    };

    // The rows of the list the window shows, kept small: a row is a few numbers, and its texts
    // are read from the loaded record or the listed folder when the row is shown.
    struct ListedFolder {
        QString rowId;
        QString name;
        std::optional<QString> fullPath; // none for the Unfiled bucket
    };
    struct ListedRow {
        int at = 0;        // in `items` for an item, in `folders` for a folder
        int itemCount = 0; // folders: what the folder holds, its subfolders included
        quint16 depth = 0;
        bool isFolder = false;
        bool hasChildren = false;
        bool isExpanded = false;
    };
    struct ListedRows {
        // The items the rows refer to (more than are listed while a folder is closed), sharing
        // the loaded records.
        QList<FolderItem> items;
        QList<ListedFolder> folders;
        std::vector<ListedRow> rows;

        const FolderItem* item(const ListedRow& row) const { return row.isFolder ? nullptr : &items[row.at]; }
        const ListedFolder* folder(const ListedRow& row) const { return row.isFolder ? &folders[row.at] : nullptr; }
    };

    // Ids of the rows no folder path can produce: a folder row's id is "folder:" and a normal
    // path, which never starts or ends with "/".
    static constexpr const char* kUnfiledRowId = "folder:/unfiled/";
    static constexpr const char* kRootRowId = "folder:/root/";
    static constexpr const char* kUnfiledTitle = "Unfiled";

    explicit VaultListSearch(const VaultListRecords& records) : m_records(records) {}
    VaultListSearch(const VaultListSearch&) = delete;
    VaultListSearch& operator=(const VaultListSearch&) = delete;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text) { m_searchText = text; }
    // After a load: every record's search text is folded now, once, so a keystroke only matches.
    void reindex();

    QList<PasswordMetadata> filteredPasswords() const;
    QList<APIKeyMetadata> filteredAPIKeys() const;
    QList<CertificateMetadata> filteredCertificates() const;
    QList<SecureNoteMetadata> filteredNotes() const;
    QList<SSHKeyMetadata> filteredSSHKeys() const;
    QList<FolderItem> filteredFolderItems(std::optional<VaultItemType> kind = std::nullopt) const;
    // Every loaded record of the kind (of every kind: none) as an item, kinds in order.
    QList<FolderItem> folderItems(std::optional<VaultItemType> kind = std::nullopt) const;
    static QList<FolderItem> sortedFolderItems(QList<FolderItem> items, std::optional<design::BrowseSortOrder> order);
    QList<FolderTreeRow> folderTreeRows(std::optional<VaultItemType> kind, bool includeEmptyFolders, bool favoritesOnly,
                                        std::optional<design::BrowseSortOrder> order) const;
    static std::optional<FolderTreeRow> pruneEmptyFolders(const FolderTreeRow& row);
    static QList<SearchPresentationRow> flattenRows(const QList<FolderTreeRow>& rows, int depth);
    static QList<SearchPresentationRow> flattenRow(const FolderTreeRow& row, int depth);
    QList<SearchPresentationRow> searchPresentationRows(std::optional<VaultItemType> kind, bool favoritesOnly,
                                                        std::optional<design::BrowseSortOrder> order) const;
    // The rows the window lists, flat and in order: the tree of folderTreeRows (empty folders
    // included unless only favourites are shown) with the folders whose row ids are in `expanded`
    // open (every folder when `expanded` is null); or, when `flattened`, the rows of
    // searchPresentationRows. Made from the folder tree kept for the loaded records.
    ListedRows listedRows(std::optional<VaultItemType> kind, bool favoritesOnly,
                          std::optional<design::BrowseSortOrder> order, bool flattened,
                          const QSet<QString>* expanded) const;
    // The row id of an item: "item:" and its UUID in capitals.
    static QString itemRowId(const QUuid& id);
    QList<FolderItem> itemsInFolder(const QString& path, std::optional<VaultItemType> kind = std::nullopt) const;
    std::optional<FolderItem> item(const QUuid& id) const;

private:
    // What a search keystroke needs of one loaded record, made the first time it is needed and
    // dropped at every load (and when the locale changes), so a keystroke folds only its own
    // text and finds the record's folder without a lookup.
    struct RecordKeys {
        QString haystack; // the record's searched fields, case-folded, joined by U+0000
        // The record's folder node in the tree skeleton stamped `skeleton`.
        quint64 skeleton = 0;
        int node = -1;
    };
    struct UuidHash {
        std::size_t operator()(const QUuid& id) const noexcept { return qHash(id); }
    };
    RecordKeys& keysOf(const FolderItem& item) const;
    // Every loaded record as an item, kinds in order, made once after each change of the lists.
    const QList<FolderItem>& loadedItems() const;
    void dropKeysOfAnotherLocale() const;
    void dropRecordKeys() const;
    QList<FolderItem> sortedByName(QList<FolderItem> items) const;
    const QList<FolderItem>& loadedItemsByName() const;
    QStringList normalizedFolderPaths(std::optional<VaultItemType> kind) const;
    // The items of `from` of the kind that the search text matches, in their order.
    QList<FolderItem> matching(const QList<FolderItem>& from, std::optional<VaultItemType> kind) const;
    // The items the tree of a kind lists, matched, filtered and ordered.
    QList<FolderItem> treeItems(std::optional<VaultItemType> kind, bool favoritesOnly,
                                std::optional<design::BrowseSortOrder> order) const;

    // The lists the items were made from, sharing their data with the records: any change of a
    // list gives it data of its own, which is how the items are known to be out of date.
    struct LoadedItems {
        QList<PasswordMetadata> passwords;
        QList<APIKeyMetadata> apiKeys;
        QList<CertificateMetadata> certificates;
        QList<SecureNoteMetadata> notes;
        QList<SSHKeyMetadata> sshKeys;
        QList<FolderItem> items;
        // The same items by name (stable, so equal names keep the kinds' order), made the first
        // time a list by name is asked for; and the locale that order was made in.
        std::optional<QList<FolderItem>> byName;
        QString byNameLocale;
        bool made = false;
        int generation = 0;
    };
    // The folder paths of one kind (or of every kind), normalised and ordered, kept until the
    // folder lists change.
    struct FolderListCache {
        VaultFolderDictionary from;
        QHash<int, QStringList> paths;
        int generation = 0;
    };
    // The folders of one kind's tree without their items: every listed folder and every folder
    // a loaded record of the kind is filed in, each node after its parent, the children in the
    // order the tree shows them. Kept until the records, the folder lists or the locale change.
    struct FolderSkeleton {
        struct Node {
            QString name;
            std::optional<QString> fullPath; // none for the root
            QString rowId;
            int parent = -1;
            std::vector<int> children;
            bool listed = false; // on the folder list, or above a folder on it
        };
        std::vector<Node> nodes; // the root first
        quint64 stamp = 0;
        // A stored folder spelling to its node; -1 when it normalises to no folder.
        QHash<QString, int> byStoredPath;
    };
    const FolderSkeleton& folderSkeleton(std::optional<VaultItemType> kind) const;
    struct SkeletonCache {
        int loadedGeneration = -1;
        int foldersGeneration = -1;
        QString locale;
        std::map<int, FolderSkeleton> byKind;
    };

    const VaultListRecords& m_records;
    QString m_searchText;
    mutable FolderListCache m_folderLists;
    mutable SkeletonCache m_skeletons;
    mutable LoadedItems m_loaded;
    mutable std::unordered_map<QUuid, RecordKeys, UuidHash> m_recordKeys;
    mutable QString m_recordKeysLocale;
    // Changes whenever m_recordKeys is emptied, so no item keeps keys that are gone.
    mutable quint64 m_recordKeysStamp = 0;
};

} // namespace kestrow
