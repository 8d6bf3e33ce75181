/*
 * Checks the JSON file that stores the list of workspace roots: its layout and permissions, how
 * paths are normalised, and what adding, removing and saving do to the order and to the bytes on
 * disk. Raw file helpers plant content that the store would not write itself and show whether a
 * call rewrote the file. The last test runs one writer routine in this process and in two child
 * processes, which reach it through the registered peer entry.
 */
#include "workspace/WorkspaceKnownRootsStore.h"

#include "core/JsonDecoding.h"
#include "platform/Files.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace kestrow;

namespace {

// With three writers the last test expects 3 * 40 = 120 roots.
constexpr int kRootsPerWriter = 40;

// Adds kRootsPerWriter roots named after the writer, one read-modify-write each.
int addRootsAs(const QString& home, const QString& writer)
{
    // Each writer builds its own store object, so the processes share nothing but the file under
    // the home directory.
    const WorkspaceKnownRootsStore store(Paths::forHome(home));
    for (int i = 0; i < kRootsPerWriter; ++i)
        store.addRoot(QStringLiteral("/projects/%1-%2").arg(writer).arg(i));
    return 0;
}

// Body of the child process. The arguments are the home directory and the writer's name, in the
// order the last test passes them. An Error becomes exit code 1 with its text on stderr, which the
// parent prints when its exit code check fails.
KESTROW_TEST_PEER("known-roots-writer", [](const QStringList& args) {
    try {
        return addRootsAs(args.value(0), args.value(1));
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
});

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so the result compares directly with values such as 0600.
    return info.st_mode & 07777;
}

class WorkspaceKnownRootsStoreTest : public kestrow::testing::TempHomeTest {
protected:
    WorkspaceKnownRootsStore store{paths()};

    // A missing file reads as empty bytes, just like an empty one; fileExists tells the two apart.
    QByteArray fileBytes() const { return files::readFileIfExists(store.filePath()).value_or(QByteArray()); }
    void writeFile(const QByteArray& bytes) const { files::writeFileAtomically(store.filePath(), bytes); }
    bool fileExists() const { return QFileInfo::exists(store.filePath()); }
};

} // namespace

TEST_F(WorkspaceKnownRootsStoreTest, NoFileLoadsEmptyAndCreatesNothing)
{
    EXPECT_EQ(store.filePath(), paths().dataDir() + QStringLiteral("/Workspace/known_roots.json"));
    EXPECT_TRUE(store.loadRoots().isEmpty());
    // A blank path is ignored before anything is written, so not even the Workspace directory
    // appears.
    store.addRoot(QStringLiteral("   "));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(store.filePath()).absolutePath()));
}

TEST_F(WorkspaceKnownRootsStoreTest, SavedFileFormatAndModes)
{
    store.saveRoots({QStringLiteral("/a/b"), QStringLiteral("/c")});
    const QByteArray bytes = fileBytes();
    // The raw bytes are examined because a parsed object would hide key order, slash escaping and
    // line breaks.
    EXPECT_LT(bytes.indexOf("\"roots\""), bytes.indexOf("\"schemaVersion\""));
    EXPECT_TRUE(bytes.contains("\"/a/b\""));
    EXPECT_FALSE(bytes.contains("\\/"));
    EXPECT_TRUE(bytes.contains('\n')); // pretty-printed
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(object.value("schemaVersion").toInt(), 1);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(store.filePath()).absolutePath()), 0700u);
    EXPECT_EQ(store.loadRoots(), (QStringList{"/a/b", "/c"}));
}

TEST_F(WorkspaceKnownRootsStoreTest, AddRootMovesToTheFrontAndWritesOnlyOnChange)
{
    store.addRoot(QStringLiteral("/p/one"));
    store.addRoot(QStringLiteral("/p/two"));
    EXPECT_EQ(store.loadRoots(), (QStringList{"/p/two", "/p/one"}));

    // Adding the root that is already first replaces nothing: the file keeps its inode.
    const auto inodeOf = [&] {
        struct stat info {};
        ::stat(QFile::encodeName(store.filePath()).constData(), &info);
        return info.st_ino;
    };
    const auto before = inodeOf();
    // The trailing slash is normalised away before the comparison, so this counts as the root
    // already in front.
    store.addRoot(QStringLiteral("/p/two/"));
    EXPECT_EQ(inodeOf(), before);

    // A known root moves instead of being added twice: two, one becomes one, two.
    store.addRoot(QStringLiteral("/p/one"));
    EXPECT_EQ(store.loadRoots(), (QStringList{"/p/one", "/p/two"}));
}

