/*
 * Exercises the file helpers against real files: replacement by rename, locking, line appends,
 * file identity and the refusal of unsuitable files. The tests work below home.path() and judge a
 * result mostly by three views of the disk: the bytes from readFileIfExists, the permission bits
 * from modeOf and the leftovers from entriesOf. Where separate processes must compete, startPeers
 * launches the peers registered here by name, hands them paths and counts as text, and
 * expectAllSucceed waits for them. A result that peers build up may be read only after that wait.
 * Failure cases catch FileError and then check that the old content is still there.
 */
#include "platform/Files.h"

#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <ctime>
#include <functional>
#include <thread>

using namespace kestrow;
using kestrow::testing::TempHomeTest;

namespace {

// Follows symlinks, so for a link this is the mode of what it names. The mask drops the file type
// and keeps the set-id and sticky bits with the nine permission bits: 0100600 becomes 0600. If
// stat fails, the failure is recorded and the zeroed struct yields 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Hidden entries must be listed because the temporary files start with a dot; without that flag a
// leftover would go unnoticed. QDir sorts by name by default, so callers can compare against a
// fixed list.
QStringList entriesOf(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Read-modify-write of a counter file under the lock, `rounds` times.
int incrementCounter(const QString& path, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        // Built anew in each round and held to the end of the loop body, so it spans both the read
        // and the write. Without it two processes could both read 7 and both write 8, losing one
        // step.
        files::FileLock lock(files::lockPathFor(path));
        // A missing file counts as 0, so whichever process comes first creates the counter and
        // nobody has to prepare it.
        const int value = files::readFileIfExists(path).value_or("0").toInt();
        files::writeFileAtomically(path, QByteArray::number(value + 1));
    }
    return 0;
}

// Arguments: the counter's path, then the number of rounds.
KESTROW_TEST_PEER("increment-counter",
                  [](const QStringList& args) { return incrementCounter(args.value(0), args.value(1).toInt()); });

// Arguments: the log's path, the number of lines, and a label for the writer. "n" rises from 0 so
// that the reader can check each writer's order, and the padding makes every line longer than 512
// bytes, which gives a torn or mixed line more room to show.
KESTROW_TEST_PEER("append-lines", [](const QStringList& args) {
    for (int i = 0; i < args.value(1).toInt(); ++i)
        files::appendJsonLine(args.value(0), QJsonObject{{QStringLiteral("writer"), args.value(2)},
                                                         {QStringLiteral("n"), i},
                                                         {QStringLiteral("pad"), QString(512, u'x')}});
    return 0;
});

// Arguments: the lock's path, then how many milliseconds to hold it. The line is printed after the
// constructor has returned, so whoever reads it knows the lock is taken; it is released when the
// lambda returns.
KESTROW_TEST_PEER("hold-lock", [](const QStringList& args) {
    files::FileLock lock(args.value(0));
    std::fputs("locked\n", stdout);
    // Output to a pipe is buffered in full, so without the flush the line would arrive only at
    // exit, when the lock is already free.
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(args.value(1).toInt()));
    return 0;
});

