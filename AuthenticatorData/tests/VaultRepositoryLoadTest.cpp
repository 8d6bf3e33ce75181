// The full load's reconciliation of tombstoned, expired and orphaned records, the light reload,
// and the whole-vault snapshot taken and merged back when the sync setting changes.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/MetadataLoadError.h"

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;
using ::testing::ElementsAre;

namespace {

// --- The reconciliation table --------------------------------------------------------------

enum class State {
    healthy,
    tombstoned,           // a tombstone later than the record's last change
    readdedAfterDeletion, // a tombstone older than the record's last change
    expiredAutoDestroy,   // expired two days ago, auto-destroy on
    expiredKept,          // expired two days ago, auto-destroy off
    secretMissing,        // the kind's secret (the private half for SSH keys) was removed
    secretUnavailable,    // the keychain refuses to say whether the secret is there
    certificateKeyMissing,
    sshPublicMissingPrivateUnavailable,
};

// One case of the table: a kind, the state its single record is put into, and what a full load
// must leave behind. The three booleans are independent expectations, so a record can leave the
// list without its list being announced as rewritten, as the tombstoned rows show.
struct ReconciliationRow {
    const char* name;
    VaultItemType kind;
    State state;
    bool listed;     // after the load
    bool secretKept; // the kind's secret is still in the keychain
    bool rewritten;  // the kind's list was rewritten and its name posted
};

// GoogleTest prints a parameter through this operator when a case fails; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ReconciliationRow& row)
{
    return out << row.name;
}

// The rows separate "gone" from "cannot tell": a missing secret drops the record and rewrites the
// list, while a refused query keeps both. A certificate that lacks only its private key also
// stays. Tombstoned rows expect no rewrite, yet the test still requires the stored list, read
// back, to lack the record.
const ReconciliationRow kReconciliation[] = {
    {"healthyPassword", VaultItemType::password, State::healthy, true, true, false},
    {"healthyAPIKey", VaultItemType::apiKey, State::healthy, true, true, false},
    {"healthyCertificate", VaultItemType::certificate, State::healthy, true, true, false},
    {"healthyNote", VaultItemType::secureNote, State::healthy, true, true, false},
    {"healthySSHKey", VaultItemType::sshKey, State::healthy, true, true, false},

    {"tombstonedPassword", VaultItemType::password, State::tombstoned, false, false, false},
    {"tombstonedAPIKey", VaultItemType::apiKey, State::tombstoned, false, false, false},
    {"tombstonedCertificate", VaultItemType::certificate, State::tombstoned, false, false, false},
    {"tombstonedNote", VaultItemType::secureNote, State::tombstoned, false, false, false},
    {"tombstonedSSHKey", VaultItemType::sshKey, State::tombstoned, false, false, false},
    {"readdedPassword", VaultItemType::password, State::readdedAfterDeletion, true, true, false},
    {"readdedSSHKey", VaultItemType::sshKey, State::readdedAfterDeletion, true, true, false},

    {"expiredPasswordAutoDestroyOn", VaultItemType::password, State::expiredAutoDestroy, false, false, true},
    {"expiredAPIKeyAutoDestroyOn", VaultItemType::apiKey, State::expiredAutoDestroy, false, false, true},
    {"expiredPasswordAutoDestroyOff", VaultItemType::password, State::expiredKept, true, true, false},
    {"expiredAPIKeyAutoDestroyOff", VaultItemType::apiKey, State::expiredKept, true, true, false},

    {"passwordSecretMissing", VaultItemType::password, State::secretMissing, false, false, true},
    {"apiKeySecretMissing", VaultItemType::apiKey, State::secretMissing, false, false, true},
    {"certificateSecretMissing", VaultItemType::certificate, State::secretMissing, false, false, true},
    {"noteSecretMissing", VaultItemType::secureNote, State::secretMissing, false, false, true},
    {"sshPrivateKeyMissing", VaultItemType::sshKey, State::secretMissing, false, false, true},
    {"passwordSecretUnavailable", VaultItemType::password, State::secretUnavailable, true, true, false},
    {"apiKeySecretUnavailable", VaultItemType::apiKey, State::secretUnavailable, true, true, false},
    {"certificateSecretUnavailable", VaultItemType::certificate, State::secretUnavailable, true, true, false},
    {"noteSecretUnavailable", VaultItemType::secureNote, State::secretUnavailable, true, true, false},
    {"sshPrivateKeyUnavailable", VaultItemType::sshKey, State::secretUnavailable, true, true, false},
    {"certificateWithoutItsKey", VaultItemType::certificate, State::certificateKeyMissing, true, true, false},
    {"sshPublicMissingPrivateUnavailable", VaultItemType::sshKey, State::sshPublicMissingPrivateUnavailable, true, true,
     false},
};

// The helpers switch on the kind so that one test body can serve all five. A new kind needs a
// branch in each of them, an entry in the notice table and its own rows.
class VaultRepositoryReconciliationTest : public VaultRepositoryFixture,
                                          public ::testing::WithParamInterface<ReconciliationRow> {
protected:
    // For SSH keys this is the private half, so removing or refusing "the secret" in a row leaves
    // the public half alone. The return after the switch is reached only by a value outside the
    // five cases.
    const char* secretPrefix(VaultItemType kind) const
    {
        switch (kind) {
        case VaultItemType::password:
            return VaultKeychainStore::kPasswordPrefix;
        case VaultItemType::apiKey:
            return VaultKeychainStore::kAPIKeyPrefix;
        case VaultItemType::certificate:
            return VaultKeychainStore::kCertificatePrefix;
        case VaultItemType::secureNote:
            return VaultKeychainStore::kNotePrefix;
        case VaultItemType::sshKey:
            return VaultKeychainStore::kSSHPrivateKeyPrefix;
        }
        return "";
    }

    QString notice(VaultItemType kind) const
    {
        // Indexed by the numeric value of the kind, so the order here must follow the order of the
        // enumerators; a kind added without an entry would read past the end of the array.
        const QString names[] = {kPasswords, kAPIKeys, kCertificates, kNotes, kSSHKeys};
        return names[int(kind)];
    }

    // Adds one item of the kind through the repository; its id.
    QUuid seed(VaultItemType kind, State state)
    {
        // Both expired states use the same date, two days before the clock, and differ only in the
        // auto-destroy flag. Two days rather than a few hours, because an item survives the whole
        // of its expiry day. Only passwords and API keys take the date; the other kinds ignore it.
        const bool expires = state == State::expiredAutoDestroy || state == State::expiredKept;
        const std::optional<QDateTime> expiresAt = expires ? std::optional<QDateTime>(clock.addDays(-2)) : std::nullopt;
        switch (kind) {
        case VaultItemType::password: {
            PasswordItem item = makePassword(QStringLiteral("item"), "secret");
            item.expiresAt = expiresAt;
            item.autoDestroyOnExpiry = state == State::expiredAutoDestroy;
            repository->addPassword(item);
            return item.id;
        }
        case VaultItemType::apiKey: {
            APIKeyItem item = makeAPIKey(QStringLiteral("item"), "secret");
            item.expiresAt = expiresAt;
            item.autoDestroyOnExpiry = state == State::expiredAutoDestroy;
            repository->addAPIKey(item);
            return item.id;
        }
        case VaultItemType::certificate: {
            // Given a private key as well, so that the row for a certificate without its key has
            // something to delete.
            const CertificateItem item = makeCertificate(QStringLiteral("item"), "cert", QByteArray("key"));
            repository->addCertificate(item);
            return item.id;
        }
        case VaultItemType::secureNote: {
            const SecureNoteItem item = makeNote(QStringLiteral("item"), "content");
            repository->addNote(item);
            return item.id;
        }
        case VaultItemType::sshKey: {
            const SSHKeyItem item = makeSSHKey(QStringLiteral("item"), "private");
            repository->addSSHKey(item);
            return item.id;
        }
        }
        return {};
    }

    // Writes the tombstone straight to the metadata store instead of deleting through the
    // repository, so the record and its secret are still there when the load meets the tombstone.
    void tombstone(VaultItemType kind, const QUuid& id, const QDateTime& at)
    {
        switch (kind) {
        case VaultItemType::password:
            metadata->savePasswordTombstones({{id, at}});
            break;
        case VaultItemType::apiKey:
            metadata->saveAPIKeyTombstones({{id, at}});
            break;
        case VaultItemType::certificate:
            metadata->saveCertificateTombstones({{id, at}});
            break;
        case VaultItemType::secureNote:
            metadata->saveNoteTombstones({{id, at}});
            break;
        case VaultItemType::sshKey:
            metadata->saveSSHKeyTombstones({{id, at}});
            break;
        }
    }

    // Makes queries for exactly this account answer that interaction is not allowed, which is
    // different from "not found": the load learns nothing about whether the secret exists. The
    // account is captured by value because the fault is used long after this call returns.
    void refuseQueriesFor(const QString& account)
    {
        keychain->injectFault({KeychainOperation::copyMatching,
                               [account](const KeychainQuery& q) { return q.account == account; },
                               errSecInteractionNotAllowed, -1});
    }

    // Reads the list back through the metadata store, not through a repository, so it shows what
    // was persisted. The collecting lambda is generic because each kind has its own record type;
    // ids keep the stored order.
    QList<QUuid> storedIds(VaultItemType kind)
    {
        QList<QUuid> ids;
        const auto collect = [&](const auto& records) {
            for (const auto& record : records)
                ids.append(record.id);
        };
        switch (kind) {
        case VaultItemType::password:
            collect(metadata->loadPasswords());
            break;
        case VaultItemType::apiKey:
            collect(metadata->loadAPIKeys());
            break;
        case VaultItemType::certificate:
            collect(metadata->loadCertificates());
            break;
        case VaultItemType::secureNote:
            collect(metadata->loadNotes());
            break;
        case VaultItemType::sshKey:
            collect(metadata->loadSSHKeys());
            break;
        }
        return ids;
    }

    // The in-memory counterpart of storedIds, taken from the given repository. Both keep list
    // order, so comparing the two results checks order as well as content.
    QList<QUuid> listedIds(const VaultRepository& vault, VaultItemType kind) const
    {
        QList<QUuid> ids;
        const auto collect = [&](const auto& records) {
            for (const auto& record : records)
                ids.append(record.id);
        };
        switch (kind) {
        case VaultItemType::password:
            collect(vault.passwords());
            break;
        case VaultItemType::apiKey:
            collect(vault.apiKeys());
            break;
        case VaultItemType::certificate:
            collect(vault.certificates());
            break;
        case VaultItemType::secureNote:
            collect(vault.notes());
            break;
        case VaultItemType::sshKey:
            collect(vault.sshKeys());
            break;
        }
        return ids;
    }
};

// Seeds one record through the fixture's repository, damages the stored state as the row says,
// then loads with a second repository and compares its list, the notices, the snapshot, the
// keychain and the stored list with the row.
TEST_P(VaultRepositoryReconciliationTest, FullLoadReconcilesTheRecord)
{
    const ReconciliationRow& row = GetParam();
    const QUuid id = seed(row.kind, row.state);
    // Taken before the clock advances, so it stands for the record's last change. With a change at
    // 10:00:00, the tombstoned rows get a deletion at 10:00:10 and the re-added rows one at
    // 09:59:50; only the former may remove the record.
    const QDateTime modified = clock;
    switch (row.state) {
    case State::tombstoned:
        tombstone(row.kind, id, modified.addSecs(10));
        break;
    case State::readdedAfterDeletion:
        tombstone(row.kind, id, modified.addSecs(-10));
        break;
    case State::secretMissing:
        secrets->remove(VaultKeychainStore::account(secretPrefix(row.kind), id));
        break;
    case State::secretUnavailable:
        refuseQueriesFor(VaultKeychainStore::account(secretPrefix(row.kind), id));
        break;
    case State::certificateKeyMissing:
        secrets->deleteCertificatePrivateKey(id);
        break;
    // One half is known to be missing and the other cannot be checked. The row expects the record
    // to stay: an unanswered query must outweigh the missing public half, or a locked keychain
    // could cost the user a key.
    case State::sshPublicMissingPrivateUnavailable:
        secrets->remove(VaultKeychainStore::account(VaultKeychainStore::kSSHPublicKeyPrefix, id));
        refuseQueriesFor(VaultKeychainStore::account(VaultKeychainStore::kSSHPrivateKeyPrefix, id));
        break;
    // Healthy and expired records need no further damage; seed has already given the expired ones
    // their date and flag.
    default:
        break;
    }
    // An hour puts the tombstone dated ten seconds after the change into the past by the time of
    // the load. The notices caused by seeding are cleared so that only those of the load are
    // counted.
    advance(3600);
    events.clear();

    // A new repository holds nothing from the seeding, so its result can come only from what is
    // stored.
    auto loaded = makeRepository();
    loaded->loadVaultStateAtDate(clock);

    EXPECT_EQ(listedIds(*loaded, row.kind).contains(id), row.listed);
    EXPECT_TRUE(loaded->hasLoadedVaultState());
    // A rewrite posts the kind's own notice first and the external one after it, once each.
    // Without a rewrite there must be no notice at all, even where a tombstoned record was left
    // out.
    if (row.rewritten)
        EXPECT_THAT(events, ElementsAre(notice(row.kind), kExternal));
    else
        EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char(' ')).toStdString();
    expectSnapshotMatches(*loaded);

