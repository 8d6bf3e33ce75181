/*
 * Checks how stored secret references are merged into a workspace's config, using real files in
 * temporary directories. Each test writes a config, has makePlan compute the new bytes and a
 * preview, and where the plan is valid passes it to apply, the step expected to write. The
 * parameterised test compares exact bytes; the others check that bad paths, malformed configs and
 * stale plans are refused with the right error.
 */
#include "workspace/ClipboardWorkspaceEnvBinding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrow;
using Plan = ClipboardWorkspaceEnvBindingPlan;
using Code = ClipboardWorkspaceEnvBindingErrorCode;

namespace {

// An unreadable file gives a marker instead of empty bytes, so a missing file cannot pass for an
// empty one in a comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates the parent directories as well, which is how .kestrow comes to exist in most tests. It
// returns void because ASSERT_TRUE needs that; a failed assertion leaves only this helper, not the
// calling test.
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

// Three names that can be variables and one, "my key", that cannot, so a plan made from the whole
// list also exercises the name filter.
const QList<ClipboardSecretImportSavedReference> kStored{
    ref("API_KEY", "kestrow://api-key/API_KEY/key"),
    ref("STRIPE_KEY", "kestrow://api-key/STRIPE_KEY/key"),
    ref("SENTRY_DSN", "kestrow://api-key/SENTRY_DSN/key"),
    ref("my key", "kestrow://api-key/my%20key/key"),
};

// One config and the references to merge into it, with the exact file bytes and preview text
// expected back.
struct BindingRow {
    const char* name;
    QByteArray config;
    QList<ClipboardSecretImportSavedReference> references;
    QByteArray after;
    QString preview;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of dumping its bytes.
void PrintTo(const BindingRow& row, std::ostream* os)
{
    *os << row.name;
}

class EnvBindingFileTest : public ::testing::TestWithParam<BindingRow> {};

} // namespace

TEST_P(EnvBindingFileTest, PlansPreviewsAndAppliesExactBytes)
{
    const BindingRow& row = GetParam();
    QTemporaryDir root;
    writeAll(root.filePath(".kestrow/workspace.json"), row.config);
    // Both env files exist for every row, but they matter only where the row's config lists them
    // under managedEnvFiles.
    writeAll(root.filePath(".env"), "export API_KEY=abc\nDB_URL=postgres://x\n");
    writeAll(root.filePath("tabbed.env"), "export\tTABBED=1\n");

    const Plan plan = ClipboardWorkspaceEnvBinding::makePlan(root.path(), row.references);
    EXPECT_EQ(plan.output, row.after);
    EXPECT_EQ(plan.preview, row.preview);
    // Has to run before apply: it shows that makePlan left the file alone, which could not be told
    // afterwards.
    EXPECT_EQ(readAll(root.filePath(".kestrow/workspace.json")), row.config) << "planning wrote";
    ClipboardWorkspaceEnvBinding::apply(plan);
    EXPECT_EQ(readAll(root.filePath(".kestrow/workspace.json")), row.after);
}

// In the first row SENTRY_DSN is marked "~" because its reference changes, STRIPE_KEY "+" because
// it is new, and the unchanged ZED is absent from the preview. In the second, "export", a tab and
// TABBED=1 still counts as a definition, missing.env causes no error, the later A_1 wins, and
// LITERAL is dropped for lacking a kestrow reference; Z9 precedes b_lower because capitals have
// lower code points. The third keeps array elements that are not complete bindings. In the last,
// 2FA fails as a name because it starts with a digit, and the output is still written,
// reformatted.
INSTANTIATE_TEST_SUITE_P(
    Configs, EnvBindingFileTest,
    ::testing::Values(
        // API_KEY is defined by the managed env file and "my key" is no variable name; the literal
        // OLD_TOKEN binding is kept in its place ahead of the kestrow ones.
        BindingRow{
            "merge_with_managed_keys_and_foreign_bindings",
            R"({"schemaVersion":1,"workspace":{"name":"Shop","folder":"Workspaces/Shop"},)"
            R"("managedEnvFiles":[".env"],"envBindings":[{"name":"SENTRY_DSN","reference":"kestrow://api-key/OLD/key"},)"
            R"({"name":"OLD_TOKEN","reference":"vault://x"},{"name":"ZED","reference":"kestrow://note/ZED/content"}],)"
            R"("guard":{"mode":"strict","ratio":0.5}})",
            kStored,
            "{\n"
            "  \"envBindings\" : [\n"
            "    {\n"
            "      \"name\" : \"OLD_TOKEN\",\n"
            "      \"reference\" : \"vault://x\"\n"
            "    },\n"
            "    {\n"
            "      \"name\" : \"SENTRY_DSN\",\n"
            "      \"reference\" : \"kestrow://api-key/SENTRY_DSN/key\"\n"
            "    },\n"
            "    {\n"
            "      \"name\" : \"STRIPE_KEY\",\n"
            "      \"reference\" : \"kestrow://api-key/STRIPE_KEY/key\"\n"
            "    },\n"
            "    {\n"
            "      \"name\" : \"ZED\",\n"
            "      \"reference\" : \"kestrow://note/ZED/content\"\n"
            "    }\n"
            "  ],\n"
            "  \"guard\" : {\n"
            "    \"mode\" : \"strict\",\n"
            "    \"ratio\" : 0.5\n"
            "  },\n"
            "  \"managedEnvFiles\" : [\n"
            "    \".env\"\n"
            "  ],\n"
            "  \"schemaVersion\" : 1,\n"
            "  \"workspace\" : {\n"
            "    \"folder\" : \"Workspaces/Shop\",\n"
            "    \"name\" : \"Shop\"\n"
            "  }\n"
            "}",
            "~ SENTRY_DSN=kestrow://api-key/SENTRY_DSN/key\n+ STRIPE_KEY=kestrow://api-key/STRIPE_KEY/key"},
        BindingRow{"no_bindings_key_yet_last_of_a_name_wins_code_point_order",
                   R"({"schemaVersion":1,"managedEnvFiles":["tabbed.env","missing.env"]})",
                   {ref("b_lower", "kestrow://password/b/password"), ref("TABBED", "kestrow://password/T/password"),
                    ref("A_1", "kestrow://password/one/password"), ref("A_1", "kestrow://password/two/password"),
                    ref("Z9", "kestrow://password/z/password"), ref("LITERAL", "plain-text")},
                   "{\n"
                   "  \"envBindings\" : [\n"
                   "    {\n"
                   "      \"name\" : \"A_1\",\n"
                   "      \"reference\" : \"kestrow://password/two/password\"\n"
                   "    },\n"
                   "    {\n"
                   "      \"name\" : \"Z9\",\n"
                   "      \"reference\" : \"kestrow://password/z/password\"\n"
                   "    },\n"
                   "    {\n"
                   "      \"name\" : \"b_lower\",\n"
                   "      \"reference\" : \"kestrow://password/b/password\"\n"
                   "    }\n"
                   "  ],\n"
                   "  \"managedEnvFiles\" : [\n"
                   "    \"tabbed.env\",\n"
                   "    \"missing.env\"\n"
                   "  ],\n"
                   "  \"schemaVersion\" : 1\n"
                   "}",
                   "+ A_1=kestrow://password/two/password\n+ Z9=kestrow://password/z/password\n"
                   "+ b_lower=kestrow://password/b/password"},
        // A literal binding of the name is replaced by the stored item's reference.
        BindingRow{"literal_binding_of_the_same_name_replaced",
                   R"({"envBindings":[{"name":"STRIPE_KEY","reference":"sk_test_literal"},"odd",{"name":"no ref"}]})",
                   {ref("STRIPE_KEY", "kestrow://api-key/STRIPE_KEY/key")},
                   "{\n"
                   "  \"envBindings\" : [\n"
                   "    \"odd\",\n"
                   "    {\n"
                   "      \"name\" : \"no ref\"\n"
                   "    },\n"
                   "    {\n"
                   "      \"name\" : \"STRIPE_KEY\",\n"
                   "      \"reference\" : \"kestrow://api-key/STRIPE_KEY/key\"\n"
                   "    }\n"
                   "  ]\n"
                   "}",
                   "~ STRIPE_KEY=kestrow://api-key/STRIPE_KEY/key"},
        BindingRow{"nothing_to_bind",
                   R"({"envBindings":[]})",
                   {ref("my key", "kestrow://api-key/my%20key/key"), ref("2FA", "kestrow://password/2FA/password")},
                   "{\n  \"envBindings\" : []\n}",
                   "No workspace env bindings to add."}),
    [](const ::testing::TestParamInfo<BindingRow>& row) { return std::string(row.param.name); });

// The same outside file is reached in three ways: by a relative path that climbs out, by an
// absolute path, and by a link whose own name lies inside the workspace. The last shows that
// comparing the listed text alone is not enough.
TEST(EnvBindingPlanTest, ManagedEnvFilesOutsideTheWorkspaceAreRefusedUnread)
{
    QTemporaryDir outside;
    writeAll(outside.filePath("x.env"), "STRIPE_KEY=1\n");
    const QString linkToOutside = QStringLiteral("linked.env");
    for (const QString& listed : {QStringLiteral("../x.env"), outside.filePath("x.env"), linkToOutside}) {
        SCOPED_TRACE(listed.toStdString());
        // A fresh workspace per round, so the link and config of one spelling cannot affect the
        // next.
        QTemporaryDir root;
        ASSERT_TRUE(QFile::link(outside.filePath("x.env"), root.filePath(linkToOutside)));
        writeAll(root.filePath(".kestrow/workspace.json"),
                 QByteArray(R"({"managedEnvFiles":[")") + listed.toUtf8() + R"("]})");
        try {
            ClipboardWorkspaceEnvBinding::makePlan(root.path(), kStored);
            // Reached only if makePlan returns; the test expects it to throw.
            ADD_FAILURE() << "planned";
        } catch (const ClipboardWorkspaceEnvBindingError& error) {
            EXPECT_EQ(error.code(), Code::managedEnvFileOutsideWorkspace);
            // The message repeats the path as the config spells it, not the resolved target.
            EXPECT_EQ(error.message(), "Workspace config lists a managed env file outside the workspace: " + listed);
        }
    }
}

TEST(EnvBindingPlanTest, TheConfigItselfMustBeAnObjectInsideTheWorkspace)
{
    QTemporaryDir outside;
    writeAll(outside.filePath("workspace.json"), "{}");
    struct Case {
        const char* name;
        std::function<void(const QString& root)> make;
        QString message;
    };
    // An array is valid JSON but not an object, and the third text is cut off in the middle; both
    // give the same message as envBindings of the wrong type. A missing file and a link leading
    // outside each have their own.
    const Case cases[] = {
        {"missing", [](const QString&) {}, "Workspace config not found: .kestrow/workspace.json"},
        {"array", [](const QString& root) { writeAll(root + "/.kestrow/workspace.json", "[1]"); },
         "Workspace config could not be read."},
        {"not_json", [](const QString& root) { writeAll(root + "/.kestrow/workspace.json", "{\"a\":"); },
         "Workspace config could not be read."},
        {"bindings_not_an_array",
         [](const QString& root) { writeAll(root + "/.kestrow/workspace.json", R"({"envBindings":{"A":"b"}})"); },
         "Workspace config could not be read."},
        {"linked_outside",
         [&](const QString& root) {
             QFile::link(outside.filePath("workspace.json"), root + "/.kestrow/workspace.json");
         },
         "Workspace config leads outside the workspace and was not changed: .kestrow/workspace.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        // Needed for the link case, since QFile::link does not create directories. It also means
        // that the missing case lacks only the file, not its directory.
        QDir(root.path()).mkdir(".kestrow");
        c.make(root.path());
        try {
            ClipboardWorkspaceEnvBinding::makePlan(root.path(), kStored);
            ADD_FAILURE() << "planned";
        } catch (const ClipboardWorkspaceEnvBindingError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // The linked case must leave the link's target as it was.
    EXPECT_EQ(readAll(outside.filePath("workspace.json")), "{}");
}

TEST(EnvBindingPlanTest, ApplyRefusesAChangedOrRemovedConfigAndKeepsTheMode)
{
    QTemporaryDir root;
    const QString config = root.filePath(".kestrow/workspace.json");
    writeAll(config, R"({"schemaVersion":1})");
    // Set explicitly so that the mode compared at the end does not depend on the umask of the test
    // run.
    ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0644), 0);
    const Plan plan = ClipboardWorkspaceEnvBinding::makePlan(root.path(), kStored);

    // Changes the config between planning and applying. The new text has the same length as the
    // old, so a check of the file size alone would not notice.
    writeAll(config, R"({"schemaVersion":2})");
    try {
        ClipboardWorkspaceEnvBinding::apply(plan);
        ADD_FAILURE() << "overwrote a changed config";
    } catch (const ClipboardWorkspaceEnvBindingError& error) {
        EXPECT_EQ(error.code(), Code::workspaceConfigChanged);
    }
    // The refused apply must leave the newer content in place, not the planned output.
    EXPECT_EQ(readAll(config), R"({"schemaVersion":2})");

    // A new plan starts from the changed config, so this time apply goes through.
    const Plan again = ClipboardWorkspaceEnvBinding::makePlan(root.path(), kStored);
    ClipboardWorkspaceEnvBinding::apply(again);
    // The spaces around the colon come from the plan's output format; the text written above had
    // none. The value 2 shows that the later edit was carried over.
    EXPECT_TRUE(readAll(config).contains("\"schemaVersion\" : 2"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(config).constData(), &status), 0);
    // The mask strips the file type bits and keeps the permission, set-id and sticky bits. A
    // replacement file created with default permissions could differ here.
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    // Reuses a plan that was already applied. With the file gone, the error must name the missing
    // config.
    QFile::remove(config);
    try {
        ClipboardWorkspaceEnvBinding::apply(again);
        ADD_FAILURE() << "applied to a missing config";
    } catch (const ClipboardWorkspaceEnvBindingError& error) {
        EXPECT_EQ(error.message(), "Workspace config not found: .kestrow/workspace.json");
    }
    // A refused apply must not bring the deleted config back.
    EXPECT_FALSE(QFile::exists(config));
}
