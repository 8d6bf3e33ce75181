#include "bridge/AutomationCredentialScope.h"

#include <gtest/gtest.h>

using namespace kestrow;
namespace Scope = kestrow::AutomationCredentialScope;
using Scope::Normalized;

namespace {

// Written out independently: printf '["Work\/API","Personal"]' | base64
const QString kWorkApiAndPersonal = QStringLiteral("folders:v1:WyJXb3JrXC9BUEkiLCJQZXJzb25hbCJd");
// printf '["Work"," Work ","Personal/",""]' | base64
const QString kMessyList = QStringLiteral("folders:v1:WyJXb3JrIiwiIFdvcmsgIiwiUGVyc29uYWwvIiwiIl0=");
// printf '["Work"," Work "]' | base64
const QString kWorkTwice = QStringLiteral("folders:v1:WyJXb3JrIiwiIFdvcmsgIl0=");
// printf '{"a":1}' | base64
const QString kObject = QStringLiteral("folders:v1:eyJhIjoxfQ==");

std::string show(const std::optional<Normalized>& scope)
{
    if (!scope)
        return "invalid";
    switch (scope->kind()) {
    case Normalized::Kind::global:
        return "global";
    case Normalized::Kind::folder:
        return "folder " + scope->paths().join(u'|').toStdString();
    case Normalized::Kind::folders:
        return "folders " + scope->paths().join(u'|').toStdString();
    }
    return "?";
}

} // namespace

TEST(AutomationCredentialScopeTest, ReadingScopeStrings)
{
    const struct {
        const char* name;
        std::optional<QString> text;
        const char* expected;
    } cases[] = {
        {"absent is global", std::nullopt, "global"},
        {"empty is invalid", QStringLiteral(""), "invalid"},
        {"blanks are invalid", QStringLiteral("   "), "invalid"},
        {"a lone newline is invalid", QStringLiteral("\n"), "invalid"},
        {"slashes and blanks are invalid", QStringLiteral(" / // "), "invalid"},
        {"one messy path", QStringLiteral(" Work / API/"), "folder Work/API"},
        {"a list with repeats and empties", kMessyList, "folders Work|Personal"},
        {"a list that normalises to one", kWorkTwice, "folder Work"},
        {"the written list reads back", kWorkApiAndPersonal, "folders Work/API|Personal"},
        {"surrounding blanks around a list", QStringLiteral("  ") + kWorkApiAndPersonal + QStringLiteral("\n"),
         "folders Work/API|Personal"},
        {"bad base64 is one literal folder", QStringLiteral("folders:v1:not base64!"), "folder folders:v1:not base64!"},
        {"base64 without padding is literal", QStringLiteral("folders:v1:WyJXb3JrIiwiIFdvcmsgIl0"),
         "folder folders:v1:WyJXb3JrIiwiIFdvcmsgIl0"},
        {"base64 of an object is literal", kObject, "folder folders:v1:eyJhIjoxfQ=="},
        {"an empty list is literal", QStringLiteral("folders:v1:W10="), "folder folders:v1:W10="},
        {"the prefix in capitals is a path", QStringLiteral("FOLDERS:V1:WyJXb3JrIl0="),
         "folder FOLDERS:V1:WyJXb3JrIl0="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(Scope::normalize(c.text)), c.expected);
    }
}

TEST(AutomationCredentialScopeTest, WritingScopeStrings)
{
    EXPECT_EQ(Normalized::folders({QStringLiteral("Work/API"), QStringLiteral("Personal")}).scopeString(),
              kWorkApiAndPersonal);
    EXPECT_EQ(Normalized::folders({QStringLiteral("Work"), QStringLiteral(" Work")}).scopeString(),
              QStringLiteral("Work"));
    EXPECT_EQ(Normalized::folders({QStringLiteral("/"), QStringLiteral(" ")}).scopeString(), std::nullopt);
    EXPECT_EQ(Normalized::folder(QStringLiteral(" Kept as held/")).scopeString(), QStringLiteral(" Kept as held/"));
    EXPECT_EQ(Normalized::global().scopeString(), std::nullopt);
    const auto written = Normalized::folders({QStringLiteral("Work/API"), QStringLiteral("Personal")});
    EXPECT_EQ(Scope::normalize(written.scopeString()), written);
}