// Calls arguments(i) for each index from 0, so peers can be given different work, and returns once
// they have started, not finished. The caller owns the processes; destroying a QProcess that still
// runs kills it, so the vector must outlive the work.
std::vector<std::unique_ptr<QProcess>> startPeers(const QString& name, int count,
                                                  const std::function<QStringList(int)>& arguments)
{
    std::vector<std::unique_ptr<QProcess>> peers;
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(kestrow::testing::peerEnvironment(name));
        // Errors go straight to the test's own output, while standard output stays readable
        // through the QProcess; the lock test relies on that to read the holder's line.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(kestrow::testing::peerProgram(), kestrow::testing::peerArguments(name, arguments(i)));
        EXPECT_TRUE(process->waitForStarted(10'000));
        peers.push_back(std::move(process));
    }
    return peers;
}

// Waits for the peers in turn while they run side by side, so the total is close to the slowest
// one. A peer that does not finish within 60 seconds ends this helper at once, leaving the later
// ones unchecked, but the calling test goes on.
void expectAllSucceed(std::vector<std::unique_ptr<QProcess>>& peers)
{
    for (auto& peer : peers) {
        ASSERT_TRUE(peer->waitForFinished(60'000));
        EXPECT_EQ(peer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer->exitCode(), 0);
    }
}

} // namespace

using FilesTest = TempHomeTest;

TEST_F(FilesTest, AtomicWriteCreatesPrivateFileAndDirectories)
{
    const QString directory = home.path() + QStringLiteral("/a/b");
    const QString path = directory + QStringLiteral("/state.json");

    files::writeFileAtomically(path, "first");
    // The second write finds the file already there, so creation and replacement are both covered
    // before the checks.
    files::writeFileAtomically(path, "second");

    EXPECT_EQ(files::readFileIfExists(path), QByteArray("second"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(home.path() + QStringLiteral("/a")), 0700u);
    // No temporary file is left behind.
    EXPECT_EQ(entriesOf(directory), QStringList{QStringLiteral("state.json")});
}

TEST_F(FilesTest, AtomicWriteHonoursAnExplicitMode)
{
    const QString path = home.path() + QStringLiteral("/public.txt");
    // The mode argument replaces the 0600 that a call without it gives.
    files::writeFileAtomically(path, "x", 0644);
    EXPECT_EQ(modeOf(path), 0644u);
}

TEST_F(FilesTest, AtomicWriteReplacesAWiderFileWithAPrivateOne)
{
    const QString path = home.path() + QStringLiteral("/wide.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0666);

    // The mode comes from the write and not from the file being replaced: 0666 before, 0600 after.
    files::writeFileAtomically(path, "new");
    EXPECT_EQ(modeOf(path), 0600u);
}

// Sets a file's modification time `seconds` into the past, without following a symlink.
void ageBy(const QString& path, int seconds)
{
    // The first entry is the access time, the second the modification time; both are set to the
    // same moment, in whole seconds.
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// Plants every entry of the table, makes a single write to state.json, then checks which entries
// are gone. To be removed, an entry must be a regular file, be old enough, and be named exactly
// ".state.json.tmp-" plus six characters; each row that stays breaks one of these. The age limit
// itself is not pinned down: 0 seconds is kept and 120 is removed.
TEST_F(FilesTest, AWriteSweepsOnlyAbandonedTemporaryFilesOfItsOwnPattern)
{
    const QString directory = home.path() + QStringLiteral("/sweep");
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString target = directory + QStringLiteral("/state.json");
    const QString elsewhere = home.path() + QStringLiteral("/kept-elsewhere");
    // The unnamed QFile is destroyed at the end of the statement, which closes it and leaves an
    // empty file behind.
    ASSERT_TRUE(QFile(elsewhere).open(QIODevice::WriteOnly));

    const struct {
        const char* name;
        const char* entry;
        // The enum belongs to an unnamed struct, so the rows can reach its values only through
        // decltype of the member.
        enum { file, symlink, directory } kind;
        int ageSeconds;
        bool removed;
    } cases[] = {
        {"our pattern, abandoned two minutes ago", ".state.json.tmp-a1B2c3", decltype(cases[0].kind)::file, 120, true},
        {"another abandoned one", ".state.json.tmp-ZZZZZZ", decltype(cases[0].kind)::file, 3600, true},
        {"our pattern, still being written", ".state.json.tmp-q9W8e7", decltype(cases[0].kind)::file, 0, false},
        {"another target's temporary file", ".other.json.tmp-a1B2c3", decltype(cases[0].kind)::file, 120, false},
        {"seven characters after the prefix", ".state.json.tmp-a1B2c3d", decltype(cases[0].kind)::file, 120, false},
        {"five characters after the prefix", ".state.json.tmp-a1B2c", decltype(cases[0].kind)::file, 120, false},
        {"no leading dot", "state.json.tmp-a1B2c3", decltype(cases[0].kind)::file, 120, false},
        {"a symlink of our pattern", ".state.json.tmp-LiNk00", decltype(cases[0].kind)::symlink, 120, false},
        {"a directory of our pattern", ".state.json.tmp-DiR000", decltype(cases[0].kind)::directory, 120, false},
    };
    for (const auto& c : cases) {
        const QString path = directory + QLatin1Char('/') + QLatin1String(c.entry);
        if (c.kind == decltype(c.kind)::file)
            ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly)) << c.name;
        else if (c.kind == decltype(c.kind)::symlink)
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
        else
            ASSERT_TRUE(QDir().mkdir(path)) << c.name;
        // Must come after the entry is made, since creating it sets its time to now.
        ageBy(path, c.ageSeconds);
    }

    files::writeFileAtomically(target, "written");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = directory + QLatin1Char('/') + QLatin1String(c.entry);
        struct stat info {};
        // lstat looks at the entry itself, so the symlink row is judged by the link and not by the
        // file it names. A non-zero result here means the entry is gone.
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info) != 0, c.removed);
    }
    EXPECT_EQ(files::readFileIfExists(target), QByteArray("written"));
    EXPECT_TRUE(QFile::exists(elsewhere)) << "a symlink's target is never touched";
}

