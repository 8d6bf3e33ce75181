/*
 * Exercises the files a workspace project depends on, in real temporary directories: the
 * configuration in .kestrow/workspace.json, the search for the directory that holds it, the chosen
 * environment per workspace, selection files and rewrites of env files. Small helpers write files
 * with an exact mode and read back bytes and modes, so layout and permissions can be compared
 * directly. Expected roots go through canonicalRoot first, because a temporary directory may
 * itself lie behind a link. Checks that need a file with another owner run only as root.
 */
#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceRootLocator.h"
#include "workspace/WorkspaceSelectionFile.h"

#include "core/JsonDecoding.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;

namespace {

// The mode is set with chmod after the write, because the umask could otherwise strip bits such as
// the group write in 0620. A failed open ends only this helper, and the calling test goes on.
void write(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

mode_t modeOf(const QString& path)
{
    // The zeroed struct makes a failed stat come back as mode 0.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty bytes as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr const char* kMinimal =
    R"({"schemaVersion":1,"workspace":{"name":"shop","kestrowFolder":"Work/shop"},"managedEnvFiles":[]})";

// Cuts the closing brace off kMinimal, then adds a comma, the extra text and a new brace. The
// extra text must therefore be a complete member, such as "guard":null.
QByteArray withTop(const char* extra)
{
    QByteArray bytes(kMinimal);
    bytes.chop(1);
    return bytes + "," + extra + "}";
}

} // namespace

TEST(WorkspaceProjectFilesTest, ConfigurationDecodeTable)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        // False means that decode must throw JsonDecodingError.
        bool decodes;
        // Looked at only when the bytes decode, since a file can be well formed and still not
        // usable.
        bool usable;
    };
    // A guard may be absent or null, but a guard object must contain autoTabs, and a number does
    // not pass for a boolean or a string. The version is judged later than the structure: versions
    // 0 and 3 decode and are then unusable, while 1 and 2 are usable. A blank name is also caught
    // only by isUsable.
    const Case cases[] = {
        {"minimal", kMinimal, true, true},
        {"guard null", withTop(R"("guard":null)"), true, true},
        {"guard without autoTabs", withTop(R"("guard":{})"), false, false},
        {"autoTabs as 1", withTop(R"("guard":{"autoTabs":1})"), false, false},
        {"agents without rules", withTop(R"("agents":{})"), false, false},
        {"binding without reference", withTop(R"("envBindings":[{"name":"A"}])"), false, false},
        {"unknown key", withTop(R"("future":{"x":1})"), true, true},
        {"version as text",
         R"({"schemaVersion":"1","workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})", false, false},
        {"version 0", R"({"schemaVersion":0,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})", true,
         false},
        {"version 2", R"({"schemaVersion":2,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})", true,
         true},
        {"version 3", R"({"schemaVersion":3,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})", true,
         false},
        {"blank name", R"({"schemaVersion":1,"workspace":{"name":"  ","kestrowFolder":"b"},"managedEnvFiles":[]})",
         true, false},
        {"number in managed files",
         R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[1]})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty when decode throws JsonDecodingError; another kind of exception would escape
        // the loop and fail the test.
        std::optional<WorkspaceConfigFile> config;
        try {
            config = WorkspaceConfigFile::decode(c.bytes);
        } catch (const JsonDecodingError&) {}
        EXPECT_EQ(config.has_value(), c.decodes);
        if (config) {
            EXPECT_EQ(config->isUsable(), c.usable);
        }
    }
    const WorkspaceConfigFile config = WorkspaceConfigFile::decode(
        R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":["/etc/hosts","../.env","","config/.env.local",".env"],"guard":{"autoTabs":false}})");
    // The absolute path, the path that climbs out through .. and the empty entry are dropped. The
    // rest keep their order from the file.
    EXPECT_EQ(config.usableEnvFiles(), (QStringList{"config/.env.local", ".env"}));
    EXPECT_FALSE(config.autoTabs());
    // With no guard section at all, autoTabs is true.
    EXPECT_TRUE(WorkspaceConfigFile::decode(kMinimal).autoTabs());
}

TEST(WorkspaceProjectFilesTest, BindingWriterKeepsOtherKeysAndReplacesInPlace)
{
    QJsonObject config = WorkspaceConfigWriter::parse(
        R"({"zeta":{"keep":true},"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"Work/a"},"managedEnvFiles":[],"envBindings":[{"name":"A","reference":"kestrow://password/a/password"},{"name":"B","reference":"literal"}]})");
    // The result tells whether the name was bound before: true for A, which is replaced where it
    // stands, and false for C, which is added at the end. Passing nullopt removes the binding, as
    // for B.
    EXPECT_TRUE(WorkspaceConfigWriter::setBinding(config, "A", QString("kestrow://api-key/a/key")));
    EXPECT_FALSE(WorkspaceConfigWriter::setBinding(config, "C", QString("kestrow://note/c/content")));
    EXPECT_TRUE(WorkspaceConfigWriter::setBinding(config, "B", std::nullopt));
    // The whole text is compared because the layout counts too: sorted keys, two-space indents, a
    // space before each colon, unescaped slashes and a final newline. An unrelated key such as
    // zeta comes through unchanged.
    EXPECT_EQ(WorkspaceConfigWriter::bytes(config), QByteArray(R"({
  "envBindings" : [
    {
      "name" : "A",
      "reference" : "kestrow://api-key/a/key"
    },
    {
      "name" : "C",
      "reference" : "kestrow://note/c/content"
    }
  ],
  "managedEnvFiles" : [],
  "schemaVersion" : 1,
  "workspace" : {
    "kestrowFolder" : "Work/a",
    "name" : "a"
  },
  "zeta" : {
    "keep" : true
  }
}
)"));
}

