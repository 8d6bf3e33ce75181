// The item lists kept a row per record: the rows and manifest a save leaves, byte for byte; what a
// change writes (only what it touches); a list an earlier version stored as one blob, read as it
// was and replaced by rows at its first save; name order after a fresh load; a failed write; and
// a row this version cannot read.
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/internal/RowsManifest.h"

#include "platform/MemoryKeychain.h"

#include <QLocale>
#include <QRegularExpression>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace kestrow;

namespace {

const QString kRowsService = QStringLiteral("com.kestrow.vault.metadata.local/vault_passwords_metadata");
const QString kBlobService = QStringLiteral("com.kestrow.vault.metadata.local");
const QString kPasswordsKey = QString::fromLatin1(VaultMetadataStore::kPasswordsKey);

const QUuid kAlpha = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kBeta = QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555"));
const QUuid kGamma = QUuid::fromString(QStringLiteral("31111111-2222-4333-8444-555555555555"));

QDateTime at(int minute)
{
    return QDateTime(QDate(2025, 3, 14), QTime(10, minute, 0), Qt::UTC);
}

PasswordMetadata password(const QUuid& id, const QString& name, int minute)
{
    return PasswordMetadata::make(
        {.id = id, .name = name, .username = "dev@example.org", .createdAt = at(0), .modifiedAt = at(minute)});
}

// The rows of the device-only copy of the password list, by account.
std::map<QString, QByteArray> rowsIn(Keychain& keychain)
{
    std::map<QString, QByteArray> rows;
    const KeychainCopyResult found = keychain.copyMatching(
        KeychainQuery{kRowsService, std::nullopt, std::nullopt, false, KeychainNamespace::dataProtection},
        KeychainReturn{true, true}, KeychainMatchLimit::all);
    for (const KeychainMatch& match : found.matches)
        rows[match.attributes->identity.account] = *match.data;
    return rows;
}

const KeychainItemIdentity kBlob{kBlobService, kPasswordsKey, QString(), false, KeychainNamespace::dataProtection};

class VaultMetadataRowsTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    QList<MetadataRecordProblem> problems;

    std::unique_ptr<VaultMetadataStore> makeStore()
    {
        return std::make_unique<VaultMetadataStore>(
            std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }}),
            [this](const MetadataRecordProblem& problem) { problems.append(problem); });
    }
    std::unique_ptr<VaultMetadataStore> store = makeStore();

    // A fresh keychain and store holding one record of each name, written in the order given.
    QList<PasswordMetadata> startWith(const QStringList& names)
    {
        keychain = std::make_shared<MemoryKeychain>();
        store = makeStore();
        QList<PasswordMetadata> records;
        for (const QString& name : names)
            records.append(password(QUuid::createUuid(), name, 1));
        store->writePasswords(records);
        return records;
    }

    // The writes (adds, updates, removals) made on the rows since the last clearCalls, as
    // "<operation> <account>".
    QStringList rowWrites() const
    {
        QStringList writes;
        for (const MemoryKeychain::Call& call : keychain->calls()) {
            if (call.query.service != kRowsService || call.operation == KeychainOperation::copyMatching)
                continue;
            const char* name = call.operation == KeychainOperation::add      ? "add"
                               : call.operation == KeychainOperation::update ? "update"
                                                                             : "remove";
            writes.append(QString::fromLatin1(name) + QLatin1Char(' ') + call.query.account.value_or(QString()));
        }
        return writes;
    }
    // Rows looked up one by one, by account, since the last clearCalls.
    QStringList rowReads() const
    {
        QStringList reads;
        for (const MemoryKeychain::Call& call : keychain->calls())
            if (call.operation == KeychainOperation::copyMatching && call.query.service == kRowsService &&
                call.query.account && *call.query.account != QLatin1String("#list"))
                reads.append(*call.query.account);
        return reads;
    }
    // Lookups of every row of the copy since the last clearCalls.
    int wholeCopyReads() const
    {
        int reads = 0;
        for (const MemoryKeychain::Call& call : keychain->calls())
            if (call.operation == KeychainOperation::copyMatching && call.query.service == kRowsService &&
                !call.query.account)
                ++reads;
        return reads;
    }
};

const QByteArray kAlphaRow = R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-14T10:00:00Z","environments":[],)"
                             R"("id":"11111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":false,)"
                             R"("isScraped":false,"modifiedAt":"2025-03-14T10:01:00Z","name":"alpha",)"
                             R"("username":"dev@example.org"})";
const QByteArray kBetaRow = R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-14T10:00:00Z","environments":[],)"
                            R"("id":"21111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":false,)"
                            R"("isScraped":false,"modifiedAt":"2025-03-14T10:02:00Z","name":"Beta",)"
                            R"("username":"dev@example.org"})";