TEST_F(FilesTest, AtomicWriteFailureKeepsTheOldTargetAndLeavesNoTemporary)
{
    // A target that is a non-empty directory cannot be renamed over, even by root.
    const QString target = home.path() + QStringLiteral("/occupied");
    // Creates "occupied" as a directory on the way to the file inside it, which makes it
    // non-empty.
    files::writeFileAtomically(target + QStringLiteral("/inner"), "kept");
    try {
        files::writeFileAtomically(target, "new");
        FAIL() << "expected FileError";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileErrorCode::renameFailed);
        EXPECT_NE(error.osError(), 0);
    }
    EXPECT_EQ(files::readFileIfExists(target + QStringLiteral("/inner")), QByteArray("kept"));
    // The parent is listed because a temporary file has to stand beside its target for the rename;
    // looking inside "occupied" would miss it.
    EXPECT_EQ(entriesOf(home.path()), QStringList{QStringLiteral("occupied")});
}

TEST_F(FilesTest, AFileThatCannotBeSyncedBesideTheWriteKeepsTheOldTarget)
{
    // The new bytes may name the files synced beside them: when one of those cannot be synced,
    // the target must not be replaced, whether the file comes first or after a good one.
    const QString target = home.path() + QStringLiteral("/manifest");
    files::writeFileAtomically(target, "old");
    const QString pieceName = home.path() + QStringLiteral("/piece");
    const int piece = ::open(QFile::encodeName(pieceName).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(piece, 0);
    const int closed = -1; // a descriptor no file is open on
    // In the first list the bad descriptor fails straight away; in the second a good one is synced
    // before it, so a success early in the list must not let the write through.
    for (const std::vector<int>& synced : {std::vector<int>{closed}, std::vector<int>{piece, closed}}) {
        try {
            files::writeFileAtomically(target, "new", files::kPrivateFileMode, synced);
            // Records the failure without leaving the test, so the second list is still tried and
            // the descriptor is still closed at the end.
            ADD_FAILURE() << "expected FileError";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileErrorCode::syncFailed);
            EXPECT_EQ(error.osError(), EBADF);
        }
        EXPECT_EQ(files::readFileIfExists(target), QByteArray("old"));
        EXPECT_EQ(entriesOf(home.path()), (QStringList{QStringLiteral("manifest"), QStringLiteral("piece")}));
    }
    // The same descriptor works again after the failed call that included it, which shows that the
    // write does not close descriptors passed to it; closing stays with the caller.
    files::writeFileAtomically(target, "new", files::kPrivateFileMode, {piece});
    EXPECT_EQ(files::readFileIfExists(target), QByteArray("new"));
    ::close(piece);
}

TEST_F(FilesTest, AReplacementForReadersStandsWholeWithItsModeAndFailsAsTheDurableOneDoes)
{
    const QString target = home.path() + QStringLiteral("/snapshot");
    files::writeFileAtomically(target, "old");
    // Stays empty if the callback never runs, so the comparison below checks both that it was
    // called and that the new bytes were already at the name by then.
    std::optional<QByteArray> seenWhenReplaced;
    files::replaceFileForReaders(target, "new bytes", 0640,
                                 [&] { seenWhenReplaced = files::readFileIfExists(target); });
    EXPECT_EQ(seenWhenReplaced, QByteArray("new bytes"));
    EXPECT_EQ(files::readFileIfExists(target), QByteArray("new bytes"));
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(entriesOf(home.path()), QStringList{QStringLiteral("snapshot")}) << "no temporary file is left";

    // A target that cannot be renamed over keeps what it held, and the callback is never called.
    const QString occupied = home.path() + QStringLiteral("/occupied");
    files::writeFileAtomically(occupied + QStringLiteral("/inner"), "kept");
    bool called = false;
    try {
        files::replaceFileForReaders(occupied, "new", files::kPrivateFileMode, [&] { called = true; });
        ADD_FAILURE() << "expected FileError";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileErrorCode::renameFailed);
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(files::readFileIfExists(occupied + QStringLiteral("/inner")), QByteArray("kept"));
    EXPECT_EQ(entriesOf(home.path()), (QStringList{QStringLiteral("occupied"), QStringLiteral("snapshot")}));
}