TEST_F(WorkspaceKnownRootsStoreTest, SpellingsOfOneDirectoryAreOneRoot)
{
    // Outer whitespace, trailing and doubled slashes, and dot segments all fall away, and nothing
    // here creates these directories first.
    const QStringList spellings{"/work/app",        "/work/app/",     "/work/./app",
                                "/work/app/src/..", "  /work/app \n", "//work//app"};
    for (const QString& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        EXPECT_EQ(WorkspaceKnownRootsStore::normalizeRoot(spelling), QStringLiteral("/work/app"));
    }
    store.addRoots(spellings);
    EXPECT_EQ(store.loadRoots(), QStringList{"/work/app"});

    // A relative path is resolved against the current directory of the process.
    EXPECT_EQ(WorkspaceKnownRootsStore::normalizeRoot(QStringLiteral("rel/dir")),
              QDir::cleanPath(QDir::currentPath() + QStringLiteral("/rel/dir")));
    // Going up from the top directory stays there, so "/.." gives "/" and "/../x" gives "/x".
    EXPECT_EQ(WorkspaceKnownRootsStore::normalizeRoot(QStringLiteral("/..")), QStringLiteral("/"));
    EXPECT_EQ(WorkspaceKnownRootsStore::normalizeRoot(QStringLiteral("/../x")), QStringLiteral("/x"));
    EXPECT_EQ(WorkspaceKnownRootsStore::normalizeRoot(QStringLiteral(" \t")), QString());
}

TEST_F(WorkspaceKnownRootsStoreTest, AddRootsAppendsOnlyNewOnes)
{
    store.saveRoots({"/a", "/b"});
    // /a is known, /c/ repeats /c and the last entry is blank, so only /c and /d are added. They
    // go to the end, whereas addRoot puts its root in front.
    store.addRoots({"/c", "/a", "/d", "/c/", " "});
    EXPECT_EQ(store.loadRoots(), (QStringList{"/a", "/b", "/c", "/d"}));

    // This compact text differs from the indented form the store writes, so equal bytes afterwards
    // prove that no write took place.
    writeFile(R"({"schemaVersion":1,"roots":["/a","/b","/c","/d"]})");
    store.addRoots({"/b", "/a/"});
    EXPECT_EQ(fileBytes(), QByteArray(R"({"schemaVersion":1,"roots":["/a","/b","/c","/d"]})"));
}

TEST_F(WorkspaceKnownRootsStoreTest, RemoveRootAlwaysRewrites)
{
    // Even a blank path leads to a save here, so a file with an empty list appears where there was
    // none.
    store.removeRoot(QStringLiteral(" "));
    ASSERT_TRUE(fileExists());
    EXPECT_TRUE(store.loadRoots().isEmpty());

    // A stored list with repeats and untrimmed entries reads back normalised, and the next
    // change rewrites it that way.
    writeFile(R"({"schemaVersion":1,"roots":[" /x/ ","/y","/x","",7]})");
    EXPECT_THROW(store.loadRoots(), JsonDecodingError); // 7 is not text
    writeFile(R"({"schemaVersion":1,"roots":[" /x/ ","/y","/x",""],"extra":true})");
    EXPECT_EQ(store.loadRoots(), (QStringList{"/x", "/y"}));
    // Loading normalises only the returned list; the file still holds the old spelling.
    EXPECT_TRUE(fileBytes().contains("\" /x/ \""));
    // This root is not in the list, yet the call saves, and that save is what cleans up the stored
    // entries.
    store.removeRoot(QStringLiteral("/not/stored"));
    EXPECT_EQ(QJsonDocument::fromJson(fileBytes()).object().value("roots").toArray(), (QJsonArray{"/x", "/y"}));
    store.removeRoot(QStringLiteral("/x/."));
    EXPECT_EQ(store.loadRoots(), QStringList{"/y"});
}

