// The tool's workspace commands over real project directories, run as the installed tool runs.
#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceGuardLine.h"
#include "workspace/WorkspaceResetPreviewSummary.h"
#include "workspace/WorkspaceSetupPlanPayload.h"
#include "workspace/WorkspaceSetupSelectionPayload.h"
#include "workspace/WorkspaceSyncPlanPayload.h"

#include "testing/TempHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The fixture's secrets: none may appear in anything the tool prints.
const QByteArray kSecrets[] = {"hunter2", "sk_live_", "9f8e7d6c"};

const QByteArray kPaymentsEnv = "# payments service\n"
                                "DATABASE_URL=postgres://app:hunter2@db.internal/payments\n"
                                "STRIPE_SECRET_KEY=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n"
                                "PORT=8080\n"
                                "REDIS_URL=kestrow://password/redis/password?folder=Workspaces%2Fpayments\n";
const QByteArray kWebEnv = "SESSION_SECRET=9f8e7d6c5b4a39281706f5e4d3c2b1a0\n"
                           "NEXT_PUBLIC_API=https://api.example.test\n";

QString hex12(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(12));
}

QString envId(const QString& path, const QByteArray& bytes)
{
    return "env-" + hex12(path.toUtf8() + '\0' + bytes);
}

QString secretId(const QString& path, const QString& key, int line, const QByteArray& bytes)
{
    return "sec-" + hex12(path.toUtf8() + '\0' + key.toUtf8() + '\0' + QByteArray::number(line) + '\0' +
                          QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

class CliWorkspaceTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        project = QDir(home.path()).canonicalPath() + "/src/payments";
        writeFile(project + "/.env", kPaymentsEnv);
        writeFile(project + "/apps/web/.env.production", kWebEnv);
        writeFile(project + "/CLAUDE.md", "# Payments\n");
        writeFile(project + "/node_modules/pkg/.env", "NPM_TOKEN=npm_abcdefghijklmnopqrstuvwxyz\n");
        runtime = home.path() + "/runtime";
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
    }

    ToolRun run(const QStringList& arguments, const QString& directory) const
    {
        QProcess process;
        QProcessEnvironment env = home.environment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(directory);
        process.start(QStringLiteral(KESTROW_CLI_PATH), arguments);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60'000));
        ToolRun result{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
        for (const QByteArray& secret : kSecrets) {
            EXPECT_FALSE(result.out.contains(secret)) << arguments.join(' ').toStdString();
            EXPECT_FALSE(result.err.contains(secret)) << arguments.join(' ').toStdString();
        }
        return result;
    }

    // A configured workspace, as an applied init leaves it.
    void configure(const QByteArray& extra = {})
    {
        writeFile(project + "/.kestrow/workspace.json",
                  R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},)"
                  R"("managedEnvFiles":[".env","apps/web/.env.production"],"custom":{"kept":"yes"})" +
                      extra + "}",
                  0640);
    }

    QString project;
    QString runtime;
};

