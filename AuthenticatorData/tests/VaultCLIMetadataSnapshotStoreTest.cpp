// The snapshot file: its place and modes, its replacement as a whole, and that no secret ever
// reaches it.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Masks off the file type bits of st_mode, so the result compares directly with a value such as
// 0700. If stat fails, the zeroed struct makes the result 0, which matches none of the expected
// modes.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Builds a snapshot holding one note. The id is random, so two calls with equal arguments give
// unequal snapshots; a test that compares a load must keep the very snapshot it saved.
VaultCLIMetadataSnapshot snapshotAt(const QDateTime& savedAt, const QString& noteTitle)
{
    SecureNoteMetadata note;
    note.id = QUuid::createUuid();
    note.title = noteTitle;
    note.createdAt = savedAt;
    note.modifiedAt = savedAt;
    return VaultCLIMetadataSnapshot::fromMetadata(savedAt, {}, {}, {}, {note}, {}, {});
}

class VaultCLIMetadataSnapshotStoreTest : public TempHomeTest {
protected:
    VaultCLIMetadataSnapshotStore store{paths()};
    // A whole second on purpose: the file drops fractions, so a time with milliseconds would not
    // come back equal from load().
    QDateTime now = QDateTime(QDate(2025, 5, 1), QTime(8, 0, 0), QTimeZone::utc());
};

TEST_F(VaultCLIMetadataSnapshotStoreTest, SavesIntoAPrivateDirectoryWithAPrivateFile)
{
    EXPECT_EQ(store.filePath(), paths().dataDir() + QStringLiteral("/CLI/vault_metadata_snapshot.json"));
    // With nothing saved, load() gives an empty optional instead of throwing. These checks must
    // come before the first save, which creates the directory.
    EXPECT_FALSE(store.load().has_value());
    EXPECT_FALSE(QFileInfo::exists(store.directoryPath())) << "a load creates nothing";

    store.save(snapshotAt(now, QStringLiteral("first")));
    EXPECT_EQ(modeOf(store.directoryPath()), mode_t(0700));
    EXPECT_EQ(modeOf(store.filePath()), mode_t(0600));

    // A directory widened by someone else is narrowed again by the next save.
    ASSERT_EQ(::chmod(QFile::encodeName(store.directoryPath()).constData(), 0755), 0);
    // The file is widened too. The 0600 expected below shows that the old file's mode does not
    // carry over to its replacement.
    ASSERT_EQ(::chmod(QFile::encodeName(store.filePath()).constData(), 0644), 0);
    store.save(snapshotAt(now, QStringLiteral("second")));
    EXPECT_EQ(modeOf(store.directoryPath()), mode_t(0700));
    EXPECT_EQ(modeOf(store.filePath()), mode_t(0600));
}

TEST_F(VaultCLIMetadataSnapshotStoreTest, EachSaveReplacesTheWholeFile)
{
    store.save(snapshotAt(now, QStringLiteral("first")));
    // Opened before the second save but read after it: had that save rewritten the file in place,
    // this handle would return the second title.
    QFile reader(store.filePath());
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    const VaultCLIMetadataSnapshot second = snapshotAt(now.addSecs(1), QStringLiteral("second"));
    store.save(second);
    EXPECT_EQ(store.load(), second);
    // A reader that opened the old file still reads all of it.
    EXPECT_EQ(VaultCLIMetadataSnapshot::decode(reader.readAll()).notes.at(0).title, QStringLiteral("first"));
}

TEST_F(VaultCLIMetadataSnapshotStoreTest, AnUnreadableFileFailsTheLoadUntilTheNextSave)
{
    // Neither a load nor an earlier save has made the directory here, so the test makes it before
    // it can write the broken file.
    ASSERT_TRUE(QDir().mkpath(store.directoryPath()));
    QFile broken(store.filePath());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    // Closing flushes QFile's buffer; without it the load might find an empty file instead of the
    // malformed text.
    broken.close();
    // Malformed content is an error, kept apart from the empty optional that stands for a missing
    // file.
    EXPECT_THROW(store.load(), JsonDecodingError);

    const VaultCLIMetadataSnapshot fixed = snapshotAt(now, QStringLiteral("fixed"));
    store.save(fixed);
    EXPECT_EQ(store.load(), fixed);
}

