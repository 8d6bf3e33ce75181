/*
 * Serves requests from a VaultRepository and keeps one BridgeItemIndex per item kind in step with
 * the repository's lists. A refresh either loads everything, when nothing is loaded yet or a day
 * or expiry boundary has passed, or catches up with the changed records and patches the indexes.
 * Most writes go through changing, which notes the record's old place, runs the write and lets
 * applied move that one record in the index. Changes that do not come this way drop the index of
 * their kind through noticed. The repository's read count, compared in follow, tells whether the
 * indexes still describe the lists.
 */
#include "BridgeHost/requests/VaultRepositoryProviding.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/VaultMetadataMerge.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/requests/BridgeItemIndex.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace kestrow {

VaultRepositoryProvidingError::VaultRepositoryProvidingError(VaultRepositoryProvidingErrorCode code)
    : CodedError(code, QStringLiteral("Folder deletion is not supported by this repository."))
{}

// The behaviour of a provider that does not override this: nothing is deleted, and the failure
// reaches the caller through `completion` as an exception pointer instead of being thrown.
void VaultRepositoryProviding::deleteFolder(const QString& /*path*/, VaultItemType /*type*/, Completion completion)
{
    // Always answered on the main thread's next turn, never inside the call, like the real one.
    QTimer::singleShot(0, QCoreApplication::instance(), [completion = std::move(completion)] {
        completion(std::make_exception_ptr(
            VaultRepositoryProvidingError(VaultRepositoryProvidingErrorCode::folderDeletionUnsupported)));
    });
}

namespace {

// The enum value is the array index for the per-kind indexes and for the changed ids, so the
// values must stay dense and start at 0.
std::size_t slot(VaultItemType type)
{
    return static_cast<std::size_t>(type);
}

// One bit per kind in a byte, for example slot 2 gives 4. Kinds with a slot above 7 would not fit.
std::uint8_t kindBit(VaultItemType type)
{
    return std::uint8_t(1u << slot(type));
}

std::optional<VaultItemType> kindOfNotice(const QString& name)
{
    using C = VaultChangeNotificationCenter;
    const std::pair<const char*, VaultItemType> kinds[] = {
        {C::vaultPasswordsDidChange, VaultItemType::password},
        {C::vaultAPIKeysDidChange, VaultItemType::apiKey},
        {C::vaultCertificatesDidChange, VaultItemType::certificate},
        {C::vaultNotesDidChange, VaultItemType::secureNote},
        {C::vaultSSHKeysDidChange, VaultItemType::sshKey},
    };
    for (const auto& [notice, type] : kinds)
        if (name == QLatin1String(notice))
            return type;
    // Other notices concern none of the indexed kinds; noticed ignores them.
    return std::nullopt;
}

// Calls `body` with the repository's current list of `type`.
template <typename Body>
decltype(auto) withList(const VaultRepository& repository, VaultItemType type, Body&& body)
{
    // `body` is instantiated for all five record types and has to return the same type for each,
    // because the return type is deduced. Bodies that need a field only some kinds have must test
    // for it at compile time.
    switch (type) {
    case VaultItemType::password:
        return body(repository.passwords());
    case VaultItemType::apiKey:
        return body(repository.apiKeys());
    case VaultItemType::certificate:
        return body(repository.certificates());
    case VaultItemType::secureNote:
        return body(repository.notes());
    case VaultItemType::sshKey:
        break;
    }
    return body(repository.sshKeys());
}

// The moment an auto-destroying item is retired: the start of the day after its expiry day, in
// the user's local time, as the repository's load decides. Held in UTC, so that the look at it
// each request makes is a comparison of two numbers, not a conversion through the time zone.
std::optional<QDateTime> retiredAt(const std::optional<QDateTime>& expiresAt, bool autoDestroy)
{
    if (!autoDestroy || !expiresAt)
        return std::nullopt;
    // The date is taken after the conversion to local time. With local time two hours ahead of
    // UTC, an expiry at 23:30 UTC on the 10th falls on the 11th locally, so the item is retired
    // when the 12th begins there.
    return expiresAt->toLocalTime().date().addDays(1).startOfDay(Qt::LocalTime).toUTC();
}

// Only ever moves `earliest` forward in time towards now; records that do not destroy themselves
// leave it alone.
template <typename Record>
void foldEarliest(std::optional<QDateTime>& earliest, const Record& record)
{
    const std::optional<QDateTime> at = retiredAt(record.expiresAt, record.autoDestroyOnExpiry);
    if (at && (!earliest || *at < *earliest))
        earliest = at;
}

} // namespace