TEST_F(VaultMetadataRowsTest, ASaveWritesOneRowPerRecordBesideAManifestByteForByte)
{
    store->savePasswords({password(kBeta, "Beta", 2), password(kAlpha, "alpha", 1)});

    const std::map<QString, QByteArray> rows = rowsIn(*keychain);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at("11111111-2222-4333-8444-555555555555"), kAlphaRow);
    EXPECT_EQ(rows.at("21111111-2222-4333-8444-555555555555"), kBetaRow);
    const QRegularExpression manifest(
        QStringLiteral(R"(^\{"generation":"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"\}$)"));
    EXPECT_TRUE(manifest.match(QString::fromUtf8(rows.at("#list"))).hasMatch()) << rows.at("#list").constData();
    // Nothing under the list's single blob, and nothing in the copy sync leaves alone.
    EXPECT_EQ(keychain->copyMatching(KeychainQuery::exactly(kBlob), {}, KeychainMatchLimit::one).status,
              errSecItemNotFound);
    EXPECT_EQ(keychain->items().size(), 3u);

    const QList<PasswordMetadata> loaded = makeStore()->loadPasswords();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].id, kAlpha);
    EXPECT_EQ(loaded[1].id, kBeta);
}

TEST_F(VaultMetadataRowsTest, ARecordsRowIsNamedByItsIdInCapitalsAndReadBackUnderIt)
{
    const struct {
        const char* id;
        const char* account;
    } cases[] = {
        {"abcdef01-2345-4789-8abc-def012345678", "ABCDEF01-2345-4789-8ABC-DEF012345678"},
        {"00000000-0000-4000-8000-00000000000f", "00000000-0000-4000-8000-00000000000F"},
        {"fedcba98-7654-4321-bfed-cba987654321", "FEDCBA98-7654-4321-BFED-CBA987654321"},
    };
    QList<PasswordMetadata> records;
    for (const auto& c : cases)
        records.append(password(QUuid::fromString(QLatin1String(c.id)), QString::fromLatin1(c.id), 1));
    store->savePasswords(records);

    const std::map<QString, QByteArray> rows = rowsIn(*keychain);
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(rows.count(QString::fromLatin1(c.account)), 1u);
        // The record's own text gives its id in the same capitals.
        EXPECT_TRUE(rows.at(QString::fromLatin1(c.account)).contains(QByteArray(R"("id":")") + c.account + '"'))
            << rows.at(QString::fromLatin1(c.account)).constData();
    }
    // A change of one of them updates that row where it stands, and a removal takes it away.
    keychain->clearCalls();
    PasswordMetadata changed = records[1];
    changed.modifiedAt = at(5);
    store->savePasswords({changed});
    EXPECT_EQ(rowWrites(), (QStringList{QStringLiteral("update 00000000-0000-4000-8000-00000000000F"),
                                        QStringLiteral("update #list")}));
    keychain->clearCalls();
    store->removeRecords(VaultItemType::password, {records[0].id});
    EXPECT_EQ(rowWrites(), (QStringList{QStringLiteral("remove ABCDEF01-2345-4789-8ABC-DEF012345678"),
                                        QStringLiteral("update #list")}));
    const QList<PasswordMetadata> loaded = makeStore()->loadPasswords();
    ASSERT_EQ(loaded.size(), 2);
}

TEST_F(VaultMetadataRowsTest, AChangeWritesOnlyTheRowsItTouchesAndTheManifest)
{
    QList<PasswordMetadata> records;
    for (int i = 0; i < 50; ++i)
        records.append(password(QUuid::createUuid(), QStringLiteral("record %1").arg(i), 1));
    store->savePasswords(records);
    const QByteArray manifestBefore = rowsIn(*keychain).at("#list");
    const QString changed = records[7].id.toString(QUuid::WithoutBraces).toUpper();
    const QString added = kGamma.toString(QUuid::WithoutBraces).toUpper();

    struct Case {
        const char* what;
        std::function<void()> change;
        QStringList writes;
    };
    const std::vector<Case> cases = {
        // The manifest and the changed record's row stand already, so each is updated without
        // trying an add first.
        {"an update",
         [&] { store->savePasswords({password(records[7].id, "renamed", 2)}); },
         {"update " + changed, "update #list"}},
        {"an add", [&] { store->savePasswords({password(kGamma, "gamma", 2)}); }, {"add " + added, "update #list"}},
        {"a removal",
         [&] { store->removeRecords(VaultItemType::password, {records[7].id}); },
         {"remove " + changed, "update #list"}},
        {"a save that changes nothing", [&] { store->savePasswords({password(kGamma, "gamma", 2)}); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keychain->clearCalls();
        c.change();
        EXPECT_EQ(rowWrites(), c.writes);
        EXPECT_EQ(wholeCopyReads(), 0) << "the store knew the rows by their manifest";
    }
    EXPECT_NE(rowsIn(*keychain).at("#list"), manifestBefore);

    // A load by the same store reads the manifest alone; a fresh store reads the copy once.
    keychain->clearCalls();
    EXPECT_EQ(store->loadPasswords().size(), 50);
    EXPECT_EQ(wholeCopyReads(), 0);
    const QList<PasswordMetadata> fresh = makeStore()->loadPasswords();
    EXPECT_EQ(wholeCopyReads(), 1);
    EXPECT_EQ(fresh, store->loadPasswords());
}

namespace {
QString accountOf(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}
} // namespace

// Another store's writes of the list (another process's, in use) are read row by row: the ones
// the manifest names as changed since the copy this store remembers, and the list they give is
// the one a read of every row gives. Where the manifest cannot tell (too many writes since, or a
// write of an earlier version), the copy is read whole, once.
TEST_F(VaultMetadataRowsTest, AnotherStoresChangesAreReadRowByRowAndListAsAReadOfEveryRow)
{
    QList<PasswordMetadata> records;
    for (int i = 0; i < 40; ++i)
        records.append(password(QUuid::createUuid(), QStringLiteral("record %1").arg(i, 2, 10, QLatin1Char('0')), 1));
    store->savePasswords(records);
    ASSERT_EQ(store->loadPasswords().size(), 40);
    const std::unique_ptr<VaultMetadataStore> other = makeStore();
    ASSERT_EQ(other->loadPasswords().size(), 40);

    const auto laterManifestOfAnEarlierVersion = [&] {
        other->savePasswords({password(records[9].id, "record 09", 3)});
        const QByteArray bare = R"({"generation":")" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + R"("})";
        ASSERT_EQ(keychain->update(KeychainQuery{kRowsService, QStringLiteral("#list"), std::nullopt, false,
                                                 KeychainNamespace::dataProtection},
                                   KeychainUpdate{bare, KeychainAccessibility::whenUnlocked}),
                  errSecSuccess);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        QStringList rowsRead; // empty: the copy is read whole
    };
    const std::vector<Case> cases = {
        {"an update in place",
         [&] { other->savePasswords({password(records[5].id, "record 05", 2)}); },
         {accountOf(records[5].id)}},
        {"a rename that moves the record",
         [&] { other->savePasswords({password(records[3].id, "zz last", 2)}); },
         {accountOf(records[3].id)}},
        {"an add", [&] { other->savePasswords({password(kGamma, "gamma", 2)}); }, {accountOf(kGamma)}},
        {"a removal",
         [&] { other->removeRecords(VaultItemType::password, {records[7].id}); },
         {accountOf(records[7].id)}},
        {"three writes in a row, each row read once",
         [&] {
             other->savePasswords({password(records[1].id, "record 01 b", 2)});
             other->savePasswords({password(kBeta, "Beta", 2)});
             other->removeRecords(VaultItemType::password, {kGamma});
             other->savePasswords({password(records[1].id, "record 01 c", 3)});
         },
         {accountOf(records[1].id), accountOf(kBeta), accountOf(kGamma)}},
        {"more writes than the manifest tells",
         [&] {
             for (int i = 0; i <= metadata::kManifestStepsKept; ++i)
                 other->savePasswords({password(records[2].id, QStringLiteral("record 02 %1").arg(i), 2 + i)});
         },
         {}},
        {"a write of an earlier version", laterManifestOfAnEarlierVersion, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list a reader holds is handed to the load: where only rows are read, it is the
        // very list that changed in place; where the copy is read whole, it is left as it was.
        QList<PasswordMetadata> held = store->loadPasswords();
        const QList<PasswordMetadata> heldBefore(held.cbegin(), held.cend());
        const std::optional<std::uint64_t> before = store->listMark(held);
        c.change();
        keychain->clearCalls();
        const QList<PasswordMetadata> listed = store->loadPasswords(&held);
        if (c.rowsRead.isEmpty()) {
            EXPECT_EQ(held, heldBefore);
        } else {
            EXPECT_EQ(held.constData(), listed.constData());
            EXPECT_EQ(store->listMark(held), store->listMark(listed));
        }
        EXPECT_EQ(wholeCopyReads(), c.rowsRead.isEmpty() ? 1 : 0);
        if (!c.rowsRead.isEmpty()) {
            EXPECT_EQ(rowReads(), c.rowsRead);
            QList<QUuid> ids;
            for (const QString& account : c.rowsRead)
                ids.append(QUuid::fromString(account));
            EXPECT_EQ(
                store->changedBetween(VaultItemType::password, before.value_or(0), store->listMark(listed).value_or(0)),
                ids);
        }
        EXPECT_EQ(listed, makeStore()->loadPasswords());
        EXPECT_EQ(listed, other->loadPasswords());
    }
    EXPECT_TRUE(problems.isEmpty());
}

// A record read from its row is known to read back as itself: a write of the whole list after a
// fresh load keeps the store knowing every row, and its next load reads none again.
TEST_F(VaultMetadataRowsTest, RecordsReadFromTheirRowsStayKnownThroughAWriteOfTheWholeList)
{
    store->savePasswords({password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2), password(kGamma, "gamma", 3)});
    const std::unique_ptr<VaultMetadataStore> fresh = makeStore();
    QList<PasswordMetadata> listed = fresh->loadPasswords();
    ASSERT_EQ(listed.size(), 3);
    listed[1].username = QStringLiteral("ops@example.org");
    fresh->writePasswords(listed);

    keychain->clearCalls();
    EXPECT_EQ(fresh->loadPasswords(), listed);
    EXPECT_EQ(wholeCopyReads(), 0);
    EXPECT_EQ(makeStore()->loadPasswords(), listed);
}

// A store that read the rows afresh remembers each record without a copy of it: a write of the
// whole list rewrites the row of a record changed in any one member, and only that row, and a
// record changed in nothing its text holds (a date moved to another zone) rewrites none.
TEST_F(VaultMetadataRowsTest, AWholeWriteAfterAFreshLoadRewritesTheRowOfARecordChangedInAnyMember)
{
    using R = PasswordMetadata;
    struct Case {
        const char* what;
        std::function<void(R&)> change;
        bool written;
    };
    const std::vector<Case> cases = {
        {"the name, by a combining accent", [](R& r) { r.name = QStringLiteral("Beta\u0301"); }, true},
        {"the username", [](R& r) { r.username = QStringLiteral("ops@example.org"); }, true},
        {"notes that are empty, not absent", [](R& r) { r.notes = QString(); }, true},
        {"the modification by a second", [](R& r) { r.modifiedAt = r.modifiedAt.addSecs(1); }, true},
        {"the command-line flag", [](R& r) { r.isCliEnabled = !r.isCliEnabled; }, true},
        {"one environment more", [](R& r) { r.environments.append(QStringLiteral("dev")); }, true},
        {"the same instant in another zone", [](R& r) { r.modifiedAt = r.modifiedAt.toOffsetFromUtc(3600); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->writePasswords({password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2), password(kGamma, "gamma", 3)});
        const std::unique_ptr<VaultMetadataStore> fresh = makeStore();
        QList<PasswordMetadata> listed = fresh->loadPasswords();
        ASSERT_EQ(listed.size(), 3);
        ASSERT_EQ(listed[1].id, kBeta);
        c.change(listed[1]);
        keychain->clearCalls();
        fresh->writePasswords(listed);

        QStringList rowsWritten;
        for (const QString& write : rowWrites())
            if (!write.endsWith(QLatin1String("#list")))
                rowsWritten.append(write.section(QLatin1Char(' '), 1));
        rowsWritten.removeDuplicates();
        EXPECT_EQ(rowsWritten, c.written ? QStringList{kBeta.toString(QUuid::WithoutBraces).toUpper()} : QStringList{});
        if (c.written) {
            const QList<PasswordMetadata> read = makeStore()->loadPasswords();
            const auto found = std::find_if(read.cbegin(), read.cend(), [](const R& r) { return r.id == kBeta; });
            ASSERT_NE(found, read.cend());
            EXPECT_EQ(*found, listed[1]);
        }
    }
}

// A removal names the latest modification of each id it took out, which dates its tombstone:
// from a list an earlier version stored as one blob, from rows one id or several at once, and
// nothing for an id no record has.
TEST_F(VaultMetadataRowsTest, ARemovalGivesTheModificationOfEachRecordItTookOut)
{
    keychain->put(KeychainItem{kBlob, KeychainAccessibility::whenUnlocked, '[' + kAlphaRow + ',' + kBetaRow + ']'});
    const QUuid stranger = QUuid::fromString(QStringLiteral("41111111-2222-4333-8444-555555555555"));
    const QHash<QUuid, QDateTime> fromBlob = store->removeRecords(VaultItemType::password, {kAlpha, stranger});
    EXPECT_EQ(fromBlob, (QHash<QUuid, QDateTime>{{kAlpha, at(1)}}));

    store->savePasswords({password(kAlpha, "alpha", 4), password(kGamma, "gamma", 3)});
    ASSERT_EQ(rowsIn(*keychain).count("#list"), 1u);
    EXPECT_EQ(store->removeRecords(VaultItemType::password, {kBeta}), (QHash<QUuid, QDateTime>{{kBeta, at(2)}}));
    EXPECT_EQ(store->removeRecords(VaultItemType::password, {stranger}), (QHash<QUuid, QDateTime>{}));
    EXPECT_EQ(store->removeRecords(VaultItemType::password, {kAlpha, kGamma}),
              (QHash<QUuid, QDateTime>{{kAlpha, at(4)}, {kGamma, at(3)}}));
    EXPECT_TRUE(makeStore()->loadPasswords().isEmpty());
}

TEST_F(VaultMetadataRowsTest, AListStoredAsOneBlobReadsTheSameAndBecomesRowsAtItsFirstSave)
{
    // The list as an earlier version stored it: one JSON array in name order.
    keychain->put(KeychainItem{kBlob, KeychainAccessibility::whenUnlocked, '[' + kAlphaRow + ',' + kBetaRow + ']'});
    const QList<PasswordMetadata> expected = {password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2)};
    EXPECT_EQ(makeStore()->loadPasswords(), expected);
    EXPECT_TRUE(rowsIn(*keychain).empty()) << "a load alone leaves the blob as it is";

    store->savePasswords({password(kGamma, "gamma", 3)});
    EXPECT_EQ(keychain->copyMatching(KeychainQuery::exactly(kBlob), {}, KeychainMatchLimit::one).status,
              errSecItemNotFound)
        << "the blob is replaced by the rows in the same save";
    const std::map<QString, QByteArray> rows = rowsIn(*keychain);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.at("11111111-2222-4333-8444-555555555555"), kAlphaRow);
    EXPECT_EQ(rows.at("21111111-2222-4333-8444-555555555555"), kBetaRow);
    const QList<PasswordMetadata> after = {password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2),
                                           password(kGamma, "gamma", 3)};
    EXPECT_EQ(makeStore()->loadPasswords(), after);
    EXPECT_EQ(store->loadPasswords(), after);
}

TEST_F(VaultMetadataRowsTest, AFreshLoadOrdersRowsAsTheMergeOrdersNames)
{
    // Rows come back in the order they were added; names that differ in case, accents or not at
    // all must still come out in the merge's order.
    const QStringList names = {"zed", "Émile", "beta", "alpha", "emile", "Beta", "Alpha", "beta", "émile", "Zed", "ä"};
    QList<PasswordMetadata> records;
    for (const QString& name : names) {
        records.append(password(QUuid::createUuid(), name, 1));
        store->savePasswords({records.back()});
    }
    const QList<PasswordMetadata> expected = mergeRecordsByID(
        records, QList<PasswordMetadata>{}, modifiedAtOf<PasswordMetadata>, nameOrder<PasswordMetadata>);
    EXPECT_EQ(makeStore()->loadPasswords(), expected);
    EXPECT_EQ(store->loadPasswords(), expected);
}

TEST_F(VaultMetadataRowsTest, AChangeOfOneRecordOrdersTheListAsTheWholeMergeWould)
{
    // A record renamed among neighbours of equal, case-different and accented names: replaced
    // where it stands, or moved, the list must come out as merging the change into the whole
    // list orders it, in memory and for a fresh reader.
    const QStringList names = {"alpha", "Beta", "beta", "émile", "Emile", "gamma", "zed"};
    const struct {
        qsizetype changed;
        const char* name;
    } cases[] = {
        {2, "beta"}, {2, "BETA"}, {2, "alpha"}, {2, "a"},     {2, "zzz"},   {0, "Alpha"}, {0, "zed"},
        {6, "Zed"},  {6, "aaa"},  {3, "Emile"}, {3, "emile"}, {4, "émile"}, {5, "f"},     {1, "beta"},
    };
    for (const auto& row : cases) {
        startWith(names);
        const QList<PasswordMetadata> stored = store->loadPasswords();
        SCOPED_TRACE(
            (QString::number(row.changed) + QStringLiteral(" → ") + QString::fromUtf8(row.name)).toStdString());

        PasswordMetadata changed = stored[row.changed];
        changed.name = QString::fromUtf8(row.name);
        changed.modifiedAt = at(2);
        store->savePasswords({changed});

        const QList<PasswordMetadata> expected =
            mergeRecordsByID({changed}, stored, modifiedAtOf<PasswordMetadata>, nameOrder<PasswordMetadata>);
        EXPECT_EQ(store->loadPasswords(), expected);
        EXPECT_EQ(makeStore()->loadPasswords(), expected);
    }
}

// A new record among neighbours of equal, case-different and accented names (an accent sorts
// after its plain letter, case does not count) goes after every record its name sorts equal to.
TEST_F(VaultMetadataRowsTest, ANewRecordGoesAfterTheRecordsItsNameSortsEqualTo)
{
    const QStringList names = {"alpha", "Beta", "beta", "Emile", "émile", "gamma", "zed"};
    const struct {
        const char* name;
        qsizetype at; // where the new record stands after the add
    } cases[] = {
        {"beta", 3}, {"BETA", 3},  {"Alpha", 1}, {"a", 0},     {"zzz", 7},
        {"Zed", 7},  {"emile", 4}, {"f", 5},     {"gamma", 6}, {"Émile", 5},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        startWith(names);
        ASSERT_EQ(store->loadPasswords().size(), names.size());

        const PasswordMetadata added = password(QUuid::createUuid(), QString::fromUtf8(row.name), 2);
        store->savePasswords({added});

        for (const QList<PasswordMetadata>& list : {store->loadPasswords(), makeStore()->loadPasswords()}) {
            ASSERT_EQ(list.size(), names.size() + 1);
            EXPECT_EQ(list[row.at].id, added.id);
            QStringList others;
            for (const PasswordMetadata& record : list)
                if (record.id != added.id)
                    others.append(record.name);
            EXPECT_EQ(others, names);
        }
    }
}

// One record saved into a list of rows whose text reads back as another (the fraction of a
// second of its date is not stored) stands in the store's own list as it reads back, wherever
// among its neighbours it now stands, as a fresh reader finds it.
TEST_F(VaultMetadataRowsTest, ASavedRecordThatReadsBackApartStandsInTheListAsItReadsBack)
{
    const QStringList names = {"alpha", "Beta", "beta", "gamma", "zed"};
    const struct {
        qsizetype changed;
        const char* name;
        qsizetype standsAt;
    } cases[] = {{0, "alpha", 0}, {2, "beta", 2}, {4, "zed", 4}, {0, "omega", 3}, {4, "aaa", 0}};
    for (const auto& row : cases) {
        startWith(names);
        const QList<PasswordMetadata> stored = store->loadPasswords();
        SCOPED_TRACE(
            (QString::number(row.changed) + QStringLiteral(" → ") + QString::fromUtf8(row.name)).toStdString());

        PasswordMetadata changed = stored[row.changed];
        changed.name = QString::fromUtf8(row.name);
        changed.modifiedAt = at(2).addMSecs(750);
        store->savePasswords({changed});

        const QList<PasswordMetadata> listed = store->loadPasswords();
        ASSERT_EQ(listed.size(), names.size());
        EXPECT_EQ(listed[row.standsAt].id, changed.id);
        EXPECT_EQ(listed[row.standsAt].modifiedAt, at(2));
        EXPECT_EQ(listed, makeStore()->loadPasswords());
    }
}

TEST_F(VaultMetadataRowsTest, AWriteThatFailsLeavesTheRowsAndTheManifestAsTheyWere)
{
    store->savePasswords({password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2)});
    const std::map<QString, QByteArray> before = rowsIn(*keychain);
    // The record's row goes in; the manifest after it is refused.
    keychain->injectFault({KeychainOperation::update,
                           [](const KeychainQuery& query) { return query.account == QStringLiteral("#list"); },
                           errSecIO, 1});
    EXPECT_THROW(store->savePasswords({password(kGamma, "gamma", 3)}), KeychainError);
    EXPECT_EQ(rowsIn(*keychain), before);
    EXPECT_EQ(store->loadPasswords().size(), 2);
    EXPECT_EQ(makeStore()->loadPasswords().size(), 2);
}

