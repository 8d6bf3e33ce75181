// Scrape backup manifests as the vault repository reads, resolves and merges them.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/BackupManifest.h"

#include <QJsonDocument>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;
using ::testing::ElementsAre;

namespace {

// The tests store backup manifests as JSON in secure notes, then have the repository fold stray
// manifests into the canonical one, read a manifest back, or find the note that an entry stands
// for. The two JSON builders make the note contents, and the fixture's helpers add notes and look
// them up in the repository's list. The clock, the recorded events and the recorded keychain calls
// are shared with the base fixture. A test that judges events or calls clears them right before
// the step in question, or the writes of its own setup would count too.
const QString kCanonical = QString::fromLatin1(BackupManifest::kCanonicalTitle);
const QString kStrayTitle = QString::fromLatin1(BackupManifest::kManifestTitle);

// The envelope is the same for every manifest, so two manifests differ only in their entries. The
// entries keep their order in the stored array, which the checks on backups[0] and backups[1]
// depend on.
QByteArray manifestJson(const QList<QJsonObject>& entries)
{
    QJsonArray backups;
    for (const QJsonObject& entry : entries)
        backups.append(entry);
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                                     {QStringLiteral("lastUpdated"), QStringLiteral("2025-01-31T09:30:00Z")},
                                     {QStringLiteral("backups"), backups}})
        .toJson();
}

// Without a noteId the key is left out altogether rather than written as null. No folder is ever
// written either, so a folder seen on an entry that was read back was filled in by the repository.
QJsonObject entryJson(const QString& id, const QString& noteName, std::optional<QString> noteId = std::nullopt)
{
    QJsonObject entry{{QStringLiteral("id"), id},
                      {QStringLiteral("originalPath"), QStringLiteral("/home/dev/app/.env")},
                      {QStringLiteral("backupNoteName"), noteName},
                      {QStringLiteral("timestamp"), QStringLiteral("2025-01-31T09:00:00Z")},
                      {QStringLiteral("description"), QStringLiteral("scrape of .env")},
                      {QStringLiteral("fileHash"), QStringLiteral("abc123")},
                      {QStringLiteral("isRestored"), false}};
    if (noteId)
        entry.insert(QStringLiteral("backupNoteId"), *noteId);
    return entry;
}

class VaultRepositoryBackupsTest : public VaultRepositoryFixture {
protected:
    SecureNoteItem addNote(const QString& title, const QByteArray& content, std::optional<QString> folder)
    {
        SecureNoteItem note = makeNote(title, content, std::move(folder));
        repository->addNote(note);
        return note;
    }

    // Gives null for an id that is not listed. The pointer leads into the repository's list, so
    // look the note up again after any change to the notes instead of keeping it.
    const SecureNoteMetadata* noteById(const QUuid& id) const
    {
        for (const SecureNoteMetadata& note : repository->notes())
            if (note.id == id)
                return &note;
        return nullptr;
    }

    // Collects every exact match rather than the first, so a test can insist that one canonical
    // note exists and not two. The pointers are as short-lived as the one from noteById.
    QList<const SecureNoteMetadata*> notesTitled(const QString& title) const
    {
        QList<const SecureNoteMetadata*> found;
        for (const SecureNoteMetadata& note : repository->notes())
            if (note.title == title)
                found.append(&note);
        return found;
    }
};

