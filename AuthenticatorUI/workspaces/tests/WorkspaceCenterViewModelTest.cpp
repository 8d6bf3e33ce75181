#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"
#include "platform/Error.h"
#include "platform/SettingsStore.h"
#include "testing/NotifySignals.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceSummaryCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow {
namespace {

// Creates the parent folders and replaces the whole file. A failed open is recorded as a fatal
// failure but leaves only this helper, so the calling test runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

namespace Texts = WorkspaceCenterTexts;

// Gives empty bytes when the file cannot be opened, the same as for an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The name and folder are pasted into the JSON without escaping, so callers pass text with no
// quotes or backslashes.
QByteArray config(const char* name, const char* folder)
{
    return QByteArray(R"({"schemaVersion":1,"workspace":{"name":")") + name + R"(","kestrowFolder":")" + folder +
           R"("},"managedEnvFiles":[".env"]})";
}

// A console run the test drives by hand: what was typed, whether it was stopped, and the two
// callbacks the section handed in.
struct FakeRun {
    QString root;
    QStringList arguments;
    WorkspaceCenterViewModel::OutputHandler output;
    WorkspaceCenterViewModel::ExitHandler exit;
    QStringList lines;
    // Set by the test alone. Neither a stop nor an exit callback clears it, so a test can hold a
    // process that was told to stop but has not ended yet.
    bool running = true;
    bool echo = true;
    int terminations = 0;
};

// The model owns this object and the test keeps the FakeRun, so the test can still read the typed
// lines and stops after the model has let the process go. Stopping only counts up; it does not end
// the run.
class FakeProcess final : public WorkspaceConsoleProcess {
public:
    explicit FakeProcess(std::shared_ptr<FakeRun> run) : m_run(std::move(run)) {}
    bool isRunning() const override { return m_run->running; }
    void terminate() override { ++m_run->terminations; }
    void sendLine(const QString& line) override { m_run->lines.append(line); }
    bool echoEnabled() const override { return m_run->echo; }

private:
    std::shared_ptr<FakeRun> m_run;
};

class WorkspaceCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_shared<SettingsStore>(dir.filePath("settings.conf"), SettingsStore::ReadMode::cached);
        // The folders above this file do not exist at the start, so the first stored environment
        // choice also has to create them.
        selectionPath = dir.filePath("home/.kestrow/workspace-environments.json");
    }

    // Builds a model that has not refreshed yet. Tests that need rows call refreshAndWait; those
    // that only run commands on a root can skip it. The grants are copied into the service, so
    // they are fixed for the model's lifetime.
    std::unique_ptr<WorkspaceCenterViewModel> make(QList<AgentJITGrant> grants = {})
    {
        WorkspaceCenterViewModel::Services services;
        services.loadGrants = [grants](const QDateTime&) { return grants; };
        services.loadVaultInputs = [] { return WorkspaceCenterViewModel::VaultInputs{}; };
        services.defaults = defaults;
        services.environmentSelectionPath = selectionPath;
        services.cache = &cache;
        services.startCommand =
            [this](const QString& root, const QStringList& arguments, WorkspaceCenterViewModel::OutputHandler output,
                   WorkspaceCenterViewModel::ExitHandler exit) -> std::unique_ptr<WorkspaceConsoleProcess> {
            // Read when a command starts, so a test can set the flag after the model is built.
            // Nothing is added to `runs` in that case.
            if (startFails)
                throw Error(QStringLiteral("kestrow was not found"));
            auto run = std::make_shared<FakeRun>();
            run->root = root;
            run->arguments = arguments;
            run->output = std::move(output);
            run->exit = std::move(exit);
            // Added before the process is returned, so a test finds the run in the list as soon as
            // runWorkspaceCommand comes back.
            runs.append(run);
            return std::make_unique<FakeProcess>(run);
        };
        services.runCaptured = [this](const QString&, const QStringList& arguments, auto done) {
            captured.append(arguments);
            // The dry run answers within the call, so a deletion dialog already has its preview
            // when requestDeletion returns.
            done(0, dryRunOutput);
        };
        services.launch = [this](const WorkspaceCenterViewModel::LaunchRequest& request, auto done) {
            launches.append(request);
            // The launch reports back at once, and the message it gives is what the model builds
            // its status text from.
            done(QStringLiteral("Opened."));
        };
        services.exportWorkspaceFolder = [this](const QString& folder) -> QByteArray {
            exported.append(folder);
            if (exportFails)
                throw Error(QStringLiteral("The keyring is locked."));
            return QByteArrayLiteral("{\"items\":[]}");
        };
        // A fixed noon, against which grant expiry times are judged: a grant that ends at 11:00 on
        // that day is over, and one that ends at 14:00 still counts.
        services.clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()); };
        return std::make_unique<WorkspaceCenterViewModel>(std::move(services));
    }

    // Asks for a refresh that reads the vault too, then runs the event loop until the model is
    // idle, for ten seconds at most. As with writeAll, a timeout fails the test but returns only
    // from this helper.
    void refreshAndWait(WorkspaceCenterViewModel& model)
    {
        model.refresh(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.refreshing(); }, 10'000));
    }

    // Writes a project with a config and a .env holding one plain value, and returns its canonical
    // root. That is the form in which roots are stored and compared, so tests use the returned
    // path and not the one they built.
    QString project(const char* leaf, const char* name, const char* folder)
    {
        const QString root = QDir(dir.path()).filePath(QString::fromLatin1(leaf));
        writeAll(root + "/.kestrow/workspace.json", config(name, folder));
        writeAll(root + "/.env", "PLAIN=1\n");
        const QString canonical = QFileInfo(root).canonicalFilePath();
        // Tests set this to false for folders that should reach the list by another way, such as
        // through an agent's grant.
        if (remembered)
            WorkspaceKnownRoots::remember(canonical, *defaults, nullptr);
        return canonical;
    }

    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> defaults;
    QString selectionPath;
    WorkspaceSummaryCache cache;
    QList<std::shared_ptr<FakeRun>> runs;
    QList<QStringList> captured;
    QList<WorkspaceCenterViewModel::LaunchRequest> launches;
    QString dryRunOutput;
    bool startFails = false;
    bool remembered = true;
    QStringList exported;
    bool exportFails = false;
};

