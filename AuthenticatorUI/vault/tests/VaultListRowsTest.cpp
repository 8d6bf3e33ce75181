// The flattened rows of the vault list: what is visible, and that expanding, collapsing and
// searching change only the rows concerned.
#include "AuthenticatorUI/vault/VaultListRows.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include <QSignalSpy>

#include <algorithm>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

class VaultListRowsTest : public VaultRepositoryFixture {
protected:
    VaultListViewModel model{*repository, nullptr, nullptr, {}};
    VaultListRows rows;

    QString itemRowId(const QUuid& id) { return "item:" + id.toString(QUuid::WithoutBraces).toUpper(); }
};

TEST_F(VaultListRowsTest, ExpandingAFolderInsertsOnlyItsRows)
{
    repository->createFolder(QStringLiteral("Big"), VaultItemType::password);
    repository->createFolder(QStringLiteral("Small/Inner"), VaultItemType::password);
    QList<QUuid> big;
    for (int i = 0; i < 30; ++i) {
        PasswordItem item =
            makePassword(QStringLiteral("item %1").arg(i, 2, 10, QLatin1Char('0')), "x", QStringLiteral("Big"));
        repository->addPassword(item);
        big.append(item.id);
    }
    PasswordItem loose = makePassword("loose", "x");
    repository->addPassword(loose);
    model.loadItems();
    rows.setSource(&model);
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Big", "0 folder:Small", "0 " + itemRowId(loose.id)}));

    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    rows.toggleExpanded(QStringLiteral("folder:Big"));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 30);
    ASSERT_EQ(changed.size(), 1) << "the folder row itself now shows it is open";
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(rows.rowIdAt(1), itemRowId(big[0]));
    EXPECT_EQ(rows.data(rows.index(1), VaultListRows::DepthRole).toInt(), 1);

    rows.toggleExpanded(QStringLiteral("folder:Big"));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 30);
    EXPECT_EQ(resets.size(), 0);

    rows.setExpanded(QStringLiteral("folder:Small"), true);
    EXPECT_EQ(rows.describe(),
              (QStringList{"0 folder:Big", "0 folder:Small", "1 folder:Small/Inner", "0 " + itemRowId(loose.id)}));

    // Searching shows the flattened results; clearing the search brings the tree back.
    model.setSearchText(QStringLiteral("item 07"));
    EXPECT_TRUE(rows.isSearching());
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Big", "1 " + itemRowId(big[7])}));
    model.setSearchText(QStringLiteral("  "));
    EXPECT_FALSE(rows.isSearching());
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Big", "0 folder:Small", "1 folder:Small/Inner"}))
        << "a blank search is no search, but only items holding the blanks are listed";
    EXPECT_EQ(resets.size(), 0);
}

// A reload brings new copies of every record: the rows stay, and only the rows whose values
// changed say so.
TEST_F(VaultListRowsTest, AReloadChangesOnlyTheRowsWhoseItemsChanged)
{
    repository->createFolder(QStringLiteral("Work"), VaultItemType::password);
    PasswordItem alpha = makePassword("alpha", "x", QStringLiteral("Work"));
    PasswordItem beta = makePassword("beta", "x", QStringLiteral("Work"));
    PasswordItem gamma = makePassword("gamma", "x", QStringLiteral("Work"));
    for (const PasswordItem& item : {alpha, beta, gamma})
        repository->addPassword(item);
    model.loadItems();
    rows.setSource(&model);
    rows.setExpanded(QStringLiteral("folder:Work"), true);
    const QStringList listed{"0 folder:Work", "1 " + itemRowId(alpha.id), "1 " + itemRowId(beta.id),
                             "1 " + itemRowId(gamma.id)};
    ASSERT_EQ(rows.describe(), listed);

    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    model.loadItems();
    EXPECT_EQ(rows.describe(), listed);
    EXPECT_EQ(inserted.size() + removed.size() + changed.size() + resets.size(), 0) << "nothing changed";

    repository->togglePasswordFavorite(beta.id);
    gamma.username = QStringLiteral("someone@example.org");
    repository->updatePassword(gamma);
    model.loadItems();
    EXPECT_EQ(rows.describe(), listed);
    EXPECT_EQ(inserted.size() + removed.size() + resets.size(), 0);
    QList<int> changedRows;
    for (const QList<QVariant>& signal : changed)
        changedRows.append(signal[0].toModelIndex().row());
    std::sort(changedRows.begin(), changedRows.end());
    EXPECT_EQ(changedRows, (QList<int>{2, 3}));
    EXPECT_TRUE(rows.data(rows.index(2), VaultListRows::IsFavoriteRole).toBool());
    EXPECT_EQ(rows.data(rows.index(3), VaultListRows::SubtitleRole).toString(), "someone@example.org");
    EXPECT_EQ(rows.data(rows.index(1), VaultListRows::SubtitleRole).toString(), "alpha@example.org");
}

