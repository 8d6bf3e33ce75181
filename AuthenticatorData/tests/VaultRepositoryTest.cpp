// The vault repository's item operations on the real stores: what each writes, in which order
// it announces it, what it leaves when a step fails, and the snapshot file after each change.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/KeychainError.h"

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;
using ::testing::ElementsAre;

namespace {

// Runs the vault repository against a keychain held in memory, the metadata and secret stores over
// it and a snapshot store, and checks each operation from several sides. A typical test makes
// items with the fixture's helpers, clears the recorded notices, runs one operation, then compares
// the notices, the held lists, the stored lists and the keychain entries. Where the stored state
// matters, a second repository over the same stores reads it back, so a list that was changed only
// in memory would show. Dates come from the fixture's clock, which moves only when a test advances
// it, so expected dates are exact. The one helper added here picks out the keychain writes made
// after a given call count.
class VaultRepositoryTest : public VaultRepositoryFixture {
protected:
    std::vector<MemoryKeychain::Call> writesSince(size_t first) const
    {
        // Reads are left out on purpose: an operation that must write nothing may still look
        // records up first, so comparing total call counts would be too strict. The caller takes
        // calls().size() before the operation and passes it as the first index.
        std::vector<MemoryKeychain::Call> writes;
        const auto calls = keychain->calls();
        for (size_t i = first; i < calls.size(); ++i)
            if (calls[i].operation == KeychainOperation::add || calls[i].operation == KeychainOperation::update ||
                calls[i].operation == KeychainOperation::remove)
                writes.push_back(calls[i]);
        return writes;
    }
};

// One add per kind: the secret, the record, the snapshot, then the kind's name and one notice.
TEST_F(VaultRepositoryTest, AddStoresEachKindAndAnnouncesItOnce)
{
    const PasswordItem password = makePassword(QStringLiteral("mail"), "pw-secret", QStringLiteral("Work"));
    const APIKeyItem apiKey = makeAPIKey(QStringLiteral("deploy"), "key-secret");
    const CertificateItem certificate = makeCertificate(QStringLiteral("tls"), "cert-bytes", QByteArray("key-bytes"));
    const SecureNoteItem note = makeNote(QStringLiteral("recovery"), "note-secret");
    const SSHKeyItem sshKey = makeSSHKey(QStringLiteral("github"), "ssh-private-secret");

    struct Row {
        const char* name;
        std::function<void()> add;
        QString notice;
    };
    const Row rows[] = {
        {"password", [&] { repository->addPassword(password); }, kPasswords},
        {"apiKey", [&] { repository->addAPIKey(apiKey); }, kAPIKeys},
        {"certificate", [&] { repository->addCertificate(certificate); }, kCertificates},
        {"note", [&] { repository->addNote(note); }, kNotes},
        {"sshKey", [&] { repository->addSSHKey(sshKey); }, kSSHKeys},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Notices pile up across rows, so each row starts from an empty list; otherwise the second
        // row would also see the first row's two notices.
        events.clear();
        row.add();
        EXPECT_THAT(events, ElementsAre(row.notice, kExternal));
        expectSnapshotMatches(*repository);
    }

    // Another repository over the same stores reads every item back with its secrets.
    auto other = makeRepository();
    // The new repository has seen none of the adds, so what it holds after this can only come from
    // the stores.
    other->reload();
    EXPECT_EQ(other->loadPassword(other->passwords().at(0)), password);
    EXPECT_EQ(other->loadAPIKey(other->apiKeys().at(0)), apiKey);
    EXPECT_EQ(other->loadCertificate(other->certificates().at(0)), certificate);
    EXPECT_EQ(other->loadNote(other->notes().at(0)), note);
    EXPECT_EQ(other->loadSSHKey(other->sshKeys().at(0)), sshKey);
    // Adding the password was enough to make its folder known: the test makes no separate call to
    // create Work.
    EXPECT_EQ(other->folders().value(VaultItemType::password), QStringList{QStringLiteral("Work")});
    EXPECT_EQ(other->totalItemCount(), 5);
    EXPECT_FALSE(other->isEmpty());
}

// What one kind's list and stores show of its one item after a step.
struct KindState {
    QStringList names;       // the held list's names, in order
    QStringList storedNames; // the stored list's, read again from the keychain
    bool favourite = false;
    QDateTime modifiedAt;
    QByteArray secrets; // the item's secrets as another repository reads them, joined by '|'
    QList<QDateTime> tombstones;
    QList<bool> secretsPresent; // one per keychain prefix of the kind
};

// Every kind through add, update, favourite toggle and delete on the real stores. After each step
// the held list, the stored list, a second repository's read with secrets, the tombstones, the
// keychain entries, the notices and the snapshot file are what the step must leave.
TEST_F(VaultRepositoryTest, EachKindAddsUpdatesTogglesAndDeletes)
{
    // The four actions build on each other and must run as add, update, toggle, remove: the update
    // needs the stored record, the toggle flips what the update left, and the removal ends the row
    // with an empty list for its kind.
    struct Row {
        const char* name;
        QString notice;
        std::vector<const char*> prefixes;
        std::function<void()> add, update, toggle, remove;
        std::function<KindState()> state;
    };
    // The kind's state as a second repository over the same stores reads it, from: the kind's
    // held list, its stored list, the secrets of one record, its stored tombstones.
    const auto observe = [this](auto heldOf, auto storedOf, auto secretsOf, auto tombstonesOf,
                                std::vector<const char*> prefixes, const QUuid& id) -> std::function<KindState()> {
        // The accessors, prefixes and id are copied into the returned function because it runs
        // long after observe has returned and its parameters are gone. Taking the id by value also
        // works because no step changes an item's id.
        return [=, this] {
            auto other = makeRepository();
            other->reload();
            KindState state;
            // This is a reference into the second repository's own list, so it may be used only
            // while that repository lives, which is until the end of this call.
            const auto& held = heldOf(*other);
            state.names = namesOf(held);
            state.storedNames = namesOf(storedOf());
            // After the delete step there is no record to read, so the flag, date and secrets keep
            // their defaults: false, an invalid date and empty bytes. The delete step's expected
            // values are written to match that.
            if (!held.isEmpty()) {
                state.favourite = held.at(0).isFavorite;
                state.modifiedAt = held.at(0).modifiedAt;
                state.secrets = secretsOf(*other, held.at(0));
            }
            for (const auto& tombstone : tombstonesOf())
                state.tombstones.append(tombstone.deletedAt);
            // The keychain is asked by prefix and id rather than through a record, so an entry
            // left behind after its record was deleted still shows up as true.
            for (const char* prefix : prefixes)
                state.secretsPresent.append(hasSecret(prefix, id));
            // The rest of the state comes from the second repository; this is the one check here
            // that the repository under test holds the same names in the same order, without being
            // reloaded.
            EXPECT_EQ(namesOf(heldOf(*repository)), state.names) << "the held list differs from the stored one";
            return state;
        };
    };

    // The items are declared before the rows because the rows' functions refer to them and change
    // them in place, and because observe needs their ids at once. Each kind has one item, so
    // position 0 is always the item under test.
    PasswordItem password = makePassword(QStringLiteral("item"), "secret v1");
    APIKeyItem apiKey = makeAPIKey(QStringLiteral("item"), "secret v1");
    CertificateItem certificate = makeCertificate(QStringLiteral("item"), "secret v1", QByteArray("key v1"));
    SecureNoteItem note = makeNote(QStringLiteral("item"), "secret v1");
    SSHKeyItem sshKey = makeSSHKey(QStringLiteral("item"), "secret v1");
    using VKS = VaultKeychainStore;
    const Row rows[] = {
        {"password",
         kPasswords,
         {VKS::kPasswordPrefix},
         [&] { repository->addPassword(password); },
         [&] {
             // The update carries its own date: the repository stores the modifiedAt it is given,
             // so the function reads the clock when it runs, not when the table is built. The
             // toggle, in contrast, is given only an id and stamps the record from the clock
             // itself.
             password.name = QStringLiteral("renamed");
             password.password = "secret v2";
             password.modifiedAt = clock;
             repository->updatePassword(password);
         },
         [&] { repository->togglePasswordFavorite(password.id); },
         [&] { repository->deletePasswordAtDate(password.id, clock); },
         observe(
             [](VaultRepository & r) -> const auto& { return r.passwords(); },
             [&] { return metadata->loadPasswords(); },
             [](VaultRepository& r, const PasswordMetadata& m) { return r.loadPassword(m).password; },
             [&] { return metadata->loadPasswordTombstones(); }, {VKS::kPasswordPrefix}, password.id)},
        {"apiKey",
         kAPIKeys,
         {VKS::kAPIKeyPrefix},
         [&] { repository->addAPIKey(apiKey); },
         [&] {
             apiKey.name = QStringLiteral("renamed");
             apiKey.key = "secret v2";
             apiKey.modifiedAt = clock;
             repository->updateAPIKey(apiKey);
         },
         [&] { repository->toggleAPIKeyFavorite(apiKey.id); },
         [&] { repository->deleteAPIKeyAtDate(apiKey.id, clock); },
         observe(
             [](VaultRepository & r) -> const auto& { return r.apiKeys(); }, [&] { return metadata->loadAPIKeys(); },
             [](VaultRepository& r, const APIKeyMetadata& m) { return r.loadAPIKey(m).key; },
             [&] { return metadata->loadAPIKeyTombstones(); }, {VKS::kAPIKeyPrefix}, apiKey.id)},
        {"certificate",
         kCertificates,
         {VKS::kCertificatePrefix, VKS::kCertificateKeyPrefix},
         [&] { repository->addCertificate(certificate); },
         [&] {
             certificate.name = QStringLiteral("renamed");
             certificate.certificateData = "secret v2";
             certificate.privateKeyData = QByteArray("key v2");
             certificate.modifiedAt = clock;
             repository->updateCertificate(certificate);
         },
         [&] { repository->toggleCertificateFavorite(certificate.id); },
         [&] { repository->deleteCertificateAtDate(certificate.id, clock); },
         observe(
             [](VaultRepository & r) -> const auto& { return r.certificates(); },
             [&] { return metadata->loadCertificates(); },
             [](VaultRepository& r, const CertificateMetadata& m) {
                 const CertificateItem item = r.loadCertificate(m);
                 // Both halves are joined so one comparison covers them, as in "secret v1|key v1".
                 // A lost private key would read as "secret v1|none" instead of passing for an
                 // empty one.
                 return item.certificateData + '|' + item.privateKeyData.value_or("none");
             },
             [&] { return metadata->loadCertificateTombstones(); },
             {VKS::kCertificatePrefix, VKS::kCertificateKeyPrefix}, certificate.id)},
        {"note",
         kNotes,
         {VKS::kNotePrefix},
         [&] { repository->addNote(note); },
         [&] {
             note.title = QStringLiteral("renamed");
             note.content = "secret v2";
             note.modifiedAt = clock;
             repository->updateNote(note);
         },
         [&] { repository->toggleNoteFavorite(note.id); },
         [&] { repository->deleteNoteAtDate(note.id, clock); },
         observe(
             [](VaultRepository & r) -> const auto& { return r.notes(); }, [&] { return metadata->loadNotes(); },
             [](VaultRepository& r, const SecureNoteMetadata& m) { return r.loadNote(m).content; },
             [&] { return metadata->loadNoteTombstones(); }, {VKS::kNotePrefix}, note.id)},
        {"sshKey",
         kSSHKeys,
         {VKS::kSSHPublicKeyPrefix, VKS::kSSHPrivateKeyPrefix},
         [&] { repository->addSSHKey(sshKey); },
         [&] {
             sshKey.name = QStringLiteral("renamed");
             sshKey.privateKey = "secret v2";
             sshKey.modifiedAt = clock;
             repository->updateSSHKey(sshKey);
         },
         [&] { repository->toggleSSHKeyFavorite(sshKey.id); },
         [&] { repository->deleteSSHKeyAtDate(sshKey.id, clock); },
         observe(
             [](VaultRepository & r) -> const auto& { return r.sshKeys(); }, [&] { return metadata->loadSSHKeys(); },
             [](VaultRepository& r, const SSHKeyMetadata& m) { return r.loadSSHKey(m).privateKey; },
             [&] { return metadata->loadSSHKeyTombstones(); }, {VKS::kSSHPublicKeyPrefix, VKS::kSSHPrivateKeyPrefix},
             sshKey.id)},
    };

    const QDateTime made(QDate(2025, 3, 14), QTime(10, 0, 0), QTimeZone::utc());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QDateTime start = clock;
        // The round brackets matter: they ask for as many copies of the value as there are
        // prefixes. A certificate, with two prefixes, gets {true, true} here and {false, false}
        // below.
        const QList<bool> all(qsizetype(row.prefixes.size()), true);
        const QList<bool> none(qsizetype(row.prefixes.size()), false);
        // SSH keys also have two prefixes, but their state function reads back only the private
        // key, so certificates alone need the joined form.
        const bool twoSecrets = row.notice == kCertificates;
        const QByteArray first = twoSecrets ? QByteArray("secret v1|key v1") : QByteArray("secret v1");
        const QByteArray second = twoSecrets ? QByteArray("secret v2|key v2") : QByteArray("secret v2");
        // The function is held by reference to the row's own member, which outlives the steps
        // since both live within one pass of the loop.
        struct Step {
            const char* name;
            const std::function<void()>& run;
            KindState expected;
        };
        // Each step is followed by a minute's advance, so the steps run at start plus 0, 60, 120
        // and 180 seconds. The deletion at 180 is later than the last modification at 120, so the
        // tombstone keeps the date it was given instead of being moved past the record's. A row
        // takes 240 seconds in all, which is why later rows start after the moment their items
        // were made.
        const Step steps[] = {
            // Every item was made before the first row, at the fixture's first moment, and keeps that date.
            {"add", row.add, {{"item"}, {"item"}, false, made, first, {}, all}},
            {"update", row.update, {{"renamed"}, {"renamed"}, false, start.addSecs(60), second, {}, all}},
            {"toggle", row.toggle, {{"renamed"}, {"renamed"}, true, start.addSecs(120), second, {}, all}},
            {"delete", row.remove, {{}, {}, false, {}, {}, {start.addSecs(180)}, none}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            // Cleared before every step, so the exact match below also proves that a step
            // announces its list once and not twice.
            events.clear();
            step.run();
            EXPECT_THAT(events, ElementsAre(row.notice, kExternal));
            const KindState seen = row.state();
            EXPECT_EQ(seen.names, step.expected.names);
            EXPECT_EQ(seen.storedNames, step.expected.storedNames);
            EXPECT_EQ(seen.favourite, step.expected.favourite);
            EXPECT_EQ(seen.modifiedAt, step.expected.modifiedAt);
            EXPECT_EQ(seen.secrets.toStdString(), step.expected.secrets.toStdString());
            EXPECT_EQ(seen.tombstones, step.expected.tombstones);
            EXPECT_EQ(seen.secretsPresent, step.expected.secretsPresent);
            expectSnapshotMatches(*repository);
            // The clock moves only after all checks of a step are done; moving it earlier would
            // shift every expected offset in the table by a minute.
            advance(60);
        }
    }
}

// Names are added out of order and with mixed case. A plain character comparison would put "Gamma"
// first, since capitals sort before small letters; ignoring case it comes last.
TEST_F(VaultRepositoryTest, AddKeepsEachListInCaseInsensitiveNameOrder)
{
    for (const char* name : {"beta", "Gamma", "alpha"})
        repository->addPassword(makePassword(QString::fromLatin1(name), "s"));
    EXPECT_THAT(namesOf(repository->passwords()), ElementsAre("alpha", "beta", "Gamma"));
}

// An item that comes back after a deletion must carry a date later than the tombstone, or the
// tombstone would still count as the newer event. A date already past the tombstone is kept;
// otherwise the item gets the clock's time, or one second after the tombstone if that is later
// still.
TEST_F(VaultRepositoryTest, ReAddingADeletedIdComesOutLaterThanItsTombstone)
{
    struct Row {
        const char* name;
        qint64 deletionOffset; // deletion date relative to the clock
        qint64 itemOffset;     // the re-added item's modifiedAt relative to the clock
        qint64 expectedOffset; // the stored modifiedAt relative to the clock
    };
    // First row: the tombstone lies at 3600, ahead of both the item and the clock at 0, so the
    // result is 3601. Second row: the item at -7200 is older than the tombstone at -3600, but the
    // clock is past it, so the clock's 0 is used. Third row: the item at -60 is already later than
    // -3600 and stays at -60.
    const Row rows[] = {
        {"tombstoneInTheFutureWins", 3600, 0, 3601},
        {"clockLaterThanTombstoneWins", -3600, -7200, 0},
        {"itemAlreadyLaterKeepsItsDate", -3600, -60, -60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasswordItem item = makePassword(QString::fromLatin1(row.name), "s");
        // Dating the first version a day back keeps it older than each deletion date in the table.
        // A newer record would push the tombstone to one second past itself and upset the offsets.
        item.modifiedAt = clock.addSecs(-86400);
        repository->addPassword(item);
        repository->deletePasswordAtDate(item.id, clock.addSecs(row.deletionOffset));
        item.modifiedAt = clock.addSecs(row.itemOffset);
        repository->addPassword(item);

        auto other = makeRepository();
        other->loadVaultStateAtDate(clock);
        // Items from earlier rows stay in the vault, so the record is looked up by id and not by
        // position.
        const auto found = std::find_if(other->passwords().begin(), other->passwords().end(),
                                        [&](const PasswordMetadata& p) { return p.id == item.id; });
        ASSERT_NE(found, other->passwords().end());
        EXPECT_EQ(found->modifiedAt, clock.addSecs(row.expectedOffset));
        // Only modifiedAt is moved past the tombstone; the creation date comes through a re-add as
        // the item gave it.
        EXPECT_EQ(found->createdAt, clock);
    }
}

// An update does not move the record in the held list, even when the new name sorts elsewhere:
// "alpha" renamed to "zulu" stays ahead of "beta". Only after a reload does the list read "beta",
// "zulu", so code that keeps an index across an update can rely on it until the next reload.
TEST_F(VaultRepositoryTest, UpdateReplacesTheRecordInPlaceAndAReloadReadsTheStoredOrder)
{
    PasswordItem first = makePassword(QStringLiteral("alpha"), "a");
    repository->addPassword(first);
    repository->addPassword(makePassword(QStringLiteral("beta"), "b"));
    events.clear();

    first.name = QStringLiteral("zulu");
    first.password = "new secret";
    first.modifiedAt = clock.addSecs(5);
    repository->updatePassword(first);

    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
    EXPECT_THAT(namesOf(repository->passwords()), ElementsAre("zulu", "beta"));
    expectSnapshotMatches(*repository);
    EXPECT_EQ(repository->loadPassword(repository->passwords().at(0)).password, QByteArray("new secret"));
    repository->reload();
    EXPECT_THAT(namesOf(repository->passwords()), ElementsAre("beta", "zulu"));
}

// An update of an id no record has would store a secret nothing lists and announce a change
// that did not happen: it fails as not found instead.
TEST_F(VaultRepositoryTest, UpdatingAnUnknownIdWritesNothingAndFailsAsNotFound)
{
    // A record is stored first so that the lookup fails because the id is unknown, not because the
    // list is empty.
    repository->addPassword(makePassword(QStringLiteral("kept"), "k"));
    events.clear();
    const int savesBefore = snapshots->saves;
    const size_t callsBefore = keychain->calls().size();

    const PasswordItem stranger = makePassword(QStringLiteral("stranger"), "orphan secret");
    try {
        repository->updatePassword(stranger);
        // FAIL returns from the test at once, so the checks below run only after the expected
        // error was caught.
        FAIL() << "the update succeeded";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainErrorCode::itemNotFound);
    }
    // Checked as writes, not calls, because finding out that the id is unknown may take reads.
    EXPECT_TRUE(writesSince(callsBefore).empty());
    EXPECT_FALSE(hasSecret(VaultKeychainStore::kPasswordPrefix, stranger.id));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(snapshots->saves, savesBefore);
}

// A missing private key in an update means "leave the stored one alone", not "remove it". This
// lets a caller save a certificate without having loaded its key, and it makes
// deleteCertificatePrivateKey the way to drop the key for good. That call leaves the certificate
// data in place and sends no notice.
TEST_F(VaultRepositoryTest, ACertificateUpdatedWithoutKeyKeepsItsKeyUntilTheKeyIsDeleted)
{
    CertificateItem certificate = makeCertificate(QStringLiteral("tls"), "cert", QByteArray("private"));
    repository->addCertificate(certificate);
    certificate.privateKeyData.reset();
    certificate.certificateData = "cert v2";
    repository->updateCertificate(certificate);
    EXPECT_EQ(repository->loadCertificate(repository->certificates().at(0)).privateKeyData, QByteArray("private"));

    events.clear();
    repository->deleteCertificatePrivateKey(certificate.id);
    const CertificateItem loaded = repository->loadCertificate(repository->certificates().at(0));
    EXPECT_EQ(loaded.certificateData, QByteArray("cert v2"));
    EXPECT_FALSE(loaded.privateKeyData.has_value());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VaultRepositoryTest, DeleteTombstonesTheItemRemovesEverySecretAndRewritesTheList)
{
    SSHKeyItem key = makeSSHKey(QStringLiteral("deploy"), "private half");
    // Written by a machine whose clock runs ahead: the tombstone must still come after it.
    key.modifiedAt = clock.addSecs(600);
    repository->addSSHKey(key);
    // The passphrase is saved straight to the secret store, and the SSH key item passed to the
    // repository never carried it. The deletion must therefore clear this entry by id, without
    // relying on what was added.
    secrets->saveSSHKeyPassphrase("passphrase", key.id);
    events.clear();

    repository->deleteSSHKeyAtDate(key.id, clock);

    EXPECT_THAT(events, ElementsAre(kSSHKeys, kExternal));
    EXPECT_TRUE(repository->sshKeys().isEmpty());
    for (const char* prefix : {VaultKeychainStore::kSSHPublicKeyPrefix, VaultKeychainStore::kSSHPrivateKeyPrefix,
                               VaultKeychainStore::kSSHPassphrasePrefix})
        EXPECT_FALSE(hasSecret(prefix, key.id)) << prefix;
    const QList<SSHKeyDeletionTombstone> tombstones = metadata->loadSSHKeyTombstones();
    ASSERT_EQ(tombstones.size(), 1);
    // The record is dated 600 seconds ahead and the deletion asks for 0, so the tombstone lands
    // one second after the record, at 601. At 0 it would look older than the item it deletes.
    EXPECT_EQ(tombstones[0].deletedAt, clock.addSecs(601));
    expectSnapshotMatches(*repository);
}

// Unlike an update, a deletion does not fail for an id no record has. The tombstone is stored with
// the very date it was given, since there is no record whose modification date could push it
// later.
TEST_F(VaultRepositoryTest, DeletingAnUnknownIdStillRecordsATombstoneAndAnnouncesIt)
{
    const QUuid stranger = QUuid::createUuid();
    repository->deleteNoteAtDate(stranger, clock);
    EXPECT_THAT(events, ElementsAre(kNotes, kExternal));
    const QList<NoteDeletionTombstone> tombstones = metadata->loadNoteTombstones();
    ASSERT_EQ(tombstones.size(), 1);
    EXPECT_EQ(tombstones[0], (NoteDeletionTombstone{stranger, clock}));
}

TEST_F(VaultRepositoryTest, ConversionReplacesThePasswordByAKeyWithTheUserNameInItsNotes)
{
    struct Row {
        const char* name;
        QString username;
        std::optional<QString> notes;
        std::optional<QString> expected;
    };
    // The user name is trimmed before it goes into this line, and the line is added after the
    // notes with a blank line between: " old notes " becomes " old notes ", two line breaks, then
    // the line. The notes themselves are not trimmed. Notes made of white space only count as none
    // and are replaced by the line, while a blank user name adds nothing and leaves the notes as
    // they were.
    const QString line = QStringLiteral("Converted from password username: deploy-bot");
    const Row rows[] = {
        {"notesAndTrimmedName", QStringLiteral("  deploy-bot \n"), QStringLiteral(" old notes "),
         QStringLiteral(" old notes \n\n") + line},
        {"blankNameKeepsNotes", QStringLiteral("   "), QStringLiteral("as they were"), QStringLiteral("as they were")},
        {"noNotesGivesTheLine", QStringLiteral("deploy-bot"), std::nullopt, line},
        {"blankNotesGiveTheLine", QStringLiteral("deploy-bot"), QStringLiteral(" \n "), line},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasswordItem password = makePassword(QString::fromLatin1(row.name), "the secret", QStringLiteral("Ops"));
        password.username = row.username;
        password.notes = row.notes;
        // The flag, expiry and creation date are set to values that differ from a new item's, so a
        // conversion that rebuilt them instead of carrying them over would be caught below.
        password.isFavorite = true;
        password.expiresAt = clock.addDays(30);
        password.createdAt = clock.addDays(-3);
        repository->addPassword(password);
        events.clear();

        // The conversion moment is 90 seconds past the clock, which tells the date passed in apart
        // from the clock's own time.
        const QDateTime conversion = clock.addSecs(90);
        const std::optional<APIKeyItem> key = repository->convertPasswordToAPIKey(password.id, conversion);
        ASSERT_TRUE(key.has_value());
        EXPECT_NE(key->id, password.id);
        EXPECT_EQ(key->name, password.name);
        EXPECT_EQ(key->key, QByteArray("the secret"));
        EXPECT_EQ(key->notes, row.expected);
        EXPECT_EQ(key->createdAt, password.createdAt);
        EXPECT_EQ(key->modifiedAt, conversion);
        EXPECT_TRUE(key->isFavorite);
        EXPECT_EQ(key->expiresAt, password.expiresAt);
        EXPECT_EQ(key->environments, password.environments);
        // Both lists change in one operation: the API keys are announced before the passwords, and
        // one external notice covers the pair.
        EXPECT_THAT(events, ElementsAre(kAPIKeys, kPasswords, kExternal));
        EXPECT_TRUE(repository->passwords().isEmpty());
        EXPECT_FALSE(hasSecret(VaultKeychainStore::kPasswordPrefix, password.id));
        // The record is rebuilt from the returned key and its secret read from the keychain, so
        // this compares what was returned with what was stored.
        EXPECT_EQ(repository->loadAPIKey(APIKeyMetadata::initFromItem(*key)), *key);
        expectSnapshotMatches(*repository);
        // Removes the converted key so that the next row starts again with no live items.
        repository->deleteAPIKey(key->id);
    }
}

TEST_F(VaultRepositoryTest, ConvertingAnUnknownIdReturnsNothingAndWritesNothing)
{
    // Loading happens before the count is taken, so keychain traffic caused by the first load
    // cannot be mistaken for work done by the conversion.
    repository->reload();
    const size_t callsBefore = keychain->calls().size();
    EXPECT_FALSE(repository->convertPasswordToAPIKey(QUuid::createUuid(), clock).has_value());
    EXPECT_TRUE(writesSince(callsBefore).empty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VaultRepositoryTest, CopyMakesANewItemWithItsOwnSecretsInTheNormalisedFolder)
{
    PasswordItem password = makePassword(QStringLiteral("mail"), "pw", QStringLiteral("Home"));
    // These values are unlike a plain new item's, so the comparison with the whole expected item
    // below proves that each is carried over to the copy.
    password.isFavorite = true;
    password.isCliEnabled = false;
    password.expiresAt = clock.addDays(9);
    password.autoDestroyOnExpiry = true;
    password.createdAt = clock.addDays(-1);
    repository->addPassword(password);
    // Sources filed in folders, so a copy that kept the source's folder would show.
    SSHKeyItem key = makeSSHKey(QStringLiteral("deploy"), "private");
    key.folderPath = QStringLiteral("Servers");
    repository->addSSHKey(key);
    secrets->saveSSHKeyPassphrase("phrase", key.id);
    CertificateItem certificate = makeCertificate(QStringLiteral("tls"), "cert", std::nullopt);
    certificate.folderPath = QStringLiteral("TLS");
    repository->addCertificate(certificate);
    // The clock moves on so that the copy's dates, which are taken from the clock, differ from the
    // source's.
    advance(60);
    events.clear();

    // The path is cleaned part by part: blanks around each part go and empty parts are dropped, so
    // " Clients // Acme /" becomes "Clients/Acme".
    const std::optional<QUuid> copyId = repository->copyItemToFolder(password.id, QStringLiteral(" Clients // Acme /"));
    ASSERT_TRUE(copyId.has_value());
    // The copy brings a folder into use that did not exist before, yet there is no separate folder
    // notice: listeners learn of it through the password list's notice.
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
    const PasswordItem copy =
        repository->loadPassword(*std::find_if(repository->passwords().begin(), repository->passwords().end(),
                                               [&](const PasswordMetadata& p) { return p.id == *copyId; }));
    // The expected copy is the source with just four fields replaced: id, folder and the two
    // dates. A field added to the item later is covered too, provided the item's comparison
    // includes it.
    PasswordItem expected = password;
    expected.id = *copyId;
    expected.folderPath = QStringLiteral("Clients/Acme");
    expected.createdAt = clock;
    expected.modifiedAt = clock;
    EXPECT_EQ(copy, expected);
    EXPECT_TRUE(repository->folders().value(VaultItemType::password).contains(QStringLiteral("Clients/Acme")));
    EXPECT_EQ(repository->passwords().size(), 2);

    // Both strings have no parts left once cleaned, so they mean "no folder" and do not fall back
    // to the source's folder.
    for (const QString& blank : {QStringLiteral("  "), QStringLiteral("/")}) {
        const std::optional<QUuid> keyCopy = repository->copyItemToFolder(key.id, blank);
        ASSERT_TRUE(keyCopy.has_value());
        // A copied SSH key gets its own private key entry but not the passphrase, which stays with
        // the source's id alone.
        EXPECT_FALSE(hasSecret(VaultKeychainStore::kSSHPassphrasePrefix, *keyCopy));
        EXPECT_TRUE(hasSecret(VaultKeychainStore::kSSHPrivateKeyPrefix, *keyCopy));
    }
    // One source and two copies. The loop then checks that the source stayed in Servers while both
    // copies are unfiled.
    ASSERT_EQ(repository->sshKeys().size(), 3);
    for (const SSHKeyMetadata& record : repository->sshKeys()) {
        SCOPED_TRACE(record.id.toString().toStdString());
        EXPECT_EQ(record.folderPath,
                  record.id == key.id ? std::optional<QString>(QStringLiteral("Servers")) : std::optional<QString>());
    }
    const std::optional<QUuid> certificateCopy = repository->copyItemToFolder(certificate.id, std::nullopt);
    ASSERT_TRUE(certificateCopy.has_value());
    // The source has no private key, so the copy must not gain an entry for one, not even an empty
    // one.
    EXPECT_FALSE(hasSecret(VaultKeychainStore::kCertificateKeyPrefix, *certificateCopy));
    for (const CertificateMetadata& record : repository->certificates()) {
        SCOPED_TRACE(record.id.toString().toStdString());
        EXPECT_EQ(record.folderPath, record.id == certificate.id ? std::optional<QString>(QStringLiteral("TLS"))
                                                                 : std::optional<QString>());
    }

    events.clear();
    EXPECT_FALSE(repository->copyItemToFolder(QUuid::createUuid(), QStringLiteral("X")).has_value());
    EXPECT_TRUE(events.isEmpty());
    expectSnapshotMatches(*repository);
}

// The order of an add is secret, record, snapshot, notices. A failure at the snapshot reaches the
// caller as an error and stops the notices, but the first two writes are not rolled back, so a
// caller must not take the error to mean that nothing was stored.
TEST_F(VaultRepositoryTest, AFailedSnapshotFailsTheChangeAndAnnouncesNothingThoughTheItemIsStored)
{
    snapshots->failing = true;
    const PasswordItem item = makePassword(QStringLiteral("mail"), "pw");
    EXPECT_THROW(repository->addPassword(item), FileError);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(hasSecret(VaultKeychainStore::kPasswordPrefix, item.id));
    EXPECT_EQ(metadata->loadPasswords().size(), 1);
}

// Held, a change is stored at once and announced only when settled, in order, after its snapshot
// stands; a snapshot whose wait fails then announces nothing, and nothing stays held after it.
TEST_F(VaultRepositoryTest, AHeldChangeIsStoredAtOnceAndAnnouncedOnlyWhenSettled)
{
    const PasswordItem mail = makePassword(QStringLiteral("mail"), "pw");
    repository->holdAnnouncements();
    repository->addPassword(mail);
    repository->togglePasswordFavorite(mail.id);
    EXPECT_TRUE(events.isEmpty());
    ASSERT_EQ(metadata->loadPasswords().size(), 1);
    EXPECT_TRUE(metadata->loadPasswords().at(0).isFavorite);
    repository->settleAnnouncements();
    // Two held changes to the same list are not merged: each keeps its own pair of notices, in the
    // order the changes were made.
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal, kPasswords, kExternal));
    expectSnapshotMatches(*repository);