// An argument is quoted only when the shell would read it as something other than one plain word.
// Inside single quotes an apostrophe closes the quotes, is written escaped, and opens them again,
// so it's becomes 'it'\''s'. The $(...) case shows that a command substitution is displayed as
// literal text.
TEST(WorkspaceCenterTextsTest, ShellLinesQuoteEveryPathAndShowPlainWordsBare)
{
    const struct {
        QStringList arguments;
        QString display;
    } displays[] = {
        {{"status"}, "kestrow workspace status"},
        {{"reset", "--yes"}, "kestrow workspace reset --yes"},
        {{"sync", "--folder", "Workspaces/my app"}, "kestrow workspace sync --folder 'Workspaces/my app'"},
        {{"x", "it's"}, "kestrow workspace x 'it'\\''s'"},
        {{"$(touch PWNED)"}, "kestrow workspace '$(touch PWNED)'"},
    };
    for (const auto& c : displays)
        EXPECT_EQ(Texts::commandDisplayString(c.arguments), c.display) << c.display.toStdString();
    EXPECT_EQ(Texts::cdCommand("/home/ana/it's"), "cd '/home/ana/it'\\''s'");
    EXPECT_EQ(Texts::cdCommand("/srv/a b"), "cd '/srv/a b'");
}

TEST(WorkspaceCenterTextsTest, FolderPathsAndStoredDefaults)
{
    // Empty segments are dropped and the spaces around a segment trimmed, so "a//b/ c " gives
    // three segments. A path of slashes alone has no segments and becomes empty.
    EXPECT_EQ(Texts::normalizeWorkspaceFolderPath("a//b/ c "), "a/b/c");
    EXPECT_EQ(Texts::normalizeWorkspaceFolderPath("///"), "");
    EXPECT_EQ(Texts::workspaceFolderLeafName("Workspaces/payments/"), "payments");
    EXPECT_EQ(Texts::workspaceFolderLeafName("payments"), "payments");
    // With no segment to name, the leaf function hands back its input, so a caller gets a visible
    // label instead of an empty one.
    EXPECT_EQ(Texts::workspaceFolderLeafName("//"), "//");
    // One stored value is read by both functions, and each falls back when the value is not one of
    // its own. "kitty" is a terminal, so the tool falls back to claudeCode; "cursor" is a tool, so
    // the terminal falls back to auto.
    const struct {
        QString stored, terminal, tool;
    } cases[] = {
        {"", "auto", "claudeCode"},       {"copyCommandOnly", "auto", "claudeCode"},
        {"kitty", "kitty", "claudeCode"}, {"claude", "auto", "claudeCode"},
        {"cursor", "auto", "cursor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Texts::storedDefaultTerminal(c.stored), c.terminal) << c.stored.toStdString();
        EXPECT_EQ(Texts::storedDefaultAgentTool(c.stored), c.tool) << c.stored.toStdString();
    }
}

// Builds one summary and changes it step by step, so the later checks depend on what the earlier
// lines left in it.
TEST(WorkspaceCenterTextsTest, RowDetailLineAndCards)
{
    WorkspaceCenterSummary summary;
    summary.rootPath = "/p/api";
    summary.name = "api";
    summary.folder = "Workspaces/api";
    WorkspaceManagedEnvFile env(".env");
    env.kestrowReferenceCount = 1;
    WorkspaceManagedEnvFile local(".env.local");
    local.isMissing = true;
    summary.envFiles = {env, local};
    // A missing file is labelled as missing, and a file that is present shows its reference count,
    // so the two notes do not appear together here.
    EXPECT_EQ(Texts::managedEnvFilesCardValue(summary), ".env (1 kestrow ref), .env.local (missing)");
    summary.envFiles = {};
    EXPECT_EQ(Texts::managedEnvFilesCardValue(summary), "None");
    EXPECT_EQ(Texts::agentRulesCardValue(summary), "None");
    // There are no env files left at this point, so the one kestrow ref in the line comes from the
    // binding itself: bindings add to the reference count as well as to their own.
    summary.envBindings = {{"TOKEN", 0, false}};
    EXPECT_EQ(Texts::rowDetailLine(summary), "Workspaces/api \u00b7 No managed env files \u00b7 Environment: Default "
                                             "environment \u00b7 1 env binding \u00b7 1 kestrow ref");
    // Missing setup replaces the whole line. The folder, environment and counts are still in the
    // summary but are not shown.
    summary.isSetupMissing = true;
    EXPECT_EQ(Texts::rowDetailLine(summary), "Workspace setup missing");
}

using Preview = WorkspaceEnvironmentPreview;
using State = Preview::State;

// Fills one preview entry. The defaults describe a reference with no resolved item, no folder and
// no environment tags; passing literal as true makes it a plain value, which the card leaves out.
Preview::Entry entry(const char* id, const char* variable, Preview::Source source, State state,
                     std::optional<QString> itemName = std::nullopt, std::optional<QString> folderPath = std::nullopt,
                     QStringList environments = {}, bool literal = false)
{
    Preview::Entry e;
    e.id = QString::fromUtf8(id);
    e.variableName = QString::fromUtf8(variable);
    e.source = std::move(source);
    e.state = state;
    e.itemName = std::move(itemName);
    e.folderPath = std::move(folderPath);
    e.environments = std::move(environments);
    e.isLiteral = literal;
    return e;
}

// The variables each section lists, "title|subtitle: A,B".
QStringList sectionOutline(const Texts::EnvironmentCard& card)
{
    QStringList outline;
    for (const Texts::EnvironmentSection& section : card.sections) {
        QStringList names;
        for (const Texts::EnvironmentEntryRow& row : section.entries)
            names.append(row.variableName);
        outline.append(section.title + QLatin1Char('|') + section.subtitle + QStringLiteral(": ") +
                       names.join(QLatin1Char(',')));
    }
    return outline;
}

// Checks the path from a preview to the card: plain values are dropped, entries that need
// attention move to the front, the list is cut to the visible count, and what is left is grouped
// by source.
TEST(WorkspaceCenterTextsTest, EffectiveEnvironmentCardGroupsAndPagesTheListedEntries)
{
    const auto file = [](const char* path) { return Preview::Source::managedEnvFile(QString::fromUtf8(path)); };
    const Preview::Source binding = Preview::Source::workspaceBinding();
    Preview mixed;
    mixed.activeEnvironment = QStringLiteral("staging");
    mixed.isMetadataAvailable = true;
    // In entry order; the two that need attention are listed first.
    mixed.entries = {
        entry("binding-0", "TOKEN", binding, State::effective),
        entry("file-1-0", "WEB_KEY", file("web/.env"), State::scoped),
        entry("file-0-0", "DB_URL", file(".env"), State::effective),
        entry("file-0-1", "PLAIN", file(".env"), State::effective, std::nullopt, std::nullopt, {}, true),
        entry("file-2-0", "API", file("Web/.env"), State::cliDisabled),
        entry("binding-1", "SECRET", binding, State::missingReference),
    };
    mixed.issues = {
        WorkspaceEnvironmentIssue{WorkspaceEnvironmentIssue::Kind::cliDisabled, QStringLiteral("API"), {}},
        WorkspaceEnvironmentIssue{WorkspaceEnvironmentIssue::Kind::missingReference, QStringLiteral("SECRET"), {}}};

    // All of one source and state, so nothing is reordered and the outline shows just where the
    // page ends.
    QList<Preview::Entry> many;
    for (int i = 0; i < 25; ++i)
        many.append(entry(qPrintable(QStringLiteral("binding-%1").arg(i)), qPrintable(QStringLiteral("V%1").arg(i)),
                          binding, State::effective));
    const Preview twentyFive{std::nullopt, many, {}, true};
    // A preview exists here, but its only entry is a literal. The card is hidden just as it is
    // with no preview at all.
    const Preview onlyLiterals{
        std::nullopt,
        {entry("binding-0", "A", binding, State::effective, std::nullopt, std::nullopt, {}, true)},
        {},
        true};

    struct Case {
        const char* name;
        std::optional<Preview> preview;
        int visible;
        bool shown;
        QStringList outline;
        QString paging; // empty: no paging row
    };
    // The sections put bindings first and then files in path order, where upper case sorts before
    // lower case, so Web/.env comes ahead of web/.env. A negative count is treated as zero: the
    // card is still shown, with no sections and the text "Showing 0 of 5".
    const Case cases[] = {
        {"no preview", std::nullopt, 10, false, {}, {}},
        {"literals only", onlyLiterals, 10, false, {}, {}},
        {"first page of 25",
         twentyFive,
         10,
         true,
         {"Environment bindings|: V0,V1,V2,V3,V4,V5,V6,V7,V8,V9"},
         "Showing 10 of 25"},
        {"two pages of 25",
         twentyFive,
         20,
         true,
         {"Environment bindings|: V0,V1,V2,V3,V4,V5,V6,V7,V8,V9,V10,V11,V12,V13,V14,V15,V16,V17,V18,V19"},
         "Showing 20 of 25"},
        {"all 25",
         twentyFive,
         25,
         true,
         {"Environment bindings|: V0,V1,V2,V3,V4,V5,V6,V7,V8,V9,V10,V11,V12,V13,V14,V15,V16,V17,V18,V19,V20,V21,V22,"
          "V23,V24"},
         {}},
        {"bindings first, files by path, case-sensitive",
         mixed,
         10,
         true,
         {"Environment bindings|: SECRET,TOKEN", "Environment file|.env: DB_URL", "Environment file|Web/.env: API",
          "Environment file|web/.env: WEB_KEY"},
         {}},
        // The cut falls before grouping: the attention entries and one more stay.
        {"three shown of five",
         mixed,
         3,
         true,
         {"Environment bindings|: SECRET,TOKEN", "Environment file|Web/.env: API"},
         "Showing 3 of 5"},
        {"a count below one shows none", mixed, -4, true, {}, "Showing 0 of 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Texts::EnvironmentCard card = Texts::environmentCard(c.preview, c.visible);
        EXPECT_EQ(card.shown, c.shown);
        EXPECT_EQ(sectionOutline(card), c.outline);
        // The paging row appears exactly when something is left out, so showing all 25 of 25 has
        // none.
        EXPECT_EQ(card.showsPaging, !c.paging.isEmpty());
        if (!c.paging.isEmpty()) {
            EXPECT_EQ(card.pagingText, c.paging);
        }
    }

    // A count of 10 covers all five listed entries, so these checks see the card uncut.
    const Texts::EnvironmentCard card = Texts::environmentCard(mixed, 10);
    EXPECT_EQ(card.chip, "staging");
    // WEB_KEY is scoped, yet it counts as effective beside TOKEN and DB_URL, which gives three.
    // API and SECRET are the two that need attention.
    EXPECT_EQ(card.summaryLine, "3 effective · 2 need attention");
    EXPECT_EQ(card.issues, "A referenced vault item is unavailable · CLI access is disabled for an effective item");
    EXPECT_EQ(card.accessibleName, "Effective environment: 3 effective · 2 need attention");
    EXPECT_EQ(card.sections[0].symbol, "list.bullet");
    EXPECT_EQ(card.sections[1].symbol, "doc.text");
    EXPECT_EQ(Texts::environmentCard(twentyFive, 10).chip, "Default environment");
    EXPECT_EQ(Texts::environmentCard(twentyFive, 10).issues, "");
}

// Puts one entry at a time through the card, so a row's text can only come from that entry. Nine
// states appear here, plus a second look at the metadata one in the summary line.
TEST(WorkspaceCenterTextsTest, EffectiveEnvironmentRowsTellItemStateAndEnvironments)
{
    const Preview::Source binding = Preview::Source::workspaceBinding();
    using Tone = Texts::EnvironmentTone;
    struct Case {
        Preview::Entry entry;
        QString itemLine;
        QString stateLabel;
        Tone tone;
        QString environments;
    };
    // Built apart from the table because the issue detail is not a parameter of entry(). The row
    // has to carry that text unchanged.
    Preview::Entry conflict =
        entry("binding-9", "C", binding, State::conflict, std::nullopt, std::nullopt, {"staging"});
    conflict.issueDetail = QStringLiteral("2 staging-tagged items have equal resolution priority · A (1234abcd), B");
    // The item line needs an item name: with only a folder, as in entry D, it stays empty. An
    // entry with no environment tags reads "Default environment", and several tags are joined with
    // a comma in the order given.
    const Case cases[] = {
        {entry("binding-0", "A", binding, State::effective, QStringLiteral("Stripe"), QStringLiteral("Work/shop"),
               {"production", "staging"}),
         "Stripe · Work/shop", "Effective", Tone::success, "production, staging"},
        {entry("binding-1", "B", binding, State::scoped, QStringLiteral("Stripe")), "Stripe", "Scoped", Tone::info,
         "Default environment"},
        {entry("binding-2", "D", binding, State::scopedOverride, std::nullopt, QStringLiteral("Work/shop")), "",
         "Scoped override", Tone::info, "Default environment"},
        {entry("binding-3", "E", binding, State::overridden), "", "Overridden", Tone::secondary, "Default environment"},
        {entry("binding-4", "F", binding, State::inactive), "", "Inactive", Tone::secondary, "Default environment"},
        {conflict, "", "Conflict", Tone::warning, "staging"},
        {entry("binding-5", "G", binding, State::cliDisabled), "", "CLI disabled", Tone::warning,
         "Default environment"},
        {entry("binding-6", "H", binding, State::missingReference), "", "Unresolved", Tone::warning,
         "Default environment"},
        {entry("binding-7", "I", binding, State::missingEnvironmentValue), "", "Missing for environment", Tone::warning,
         "Default environment"},
        {entry("binding-8", "J", binding, State::metadataUnavailable), "", "Metadata unavailable", Tone::warning,
         "Default environment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.variableName.toStdString());
        // Metadata is marked as unavailable just for the entry in that state, which keeps each
        // preview consistent with its entry.
        const Preview preview{std::nullopt, {c.entry}, {}, c.entry.state != State::metadataUnavailable};
        const Texts::EnvironmentCard card = Texts::environmentCard(preview, 10);
        ASSERT_EQ(card.sections.size(), 1);
        ASSERT_EQ(card.sections[0].entries.size(), 1);
        const Texts::EnvironmentEntryRow& row = card.sections[0].entries[0];
        EXPECT_EQ(row.id, c.entry.id);
        EXPECT_EQ(row.itemLine, c.itemLine);
        EXPECT_EQ(row.stateLabel, c.stateLabel);
        EXPECT_EQ(row.tone, c.tone);
        EXPECT_EQ(row.environments, c.environments);
        // Entries without a detail yield an empty string in the row, so a view can bind to it
        // without checking for absence.
        EXPECT_EQ(row.issueDetail, c.entry.issueDetail.value_or(QString()));
    }
    // When the vault could not be read, one sentence replaces the counts, as no state would be
    // known well enough to count.
    const Preview unavailable{std::nullopt, {entry("binding-0", "A", binding, State::metadataUnavailable)}, {}, false};
    EXPECT_EQ(Texts::environmentCard(unavailable, 10).summaryLine, "Vault metadata unavailable");
}

// Counts are kept by root path and start at 10 for a root not seen before, so neither path has to
// exist or be listed.
TEST_F(WorkspaceCenterTest, EnvironmentPagingIsKeptPerWorkspace)
{
    auto center = make();
    const QString a = QStringLiteral("/work/a"), b = QStringLiteral("/work/b");
    EXPECT_EQ(center->visibleEnvironmentEntryCount(a), 10);
    center->showMoreEnvironmentEntries(a, 25);
    EXPECT_EQ(center->visibleEnvironmentEntryCount(a), 20);
    // A page adds 10 but stops at the total: 20 and 10 would be 30, so 25 is kept.
    center->showMoreEnvironmentEntries(a, 25);
    EXPECT_EQ(center->visibleEnvironmentEntryCount(a), 25);
    EXPECT_EQ(center->visibleEnvironmentEntryCount(b), 10);
    center->showAllEnvironmentEntries(b, 7);
    EXPECT_EQ(center->visibleEnvironmentEntryCount(b), 7);
    // A list that grew after "Show all" offers paging again from the stored count.
    center->showMoreEnvironmentEntries(b, 30);
    // The stored count was 7, so one more page gives 17, not 20: paging adds to what was shown and
    // does not round to full pages.
    EXPECT_EQ(center->visibleEnvironmentEntryCount(b), 17);
    EXPECT_EQ(center->visibleEnvironmentEntryCount(a), 25);
}

// Runs three commands one after another on the same model and root, which also shows that a new
// run starts with an empty console: the second prints nothing, yet its text begins with the advice
// and not with the first run's output.
TEST_F(WorkspaceCenterTest, ConsoleStreamsInOneFlushAndReportsTheExit)
{
    const QString root = project("api", "api", "Workspaces/api");
    auto model = make();
    const struct {
        QString title;
        QStringList arguments;
        int status;
        QString printed;
        QString statusLine;
        QString consoleStart;
    } cases[] = {
        {"View status", {"status"}, 0, "Workspace: api\n", "View status finished.", "Workspace: api\n"},
        {"View status",
         {"status"},
         2,
         "",
         "View status exited with 2. See details for next steps.",
         "View status exited with 2 and did not print details.\nRun `kestrow workspace status` in Terminal"},
        {"Delete workspace", {"reset", "--dry-run"}, 0, "ok", "Delete workspace finished.", "ok"},
    };
    for (const auto& c : cases) {
        // Leaves just the run of this round in the list, so index 0 is always the current one.
        runs.clear();
        model->runWorkspaceCommand(c.title, root, c.arguments);
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs[0]->arguments, c.arguments);
        EXPECT_EQ(model->statusMessage(), "Running " + c.title + ".");
        if (!c.printed.isEmpty()) {
            // Sent in two pieces to show that they land together in one flush. For "ok" the first
            // piece is the whole text and the second is empty.
            runs[0]->output(c.printed.left(3));
            runs[0]->output(c.printed.mid(3));
            EXPECT_EQ(model->consoleOutput(root), "") << "appended only after the flush delay";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model->consoleOutput(root).isEmpty(); }, 5000));
            EXPECT_EQ(model->consoleOutput(root), c.printed);
        }
        // The process is marked as ended before the exit arrives, in the order a real one would
        // follow.
        runs[0]->running = false;
        runs[0]->exit(c.status);
        EXPECT_EQ(model->statusMessage(), c.statusLine);
        EXPECT_TRUE(model->consoleOutput(root).startsWith(c.consoleStart)) << model->consoleOutput(root).toStdString();
        EXPECT_FALSE(model->isWorkspaceCommandRunning(root));
    }
    // The workspace stays listed: only "reset --yes" under the delete title removes it.
    model->clearConsole(root);
    EXPECT_EQ(model->consoleOutput(root), "");
}