TEST_F(VaultListRowsTest, OnlyTheToolsBackupNotesAreMarkedAsBackups)
{
    struct Case {
        QString title;
        bool backup;
    };
    const Case cases[] = {
        {"kestrow_backup_2026-03-01T12:00:00Z", true},
        {"kestrow_backup_", true},
        {"kestrow_scrape_backups_manifest", true},
        {"kestrow_scrape_backups_manifest__kestrow_backups", true},
        {"kestrow_scrape_backups_manifest_old", true},
        {"Kestrow_backup_2026", false},  // another case of the first letter
        {" kestrow_backup_2026", false}, // a blank before the prefix
        {"kestrow_backup", false},       // the prefix without its underscore
        {"kestrow_scrape_backup_manifest", false},
        {"my kestrow_backup_ notes", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VaultListRows::isBackupNoteTitle(c.title), c.backup) << c.title.toStdString();

    // The row of a backup note says so; a password named like one is no note and is not marked.
    repository->addNote(makeNote("kestrow_backup_env", "KEY=1"));
    repository->addNote(makeNote("Recovery codes", "one two"));
    repository->addPassword(makePassword("kestrow_backup_password", "x"));
    model.loadItems();
    rows.setSource(&model);
    QStringList marked;
    for (int row = 0; row < rows.rowCount(); ++row)
        if (rows.data(rows.index(row), VaultListRows::IsBackupRole).toBool())
            marked.append(rows.data(rows.index(row), VaultListRows::NameRole).toString());
    EXPECT_EQ(marked, QStringList{"kestrow_backup_env"});
    EXPECT_EQ(rows.roleNames().value(VaultListRows::IsBackupRole), "isBackup");
}

// The rows come from a folder tree kept per load: a keystroke, the favourites and a change of kind
// still show exactly the folders that hold something or are listed, and nothing else.
TEST_F(VaultListRowsTest, TheListedFoldersAndTheMatchesShowAsTheFiltersChange)
{
    repository->createFolder(QStringLiteral("Alpha"), VaultItemType::password);
    repository->createFolder(QStringLiteral("Empty"), VaultItemType::password);
    repository->createFolder(QStringLiteral("Workspaces/Team"), VaultItemType::password);
    PasswordItem github = makePassword("GitHub", "x", QStringLiteral("Alpha"));
    github.isFavorite = true;
    repository->addPassword(github);
    // Filed in a folder no list names.
    PasswordItem mail = makePassword("Mail", "x", QStringLiteral("Zeta/Deep"));
    repository->addPassword(mail);
    PasswordItem loose = makePassword("Loose", "x");
    repository->addPassword(loose);
    SecureNoteItem wifi = makeNote("Wifi", "secret", QStringLiteral("Workspaces/Team"));
    repository->addNote(wifi);
    model.loadItems();
    rows.setSource(&model);
    const QString unfiled = QString::fromLatin1(VaultListViewModel::kUnfiledRowId);

    rows.expandAll();
    EXPECT_EQ(rows.describe(),
              (QStringList{"0 folder:Workspaces", "1 folder:Workspaces/Team", "2 " + itemRowId(wifi.id),
                           "0 folder:Alpha", "1 " + itemRowId(github.id), "0 folder:Empty", "0 folder:Zeta",
                           "1 folder:Zeta/Deep", "2 " + itemRowId(mail.id), "0 " + itemRowId(loose.id)}));

    struct Case {
        const char* search;
        bool favoritesOnly;
        QStringList expected;
    };
    const Case cases[] = {
        // Only the folders above a match, however they were open.
        {"mail", false, {"0 folder:Zeta", "1 folder:Zeta/Deep", "2 " + itemRowId(mail.id)}},
        {"MAIL", false, {"0 folder:Zeta", "1 folder:Zeta/Deep", "2 " + itemRowId(mail.id)}},
        // A match in no folder is listed under an "Unfiled" row.
        {"loose", false, {"0 " + unfiled, "1 " + itemRowId(loose.id)}},
        {"zz", false, {}},
        {"", true, {"0 folder:Alpha", "1 " + itemRowId(github.id)}},
        {"mail", true, {}},
    };
    for (const Case& c : cases) {
        model.setSearchText(QString::fromLatin1(c.search));
        rows.setFavoritesOnly(c.favoritesOnly);
        EXPECT_EQ(rows.describe(), c.expected) << c.search << " favourites only: " << c.favoritesOnly;
    }
    model.setSearchText(QString());
    rows.setFavoritesOnly(false);

    // "Expand All" during a search opens the tree's folders, not only those above a match: the
    // tree shows them open once the search is cleared, with the unfiled item after them.
    rows.collapseAll();
    model.setSearchText(QStringLiteral("mail"));
    rows.expandAll();
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Zeta", "1 folder:Zeta/Deep", "2 " + itemRowId(mail.id)}));
    model.setSearchText(QString());
    EXPECT_EQ(rows.describe(),
              (QStringList{"0 folder:Workspaces", "1 folder:Workspaces/Team", "2 " + itemRowId(wifi.id),
                           "0 folder:Alpha", "1 " + itemRowId(github.id), "0 folder:Empty", "0 folder:Zeta",
                           "1 folder:Zeta/Deep", "2 " + itemRowId(mail.id), "0 " + itemRowId(loose.id)}));

    // Passwords only, every folder closed: the listed folders stay, even without an item of the
    // kind; the note's folder is listed for passwords, so it shows, with nothing in it.
    rows.collapseAll();
    rows.setKindFilter(VaultKind::Password);
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Workspaces", "0 folder:Alpha", "0 folder:Empty", "0 folder:Zeta",
                                            "0 " + itemRowId(loose.id)}));
    struct Folder {
        int row;
        int count;
        bool hasChildren;
    };
    for (const Folder& f : {Folder{0, 0, true}, Folder{1, 1, true}, Folder{2, 0, false}, Folder{3, 1, true}}) {
        EXPECT_EQ(rows.data(rows.index(f.row), VaultListRows::ItemCountRole).toInt(), f.count) << f.row;
        EXPECT_EQ(rows.data(rows.index(f.row), VaultListRows::HasChildrenRole).toBool(), f.hasChildren) << f.row;
    }
    rows.setExpanded(QStringLiteral("folder:Workspaces"), true);
    EXPECT_EQ(rows.describe().mid(0, 3),
              (QStringList{"0 folder:Workspaces", "1 folder:Workspaces/Team", "0 folder:Alpha"}));
    EXPECT_EQ(rows.data(rows.index(2), VaultListRows::NameRole).toString(), "Alpha");
    rows.setExpanded(QStringLiteral("folder:Alpha"), true);
    EXPECT_EQ(rows.data(rows.index(3), VaultListRows::NameRole).toString(), "GitHub");
}