    events.clear();
    // This fault shows only when the snapshot is waited for, unlike the one that fails the save
    // itself. The add below therefore returns normally and the error comes out of settling.
    snapshots->failingWhenWaited = true;
    const PasswordItem bank = makePassword(QStringLiteral("bank"), "pw-2");
    repository->holdAnnouncements();
    repository->addPassword(bank);
    EXPECT_THROW(repository->settleAnnouncements(), FileError);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(hasSecret(VaultKeychainStore::kPasswordPrefix, bank.id));
    EXPECT_EQ(metadata->loadPasswords().size(), 2);

    snapshots->failingWhenWaited = false;
    // This add is made without a new hold and announces at once, which shows that the failed
    // settling ended the hold. Just one pair of notices arrives, so those of the failed change
    // were dropped and not kept for later.
    repository->addPassword(makePassword(QStringLiteral("code"), "pw-3"));
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
}

TEST_F(VaultRepositoryTest, WithoutASnapshotStoreChangesStillSaveAndAnnounce)
{
    // The argument leaves out the snapshot store. The changes must then skip the snapshot step and
    // go on to the notices, and the snapshot file stays absent.
    repository = makeRepository(false);
    const PasswordItem item = makePassword(QStringLiteral("mail"), "pw");
    repository->addPassword(item);
    events.clear();
    repository->togglePasswordFavorite(item.id);
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
    EXPECT_TRUE(metadata->loadPasswords().at(0).isFavorite);
    EXPECT_FALSE(snapshotFile->load().has_value());
}

