#include "core/ClipboardImportRecords.h"

#include "core/WorkspaceItemReference.h"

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
        for (const Index::Entry& entry : index.matchingEntries(c.kind, QString::fromUtf8(c.candidate), c.folder, c.environments))
            ids.append(entry.itemID);
        EXPECT_EQ(ids, c.matches);
    }
    EXPECT_EQ(Index::keyOf(Kind::secureNote, u" Wifi ", QStringLiteral("A /b")), (Index::Key{"note", "wifi", "a/b"}));
}

TEST_F(ClipboardImportRecordsTest, FolderOptionsAndMenuLevels)
{
    const ClipboardImportFolderOptions options =
        makeClipboardImportFolderOptions({"Work/API", "Personal", "  ", "Work/API"}, QStringLiteral(" Workspaces//Shop "));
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

TEST_F(ClipboardImportRecordsTest, ReferencesAreWrittenOut)
{
    struct Case {
        Kind kind;
        const char* name;
        std::optional<QString> folder;
        const char* reference;
    };
    const Case cases[] = {
        {Kind::apiKey, "OPENAI_API_KEY", std::nullopt, "kestrow://api-key/OPENAI_API_KEY/key"},
        {Kind::password, "OPENAI_API_KEY", std::nullopt, "kestrow://password/OPENAI_API_KEY/password"},
        {Kind::secureNote, "OPENAI_API_KEY", std::nullopt, "kestrow://note/OPENAI_API_KEY/content"},
        {Kind::password, "DB PASSWORD", QStringLiteral("Work / Backend"), "kestrow://password/DB%20PASSWORD/password?folder=Work%2FBackend"},
        {Kind::password, "a/b?c#d", QStringLiteral(""), "kestrow://password/a%2Fb%3Fc%23d/password"},
        {Kind::password, "caf\xc3\xa9", QStringLiteral(" // "), "kestrow://password/caf%C3%A9/password"},
        {Kind::apiKey, "k", QStringLiteral("a&b=c+d"), "kestrow://api-key/k/key?folder=a%26b%3Dc%2Bd"},
        {Kind::apiKey, "$(id)`x`;a:~b!*", std::nullopt, "kestrow://api-key/%24%28id%29%60x%60%3Ba%3A~b%21%2A/key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(WorkspaceItemReference::make(c.kind, QString::fromUtf8(c.name), c.folder), QLatin1String(c.reference));
    }
    for (const char* valid : {"API_KEY", "_token2", "apiKey"})
        EXPECT_TRUE(WorkspaceItemReference::isEnvironmentVariableName(QString::fromUtf8(valid))) << valid;
    for (const char* invalid : {"2FA_CODE", "my-key", "my key", "", "caf\xc3\xa9", " API"})
        EXPECT_FALSE(WorkspaceItemReference::isEnvironmentVariableName(QString::fromUtf8(invalid))) << invalid;
}