TEST_F(CliWorkspaceTest, TheWorkedExamplesPlanIsPinnedAndReadByTheStrictDecoder)
{
    const ToolRun plan =
        run({"workspace", "init", "--plan-json", "--local-preview", "--agent", "claude-code"}, project);
    ASSERT_EQ(plan.status, 0) << plan.err.constData();
    const QString expected =
        QString::fromUtf8(R"json({
  "agentRules": [
    {"id": "claude-code", "label": "Claude Code", "selected": true, "selectedByDefault": true, "state": "present, no Kestrow block", "targetPath": "CLAUDE.md"},
    {"id": "codex", "label": "Codex", "selected": false, "selectedByDefault": false, "state": "not present", "targetPath": "AGENTS.md"},
    {"id": "copilot", "label": "GitHub Copilot", "selected": false, "selectedByDefault": false, "state": "not present", "targetPath": "AGENTS.md"},
    {"id": "cursor", "label": "Cursor", "selected": false, "selectedByDefault": false, "state": "not present", "targetPath": ".cursor/rules/kestrow.mdc"},
    {"id": "windsurf", "label": "Windsurf", "selected": false, "selectedByDefault": false, "state": "not present", "targetPath": ".windsurf/rules/kestrow.md"}
  ],
  "envFiles": [
    {"id": "ENV_ROOT", "kestrowReferenceCount": 1, "relativePath": ".env", "selected": true, "selectedByDefault": true,
     "reviewItems": [
       {"id": "SEC_DB", "key": "DATABASE_URL", "itemName": "DATABASE_URL", "lineNumber": 2, "type": "password",
        "confidence": "high", "selected": true, "selectedByDefault": true, "action": "create", "hasConflict": false,
        "storePath": "Workspaces/payments/DATABASE_URL",
        "replacementLine": "DATABASE_URL=kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments"},
       {"id": "SEC_STRIPE", "key": "STRIPE_SECRET_KEY", "itemName": "STRIPE_SECRET_KEY", "lineNumber": 3, "type": "api-key",
        "confidence": "high", "selected": true, "selectedByDefault": true, "action": "create", "hasConflict": false,
        "storePath": "Workspaces/payments/STRIPE_SECRET_KEY",
        "replacementLine": "STRIPE_SECRET_KEY=kestrow://api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Fpayments"}
     ]},
    {"id": "ENV_WEB", "kestrowReferenceCount": 0, "relativePath": "apps/web/.env.production", "selected": true,
     "selectedByDefault": true, "suggestedEnvironment": "production", "environmentSuggestionConfirmed": false,
     "reviewItems": [
       {"id": "SEC_SESSION", "key": "SESSION_SECRET", "itemName": "SESSION_SECRET (production)", "lineNumber": 1,
        "type": "password", "confidence": "medium", "selected": true, "selectedByDefault": true, "action": "create",
        "hasConflict": false, "storePath": "Workspaces/payments/SESSION_SECRET (production)",
        "replacementLine": "SESSION_SECRET=kestrow://password/SESSION_SECRET%20%28production%29/password?folder=Workspaces%2Fpayments",
        "environments": []}
     ]}
  ],
  "missingReferences": [],
  "mode": "init",
  "removedEnvFiles": [],
  "schemaVersion": 1,
  "unverifiedReferences": [
    {"displayLine": ".env line 5: REDIS_URL -> kestrow://password/redis/password?folder=Workspaces%2Fpayments",
     "folderPath": "Workspaces/payments", "item": "redis", "itemType": "password", "relativePath": ".env"}
  ],
  "workspace": {"kestrowFolder": "Workspaces/payments", "name": "payments", "root": "ROOT"}
})json")
            .replace("ENV_ROOT", envId(".env", kPaymentsEnv))
            .replace("ENV_WEB", envId("apps/web/.env.production", kWebEnv))
            .replace("SEC_DB", secretId(".env", "DATABASE_URL", 2, kPaymentsEnv))
            .replace("SEC_STRIPE", secretId(".env", "STRIPE_SECRET_KEY", 3, kPaymentsEnv))
            .replace("SEC_SESSION", secretId("apps/web/.env.production", "SESSION_SECRET", 1, kWebEnv))
            .replace("ROOT", project);
    EXPECT_EQ(QJsonDocument::fromJson(plan.out), QJsonDocument::fromJson(expected.toUtf8())) << plan.out.constData();
    const WorkspaceSetupPlanPayload decoded = WorkspaceSetupPlanPayload::decode(plan.out);
    EXPECT_EQ(decoded.selectedSecretCount(), 3);
    EXPECT_TRUE(plan.err.contains("1 kestrow:// reference was not checked"));
    // The same plan from a subdirectory of a configured workspace in update mode keeps the
    // managed files and proposes the configured rules.
    configure(R"(,"agents":{"rules":["codex"]})");
    const ToolRun update = run({"workspace", "update", "--plan-json", "--local-preview"}, project + "/apps/web");
    ASSERT_EQ(update.status, 0) << update.err.constData();
    const WorkspaceSetupPlanPayload updated = WorkspaceSetupPlanPayload::decode(update.out);
    EXPECT_EQ(updated.mode, WorkspaceSetupWizardMode::update);
    EXPECT_EQ(updated.envFiles.size(), 2);
    EXPECT_TRUE(updated.agentRules[1].selectedByDefault); // codex
    EXPECT_FALSE(updated.agentRules[0].selectedByDefault);
}