TEST_F(VaultMetadataRowsTest, ARowThisVersionCannotReadIsReportedAndKeptAsStored)
{
    store->savePasswords({password(kAlpha, "alpha", 1)});
    const QByteArray foreign = R"({"id":"41111111-2222-4333-8444-555555555555","name":7})";
    keychain->put(KeychainItem{
        {kRowsService, "41111111-2222-4333-8444-555555555555", QString(), false, KeychainNamespace::dataProtection},
        KeychainAccessibility::whenUnlocked,
        foreign});
    auto other = makeStore();
    EXPECT_EQ(other->loadPasswords().size(), 1);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].key, kPasswordsKey);

    other->savePasswords({password(kBeta, "Beta", 2)});
    other->writePasswords({password(kGamma, "gamma", 3)});
    const std::map<QString, QByteArray> rows = rowsIn(*keychain);
    EXPECT_EQ(rows.at("41111111-2222-4333-8444-555555555555"), foreign);
    EXPECT_EQ(rows.count("11111111-2222-4333-8444-555555555555"), 0u) << "the overwrite dropped it";
    EXPECT_EQ(rows.count("#unreadable"), 0u) << "a record kept in its own row is not copied";
    EXPECT_EQ(makeStore()->loadPasswords(), QList<PasswordMetadata>{password(kGamma, "gamma", 3)});
}

