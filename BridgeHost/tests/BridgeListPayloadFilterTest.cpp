// The list narrowing: which regime applies and which items survive it.
#include "BridgeHost/requests/list/BridgeListPayloadFilter.h"

#include <gtest/gtest.h>

using namespace kestrow;
namespace Filter = kestrow::BridgeListPayloadFilter;
using Scope = AutomationCredentialScope::Normalized;

namespace {

// Defaults describe the plainest item, enabled for the CLI and without tags, so a call names only
// what sets its item apart. No folder at all means the item lies at the root.
BridgePassword item(const QString& name, std::optional<QString> folder, bool cli = true, QStringList tags = {})
{
    BridgePassword password;
    password.id = QUuid::createUuid();
    password.name = name;
    password.folderPath = std::move(folder);
    password.isCliEnabled = cli;
    password.environments = VaultEnvironmentTagList(tags);
    return password;
}

// Each name hints at why an item stays or goes. "abc" lies in a/bc, which begins with the text a/b
// but is not inside that folder. "off" is not enabled for the CLI, "none" has no folder, and the
// note has no tags.
BridgeListPayload payload()
{
    BridgeListPayload p;
    BridgeAccount account;
    account.id = QUuid::createUuid();
    p.accounts = {account};
    p.passwords = {item("ab", "a/b"),
                   item("abx", "a/b/x"),
                   item("abc", "a/bc"),
                   item("none", std::nullopt),
                   item("off", "a/b", false),
                   item("dev", "a/b", true, {"dev"}),
                   item("all", "a/b", true, {"All"})};
    BridgeNote note;
    note.id = QUuid::createUuid();
    note.title = "note";
    note.folderPath = "a/b";
    note.isCliEnabled = true;
    p.notes = {note};
    return p;
}

// Without an environment the grant limits by folder alone.
AgentJITGrant grant(AgentJITFolderScope scope, std::optional<EnvironmentAccessScope> environment = std::nullopt)
{
    AgentJITGrant g;
    g.id = QUuid::createUuid();
    g.folderScope = std::move(scope);
    g.environmentScope = std::move(environment);
    return g;
}

// Flattens a payload to names: passwords first, then notes, then the single word "accounts" if
// there is at least one. Ids are random on each run, so names are what can be compared, and the
// list comparison also checks that filtering keeps the order.
QStringList names(const BridgeListPayload& p)
{
    QStringList out;
    for (const auto& password : p.passwords)
        out << password.name;
    for (const auto& note : p.notes)
        out << note.title;
    if (!p.accounts.isEmpty())
        out << QStringLiteral("accounts");
    return out;
}

BridgeRequest withCommand(std::optional<QString> command)
{
    BridgeRequest request;
    request.context.requestedCommand = std::move(command);
    return request;
}

// One call of the filter and its result. The fields from agent to grants are passed on as they
// stand, and command goes in through the request.
struct Row {
    const char* name;
    bool agent;
    QList<AgentJITFolderScope> scopes;
    std::optional<Scope> automation;
    std::optional<EnvironmentAccessScope> environment;
    QList<AgentJITGrant> grants;
    std::optional<QString> command;
    QStringList expected;
};

// The rows show which rule comes first. An agent's scopes decide before an automation scope does.
// With neither, an agent gets items only for the command "list", while a person gets everything.
TEST(BridgeListPayloadFilterTest, EachRegimeKeepsWhatItShould)
{
    const auto folder = [](const char* path) { return AgentJITFolderScope::folder(QString::fromLatin1(path)); };
    // A named environment keeps only items tagged with it or with All, so of the items in a/b just
    // "all" passes. Untagged items, the note among them, pass under defaultOnly() instead, where
    // "dev" is the one dropped.
    const auto prod = EnvironmentAccessScope::named("prod");
    // For the scope a/b, "ab" and "abx" stay since subfolders count, "abc" and "none" lie outside,
    // and "off" goes because it is not enabled. "off" and the accounts appear only in the last two
    // rows, where no scope applies. Once there are grants, a scope of "a" no longer widens the
    // result: a grant for a/b/x leaves "abx" alone. The command is compared by exact case, so
    // "LIST" gives an agent nothing.
    const Row rows[] = {
        {"jit scopes without grants",
         true,
         {folder("a/b")},
         std::nullopt,
         std::nullopt,
         {},
         "list",
         {"ab", "abx", "dev", "all", "note"}},
        {"jit scope with a trailing slash",
         true,
         {folder("a/b/")},
         std::nullopt,
         std::nullopt,
         {},
         "list",
         {"ab", "abx", "dev", "all", "note"}},
        {"jit root scope", true, {AgentJITFolderScope::root()}, std::nullopt, std::nullopt, {}, "list", {"none"}},
        {"grants decide, not the scopes",
         true,
         {folder("a")},
         std::nullopt,
         std::nullopt,
         {grant(folder("a/b/x"))},
         "list",
         {"abx"}},
        {"a refusing environment tries the next grant",
         true,
         {folder("a/b")},
         std::nullopt,
         std::nullopt,
         {grant(folder("a/b"), prod), grant(folder("a/b"))},
         "list",
         {"ab", "abx", "dev", "all", "note"}},
        {"environment of the only grant",
         true,
         {folder("a/b")},
         std::nullopt,
         std::nullopt,
         {grant(folder("a/b"), prod)},
         "list",
         {"all"}},
        {"default-only environment",
         true,
         {folder("a/b")},
         std::nullopt,
         std::nullopt,
         {grant(folder("a/b"), EnvironmentAccessScope::defaultOnly())},
         "list",
         {"ab", "abx", "all", "note"}},
        {"automation scope ignored under jit",
         true,
         {folder("a/bc")},
         Scope::global(),
         std::nullopt,
         {},
         "list",
         {"abc"}},
        {"automation folder",
         false,
         {},
         Scope::folder("a/b"),
         std::nullopt,
         {},
         "list",
         {"ab", "abx", "dev", "all", "note"}},
        {"automation global",
         false,
         {},
         Scope::global(),
         std::nullopt,
         {},
         "list",
         {"ab", "abx", "abc", "none", "dev", "all", "note"}},
        {"automation environment", false, {}, Scope::global(), prod, {}, "list", {"all"}},
        {"agent without a list command", true, {}, std::nullopt, std::nullopt, {}, "exec", {}},
        {"agent with list in capitals", true, {}, std::nullopt, std::nullopt, {}, "LIST", {}},
        {"agent without command", true, {}, std::nullopt, std::nullopt, {}, std::nullopt, {}},
        {"agent asking to list",
         true,
         {},
         std::nullopt,
         std::nullopt,
         {},
         "list",
         {"ab", "abx", "abc", "none", "off", "dev", "all", "note", "accounts"}},
        {"person",
         false,
         {},
         std::nullopt,
         std::nullopt,
         {},
         std::nullopt,
         {"ab", "abx", "abc", "none", "off", "dev", "all", "note", "accounts"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The payload is built anew for each row, so no row sees what an earlier one filtered out.
        EXPECT_EQ(names(Filter::filter(payload(), withCommand(row.command), row.agent, row.scopes, row.automation,
                                       row.environment, row.grants)),
                  row.expected);
    }
}

} // namespace