TEST_F(CliWorkspaceTest, AnApplyIsCheckedAgainstAFreshPlanAndItsFile)
{
    const ToolRun plan = run({"workspace", "init", "--plan-json", "--local-preview"}, project);
    ASSERT_EQ(plan.status, 0);
    const QByteArray selection = WorkspaceSetupSelectionPayload::fromPlan(WorkspaceSetupPlanPayload::decode(plan.out),
                                                                          WorkspaceSetupWizardMode::initWorkspace)
                                     .encode();
    const QString file = runtime + "/kestrow-workspace-selection-1.json";

    writeFile(file, selection, 0620);
    ToolRun refused = run({"workspace", "init", "--apply-json", file}, project);
    EXPECT_EQ(refused.status, 4);
    EXPECT_TRUE(refused.err.contains("nobody else can write"));

    writeFile(file, selection, 0600);
    ToolRun wrongMode = run({"workspace", "update", "--apply-json", file}, project);
    EXPECT_EQ(wrongMode.status, 2);
    EXPECT_TRUE(wrongMode.err.contains("The selection is for workspace init, not update"));

    // A line edited after the preview makes the rows stale.
    writeFile(project + "/.env", kPaymentsEnv + "NEW_TOKEN=abc\n");
    ToolRun stale = run({"workspace", "init", "--apply-json", file}, project);
    EXPECT_EQ(stale.status, 1);
    EXPECT_TRUE(stale.err.contains(".env changed since the preview; refresh the preview")) << stale.err.constData();
    EXPECT_EQ(readFile(project + "/.env"), kPaymentsEnv + "NEW_TOKEN=abc\n");
    EXPECT_FALSE(QFile::exists(project + "/.kestrow/workspace.json"));

    ToolRun usage = run({"workspace", "init", "--local-preview"}, project);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(run({"workspace", "init", "--plan-json", "--agent", "vim"}, project).status, 2);
    // Never a root at or above the home directory.
    EXPECT_EQ(run({"workspace", "init", "--plan-json"}, home.path()).status, 2);
}

// An apply that stores nothing needs no bridge: the configuration and the rule files are written,
// and a rule directory that is a link out of the project is never written through.
TEST_F(CliWorkspaceTest, AnApplyWithoutSecretsWritesTheConfigurationAndRulesInsideTheRootOnly)
{
    const QString outside = home.path() + "/outside";
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, project + "/.cursor"));
    const ToolRun plan = run({"workspace", "init", "--plan-json", "--local-preview"}, project);
    ASSERT_EQ(plan.status, 0);
    WorkspaceSetupPlanPayload reviewed = WorkspaceSetupPlanPayload::decode(plan.out);
    for (WorkspaceSetupEnvFile& file : reviewed.envFiles)
        file.selected = false;
    for (WorkspaceSetupAgentRule& rule : reviewed.agentRules)
        rule.selected = rule.id == "claude-code" || rule.id == "cursor";
    const QString file = runtime + "/kestrow-workspace-selection-2.json";
    writeFile(file,
              WorkspaceSetupSelectionPayload::fromPlan(reviewed, WorkspaceSetupWizardMode::initWorkspace).encode(),
              0600);
    const ToolRun applied = run({"workspace", "init", "--apply-json", file}, project);
    ASSERT_EQ(applied.status, 0) << applied.err.constData();
    EXPECT_EQ(applied.out, "Stored 0 secrets in Workspaces/payments.\nAdded Kestrow's agent rules to CLAUDE.md.\nWrote "
                           ".kestrow/workspace.json.\n");
    EXPECT_FALSE(QFile::exists(outside + "/rules/kestrow.mdc"));
    EXPECT_TRUE(readFile(project + "/CLAUDE.md").startsWith("# Payments\n\n<!-- >>> Kestrow agent rules >>> -->\n"));
    EXPECT_EQ(readFile(project + "/.env"), kPaymentsEnv);
    const WorkspaceConfigFile config = WorkspaceConfigFile::decode(readFile(project + "/.kestrow/workspace.json"));
    EXPECT_EQ(config.managedEnvFiles, QStringList());
    EXPECT_EQ(config.rules(), (QStringList{"claude-code", "cursor"}));
    EXPECT_EQ(config.guardAutoTabs, true);
    EXPECT_EQ(config.name, "payments");
    const ToolRun status = run({"workspace", "status"}, project);
    EXPECT_TRUE(status.out.contains("Agent rules: Claude Code installed, Cursor missing\n")) << status.out.constData();
}

