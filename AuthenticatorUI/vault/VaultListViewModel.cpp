/*
 * Fills the model's lists from the repository and turns each change of its state into signals for
 * the window. A load replaces the records and folders, refreshes the search over them, and then
 * reports the new state. Methods here alter members first and emit `changed` afterwards;
 * publishProperties answers it with the signals of the properties that moved. Notices and deferred
 * work run from zero timers on the main loop, and a failure ends up in the load error and the sync
 * status. The last part copies references and secrets to the clipboard and makes the item sheets,
 * which listen to `changed` to learn of a lock.
 */
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include "AuthenticatorUI/vault/VaultSecretCopy.h"
#include "AuthenticatorUI/vault/VaultFailureText.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"

#include "platform/Crypto.h"
#include "platform/Error.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"

#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include "core/KestrowItemReference.h"
#include "core/Text.h"

#include <QMap>
#include <QQmlEngine>
#include <QTimer>

namespace kestrow {

using design::SyncStatus;
using Type = VaultItemType;

namespace {

QString describe(std::exception_ptr error)
{
    return vaultFailureText(error, QStringLiteral("The vault could not be changed."));
}

} // namespace

// --- Construction and loading ----------------------------------------------------------------

VaultListViewModel::VaultListViewModel(VaultRepository& repository, QObject* parent)
    : VaultListViewModel(repository, &VaultChangeNotificationCenter::defaultCenter(),
                         &VaultExternalChangeNotifier::shared(), {}, parent)
{}

VaultListViewModel::VaultListViewModel(VaultRepository& repository, VaultChangeNotificationCenter* center,
                                       VaultExternalChangeNotifier* external, SyncAvailability syncAvailability,
                                       QObject* parent)
    : QObject(parent), m_repository(repository), m_syncAvailability(std::move(syncAvailability))
{
    // Connected before any other listener: Qt calls slots in the order they were connected, so the
    // properties' own signals have gone out by the time a later listener of `changed` runs.
    connect(this, &VaultListViewModel::changed, this, &VaultListViewModel::publishProperties);
    observe(center, external);
}

VaultListViewModel::~VaultListViewModel() = default;

void VaultListViewModel::observe(VaultChangeNotificationCenter* center, VaultExternalChangeNotifier* external)
{
    // Every notice is handled in a later turn of the main loop, never inside the call that
    // posted it; the connections end with the model.
    if (center) {
        // Posts are not merged here: three posts in one turn queue three reloads. The timer has
        // the model as its context, so a queued reload is dropped if the model is destroyed first.
        connect(center, &VaultChangeNotificationCenter::posted, this,
                [this](const QString&) { QTimer::singleShot(0, this, [this] { loadItems(); }); });
    }
    if (external) {
        // Another process may post in bursts: one reload waiting is enough to catch them all.
        connect(external, &VaultExternalChangeNotifier::externalChange, this, [this] {
            if (m_externalReloadPending)
                return;
            m_externalReloadPending = true;
            QTimer::singleShot(0, this, [this] {
                // Cleared before the load, not after it, so a notice that arrives while the load
                // runs queues another reload instead of being lost.
                m_externalReloadPending = false;
                loadItems();
            });
        });
    }
}

bool VaultListViewModel::syncAvailable() const
{
    // An empty function counts as false and is not called. The short constructor passes none, so a
    // model made that way reports offline.
    return m_syncAvailability && m_syncAvailability();
}

void VaultListViewModel::setSearchText(const QString& text)
{
    // Set before the emit, because publishProperties reads the text back from the search. No
    // reload is needed: the search works over the records already held.
    m_search.setSearchText(text);
    Q_EMIT changed();
}

void VaultListViewModel::loadItems()
{
    ++m_loadCount;
    m_isLoading = true;
    // Asked once per load, so the status shown during the load and the one after it rest on the
    // same answer.
    const bool sync = syncAvailable();
    m_syncStatus = sync ? SyncStatus::syncing : SyncStatus::offline;
    // The load blocks the main thread, so this emit is the listeners' chance to see `isLoading`
    // true; the second emit reports it false again.
    Q_EMIT changed();
    try {
        // If this throws, the assignments below are skipped and the previous lists stay on show
        // beside the error.
        m_repository.loadVaultState();
        // The repository lists by name; the window by the manual order stored beside them.
        const QMap<VaultItemType, QList<QUuid>> order = m_repository.manualOrder();
        m_records.passwords = vaultorder::inManualOrder(m_repository.passwords(), order.value(Type::password));
        m_records.apiKeys = vaultorder::inManualOrder(m_repository.apiKeys(), order.value(Type::apiKey));
        m_records.certificates = vaultorder::inManualOrder(m_repository.certificates(), order.value(Type::certificate));
        m_records.notes = vaultorder::inManualOrder(m_repository.notes(), order.value(Type::secureNote));
        m_records.sshKeys = vaultorder::inManualOrder(m_repository.sshKeys(), order.value(Type::sshKey));
        m_records.folders = m_repository.folders();
        // The search refers to `m_records` itself, so it is refreshed only after all five lists
        // and the folders are in place.
        m_search.reindex();
        m_syncStatus = sync ? SyncStatus::synced : SyncStatus::offline;
        m_loadError.reset();
    } catch (...) {
        m_syncStatus = sync ? SyncStatus::error : SyncStatus::offline;
        m_loadError = describe(std::current_exception());
    }
    m_isLoading = false;
    Q_EMIT changed();
    // Comes after `changed`, so a slot on itemSetChanged finds the properties already published.
    // During `changed` itself, presentItemIds still answers from the previous set.
    noteItemSet();
}

void VaultListViewModel::publishProperties()
{
    // Each value is compared with the one last published, so a binding on one property is not
    // re-evaluated for a change of another.
    const auto publish = [this](auto& last, const auto& now, void (VaultListViewModel::*signal)()) {
        if (last == now)
            return;
        // Stored before the signal, so a slot that causes another `changed` finds the values equal
        // and the same signal is not sent twice. When a first load brings 3 items,
        // `totalItemCount` goes from 0 to 3 and `isEmpty` from true to false, one signal each.
        last = now;
        Q_EMIT(this->*signal)();
    };
    publish(m_published.searchText, searchText(), &VaultListViewModel::searchTextChanged);
    publish(m_published.isLoading, m_isLoading, &VaultListViewModel::isLoadingChanged);
    publish(m_published.syncStatus, syncStatusValue(), &VaultListViewModel::syncStatusChanged);
    publish(m_published.loadError, loadErrorText(), &VaultListViewModel::loadErrorChanged);
    publish(m_published.isEmpty, isEmpty(), &VaultListViewModel::isEmptyChanged);
    publish(m_published.totalItemCount, totalItemCount(), &VaultListViewModel::totalItemCountChanged);
    publish(m_published.locked, m_locked, &VaultListViewModel::lockedChanged);
    publish(m_published.folderExportError, m_folderExportError, &VaultListViewModel::folderExportErrorChanged);
}

void VaultListViewModel::noteItemSet()
{
    QSet<QUuid> ids;
    m_records.forEachList([&](VaultItemType, const auto& records) {
        for (const auto& record : records)
            ids.insert(record.id);
    });
    // Sets ignore order, so moving or editing items emits nothing, nor does a first load of an
    // empty vault; deleting one of two items does.
    if (ids == m_itemIds)
        return;
    m_itemIds = std::move(ids);
    Q_EMIT itemSetChanged();
}

QStringList VaultListViewModel::presentItemIds(const QStringList& ids) const
{
    QStringList present;
    // The caller's spelling, order and duplicates are kept. Text that is no UUID becomes the null
    // id and so normally drops out.
    for (const QString& id : ids)
        if (m_itemIds.contains(QUuid(id)))
            present.append(id);
    return present;
}

void VaultListViewModel::handleRepositoryError(std::exception_ptr error)
{
    m_loadError = describe(error);
    m_syncStatus = syncAvailable() ? SyncStatus::error : SyncStatus::offline;
    Q_EMIT changed();
}

void VaultListViewModel::later(std::function<void()> body, bool reloadOnFailure)
{
    // `body` runs after the caller has returned, so it must own what it uses and not refer to the
    // caller's locals. It never runs if the model is destroyed first.
    QTimer::singleShot(0, this, [this, body = std::move(body), reloadOnFailure] {
        try {
            body();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // The reload first, so that its success does not clear the text of the failure.
            if (reloadOnFailure)
                loadItems();
            // Should the reload fail as well, its text is replaced here by that of the original
            // failure.
            handleRepositoryError(error);
        }
    });
}

// --- The screen's side -----------------------------------------------------------------------

void VaultListViewModel::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    // Sheets already handed out hide their secrets in answer to this signal, so the flag has to be
    // set first.
    Q_EMIT changed();
}