TEST_F(VaultRepositoryTest, FavouriteTogglesFlipTheFlagAndKeepEveryOtherField)
{
    const SSHKeyItem key = makeSSHKey(QStringLiteral("deploy"), "private");
    repository->addSSHKey(key);
    events.clear();
    advance(30);
    repository->toggleSSHKeyFavorite(key.id);
    // The expected record is built from the original item with only the flag and date changed,
    // then compared whole with both the held and the stored record, so a toggle that disturbed
    // another field fails here.
    SSHKeyMetadata expected = SSHKeyMetadata::initFromItem(key);
    expected.isFavorite = true;
    expected.modifiedAt = clock;
    EXPECT_EQ(repository->sshKeys().at(0), expected);
    EXPECT_EQ(metadata->loadSSHKeys().at(0), expected);
    EXPECT_THAT(events, ElementsAre(kSSHKeys, kExternal));
    expectSnapshotMatches(*repository);

    advance(30);
    repository->toggleSSHKeyFavorite(key.id);
    EXPECT_FALSE(repository->sshKeys().at(0).isFavorite);
    EXPECT_EQ(repository->sshKeys().at(0).modifiedAt, clock);

    events.clear();
    const int savesBefore = snapshots->saves;
    // The id belongs to an SSH key, so no note has it. Toggling an unknown id is silently ignored:
    // no error, no notice and no snapshot, unlike an update, which fails.
    repository->toggleNoteFavorite(key.id);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(snapshots->saves, savesBefore);
}