    // Faults have to go before the secret is looked up: with the refusal still active, the query
    // could not show that the kept secret is there.
    keychain->clearFaults();
    EXPECT_EQ(hasSecret(secretPrefix(row.kind), id), row.secretKept);
    // What the load decided is what is stored.
    EXPECT_EQ(storedIds(row.kind), listedIds(*loaded, row.kind));
    // Destroying an expired item must also record its deletion. Only passwords and API keys have
    // rows in this state, which is why the else branch can take API keys for granted.
    if (row.state == State::expiredAutoDestroy) {
        const QList<QUuid> tombstoned = [&] {
            QList<QUuid> ids;
            if (row.kind == VaultItemType::password)
                for (const auto& t : metadata->loadPasswordTombstones())
                    ids.append(t.id);
            else
                for (const auto& t : metadata->loadAPIKeyTombstones())
                    ids.append(t.id);
            return ids;
        }();
        EXPECT_THAT(tombstoned, ElementsAre(id));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VaultRepositoryReconciliationTest, ::testing::ValuesIn(kReconciliation),
                         [](const ::testing::TestParamInfo<ReconciliationRow>& row) {
                             // The name becomes part of the test's name, so each row needs a
                             // unique one made of letters, digits or underscores.
                             return std::string(row.param.name);
                         });

// --- Loading ---------------------------------------------------------------------------------

class VaultRepositoryLoadTest : public VaultRepositoryFixture {};

// Expiry counts calendar days of the user's zone (here UTC+01:00): an item lives through its
// whole expiry day and goes at the first load after local midnight.
TEST_F(VaultRepositoryLoadTest, AnAutoDestroyItemLivesThroughItsExpiryDay)
{
    // 23:59 in the UTC+01:00 zone is 22:59 UTC, and the item stores the UTC form. The load
    // therefore has to convert back to the user's zone to find the right calendar day.
    const QDateTime lastMinute(QDate(2025, 3, 14), QTime(23, 59, 0), zone);
    PasswordItem item = makePassword(QStringLiteral("temporary"), "secret");
    item.expiresAt = lastMinute.toUTC();
    item.autoDestroyOnExpiry = true;
    repository->addPassword(item);
    events.clear();

    // The expiry moment passed 59 seconds ago, yet the item must remain, which shows that days are
    // compared and not instants.
    repository->loadVaultStateAtDate(QDateTime(QDate(2025, 3, 14), QTime(23, 59, 59), zone));
    EXPECT_EQ(repository->passwords().size(), 1);
    EXPECT_TRUE(events.isEmpty());

    // Two seconds after the previous load the local date has changed and the item goes. The
    // tombstone must carry the date handed to the load, not the fixture's clock, which has not
    // moved.
    const QDateTime afterMidnight(QDate(2025, 3, 15), QTime(0, 0, 1), zone);
    repository->loadVaultStateAtDate(afterMidnight);
    EXPECT_TRUE(repository->passwords().isEmpty());
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
    EXPECT_FALSE(hasSecret(VaultKeychainStore::kPasswordPrefix, item.id));
    EXPECT_THAT(metadata->loadPasswordTombstones(), ElementsAre(PasswordDeletionTombstone{item.id, afterMidnight}));
}

// Only the records whose secrets are gone leave the list, wherever they stand in it; the others
// stay in their order, in memory and as stored.
TEST_F(VaultRepositoryLoadTest, ALoadDropsOnlyTheRecordsWhoseSecretsAreGone)
{
    struct Case {
        const char* name;
        QList<int> gone; // positions, in name order
    };
    const Case cases[] = {
        {"first", {0}}, {"middle", {2}}, {"last", {4}}, {"two apart", {1, 3}}, {"every one", {0, 1, 2, 3, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const PasswordMetadata& record : repository->passwords())
            repository->deletePassword(record.id);
        // Names are added in alphabetical order, so an index into the ids is also the record's
        // position in the name-ordered list.
        QList<QUuid> ids;
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            const PasswordItem item = makePassword(QString::fromLatin1(name), "secret");
            repository->addPassword(item);
            ids.append(item.id);
        }
        QList<QUuid> expected;
        // Splits the ids into those whose secret is removed and those expected to survive in
        // order. For "two apart", positions 1 and 3 lose their secrets, so b and d go and a, c, e
        // remain.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (c.gone.contains(int(i)))
                secrets->remove(VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, ids[i]));
            else
                expected.append(ids[i]);
        }