DefaultVaultRepositoryProvider::DefaultVaultRepositoryProvider(VaultRepository& repository)
    : DefaultVaultRepositoryProvider(repository, Options{})
{}

DefaultVaultRepositoryProvider::DefaultVaultRepositoryProvider(VaultRepository& repository, Options options)
    : m_repository(repository),
      m_options(std::move(options)),
      m_followedReads(repository.storeReadCount()),
      m_observer(std::make_unique<QObject>())
{
    QObject::connect(&m_repository.notificationCenter(), &VaultChangeNotificationCenter::posted, m_observer.get(),
                     [this](const QString& name) { noticed(name); });
    if (m_options.external)
        QObject::connect(m_options.external, &VaultExternalChangeNotifier::externalChange, m_observer.get(),
                         [this] { m_changedElsewhere = true; });
}

DefaultVaultRepositoryProvider::~DefaultVaultRepositoryProvider() = default;

// Expiry and day decisions take their time from here, so a clock given in the options governs
// them.
QDateTime DefaultVaultRepositoryProvider::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

// The lists are the repository's own, not copies. The positions kept in the indexes are positions
// in these lists.
const QList<PasswordMetadata>& DefaultVaultRepositoryProvider::passwords() const
{
    return m_repository.passwords();
}
const QList<APIKeyMetadata>& DefaultVaultRepositoryProvider::apiKeys() const
{
    return m_repository.apiKeys();
}
const QList<CertificateMetadata>& DefaultVaultRepositoryProvider::certificates() const
{
    return m_repository.certificates();
}
const QList<SecureNoteMetadata>& DefaultVaultRepositoryProvider::notes() const
{
    return m_repository.notes();
}
const QList<SSHKeyMetadata>& DefaultVaultRepositoryProvider::sshKeys() const
{
    return m_repository.sshKeys();
}
bool DefaultVaultRepositoryProvider::hasLoadedVaultState() const
{
    return m_repository.hasLoadedVaultState();
}
void DefaultVaultRepositoryProvider::loadVaultState()
{
    // The indexes are built right after the load, so the first query does not have to wait for
    // them.
    fullLoad(now());
    indexAll();
}

void DefaultVaultRepositoryProvider::fullLoad(const QDateTime& now)
{
    // Cleared before the load, so that a change signalled while it runs sets the flag again and is
    // looked at by the next refresh.
    m_changedElsewhere = false;
    try {
        m_repository.loadVaultState();
    } catch (...) {
        // A load that failed may still have read the store, so the indexes are checked before the
        // error goes on. The day end and first expiry keep their earlier values.
        follow();
        throw;
    }
    // Has to come before scheduleFullLoad: follow marks the expiries as unknown, and
    // scheduleFullLoad then works them out from the new lists and clears the mark.
    follow();
    // The next local midnight, held in UTC: a load at 18:00 on 10 March is good until 11 March
    // begins.
    m_dayEnds = now.toLocalTime().date().addDays(1).startOfDay(Qt::LocalTime).toUTC();
    scheduleFullLoad();
}

// Drops the indexes and the known expiries if the repository has read its store since the last
// look. With an equal count it does nothing, so it is cheap enough to call before each use of an
// index.
void DefaultVaultRepositoryProvider::follow()
{
    const std::uint64_t reads = m_repository.storeReadCount();
    if (reads == m_followedReads)
        return;
    m_followedReads = reads;
    for (std::unique_ptr<BridgeItemIndex>& index : m_indexes)
        index.reset();
    m_expiriesUnknown = true;
}

