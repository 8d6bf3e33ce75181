// The merge rules of metadata lists, folder dictionaries and folder states.
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"
#include "AuthenticatorData/VaultFolderState.h"
#include "AuthenticatorData/VaultMetadataMerge.h"

#include "core/JsonDecoding.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Builds a UTC time on one fixed day from an hour and a second. The minute stays 0, so at(9, 59)
// is 09:00:59 and not 09:59.
QDateTime at(int hour, int second = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, 0, second), Qt::UTC);
}

// Copies made with the same id differ only in name and modification time, so the name shows which
// copy survived a merge.
PasswordMetadata password(const QUuid& id, const QString& name, const QDateTime& modifiedAt)
{
    return PasswordMetadata::make(
        {.id = id, .name = name, .username = "", .createdAt = at(0), .modifiedAt = modifiedAt});
}

// The incoming list comes first and the base second. The order matters because a tie in
// modification time goes to the incoming record.
QList<PasswordMetadata> merge(const QList<PasswordMetadata>& incoming, const QList<PasswordMetadata>& base)
{
    return mergeRecordsByID(incoming, base, modifiedAtOf<PasswordMetadata>, nameOrder<PasswordMetadata>);
}

QStringList namesOf(const QList<PasswordMetadata>& list)
{
    QStringList names;
    for (const auto& record : list)
        names.append(record.name);
    return names;
}

// Sets one default locale before each test, so the expected name orders are checked under the same
// language rules on every machine. The ids are random, so a test may rely on them being distinct
// but not on their order.
class MergeRecordsByIDTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
};

TEST_F(MergeRecordsByIDTest, TheIncomingEntryWinsUnlessTheStoredOneIsStrictlyLater)
{
    const auto stored = QList{password(a, "stored", at(10)), password(b, "beta", at(10))};
    // Both copies of a carry 10:00:00, so the stored one is not strictly later and gives way. The
    // record beta is absent from the incoming list and is kept: absence is not a deletion.
    EXPECT_EQ(namesOf(merge({password(a, "same second", at(10))}, stored)), (QStringList{"beta", "same second"}));
    EXPECT_EQ(namesOf(merge({password(a, "later", at(11))}, stored)), (QStringList{"beta", "later"}));
    EXPECT_EQ(namesOf(merge({password(a, "older", at(9))}, stored)), (QStringList{"beta", "stored"}))
        << "the caller's change of an item edited later elsewhere is lost";
    // With nothing incoming the base is still sorted, so Alpha comes before gamma although it was
    // given second.
    EXPECT_EQ(namesOf(merge({}, {password(c, "gamma", at(1)), password(a, "Alpha", at(1))})),
              (QStringList{"Alpha", "gamma"}));
}

TEST_F(MergeRecordsByIDTest, RepeatedIdsInOneListFollowTheSameRuleAndNamesSortCaseInsensitively)
{
    // For a, the 12:00 copy beats the 11:00 one although it comes earlier in the list. For b, both
    // copies carry 01:00, so the later entry in the list replaces the earlier one and "Beta again"
    // remains. Six records thus become four.
    const auto merged = merge({password(a, "first", at(12)), password(a, "second", at(11)), password(b, "beta", at(1)),
                               password(c, "gamma", at(1)), password(QUuid::createUuid(), "Alpha", at(1)),
                               password(b, "Beta again", at(1))},
                              {});
    EXPECT_EQ(namesOf(merged), (QStringList{"Alpha", "Beta again", "first", "gamma"}));
}

TEST_F(MergeRecordsByIDTest, TombstonesKeepTheLaterDeletionAndSortOldestFirst)
{
    using T = PasswordDeletionTombstone;
    // Record a is deleted at 9 in the incoming list and at 10 in the stored one, so 10 is kept.
    // The result is ordered by deletion time (7, 8, 10), which is neither list's order.
    const auto merged = mergeRecordsByID(QList<T>{{a, at(9)}, {b, at(8)}}, QList<T>{{a, at(10)}, {c, at(7)}},
                                         deletedAtOf<T>, deletionOrder<T>);
    EXPECT_EQ(merged, (QList<T>{{c, at(7)}, {b, at(8)}, {a, at(10)}}));
}

TEST(FolderDictionaryTest, NormalisesAndUnitesKindByKind)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Spaces around each path part are trimmed, which makes the first two paths the same folder.
    // The API key paths have no named part left, so that kind disappears from the result instead
    // of staying with an empty list.
    const VaultFolderDictionary messy{{VaultItemType::password, {" Work / Clients ", "Work/Clients", "Personal"}},
                                      {VaultItemType::apiKey, {"/", "  "}}};
    EXPECT_EQ(normalizeFolderDictionary(messy),
              (VaultFolderDictionary{{VaultItemType::password, {"Personal", "Work/Clients"}}}));

    const VaultFolderDictionary first{{VaultItemType::password, {"A"}}};
    const VaultFolderDictionary second{{VaultItemType::password, {"B"}}, {VaultItemType::sshKey, {"C"}}};
    const VaultFolderDictionary expected{{VaultItemType::password, {"A", "B"}}, {VaultItemType::sshKey, {"C"}}};
    // The union is checked in both argument orders, since neither dictionary has precedence. A
    // kind found in only one of them is carried over.
    EXPECT_EQ(mergeFolderDictionaries(first, second), expected);
    EXPECT_EQ(mergeFolderDictionaries(second, first), expected);
    // A kind with an empty list is dropped here too, so an empty list and a missing kind end up
    // equal.
    EXPECT_EQ(mergeFolderDictionaries({{VaultItemType::secureNote, {}}}, {}), VaultFolderDictionary{});
}