// Output and exits are tied to the run that made them and not just to the root, so a late callback
// from the replaced run must not reach the console of the new one.
TEST_F(WorkspaceCenterTest, ASecondRunEndsTheFirstAndItsLateOutputIsDropped)
{
    const QString root = project("api", "api", "Workspaces/api");
    auto model = make();
    model->runWorkspaceCommand("View status", root, {"status"});
    model->runWorkspaceCommand("View status", root, {"status"});
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0]->terminations, 1);
    runs[0]->output("stale");
    // The exit of the replaced run must not count as the end of the second, which is still
    // reported as running further down.
    runs[0]->exit(143);
    runs[1]->output("fresh");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->consoleOutput(root).isEmpty(); }, 5000));
    EXPECT_EQ(model->consoleOutput(root), "fresh");
    EXPECT_TRUE(model->isWorkspaceCommandRunning(root));

    // Stop, and the real exit status still arrives for the same run.
    model->stopConsole(root);
    // Only a request to stop has been made so far. The message says so at once, and the exit that
    // follows replaces it with the real status.
    EXPECT_EQ(runs[1]->terminations, 1);
    EXPECT_EQ(model->statusMessage(), "Stopped workspace command.");
    runs[1]->exit(143);
    EXPECT_EQ(model->statusMessage(), "View status exited with 143. See details for next steps.");
}