void VaultListViewModel::clearLoadError()
{
    // Only the text goes; a sync status of error stays until a later load or failure sets it.
    m_loadError.reset();
    Q_EMIT changed();
}

QString VaultListViewModel::deleteItemsTitle(int count)
{
    return count == 1 ? QStringLiteral("Delete Item?") : QStringLiteral("Delete %1 Items?").arg(count);
}

QString VaultListViewModel::enableCLIAccessTitle(int count)
{
    return count == 1 ? QStringLiteral("Enable CLI Access for 1 Item?")
                      : QStringLiteral("Enable CLI Access for %1 Items?").arg(count);
}

QString VaultListViewModel::itemReference(const FolderItem& item)
{
    // Made from the kind, name and folder of the loaded record, without a repository read.
    return makeVaultItemURI(ItemReferenceKinds::of(item.itemType()), item.name(), item.folderPath());
}

bool VaultListViewModel::copyReference(const QString& id)
{
    const std::optional<FolderItem> found = item(QUuid(id));
    return found && design::ClipboardService::shared().copyText(itemReference(*found), QStringLiteral("Reference"));
}

QString VaultListViewModel::secretTitle(VaultKind::Kind kind) const
{
    return secretCopyTitle(vaultItemTypeFromIndex(kind).value_or(VaultItemType::password));
}