TEST_F(CliWorkspaceTest, StatusBindingsAndTheEnvironmentStore)
{
    ToolRun none = run({"workspace", "status"}, home.path() + "/src");
    EXPECT_EQ(none.status, 6);
    EXPECT_TRUE(none.err.contains("No Kestrow workspace found in")) << none.err.constData();

    configure();
    writeFile(project + "/.env",
              "DATABASE_URL=kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments\n");
    ToolRun added = run({"workspace", "env", "add", "API_TOKEN", "kestrow://api-key/tok/key"}, project + "/apps");
    EXPECT_EQ(added.status, 0) << added.err.constData();
    EXPECT_EQ(added.out, "Bound API_TOKEN to kestrow://api-key/tok/key.\n");
    EXPECT_EQ(modeOf(project + "/.kestrow/workspace.json"), 0640u);
    EXPECT_EQ(readFile(project + "/.kestrow/workspace.json"), QByteArray(R"({
  "custom" : {
    "kept" : "yes"
  },
  "envBindings" : [
    {
      "name" : "API_TOKEN",
      "reference" : "kestrow://api-key/tok/key"
    }
  ],
  "managedEnvFiles" : [
    ".env",
    "apps/web/.env.production"
  ],
  "schemaVersion" : 1,
  "workspace" : {
    "kestrowFolder" : "Workspaces/payments",
    "name" : "payments"
  }
}
)"));
    EXPECT_EQ(run({"workspace", "env", "add", "$(touch PWNED)", "kestrow://api-key/tok/key"}, project).status, 2);
    EXPECT_EQ(run({"workspace", "env", "add", "X", "kestrow://nothing"}, project).status, 2);
    EXPECT_EQ(run({"workspace", "env", "remove", "MISSING"}, project).status, 6);

    ToolRun used = run({"env", "use", " staging "}, project);
    EXPECT_EQ(used.status, 0) << used.err.constData();
    EXPECT_EQ(used.out, "Environment staging activated for payments.\n");
    EXPECT_EQ(modeOf(home.path() + "/.kestrow"), 0700u);
    EXPECT_EQ(modeOf(home.path() + "/.kestrow/workspace-environments.json"), 0600u);

    ToolRun status = run({"workspace", "status"}, project);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out,
              QString("Workspace: payments\nRoot: %1\nKestrow folder: Workspaces/payments\nEnvironment: staging\n"
                      "Managed env files: .env (1 kestrow ref), apps/web/.env.production (0 kestrow refs)\n"
                      "Env bindings: API_TOKEN\nAgent rules: none\nAuto-guard new tabs: on\n"
                      "Health: Ready - 2 kestrow:// refs\n")
                  .arg(project)
                  .toUtf8());
    ToolRun dryRun = run({"workspace", "run", "--dry-run"}, project);
    EXPECT_EQ(dryRun.out,
              "API_TOKEN  binding  kestrow://api-key/tok/key\n"
              "DATABASE_URL  .env  kestrow://password/DATABASE_URL/password?folder=Workspaces%2Fpayments\n");
    EXPECT_EQ(run({"workspace", "env", "use", "--default"}, project).out,
              "Using the Default environment for payments.\n");
    EXPECT_EQ(run({"workspace", "env", "remove", "API_TOKEN"}, project).out, "Removed API_TOKEN.\n");
    EXPECT_EQ(run({"env", "use", "   "}, project).status, 2);
}