TEST_F(VaultMetadataRowsTest, ARecordKeptInTheSharedRowOfAnEarlierVersionIsUpdatedNotListedTwice)
{
    // An earlier version put a record it could not read in the shared row; this one reads it, so
    // it is listed without a row of its own, and an update of it must still find it.
    store->savePasswords({password(kAlpha, "alpha", 1)});
    keychain->put(KeychainItem{{kRowsService, "#unreadable", QString(), false, KeychainNamespace::dataProtection},
                               KeychainAccessibility::whenUnlocked,
                               "[" + kBetaRow + "]"});
    auto other = makeStore();
    ASSERT_EQ(other->loadPasswords(),
              (QList<PasswordMetadata>{password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2)}));

    other->savePasswords({password(kBeta, "Beta", 3)});
    const QList<PasswordMetadata> expected{password(kAlpha, "alpha", 1), password(kBeta, "Beta", 3)};
    EXPECT_EQ(other->loadPasswords(), expected);
    EXPECT_EQ(makeStore()->loadPasswords(), expected);
}

TEST_F(VaultMetadataRowsTest, ARecordStoredInTwoRowsIsListedOnceAsItsNewerCopyInNameOrder)
{
    // A writer that merged badly left alpha in a second row, changed later and renamed so that it
    // sorts after beta; the list holds the later copy once, where its name sorts.
    store->savePasswords({password(kAlpha, "alpha", 1)});
    store->savePasswords({password(kBeta, "Beta", 2)});
    QByteArray later = kAlphaRow;
    later.replace("10:01:00Z", "10:05:00Z").replace(R"("name":"alpha")", R"("name":"delta")");
    keychain->put(KeychainItem{
        {kRowsService, "51111111-2222-4333-8444-555555555555", QString(), false, KeychainNamespace::dataProtection},
        KeychainAccessibility::whenUnlocked,
        later});
    const QList<PasswordMetadata> expected{password(kBeta, "Beta", 2), password(kAlpha, "delta", 5)};
    EXPECT_EQ(makeStore()->loadPasswords(), expected);
    EXPECT_TRUE(problems.isEmpty());
}

} // namespace