// What stood at the name is put aside whole and removed: a reader that opened it keeps its old
// bytes, a symlink there is replaced itself and never followed, and nothing is left beside it.
TEST_F(FilesTest, AReplacementForReadersTakesTheNameFromWhatStoodThereAndRemovesIt)
{
    const QString target = home.path() + QStringLiteral("/snapshot");
    files::writeFileAtomically(target, "old bytes");
    // Opened before the replacement and read after it. The open handle stays with the old file,
    // although the name already leads to the new one.
    QFile reader(target);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    files::replaceFileForReaders(target, "new");
    EXPECT_EQ(reader.readAll(), QByteArray("old bytes"));
    EXPECT_EQ(files::readFileIfExists(target), QByteArray("new"));
    EXPECT_EQ(entriesOf(home.path()), QStringList{QStringLiteral("snapshot")});

    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    files::writeFileAtomically(elsewhere, "not ours to change");
    // The name has to be free first, because QFile::link does not overwrite an existing entry.
    ASSERT_TRUE(QFile::remove(target));
    ASSERT_TRUE(QFile::link(elsewhere, target));
    files::replaceFileForReaders(target, "newer");
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(files::readFileIfExists(target), QByteArray("newer"));
    EXPECT_EQ(files::readFileIfExists(elsewhere), QByteArray("not ours to change"));
    EXPECT_EQ(entriesOf(home.path()), (QStringList{QStringLiteral("elsewhere"), QStringLiteral("snapshot")}));
}

TEST_F(FilesTest, AtomicWriteIntoAFileAsDirectoryFailsWithFileError)
{
    const QString blocker = home.path() + QStringLiteral("/blocker");
    files::writeFileAtomically(blocker, "x");
    try {
        // The path needs "blocker" to be a directory, but it is a regular file, so the directory
        // cannot be made. The error text has to carry the path that caused the trouble.
        files::writeFileAtomically(blocker + QStringLiteral("/child.json"), "y");
        FAIL() << "expected FileError";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("blocker")));
    }
}

TEST_F(FilesTest, ReadOfAMissingFileIsEmptyNotAnError)
{
    // nullopt keeps an absent file apart from an existing one with no bytes, which would give an
    // empty array.
    EXPECT_EQ(files::readFileIfExists(home.path() + QStringLiteral("/absent")), std::nullopt);
}

TEST_F(FilesTest, EnsurePrivateDirectoryTightensAnExistingDirectory)
{
    const QString directory = home.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(directory));
    ::chmod(QFile::encodeName(directory).constData(), 0755);
    // The directory already exists with 0755, so creating it with the right mode is not enough;
    // the mode must be changed in place.
    files::ensurePrivateDirectory(directory);
    EXPECT_EQ(modeOf(directory), 0700u);
}

TEST_F(FilesTest, LockedReadModifyWriteLosesNoUpdateAcrossProcesses)
{
    const QString counter = home.path() + QStringLiteral("/counter");
    constexpr int kProcesses = 4;
    constexpr int kRounds = 50;
    auto peers = startPeers(QStringLiteral("increment-counter"), kProcesses, [&](int) {
        return QStringList{counter, QString::number(kRounds)};
    });
    // The test process joins in as a fifth writer while the peers run. Five writers of 50 rounds
    // must give exactly 250; each lost update would lower the sum by at least one.
    incrementCounter(counter, kRounds);
    expectAllSucceed(peers);
    EXPECT_EQ(files::readFileIfExists(counter).value_or("").toInt(), (kProcesses + 1) * kRounds);
}