TEST(WorkspaceProjectFilesTest, TheRootWalkStopsBelowHomeAndFollowsNoLinkOut)
{
    QTemporaryDir dir;
    // The home directory is passed to locate as an argument, so the test can build its own inside
    // the temporary directory.
    const QString home = dir.filePath("home/ana");
    write(home + "/.kestrow/workspace.json", kMinimal); // a stray file in $HOME is no root
    write(home + "/src/shop/.kestrow/workspace.json", kMinimal);
    QDir().mkpath(home + "/src/shop/apps/web");
    QDir().mkpath(home + "/src/other");
    const QString shop = *WorkspaceRootLocator::canonicalRoot(home + "/src/shop");
    // The walk climbs from web through apps to shop, the first directory with a configuration.
    EXPECT_EQ(WorkspaceRootLocator::locate(home + "/src/shop/apps/web", home), shop);
    EXPECT_EQ(WorkspaceRootLocator::locate(home + "/src/shop", home), shop);
    // From other the walk goes up through src and ends before home, so the stray file there is
    // never taken for a match.
    EXPECT_EQ(WorkspaceRootLocator::locate(home + "/src/other", home), std::nullopt);
    EXPECT_EQ(WorkspaceRootLocator::locate(home, home), std::nullopt);
    // A configuration that is a link out of the project does not make a workspace.
    write(dir.filePath("outside.json"), kMinimal);
    QDir().mkpath(home + "/src/linked/.kestrow");
    ASSERT_TRUE(QFile::link(dir.filePath("outside.json"), home + "/src/linked/.kestrow/workspace.json"));
    EXPECT_EQ(WorkspaceRootLocator::locate(home + "/src/linked", home), std::nullopt);
    // Outside the home directory the walk ends before "/".
    EXPECT_EQ(WorkspaceRootLocator::locate(dir.filePath("elsewhere-missing"), home), std::nullopt);
}

TEST(WorkspaceProjectFilesTest, EnvironmentSelectionStore)
{
    QTemporaryDir dir;
    const QString store = dir.filePath("home/.kestrow/workspace-environments.json");
    QDir().mkpath(dir.filePath("src/app"));
    ASSERT_TRUE(QFile::link(dir.filePath("src/app"), dir.filePath("link")));
    // Selections are keyed by the canonical root, so the spelling with .. and the link used below
    // both reach this one entry.
    const QString root = *WorkspaceRootLocator::canonicalRoot(dir.filePath("src/app"));

    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(store, root), std::nullopt);
    WorkspaceEnvironmentSelectionStore::setActiveEnvironment(store, dir.filePath("src/../src/app"),
                                                             QString("  staging "));
    EXPECT_EQ(modeOf(dir.filePath("home/.kestrow")), 0700u);
    EXPECT_EQ(modeOf(store), 0600u);
    // This store escapes each slash as \/ and ends without a newline, unlike the configuration
    // writer, so the expected key needs the same escaping.
    QByteArray escapedRoot = root.toUtf8();
    escapedRoot.replace("/", "\\/");
    EXPECT_EQ(readAll(store), "{\n  \"activeEnvironmentByWorkspace\" : {\n    \"" + escapedRoot +
                                  "\" : \"staging\"\n  },\n  \"schemaVersion\" : 1\n}");
    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(store, dir.filePath("link")), QString("staging"));
    // The name all reads back as All and is an ordinary selection; it does not clear the entry.
    WorkspaceEnvironmentSelectionStore::setActiveEnvironment(store, root, QString("all"));
    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(store, root), QString("All"));
    const QByteArray before = readAll(store);
    // A blank name is an error, not a way to clear the selection, and it must be refused before
    // the file is touched. Clearing takes nullopt, as below.
    EXPECT_THROW(WorkspaceEnvironmentSelectionStore::setActiveEnvironment(store, root, QString("   ")),
                 WorkspaceEnvironmentSelectionError);
    EXPECT_EQ(readAll(store), before);
    WorkspaceEnvironmentSelectionStore::setActiveEnvironment(store, root, std::nullopt);
    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(store, root), std::nullopt);

    // The map is present and valid here, so the version alone causes the refusal, and the message
    // names it. A supported version without the map is reported as corruption instead.
    write(store, R"({"schemaVersion":2,"activeEnvironmentByWorkspace":{}})", 0600);
    try {
        WorkspaceEnvironmentSelectionStore::load(store);
        ADD_FAILURE() << "a version 2 store loaded";
    } catch (const WorkspaceEnvironmentSelectionError& error) {
        EXPECT_EQ(error.message(), "Workspace environment selection schema 2 is not supported.");
    }
    write(store, R"({"schemaVersion":1})", 0600);
    try {
        WorkspaceEnvironmentSelectionStore::load(store);
        ADD_FAILURE() << "a store without its map loaded";
    } catch (const WorkspaceEnvironmentSelectionError& error) {
        EXPECT_EQ(error.message(), "The workspace environment selection store is corrupted.");
    }
    // An empty file counts as having no selections, not as corruption.
    write(store, "", 0600);
    EXPECT_TRUE(WorkspaceEnvironmentSelectionStore::load(store).activeEnvironmentByWorkspace.isEmpty());
}

