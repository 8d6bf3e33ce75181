// The arranging changes of a window whose lists are older than the store: another writer added an
// API key and opened a password to the command line since the window last read the vault. Each
// change keeps both, does its own part, and the snapshot file it leaves holds what is stored.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/VaultItemOrder.h"

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <tuple>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

struct Arranging {
    const char* name;
    std::function<void(VaultRepository&, const QUuid& alpha, const QUuid& bravo)> change;
    // How a password reads in a fresh load after the change: "name:folder:favourite:cli", in order.
    QStringList expectedPasswords;
};

void PrintTo(const Arranging& row, std::ostream* out)
{
    *out << row.name;
}

QStringList described(const QList<PasswordMetadata>& records)
{
    QStringList lines;
    for (const PasswordMetadata& record : records)
        lines.append(QStringLiteral("%1:%2:%3:%4")
                         .arg(record.name, record.folderPath.value_or(QString()),
                              record.isFavorite ? QStringLiteral("fav") : QString(),
                              record.isCliEnabled ? QStringLiteral("cli") : QString()));
    return lines;
}

class ArrangeFixture : public VaultRepositoryFixture {
protected:
    // A repository of another process: its own metadata store over the same keychain; without
    // `publishes` it never writes the snapshot file, so it can read the vault to check the file.
    std::unique_ptr<VaultRepository> otherWriter(bool publishes = true)
    {
        VaultRepository::Collaborators c = collaborators(publishes);
        c.metadataStore = std::make_shared<VaultMetadataStore>(blobs);
        return std::make_unique<VaultRepository>(std::move(c));
    }
};

class VaultRepositoryArrangeTest : public ArrangeFixture, public ::testing::WithParamInterface<Arranging> {};

TEST_P(VaultRepositoryArrangeTest, KeepsWhatAnotherWriterStoredAndPublishesTheStoredState)
{
    PasswordItem alpha = makePassword(QStringLiteral("alpha"), "a", QStringLiteral("Team"));
    PasswordItem bravo = makePassword(QStringLiteral("bravo"), "b", QStringLiteral("Team"));
    alpha.isCliEnabled = bravo.isCliEnabled = false;
    repository->addPassword(alpha);
    repository->addPassword(bravo);
    repository->loadVaultState();

    advance(1);
    const std::unique_ptr<VaultRepository> other = otherWriter();
    other->loadVaultState();
    other->addAPIKey(makeAPIKey(QStringLiteral("added elsewhere"), "k", QStringLiteral("Elsewhere")));
    ASSERT_EQ(other->enableCLIAccess({alpha.id}), 1);

    advance(1);
    GetParam().change(*repository, alpha.id, bravo.id);

    const std::unique_ptr<VaultRepository> fresh = otherWriter(false);
    fresh->loadVaultState();
    EXPECT_EQ(described(fresh->passwords()), GetParam().expectedPasswords);
    EXPECT_EQ(namesOf(fresh->apiKeys()), QStringList{QStringLiteral("added elsewhere")});
    expectSnapshotMatches(*fresh);
}

const QStringList kUnchanged{QStringLiteral("alpha:Team::cli"), QStringLiteral("bravo:Team::")};

