/*
 * Pins the exact wording, colour names and symbol names that AccessCenterTexts gives for commands,
 * findings, grants, terminals and file events. Most checks are tables of input and expected text,
 * run in a loop that calls the text functions directly. Where a text depends on locale and time
 * zone, the test passes both in, so the host's settings don't matter. One test also renders
 * severity symbols, and for that it must first prepare a QML engine with the design module.
 */
#include "AuthenticatorUI/access/AccessCenterTexts.h"
#include "AuthenticatorUI/design/DesignModule.h"
#include "AuthenticatorUI/design/SymbolIcons.h"
#include "core/JsonDates.h"

#include <QImage>
#include <QQmlEngine>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

namespace T = AccessCenterTexts;

// One recorded command and the three texts expected from it. `command` and `executable` are
// optional because absent and empty are different inputs; `arguments_` has its underscore because
// `arguments` already names the input list.
struct CommandCase {
    const char* name;
    std::optional<QString> command;
    QStringList arguments;
    std::optional<QString> executable;
    const char* display;
    const char* program;
    const char* arguments_;
};

TEST(AccessCenterTextsTest, ACommandCardNamesItsProgramApartFromItsArguments)
{
    // The display text prefers the recorded command and otherwise joins the arguments, so
    // {"status"} run by /usr/bin/git displays as "status" while the program is still "git". A
    // leading argument equal to the program name is left out of the arguments text. Runs of spaces
    // survive in the display text but shrink in the arguments: "cat   a    b" gives "a b". An
    // empty command still blocks the fallback for display and program, yet the arguments come from
    // the list.
    const std::vector<CommandCase> cases{
        {"nothing recorded", std::nullopt, {}, std::nullopt, "command", "command", ""},
        {"git with its own name first", std::nullopt, {"git", "status"}, "/usr/bin/git", "git status", "git", "status"},
        {"git without its name", std::nullopt, {"status"}, "/usr/bin/git", "status", "git", "status"},
        {"shell with one spaced argument",
         std::nullopt,
         {"-lc", "npm test"},
         "/bin/zsh",
         "-lc npm test",
         "zsh",
         "-lc npm test"},
        {"relative script",
         QStringLiteral("./scripts/deploy.sh --prod"),
         {},
         std::nullopt,
         "./scripts/deploy.sh --prod",
         "deploy.sh",
         "--prod"},
        {"runs of spaces", QStringLiteral("cat   a    b"), {}, std::nullopt, "cat   a    b", "cat", "a b"},
        {"an empty command counts as present", QStringLiteral(""), {"ls"}, std::nullopt, "", "", "ls"},
    };
    for (const CommandCase& c : cases) {
        AgentCommandEvent event;
        event.command = c.command;
        event.arguments = c.arguments;
        event.executable = c.executable;
        EXPECT_EQ(T::commandDisplayText(event), QString::fromUtf8(c.display)) << c.name;
        EXPECT_EQ(T::commandProgramName(event), QString::fromUtf8(c.program)) << c.name;
        EXPECT_EQ(T::commandArgumentsText(event), QString::fromUtf8(c.arguments_)) << c.name;
    }

    // The same event gains one field at a time, which shows the precedence: agent platform over
    // executable path, and the word "command" when neither is set. Unlike the program name, the
    // label keeps the full path.
    AgentCommandEvent bare;
    EXPECT_EQ(T::commandAgentLabel(bare), "command");
    bare.executable = QStringLiteral("/usr/bin/git");
    EXPECT_EQ(T::commandAgentLabel(bare), "/usr/bin/git");
    bare.agentPlatform = QStringLiteral("codex");
    EXPECT_EQ(T::commandAgentLabel(bare), "codex");
    // A missing exit code is unknown, not success, so it must stay apart from 0. Negative codes
    // are printed as they are.
    EXPECT_EQ(T::commandStatusText(std::nullopt), "Status unknown");
    EXPECT_EQ(T::commandStatusText(0), "Exit 0");
    EXPECT_EQ(T::commandStatusText(-9), "Exit -9");
    EXPECT_EQ(T::commandSourceWord(AgentCommandCaptureSource::process), "Process");
    EXPECT_EQ(T::commandSourceWord(AgentCommandCaptureSource::hook), "Hook");
}