        auto loaded = makeRepository();
        loaded->loadVaultState();

        QList<QUuid> listed, stored;
        for (const PasswordMetadata& record : loaded->passwords())
            listed.append(record.id);
        for (const PasswordMetadata& record : metadata->loadPasswords())
            stored.append(record.id);
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(stored, expected);
        // The other repository has just rewritten the stored list. This load brings the shared one
        // up to date, so the next case starts by deleting what is really stored.
        repository->loadVaultState();
    }
}

TEST_F(VaultRepositoryLoadTest, ASecondLoadOfAnUnchangedVaultWritesAndAnnouncesNothing)
{
    repository->addPassword(makePassword(QStringLiteral("p"), "p", QStringLiteral("Work/Deep")));
    repository->addSSHKey(makeSSHKey(QStringLiteral("k"), "k"));
    // This first load settles the vault; only the second one is measured, which is why the notices
    // and keychain calls are cleared in between.
    repository->loadVaultState();
    events.clear();
    keychain->clearCalls();
    const int savesBefore = snapshots->saves;

    repository->loadVaultState();

    // copyMatching is the keychain's read operation, so any other recorded call would be an add,
    // an update or a delete.
    for (const auto& call : keychain->calls())
        EXPECT_EQ(call.operation, KeychainOperation::copyMatching) << "a write during an unchanged load";
    EXPECT_TRUE(events.isEmpty());
    // The snapshot is the exception to "writes nothing": each load saves it once, even when no
    // record changed.
    EXPECT_EQ(snapshots->saves, savesBefore + 1);
    // Only the item's own folder is listed, never its ancestors.
    EXPECT_EQ(repository->folders().value(VaultItemType::password), QStringList{QStringLiteral("Work/Deep")});
}