// A password prompt is recognised by the terminal's echo being off, not by the text of the prompt.
TEST_F(WorkspaceCenterTest, RepliesAreSentTrimmedAndMaskedWhileEchoIsOff)
{
    const QString root = project("api", "api", "Workspaces/api");
    auto model = make();
    model->runWorkspaceCommand("View status", root, {"status"});
    ASSERT_EQ(runs.size(), 1);
    runs[0]->echo = false;
    runs[0]->output("Password: ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->consoleOutput(root).isEmpty(); }, 5000));
    // The console's fields are read from the rows, and a model that has not refreshed has no row
    // for this root.
    refreshAndWait(*model);
    // Looks the row up afresh on each call, so it reflects the latest console state. It gives an
    // empty map when the root is not listed, and the masked check just below would then fail.
    const auto consoleOf = [&] {
        for (const QVariant& row : model->rows()) {
            if (row.toMap().value("rootPath") == root)
                return row.toMap().value("console").toMap();
        }
        return QVariantMap();
    };
    EXPECT_TRUE(consoleOf().value("masked").toBool());
    model->setConsoleInput(root, "  s3cret \n");
    model->sendConsoleInput(root);
    // The first send has cleared the field, so this one sends an empty line. That is wanted: a
    // bare Enter is a valid reply to a prompt.
    model->sendConsoleInput(root);
    EXPECT_EQ(runs[0]->lines, (QStringList{"s3cret", ""}));
    EXPECT_EQ(consoleOf().value("input").toString(), "");
    runs[0]->echo = true;
    // The echo flag is turned on before this output arrives. Once the text has been appended, the
    // console has picked up the new state and no longer masks the field.
    runs[0]->output("ok\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->consoleOutput(root).endsWith("ok\n"); }, 5000));
    EXPECT_FALSE(consoleOf().value("masked").toBool());
}

// The start throws, so there is no process and no exit to wait for. The model has to turn the
// error into console text within the call and leave the root as not running.
TEST_F(WorkspaceCenterTest, ACommandThatCannotStartLeavesItsAdvice)
{
    const QString root = project("api", "api", "Workspaces/api");
    auto model = make();
    startFails = true;
    model->runWorkspaceCommand("View status", root, {"status"});
    EXPECT_EQ(model->statusMessage(), "Failed to start workspace command. See details for next steps.");
    EXPECT_EQ(model->consoleOutput(root),
              "Failed to start workspace command: kestrow was not found\n"
              "Run `kestrow workspace status` in Terminal to see whether the workspace command can start.\n"
              "If the CLI is missing or cannot launch, open Settings > Setup / Repair.");
    EXPECT_FALSE(model->isWorkspaceCommandRunning(root));
}

// Takes a deletion through a failed and then a successful reset, to show that the workspace and
// its pin go only with exit code 0.
TEST_F(WorkspaceCenterTest, DeleteSaysWhatResetDoesAndRemovesOnlyAfterItsSuccess)
{
    const QString root = project("api", "api", "Workspaces/api");
    defaults->setValue(WorkspaceKnownRoots::kPinnedRootsKey, QString("[\"" + root + "\"]"));
    auto model = make();
    refreshAndWait(*model);
    ASSERT_EQ(model->displayedWorkspaceSummaries().size(), 1);
    dryRunOutput = "Env files:\n  .env: restore unavailable (no Kestrow backup)\n";
    model->requestDeletion(root);
    ASSERT_TRUE(model->deleteDialogOpen());
    EXPECT_EQ(captured, (QList<QStringList>{{"reset", "--dry-run"}}));
    EXPECT_EQ(model->deleteDialogMessage(), "Remove the Kestrow workspace metadata and agent rules of api and restore "
                                            "its env files from Kestrow backups where they exist. Vault items stay.");
    // The dry run's line about an unavailable restore is what fills the warning, so the user
    // learns before confirming that .env has no backup.
    EXPECT_FALSE(model->deleteRestoreWarning().toMap().isEmpty());

    model->confirmWorkspaceDeletion();
    EXPECT_FALSE(model->deleteDialogOpen());
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0]->arguments, (QStringList{"reset", "--yes"}));
    runs[0]->running = false;
    // A non-zero exit after a confirmed deletion. The dialog is closed already, but the summary
    // has to stay so that the deletion can be tried again.
    runs[0]->exit(3);
    EXPECT_EQ(model->displayedWorkspaceSummaries().size(), 1) << "a failed reset keeps the workspace";

    // Goes through the dialog a second time, since the first confirmation closed it and was used
    // up.
    model->requestDeletion(root);
    model->confirmWorkspaceDeletion();
    ASSERT_EQ(runs.size(), 2);
    runs[1]->running = false;
    runs[1]->exit(0);
    EXPECT_EQ(model->statusMessage(), "Deleted workspace.");
    // Checked without a refresh: the model drops the row and its pin when the exit arrives, and
    // does not wait for the next scan of the folders.
    EXPECT_TRUE(model->displayedWorkspaceSummaries().isEmpty());
    EXPECT_EQ(defaults->stringValue(WorkspaceKnownRoots::kPinnedRootsKey), "[]");
}