TEST_F(VaultRepositoryTest, CLISwitchesSaveAndAnnounceOnlyTheListsThatChanged)
{
    const PasswordItem password = makePassword(QStringLiteral("p"), "p");
    const SSHKeyItem key = makeSSHKey(QStringLiteral("k"), "k");
    const SecureNoteItem note = makeNote(QStringLiteral("n"), "n");
    repository->addPassword(password);
    repository->addSSHKey(key);
    repository->addNote(note);
    const QDateTime stamped = repository->passwords().at(0).modifiedAt;
    events.clear();

    // The result counts records that really changed, so the unknown id adds nothing and three ids
    // give 2. Each changed list is announced once, with a single external notice at the end; the
    // notes are untouched and not announced.
    EXPECT_EQ(repository->disableCLIAccess({password.id, key.id, QUuid::createUuid()}), 2);
    EXPECT_THAT(events, ElementsAre(kPasswords, kSSHKeys, kExternal));
    EXPECT_FALSE(metadata->loadPasswords().at(0).isCliEnabled);
    EXPECT_FALSE(metadata->loadSSHKeys().at(0).isCliEnabled);
    EXPECT_TRUE(metadata->loadNotes().at(0).isCliEnabled);
    EXPECT_EQ(repository->passwords().at(0).modifiedAt, stamped);
    expectSnapshotMatches(*repository);

    events.clear();
    const int savesBefore = snapshots->saves;
    // The password is already switched off, so nothing changes and the count is 0. With no change,
    // the save, the snapshot and the notices are all skipped, as they are for an empty set of ids.
    EXPECT_EQ(repository->disableCLIAccess({password.id}), 0);
    EXPECT_EQ(repository->enableCLIAccess({}), 0);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(snapshots->saves, savesBefore);
}