TEST_F(VaultRepositoryLoadTest, ReloadLoadsFullyOnceAndThenOnlyRereads)
{
    PasswordItem item = makePassword(QStringLiteral("temporary"), "secret");
    item.expiresAt = clock.addDays(1);
    item.autoDestroyOnExpiry = true;
    repository->addPassword(item);

    // The first reload of a repository that has not loaded is a full load. The item expires
    // tomorrow at that point, so it survives.
    auto fresh = makeRepository();
    EXPECT_FALSE(fresh->hasLoadedVaultState());
    fresh->reload();
    EXPECT_TRUE(fresh->hasLoadedVaultState());
    // Five days carry the clock well past the item's expiry. A full load would now destroy it; the
    // light reload only rereads the lists, so the item stays and nothing is announced.
    advance(5 * 86400);
    events.clear();
    fresh->reload();
    EXPECT_EQ(fresh->passwords().size(), 1);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VaultRepositoryLoadTest, AFailedReadEndsTheLoadBeforeAnythingChanges)
{
    repository->addNote(makeNote(QStringLiteral("n"), "n"));
    auto fresh = makeRepository();
    // Only the read of the stored notes list fails. The load must turn that into a
    // MetadataLoadError and leave the repository empty and not loaded, rather than publish a
    // partial vault or treat an unreadable list as an empty one.
    keychain->injectFault(
        {KeychainOperation::copyMatching,
         [](const KeychainQuery& q) { return q.account == QLatin1String(VaultMetadataStore::kNotesKey); }, errSecIO,
         -1});
    keychain->clearCalls();
    EXPECT_THROW(fresh->loadVaultState(), MetadataLoadError);
    EXPECT_FALSE(fresh->hasLoadedVaultState());
    EXPECT_TRUE(fresh->isEmpty());
    for (const auto& call : keychain->calls())
        EXPECT_EQ(call.operation, KeychainOperation::copyMatching);
}

