#include "core/ClipboardImportRecords.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kestrow;
using Index = ClipboardSecretImportExistingItemIndex;
using Kind = SecretTextImportKind;

namespace {

class ClipboardImportRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

const QUuid kA = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
const QUuid kB = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));

} // namespace

TEST_F(ClipboardImportRecordsTest, FolderPathsNormaliseByPieces)
{
    EXPECT_EQ(normalizedFolderPath(u" Work//API "), QStringLiteral("Work/API"));
    EXPECT_EQ(normalizedFolderPath(u" a //  b /"), QStringLiteral("a/b"));
    EXPECT_EQ(normalizedFolderPath(u" / /\n/ "), std::nullopt);
    EXPECT_EQ(normalizedFolderPath(u""), std::nullopt);
}

TEST_F(ClipboardImportRecordsTest, IndexMatchesIgnoringCaseAndSpacesButNotKindOrEnvironment)
{
    const Index index({
        {Kind::apiKey, "TOKEN", QStringLiteral("Work/ API"), kA, {}},
        {Kind::apiKey, " token", QStringLiteral("work/api"), kB, {}},
        {Kind::password, "Stripe Key", QStringLiteral("Work/Payments"), kA, {}},
        {Kind::apiKey, "Staged", std::nullopt, kA, {"Staging"}},
        {Kind::secureNote, "Wifi", std::nullopt, kB, {}},
    });
    struct Case {
        const char* name;
        Kind kind;
        const char* candidate;
        std::optional<QString> folder;
        QStringList environments;
        QList<QUuid> matches;
    };
    const Case cases[] = {
        {"two_spellings_one_key", Kind::apiKey, "TOKEN", QStringLiteral("Work/API"), {}, {kA, kB}},
        {"folder_typed_loosely", Kind::password, "  stripe key ", QStringLiteral(" work//payments "), {}, {kA}},
        {"other_kind_other_key", Kind::apiKey, "Stripe Key", QStringLiteral("Work/Payments"), {}, {}},
        {"tagged_vs_other_tag", Kind::apiKey, "Staged", std::nullopt, {"Production"}, {}},
        {"tagged_vs_none", Kind::apiKey, "Staged", std::nullopt, {}, {}},
        {"tagged_vs_same_tag_folded", Kind::apiKey, "Staged", std::nullopt, {"staging"}, {kA}},
        {"untagged_vs_tag", Kind::apiKey, "TOKEN", QStringLiteral("work/api"), {"Staging"}, {}},
        {"note_key_is_note", Kind::secureNote, "WIFI", QStringLiteral(" / "), {}, {kB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QUuid> ids;
        for (const Index::Entry& entry :
             index.matchingEntries(c.kind, QString::fromUtf8(c.candidate), c.folder, c.environments))
            ids.append(entry.itemID);
        EXPECT_EQ(ids, c.matches);
    }
    EXPECT_EQ(Index::keyOf(Kind::secureNote, u" Wifi ", QStringLiteral("A /b")), (Index::Key{"note", "wifi", "a/b"}));
}

TEST_F(ClipboardImportRecordsTest, FolderOptionsAndMenuLevels)
{
    const ClipboardImportFolderOptions options = makeClipboardImportFolderOptions(
        {"Work/API", "Personal", "  ", "Work/API"}, QStringLiteral(" Workspaces//Shop "));
    EXPECT_EQ(options.paths, (QStringList{"Personal", "Work/API", "Workspaces/Shop"}));
    EXPECT_EQ(options.menuPaths, (QStringList{"Personal", "Work", "Work/API", "Workspaces", "Workspaces/Shop"}));

    const ClipboardImportFolderOptions deep = makeClipboardImportFolderOptions({"Work/API/Prod", "Work/Web"});
    EXPECT_EQ(childFolderPaths(std::nullopt, deep.menuPaths), QStringList{"Work"});
    EXPECT_EQ(childFolderPaths(QStringLiteral(" Work/ "), deep.menuPaths), (QStringList{"Work/API", "Work/Web"}));
    EXPECT_EQ(childFolderPaths(QStringLiteral("Work/API"), deep.menuPaths), QStringList{"Work/API/Prod"});
    EXPECT_EQ(lastFolderComponent(u"Work/API/"), QStringLiteral("API"));
    EXPECT_EQ(lastFolderComponent(u"//"), QStringLiteral("//"));
}

TEST_F(ClipboardImportRecordsTest, EnvironmentAssociationHelpers)
{
    EXPECT_EQ(activeEnvironmentTags(std::nullopt), QStringList{});
    EXPECT_EQ(activeEnvironmentTags(QStringLiteral("all")), QStringList{"All"});
    EXPECT_EQ(environmentAssociationOptions({"staging", "production"}, std::nullopt),
              (QStringList{"All", "production", "staging"}));
    EXPECT_EQ(removingEnvironmentTag({"Staging", "Prod"}, u" staging "), QStringList{"Prod"});
    EXPECT_EQ(removingEnvironmentTag({"Staging"}, u"  "), QStringList{"Staging"});
    EXPECT_EQ(removingAllTag({"aLL", "Prod"}), QStringList{"Prod"});
}