TEST(AutomationCredentialScopeTest, FolderListsAndSingleFolders)
{
    EXPECT_EQ(
        Scope::normalizeFolders({QStringLiteral("B"), QStringLiteral(" A/"), QStringLiteral("B "), QStringLiteral("")}),
        (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    EXPECT_EQ(show(Scope::scopeForFolders({})), "invalid");
    EXPECT_EQ(show(Scope::scopeForFolders({QStringLiteral("/")})), "invalid");
    EXPECT_EQ(show(Scope::scopeForFolders({QStringLiteral("A"), QStringLiteral("A/")})), "folder A");
    EXPECT_EQ(show(Scope::scopeForFolders({QStringLiteral("A"), QStringLiteral("B")})), "folders A|B");
    EXPECT_EQ(Scope::normalizeFolder(std::nullopt), std::nullopt);
    EXPECT_EQ(Scope::normalizeFolder(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(Scope::normalizeFolder(QStringLiteral(" a // b ")), QStringLiteral("a/b"));
}

TEST(AutomationCredentialScopeTest, Containment)
{
    const auto work = Normalized::folder(QStringLiteral("Work"));
    const auto two = Normalized::folders({QStringLiteral("Work/API"), QStringLiteral("Personal")});
    const struct {
        const char* name;
        Normalized scope;
        std::optional<QString> item;
        bool expected;
    } cases[] = {
        {"deep inside", work, QStringLiteral("Work/Sub/Deep"), true},
        {"the folder itself, messy", work, QStringLiteral(" Work/"), true},
        {"a sibling with a longer name", work, QStringLiteral("Work2"), false},
        {"a prefix word", work, QStringLiteral("Workshop"), false},
        {"letter case counts", work, QStringLiteral("work"), false},
        {"no folder", work, std::nullopt, false},
        {"slashes only", work, QStringLiteral("//"), false},
        {"global holds no folder", Normalized::global(), std::nullopt, true},
        {"global holds anything", Normalized::global(), QStringLiteral("X"), true},
        {"second of two", two, QStringLiteral("Personal/Bank"), true},
        {"parent of the first", two, QStringLiteral("Work"), false},
        {"first of two", two, QStringLiteral("Work/API/v2"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.scope.containsFolderPath(c.item), c.expected);
    }
    EXPECT_TRUE(Normalized::global().isGlobal());
    EXPECT_FALSE(work.isGlobal());
}

TEST(AutomationCredentialScopeTest, EqualityAndDescriptions)
{
    EXPECT_EQ(Normalized::folder(QStringLiteral("A")), Normalized::folder(QStringLiteral("A")));
    EXPECT_NE(Normalized::folders({QStringLiteral("A"), QStringLiteral("B")}),
              Normalized::folders({QStringLiteral("B"), QStringLiteral("A")}));
    EXPECT_NE(Normalized::folder(QStringLiteral("A")), Normalized::folders({QStringLiteral("A")}));
    EXPECT_EQ(Scope::describe(std::nullopt), QStringLiteral("all"));
    EXPECT_EQ(Scope::describe(QStringLiteral("   ")), QStringLiteral("   "));
    EXPECT_EQ(Scope::describe(QStringLiteral(" Work/ ")), QStringLiteral("Work"));
    EXPECT_EQ(Scope::describe(kWorkApiAndPersonal), QStringLiteral("Work/API, Personal"));
    EXPECT_EQ(AutomationCredentialEnvironment::variableName, QStringLiteral("KESTROW_ACCESS_CREDENTIAL"));
    EXPECT_EQ(AutomationCredentialEnvironment::sshVariableName, QStringLiteral("KESTROW_SSH_ACCESS_CREDENTIAL"));
}