TEST(AccessCenterTextsTest, FlagCountsCountOnlyReviewAndWarningFindings)
{
    // The two counts are added before the wording is chosen: 1 and 2 give "3 flags", and the
    // singular appears only when the sum is 1. Info findings have no parameter here.
    const std::vector<std::tuple<int, int, const char*>> counts{
        {0, 0, "No flags"}, {1, 0, "1 flag"}, {0, 1, "1 flag"}, {1, 2, "3 flags"}, {10, 0, "10 flags"}};
    for (const auto& [review, warning, text] : counts)
        EXPECT_EQ(T::flagCountText(review, warning), QString::fromLatin1(text)) << review << " " << warning;
    EXPECT_EQ(T::investigationFlagsLabel(1), "1 investigation flag");
    EXPECT_EQ(T::investigationFlagsLabel(4), "4 investigation flags");

    // Colours are expected as names, not as colour values, and each severity has its own symbol.
    const std::vector<std::tuple<AgentCommandFindingSeverity, const char*, const char*, const char*>> severities{
        {AgentCommandFindingSeverity::info, "Info", "textSecondary", "info.circle"},
        {AgentCommandFindingSeverity::review, "Review", "accentText", "flag"},
        {AgentCommandFindingSeverity::warning, "Warning", "warning", "exclamationmark.triangle"},
    };
    QQmlEngine engine;
    design::prepareDesignEngine(engine); // the symbols compiled into the design module
    for (const auto& [severity, word, color, symbol] : severities) {
        SCOPED_TRACE(word);
        EXPECT_EQ(T::severityWord(severity), QString::fromLatin1(word));
        EXPECT_EQ(T::severityColor(severity), QString::fromLatin1(color));
        EXPECT_EQ(T::severitySymbol(severity), QString::fromLatin1(symbol));
        // The badge's symbol is one the design system draws, not an empty box.
        const QImage drawn = design::SymbolIcons::render(T::severitySymbol(severity), Qt::black, 24);
        // A null image has no pixels, so the count below would fail as well; stopping here reports
        // the real cause. It ends the whole test, including the severities still to come.
        ASSERT_FALSE(drawn.isNull());
        // Counts pixels more than half opaque, so faint antialiased edges don't pass for a
        // drawing. Only alpha is read, which makes the black passed to render irrelevant.
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                inked += qAlpha(drawn.pixel(x, y)) > 128;
        EXPECT_GT(inked, 30);
    }
    AgentCommandFinding finding;
    finding.severity = AgentCommandFindingSeverity::review;
    finding.title = QStringLiteral("Possible environment exposure");
    EXPECT_EQ(T::findingBadgeText(finding), "Review: Possible environment exposure");
}