// Two commands on one root must not overlap, as the second could change files the first is still
// using. The callback therefore waits for the earlier process to end, not just for the request to
// stop it.
TEST_F(WorkspaceCenterTest, AResetWaitsForTheConsoleProcessToEnd)
{
    const QString root = project("api", "api", "Workspaces/api");
    auto model = make();
    refreshAndWait(*model);
    model->runWorkspaceCommand("View status", root, {"status"});
    ASSERT_EQ(runs.size(), 1);
    bool started = false;
    model->afterConsoleEnds(root, [&] { started = true; });
    EXPECT_EQ(runs[0]->terminations, 1);
    EXPECT_FALSE(started) << "the earlier process is still running";
    // No exit callback is sent here, so the model has to find out from isRunning() by itself that
    // the process is gone.
    runs[0]->running = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 4000));
}

// The config holds keys the app does not manage, "custom" and the guard's "note". Rewriting
// autoTabs has to keep both, or turning a switch would lose a project's own settings.
TEST_F(WorkspaceCenterTest, AutoGuardRewritesOnlyItsKey)
{
    const QString root = QDir(dir.path()).filePath("web");
    writeAll(root + "/.kestrow/workspace.json",
             R"({"schemaVersion":1,"workspace":{"name":"web","kestrowFolder":"Workspaces/web"},)"
             R"("managedEnvFiles":[".env"],"custom":{"keep":"me/too"},"guard":{"autoTabs":true,"note":1}})");
    writeAll(root + "/.env", "A=1\n");
    const QString canonical = QFileInfo(root).canonicalFilePath();
    auto model = make();
    model->saveWorkspaceGuardAutoTabs(canonical, false);
    EXPECT_EQ(model->statusMessage(), "Auto-guard new tabs disabled for web.");
    // The writer's own layout: keys sorted, two-space indent, "/" as written.
    EXPECT_EQ(readAll(root + "/.kestrow/workspace.json"), "{\n"
                                                          "  \"custom\" : {\n"
                                                          "    \"keep\" : \"me/too\"\n"
                                                          "  },\n"
                                                          "  \"guard\" : {\n"
                                                          "    \"autoTabs\" : false,\n"
                                                          "    \"note\" : 1\n"
                                                          "  },\n"
                                                          "  \"managedEnvFiles\" : [\n"
                                                          "    \".env\"\n"
                                                          "  ],\n"
                                                          "  \"schemaVersion\" : 1,\n"
                                                          "  \"workspace\" : {\n"
                                                          "    \"kestrowFolder\" : \"Workspaces/web\",\n"
                                                          "    \"name\" : \"web\"\n"
                                                          "  }\n"
                                                          "}\n");
    // A file that is not JSON is left alone and the failure shown.
    writeAll(root + "/.kestrow/workspace.json", "{not json");
    model->saveWorkspaceGuardAutoTabs(canonical, true);
    // Only the first line is checked, since the rest depends on the parser's message. That the
    // file stays as it was matters more: an unreadable config is still the user's to repair.
    EXPECT_TRUE(model->loadError().startsWith("Could not save Auto-guard new tabs for web.\n"))
        << model->loadError().toStdString();
    EXPECT_EQ(readAll(root + "/.kestrow/workspace.json"), "{not json");
}