// Starts no timer. It finds the earliest moment at which a password or API key retires, and
// refreshVaultState compares the clock with it. Without such items the day end alone brings the
// next full load.
void DefaultVaultRepositoryProvider::scheduleFullLoad()
{
    std::optional<QDateTime> earliest;
    for (const PasswordMetadata& record : m_repository.passwords())
        foldEarliest(earliest, record);
    for (const APIKeyMetadata& record : m_repository.apiKeys())
        foldEarliest(earliest, record);
    m_firstExpiry = earliest;
    m_expiriesUnknown = false;
}

void DefaultVaultRepositoryProvider::refreshVaultState()
{
    const QDateTime current = now();
    // Reads the members afresh at each call, so the second use below sees an expiry that catching
    // up has just brought in.
    const auto due = [&] {
        return !m_dayEnds || current >= *m_dayEnds || (m_firstExpiry && current >= *m_firstExpiry);
    };
    if (!m_repository.hasLoadedVaultState() || due()) {
        fullLoad(current);
    } else {
        // Reads nothing while the change counter says the lists are what is stored, and only
        // the records changed elsewhere where the store can tell them.
        if (!caughtUp(std::exchange(m_changedElsewhere, false))) {
            fullLoad(current);
        } else {
            // Must precede the second due(), which would otherwise judge by an expiry from before
            // the lists changed.
            if (m_expiriesUnknown)
                scheduleFullLoad();
            // An item read in just now may be past its day already.
            if (due())
                fullLoad(current);
        }
    }
    indexAll();
}

// Brings the lists and the existing indexes up to date from the changed ids alone. False means
// that the repository could not name the changes and the caller has to load everything.
bool DefaultVaultRepositoryProvider::caughtUp(bool elsewhere)
{
    // Settles earlier reads first, so that a count that differs further down is due to this
    // catch-up only and the indexes are fit to be patched.
    follow();
    const std::optional<VaultRepository::ChangedIds> changed = m_repository.catchUp(elsewhere);
    if (!changed)
        return false;
    if (m_repository.storeReadCount() == m_followedReads)
        return true;
    // The new count is accepted without going through follow, which would throw away the very
    // indexes that are patched below.
    m_followedReads = m_repository.storeReadCount();
    for (const VaultItemType type : kAllVaultItemTypes) {
        const QList<QUuid>& ids = (*changed)[slot(type)];
        if (ids.isEmpty())
            continue;
        // An id listed twice would otherwise shift the places behind it twice.
        const QSet<QUuid> distinct(ids.cbegin(), ids.cend());
        std::vector<std::pair<qsizetype, QUuid>> placed;
        // An id without a position is no longer in the list; it is only taken out of the index.
        for (const QUuid& id : distinct)
            if (const qsizetype at = m_repository.position(type, id); at >= 0)
                placed.emplace_back(at, id);
        std::sort(placed.begin(), placed.end());
        withList(m_repository, type, [&](const auto& records) {
            // An expiry that moved later or went leaves the next full load early, which is harmless.
            if constexpr (requires { records.first().autoDestroyOnExpiry; })
                if (!m_expiriesUnknown)
                    for (const auto& [at, id] : placed)
                        foldEarliest(m_firstExpiry, records[at]);
            std::unique_ptr<BridgeItemIndex>& index = m_indexes[slot(type)];
            // Without an index there is nothing to patch; itemIndex builds one from the current
            // list.
            if (!index)
                return;
            // Every changed record leaves its old place, from the last, then takes its new one,
            // from the first: the others keep their order, so the places between shift as in the list.
            std::vector<std::pair<qsizetype, QUuid>> left;
            for (const QUuid& id : distinct) {
                if (const std::optional<qsizetype> at = index->position(id))
                    left.emplace_back(*at, id);
                else
                    index->remove(id);
            }
            // Going from the back keeps the remaining old places valid. In A B C D E with B and D
            // changed, D leaves from 3 and then B from 1; the other way round D would already have
            // slid to 2.
            std::sort(left.begin(), left.end(), std::greater<>());
            for (const auto& [at, id] : left) {
                index->remove(id);
                index->removedAt(at);
            }
            // Ascending places are final ones, as everything before them is already there. From A
            // C E, putting B at 0 gives B A C E, and putting D at 3 then gives B A C D E.
            for (const auto& [at, id] : placed) {
                index->insertedAt(at);
                index->insert(id, BridgeQueryMatcher::matchFields(records[at]), at);
            }
        });
    }
    return true;
}