TEST_F(VaultRepositoryBackupsTest, AStrayManifestIsFoldedIntoANewCanonicalNote)
{
    const SecureNoteItem first = addNote(QStringLiteral("backup-1"), "one", QStringLiteral("F"));
    const SecureNoteItem second = addNote(QStringLiteral("backup-2"), "two", QStringLiteral("F"));
    addNote(kStrayTitle, manifestJson({entryJson("e1", "backup-1"), entryJson("e2", "backup-2")}), QStringLiteral("F"));
    // Moves the clock on from the moment the notes were added, so a createdAt, modifiedAt or
    // lastUpdated equal to `clock` below comes from the merge and not from the setup.
    advance(3600);
    events.clear();

    EXPECT_TRUE(repository->mergeBackupManifests(clock));

    // One event of each kind for the whole merge, although it creates a note and moves two others.
    EXPECT_THAT(events, ElementsAre(kNotes, kExternal));
    const auto canonical = notesTitled(kCanonical);
    ASSERT_EQ(canonical.size(), 1);
    EXPECT_EQ(canonical[0]->folderPath, QStringLiteral("Kestrow Backups"));
    EXPECT_TRUE(canonical[0]->isCliEnabled);
    EXPECT_EQ(canonical[0]->createdAt, clock);
    const BackupManifest manifest = repository->loadBackupManifest(canonical[0]->id, std::nullopt);
    EXPECT_EQ(manifest.version, QStringLiteral("1.0"));
    EXPECT_EQ(manifest.lastUpdated, clock);
    ASSERT_EQ(manifest.backups.size(), 2);
    // The entries went in with a note name alone. The merge matched "backup-1" and "backup-2" to
    // the titles of the two notes and wrote their ids into the entries, in the order of the stray
    // manifest.
    EXPECT_EQ(manifest.backups[0].backupNoteId, json::uuidText(first.id));
    EXPECT_EQ(manifest.backups[1].backupNoteId, json::uuidText(second.id));
    EXPECT_EQ(manifest.backups[0].folderPath, QStringLiteral("Kestrow Backups"));
    EXPECT_EQ(noteById(first.id)->folderPath, QStringLiteral("Kestrow Backups"));
    EXPECT_EQ(noteById(first.id)->modifiedAt, clock);
    EXPECT_TRUE(repository->folders().value(VaultItemType::secureNote).contains(QStringLiteral("Kestrow Backups")));
    expectSnapshotMatches(*repository);

    // The same merge again finds nothing new and writes nothing.
    events.clear();
    // The merge may read as much as it needs to find out that nothing is new. What the loop below
    // rules out is a call that adds, updates or removes.
    keychain->clearCalls();
    // The time is 60 seconds later than in the first merge, so a merge that stamped the manifest
    // regardless would have something different to write.
    EXPECT_FALSE(repository->mergeBackupManifests(clock.addSecs(60)));
    EXPECT_TRUE(events.isEmpty());
    for (const auto& call : keychain->calls())
        EXPECT_EQ(call.operation, KeychainOperation::copyMatching);
}

// Running a merge is no reason to create an empty canonical note: with no manifest stored it
// returns false and announces nothing.
TEST_F(VaultRepositoryBackupsTest, AVaultWithoutManifestsMergesNothing)
{
    addNote(QStringLiteral("ordinary"), "text", std::nullopt);
    events.clear();
    EXPECT_FALSE(repository->mergeBackupManifests(clock));
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VaultRepositoryBackupsTest, AVaultNotLoadedYetIsLoadedOnlyWhenAStrayManifestIsStored)
{
    addNote(QStringLiteral("ordinary"), "text", std::nullopt);
    addNote(kCanonical, manifestJson({entryJson("e1", "ordinary")}), QStringLiteral("Kestrow Backups"));
    // A canonical manifest and ordinary notes: nothing to fold, and the vault stays unloaded.
    auto fresh = makeRepository();
    events.clear();
    EXPECT_FALSE(fresh->mergeBackupManifests(clock));
    EXPECT_FALSE(fresh->hasLoadedVaultState());
    EXPECT_TRUE(events.isEmpty());

    // A stray one, stored by another process: the merge loads the vault and folds it in.
    addNote(kStrayTitle, manifestJson({entryJson("e2", "ordinary")}), QStringLiteral("A"));
    fresh = makeRepository();
    EXPECT_TRUE(fresh->mergeBackupManifests(clock));
    EXPECT_TRUE(fresh->hasLoadedVaultState());
    // notesTitled searches the fixture's own repository, and the merge ran in `fresh`, so the
    // search is spelt out here.
    QList<const SecureNoteMetadata*> canonical;
    for (const SecureNoteMetadata& note : fresh->notes())
        if (note.title == kCanonical)
            canonical.append(&note);
    ASSERT_EQ(canonical.size(), 1);
    const BackupManifest manifest = fresh->loadBackupManifest(canonical[0]->id, std::nullopt);
    ASSERT_EQ(manifest.backups.size(), 2);
    // The canonical manifest's own entry e1 stays first and the folded e2 is appended after it.
    EXPECT_EQ(manifest.backups[1].id, QStringLiteral("e2"));
}

// The canonical manifest holds "shared", the note in A offers "shared" and "new", and the note in
// B offers "new" again. The result is two entries: "shared" as the canonical note had it, and
// "new" as A had it.
TEST_F(VaultRepositoryBackupsTest, KnownIdsAreNeverAddedTwiceNorReplaced)
{
    // The folder is spelt with extra spaces and a trailing slash. The merge must still use this
    // note and not make a second canonical one beside it.
    addNote(kCanonical, manifestJson({entryJson("shared", "kept-as-is")}), QStringLiteral(" Kestrow Backups / "));
    addNote(kStrayTitle, manifestJson({entryJson("shared", "other"), entryJson("new", "n")}), QStringLiteral("A"));
    addNote(QStringLiteral("kestrow_scrape_backups_manifest__laptop"), manifestJson({entryJson("new", "later")}),
            QStringLiteral("B"));
    EXPECT_TRUE(repository->mergeBackupManifests(clock));
    const auto canonical = notesTitled(kCanonical);
    ASSERT_EQ(canonical.size(), 1);
    const BackupManifest manifest = repository->loadBackupManifest(canonical[0]->id, std::nullopt);
    ASSERT_EQ(manifest.backups.size(), 2);
    EXPECT_EQ(manifest.backups[0].backupNoteName, QStringLiteral("kept-as-is"));
    EXPECT_EQ(manifest.backups[1].id, QStringLiteral("new"));
    EXPECT_EQ(manifest.backups[1].backupNoteName, QStringLiteral("n"));
    // Unresolved: keeps its own folder, taken from the stray note it came from.
    EXPECT_EQ(manifest.backups[1].folderPath, QStringLiteral("A"));
    EXPECT_FALSE(manifest.backups[1].backupNoteId.has_value());
}