// Checks the status text and the stored choice together. An empty name stands for the default
// environment and is stored as no selection, so reading it back gives nullopt and not an empty
// string.
TEST_F(WorkspaceCenterTest, EnvironmentSwitchIsStoredAndReported)
{
    const QString root = project("api", "api", "Workspaces/api");
    auto model = make();
    model->activateEnvironment(root, "staging");
    EXPECT_EQ(model->statusMessage(), "Environment staging activated.");
    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(selectionPath, root), QString("staging"));
    model->activateEnvironment(root, "");
    EXPECT_EQ(model->statusMessage(), "Using the Default environment.");
    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(selectionPath, root), std::nullopt);
    // The selection file now has a schema version that is not accepted. The switch has to report a
    // failure instead of claiming that prod is active.
    writeAll(selectionPath, "{\"schemaVersion\": 9}");
    model->activateEnvironment(root, "prod");
    EXPECT_TRUE(model->statusMessage().startsWith("Could not change workspace environment: "))
        << model->statusMessage().toStdString();
}

// Lists roots from two sources, the remembered projects and the working directories of active
// grants, and puts the pinned one first.
TEST_F(WorkspaceCenterTest, OrderAndAgentRootsFromActiveGrantsOnly)
{
    const QString a = project("a", "Alpha", "Workspaces/a");
    const QString b = project("b", "Beta", "Workspaces/b");
    // From here on projects are written without being remembered, so Live and Old can only be
    // found through a grant.
    remembered = false;
    const QString agentLive = project("live", "Live", "Workspaces/live");
    const QString agentOld = project("old", "Old", "Workspaces/old");
    defaults->setValue(WorkspaceKnownRoots::kPinnedRootsKey, QString("[\"" + b + "\"]"));
    const auto grant = [](const QString& where, int hours) {
        AgentJITGrant g;
        g.id = QUuid::createUuid();
        g.agentName = "claude";
        g.callerFingerprint.workingDirectory = where;
        g.createdAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
        // Both grants start at 10:00 and the clock stands at 12:00. Four hours run to 14:00, so
        // Live is listed; one hour ended at 11:00, so Old is not.
        g.expiresAt = g.createdAt.addSecs(hours * 3600);
        return g;
    };
    auto model = make({grant(agentLive, 4), grant(agentOld, 1)});
    refreshAndWait(*model);
    QStringList names;
    for (const WorkspaceCenterSummary& s : model->displayedWorkspaceSummaries())
        names.append(s.name);
    EXPECT_EQ(names, (QStringList{"Beta", "Alpha", "Live"}));
    // The agent's directory is listed, never remembered.
    EXPECT_FALSE(WorkspaceKnownRoots::load(*defaults, nullptr).contains(agentLive));

    // Pinning is the user's own choice, and it is what turns an agent's directory into a known
    // root.
    model->toggleWorkspacePin(agentLive);
    EXPECT_EQ(model->statusMessage(), "Pinned workspace.");
    refreshAndWait(*model);
    EXPECT_TRUE(WorkspaceKnownRoots::load(*defaults, nullptr).contains(agentLive));
    model->toggleWorkspacePin(agentLive);
    EXPECT_EQ(model->statusMessage(), "Unpinned workspace.");
}