TEST(AccessCenterTextsTest, AGrantCardSaysWhereItReachesHowItWasApprovedAndFromWhichTerminal)
{
    // The "ios-remote:" prefix alone decides the paired phone text, so the device name after it
    // may be empty and is not shown. A value without a wording of its own, such as "session",
    // reads the same as an empty one.
    const std::vector<std::pair<const char*, const char*>> approvals{
        {"biometric", "Approval source: This computer"},
        {"mac-panel", "Approval source: This computer"},
        {"ios-remote:Pixel 8", "Approval source: Paired phone"},
        {"ios-remote:", "Approval source: Paired phone"},
        {"", "Approval source not recorded"},
        {"session", "Approval source not recorded"},
    };
    for (const auto& [approvedBy, text] : approvals)
        EXPECT_EQ(T::approvalSourceText(QString::fromUtf8(approvedBy)), QString::fromUtf8(text)) << approvedBy;

    EXPECT_EQ(T::resolvedScopeText(AgentJITFolderScope::root()), "Resolved scope: Root");
    // Each path part is trimmed and empty parts are dropped: " Team / Deploy /" becomes Team and
    // Deploy, joined again as "Team/Deploy".
    EXPECT_EQ(T::resolvedScopeText(AgentJITFolderScope::folder(QStringLiteral(" Team / Deploy /"))),
              "Resolved folder: Team/Deploy");
    // A folder scope with no parts left keeps the folder wording with nothing after it; it does
    // not turn into the root text.
    EXPECT_EQ(T::resolvedScopeText(AgentJITFolderScope::folder(QStringLiteral("/"))), "Resolved folder: ");

    // The output order is fixed and does not follow the order written in the call.
    EXPECT_EQ(T::capabilitiesText({AgentJITCapability::list, AgentJITCapability::exec}), "exec, list");
    EXPECT_EQ(T::capabilitiesText({AgentJITCapability::list}), "list");
    EXPECT_EQ(T::capabilitiesText({}), "");

    // No scope at all gives no line, whereas the default environment is named explicitly.
    EXPECT_EQ(T::environmentText(std::nullopt), std::nullopt);
    EXPECT_EQ(T::environmentText(EnvironmentAccessScope::defaultOnly()), "Environment: Default environment");
    EXPECT_EQ(T::environmentText(EnvironmentAccessScope::named(QStringLiteral("staging"))), "Environment: staging");

    AgentJITGrantItemReference password;
    // The types show that each word gets one capital and the rest lower case, so "API key" becomes
    // "Api Key". Names are left untouched, and the items keep the order given.
    password.type = QStringLiteral("password");
    password.name = QStringLiteral("github");
    AgentJITGrantItemReference key;
    key.type = QStringLiteral("API key");
    key.name = QStringLiteral("Stripe");
    EXPECT_EQ(T::vaultItemsText({}), std::nullopt);
    EXPECT_EQ(T::vaultItemsText({password, key}), "Vault items: Password: github, Api Key: Stripe");

    AgentJITGrant grant;
    // The decoded date is dereferenced without a check, so the literal has to parse. In UTC, 13:05
    // reads as 1:05 PM.
    grant.expiresAt = *json::decodeDate(QStringLiteral("2026-03-20T13:05:00Z"));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QTimeZone utc = QTimeZone::utc();
    EXPECT_EQ(T::grantStatusLine(grant, AgentJITGrantStatus::active, english, utc),
              "Active - Expires: Mar 20, 2026 at 1:05 PM - Last used: Never used");
    // The status word comes from the argument, not from the grant's own dates: the same grant now
    // reads "Revoked" though only its last use was changed.
    grant.lastUsedAt = *json::decodeDate(QStringLiteral("2026-03-19T09:30:00Z"));
    EXPECT_EQ(T::grantStatusLine(grant, AgentJITGrantStatus::revoked, english, utc),
              "Revoked - Expires: Mar 20, 2026 at 1:05 PM - Last used: Mar 19, 2026 at 9:30 AM");
    EXPECT_EQ(T::grantStatusColor(AgentJITGrantStatus::active), "success");
    EXPECT_EQ(T::grantStatusColor(AgentJITGrantStatus::expired), "warning");
    EXPECT_EQ(T::grantStatusColor(AgentJITGrantStatus::revoked), "danger");

    // The text depends on scope and liveness, the colour on liveness alone. A scope that is no tty
    // gives "Terminal: Unknown" without a suffix, yet a closed one still gets "danger".
    const std::vector<std::tuple<std::optional<QString>, TerminalSessionLiveness, const char*, const char*>> terminals{
        {std::nullopt, TerminalSessionLiveness::unknown, "Terminal: Unknown", "warning"},
        {QStringLiteral("tty:/dev/pts/3:sid:4242"), TerminalSessionLiveness::active, "Terminal: /dev/pts/3 - Active",
         "textSecondary"},
        {QStringLiteral("tty:/dev/pts/3:sid:4242"), TerminalSessionLiveness::closed, "Terminal: /dev/pts/3 - Closed",
         "danger"},
        {QStringLiteral("agent:cursor:pid:77"), TerminalSessionLiveness::closed, "Terminal: Unknown", "danger"},
    };
    for (const auto& [scope, liveness, text, color] : terminals) {
        EXPECT_EQ(T::terminalStatusText(scope, liveness), QString::fromLatin1(text));
        EXPECT_EQ(T::livenessColor(liveness), QString::fromLatin1(color));
    }
    // Whitespace counts as no path, so no label appears with nothing behind it; a real path is
    // trimmed at both ends.
    EXPECT_EQ(T::sessionPathText(std::nullopt), std::nullopt);
    EXPECT_EQ(T::sessionPathText(QStringLiteral("  \n")), std::nullopt);
    EXPECT_EQ(T::sessionPathText(QStringLiteral("  /home/dev/shop \n")), "Session path: /home/dev/shop");

    // The recorded text is kept exactly, including the double space and the trailing one. Empty
    // and absent both fall back to the generic title.
    EXPECT_EQ(T::directCLIActivityTitle(QStringLiteral("read  --item x ")), "kestrow read  --item x ");
    EXPECT_EQ(T::directCLIActivityTitle(QStringLiteral("")), "Direct CLI activity");
    EXPECT_EQ(T::directCLIActivityTitle(std::nullopt), "Direct CLI activity");
}

