#pragma once

#include "AuthenticatorUI/design/SyncStatus.h"
#include "AuthenticatorUI/vault/VaultListRecords.h"

#include <QByteArray>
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
#include <string_view>
#include <type_traits>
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
    struct LoadedRecords;
    template <typename Kind>
    static constexpr bool isRecord =
        std::is_same_v<Kind, PasswordMetadata> || std::is_same_v<Kind, APIKeyMetadata> ||
        std::is_same_v<Kind, CertificateMetadata> || std::is_same_v<Kind, SecureNoteMetadata> ||
        std::is_same_v<Kind, SSHKeyMetadata>;

public:
    // One item of any kind. It refers to the record where the loaded lists hold it: copies share
    // those lists, so the tree, the search results and the window's rows hold the loaded records,
    // not copies of them, and an item costs a pointer and a place.
    class FolderItem {
    public:
        // An item of its own, holding this one record.
        template <typename Kind, typename = std::enable_if_t<isRecord<std::decay_t<Kind>>>>
        FolderItem(Kind&& record);

        // The record when it is of `Kind`; null otherwise.
        template <typename Kind>
        const Kind* recordIf() const;
        // `visit` called with the record as its own kind.
        template <typename Visit>
        decltype(auto) visitRecord(Visit&& visit) const;
        // Whether both refer to the same loaded record (not merely an equal one).
        bool sharesRecordWith(const FolderItem& other) const
        {
            return m_records == other.m_records && m_type == other.m_type && m_at == other.m_at;
        }
        // The same record in an item of its own, which keeps no loaded list alive.
        FolderItem alone() const;

        QUuid id() const;
        VaultItemType itemType() const { return m_type; }
        // The title for a note.
        QString name() const;
        std::optional<QString> folderPath() const;
        bool isFavorite() const;
        QDateTime modifiedAt() const;
        bool isCliEnabled() const;

    private:
        friend class VaultListSearch;
        FolderItem(std::shared_ptr<const LoadedRecords> records, VaultItemType type, int at)
            : m_records(std::move(records)), m_at(at), m_type(type)
        {}
        std::shared_ptr<const LoadedRecords> m_records;
        int m_at = 0; // in the list of its kind
        VaultItemType m_type = VaultItemType::password;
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
    // The folded search text, and the same as Latin-1 bytes when every character fits in it.
    struct Needle {
        explicit Needle(QString folded);
        QString text;
        QByteArray latin1;
        bool fitsLatin1 = false;
    };
    // The records the items refer to, as loaded, and what a search keystroke needs of them in
    // the items' order (the kinds in order): each record's searched fields case-folded and joined
    // by U+0000, all of them end to end in one text, made at once under the search's stamp `keys`;
    // and each record's folder node in the tree skeleton stamped `skeleton`.
    struct LoadedRecords {
        QList<PasswordMetadata> passwords;
        QList<APIKeyMetadata> apiKeys;
        QList<CertificateMetadata> certificates;
        QList<SecureNoteMetadata> notes;
        QList<SSHKeyMetadata> sshKeys;

        struct Placement {
            quint64 skeleton = 0;
            int node = -1;
        };
        // Held as Latin-1 (`narrowHaystacks`) when every folded key fits in it, as most do, at
        // half the size; as UTF-16 (`haystacks`) otherwise.
        mutable QString haystacks;
        mutable QByteArray narrowHaystacks;
        mutable std::vector<qsizetype> haystackEnds;
        mutable quint64 keys = 0;
        mutable std::vector<Placement> placements;

        template <typename Kind>
        QList<Kind>& list();
        template <typename Kind>
        const QList<Kind>& list() const
        {
            return const_cast<LoadedRecords*>(this)->list<Kind>();
        }
        int count() const;
        // Where the item is among all the records, the kinds in order.
        qsizetype position(VaultItemType type, int at) const;
        // Whether the record's keys hold the needle.
        bool haystackContains(qsizetype position, const Needle& needle) const
        {
            const qsizetype from = position > 0 ? haystackEnds[position - 1] : 0;
            const qsizetype size = haystackEnds[position] - from;
            if (!narrowHaystacks.isEmpty()) {
                // A character past Latin-1 is in none of these keys.
                if (!needle.fitsLatin1)
                    return false;
                return std::string_view(narrowHaystacks.constData() + from, std::size_t(size))
                           .find(std::string_view(needle.latin1.constData(), std::size_t(needle.latin1.size()))) !=
                    std::string_view::npos;
            }
            return QStringView(haystacks).mid(from, size).contains(needle.text);
        }
        void appendHaystack(qsizetype position, QString& to) const
        {
            const qsizetype from = position > 0 ? haystackEnds[position - 1] : 0;
            const qsizetype size = haystackEnds[position] - from;
            if (!narrowHaystacks.isEmpty())
                to.append(QLatin1String(narrowHaystacks.constData() + from, size));
            else
                to.append(QStringView(haystacks).mid(from, size));
        }
    };
    template <typename Kind>
    static constexpr VaultItemType typeOf()
    {
        if constexpr (std::is_same_v<Kind, PasswordMetadata>)
            return VaultItemType::password;
        else if constexpr (std::is_same_v<Kind, APIKeyMetadata>)
            return VaultItemType::apiKey;
        else if constexpr (std::is_same_v<Kind, CertificateMetadata>)
            return VaultItemType::certificate;
        else if constexpr (std::is_same_v<Kind, SecureNoteMetadata>)
            return VaultItemType::secureNote;
        else
            return VaultItemType::sshKey;
    }
    // Whether the item's record is among the loaded ones the keys are kept for.
    bool isLoaded(const FolderItem& item) const { return item.m_records && item.m_records == m_loaded.records; }
    // The loaded records' search keys, folded now unless they already are; the keys of a
    // record the last loaded records held are kept, since no change of the lists between loads
    // touches a searched field.
    void foldLoadedKeys(const LoadedRecords* previous = nullptr) const;
    bool matchesFolded(const FolderItem& item, const Needle& needle) const;
    struct FolderSkeleton;
    // The item's folder node in the skeleton; -1 when unfiled.
    int nodeOf(const FolderItem& item, const FolderSkeleton& skeleton) const;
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

    // The lists the items were made from (`records`), sharing their data with the records: any
    // change of a list gives it data of its own, which is how the items are known to be out of
    // date.
    struct LoadedItems {
        std::shared_ptr<const LoadedRecords> records;
        QList<FolderItem> items;
        // The same items by name (stable, so equal names keep the kinds' order), made the first
        // time a list by name is asked for; and the locale that order was made in.
        std::optional<QList<FolderItem>> byName;
        QString byNameLocale;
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
    mutable QString m_recordKeysLocale;
    // Changes whenever the search keys are dropped, so no records keep keys of another locale
    // or of an earlier load.
    mutable quint64 m_recordKeysStamp = 0;
};

template <typename Kind>
QList<Kind>& VaultListSearch::LoadedRecords::list()
{
    if constexpr (std::is_same_v<Kind, PasswordMetadata>)
        return passwords;
    else if constexpr (std::is_same_v<Kind, APIKeyMetadata>)
        return apiKeys;
    else if constexpr (std::is_same_v<Kind, CertificateMetadata>)
        return certificates;
    else if constexpr (std::is_same_v<Kind, SecureNoteMetadata>)
        return notes;
    else
        return sshKeys;
}

template <typename Kind, typename>
VaultListSearch::FolderItem::FolderItem(Kind&& record)
    : m_type(typeOf<std::decay_t<Kind>>())
{
    auto records = std::make_shared<LoadedRecords>();
    records->list<std::decay_t<Kind>>().append(std::forward<Kind>(record));
    m_records = std::move(records);
}

template <typename Kind>
const Kind* VaultListSearch::FolderItem::recordIf() const
{
    if (m_type != typeOf<Kind>())
        return nullptr;
    return &m_records->list<Kind>().at(m_at);
}

template <typename Visit>
decltype(auto) VaultListSearch::FolderItem::visitRecord(Visit&& visit) const
{
    const LoadedRecords& records = *m_records;
    switch (m_type) {
    case VaultItemType::password:
        return std::forward<Visit>(visit)(records.passwords.at(m_at));
    case VaultItemType::apiKey:
        return std::forward<Visit>(visit)(records.apiKeys.at(m_at));
    case VaultItemType::certificate:
        return std::forward<Visit>(visit)(records.certificates.at(m_at));
    case VaultItemType::secureNote:
        return std::forward<Visit>(visit)(records.notes.at(m_at));
    case VaultItemType::sshKey:
        break;
    }
    return std::forward<Visit>(visit)(records.sshKeys.at(m_at));
}

} // namespace kestrow