TEST_F(FilesTest, LockWaitIsBounded)
{
    const QString lockPath = home.path() + QStringLiteral("/busy.lock");
    auto holder = startPeers(QStringLiteral("hold-lock"), 1, [&](int) {
        return QStringList{lockPath, QStringLiteral("3000")};
    });
    // Without this wait the attempt below could come before the holder has the lock, and would
    // then succeed.
    ASSERT_TRUE(holder[0]->waitForReadyRead(10'000));
    ASSERT_EQ(holder[0]->readLine().trimmed(), QByteArray("locked"));
    try {
        // The holder keeps the lock for 3000 ms, far beyond this 100 ms limit, so the attempt has
        // to end in a timeout and not in success.
        files::FileLock lock(lockPath, std::chrono::milliseconds(100));
        FAIL() << "expected a timeout";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileErrorCode::lockTimedOut);
    }
    expectAllSucceed(holder);
    files::FileLock free(lockPath, std::chrono::milliseconds(100)); // released with the process
}

TEST_F(FilesTest, SharedLocksAdmitEachOtherAndKeepAWriterWaiting)
{
    const QString lockPath = home.path() + QStringLiteral("/shared.lock");
    // Tries the lock for 30 ms in the given mode and tells whether the time ran out. A lock that
    // it does get is released on return, so one probe does not disturb the next. Any other error
    // code is recorded as a failure.
    const auto timesOut = [&](files::FileLock::Mode mode) {
        try {
            files::FileLock other(lockPath, std::chrono::milliseconds(30), mode);
            return false;
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileErrorCode::lockTimedOut);
            return true;
        }
    };
    {
        files::FileLock reader(lockPath, std::chrono::milliseconds(100), files::FileLock::Mode::shared);
        EXPECT_FALSE(timesOut(files::FileLock::Mode::shared));
        EXPECT_TRUE(timesOut(files::FileLock::Mode::exclusive));
    }
    {
        // With no mode given the lock is exclusive, which is why even a shared request has to
        // wait.
        files::FileLock writer(lockPath, std::chrono::milliseconds(100));
        EXPECT_TRUE(timesOut(files::FileLock::Mode::shared));
    }
    // Both guards have ended with their blocks, so even an exclusive request gets through.
    EXPECT_FALSE(timesOut(files::FileLock::Mode::exclusive));
}

TEST_F(FilesTest, AKeptLockExcludesOthersAndFollowsItsPathWhenTheFileIsReplaced)
{
    const QString lockPath = home.path() + QStringLiteral("/kept/snapshot.lock");
    // Probes with a separate FileLock on the same path, so it reports what another user of the
    // path would meet. It opens whatever file is at the path now, which matters once the lock file
    // has been replaced.
    const auto lockedByAnother = [&] {
        try {
            files::FileLock other(lockPath, std::chrono::milliseconds(30));
            return false;
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileErrorCode::lockTimedOut);
            return true;
        }
    };
    files::KeptFileLock kept(lockPath);
    {
        // The guard stands for one turn: the lock is held while it lives, and the KeptFileLock
        // outlives it for further turns. By now the lock file and its missing parent directory
        // exist, both with private modes.
        files::KeptFileLock::Held held = kept.acquire();
        EXPECT_TRUE(held.holds());
        EXPECT_EQ(modeOf(home.path() + QStringLiteral("/kept")), 0700u);
        EXPECT_EQ(modeOf(lockPath), 0600u);
        EXPECT_TRUE(lockedByAnother());
    }
    EXPECT_FALSE(lockedByAnother()) << "a turn ends with its guard";

    // A turn ended on another thread frees the lock as well.
    files::KeptFileLock::Held held = kept.acquire();
    // The guard is moved into the lambda, which is mutable because release() changes it. Joining
    // first makes sure that the turn has ended before the probe below.
    std::thread([turn = std::move(held)]() mutable { turn.release(); }).join();
    EXPECT_FALSE(lockedByAnother());

    // The lock file was removed and another writer holds the one now at the path: the kept file
    // no longer counts, so this writer waits for that one instead of locking a file nobody sees.
    ASSERT_EQ(::unlink(QFile::encodeName(lockPath).constData()), 0);
    {
        // The path is empty after the unlink, so this lock creates a new file there, distinct from
        // the one used in the earlier turns.
        files::FileLock other(lockPath, std::chrono::milliseconds(100));
        try {
            kept.acquire(std::chrono::milliseconds(30));
            ADD_FAILURE() << "expected a timeout";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileErrorCode::lockTimedOut);
        }
    }
    {
        files::KeptFileLock::Held again = kept.acquire(std::chrono::milliseconds(100));
        // The probe opens the file now at the path, so it is blocked only if the kept lock has
        // moved to that file. A lock on the unlinked one would let it through.
        EXPECT_TRUE(lockedByAnother());
    }

    // A symlink in the lock's place is refused, never followed.
    ASSERT_EQ(::unlink(QFile::encodeName(lockPath).constData()), 0);
    // The link names an existing file, so the refusal comes from the link itself and not from a
    // missing target.
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(lockPath).constData()), 0);
    try {
        kept.acquire(std::chrono::milliseconds(30));
        ADD_FAILURE() << "expected FileError";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileErrorCode::unsafeFile);
    }
}

