/*
 * Checks how values in env files are replaced by kestrow references: makePlan works out the new
 * text and a preview that conceals the old values, and apply writes that text to disk. The tests
 * set up a temporary workspace, plan against it and then look at the bytes on disk, since planning
 * must not write and a refused apply must leave the file as it stands. Table rows cover the
 * rewriting, with bash as a second reader of the result. The other tests cover path rules,
 * symlinks, files that change after planning, and bytes that are not UTF-8.
 */
#include "workspace/ClipboardWorkspaceEnvPatch.h"

#include "workspace/WorkspaceItemReference.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrow;
using Plan = ClipboardWorkspaceEnvPatchPlan;
using Code = ClipboardWorkspaceEnvPatchErrorCode;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that can't be opened apart from an empty one, so a comparison with
    // expected bytes fails visibly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// ASSERT_TRUE needs a void function and leaves just this helper on failure; the calling test goes
// on. The bytes are flushed when `file` is destroyed at return, so a caller can read them back at
// once.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

ClipboardSecretImportSavedReference ref(const char* name, const char* uri)
{
    return {name, uri, {}};
}

QSet<QString> namesOf(const QList<ClipboardSecretImportSavedReference>& references)
{
    QSet<QString> names;
    for (const auto& reference : references)
        names.insert(reference.name);
    return names;
}

// What bash makes of the file when it is sourced with every assignment exported: each key's
// value, one "KEY=value" line per key, and the files in the directory afterwards, so a command
// that ran (a canary touch) shows.
QString sourced(const QString& directory, const QStringList& keys)
{
    QStringList printed;
    // For TOKEN this gives printf '%s=%s\n' TOKEN "${TOKEN}". arg() fills both %1 markers and
    // leaves %s alone, which is not a Qt marker.
    for (const QString& key : keys)
        printed.append(QStringLiteral("printf '%s=%s\\n' %1 \"${%1}\"").arg(key));
    QProcess bash;
    // The working directory makes ./.env resolve to the patched file, and a stray `touch pwned`
    // would leave its file where the listing below finds it.
    bash.setWorkingDirectory(directory);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("set -a; . ./.env; ") + printed.join(QStringLiteral("; "))});
    bash.waitForFinished(10'000);
    // Error output is appended so that a complaint from bash breaks the comparison. With nothing
    // else run, the text ends in .env; after a stray touch it would end in .env,pwned.
    return QString::fromUtf8(bash.readAllStandardOutput()) + QString::fromUtf8(bash.readAllStandardError()) +
           QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u',');
}

struct PatchRow {
    const char* name;
    QByteArray before;
    QList<ClipboardSecretImportSavedReference> references;
    QByteArray after;
    QString preview;
    // Left empty, it skips the bash check for that row.
    QString sourcedAs; // what bash prints for the references' keys, then the directory listing
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in PatchRow's
// namespace. It labels a failing row by name instead of dumping the struct's bytes.
void PrintTo(const PatchRow& row, std::ostream* os)
{
    *os << row.name;
}

class EnvPatchFileTest : public ::testing::TestWithParam<PatchRow> {};

} // namespace

TEST_P(EnvPatchFileTest, PlansPreviewsAndAppliesExactBytes)
{
    const PatchRow& row = GetParam();
    QTemporaryDir root;
    writeAll(root.filePath(".env"), row.before);

    const Plan plan = ClipboardWorkspaceEnvPatch::makePlan(root.path(), QStringLiteral(".env"), row.references,
                                                           namesOf(row.references));
    EXPECT_EQ(plan.output.toUtf8(), row.after);
    EXPECT_EQ(plan.preview, row.preview);
    EXPECT_EQ(readAll(root.filePath(".env")), row.before) << "planning wrote";
    // No value of the file reaches the preview or the replacements.
    for (const char* secret : {"sk-live-aaaa1111", "hunter2-secret", "first-secret", "second-secret", "crlf-secret"}) {
        // These values come from the first three rows; in the others the check holds trivially, as
        // their old values, x and abc, are not listed.
        EXPECT_FALSE(plan.preview.contains(QLatin1String(secret)));
        for (const auto& replacement : plan.replacements) {
            EXPECT_FALSE(replacement.oldLine.contains(QLatin1String(secret)));
            EXPECT_FALSE(replacement.newLine.contains(QLatin1String(secret)));
        }
    }

    ClipboardWorkspaceEnvPatch::apply(plan);
    EXPECT_EQ(readAll(root.filePath(".env")), row.after);
    if (!row.sourcedAs.isEmpty()) {
        QStringList keys;
        // A name referenced twice is printed once, matching the single line per key in sourcedAs.
        for (const auto& reference : row.references)
            if (!keys.contains(reference.name))
                keys.append(reference.name);
        EXPECT_EQ(sourced(root.path(), keys), row.sourcedAs);
    }
}