TEST_F(WorkspaceKnownRootsStoreTest, BadOrNewerFilesFailAndStayUntouched)
{
    struct Row {
        const char* name;
        QByteArray content;
    };
    const Row rows[] = {
        {"not json", "{roots"},
        {"array", "[]"},
        {"no version", R"({"roots":[]})"},
        {"no roots", R"({"schemaVersion":1})"},
        {"version as text", R"({"schemaVersion":"1","roots":[]})"},
        {"roots as text", R"({"schemaVersion":1,"roots":"/a"})"},
        {"newer schema", R"({"schemaVersion":2,"roots":["/a"]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(row.content);
        // Each of these operations reads the file first, so it must throw before it writes.
        // saveRoots is tested apart because it replaces the file without that check.
        for (const auto& operation : std::initializer_list<std::function<void()>>{
                 [&] { store.loadRoots(); }, [&] { store.addRoot("/new"); }, [&] { store.addRoots({"/new"}); },
                 [&] { store.removeRoot("/a"); }}) {
            EXPECT_THROW(operation(), Error);
            EXPECT_EQ(fileBytes(), row.content);
        }
    }
    writeFile(R"({"schemaVersion":2,"roots":["/a"]})");
    // The loop above accepts any Error. This pins the exact type, its code and the version number
    // taken from the file.
    try {
        store.loadRoots();
        FAIL() << "expected the schema to be refused";
    } catch (const WorkspaceKnownRootsStoreError& error) {
        EXPECT_EQ(error.code(), WorkspaceKnownRootsStoreErrorCode::unsupportedSchema);
        EXPECT_EQ(error.version(), 2);
    }
    // Older versions read alike; saving overwrites a newer file with version 1.
    writeFile(R"({"schemaVersion":0,"roots":["/old"]})");
    EXPECT_EQ(store.loadRoots(), QStringList{"/old"});
    writeFile(R"({"schemaVersion":2,"roots":["/a"]})");
    store.saveRoots({"/b"});
    EXPECT_EQ(store.loadRoots(), QStringList{"/b"});
}

// Three processes add roots at once; the lock around each read-modify-write keeps every one.
TEST_F(WorkspaceKnownRootsStoreTest, ConcurrentWritersInTwoProcessesLoseNothing)
{
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> peers;
    for (const QString& writer : {QStringLiteral("peer-a"), QStringLiteral("peer-b")}) {
        auto peer = std::make_unique<QProcess>();
        peer->setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("known-roots-writer")));
        peer->start(kestrow::testing::peerProgram(),
                    kestrow::testing::peerArguments(QStringLiteral("known-roots-writer"), {home.path(), writer}));
        // Both children must have started before this process adds its own roots, or the writes
        // might not overlap.
        ASSERT_TRUE(peer->waitForStarted(10'000));
        peers.push_back(std::move(peer));
    }
    EXPECT_EQ(addRootsAs(home.path(), QStringLiteral("self")), 0);
    for (const auto& peer : peers) {
        // The list is read only after both children have finished, so it holds their last writes.
        ASSERT_TRUE(peer->waitForFinished(60'000));
        EXPECT_EQ(peer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer->exitCode(), 0) << peer->readAllStandardError().toStdString();
    }

    const QStringList roots = store.loadRoots();
    // The count exposes duplicates and strays, and the loop below shows which root was lost.
    EXPECT_EQ(roots.size(), 3 * kRootsPerWriter);
    for (const QString& writer : {QStringLiteral("self"), QStringLiteral("peer-a"), QStringLiteral("peer-b")}) {
        for (int i = 0; i < kRootsPerWriter; ++i)
            EXPECT_TRUE(roots.contains(QStringLiteral("/projects/%1-%2").arg(writer).arg(i)));
    }
}