TEST_F(VaultRepositoryTest, FolderCLISwitchesCoverTheFolderAndBelowOnly)
{
    struct Placed {
        const char* folder;
        bool inWork;
    };
    // Matching goes by whole path parts and minds case. "Work" covers itself and "Work/x", but not
    // "Workshop", which merely starts with the same letters, nor "work".
    const Placed placed[] = {{"Work", true}, {"Work/x", true}, {"Workshop", false}, {"work", false}};
    QHash<QUuid, bool> expectedInWork;
    for (const Placed& p : placed) {
        const PasswordItem item = makePassword(QString::fromLatin1(p.folder), "s", QString::fromLatin1(p.folder));
        repository->addPassword(item);
        // Kept by id because the repository orders its list by name, so positions do not follow
        // the order of this table.
        expectedInWork.insert(item.id, p.inWork);
        repository->addAPIKey(makeAPIKey(QString::fromLatin1(p.folder), "s", QString::fromLatin1(p.folder)));
    }
    repository->addPassword(makePassword(QStringLiteral("unfiled"), "s"));

    // The folder name is trimmed before matching. Naming a type limits the switch to that list, so
    // the API keys filed in the same folders stay enabled.
    EXPECT_EQ(repository->disableCLIAccessInFolder(QStringLiteral(" Work "), VaultItemType::password), 2);
    for (const PasswordMetadata& record : repository->passwords())
        EXPECT_EQ(record.isCliEnabled, !expectedInWork.value(record.id, false)) << record.name.toStdString();
    for (const APIKeyMetadata& record : repository->apiKeys())
        EXPECT_TRUE(record.isCliEnabled);

    events.clear();
    // Without a type every kind is covered, but the two passwords are off already. Only the two
    // API keys count, and only their list is announced.
    EXPECT_EQ(repository->disableCLIAccessInFolder(QStringLiteral("Work")), 2);
    EXPECT_THAT(events, ElementsAre(kAPIKeys, kExternal));
    // A path with no parts selects nothing. If it stood for the whole vault, the four items
    // switched off above would be counted here.
    EXPECT_EQ(repository->enableCLIAccessInFolder(QStringLiteral(" / ")), 0);
}