// The marks of the very lists the store gave, and the ids changed between two of them: every
// record a save in place touched, nothing for a list read afresh or written whole, and nothing
// once more saves went by than the store keeps.
TEST_F(VaultMetadataRowsTest, AListsMarksNameTheRecordsChangedBetweenThemWhileTheStoreKnowsThem)
{
    store->savePasswords({password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2)});
    const QList<PasswordMetadata> first = store->loadPasswords();
    const std::optional<std::uint64_t> firstMark = store->listMark(first);
    ASSERT_TRUE(firstMark.has_value());
    QList<PasswordMetadata> equalCopy = first;
    equalCopy.detach();
    EXPECT_FALSE(store->listMark(equalCopy).has_value()) << "an equal copy is not the list the store gave";

    const auto marked = [&] {
        const QList<PasswordMetadata> now = store->loadPasswords();
        const std::optional<std::uint64_t> mark = store->listMark(now);
        EXPECT_TRUE(mark.has_value());
        return mark.value_or(0);
    };
    const auto between = [&](std::uint64_t from, std::uint64_t to) {
        return store->changedBetween(VaultItemType::password, from, to);
    };
    store->savePasswords({password(kGamma, "gamma", 3)});
    const std::uint64_t added = marked();
    EXPECT_EQ(between(*firstMark, added), QList<QUuid>{kGamma});
    store->savePasswords({password(kAlpha, "alpha renamed", 4)});
    const std::uint64_t updated = marked();
    store->removeRecords(VaultItemType::password, {kBeta});
    const std::uint64_t removed = marked();
    EXPECT_FALSE(between(*firstMark, added).has_value()) << "the store holds a later list now";
    EXPECT_EQ(between(*firstMark, removed), (QList<QUuid>{kGamma, kAlpha, kBeta}));
    EXPECT_EQ(between(added, removed), (QList<QUuid>{kAlpha, kBeta}));
    EXPECT_EQ(between(removed, removed), QList<QUuid>{});
    EXPECT_FALSE(between(removed, updated).has_value()) << "not the list the store now holds";
    EXPECT_FALSE(store->changedBetween(VaultItemType::apiKey, *firstMark, removed).has_value());

    // Another store's write: this one reads the row it changed, and knows it changed.
    makeStore()->savePasswords({password(kBeta, "Beta", 5)});
    const std::uint64_t reread = marked();
    EXPECT_EQ(between(removed, reread), QList<QUuid>{kBeta});
    EXPECT_EQ(between(reread, reread), QList<QUuid>{});

    // A list written whole starts anew as well.
    store->writePasswords({password(kAlpha, "alpha", 6)});
    const std::uint64_t whole = marked();
    EXPECT_FALSE(between(reread, whole).has_value());

    // Only the last saves are kept.
    for (std::size_t i = 0; i < VaultMetadataStore::kChangesKept; ++i)
        store->savePasswords({password(kAlpha, QStringLiteral("alpha %1").arg(i), 7 + int(i))});
    const std::uint64_t last = marked();
    EXPECT_EQ(between(whole, last), QList<QUuid>(qsizetype(VaultMetadataStore::kChangesKept), kAlpha));
    store->savePasswords({password(kAlpha, "alpha again", 59)});
    EXPECT_FALSE(between(whole, marked()).has_value());
    EXPECT_EQ(between(last, marked()), QList<QUuid>{kAlpha});
}