// Builds the indexes that are missing; those already present are kept.
void DefaultVaultRepositoryProvider::indexAll()
{
    for (const VaultItemType type : {VaultItemType::password, VaultItemType::apiKey, VaultItemType::certificate,
                                     VaultItemType::secureNote, VaultItemType::sshKey})
        itemIndex(type);
}

// Checks the read count first, so an index of an earlier read is not handed out. The pointer holds
// only until that index is dropped, so callers should fetch it anew after a refresh or a write.
const BridgeItemIndex* DefaultVaultRepositoryProvider::itemIndex(VaultItemType type)
{
    follow();
    std::unique_ptr<BridgeItemIndex>& index = m_indexes[slot(type)];
    if (!index)
        index = withList(m_repository, type, [](const auto& records) {
            return std::make_unique<BridgeItemIndex>(BridgeItemIndex::of(records));
        });
    return index.get();
}

void DefaultVaultRepositoryProvider::noticed(const QString& name)
{
    const std::optional<VaultItemType> type = kindOfNotice(name);
    // The write made here is applied to its index once it is done.
    if (!type || m_writing == type || (m_settling & kindBit(*type)) != 0)
        return;
    m_indexes[slot(*type)].reset();
    // Only these two kinds are searched for expiries, so the others leave the known first expiry
    // valid.
    if (*type == VaultItemType::password || *type == VaultItemType::apiKey)
        m_expiriesUnknown = true;
}

// Runs one write of one record and patches the index of its kind instead of rebuilding it.
// `sortName` is the name the list sorts the record by, or null for a deletion.
void DefaultVaultRepositoryProvider::changing(VaultItemType type, const QUuid& id, const QString* sortName,
                                              const std::function<void()>& write)
{
    follow();
    // The old place and size have to be noted before the write, since the list afterwards no
    // longer shows them. Without an index the old place stays unknown.
    std::optional<qsizetype> before;
    qsizetype sizeBefore = 0;
    withList(m_repository, type, [&](const auto& records) {
        sizeBefore = records.size();
        if (const std::unique_ptr<BridgeItemIndex>& index = m_indexes[slot(type)])
            if (index->recordIn(records, id))
                before = index->position(id);
    });
    m_writing = type;
    try {
        write();
    } catch (...) {
        m_writing.reset();
        // What a failed write left is not known record by record.
        m_indexes[slot(type)].reset();
        m_expiriesUnknown = true;
        follow();
        throw;
    }
    // Cleared before the index is patched, so notices from here on count as changes from elsewhere
    // again.
    m_writing.reset();
    // The notices of this write arrive later, when m_writing no longer covers them. The bit
    // remembers the kind for settleAnnouncements.
    if (m_holding)
        m_heldWrites |= kindBit(type);
    applied(type, id, sortName, before, sizeBefore);
}

// Begins a new hold. One still open is settled first, so its notices are matched with its own
// writes and not with those that follow.
void DefaultVaultRepositoryProvider::holdAnnouncements()
{
    if (m_holding) {
        try {
            settleAnnouncements();
        } catch (const Error&) {
            // That change's own reply has answered for it.
        }
    }
    m_repository.holdAnnouncements();
    // Set only once the repository has accepted the hold; if that call throws, nothing counts as
    // held.
    m_holding = true;
}