TEST_F(VaultRepositoryTest, DeleteAllTombstonesEverythingAndAnnouncesEveryList)
{
    const PasswordItem password = makePassword(QStringLiteral("p"), "p", QStringLiteral("Work"));
    const SSHKeyItem key = makeSSHKey(QStringLiteral("k"), "k");
    const CertificateItem certificate = makeCertificate(QStringLiteral("c"), "c", QByteArray("ck"));
    repository->addPassword(password);
    repository->addSSHKey(key);
    repository->addCertificate(certificate);
    secrets->saveSSHKeyPassphrase("phrase", key.id);
    // A keychain that refuses the SSH public key's removal keeps that key's other halves too.
    keychain->injectFault({KeychainOperation::remove,
                           [&](const KeychainQuery& q) {
                               return q.account ==
                                      VaultKeychainStore::account(VaultKeychainStore::kSSHPublicKeyPrefix, key.id);
                           },
                           errSecInteractionNotAllowed, -1});
    // Without this step the deletion would fall in the same second as the items' last
    // modification, and the tombstones would be dated one second after the clock instead of at it.
    advance(10);
    events.clear();

    repository->deleteAllItems();

    // Every list is announced, including the API keys and notes that were empty, then the folders
    // and a single external notice.
    EXPECT_THAT(events, ElementsAre(kPasswords, kAPIKeys, kCertificates, kNotes, kSSHKeys, kFolders, kExternal));
    EXPECT_TRUE(repository->isEmpty());
    EXPECT_TRUE(repository->folders().isEmpty());
    EXPECT_TRUE(metadata->loadPasswords().isEmpty());
    EXPECT_TRUE(metadata->loadFolders().isEmpty());
    EXPECT_FALSE(hasSecret(VaultKeychainStore::kPasswordPrefix, password.id));
    EXPECT_FALSE(hasSecret(VaultKeychainStore::kCertificateKeyPrefix, certificate.id));
    // The refused removal stops only the clearing of this key's secrets. The deletion as a whole
    // goes on: the record leaves the list and its tombstone is written, while the private key and
    // passphrase remain in the keychain.
    EXPECT_TRUE(hasSecret(VaultKeychainStore::kSSHPrivateKeyPrefix, key.id));
    EXPECT_TRUE(hasSecret(VaultKeychainStore::kSSHPassphrasePrefix, key.id));
    EXPECT_THAT(metadata->loadPasswordTombstones(), ElementsAre(PasswordDeletionTombstone{password.id, clock}));
    EXPECT_EQ(metadata->loadSSHKeyTombstones().size(), 1);
    expectSnapshotMatches(*repository);

    keychain->clearFaults();
    events.clear();
    repository->deleteAllItems();
    // Deleting all from an empty vault still sends the full set: five lists, the folders and the
    // external notice.
    EXPECT_EQ(events.size(), 7);
}

