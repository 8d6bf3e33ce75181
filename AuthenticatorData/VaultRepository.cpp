/*
 * Holds the vault's item lists and folders in memory, keeps them in step with the metadata and
 * secret stores, and tells the rest of the process and other processes when they change. Changes
 * go through writing(), which runs a body in one store transaction, waits for the snapshot that
 * publishCLIMetadataSnapshot() began, and only then sends the notices queued meanwhile. Reading
 * has two paths: fullLoad() also purges expired items and records without secrets, while reload()
 * and catchUp() merely refresh the lists. The change count last synced lets reload() skip reading,
 * and list marks let catchUp() and the snapshot look only at records that changed.
 */
#include "AuthenticatorData/VaultRepository.h"

#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/internal/VaultRepositoryKinds.h"

#include "platform/Log.h"
#include "platform/SqliteKeychain.h"

#include <QCoreApplication>
#include <QThread>

namespace kestrow {

// --- Construction ------------------------------------------------------------------------------

VaultRepository::Collaborators VaultRepository::defaultCollaborators(const Paths& paths,
                                                                     std::shared_ptr<Keychain> keychain,
                                                                     std::shared_ptr<SettingsStore> defaults)
{
    const KeychainSyncPolicy policy = KeychainSyncSettings::policy(std::move(defaults));
    // One blob store serves both the metadata store and the transaction below, so metadata saves
    // made inside writing() go through the store whose transaction is open. The lambda's shared
    // pointer keeps it alive as long as the repository can start a transaction.
    auto blobs = std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    Collaborators collaborators;
    collaborators.keychain = std::make_shared<VaultKeychainStore>(keychain, policy);
    collaborators.metadataStore = std::make_shared<VaultMetadataStore>(blobs);
    collaborators.cliMetadataSnapshotStore = std::make_shared<VaultCLIMetadataSnapshotStore>(paths);
    collaborators.transaction = [blobs](const std::function<void()>& body) { blobs->transaction(body); };
    collaborators.postExternalChange = [] { VaultExternalChangeNotifier::shared().post(); };
    // The clock and the time zone are left unset here, so now() reads the system clock and
    // hasExpired() counts days in local time.
    collaborators.changeCounter = [keychain] { return keychain->changeCounter(); };
    return collaborators;
}

VaultRepository& VaultRepository::shared()
{
    // Never destroyed: other processes' notices and queued completions may still name it late in
    // shutdown.
    static VaultRepository* const repository = [] {
        const Paths paths = Paths::fromSystemEnvironment();
        auto defaults = std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
        return new VaultRepository(defaultCollaborators(paths, std::make_shared<SqliteKeychain>(paths), defaults));
    }();
    return *repository;
}

// Only takes over the collaborators and reads nothing: the lists stay empty until the first load.
// The notification center is held as a plain pointer and is not owned, so one passed in has to
// outlive the repository.
VaultRepository::VaultRepository(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      m_keychain(std::move(collaborators.keychain)),
      m_metadataStore(std::move(collaborators.metadataStore)),
      m_cliMetadataSnapshotStore(std::move(collaborators.cliMetadataSnapshotStore)),
      m_transaction(std::move(collaborators.transaction)),
      m_notificationCenter(collaborators.notificationCenter != nullptr
                               ? collaborators.notificationCenter
                               : &VaultChangeNotificationCenter::defaultCenter()),
      m_postExternalChange(std::move(collaborators.postExternalChange)),
      m_clock(std::move(collaborators.clock)),
      m_timeZone(std::move(collaborators.timeZone)),
      m_log(std::make_unique<Logger>("vault.repository", QStringLiteral("VaultRepository"))),
      m_changeCounter(std::move(collaborators.changeCounter))
{}

VaultRepository::~VaultRepository() = default;

bool VaultRepository::isEmpty() const
{
    return m_passwords.isEmpty() && m_apiKeys.isEmpty() && m_certificates.isEmpty() && m_notes.isEmpty() &&
           m_sshKeys.isEmpty();
}

qsizetype VaultRepository::totalItemCount() const
{
    // Folders are not counted, and isEmpty() likewise ignores them.
    return m_passwords.size() + m_apiKeys.size() + m_certificates.size() + m_notes.size() + m_sshKeys.size();
}

// None means the store cannot tell whether it changed; reload() then reads the lists every time.
std::optional<std::uint64_t> VaultRepository::changeCount() const
{
    return m_changeCounter ? m_changeCounter() : std::nullopt;
}

QDateTime VaultRepository::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void VaultRepository::assertMainThread(const char* operation) const
{
    const QCoreApplication* application = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the check passes.
    if (application == nullptr || QThread::currentThread() == application->thread())
        return;
    // Logged before the assertion because Q_ASSERT_X does nothing in release builds; there the
    // call goes on and the log line is its only trace.
    m_log->error(QStringLiteral("%1 called off the main thread").arg(QLatin1String(operation)));
    Q_ASSERT_X(false, operation, "VaultRepository is confined to the main thread");
}

// --- Changes and their notices -----------------------------------------------------------------

void VaultRepository::writing(const std::function<void()>& body)
{
    assertMainThread("a vault change");
    // A write inside a write joins the outer one: its exception passes through the outer body, and
    // its notices and snapshot wait for the outer transaction to end.
    if (m_writeDepth > 0) {
        body();
        return;
    }
    std::exception_ptr failure;
    std::optional<std::uint64_t> syncedAfter;
    // Posts a held change left stay when this one cannot be stored.
    const qsizetype postsBefore = m_deferredPosts.size();
    // Cleared for each outermost write, so the change count is recorded only when this write's own
    // body sets the flag.
    m_writeKeepsSync = false;
    ++m_writeDepth;
    try {
        const auto guarded = [&] {
            try {
                body();
                // Read while the transaction still holds the store, so no other writer's commit
                // can be counted as part of this write; the commit itself does not move it.
                if (m_writeKeepsSync && m_transaction)
                    syncedAfter = changeCount();
            } catch (...) {
                // Writes made so far stay (nothing is rolled back), so the transaction ends normally.
                failure = std::current_exception();
            }
        };
        if (m_transaction)
            m_transaction(guarded);
        else
            guarded();
    } catch (...) {
        // The transaction could not start or be stored: nothing it did can be announced.
        --m_writeDepth;
        // A snapshot begun by the body may still be running; it is waited for here so that no
        // later change finds it pending.
        try {
            finishPublishing();
        } catch (...) {
            // The store's own failure is the one to report.
        }
        // Drops just the notices this write queued. With two held from before and one added here,
        // the list shrinks from three back to two.
        m_deferredPosts.resize(postsBefore);
        // The lists in memory may now differ from the store, so the next reload() must read them
        // whatever the change count says.
        m_syncedChangeCount.reset();
        throw;
    }
    --m_writeDepth;
    // Under a hold, a successful write returns with its snapshot still pending and its notices
    // still queued. A body that threw does not stop here: it goes on below, and notices held from
    // earlier writes go out with its own.
    if (m_announcementHolds > 0 && !failure) {
        // Waited for and announced by settleAnnouncements().
        m_syncedChangeCount = syncedAfter;
        return;
    }
    try {
        finishPublishing();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // A failed write leaves no synced count, so the next reload() reads the store. Its notices are
    // still sent, because what the body wrote before it threw has been stored.
    m_syncedChangeCount = failure ? std::nullopt : syncedAfter;
    // Announced only now, so a process reloading on the notice reads what was just stored.
    const QList<QStringList> posts = std::exchange(m_deferredPosts, {});
    // The queue was emptied before the first post, so a handler that starts another change queues
    // into a fresh list and nothing is announced twice.
    for (const QStringList& names : posts)
        postNow(names);
    if (failure)
        std::rethrow_exception(failure);
}

// Holds nest, and each needs its own settleAnnouncements(). While one is open, several writes can
// commit and be announced together at the end.
void VaultRepository::holdAnnouncements()
{
    assertMainThread("a hold on a change's announcements");
    ++m_announcementHolds;
}

void VaultRepository::settleAnnouncements()
{
    assertMainThread("a change's announcements");
    // Only the call that brings the count to zero goes on: after two holds, the first settle takes
    // it from 2 to 1 and returns, the second from 1 to 0 and announces. A settle without a hold
    // does nothing.
    if (m_announcementHolds == 0 || --m_announcementHolds > 0)
        return;
    try {
        finishPublishing();
    } catch (...) {
        // If the snapshot could not be finished, the held notices are dropped, the next reload()
        // is made to read the store, and the caller gets the error.
        m_deferredPosts.clear();
        m_syncedChangeCount.reset();
        throw;
    }
    const QList<QStringList> posts = std::exchange(m_deferredPosts, {});
    for (const QStringList& names : posts)
        postNow(names);
}

// Gives the body a store transaction but none of the bookkeeping of writing(): notices raised
// inside go out at once unless a write or a hold is already open, and an exception is not set
// aside until the transaction ends.
void VaultRepository::atomically(const std::function<void()>& body)
{
    if (m_transaction)
        m_transaction(body);
    else
        body();
}

void VaultRepository::postChangeNotifications(const QStringList& names)
{
    if (names.isEmpty())
        return;
    if (m_writeDepth > 0 || m_announcementHolds > 0)
        m_deferredPosts.append(names);
    else
        postNow(names);
}

void VaultRepository::postNow(const QStringList& names)
{
    // Handlers in this process hear each name, while other processes get a single notice per call,
    // however many names there are.
    for (const QString& name : names)
        m_notificationCenter->post(name);
    if (m_postExternalChange)
        m_postExternalChange();
}

// The order of the kinds here is relied on by changesSincePublished() and catchUp(), which pair
// the marks with kinds by index. A mark belongs to the very list the store gave, so a list that
// was since edited or rebuilt has none.
VaultRepository::ListMarks VaultRepository::listMarks() const
{
    VaultMetadataStoring& store = *m_metadataStore;
    return {store.listMark(m_passwords), store.listMark(m_apiKeys), store.listMark(m_certificates),
            store.listMark(m_notes), store.listMark(m_sshKeys)};
}

std::optional<VaultSnapshotChanges> VaultRepository::changesSincePublished(const ListMarks& marks) const
{
    if (!m_publishedLists)
        return std::nullopt;
    constexpr VaultItemType kinds[] = {VaultItemType::password, VaultItemType::apiKey, VaultItemType::certificate,
                                       VaultItemType::secureNote, VaultItemType::sshKey};
    VaultSnapshotChanges changes;
    changes.since = m_publishedLists->serial;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const std::optional<std::uint64_t>& before = m_publishedLists->marks[i];
        // Leaving a kind out of the ids says its changes are unknown; the empty entry below says
        // it is known to be unchanged. The two must not be mixed up.
        if (!before || !marks[i])
            continue;
        // The same mark is the very list published: nothing of the kind changed since, which
        // needs no asking (most changes touch one kind).
        if (*before == *marks[i]) {
            changes.ids.insert(kinds[i], {});
            continue;
        }
        if (std::optional<QList<QUuid>> ids = m_metadataStore->changedBetween(kinds[i], *before, *marks[i]))
            changes.ids.insert(kinds[i], *std::move(ids));
    }
    return changes;
}

void VaultRepository::publishCLIMetadataSnapshot(bool besideCommit)
{
    if (!m_cliMetadataSnapshotStore)
        return;
    // The store compares only the records changed since its last publish, where both are known.
    const ListMarks marks = listMarks();
    const std::optional<VaultSnapshotChanges> changes = changesSincePublished(marks);
    // Forgotten until the new snapshot stands, so a publish that throws leaves no base and the
    // next one compares everything. The changes above had to be worked out first, since they need
    // this base.
    m_publishedLists.reset();
    // The publish finishes before returning when asked to, and also when there is no open write,
    // or no transaction, for it to run beside.
    if (!besideCommit || m_writeDepth == 0 || !m_transaction) {
        // A load's publish, which waits for all of it, compares everything.
        m_cliMetadataSnapshotStore->publish(now(), m_passwords, m_apiKeys, m_certificates, m_notes, m_sshKeys,
                                            m_folders);
        if (const std::optional<std::uint64_t> serial = m_cliMetadataSnapshotStore->lastPublished())
            m_publishedLists = PublishedLists{*serial, marks};
        return;
    }
    // Inside a change: the snapshot's syncs run beside the store's commit, and once committed
    // writing() waits for the new snapshot to stand before it announces the change. A second
    // publish in the same change waits for the first.
    finishPublishing();
    m_cliMetadataSnapshotStore->beginPublish(now(), m_passwords, m_apiKeys, m_certificates, m_notes, m_sshKeys,
                                             m_folders, changes ? &*changes : nullptr);
    // Set only after the publish has begun, so one that failed to start is not waited for. The
    // marks are kept apart until finishPublishing() knows that the snapshot they describe stands.
    m_publishPending = true;
    m_publishingMarks = marks;
}

void VaultRepository::finishPublishing()
{
    // The flag is cleared before the wait, so a failure is reported once and a repeated call
    // returns at once.
    if (!std::exchange(m_publishPending, false))
        return;
    m_publishedLists.reset();
    m_cliMetadataSnapshotStore->finishPublishing();
    // Reached only when the wait did not throw. Without a serial there is no base to name, and the
    // next publish compares everything.
    if (const std::optional<std::uint64_t> serial = m_cliMetadataSnapshotStore->lastPublished())
        m_publishedLists = PublishedLists{*serial, m_publishingMarks};
}

// --- Loading -----------------------------------------------------------------------------------

void VaultRepository::loadVaultState()
{
    loadVaultStateAtDate(now());
}

// The date decides which items have expired and also dates the tombstones recorded for them.
void VaultRepository::loadVaultStateAtDate(const QDateTime& date)
{
    fullLoad(date);
}

// Refreshes the lists without purging anything or publishing a snapshot; only the first call, with
// nothing loaded yet, does the full load.
void VaultRepository::reload()
{
    assertMainThread("reload");
    if (!m_hasLoadedVaultState) {
        fullLoad(now());
        return;
    }
    // Read before the lists: a change landing in between costs one more reading later, never a
    // missed one.
    const std::optional<std::uint64_t> count = changeCount();
    // If the count was 41 at the last sync and is still 41, the lists held are current. Without a
    // count the comparison is never made and the lists are read.
    if (count && m_syncedChangeCount == count)
        return;
    // Reset before reading, so if one of the loads below throws, with some lists new and others
    // old, the next reload() reads them all again.
    m_syncedChangeCount.reset();
    ++m_storeReadCount;
    // Each list held is handed to the store, which brings it up to date in place where it can.
    m_passwords = m_metadataStore->loadPasswords(&m_passwords);
    m_apiKeys = m_metadataStore->loadAPIKeys(&m_apiKeys);
    m_certificates = m_metadataStore->loadCertificates(&m_certificates);
    m_notes = m_metadataStore->loadNotes(&m_notes);
    m_sshKeys = m_metadataStore->loadSSHKeys(&m_sshKeys);
    m_folders = m_metadataStore->loadFolders();
    // Inside a write, the write decides once it is done.
    if (m_writeDepth == 0)
        m_syncedChangeCount = count;
}

// Tells whether the listed records still have their secrets. Ids that are no longer in the list
// were removed and are skipped, and if none is left the secret store is not asked at all. The
// prefix is unused for SSH keys, which are looked up under two accounts.
template <typename Record>
bool VaultRepository::changedRecordsKeepSecrets(const QList<Record>& records, const QList<QUuid>& ids,
                                                const char* prefix)
{
    QList<Record> listed;
    for (const QUuid& id : ids)
        if (const qsizetype at = m_metadataStore->positionOf(records, id); at >= 0)
            listed.append(records[at]);
    if (listed.isEmpty())
        return true;
    if constexpr (std::is_same_v<Record, SSHKeyMetadata>)
        return !keepingSSHKeysWithSecrets(listed).second;
    else
        return !keepingRecordsWithSecrets(listed, prefix).second;
}

// Refreshes the lists and gives the ids changed per kind, or none when that cannot be told or a
// full load is needed. Except before the first load, the lists have already been refreshed when
// none is returned. Passing true for a change made elsewhere forces the read even if the count
// looks synced.
std::optional<VaultRepository::ChangedIds> VaultRepository::catchUp(bool elsewhere)
{
    assertMainThread("catchUp");
    if (!m_hasLoadedVaultState)
        return std::nullopt;
    // Marks are of the very lists held, taken before the read replaces them.
    const ListMarks before = listMarks();
    const std::array<bool, 5> emptyBefore{m_passwords.isEmpty(), m_apiKeys.isEmpty(), m_certificates.isEmpty(),
                                          m_notes.isEmpty(), m_sshKeys.isEmpty()};
    if (elsewhere)
        m_syncedChangeCount.reset();
    reload();
    const ListMarks after = listMarks();
    const std::array<bool, 5> emptyAfter{m_passwords.isEmpty(), m_apiKeys.isEmpty(), m_certificates.isEmpty(),
                                         m_notes.isEmpty(), m_sshKeys.isEmpty()};
    ChangedIds changed;
    // The index stands for the same kind in the marks, the two emptiness arrays, the result and
    // kAllVaultItemTypes, so their orders have to agree.
    for (std::size_t i = 0; i < kAllVaultItemTypes.size(); ++i) {
        if (!before[i] || !after[i]) {
            // A kind the store keeps no rows of is known unchanged only while it holds nothing.
            if (!(emptyBefore[i] && emptyAfter[i]))
                return std::nullopt;
            continue;
        }
        if (*before[i] == *after[i])
            continue;
        std::optional<QList<QUuid>> ids = m_metadataStore->changedBetween(kAllVaultItemTypes[i], *before[i], *after[i]);
        if (!ids)
            return std::nullopt;
        changed[i] = *std::move(ids);
    }
    // A record written elsewhere without its secret (a writer killed between the two) is dropped
    // by a full load, which also stores the list without it.
    if (!changedRecordsKeepSecrets(m_passwords, changed[0], VaultKeychainStore::kPasswordPrefix) ||
        !changedRecordsKeepSecrets(m_apiKeys, changed[1], VaultKeychainStore::kAPIKeyPrefix) ||
        !changedRecordsKeepSecrets(m_certificates, changed[2], VaultKeychainStore::kCertificatePrefix) ||
        !changedRecordsKeepSecrets(m_notes, changed[3], VaultKeychainStore::kNotePrefix) ||
        !changedRecordsKeepSecrets(m_sshKeys, changed[4], nullptr))
        return std::nullopt;
    return changed;
}

// Gives an index into the list held for the kind, or -1. It is good only until that list is next
// changed or reloaded.
qsizetype VaultRepository::position(VaultItemType kind, const QUuid& id) const
{
    switch (kind) {
    case VaultItemType::password:
        return m_metadataStore->positionOf(m_passwords, id);
    case VaultItemType::apiKey:
        return m_metadataStore->positionOf(m_apiKeys, id);
    case VaultItemType::certificate:
        return m_metadataStore->positionOf(m_certificates, id);
    case VaultItemType::secureNote:
        return m_metadataStore->positionOf(m_notes, id);
    case VaultItemType::sshKey:
        return m_metadataStore->positionOf(m_sshKeys, id);
    }
    return -1;
}

bool VaultRepository::hasExpired(const std::optional<QDateTime>& expiresAt, bool autoDestroy,
                                 const QDateTime& date) const
{
    if (!autoDestroy || !expiresAt)
        return false;
    // Calendar days of the user's zone: an item lives through its whole expiry day.
    const auto dayStart = [this](const QDateTime& instant) {
        if (m_timeZone)
            return instant.toTimeZone(*m_timeZone).date().startOfDay(*m_timeZone);
        return instant.toLocalTime().date().startOfDay(Qt::LocalTime);
    };
    // An item expiring on 10 May at 09:00 has not expired on 10 May at 23:59, since both fall on
    // the same day start, but has at 00:00 on 11 May. Using startOfDay also covers days on which
    // the clock change skips midnight.
    return dayStart(date) > dayStart(*expiresAt);
}

namespace {

template <typename Record>
QList<Record> withoutIds(const QList<Record>& records, const QSet<QUuid>& ids)
{
    // Returning the same shared list, rather than an equal copy, lets the store still recognise it
    // and give its mark.
    if (ids.isEmpty())
        return records;
    QList<Record> kept;
    kept.reserve(records.size());
    for (const Record& record : records)
        if (!ids.contains(record.id))
            kept.append(record);
    return kept;
}

} // namespace

void VaultRepository::fullLoad(const QDateTime& date)
{
    using A = VaultRepositoryAccess;
    // The whole load is one write, because it may store purged lists and tombstones; notices
    // raised inside wait until it is committed.
    writing([&] {
        ++m_storeReadCount;
        VaultMetadataStoring& store = *m_metadataStore;
        const QList<PasswordMetadata> passwords = store.loadPasswords();
        const QList<PasswordDeletionTombstone> passwordTombstones = store.loadPasswordTombstones();
        const QList<APIKeyMetadata> apiKeys = store.loadAPIKeys();
        const QList<APIKeyDeletionTombstone> apiKeyTombstones = store.loadAPIKeyTombstones();
        const QList<CertificateMetadata> certificates = store.loadCertificates();
        const QList<CertificateDeletionTombstone> certificateTombstones = store.loadCertificateTombstones();
        const QList<SecureNoteMetadata> notes = store.loadNotes();
        const QList<NoteDeletionTombstone> noteTombstones = store.loadNoteTombstones();
        const QList<SSHKeyMetadata> sshKeys = store.loadSSHKeys();
        const QList<SSHKeyDeletionTombstone> sshKeyTombstones = store.loadSSHKeyTombstones();

        // Only passwords and API keys are checked for expiry.
        QSet<QUuid> expiredPasswords;
        for (const PasswordMetadata& record : passwords)
            if (hasExpired(record.expiresAt, record.autoDestroyOnExpiry, date))
                expiredPasswords.insert(record.id);
        QSet<QUuid> expiredAPIKeys;
        for (const APIKeyMetadata& record : apiKeys)
            if (hasExpired(record.expiresAt, record.autoDestroyOnExpiry, date))
                expiredAPIKeys.insert(record.id);

        A::deleteTombstonedSecrets<VaultItemType::password>(*this, passwords, passwordTombstones);
        A::deleteTombstonedSecrets<VaultItemType::apiKey>(*this, apiKeys, apiKeyTombstones);
        A::deleteTombstonedSecrets<VaultItemType::certificate>(*this, certificates, certificateTombstones);
        A::deleteTombstonedSecrets<VaultItemType::secureNote>(*this, notes, noteTombstones);
        A::deleteTombstonedSecrets<VaultItemType::sshKey>(*this, sshKeys, sshKeyTombstones);

        // Expired records are taken out first, so the dropped flag speaks only of records whose
        // secret is missing, and expiry is tested separately below.
        auto [keptPasswords, passwordsDropped] =
            keepingRecordsWithSecrets(withoutIds(passwords, expiredPasswords), VaultKeychainStore::kPasswordPrefix);
        auto [keptAPIKeys, apiKeysDropped] =
            keepingRecordsWithSecrets(withoutIds(apiKeys, expiredAPIKeys), VaultKeychainStore::kAPIKeyPrefix);
        auto [keptCertificates, certificatesDropped] =
            keepingRecordsWithSecrets(certificates, VaultKeychainStore::kCertificatePrefix);
        auto [keptNotes, notesDropped] = keepingRecordsWithSecrets(notes, VaultKeychainStore::kNotePrefix);
        auto [keptSSHKeys, sshKeysDropped] = keepingSSHKeysWithSecrets(sshKeys);

        m_passwords = std::move(keptPasswords);
        m_apiKeys = std::move(keptAPIKeys);
        m_certificates = std::move(keptCertificates);
        m_notes = std::move(keptNotes);
        m_sshKeys = std::move(keptSSHKeys);

        // The lists as loaded are passed because the members no longer hold the expired records.
        // The tombstones are also stored before the lists and secrets go: nothing is rolled back,
        // so if a later step fails, the tombstone already hides the item from later loads.
        recordPasswordTombstones(expiredPasswords, date, passwords);
        recordAPIKeyTombstones(expiredAPIKeys, date, apiKeys);

        QStringList names;
        // A list is overwritten only if something left it, so an ordinary load writes no item list
        // and announces no change.
        if (passwordsDropped || !expiredPasswords.isEmpty()) {
            store.writePasswords(m_passwords);
            names.append(QString::fromLatin1(VaultChangeNotificationCenter::vaultPasswordsDidChange));
        }
        if (apiKeysDropped || !expiredAPIKeys.isEmpty()) {
            store.writeAPIKeys(m_apiKeys);
            names.append(QString::fromLatin1(VaultChangeNotificationCenter::vaultAPIKeysDidChange));
        }
        if (certificatesDropped) {
            store.writeCertificates(m_certificates);
            names.append(QString::fromLatin1(VaultChangeNotificationCenter::vaultCertificatesDidChange));
        }
        if (notesDropped) {
            store.writeNotes(m_notes);
            names.append(QString::fromLatin1(VaultChangeNotificationCenter::vaultNotesDidChange));
        }
        if (sshKeysDropped) {
            store.writeSSHKeys(m_sshKeys);
            names.append(QString::fromLatin1(VaultChangeNotificationCenter::vaultSSHKeysDidChange));
        }

        // Secrets go last: a failure before this point leaves an unused secret rather than a
        // listed item without one.
        deleteExpiredItemSecrets(expiredPasswords, expiredAPIKeys);

        m_folders = store.loadFolders();
        syncFoldersFromItems();

        try {
            // Passing false makes the publish finish here, where its error can be caught. Run
            // beside the commit, a failure would surface after the transaction and fail the whole
            // load.
            publishCLIMetadataSnapshot(false);
        } catch (const Error& error) {
            // The vault itself is loaded; readers of the file see the previous snapshot until the
            // next change republishes it.
            m_log->warning(QStringLiteral("Could not publish the vault snapshot: ") + error.message());
        }
        // Set only once everything above worked, so if the first load throws, the next reload()
        // tries a full load again.
        m_hasLoadedVaultState = true;
        postChangeNotifications(names);
    });
}

// --- Purges and tombstones ---------------------------------------------------------------------

std::pair<QList<SSHKeyMetadata>, bool> VaultRepository::keepingSSHKeysWithSecrets(const QList<SSHKeyMetadata>& records)
{
    QList<SSHKeyMetadata> kept;
    kept.reserve(records.size());
    bool dropped = false;
    QStringList accounts;
    // Each key has two accounts, public then private, so record i is answered at 2i and 2i + 1;
    // the third record's answers are at 4 and 5.
    accounts.reserve(records.size() * 2);
    for (const SSHKeyMetadata& record : records) {
        accounts.append(VaultKeychainStore::account(VaultKeychainStore::kSSHPublicKeyPrefix, record.id));
        accounts.append(VaultKeychainStore::account(VaultKeychainStore::kSSHPrivateKeyPrefix, record.id));
    }
    const QList<SecretExistence> existence = m_keychain->secretExistences(accounts);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const SSHKeyMetadata& record = records[i];
        // An answer missing from the result counts as unavailable, which keeps the record.
        const SecretExistence publicKey = existence.value(2 * i, SecretExistence::unavailable);
        const SecretExistence privateKey = existence.value(2 * i + 1, SecretExistence::unavailable);
        const bool unknown = publicKey == SecretExistence::unavailable || privateKey == SecretExistence::unavailable;
        // A record is dropped only when both answers are known and at least one half is missing.
        // Private missing and public present drops it; private missing and public unavailable
        // keeps it, so a store that cannot answer for the moment costs no records.
        if (!unknown && (publicKey == SecretExistence::missing || privateKey == SecretExistence::missing))
            dropped = true;
        else
            kept.append(record);
    }
    // With nothing dropped, the caller's own shared list goes back, so the store can still give
    // its mark.
    if (!dropped)
        return {records, false};
    return {std::move(kept), dropped};
}

void VaultRepository::deleteExpiredItemSecrets(const QSet<QUuid>& passwordIds, const QSet<QUuid>& apiKeyIds)
{
    for (const QUuid& id : passwordIds)
        m_keychain->deletePassword(id);
    for (const QUuid& id : apiKeyIds)
        m_keychain->deleteAPIKey(id);
}

// Dates a tombstone later than the record's last modification, even if that lies ahead of the
// given date. At 12:00:00, a record modified at 12:00:05 gives 12:00:06, and one modified at
// 11:00:00 gives 12:00:00.
QDateTime VaultRepository::tombstoneDeletionDate(const QDateTime& date, const std::optional<QDateTime>& modifiedAt)
{
    if (!modifiedAt)
        return date;
    const QDateTime afterModification = modifiedAt->addSecs(1);
    return afterModification >= date ? afterModification : date;
}

void VaultRepository::recordPasswordTombstones(const QSet<QUuid>& ids, const QDateTime& date,
                                               const std::optional<QList<PasswordMetadata>>& records)
{
    // Callers that have already taken the records out of m_passwords pass the earlier list, as
    // fullLoad() does; the others leave it out and the list held is used.
    VaultRepositoryAccess::recordTombstones<VaultItemType::password>(*this, ids, date, records.value_or(m_passwords));
}

void VaultRepository::recordAPIKeyTombstones(const QSet<QUuid>& ids, const QDateTime& date,
                                             const std::optional<QList<APIKeyMetadata>>& records)
{
    VaultRepositoryAccess::recordTombstones<VaultItemType::apiKey>(*this, ids, date, records.value_or(m_apiKeys));
}

void VaultRepository::recordCertificateTombstones(const QSet<QUuid>& ids, const QDateTime& date)
{
    // Works from the list held, so it has to run before the records are taken out of it; the same
    // goes for notes and SSH keys below.
    VaultRepositoryAccess::recordTombstones<VaultItemType::certificate>(*this, ids, date, m_certificates);
}

void VaultRepository::recordNoteTombstones(const QSet<QUuid>& ids, const QDateTime& date)
{
    VaultRepositoryAccess::recordTombstones<VaultItemType::secureNote>(*this, ids, date, m_notes);
}

void VaultRepository::recordSSHKeyTombstones(const QSet<QUuid>& ids, const QDateTime& date)
{
    VaultRepositoryAccess::recordTombstones<VaultItemType::sshKey>(*this, ids, date, m_sshKeys);
}

// --- Search ------------------------------------------------------------------------------------

VaultSearchResult VaultRepository::searchItems(const QString& query) const
{
    assertMainThread("searchItems");
    // Searches the lists in memory without reading the store, so results are as fresh as the last
    // load. SSH keys are not among the lists searched.
    return VaultSearch::search(query, m_passwords, m_apiKeys, m_certificates, m_notes);
}

} // namespace kestrow