TEST_F(VaultRepositoryLoadTest, AFailedSnapshotDoesNotFailTheLoad)
{
    const PasswordItem item = makePassword(QStringLiteral("p"), "p");
    repository->addPassword(item);
    // Gives the load a record to drop, so that there are notices to check. They and the loaded
    // flag must still come although saving the snapshot fails.
    secrets->deletePassword(item.id);
    snapshots->failing = true;
    events.clear();
    auto fresh = makeRepository();
    fresh->loadVaultState();
    EXPECT_TRUE(fresh->hasLoadedVaultState());
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
}

// --- Full item snapshot ------------------------------------------------------------------------

class VaultRepositoryFullSnapshotTest : public VaultRepositoryFixture {
protected:
    // Picks out the items marked for syncing under the secrets' own service. The service test
    // keeps synchronizable items of other services, such as stored lists, out of the count.
    std::vector<KeychainItem> synchronizableSecrets() const
    {
        std::vector<KeychainItem> found;
        for (const KeychainItem& item : keychain->items())
            if (item.identity.synchronizable && item.identity.service == QLatin1String(VaultKeychainStore::kService))
                found.push_back(item);
        return found;
    }
};

TEST_F(VaultRepositoryFullSnapshotTest, TakingTheSnapshotDropsRecordsWhoseSecretIsGone)
{
    const PasswordItem kept = makePassword(QStringLiteral("kept"), "k");
    const PasswordItem lost = makePassword(QStringLiteral("lost"), "l");
    const SSHKeyItem key = makeSSHKey(QStringLiteral("key"), "private");
    repository->addPassword(kept);
    repository->addPassword(lost);
    repository->addSSHKey(key);
    secrets->deletePassword(lost.id);
    events.clear();

    auto fresh = makeRepository();
    const VaultFullItemSnapshot snapshot = fresh->loadFullItemSnapshot();
    EXPECT_THAT(snapshot.passwords, ElementsAre(kept));
    EXPECT_THAT(snapshot.sshKeys, ElementsAre(key));
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
    EXPECT_EQ(metadata->loadPasswords().size(), 1);
    // Taking the snapshot prunes the list, stores it and posts notices, but it does not count as a
    // load, so a later reload would still be a full one.
    EXPECT_FALSE(fresh->hasLoadedVaultState());
    expectSnapshotMatches(*fresh);
}