TEST_F(CliWorkspaceTest, ResetPreviewReadsAsItsSectionsAndResetKeepsTheRestOfARuleFile)
{
    configure(R"(,"agents":{"rules":["claude-code"]})");
    writeFile(project + "/.env", "DATABASE_URL=kestrow://password/DATABASE_URL/password\nPORT=8080\n");
    writeFile(project + "/CLAUDE.md", "# Payments\n<!-- >>> Kestrow agent rules >>> -->\nUse kestrow.\n"
                                      "<!-- <<< Kestrow agent rules <<< -->\nMore.\n");
    const ToolRun preview = run({"workspace", "reset", "--dry-run"}, project);
    ASSERT_EQ(preview.status, 0);
    const WorkspaceResetPreviewSummary summary = WorkspaceResetPreviewSummary::parse(QString::fromUtf8(preview.out));
    ASSERT_EQ(summary.sections.size(), 4) << preview.out.constData();
    EXPECT_EQ(summary.sections[0].rows, QStringList{".kestrow/workspace.json"});
    EXPECT_EQ(summary.sections[1].rows, (QStringList{".env", "apps/web/.env.production"}));
    EXPECT_EQ(summary.sections[2].rows, QStringList{"CLAUDE.md: remove the Kestrow block, keep the rest of the file"});
    EXPECT_EQ(summary.sections[3].rows, QStringList{".env: restore unavailable"});
    EXPECT_EQ(summary.sections[3].impact, "cannot restore env files because a backup is missing");
    EXPECT_TRUE(QFile::exists(project + "/.kestrow/workspace.json"));

    EXPECT_EQ(run({"workspace", "reset"}, project).status, 2);
    const ToolRun reset = run({"workspace", "reset", "--yes"}, project);
    ASSERT_EQ(reset.status, 0) << reset.err.constData();
    EXPECT_TRUE(workspaceResetRestoreWarning(QString::fromUtf8(reset.out)).has_value());
    EXPECT_FALSE(QFile::exists(project + "/.kestrow"));
    EXPECT_EQ(readFile(project + "/CLAUDE.md"), "# Payments\nMore.\n");
    EXPECT_EQ(readFile(project + "/.env"), "DATABASE_URL=kestrow://password/DATABASE_URL/password\nPORT=8080\n");
}

TEST_F(CliWorkspaceTest, SyncPlanDecodesAndAStaleRowIsRefused)
{
    configure(R"(,"envBindings":[{"name":"API_TOKEN","reference":"kestrow://api-key/tok/key"}])");
    const ToolRun plan = run({"workspace", "sync", "--plan-json"}, project);
    ASSERT_EQ(plan.status, 0);
    const WorkspaceSyncPlanPayload decoded = WorkspaceSyncPlanPayload::decode(plan.out);
    ASSERT_EQ(decoded.rows.size(), 2); // the binding and .env's REDIS_URL
    EXPECT_EQ(decoded.rows[0].envName, "API_TOKEN");
    EXPECT_EQ(decoded.rows[0].status, WorkspaceSyncStatus::unverified);
    EXPECT_EQ(decoded.rows[1].folderPath, "Workspaces/payments");
    const QString file = runtime + "/kestrow-workspace-sync-selection-1.json";
    writeFile(file, R"({"rows":[{"action":"addToConfig","id":"row-000000000000"}],"schemaVersion":1})", 0600);
    EXPECT_EQ(run({"workspace", "sync", "--apply-json", file}, project).status, 1);
    writeFile(file, R"({"rows":[],"schemaVersion":1})", 0600);
    EXPECT_EQ(run({"workspace", "sync", "--apply-json", file}, project).status, 0);
}

// The guard line a guarded terminal runs, under roots and names built to break out of quoting.
TEST_F(CliWorkspaceTest, TheGuardLineRunsNothingInBashZshAndDash)
{
    const QString hostile = QDir(home.path()).canonicalPath() + "/src/it's $(touch PWNED) `touch PWNED`\nx";
    QDir().mkpath(hostile);
    writeFile(
        hostile + "/.kestrow/workspace.json",
        R"json({"schemaVersion":1,"workspace":{"name":"it's $(touch PWNED)","kestrowFolder":"W/'; touch PWNED; '"},)json"
        R"("managedEnvFiles":[".env"],"envBindings":[{"name":"API_TOKEN","reference":"kestrow://api-key/tok/key"},)"
        R"json({"name":"$(touch PWNED)","reference":"kestrow://password/x/password"}]})json");
    writeFile(hostile + "/.env", "DB_PASSWORD=kestrow://password/db/password\n");
    const std::optional<QString> tool = WorkspaceGuardLine::checkedToolPath(QStringLiteral(KESTROW_CLI_PATH));
    ASSERT_TRUE(tool);
    const QString line = WorkspaceGuardLine::make(*tool, hostile);
    const QString script =
        "API_TOKEN=plain; DB_PASSWORD=plain; export API_TOKEN DB_PASSWORD\n" + line +
        "\nprintf '[%s]\\n' \"$PWD\" \"$KESTROW_WORKSPACE_ROOT\" \"$KESTROW_WORKSPACE_NAME\" "
        "\"$KESTROW_WORKSPACE_FOLDER\" \"${API_TOKEN-unset}\" \"${DB_PASSWORD-unset}\" \"$KESTROW_GUARD_VARS\"\n";
    const QString expected =
        QString("[%1]\n[%1]\n[it's $(touch PWNED)]\n[W/'; touch PWNED; ']\n[unset]\n[unset]\n[API_TOKEN DB_PASSWORD]\n")
            .arg(hostile);
    const QString sandbox = home.path() + "/shell";
    QDir().mkpath(sandbox);
    for (const char* shell : {"/bin/bash", "/usr/bin/zsh", "/usr/bin/dash"}) {
        SCOPED_TRACE(shell);
        QProcess process;
        QProcessEnvironment env = home.environment();
        env.insert("PATH", hostile + ":/usr/bin:/bin"); // a project on PATH never supplies the tool
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(sandbox);
        process.start(QString::fromLatin1(shell), {"-c", script});
        ASSERT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), expected);
        EXPECT_TRUE(process.readAllStandardError().contains("is not a shell variable name"));
        EXPECT_EQ(process.exitCode(), 0);
    }
    for (const QString& place : {sandbox, hostile, home.path(), home.path() + "/src"})
        EXPECT_FALSE(QFile::exists(place + "/PWNED")) << place.toStdString();
    EXPECT_TRUE(line.startsWith("cd '"));
    EXPECT_TRUE(line.contains("'\\''"));
}