// Tries one folder whose name does not match, one whose config names another vault folder, and one
// that fits.
TEST_F(WorkspaceCenterTest, LinkingChecksTheFolderAgainstTheSyncedWorkspace)
{
    const QString billing = QDir(dir.path()).filePath("billing");
    QDir().mkpath(billing);
    // Its folder is called other, which does not match payments either. The error still speaks of
    // the existing link, so that check takes precedence over the name.
    const QString configured = project("other", "other", "Workspaces/billing");
    auto model = make();
    const struct {
        QString path, error, status;
    } cases[] = {
        {billing,
         "Selected folder billing does not match imported workspace payments. Choose the local project folder named "
         "payments.",
         "Choose the matching local project folder for payments."},
        {configured, "Selected folder is already linked to Workspaces/billing, not Workspaces/payments.",
         "Choose the local project for payments."},
    };
    for (const auto& c : cases) {
        model->linkWorkspaceFolder("Workspaces/payments", c.path);
        EXPECT_EQ(model->statusMessage(), c.status);
    }
    QString synced;
    // Connected after the two refused folders, so `synced` shows what the accepted one asks for.
    QObject::connect(model.get(), &WorkspaceCenterViewModel::workspaceSyncRequested,
                     [&](const QString& root, const QString& folder) { synced = root + "|" + folder; });
    // Spelled with a capital P against the vault's payments: the names are compared without regard
    // to case, and the folder's own spelling is kept in the path.
    const QString payments = QDir(dir.path()).filePath("Payments");
    QDir().mkpath(payments);
    model->linkWorkspaceFolder("Workspaces/payments", payments);
    EXPECT_EQ(synced, payments + "|Workspaces/payments");
    EXPECT_EQ(model->selectedFolderPath(), payments);
}

// The defaults are changed first and the launches follow, so the recorded requests show whether a
// launch picks up the new choices instead of the ones the model started with.
TEST_F(WorkspaceCenterTest, DefaultsAndLaunches)
{
    const QString root = project("api", "api", "Workspaces/api");
    auto model = make();
    refreshAndWait(*model);
    EXPECT_EQ(model->defaultsAccessibleValue(), "Default terminal Auto, default agent tool Claude Code");
    model->setDefaultTerminal("kitty");
    EXPECT_EQ(model->statusMessage(), "Default terminal: kitty.");
    EXPECT_EQ(defaults->stringValue("workspacePreferredTerminal"), "kitty");
    model->setDefaultAgentTool("vsCode");
    EXPECT_EQ(model->statusMessage(), "Default agent tool: VS Code.");

    model->launchDefaultTerminal(root);
    model->launchDefaultAgentTool(root);
    EXPECT_EQ(model->statusMessage(), "Opened. Selected environment: Default environment.");
    model->copyLaunchCommand(root, "codex");
    using Kind = WorkspaceCenterViewModel::LaunchRequest::Kind;
    // A workspace guards new terminals unless its file turns that off.
    EXPECT_EQ(launches, (QList<WorkspaceCenterViewModel::LaunchRequest>{
                            {Kind::terminal, root, "kitty", "", true},
                            {Kind::agentTool, root, "kitty", "vsCode", false},
                            {Kind::copyAgentToolCommand, root, "kitty", "codex", false},
                        }));
    EXPECT_EQ(model->statusMessage(), "Opened.") << "a copied command carries no environment sentence";
}