// Keeps the path exactly as given, so a test can pass an untidy one and leave the normalising to
// the code under test.
VaultFolderState state(VaultItemType type, const QString& path, const QDateTime& modifiedAt, bool isDeleted)
{
    return VaultFolderState{type, path, modifiedAt, isDeleted};
}

TEST(FolderStatesTest, DeletionsHideTheFolderAndItsSubfoldersUntilALaterCreation)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Workshop begins with the same letters as Work but is not below it, so a plain prefix
    // comparison would wrongly hide it. The lower-case API key folder shows that kinds are kept
    // apart.
    const VaultFolderDictionary folders{{VaultItemType::password, {"Work", "Work/Clients", "Workshop"}},
                                        {VaultItemType::apiKey, {"work"}}};
    const auto deleteWork = state(VaultItemType::password, "Work", at(10), true);
    // A deletion of Work at 10 also hides Work/Clients. A creation of Work/Clients at 11 is later
    // and brings back that folder alone, while Work stays hidden; at 10 it is not later and
    // changes nothing. Paths are compared with case, and a creation only counters a deletion: it
    // never adds a folder that the dictionary lacks.
    const struct {
        const char* name;
        QList<VaultFolderState> states;
        VaultFolderDictionary expected;
    } cases[] = {
        {"no states", {}, folders},
        {"deleting Work spares Workshop",
         {deleteWork},
         {{VaultItemType::password, {"Workshop"}}, {VaultItemType::apiKey, {"work"}}}},
        {"a later creation of a subfolder brings it back",
         {deleteWork, state(VaultItemType::password, "Work/Clients", at(11), false)},
         {{VaultItemType::password, {"Work/Clients", "Workshop"}}, {VaultItemType::apiKey, {"work"}}}},
        {"a creation at the same second does not",
         {deleteWork, state(VaultItemType::password, "Work/Clients", at(10), false)},
         {{VaultItemType::password, {"Workshop"}}, {VaultItemType::apiKey, {"work"}}}},
        {"a deletion of work touches neither Work nor another kind",
         {state(VaultItemType::password, "work", at(10), true)},
         folders},
        {"a creation adds nothing", {state(VaultItemType::sshKey, "New", at(10), false)}, folders},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyFolderStates(folders, c.states), c.expected);
    }
}

TEST(FolderStatesTest, MergeKeepsTheNewestStatePerFolderAndStoresInKindThenPathOrder)
{
    const auto created = state(VaultItemType::password, "Work", at(10), false);
    const auto deletedSameTime = state(VaultItemType::password, "Work", at(10), true);
    // The incoming list is the second argument here, the reverse of mergeRecordsByID above.
    // Swapping the arguments would change who wins a tie.
    EXPECT_EQ(mergeFolderStates({created}, {deletedSameTime}), QList{deletedSameTime})
        << "the incoming state wins a tie";
    // The incoming creation is at 09:00:59, before the deletion at 10:00:00, so being incoming
    // does not help it.
    EXPECT_EQ(mergeFolderStates({deletedSameTime}, {state(VaultItemType::password, "Work", at(9, 59), false)}),
              QList{deletedSameTime});
    // " Work / " is normalised to Work before matching, so it replaces the 10:00 creation with the
    // 11:00 deletion. " / " names no folder and is dropped, although it is the newest state.
    EXPECT_EQ(mergeFolderStates({created}, {state(VaultItemType::password, " Work / ", at(11), true),
                                            state(VaultItemType::password, " / ", at(12), true)}),
              QList{state(VaultItemType::password, "Work", at(11), true)});

    // The three states share one path and still stay separate, because a folder is identified by
    // kind and path together. With equal paths, the kind alone decides the order.
    const auto merged = mergeFolderStates({}, {state(VaultItemType::sshKey, "a", at(1), false),
                                               state(VaultItemType::password, "a", at(1), false),
                                               state(VaultItemType::apiKey, "a", at(1), false)});
    // Stops the test on a wrong size, because the indexed reads below need three elements.
    ASSERT_EQ(merged.size(), 3);
    EXPECT_EQ(merged[0].type, VaultItemType::apiKey);
    EXPECT_EQ(merged[1].type, VaultItemType::password);
    EXPECT_EQ(merged[2].type, VaultItemType::sshKey);
}

TEST(FolderStatesTest, JsonRequiresEveryKey)
{
    const auto original = state(VaultItemType::secureNote, "Notes/Old", at(10), true);
    EXPECT_EQ(VaultFolderState::fromJson(original.toJson()), original);
    EXPECT_EQ(original.toJson().value("type").toString(), "secureNote");
    // Each round starts from a complete object and removes one key, so the error can only come
    // from that key. A missing isDeleted is refused and not read as false.
    for (const char* key : {"type", "path", "modifiedAt", "isDeleted"}) {
        SCOPED_TRACE(key);
        QJsonObject missing = original.toJson();
        missing.remove(key);
        EXPECT_THROW(VaultFolderState::fromJson(missing), JsonDecodingError);
    }
    // Inserting under an existing key replaces its value, so the unknown kind is the only thing
    // wrong with this object.
    QJsonObject badKind = original.toJson();
    badKind.insert("type", "folder");
    EXPECT_THROW(VaultFolderState::fromJson(badKind), JsonDecodingError);
}

} // namespace