// Taking the snapshot is all or nothing: secrets of every kind must be readable before any list is
// rewritten. Otherwise the password whose secret is gone would already have been dropped when the
// refused note ended the call.
TEST_F(VaultRepositoryFullSnapshotTest, ARefusedSecretFailsTheSnapshotAndLeavesEveryBlob)
{
    const PasswordItem item = makePassword(QStringLiteral("p"), "p");
    repository->addPassword(item);
    repository->addNote(makeNote(QStringLiteral("n"), "n"));
    secrets->deletePassword(item.id); // would be dropped, were the note readable
    keychain->injectFault({KeychainOperation::copyMatching,
                           [](const KeychainQuery& q) {
                               // A query may carry no account at all, so the optional is tested
                               // before it is dereferenced.
                               return q.account &&
                                      q.account->startsWith(QLatin1String(VaultKeychainStore::kNotePrefix));
                           },
                           errSecInteractionNotAllowed, -1});
    events.clear();
    EXPECT_THROW(makeRepository()->loadFullItemSnapshot(), KeychainError);
    keychain->clearFaults();
    EXPECT_EQ(metadata->loadPasswords().size(), 1);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VaultRepositoryFullSnapshotTest, TurningSyncOnRewritesEverySecretWhereTheNewSettingStoresIt)
{
    const PasswordItem password = makePassword(QStringLiteral("p"), "p");
    const CertificateItem certificate = makeCertificate(QStringLiteral("c"), "cert", QByteArray("key"));
    const SSHKeyItem key = makeSSHKey(QStringLiteral("k"), "private");
    repository->addPassword(password);
    repository->addCertificate(certificate);
    repository->addSSHKey(key);
    secrets->saveSSHKeyPassphrase("phrase", key.id);
    // With sync off no secret may be synchronizable yet; otherwise the comparison after the merge
    // would not show that the merge put them there.
    ASSERT_TRUE(synchronizableSecrets().empty());

    // The order matters: the items are gathered while the old setting is in force and merged back
    // once the new one is, so the merge writes each secret where the new setting keeps it.
    const VaultFullItemSnapshot snapshot = repository->loadFullItemSnapshot();
    syncOn = true;
    events.clear();
    repository->mergeFullItemSnapshot(snapshot);

    QStringList accounts;
    for (const KeychainItem& item : synchronizableSecrets())
        accounts.append(item.identity.account);
    accounts.sort();
    // One account for the password and two each for the certificate and the SSH key, five in all.
    // Both lists are sorted because the order in which the keychain holds its items is not part of
    // the expectation.
    QStringList expected{VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, password.id),
                         VaultKeychainStore::account(VaultKeychainStore::kCertificatePrefix, certificate.id),
                         VaultKeychainStore::account(VaultKeychainStore::kCertificateKeyPrefix, certificate.id),
                         VaultKeychainStore::account(VaultKeychainStore::kSSHPublicKeyPrefix, key.id),
                         VaultKeychainStore::account(VaultKeychainStore::kSSHPrivateKeyPrefix, key.id)};
    expected.sort();
    // The passphrase is not part of the item and stays where it was.
    EXPECT_EQ(accounts, expected);
    // Only kinds with items in the snapshot are announced, in a fixed order, and the external
    // notice comes once at the end however many kinds were written.
    EXPECT_THAT(events, ElementsAre(kPasswords, kCertificates, kSSHKeys, kExternal));
    EXPECT_TRUE(repository->hasLoadedVaultState());
    expectSnapshotMatches(*repository);
}