// A record's position in the very list the store gave is found among the records of its name,
// also among names equal but for case; in any other list (a copy, one reordered, one with the
// record renamed in memory) it is still that list's own position, and an id no record has is
// none.
TEST_F(VaultMetadataRowsTest, APositionIsWhereTheIdsRecordStandsInTheListAsked)
{
    const QUuid kDelta = QUuid::fromString(QStringLiteral("41111111-2222-4333-8444-555555555555"));
    const QUuid kUnknown = QUuid::fromString(QStringLiteral("51111111-2222-4333-8444-555555555555"));
    store->savePasswords({password(kAlpha, "alpha", 1), password(kBeta, "Beta", 2), password(kGamma, "beta", 3),
                          password(kDelta, "BETA", 4)});
    store->savePasswords({password(kAlpha, "zulu", 5)}); // moves alpha to the end, in place
    const QList<PasswordMetadata> given = store->loadPasswords();
    ASSERT_EQ(given.size(), 4);
    ASSERT_EQ(given.last().id, kAlpha);
    const auto expectPositions = [&](const QList<PasswordMetadata>& list, const char* which) {
        SCOPED_TRACE(which);
        for (qsizetype i = 0; i < list.size(); ++i)
            EXPECT_EQ(store->positionOf(list, list[i].id), i) << list[i].name.toStdString();
        EXPECT_EQ(store->positionOf(list, kUnknown), -1);
    };
    expectPositions(given, "the list the store gave");

    QList<PasswordMetadata> copy = given;
    copy.detach();
    expectPositions(copy, "an equal copy");
    QList<PasswordMetadata> reordered = given;
    std::reverse(reordered.begin(), reordered.end());
    expectPositions(reordered, "the list reversed");
    QList<PasswordMetadata> renamed = given;
    renamed[0].name = QStringLiteral("omega");
    expectPositions(renamed, "a record renamed in memory");
    EXPECT_EQ(store->positionOf(QList<PasswordMetadata>{}, kAlpha), -1);
}