TEST(AccessCenterTextsTest, FileEventsGroupByTheirDirectoryAndNameTheirOutcome)
{
    // The last path part is dropped, then empty parts: "/tmp/x/y.log" gives "tmp/x" and "a//b/c"
    // gives "a/b". When no directory remains, as with "/top.txt", "." or an empty path, the key is
    // "Workspace root".
    const std::vector<std::pair<const char*, const char*>> keys{
        {"src/a.txt", "src"},      {"README.md", "Workspace root"}, {".", "Workspace root"},
        {"/tmp/x/y.log", "tmp/x"}, {"/top.txt", "Workspace root"},  {"a//b/c", "a/b"},
        {"", "Workspace root"},
    };
    for (const auto& [path, key] : keys)
        EXPECT_EQ(T::fileDirectoryKey(QString::fromUtf8(path)), QString::fromUtf8(key)) << path;

    // The enumerator is `del` because `delete` is a C++ keyword, so the text can't simply be its
    // name.
    EXPECT_EQ(T::fileActionText(AgentFileActivityAction::del), "Delete");
    EXPECT_EQ(T::fileActionText(AgentFileActivityAction::read), "Read");
    EXPECT_EQ(T::fileStatusText(AgentFileActivityStatus::denied), "Denied");
    // Denied and failed share one colour, so only the status text tells them apart. An inferred
    // outcome stays neutral, being neither a confirmed success nor a failure.
    EXPECT_EQ(T::fileStatusColor(AgentFileActivityStatus::denied), "danger");
    EXPECT_EQ(T::fileStatusColor(AgentFileActivityStatus::failed), "danger");
    EXPECT_EQ(T::fileStatusColor(AgentFileActivityStatus::succeeded), "success");
    EXPECT_EQ(T::fileStatusColor(AgentFileActivityStatus::inferred), "textSecondary");
    EXPECT_EQ(T::fileStatusText(AgentFileActivityStatus::inferred), "Inferred");
    EXPECT_EQ(T::fileConfidenceText(AgentFileActivityConfidence::inferred), "Inferred confidence");
    EXPECT_EQ(T::fileSourceText(AgentFileActivitySource::workspaceDiff), "Workspace diff");
    EXPECT_EQ(T::fileSourceText(AgentFileActivitySource::hook), "Hook");
}

} // namespace
} // namespace kestrow