const Arranging kArranging[] = {
    {"MoveToFolder",
     [](VaultRepository& r, const QUuid& alpha, const QUuid&) {
         EXPECT_TRUE(r.moveItemToFolder(alpha, QStringLiteral("Inbox")));
     },
     {QStringLiteral("alpha:Inbox::cli"), QStringLiteral("bravo:Team::")}},
    {"ToggleFavorite",
     [](VaultRepository& r, const QUuid&, const QUuid& bravo) { r.togglePasswordFavorite(bravo); },
     {QStringLiteral("alpha:Team::cli"), QStringLiteral("bravo:Team:fav:")}},
    {"EnableCLIAccess",
     [](VaultRepository& r, const QUuid&, const QUuid& bravo) { EXPECT_EQ(r.enableCLIAccess({bravo}), 1); },
     {QStringLiteral("alpha:Team::cli"), QStringLiteral("bravo:Team::cli")}},
    {"DisableCLIAccessInFolder",
     [](VaultRepository& r, const QUuid&, const QUuid&) {
         EXPECT_EQ(r.disableCLIAccessInFolder(QStringLiteral("Team")), 1);
     },
     {QStringLiteral("alpha:Team::"), QStringLiteral("bravo:Team::")}},
    {"MoveFolder",
     [](VaultRepository& r, const QUuid&, const QUuid&) {
         r.moveFolder(QStringLiteral("Team"), QStringLiteral("Crew"), VaultItemType::password);
     },
     {QStringLiteral("alpha:Crew::cli"), QStringLiteral("bravo:Crew::")}},
    {"MoveAmongSiblings",
     [](VaultRepository& r, const QUuid&, const QUuid& bravo) {
         EXPECT_TRUE(r.moveItemAmongSiblings(bravo, VaultItemMoveDirection::up));
     },
     kUnchanged},
    {"CopyToFolder",
     [](VaultRepository& r, const QUuid& alpha, const QUuid&) {
         EXPECT_TRUE(r.copyItemToFolder(alpha, QStringLiteral("Inbox")));
     },
     {QStringLiteral("alpha:Team::cli"), QStringLiteral("alpha:Inbox::cli"), QStringLiteral("bravo:Team::")}}};

INSTANTIATE_TEST_SUITE_P(Changes, VaultRepositoryArrangeTest, ::testing::ValuesIn(kArranging),
                         [](const ::testing::TestParamInfo<Arranging>& row) { return std::string(row.param.name); });

// The manual order a run of moves stores, worked out by hand: favourites come first, an item moves
// only among the items of its folder and favourite state, and an item another writer added since
// the order was stored follows the ordered ones and moves on from there.
class VaultRepositoryOrderTest : public ArrangeFixture {
protected:
    QStringList storedOrder()
    {
        const std::unique_ptr<VaultRepository> fresh = otherWriter();
        fresh->loadVaultState();
        QHash<QUuid, QString> names;
        for (const PasswordMetadata& record : fresh->passwords())
            names.insert(record.id, record.name);
        QStringList order;
        for (const QUuid& id : fresh->manualOrder().value(VaultItemType::password))
            order.append(names.value(id));
        return order;
    }
};

TEST_F(VaultRepositoryOrderTest, AMoveAmongSiblingsStoresTheOrderWorkedOutByHand)
{
    using Move = VaultItemMoveDirection;
    QHash<QString, QUuid> ids;
    for (const auto& [name, folder, favourite] : {std::tuple{"a", "Team", false}, std::tuple{"b", "Team", true},
                                                  std::tuple{"c", "Team", false}, std::tuple{"d", "Other", false}}) {
        PasswordItem item = makePassword(QString::fromLatin1(name), "x", QString::fromLatin1(folder));
        item.isFavorite = favourite;
        repository->addPassword(item);
        ids.insert(item.name, item.id);
    }
    repository->loadVaultState();

    EXPECT_TRUE(repository->moveItemAmongSiblings(ids["c"], Move::up));
    EXPECT_EQ(storedOrder(), (QStringList{"b", "c", "a", "d"}));
    EXPECT_FALSE(repository->moveItemAmongSiblings(ids["d"], Move::up)) << "alone in its folder";
    EXPECT_FALSE(repository->moveItemAmongSiblings(ids["b"], Move::down)) << "the only favourite";
    EXPECT_EQ(storedOrder(), (QStringList{"b", "c", "a", "d"}));

    const PasswordItem e = makePassword(QStringLiteral("e"), "x", QStringLiteral("Team"));
    otherWriter()->addPassword(e);
    EXPECT_TRUE(repository->moveItemAmongSiblings(e.id, Move::up)) << "an item this window has not read yet";
    EXPECT_EQ(storedOrder(), (QStringList{"b", "c", "e", "a", "d"}));
    EXPECT_TRUE(repository->moveItemAmongSiblings(ids["a"], Move::toTop));
    EXPECT_EQ(storedOrder(), (QStringList{"b", "a", "c", "e", "d"}));
    EXPECT_TRUE(repository->moveItemAmongSiblings(ids["c"], Move::toBottom));
    EXPECT_EQ(storedOrder(), (QStringList{"b", "a", "e", "c", "d"}));
    EXPECT_FALSE(repository->moveItemAmongSiblings(QUuid::createUuid(), Move::up));
}

} // namespace
