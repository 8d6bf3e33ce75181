// The vault list's two parts on their own, with no repository and no view model: the changes an
// operation makes to the loaded records, and the rows the search lists of them.
#include "AuthenticatorUI/vault/VaultListRecords.h"
#include "AuthenticatorUI/vault/VaultListSearch.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;

namespace {

PasswordMetadata password(const char* name, std::optional<QString> folder, bool cli = false)
{
    PasswordMetadata record;
    record.id = QUuid::createUuid();
    record.name = QString::fromLatin1(name);
    record.folderPath = std::move(folder);
    record.isCliEnabled = cli;
    return record;
}

// Two kinds filed in overlapping folders: "a" in Team/API, "b" in Other, "c" at the top level
// (its switch on), the API key "k" in Team.
VaultListRecords sampleRecords()
{
    VaultListRecords records;
    records.passwords = {password("a", QStringLiteral("Team/API")), password("b", QStringLiteral("Other")),
                         password("c", std::nullopt, true)};
    APIKeyMetadata key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("k");
    key.folderPath = QStringLiteral("Team");
    key.isCliEnabled = false;
    records.apiKeys = {key};
    records.folders.insert(VaultItemType::password, {"Other", "Team", "Team/API"});
    records.folders.insert(VaultItemType::apiKey, {"Team"});
    return records;
}

// Every password and API key as "name=folder" ("name=" at the top level), kinds in order.
QStringList filing(const VaultListRecords& records)
{
    QStringList lines;
    const auto add = [&](const QString& name, const std::optional<QString>& folder) {
        lines.append(name + QLatin1Char('=') + folder.value_or(QString()));
    };
    for (const PasswordMetadata& record : records.passwords)
        add(record.name, record.folderPath);
    for (const APIKeyMetadata& record : records.apiKeys)
        add(record.name, record.folderPath);
    return lines;
}

} // namespace