TEST_F(VaultMetadataRowsTest,
       AnUpdateOrRemovalFindsItsRecordAmongOthersOfTheSameNameAndInAListOrderedUnderAnotherLocale)
{
    // Each record of a list is changed and, in another run, removed: among names equal but for
    // case only the record of the id may change, and a list ordered under English keeps being
    // changed right after the locale becomes Swedish, where "ä" sorts after "z".
    const struct {
        const char* locale;
        QStringList names;
    } lists[] = {
        {"en_US", {"beta", "Beta", "alpha", "beta", "BETA", "zed"}},
        {"sv_SE", {"ä", "b", "z"}},
    };
    for (const auto& list : lists) {
        for (const bool removal : {false, true}) {
            for (qsizetype changed = 0; changed < list.names.size(); ++changed) {
                QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
                keychain = std::make_shared<MemoryKeychain>();
                store = makeStore();
                QList<PasswordMetadata> records;
                for (const QString& name : list.names)
                    records.append(password(QUuid::createUuid(), name, 1));
                store->writePasswords(records);
                const QList<PasswordMetadata> stored = store->loadPasswords();
                QLocale::setDefault(QLocale(QString::fromLatin1(list.locale)));
                SCOPED_TRACE((QString::fromLatin1(list.locale) + (removal ? " removal of " : " update of ") +
                              stored[changed].name + QLatin1Char(' ') + QString::number(changed))
                                 .toStdString());

                QList<PasswordMetadata> expected = stored;
                if (removal) {
                    store->removeRecords(VaultItemType::password, {stored[changed].id});
                    expected.removeAt(changed);
                } else {
                    PasswordMetadata update = stored[changed];
                    update.username = QStringLiteral("ops@example.org");
                    update.modifiedAt = at(2);
                    store->savePasswords({update});
                    expected[changed] = update;
                }
                // The order under a changed locale is not what this is about: the records are.
                const auto byId = [](QList<PasswordMetadata> unordered) {
                    std::sort(unordered.begin(), unordered.end(),
                              [](const auto& a, const auto& b) { return a.id < b.id; });
                    return unordered;
                };
                EXPECT_EQ(byId(store->loadPasswords()), byId(expected));
                EXPECT_EQ(byId(makeStore()->loadPasswords()), byId(expected));
            }
        }
    }
}