TEST_F(VaultRepositoryFullSnapshotTest, MergeRulesForTombstonesNewerCopiesAndMissingSecrets)
{
    // Stored newer than the incoming copy: the stored item and its secret win.
    PasswordItem newer = makePassword(QStringLiteral("newer"), "stored secret");
    newer.modifiedAt = clock.addSecs(100);
    repository->addPassword(newer);
    PasswordItem staleCopy = newer;
    staleCopy.password = "stale secret";
    staleCopy.modifiedAt = clock;

    // Incoming with a tombstone at its very modification time: dropped; one second later: kept.
    PasswordItem deletedAtSameTime = makePassword(QStringLiteral("sameTime"), "x");
    PasswordItem changedAfterDeletion = makePassword(QStringLiteral("after"), "y");
    // Neither password was ever stored; just their tombstones are. The comparison is thus between
    // the deletion time and the incoming change, and on a tie the deletion wins.
    metadata->savePasswordTombstones({{deletedAtSameTime.id, clock}, {changedAfterDeletion.id, clock}});
    changedAfterDeletion.modifiedAt = clock.addSecs(1);

    // Stored record whose secret vanished, with an incoming copy: absent from the result.
    const SecureNoteItem vanished = makeNote(QStringLiteral("vanished"), "gone");
    repository->addNote(vanished);
    secrets->deleteNote(vanished.id);
    SecureNoteItem incomingVanished = vanished;
    // Even a copy 500 seconds newer than the stored record does not bring the note back, and its
    // secret must not be written again either.
    incomingVanished.modifiedAt = clock.addSecs(500);

    VaultFullItemSnapshot snapshot;
    snapshot.passwords = {staleCopy, deletedAtSameTime, changedAfterDeletion};
    snapshot.notes = {incomingVanished};
    repository->mergeFullItemSnapshot(snapshot);

    EXPECT_THAT(namesOf(repository->passwords()), ElementsAre("after", "newer"));
    const auto stored = std::find_if(repository->passwords().begin(), repository->passwords().end(),
                                     [&](const PasswordMetadata& p) { return p.id == newer.id; });
    // The list holds only metadata, so the secret is fetched through loadPassword. This shows that
    // the stale copy overwrote neither the record nor the keychain item.
    EXPECT_EQ(repository->loadPassword(*stored).password, QByteArray("stored secret"));
    EXPECT_TRUE(repository->notes().isEmpty());
    EXPECT_FALSE(hasSecret(VaultKeychainStore::kNotePrefix, vanished.id));
    expectSnapshotMatches(*repository);
}

TEST_F(VaultRepositoryFullSnapshotTest, AnEmptySnapshotOverAnUnchangedVaultAnnouncesNothing)
{
    repository->addPassword(makePassword(QStringLiteral("a"), "a"));
    repository->addPassword(makePassword(QStringLiteral("b"), "b"));
    events.clear();
    repository->mergeFullItemSnapshot({});
    EXPECT_TRUE(events.isEmpty());

    VaultFullItemSnapshot one;
    // The item is identical to the stored one, yet its kind is announced: being present in the
    // snapshot is enough. Taking the first entry also relies on the empty merge having left the
    // stored passwords in place.
    one.passwords = {repository->loadPassword(repository->passwords().at(0))};
    repository->mergeFullItemSnapshot(one);
    EXPECT_THAT(events, ElementsAre(kPasswords, kExternal));
}

} // namespace