// What another process of the user may plant at the snapshot's path: each is refused unread,
// never waited on (a FIFO would hold every reader until someone writes into it), and the next
// save replaces it.
TEST_F(VaultCLIMetadataSnapshotStoreTest, APlantedFileIsRefusedUnreadUntilTheNextSave)
{
    const QByteArray path = QFile::encodeName(store.filePath());
    // Each plant is a void function because gtest's ASSERT macros return from the function they
    // stand in; a failed one leaves the lambda, not the loop.
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); }},
        {"a 512 MiB sparse file",
         [&] {
             // O_EXCL makes the open fail if anything is left at the path from the case before.
             const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             // Sets the length to 536,870,912 bytes without writing data, so the case costs almost
             // no disk space.
             ASSERT_EQ(::ftruncate(fd, off_t(512) << 20), 0);
             ::close(fd);
         }},
        {"a symlink to a snapshot elsewhere",
         [&] {
             const QString elsewhere = home.path() + QStringLiteral("/elsewhere.json");
             QFile file(elsewhere);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // The link's target is a valid snapshot, so the refusal must come from the link and
             // not from the contents.
             file.write(snapshotAt(now, QStringLiteral("planted")).encode());
             file.close();
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), path.constData()), 0);
         }},
    };
    ASSERT_TRUE(QDir().mkpath(store.directoryPath()));
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        planted.plant();
        // Caught by hand because the error's code matters as well as its type; a load that returns
        // is reported by ADD_FAILURE.
        try {
            store.load();
            ADD_FAILURE() << "loaded";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileErrorCode::unsafeFile);
        }
        const VaultCLIMetadataSnapshot saved = snapshotAt(now, QStringLiteral("saved"));
        store.save(saved);
        EXPECT_EQ(store.load(), saved);
        // Frees the path for the next case: mkfifo, the exclusive open and symlink all fail on a
        // name that exists.
        ASSERT_EQ(::unlink(path.constData()), 0);
    }
}

TEST_F(VaultCLIMetadataSnapshotStoreTest, AFileWhereTheDirectoryBelongsFailsTheSave)
{
    // Makes the parent only, leaving the directory's own name free for the blocking file.
    ASSERT_TRUE(QDir().mkpath(paths().dataDir()));
    QFile blocker(store.directoryPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(store.save(snapshotAt(now, QStringLiteral("x"))), FileError);
}

// Every secret the vault holds, and every free-text note, is searched for in the file, as text
// and in the base64 form the item records use.
class VaultSnapshotSecrecyTest : public VaultRepositoryFixture {};

// Searches the raw bytes instead of a decoded snapshot, so a secret in a member the decoder
// ignores would be found too.
TEST_F(VaultSnapshotSecrecyTest, TheSnapshotFileNeverHoldsASecret)
{
    // The order matters, as the items below pick by index: 0 password, 1 API key, 2 and 3
    // certificate and its private key, 4 note content, 5 SSH private key, 6 the notes text shared
    // by three items.
    const QList<QByteArray> secretValues{"pw-7Hq2-unique-password",       "ak-9Zx4-unique-api-key",
                                         "cert-3Lm8-certificate-bytes",   "key-5Rt1-certificate-private-key",
                                         "note-6Yu0-secure-note-content", "ssh-2Wp9-private-key-bytes",
                                         "notes-4Kd7-password-notes-text"};
    PasswordItem password = makePassword(QStringLiteral("mail"), secretValues[0]);
    password.notes = QString::fromLatin1(secretValues[6]);
    APIKeyItem apiKey = makeAPIKey(QStringLiteral("deploy"), secretValues[1]);
    apiKey.notes = QString::fromLatin1(secretValues[6]);
    CertificateItem certificate = makeCertificate(QStringLiteral("tls"), secretValues[2], secretValues[3]);
    certificate.notes = QString::fromLatin1(secretValues[6]);
    repository->addPassword(password);
    repository->addAPIKey(apiKey);
    repository->addCertificate(certificate);
    repository->addNote(makeNote(QStringLiteral("recovery"), secretValues[4]));
    repository->addSSHKey(makeSSHKey(QStringLiteral("github"), secretValues[5]));
    repository->loadVaultState();

    const std::optional<QByteArray> file = files::readFileIfExists(snapshotFile->filePath());
    ASSERT_TRUE(file.has_value());
    // Without this check an empty file would pass the searches below. The word is the note's
    // title, which does belong in the file.
    ASSERT_TRUE(file->contains("recovery")) << "the file holds the vault's metadata";
    for (const QByteArray& secret : secretValues) {
        EXPECT_FALSE(file->contains(secret)) << secret.constData();
        EXPECT_FALSE(file->contains(secret.toBase64())) << secret.constData();
    }
}

} // namespace