TEST(VaultListRecords, FolderChangesRewriteTheFoldersAndTheItemsOfTheirKindsOnly)
{
    struct Case {
        const char* name;
        std::function<void(VaultListRecords&)> change;
        QStringList passwordFolders;
        QStringList apiKeyFolders;
        QStringList filing;
    };
    const QList<Case> cases{
        {"rename with subfolders",
         [](VaultListRecords& r) { r.renameFolder("Team", "Group", VaultItemType::password); },
         {"Group", "Group/API", "Other"},
         {"Team"},
         {"a=Group/API", "b=Other", "c=", "k=Team"}},
        {"remove for one kind",
         [](VaultListRecords& r) { r.removeFolder("Team", {VaultItemType::password}); },
         {"Other"},
         {"Team"},
         {"b=Other", "c=", "k=Team"}},
        {"remove for every kind",
         [](VaultListRecords& r) {
             r.removeFolder("Team", {VaultItemType::password, VaultItemType::apiKey});
         },
         {"Other"},
         {},
         {"b=Other", "c="}},
        {"file an item in a new folder",
         [](VaultListRecords& r) { EXPECT_TRUE(r.moveItemToFolder(r.passwords[2].id, "New")); },
         {"New", "Other", "Team", "Team/API"},
         {"Team"},
         {"a=Team/API", "b=Other", "c=New", "k=Team"}},
        {"an item to the top level",
         [](VaultListRecords& r) { EXPECT_TRUE(r.moveItemToFolder(r.passwords[0].id, std::nullopt)); },
         {"Other", "Team", "Team/API"},
         {"Team"},
         {"a=", "b=Other", "c=", "k=Team"}},
        {"an item where it is",
         [](VaultListRecords& r) { EXPECT_FALSE(r.moveItemToFolder(r.passwords[1].id, "Other")); },
         {"Other", "Team", "Team/API"},
         {"Team"},
         {"a=Team/API", "b=Other", "c=", "k=Team"}},
        {"a folder listed twice",
         [](VaultListRecords& r) { EXPECT_FALSE(r.addFolder("Other", VaultItemType::password)); },
         {"Other", "Team", "Team/API"},
         {"Team"},
         {"a=Team/API", "b=Other", "c=", "k=Team"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultListRecords records = sampleRecords();
        c.change(records);
        EXPECT_EQ(records.folders.value(VaultItemType::password), c.passwordFolders);
        EXPECT_EQ(records.folders.value(VaultItemType::apiKey), c.apiKeyFolders);
        EXPECT_EQ(filing(records), c.filing);
    }
}

TEST(VaultListRecords, SwitchesCountAndChangeOnlyWhatDiffers)
{
    VaultListRecords records = sampleRecords();
    const QSet<QUuid> all{records.passwords[0].id, records.passwords[2].id, records.apiKeys[0].id};
    EXPECT_EQ(records.cliAccessChanges(true, all), 2) << "c is on already";
    EXPECT_EQ(records.cliAccessChangesInFolder(true, "Team", std::nullopt), 2) << "a in Team/API and k";
    EXPECT_EQ(records.cliAccessChangesInFolder(true, "Team", VaultItemType::apiKey), 1);
    EXPECT_EQ(records.cliAccessChangesInFolder(true, "Tea", std::nullopt), 0) << "a prefix is no folder";
    EXPECT_EQ(records.setCLIAccessInFolder(true, "Team", VaultItemType::password), 1);
    EXPECT_TRUE(records.passwords[0].isCliEnabled);
    EXPECT_FALSE(records.apiKeys[0].isCliEnabled);
    EXPECT_EQ(records.setCLIAccess(true, all), 1) << "only k was left off";
    EXPECT_EQ(records.cliAccessChanges(true, all), 0);
}

TEST(VaultListSearch, ListsTheRecordsItReadsAndFollowsTheirChanges)
{
    VaultListRecords records;
    records.passwords = {password("alpha", QStringLiteral("Team")), password("beta", std::nullopt)};
    records.folders.insert(VaultItemType::password, {"Team", "Empty"});
    VaultListSearch search(records);
    search.reindex();
    const auto rows = [&](bool flattened) {
        const VaultListSearch::ListedRows listed =
            search.listedRows(VaultItemType::password, false, design::BrowseSortOrder::name, flattened, nullptr);
        QStringList lines;
        for (const VaultListSearch::ListedRow& row : listed.rows)
            lines.append(QString(row.depth * 2, QLatin1Char(' ')) +
                         (row.isFolder ? listed.folder(row)->name + QLatin1Char('/') : listed.item(row)->name()));
        return lines;
    };
    EXPECT_EQ(rows(false), (QStringList{"Empty/", "Team/", "  alpha", "beta"}));

    search.setSearchText(QStringLiteral("ALP"));
    EXPECT_EQ(rows(true), (QStringList{"Team/", "  alpha"})) << "a search leaves out folders without a match";

    // An operation's change (a folder, in place) is listed at the next call, with no load between.
    records.passwords[1].folderPath = QStringLiteral("Empty");
    search.setSearchText(QString());
    EXPECT_EQ(rows(false), (QStringList{"Empty/", "  beta", "Team/", "  alpha"}));
    // A load's new texts are searched once the search is indexed again.
    records.passwords[1].name = QStringLiteral("alpine");
    search.reindex();
    search.setSearchText(QStringLiteral("ALP"));
    EXPECT_EQ(rows(true), (QStringList{"Empty/", "  alpine", "Team/", "  alpha"}));
}

namespace {

// The password "ab" with the user "xy", the password "cd" in Team, and the API key "gh".
VaultListRecords twoPasswordsAndAKey()
{
    VaultListRecords records;
    records.passwords = {password("ab", std::nullopt), password("cd", QStringLiteral("Team"))};
    records.passwords[0].username = QStringLiteral("xy");
    APIKeyMetadata key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("gh");
    records.apiKeys = {key};
    records.folders.insert(VaultItemType::password, {"Team"});
    return records;
}

QStringList namesFound(const VaultListSearch& search)
{
    QStringList names;
    for (const VaultListSearch::FolderItem& item : search.filteredFolderItems())
        names.append(item.name());
    return names;
}

} // namespace

TEST(VaultListSearch, AMatchLiesWithinOneFieldOfOneRecordBeforeAndAfterAChangeInPlace)
{
    // Records side by side whose texts would run into each other: the password "ab" with the
    // user "xy", then "cd" with "Ωz" (with "www.ef" as its site), then the API key "gh".
    VaultListRecords records = twoPasswordsAndAKey();
    records.passwords[1].username = QString::fromUtf8("\u03a9z");
    records.passwords[1].website = QStringLiteral("www.ef");
    VaultListSearch search(records);
    search.reindex();
    const auto found = [&] { return namesFound(search); };
    struct Case {
        const char* search;
        QStringList expected;
    };
    const Case cases[] = {
        {"AB", {"ab"}},
        {"b", {"ab"}},
        {"bx", {}},   // from a name into its user
        {"yc", {}},   // from one record into the next
        {"xyc", {}},
        {"efg", {}},  // from the last password into the API key
        {"efa", {}},  // the same, once the passwords swap places
        {"yg", {}},
        {"\u03c9Z", {"cd"}},
        {"zw", {}},   // from the user into the site
        {"www.ef", {"cd"}},
        {"h", {"gh"}},
        {"y", {"ab"}},
        {"\u00e9", {}},
    };
    const auto check = [&](const char* when) {
        for (const Case& c : cases) {
            search.setSearchText(QString::fromUtf8(c.search));
            EXPECT_EQ(found(), c.expected) << when << ", search '" << c.search << "'";
        }
    };
    check("loaded");
    // An operation's change in place (the first password filed away, the API key moved) makes
    // the items again without a load: the search finds the same.
    records.passwords[0].folderPath = QStringLiteral("Team");
    records.apiKeys[0].folderPath = QStringLiteral("Team");
    check("after a move");
    records.passwords.move(0, 1);
    check("after a reorder");
}

// Keys that all fold into Latin-1 and keys that fold out of it ("µ" folds to the Greek "μ") find
// the same matches, and only within one field, whether the keys were just made or carried over
// from the last load.
TEST(VaultListSearch, KeysInsideAndOutsideLatin1FindTheSameMatches)
{
    struct Case {
        const char* search;
        QStringList expected;
    };
    struct Vault {
        const char* what;
        const char* second; // the second password's name
        std::vector<Case> cases;
    };
    const Vault vaults[] = {
        {"every key Latin-1",
         "Caf\u00e9 \u00ff",
         {{"CAF\u00c9", {"Caf\u00e9 \u00ff"}},
          {"\u0178", {"Caf\u00e9 \u00ff"}}, // "Ÿ" folds into Latin-1
          {"\u00e9 \u00ff", {"Caf\u00e9 \u00ff"}},
          {"cafe", {}},
          {"\u03a9", {}},
          {"bx", {}},
          {"yc", {}},
          {"XY", {"ab"}},
          {"gh", {"gh"}}}},
        {"a key outside Latin-1",
         "\u00b5m Caf\u00e9",
         {{"\u00b5M", {"\u00b5m Caf\u00e9"}},
          {"\u039c", {"\u00b5m Caf\u00e9"}}, // the capital "Μ" folds as "µ" does
          {"\u00e9", {"\u00b5m Caf\u00e9"}},
          {"\u00b5", {"\u00b5m Caf\u00e9"}},
          {"bx", {}},
          {"y\u03bc", {}},
          {"XY", {"ab"}},
          {"gh", {"gh"}}}},
    };
    for (const Vault& vault : vaults) {
        SCOPED_TRACE(vault.what);
        VaultListRecords records = twoPasswordsAndAKey();
        records.passwords[1].name = QString::fromUtf8(vault.second);
        VaultListSearch search(records);
        search.reindex();
        const auto check = [&](const char* when) {
            for (const Case& c : vault.cases) {
                search.setSearchText(QString::fromUtf8(c.search));
                EXPECT_EQ(namesFound(search), c.expected) << when << ", search '" << c.search << "'";
            }
        };
        check("loaded");
        records.passwords.move(0, 1);
        check("after a reorder");
    }
}