TEST_F(FilesTest, AReplacementThatSkipsTheSweepLeavesAbandonedTemporaryFilesForALaterOne)
{
    const QString target = home.path() + QStringLiteral("/snapshot.json");
    files::replaceFileForReaders(target, "first");
    // A writer killed before its rename left its temporary file, long ago.
    const QString abandoned = home.path() + QStringLiteral("/.snapshot.json.tmp-Ab12Cd");
    // This write sweeps for its own, longer name, so it leaves snapshot.json alone. The file is
    // then aged by an hour, since a fresh one would be kept as possibly still in use.
    files::writeFileAtomically(abandoned, "half");
    const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(abandoned).constData(), old, 0), 0);

    // The empty braces mean no callback, and the final false turns the sweep off for this call.
    // The next replacement leaves both at their defaults and therefore removes the file.
    files::replaceFileForReaders(target, "second", files::kPrivateFileMode, {}, false);
    EXPECT_EQ(files::readFileIfExists(target), QByteArray("second"));
    EXPECT_TRUE(QFileInfo::exists(abandoned));
    files::replaceFileForReaders(target, "third");
    EXPECT_EQ(files::readFileIfExists(target), QByteArray("third"));
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_EQ(entriesOf(home.path()), QStringList{QStringLiteral("snapshot.json")});
}

TEST_F(FilesTest, AFileIdentityChangesWithAnyReplacementOrWriteAndNotWithAReadOrAnotherFile)
{
    const QString path = home.path() + QStringLiteral("/manifest.json");
    EXPECT_EQ(files::identityOf(path), std::nullopt);
    files::replaceFileForReaders(path, "one");
    const std::optional<files::FileIdentity> first = files::identityOf(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 3);
    EXPECT_EQ(files::readFileIfExists(path), QByteArray("one"));
    EXPECT_EQ(files::identityOf(path), first) << "a read changes nothing";
    files::replaceFileForReaders(home.path() + QStringLiteral("/other.json"), "two");
    EXPECT_EQ(files::identityOf(path), first);

    // The same bytes again are another file.
    files::replaceFileForReaders(path, "one");
    // Size and content are the same as before, so the difference has to come from the file itself
    // or its times.
    const std::optional<files::FileIdentity> second = files::identityOf(path);
    EXPECT_NE(second, first);
    // A write in place of as many bytes, past the clock's tick, moves its times.
    QThread::msleep(20);
    {
        // ReadWrite does not truncate, so three bytes overwrite three bytes in the same inode and
        // the size stays 3. The block closes the file, which flushes the buffered bytes before the
        // identity is taken.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write("two"), 3);
    }
    const std::optional<files::FileIdentity> third = files::identityOf(path);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->inode, second->inode);
    EXPECT_NE(third, second);
}