TEST(WorkspaceProjectFilesTest, SelectionFilesAreCreatedPrivateAndReadOnlyWhenPrivate)
{
    QTemporaryDir dir;
    const QString runtime = dir.filePath("runtime");
    // create refuses a directory that others can get into, as the end of this test shows, so the
    // directory is made private first.
    files::ensurePrivateDirectory(runtime);
    const QString path = WorkspaceSelectionFile::create(runtime, "kestrow-workspace-selection-", "{}");
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("kestrow-workspace-selection-"));
    EXPECT_TRUE(path.endsWith(".json"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(WorkspaceSelectionFile::readChecked(path), "{}");

    // Gives true only for the unsafeFile code. A FileError with another code gives false, so a
    // file that fails for some other reason does not pass as refused.
    const auto refused = [](const QString& candidate) {
        try {
            WorkspaceSelectionFile::readChecked(candidate);
        } catch (const FileError& error) {
            return error.code() == FileErrorCode::unsafeFile;
        }
        return false;
    };
    const QString shared = runtime + "/shared.json";
    // Mode 0620 lets the group write and 0602 lets others write; either one is enough for a
    // refusal.
    write(shared, "{}", 0620);
    EXPECT_TRUE(refused(shared));
    write(shared, "{}", 0602);
    EXPECT_TRUE(refused(shared));
    write(shared, "{}", 0644); // readable by others is no risk to what the tool does
    EXPECT_FALSE(refused(shared));
    // The target was read without trouble above, so it is the link itself that is refused.
    ASSERT_TRUE(QFile::link(path, runtime + "/link.json"));
    EXPECT_TRUE(refused(runtime + "/link.json"));
    // A directory is refused too, even a private one.
    EXPECT_TRUE(refused(runtime));
    // One byte over the limit, with a private mode, so only the size can cause the refusal.
    write(runtime + "/big.json", QByteArray(WorkspaceSelectionFile::kMaxSize + 1, ' '), 0600);
    EXPECT_TRUE(refused(runtime + "/big.json"));
    if (::geteuid() == 0) {
        const QString foreign = runtime + "/foreign.json";
        // The mode is private and the content small, which leaves the foreign owner as the only
        // ground for refusal.
        write(foreign, "{}", 0600);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_TRUE(refused(foreign));
    }
    // A runtime directory open to others is refused for creating.
    const QString open = dir.filePath("open");
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    EXPECT_THROW(WorkspaceSelectionFile::create(open, "x-", "{}"), FileError);
    // An empty directory path fails with the same error type.
    EXPECT_THROW(WorkspaceSelectionFile::create(QString(), "x-", "{}"), FileError);
}

TEST(WorkspaceProjectFilesTest, ARewriteKeepsModeOwnerAndALinkInsideTheRoot)
{
    QTemporaryDir dir;
    const QString root = *WorkspaceRootLocator::canonicalRoot(dir.path());
    write(root + "/config/real.env", "A=1\n", 0640);
    ASSERT_TRUE(QFile::link(root + "/config/real.env", root + "/.env"));
    // The link's target lies inside the root, so the lookup succeeds and reports the target's
    // path. The rewrite below uses that path and not .env, so the link itself is not what gets
    // replaced.
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, ".env");
    ASSERT_EQ(location.lookup, WorkspaceFile::Lookup::found);
    EXPECT_EQ(location.resolvedPath, root + "/config/real.env");
    // The owner has to differ from the running user before the rewrite. Otherwise the ownership
    // check at the end would pass even if the new file simply took the ids of this process.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(location.resolvedPath).constData(), 65534, 65534), 0);
    }
    // The mode is read from the old file before replace runs, which is how 0640 carries over to
    // the new content.
    WorkspaceFile::replace(location.resolvedPath, "A=kestrow://password/a/password\n",
                           WorkspaceFile::read(location.resolvedPath).mode);
    EXPECT_TRUE(QFileInfo(root + "/.env").isSymLink());
    EXPECT_EQ(readAll(root + "/.env"), "A=kestrow://password/a/password\n");
    EXPECT_EQ(modeOf(location.resolvedPath), 0640u);
    if (::geteuid() == 0) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(location.resolvedPath).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
}