// Row names become test name suffixes, so they must be unique and use letters, digits and
// underscores. The first row shows what a rewrite keeps: `  DB_PASSWORD = "hunter2-secret" # old`
// loses its indent, spaces, quotes and comment, while `export ` stays in front of API_KEY. An
// `export` followed by a tab is not matched. The preview holds a minus and a plus line per
// replaced row, without a final newline.
INSTANTIATE_TEST_SUITE_P(
    Files, EnvPatchFileTest,
    ::testing::Values(
        PatchRow{
            "export_quotes_comments",
            "# local secrets\n\nexport API_KEY=sk-live-aaaa1111\n  DB_PASSWORD = \"hunter2-secret\" # old\nOTHER=1\n",
            {ref("API_KEY", "kestrow://api-key/API_KEY/key"),
             ref("DB_PASSWORD", "kestrow://password/DB_PASSWORD/password")},
            "# local secrets\n\nexport API_KEY=kestrow://api-key/API_KEY/key\n"
            "DB_PASSWORD=kestrow://password/DB_PASSWORD/password\nOTHER=1\n",
            "-export API_KEY=<concealed by kestrow>\n+export API_KEY=kestrow://api-key/API_KEY/key\n"
            "-DB_PASSWORD=<concealed by kestrow>\n+DB_PASSWORD=kestrow://password/DB_PASSWORD/password",
            "API_KEY=kestrow://api-key/API_KEY/key\nDB_PASSWORD=kestrow://password/DB_PASSWORD/password\n.env"},
        PatchRow{"crlf_rows_keep_their_ending",
                 "A=1\r\nAPI_KEY=crlf-secret\r\nB=2",
                 {ref("API_KEY", "kestrow://api-key/API_KEY/key")},
                 "A=1\r\nAPI_KEY=kestrow://api-key/API_KEY/key\r\nB=2",
                 "-API_KEY=<concealed by kestrow>\n+API_KEY=kestrow://api-key/API_KEY/key",
                 ""},
        PatchRow{"duplicates_all_replaced_last_reference_wins",
                 "API_KEY=first-secret\n# again\nAPI_KEY=second-secret",
                 {ref("API_KEY", "kestrow://api-key/API_KEY/key"),
                  ref("API_KEY", "kestrow://api-key/API_KEY/key?folder=Work")},
                 "API_KEY=kestrow://api-key/API_KEY/key?folder=Work\n# "
                 "again\nAPI_KEY=kestrow://api-key/API_KEY/key?folder=Work",
                 "-API_KEY=<concealed by kestrow>\n+API_KEY=kestrow://api-key/API_KEY/key?folder=Work\n"
                 "-API_KEY=<concealed by kestrow>\n+API_KEY=kestrow://api-key/API_KEY/key?folder=Work",
                 "API_KEY=kestrow://api-key/API_KEY/key?folder=Work\n.env"},
        PatchRow{"rows_that_are_not_assignments_stay",
                 "export\tAPI_KEY=x\nAPI_KEY\n2FA=x\n  # API_KEY=x\napi_key=x\n",
                 {ref("API_KEY", "kestrow://api-key/API_KEY/key")},
                 "export\tAPI_KEY=x\nAPI_KEY\n2FA=x\n  # API_KEY=x\napi_key=x\n",
                 "No matching env rows found.",
                 ""},
        // The folder's shell metacharacters are encoded by the reference writer, so sourcing
        // stores the reference as text and runs nothing.
        PatchRow{"shell_metacharacters_in_folder_are_inert",
                 "TOKEN=abc\n",
                 {ClipboardSecretImportSavedReference{
                     "TOKEN",
                     WorkspaceItemReference::make(SecretTextImportKind::apiKey, u"TOKEN",
                                                  QStringLiteral("Team $(touch pwned);`touch pwned2`&x/'q' \"d\"")),
                     {}}},
                 "TOKEN=kestrow://api-key/TOKEN/"
                 "key?folder=Team%20%24%28touch%20pwned%29%3B%60touch%20pwned2%60%26x%2F%27q%27%20%22d%22\n",
                 "-TOKEN=<concealed by kestrow>\n"
                 "+TOKEN=kestrow://api-key/TOKEN/"
                 "key?folder=Team%20%24%28touch%20pwned%29%3B%60touch%20pwned2%60%26x%2F%27q%27%20%22d%22",
                 "TOKEN=kestrow://api-key/TOKEN/"
                 "key?folder=Team%20%24%28touch%20pwned%29%3B%60touch%20pwned2%60%26x%2F%27q%27%20%22d%22\n.env"},
        // A reference that did not come from the writer and would be live in a shell is never written.
        PatchRow{"live_reference_refused",
                 "TOKEN=abc\n",
                 {ref("TOKEN", "kestrow://api-key/$(touch pwned)/key")},
                 "TOKEN=abc\n",
                 "No matching env rows found.",
                 ""}),
    [](const ::testing::TestParamInfo<PatchRow>& row) { return std::string(row.param.name); });