void DefaultVaultRepositoryProvider::settleAnnouncements()
{
    // Without an open hold there is nothing to deliver. The flag falls before the delivery, so a
    // failed settling is not repeated by the next hold.
    if (!std::exchange(m_holding, false))
        return;
    // Moves the kinds written during the hold to where noticed looks for them. They are cleared on
    // success and failure alike, since a mark left behind would hide later changes made elsewhere.
    m_settling = std::exchange(m_heldWrites, 0);
    try {
        m_repository.settleAnnouncements();
    } catch (...) {
        m_settling = 0;
        throw;
    }
    m_settling = 0;
}

// Moves the one written record in the index of its kind, using the place and size noted before the
// write. It runs only after a write that did not throw.
void DefaultVaultRepositoryProvider::applied(VaultItemType type, const QUuid& id, const QString* sortName,
                                             std::optional<qsizetype> before, qsizetype sizeBefore)
{
    if (m_repository.storeReadCount() != m_followedReads) {
        // The write read the store again: what others changed came in with it.
        follow();
        return;
    }
    withList(m_repository, type, [&](const auto& records) {
        // Where the written record stands now: in its old place (the store keeps a record there
        // while its name still sorts there), else among the records of its name, which the store
        // keeps in name order, else wherever the list has it. A removed record stands nowhere.
        qsizetype after = -1;
        if (sortName)
            after = before && *before < records.size() && records[*before].id == id ? *before
                                                                                     : indexOfId(records, id, sortName);
        if (std::unique_ptr<BridgeItemIndex>& index = m_indexes[slot(type)]) {
            // The list grew or shrank by what the places say, or the index no longer knows it.
            const qsizetype expected = sizeBefore + (after >= 0 ? 1 : 0) - (before ? 1 : 0);
            if (records.size() != expected) {
                index.reset();
            } else if (before && after == *before) {
                // The record kept its place, so no other place shifts and only its fields are
                // entered again.
                index->insert(id, BridgeQueryMatcher::matchFields(records[after]), after);
            } else {
                // `after` is a place in the finished list, so the old place has to close before
                // the new one opens. For a move from 2 to 5, the places behind 2 slide down by
                // one, and then 5 is made free.
                index->remove(id);
                if (before)
                    index->removedAt(*before);
                if (after >= 0) {
                    index->insertedAt(after);
                    index->insert(id, BridgeQueryMatcher::matchFields(records[after]), after);
                }
            }
        }
        if constexpr (requires { records.first().autoDestroyOnExpiry; }) {
            // A deletion does not raise the first expiry again; at worst one full load comes
            // earlier than needed.
            if (after >= 0 && !m_expiriesUnknown)
                foldEarliest(m_firstExpiry, records[after]);
        }
    });
}

void DefaultVaultRepositoryProvider::addPassword(const PasswordItem& item)
{
    changing(VaultItemType::password, item.id, &item.name, [&] { m_repository.addPassword(item); });
}
void DefaultVaultRepositoryProvider::updatePassword(const PasswordItem& item)
{
    changing(VaultItemType::password, item.id, &item.name, [&] { m_repository.updatePassword(item); });
}
// The null sort name tells applied not to look for a new place, so the record only leaves the
// index.
void DefaultVaultRepositoryProvider::deletePassword(const PasswordMetadata& metadata)
{
    changing(VaultItemType::password, metadata.id, nullptr, [&] { m_repository.deletePassword(metadata.id); });
}
std::optional<APIKeyItem> DefaultVaultRepositoryProvider::convertPasswordToAPIKey(const PasswordMetadata& metadata,
                                                                                  const QDateTime& date)
{
    // Two kinds change: their notices make both indexes start over.
    return m_repository.convertPasswordToAPIKey(metadata.id, date);
}
// Loading a single item, here and for the other kinds, leaves the lists and indexes untouched by
// this class.
PasswordItem DefaultVaultRepositoryProvider::loadPassword(const PasswordMetadata& metadata)
{
    return m_repository.loadPassword(metadata);
}