// The screen's own rows, in the tree and in a search: the folder named exactly "Workspaces"
// comes first at the top level only; below it, and for any other spelling, names decide.
TEST_F(VaultListRowsTest, WorkspacesComesFirstOnlyAtTheTopLevelOfTheScreensRows)
{
    for (const char* path : {"beta", "Alpha", "workspaces", "Workspaces", "Zeta/Workspaces", "Zeta/Alpha"})
        repository->createFolder(QString::fromLatin1(path), VaultItemType::password);
    PasswordItem deep = makePassword("deepest", "x", QStringLiteral("Zeta/Workspaces"));
    repository->addPassword(deep);
    PasswordItem top = makePassword("topmost", "x", QStringLiteral("Workspaces"));
    repository->addPassword(top);
    model.loadItems();
    rows.setSource(&model);
    rows.expandAll();
    EXPECT_EQ(rows.describe(),
              (QStringList{"0 folder:Workspaces", "1 " + itemRowId(top.id), "0 folder:Alpha", "0 folder:beta",
                           "0 folder:workspaces", "0 folder:Zeta", "1 folder:Zeta/Alpha", "1 folder:Zeta/Workspaces",
                           "2 " + itemRowId(deep.id)}));
    model.setSearchText(QStringLiteral("deepest"));
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Zeta", "1 folder:Zeta/Workspaces", "2 " + itemRowId(deep.id)}));
    model.setSearchText(QStringLiteral("topmost"));
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Workspaces", "1 " + itemRowId(top.id)}));
}

} // namespace
