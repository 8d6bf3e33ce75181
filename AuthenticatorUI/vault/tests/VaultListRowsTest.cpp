// The flattened rows of the vault list: what is visible, and that expanding, collapsing and
// searching change only the rows concerned.
#include "AuthenticatorUI/vault/VaultListRows.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include <QSignalSpy>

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
        PasswordItem item = makePassword(QStringLiteral("item %1").arg(i, 2, 10, QLatin1Char('0')), "x", QStringLiteral("Big"));
        repository->addPassword(item);
        big.append(item.id);
    }
    PasswordItem loose = makePassword("loose", "x");
    repository->addPassword(loose);
    model.loadItems();
    rows.setSource(&model);
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Big", "0 folder:Small", "0 " + QString::fromLatin1(VaultListViewModel::kUnfiledRowId)}));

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
    rows.setExpanded(VaultListViewModel::kUnfiledRowId, true);
    EXPECT_EQ(rows.describe(), (QStringList{"0 folder:Big", "0 folder:Small", "1 folder:Small/Inner",
                                            "0 " + QString::fromLatin1(VaultListViewModel::kUnfiledRowId),
                                            "1 " + itemRowId(loose.id)}));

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

} // namespace