TEST_F(VaultRepositoryBackupsTest, AnUnreadableManifestStopsTheMergeBeforeAnythingIsWritten)
{
    addNote(kStrayTitle, "{ not json", QStringLiteral("A"));
    keychain->clearCalls();
    // The decoding error reaches the caller, and the calls recorded up to then are reads only, so
    // a manifest that can't be parsed leaves the vault as it was.
    EXPECT_THROW(repository->mergeBackupManifests(clock), JsonDecodingError);
    for (const auto& call : keychain->calls())
        EXPECT_EQ(call.operation, KeychainOperation::copyMatching);
}

TEST_F(VaultRepositoryBackupsTest, ReadingGivesEntriesWithoutAFolderTheNormalisedFallback)
{
    const SecureNoteItem note = addNote(kStrayTitle, manifestJson({entryJson("e", "n")}), std::nullopt);
    // The note has no folder and neither has its entry, so the fallback applies, with the spaces
    // around each part removed: " Work / Projects " gives "Work/Projects". With no fallback the
    // entry's folder stays unset.
    EXPECT_EQ(repository->loadBackupManifest(note.id, QStringLiteral(" Work / Projects ")).backups[0].folderPath,
              QStringLiteral("Work/Projects"));
    EXPECT_FALSE(repository->loadBackupManifest(note.id, std::nullopt).backups[0].folderPath.has_value());
}

TEST_F(VaultRepositoryBackupsTest, FindingTheNoteOfABackup)
{
    // Two notes share a title, so the title alone can't decide between them and a folder has to.
    const SecureNoteItem inFolder = addNote(QStringLiteral("twin"), "a", QStringLiteral("F"));
    const SecureNoteItem elsewhere = addNote(QStringLiteral("twin"), "b", QStringLiteral("G"));
    const SecureNoteItem single = addNote(QStringLiteral("single"), "c", QStringLiteral("Other"));
    // Added and deleted again to get a well-formed id that no longer names a note.
    const SecureNoteItem byId = addNote(QStringLiteral("anything"), "d", std::nullopt);
    repository->deleteNote(byId.id);
    const SecureNoteItem live = addNote(QStringLiteral("live"), "e", std::nullopt);

    struct Row {
        const char* name;
        QString noteName;
        std::optional<QString> noteId;
        std::optional<QString> folder;
        std::optional<QString> fallback;
        std::optional<QUuid> expected;
    };
    // An id that names a live note wins, even in lower case and with a title that matches nothing.
    // Otherwise the title decides: a single match is taken whatever its folder, while twins need a
    // folder that matches, the entry's or the fallback. Twins in F and G with the folder "H"
    // therefore give no note, but "single" in "Other" is still found with "H".
    const Row rows[] = {
        {"validIdOfALiveNote", QStringLiteral("no such title"), json::uuidText(live.id).toLower(), std::nullopt,
         std::nullopt, live.id},
        {"idOfADeletedNoteFallsBackToTheTitle", QStringLiteral("single"), json::uuidText(byId.id), std::nullopt,
         std::nullopt, single.id},
        {"idThatIsNoUUID", QStringLiteral("single"), QStringLiteral("{not-a-uuid}"), std::nullopt, std::nullopt,
         single.id},
        {"twinInTheEntrysFolder", QStringLiteral("twin"), std::nullopt, QStringLiteral(" F "), std::nullopt,
         inFolder.id},
        {"twinInTheFallbackFolder", QStringLiteral("twin"), std::nullopt, std::nullopt, QStringLiteral("G"),
         elsewhere.id},
        {"twinsNeitherInTheFolder", QStringLiteral("twin"), std::nullopt, QStringLiteral("H"), std::nullopt,
         std::nullopt},
        {"singleInAnotherFolder", QStringLiteral("single"), std::nullopt, QStringLiteral("H"), std::nullopt, single.id},
        {"noSuchTitle", QStringLiteral("none"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BackupManifestEntry entry;
        entry.backupNoteName = row.noteName;
        entry.backupNoteId = row.noteId;
        entry.folderPath = row.folder;
        EXPECT_EQ(repository->findBackupNote(entry, row.fallback), row.expected);
    }
}

} // namespace