// The shell hook guards a tab that enters a workspace guarding new tabs, and clears the markers and
// the guarded variables when it leaves.
TEST_F(CliWorkspaceTest, TheShellHookGuardsOnEntryAndClearsOnLeaving)
{
    configure(R"(,"envBindings":[{"name":"API_TOKEN","reference":"kestrow://api-key/tok/key"}])");
    writeFile(
        home.path() + "/src/unguarded/.kestrow/workspace.json",
        R"({"schemaVersion":1,"workspace":{"name":"u","kestrowFolder":"W/u"},"managedEnvFiles":[],"guard":{"autoTabs":false}})");
    const QString script =
        QString(
            "eval \"$(kestrow init bash)\"\nexport API_TOKEN=plain\n"
            "cd %1/apps; _kestrow_load_hook; echo \"[$KESTROW_WORKSPACE_ROOT][${API_TOKEN-unset}]\"\n"
            "API_TOKEN=again; cd %1; _kestrow_load_hook; echo \"[${API_TOKEN-unset}]\"\n"
            "cd %2/src/unguarded; _kestrow_load_hook; echo \"[${KESTROW_WORKSPACE_ROOT-unset}][${API_TOKEN-unset}]\"\n")
            .arg(project, home.path());
    QProcess process;
    QProcessEnvironment env = home.environment();
    env.insert("PATH", QFileInfo(QStringLiteral(KESTROW_CLI_PATH)).path() + ":/usr/bin:/bin");
    env.remove("PROMPT_COMMAND");
    process.setProcessEnvironment(env);
    process.start("/bin/bash", {"--norc", "--noprofile", "-c", script});
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
              QString("[%1][unset]\n[again]\n[unset][unset]\n").arg(project));
}

TEST_F(CliWorkspaceTest, OnlyACheckedAbsoluteToolIsNamedInTheGuardLine)
{
    EXPECT_FALSE(WorkspaceGuardLine::checkedToolPath("kestrow"));
    EXPECT_FALSE(WorkspaceGuardLine::checkedToolPath(home.path() + "/missing"));
    const QString copy = home.path() + "/bin/kestrow";
    writeFile(copy, readFile(QStringLiteral(KESTROW_CLI_PATH)), 0775);
    EXPECT_FALSE(WorkspaceGuardLine::checkedToolPath(copy));
    ::chmod(QFile::encodeName(copy).constData(), 0644);
    EXPECT_FALSE(WorkspaceGuardLine::checkedToolPath(copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    EXPECT_EQ(WorkspaceGuardLine::checkedToolPath(copy), QFileInfo(copy).canonicalFilePath());
    EXPECT_EQ(WorkspaceGuardLine::make("/opt/k/kestrow", "/src/it's"),
              "cd '/src/it'\\''s' && __kestrow_guard_env=\"$('/opt/k/kestrow' workspace guard --print-env)\" && "
              "eval \"$__kestrow_guard_env\" && unset __kestrow_guard_env");
}

} // namespace