TEST_F(VaultRepositoryTest, RebuildStoresTheListsAsGivenAndAnnouncesNothing)
{
    PasswordMetadata b = PasswordMetadata::initFromItem(makePassword(QStringLiteral("b"), "x"));
    PasswordMetadata a = PasswordMetadata::initFromItem(makePassword(QStringLiteral("a"), "x"));
    const VaultFolderDictionary folders{{VaultItemType::password, {QStringLiteral("Work")}}};
    // The lists are taken in the order given, "b" before "a", without the sorting an add applies.
    // The call also replaces the whole state, so the vault counts as loaded afterwards though no
    // load was made.
    const VaultMetadataRebuildSummary summary = repository->rebuildMetadata({b, a}, {}, {}, {}, {}, folders);
    EXPECT_EQ(summary, (VaultMetadataRebuildSummary{2, 0, 0, 0, 0}));
    EXPECT_TRUE(repository->hasLoadedVaultState());
    EXPECT_THAT(namesOf(repository->passwords()), ElementsAre("b", "a"));
    EXPECT_EQ(repository->folders(), folders);
    EXPECT_TRUE(events.isEmpty());
    expectSnapshotMatches(*repository);

    // Empty arguments are not read as "leave unchanged": they wipe the lists, and the summary
    // counts zero for each kind.
    EXPECT_EQ(repository->rebuildMetadata({}, {}, {}, {}, {}, {}), VaultMetadataRebuildSummary{});
    EXPECT_TRUE(repository->isEmpty());
}