TEST_F(FilesTest, JsonLinesFromSeveralProcessesNeverInterleave)
{
    const QString log = home.path() + QStringLiteral("/history.jsonl");
    constexpr int kProcesses = 4;
    constexpr int kLines = 100;
    auto peers = startPeers(QStringLiteral("append-lines"), kProcesses, [&](int i) {
        return QStringList{log, QString::number(kLines), QString::number(i)};
    });
    expectAllSucceed(peers);

    const QList<QByteArray> lines = files::readFileIfExists(log).value_or("").split('\n');
    // Every line ends in a newline, so 4 writers with 100 lines each split into 401 pieces, the
    // last of them empty.
    ASSERT_EQ(lines.size(), kProcesses * kLines + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    std::map<QString, int> nextPerWriter;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].left(80).toStdString();
        const QString writer = object.value(QStringLiteral("writer")).toString();
        // A writer's expected number starts at 0 when first seen and grows by one per line, so a
        // lost, repeated or reordered line fails here. Lines of different writers may alternate
        // freely.
        EXPECT_EQ(object.value(QStringLiteral("n")).toInt(), nextPerWriter[writer]++);
    }
    EXPECT_EQ(nextPerWriter.size(), size_t(kProcesses));
    EXPECT_EQ(modeOf(log), 0600u);
}

// What another process of the user may plant where a shared file belongs. Each is refused as an
// unsafe file by the bounded reader, the lock and the mode setter alike, without a byte read and
// without waiting on a writer that never comes.
TEST_F(FilesTest, PlantedFilesAreRefusedUnreadAndNeverWaitedOn)
{
    constexpr qsizetype kCap = 4096;
    const QString target = home.path() + QStringLiteral("/target");
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    const struct {
        const char* name;
        bool regular; // a regular file of ours: only its size is wrong, so a lock may use it
        // Receives the encoded path at which to create the file. A failed assertion inside returns
        // from the lambda only, and the loop carries on.
        std::function<void(const QByteArray& path)> plant;
    } cases[] = {
        {"a FIFO no one writes into", false,
         [](const QByteArray& path) { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); }},
        {"a symlink to a regular file of ours", false,
         [&](const QByteArray& path) {
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
         }},
        {"a directory", false, [](const QByteArray& path) { ASSERT_EQ(::mkdir(path.constData(), 0700), 0); }},
        {"a 512 MiB sparse file", true,
         [](const QByteArray& path) {
             const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             // Sets the length to 536,870,912 bytes without writing data, so the file takes almost
             // no disk space but reports a size far over the cap.
             ASSERT_EQ(::ftruncate(fd, off_t(512) << 20), 0);
             ::close(fd);
         }},
        {"one byte over the cap", true,
         [](const QByteArray& path) {
             QFile file(QFile::decodeName(path));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(kCap + 1, 'x'));
         }},
    };
    int index = 0;
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        const QString path = home.path() + QStringLiteral("/planted-%1").arg(index++);
        planted.plant(QFile::encodeName(path));
        try {
            files::readOwnedFile(path, kCap, false);
            // Reaching this line means that the read was not refused. The failure is only
            // recorded, so the lock and mode checks and the later rows still run.
            ADD_FAILURE() << "read";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileErrorCode::unsafeFile);
        }
        if (!planted.regular) {
            try {
                files::FileLock lock(path, std::chrono::milliseconds(100));
                ADD_FAILURE() << "locked";
            } catch (const FileError& error) {
                // Either code counts as a refusal. lockTimedOut does not: it would mean that the
                // lock had waited on the planted file instead of turning it away.
                EXPECT_TRUE(error.code() == FileErrorCode::unsafeFile || error.code() == FileErrorCode::lockFailed)
                    << error.message().toStdString();
            }
            EXPECT_THROW(files::setFileMode(path, files::kPrivateFileMode), FileError);
        }
    }
    // The mode setter never touched what the symlink names.
    EXPECT_EQ(modeOf(target), mode_t(0644));

    // A regular file of ours at the cap is read whole, and its mode narrowed in place.
    const QString fits = home.path() + QStringLiteral("/fits");
    QFile file(fits);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Exactly 4096 bytes, the largest size accepted; the planted file of 4097 was refused. The
    // close that follows flushes them before the read.
    file.write(QByteArray(kCap, 'y'));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(fits).constData(), 0644), 0);
    EXPECT_EQ(files::readOwnedFile(fits, kCap, false), QByteArray(kCap, 'y'));
    files::setFileMode(fits, files::kPrivateFileMode);
    EXPECT_EQ(modeOf(fits), mode_t(0600));
    // An absent file is reported as nullopt and not as an unsafe one, so callers can tell the two
    // apart.
    EXPECT_EQ(files::readOwnedFile(home.path() + QStringLiteral("/absent"), kCap, false), std::nullopt);
}