// Each action tells exactly the properties it moves; one that moves nothing tells nothing, and a
// refresh that finds nothing new redraws no row.
TEST_F(WorkspaceCenterTest, EachActionTellsOnlyThePropertiesItMoves)
{
    const QString root = project("api", "api", "Workspaces/api");
    writeAll(root + "/.env", "DB=kestrow://password/db/password\n");
    defaults->setValue(WorkspaceKnownRoots::kPinnedRootsKey, QString("[\"" + root + "\"]"));
    auto model = make();
    refreshAndWait(*model);
    ASSERT_EQ(model->displayedWorkspaceSummaries().size(), 1);
    dryRunOutput = "Env files:\n  .env: restore unavailable (no Kestrow backup)\n";
    // The refresh above has already filled the rows, so later redraws are counted from this number
    // and not from zero.
    const int redrawn = model->rowList().changedRowCount();

    // The cases run in order on one model, and each starts from what the last one left. Choosing a
    // terminal also reports defaultsMenuOpen because an earlier case opened that menu and the
    // choice closes it; choosing an agent tool afterwards does not. Moving a case changes the
    // lists of those after it.
    const struct {
        const char* action;
        std::function<void()> run;
        QStringList told;
    } cases[] = {
        {"a refresh that finds nothing new", [&] { refreshAndWait(*model); }, {"refreshing"}},
        {"open the defaults menu", [&] { model->setDefaultsMenuOpen(true); }, {"defaultsMenuOpen"}},
        {"open it again", [&] { model->setDefaultsMenuOpen(true); }, {}},
        {"expand the terminal options", [&] { model->setTerminalOptionsExpanded(true); }, {"terminalOptionsExpanded"}},
        {"expand the agent tools", [&] { model->setAgentToolsExpanded(true); }, {"agentToolsExpanded"}},
        {"choose a default terminal",
         [&] { model->setDefaultTerminal("kitty"); },
         {"defaultTerminalChoices", "defaultsAccessibleValue", "defaultsMenuOpen", "openMenuAccessibleValue",
          "statusMessage"}},
        {"choose the same terminal again", [&] { model->setDefaultTerminal("kitty"); }, {}},
        {"choose a default agent tool",
         [&] { model->setDefaultAgentTool("vsCode"); },
         {"agentToolChoices", "defaultAgentToolTitle", "defaultsAccessibleValue", "openMenuAccessibleValue",
          "statusMessage"}},
        // Opening a launch menu starts it with its groups folded.
        {"open a row's launch menu",
         [&] { model->presentOpenMenu(root); },
         {"agentToolsExpanded", "rows", "terminalOptionsExpanded"}},
        {"launch from it", [&] { model->launchDefaultTerminal(root); }, {"rows", "statusMessage"}},
        {"expand the row", [&] { model->toggleExpansion(root); }, {"rows"}},
        {"close a menu that is not open", [&] { model->dismissMoreMenu(root); }, {}},
        {"ask to delete",
         [&] { model->requestDeletion(root); },
         {"deleteDialogMessage", "deleteDialogOpen", "deletePreviewLoading", "deleteRestoreWarning"}},
        {"cancel the deletion",
         [&] { model->cancelDeletion(); },
         {"deleteDialogMessage", "deleteDialogOpen", "deleteRestoreWarning"}},
        {"cancel it again", [&] { model->cancelDeletion(); }, {}},
        {"share the bundle", [&] { model->shareWorkspaceBundle(root); }, {"shareSheet", "statusMessage"}},
    };
    // Compared as joined strings, so a property that is missing, extra or out of order fails the
    // case, and the message shows both lists.
    for (const auto& c : cases)
        EXPECT_EQ(testing::notifiedProperties(model.get(), c.run).join(", ").toStdString(),
                  c.told.join(", ").toStdString())
            << c.action;
    EXPECT_EQ(model->rowList().changedRowCount(), redrawn + 3) << "only the menu, launch and expansion redraw the row";
}

// Sharing has three outcomes here: refused before the vault is touched, prepared, and failed while
// the secrets are exported.
TEST_F(WorkspaceCenterTest, ABundleIsOnlyOfferedSealedAndNeverForABrokenConfig)
{
    const QString root = project("api", "api", "Workspaces/api");
    writeAll(root + "/.env", "DB=kestrow://password/db/password\n");
    const QString broken = QDir(dir.path()).filePath("broken");
    writeAll(broken + "/.kestrow/workspace.json", "{not json");
    // Remembered by hand, since project() would write a valid config. Without this the refresh
    // would have no reason to list the folder.
    WorkspaceKnownRoots::remember(QFileInfo(broken).canonicalFilePath(), *defaults, nullptr);
    auto model = make();
    refreshAndWait(*model);

    model->shareWorkspaceBundle(QFileInfo(broken).canonicalFilePath());
    EXPECT_EQ(model->shareError(), "Fix workspace config before sharing.");
    // The config is checked before the export, so no secrets leave the vault for a bundle that
    // cannot be made.
    EXPECT_TRUE(exported.isEmpty());
    model->clearShareError();

    model->shareWorkspaceBundle(root);
    // Exactly one export, and for the folder the project is linked to: the refused attempt before
    // it left nothing behind.
    EXPECT_EQ(exported, QStringList{"Workspaces/api"});
    ASSERT_NE(model->shareSheet(), nullptr);
    // The sheet itself carries the demand for encryption, so whatever shows it cannot take the
    // bundle for a plain file.
    EXPECT_TRUE(model->shareSheet()->property("requiresEncryption").toBool());
    EXPECT_TRUE(model->shareSheet()->property("fileName").toString().startsWith("kestrow-workspace-api-secrets-"));
    EXPECT_EQ(model->statusMessage(),
              "Prepared encrypted workspace bundle for api. Contains the folder's secrets, encrypted.");

    // Hidden (the window locked), the sheet is wiped and goes.
    model->setActive(true);
    model->setActive(false);
    // The sheet is not gone the moment the section is hidden, so the test lets the event loop run
    // until the model gives it up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->shareSheet() == nullptr; }, 5000));

    // Read at the next export, so the same model that has just prepared a bundle now fails. The
    // error text names the action first, then the keyring's own message, then the advice.
    exportFails = true;
    model->shareWorkspaceBundle(root);
    EXPECT_EQ(model->shareError(),
              "Could not prepare the encrypted workspace bundle for api.\n"
              "The keyring is locked.\n"
              "Open Kestrow and make sure the Workspaces/api workspace folder and its secrets are "
              "available, then retry Share Workspace Bundle.\n"
              "If the keyring asks to be unlocked, unlock Kestrow and allow access before retrying.");
}

} // namespace
} // namespace kestrow