TEST_F(VaultRepositoryTest, TombstoneDatesComeAfterTheLastModification)
{
    struct Row {
        const char* name;
        std::optional<qint64> modifiedOffset;
        qint64 expectedOffset;
    };
    // The result is the requested date unless the record is as new or newer, in which case it is
    // the record's date plus one second. A record at -1 leaves the deletion at 0, one at 0 gives
    // 1, and one at 600 gives 601.
    const Row rows[] = {
        {"noRecord", std::nullopt, 0}, {"olderRecord", -3600, 0}, {"recordFromAFastClock", 600, 601},
        {"oneSecondBefore", -1, 0},    {"sameSecond", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QDateTime> modified =
            row.modifiedOffset ? std::optional<QDateTime>(clock.addSecs(*row.modifiedOffset)) : std::nullopt;
        EXPECT_EQ(VaultRepository::tombstoneDeletionDate(clock, modified), clock.addSecs(row.expectedOffset));
    }
    const size_t callsBefore = keychain->calls().size();
    repository->recordPasswordTombstones({}, clock);
    // The total call count is compared here, so an empty batch of tombstones must not even read
    // the keychain.
    EXPECT_EQ(keychain->calls().size(), callsBefore);
}

TEST_F(VaultRepositoryTest, SearchLooksAtTheHeldListsOnly)
{
    repository->addPassword(makePassword(QStringLiteral("GitHub"), "s"));
    repository->addSSHKey(makeSSHKey(QStringLiteral("github"), "k"));
    // The query matches whatever its case, and the result keeps the stored spelling, "GitHub".
    const VaultSearchResult result = repository->searchItems(QStringLiteral("GITHUB"));
    EXPECT_THAT(namesOf(result.passwords), ElementsAre("GitHub"));
    EXPECT_TRUE(result.apiKeys.isEmpty());
}

} // namespace