// The check works on the text of the path, with no workspace directory given. Surrounding spaces
// are trimmed, yet ./config/.env and config//.env come back as written, not normalised.
// config/../../x is refused because its second .. climbs above the root that the first one
// returned to.
TEST(EnvPatchPlanTest, PathsAreValidatedBeforeAnythingIsRead)
{
    struct Case {
        QString path;
        std::optional<QString> accepted;
    };
    const Case cases[] = {
        {"../secrets.env", std::nullopt},
        {"/etc/app.env", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"config/../../x", std::nullopt},
        {" .env ", ".env"},
        {"./config/.env", "./config/.env"},
        {"config//.env", "config//.env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.accepted) {
            EXPECT_EQ(ClipboardWorkspaceEnvPatch::validatedEnvFilePath(c.path), *c.accepted);
            continue;
        }
        // A plain try lets the test check code and message, which EXPECT_THROW does not. The
        // message quotes the path untrimmed, so a path of spaces shows as spaces.
        try {
            ClipboardWorkspaceEnvPatch::validatedEnvFilePath(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const ClipboardWorkspaceEnvPatchError& error) {
            EXPECT_EQ(error.code(), Code::invalidEnvFilePath);
            EXPECT_EQ(error.message(), "Env file path is not valid for workspace import: " + c.path);
        }
    }
}

TEST(EnvPatchPlanTest, SymlinksAreResolvedBeforeTheContainmentCheck)
{
    QTemporaryDir outside;
    QTemporaryDir root;
    writeAll(outside.filePath("stolen.env"), "API_KEY=outside-secret\n");
    writeAll(root.filePath("config/real.env"), "API_KEY=inside-secret\n");
    ASSERT_TRUE(QFile::link(outside.filePath("stolen.env"), root.filePath(".env")));
    // Here the last path component is an ordinary file and the directory is the link, so testing
    // just the file for being a link would miss it.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath("linkdir")));
    ASSERT_TRUE(QFile::link(root.filePath("config/real.env"), root.filePath("inside.env")));
    const QList<ClipboardSecretImportSavedReference> refs{ref("API_KEY", "kestrow://api-key/API_KEY/key")};

    // Neither path is absolute or contains .., so its text gives no reason to refuse it and the
    // refusal has to come from resolving links.
    for (const QString& path : {QStringLiteral(".env"), QStringLiteral("linkdir/stolen.env")}) {
        SCOPED_TRACE(path.toStdString());
        try {
            ClipboardWorkspaceEnvPatch::makePlan(root.path(), path, refs, {"API_KEY"});
            ADD_FAILURE() << "a file outside the workspace was planned";
        } catch (const ClipboardWorkspaceEnvPatchError& error) {
            EXPECT_EQ(error.code(), Code::envFileOutsideWorkspace);
            EXPECT_EQ(error.message(), "Env file leads outside the workspace and was not changed: " + path);
        }
    }
    EXPECT_EQ(readAll(outside.filePath("stolen.env")), "API_KEY=outside-secret\n");

    // A link inside the workspace is written through: the link stays, its target gets the rows,
    // and the target's mode is kept.
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath("config/real.env")).constData(), 0640), 0);
    const Plan plan =
        ClipboardWorkspaceEnvPatch::makePlan(root.path(), QStringLiteral("inside.env"), refs, {"API_KEY"});
    ClipboardWorkspaceEnvPatch::apply(plan);
    // Renaming a new file over inside.env itself would turn the link into an ordinary file.
    EXPECT_TRUE(QFileInfo(root.filePath("inside.env")).isSymLink());
    EXPECT_EQ(readAll(root.filePath("config/real.env")), "API_KEY=kestrow://api-key/API_KEY/key\n");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(root.filePath("config/real.env")).constData(), &status), 0);
    // 07777 strips the file type bits from st_mode and leaves the permissions. 0640 differs from
    // the common defaults 0644 and 0600, so a replacement file created without copying the mode
    // would show.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(EnvPatchPlanTest, AChangeOrRemovalBetweenPlanAndApplyIsRefused)
{
    QTemporaryDir root;
    const QString env = root.filePath(".env");
    writeAll(env, "API_KEY=secret\n");
    const QList<ClipboardSecretImportSavedReference> refs{ref("API_KEY", "kestrow://api-key/API_KEY/key")};
    const Plan plan = ClipboardWorkspaceEnvPatch::makePlan(root.path(), QStringLiteral(".env"), refs, {"API_KEY"});

    // Same size, so only the content's hash tells the versions apart when the clock is coarse.
    writeAll(env, "API_KEY=secreT\n");
    try {
        ClipboardWorkspaceEnvPatch::apply(plan);
        ADD_FAILURE() << "a changed file was overwritten";
    } catch (const ClipboardWorkspaceEnvPatchError& error) {
        EXPECT_EQ(error.code(), Code::envFileChanged);
        EXPECT_EQ(error.message(), ".env changed after the preview was made. Review the new preview before applying.");
    }
    EXPECT_EQ(readAll(env), "API_KEY=secreT\n");

    // The same plan is applied again after the file is gone: absence is reported as not found, not
    // as a change.
    QFile::remove(env);
    try {
        ClipboardWorkspaceEnvPatch::apply(plan);
        ADD_FAILURE() << "applied to a missing file";
    } catch (const ClipboardWorkspaceEnvPatchError& error) {
        EXPECT_EQ(error.message(), "Workspace env file not found: .env");
    }
    // A refused apply must not create the file from the text in the plan.
    EXPECT_FALSE(QFile::exists(env));
    try {
        // Planning trims the path before use, so the message names .env without the spaces.
        ClipboardWorkspaceEnvPatch::makePlan(root.path(), QStringLiteral(" .env "), refs, {"API_KEY"});
        ADD_FAILURE() << "planned a missing file";
    } catch (const ClipboardWorkspaceEnvPatchError& error) {
        EXPECT_EQ(error.message(), "Workspace env file not found: .env");
    }
}

TEST(EnvPatchPlanTest, AFileThatIsNotUtf8IsAReadError)
{
    QTemporaryDir root;
    // 0xff and 0xfe occur in no valid UTF-8. Decoding them to replacement characters would put
    // different bytes into the file on apply, so makePlan throws, with FileError instead of the
    // patch's own error type.
    writeAll(root.filePath(".env"), "API_KEY=\xff\xfe\n");
    EXPECT_THROW(ClipboardWorkspaceEnvPatch::makePlan(root.path(), QStringLiteral(".env"),
                                                      {ref("API_KEY", "kestrow://api-key/API_KEY/key")}, {"API_KEY"}),
                 FileError);
}