bool VaultListViewModel::copySecret(const QString& id)
{
    auto& clipboard = design::ClipboardService::shared();
    // Checked before the lookup, so nothing is loaded from the repository while locked. A locked
    // vault and a failed load are announced through copyFailed; an unknown id just returns false.
    if (m_locked) {
        Q_EMIT clipboard.copyFailed(QStringLiteral("Unlock Kestrow to copy secrets"));
        return false;
    }
    const std::optional<FolderItem> found = item(QUuid(id));
    if (!found)
        return false;
    // The secret lives only as long as this call; each choice loads it afresh.
    try {
        // visitRecord picks the overload by the record's kind and deduces one return type for all
        // its branches, so each overload must return bool, and a kind without an overload does not
        // compile.
        struct Loader {
            VaultRepository& repository;
            bool operator()(const PasswordMetadata& r) const
            {
                return copied(repository.loadPassword(r).password, Type::password);
            }
            bool operator()(const APIKeyMetadata& r) const
            {
                return copied(repository.loadAPIKey(r).key, Type::apiKey);
            }
            bool operator()(const CertificateMetadata& r) const
            {
                CertificateItem full = repository.loadCertificate(r);
                // Base64 gives plain ASCII for any bytes, so the Latin-1 conversion loses nothing:
                // the bytes 01 02 03 are copied as "AQID".
                return design::ClipboardService::shared().copySecret(
                    QString::fromLatin1(full.certificateData.toBase64()), secretClipboardLabel(Type::certificate));
            }
            bool operator()(const SecureNoteMetadata& r) const
            {
                return copied(repository.loadNote(r).content, Type::secureNote);
            }
            bool operator()(const SSHKeyMetadata& r) const
            {
                return copied(repository.loadSSHKey(r).privateKey, Type::sshKey);
            }
            static bool copied(QByteArray secret, Type kind)
            {
                // The result is held so that the wipe can come between the copy, which needs the
                // bytes, and the return.
                const bool done = copyStoredSecret(secret, kind);
                crypto::secureWipe(secret);
                return done;
            }
        };
        return found->visitRecord(Loader{m_repository});
    } catch (...) {
        // A secret that cannot be read copies nothing; the error text holds no secret.
        Q_EMIT clipboard.copyFailed(describe(std::current_exception()));
        return false;
    }
}

// --- Item sheets -------------------------------------------------------------------------------

PasswordItemForm::Settings VaultListViewModel::generatorSettings() const
{
    if (m_generatorSettings)
        return m_generatorSettings;
    // The store is built each time a form calls the function, not when the sheet is made.
    return [] { return passwordGeneratorSettings(SettingsStore(Paths::fromSystemEnvironment())); };
}

template <typename Sheet>
QObject* VaultListViewModel::handOver(Sheet* sheet)
{
    // The sheet is the connection's context, so the connection ends with the sheet and the
    // captured pointer is not used after it. `conceal` runs on every `changed` while locked, not
    // just at the moment of locking, so it must bear repeated calls.
    connect(this, &VaultListViewModel::changed, sheet, [this, sheet] {
        if (m_locked)
            sheet->conceal();
    });
    // The engine deletes such an object only when it has no parent, so sheets passed here should
    // be made without one.
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
    return sheet;
}

QObject* VaultListViewModel::makeAddToVault(VaultKind::Kind kind, const QString& folderPath)
{
    const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind);
    return handOver(new AddToVaultViewModel(m_repository, type.value_or(VaultItemType::password),
                                            normalizeFolderPath(folderPath), generatorSettings()));
}

QObject* VaultListViewModel::makeEditor(const QString& id)
{
    VaultItemForm* form = makeVaultItemEditor(m_repository, QUuid(id), generatorSettings());
    // An unknown id gives no form, and handOver needs a real sheet to connect to, so null is
    // returned directly.
    return form ? handOver(form) : nullptr;
}

} // namespace kestrow