void DefaultVaultRepositoryProvider::addAPIKey(const APIKeyItem& item)
{
    changing(VaultItemType::apiKey, item.id, &item.name, [&] { m_repository.addAPIKey(item); });
}
void DefaultVaultRepositoryProvider::updateAPIKey(const APIKeyItem& item)
{
    changing(VaultItemType::apiKey, item.id, &item.name, [&] { m_repository.updateAPIKey(item); });
}
void DefaultVaultRepositoryProvider::deleteAPIKey(const APIKeyMetadata& metadata)
{
    changing(VaultItemType::apiKey, metadata.id, nullptr, [&] { m_repository.deleteAPIKey(metadata.id); });
}
APIKeyItem DefaultVaultRepositoryProvider::loadAPIKey(const APIKeyMetadata& metadata)
{
    return m_repository.loadAPIKey(metadata);
}

void DefaultVaultRepositoryProvider::addCertificate(const CertificateItem& item)
{
    changing(VaultItemType::certificate, item.id, &item.name, [&] { m_repository.addCertificate(item); });
}
void DefaultVaultRepositoryProvider::updateCertificate(const CertificateItem& item)
{
    changing(VaultItemType::certificate, item.id, &item.name, [&] { m_repository.updateCertificate(item); });
}
// Does not go through changing, so a certificate notice posted meanwhile drops that index as a
// change from elsewhere would.
void DefaultVaultRepositoryProvider::deleteCertificatePrivateKey(const CertificateItem& item)
{
    m_repository.deleteCertificatePrivateKey(item.id);
}
void DefaultVaultRepositoryProvider::deleteCertificate(const CertificateMetadata& metadata)
{
    changing(VaultItemType::certificate, metadata.id, nullptr, [&] { m_repository.deleteCertificate(metadata.id); });
}
CertificateItem DefaultVaultRepositoryProvider::loadCertificate(const CertificateMetadata& metadata)
{
    return m_repository.loadCertificate(metadata);
}

// Notes are sorted by title, so the title takes the part that the name has for the other kinds.
void DefaultVaultRepositoryProvider::addNote(const SecureNoteItem& item)
{
    changing(VaultItemType::secureNote, item.id, &item.title, [&] { m_repository.addNote(item); });
}
void DefaultVaultRepositoryProvider::updateNote(const SecureNoteItem& item)
{
    changing(VaultItemType::secureNote, item.id, &item.title, [&] { m_repository.updateNote(item); });
}
void DefaultVaultRepositoryProvider::deleteNote(const SecureNoteMetadata& metadata)
{
    changing(VaultItemType::secureNote, metadata.id, nullptr, [&] { m_repository.deleteNote(metadata.id); });
}
SecureNoteItem DefaultVaultRepositoryProvider::loadNote(const SecureNoteMetadata& metadata)
{
    return m_repository.loadNote(metadata);
}

void DefaultVaultRepositoryProvider::addSSHKey(const SSHKeyItem& item)
{
    changing(VaultItemType::sshKey, item.id, &item.name, [&] { m_repository.addSSHKey(item); });
}
// A rename can move the key within the list; applied then looks for its new place by the name
// passed here.
void DefaultVaultRepositoryProvider::updateSSHKey(const SSHKeyItem& item)
{
    changing(VaultItemType::sshKey, item.id, &item.name, [&] { m_repository.updateSSHKey(item); });
}
void DefaultVaultRepositoryProvider::deleteSSHKey(const SSHKeyMetadata& metadata)
{
    changing(VaultItemType::sshKey, metadata.id, nullptr, [&] { m_repository.deleteSSHKey(metadata.id); });
}
SSHKeyItem DefaultVaultRepositoryProvider::loadSSHKey(const SSHKeyMetadata& metadata)
{
    return m_repository.loadSSHKey(metadata);
}

// Passed straight on, with no index patched here.
void DefaultVaultRepositoryProvider::createFolder(const QString& path, VaultItemType type)
{
    m_repository.createFolder(path, type);
}
void DefaultVaultRepositoryProvider::deleteFolder(const QString& path, VaultItemType type, Completion completion)
{
    // The kinds it changes post their notices; their indexes start over.
    m_repository.deleteFolder(path, type, std::move(completion));
}

} // namespace kestrow
