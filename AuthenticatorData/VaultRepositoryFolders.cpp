// The folder operations of the vault repository: the path rule, the folder lists, their upkeep
// when items are saved, and the deletion of a folder with the items in it.
#include "AuthenticatorData/VaultRepository.h"

#include "AuthenticatorData/VaultFolderState.h"
#include "AuthenticatorData/internal/VaultRepositoryKinds.h"
#include "core/FolderPath.h"

#include "platform/Log.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrow {

using A = VaultRepositoryAccess;
using Type = VaultItemType;

// Callers in this class test the result before use and treat an empty one as "no folder". They
// compare paths only after this step, so two spellings that the rule maps to one text count as the
// same folder.
std::optional<QString> VaultRepository::normalizeFolderPath(const std::optional<QString>& path)
{
    // The system's one folder rule. It splits only at a "/" that stands as a character of its
    // own, so a "/" carrying a combining mark stays inside its piece.
    return ::kestrow::normalizeFolderPath(path);
}

// Sorts in place by locale and without regard to case. The sort is stable, so "Work" and "work",
// which compare equal, keep the order they came in and a sorted list is not shuffled by sorting it
// again.
void VaultRepository::sortFolderPaths(QStringList& paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString& a, const QString& b) { return text::localizedCaseInsensitiveLess(a, b); });
}

QStringList VaultRepository::normalizeFolderList(const QStringList& paths)
{
    // Duplicates go before the sort and the first spelling stays, so a list that is already in
    // order comes back unchanged and is not rewritten for nothing.
    QStringList normalized;
    QSet<QString> seen;
    for (const QString& path : paths) {
        const std::optional<QString> clean = normalizeFolderPath(path);
        // The test is on the normalised text and is exact, so two paths that differ only in case
        // both stay. A path that the rule turns into nothing is dropped.
        if (clean && !seen.contains(*clean)) {
            seen.insert(*clean);
            normalized.append(*clean);
        }
    }
    sortFolderPaths(normalized);
    return normalized;
}

// Only the item's side is normalised here, so the caller must pass a `folder` that has already
// been through normalizeFolderPath.
bool VaultRepository::isInFolder(const std::optional<QString>& itemFolder, const QString& folder)
{
    const std::optional<QString> path = normalizeFolderPath(itemFolder);
    // The slash added to the prefix keeps the match on whole pieces: folder "Work" holds "Work"
    // and "Work/Mail" but not "Workshop".
    return path && (*path == folder || path->startsWith(folder + QLatin1Char('/')));
}

// Replaces the lists of all kinds with the normalised `folders`. A kind whose list ends up empty
// gets no entry at all, so a kind missing from the argument and one with an empty list come out
// the same.
void VaultRepository::saveFolders(const VaultFolderDictionary& folders)
{
    writing([&] {
        VaultFolderDictionary normalized;
        for (auto entry = folders.constBegin(); entry != folders.constEnd(); ++entry) {
            QStringList paths = normalizeFolderList(entry.value());
            if (!paths.isEmpty())
                normalized.insert(entry.key(), std::move(paths));
        }
        // The store is written before m_folders is replaced, so a save that throws leaves the
        // lists in memory as they were.
        m_metadataStore->saveFolders(normalized);
        m_folders = std::move(normalized);
        publishCLIMetadataSnapshot();
        postChangeNotifications({QString::fromLatin1(VaultChangeNotificationCenter::vaultFoldersDidChange)});
    });
}

void VaultRepository::createFolder(const QString& path, VaultItemType type)
{
    writing([&] {
        // The new folder is added to lists just read again, because saveFolders below replaces the
        // stored lists and would otherwise write back stale ones.
        reload();
        const std::optional<QString> folder = normalizeFolderPath(path);
        if (!folder)
            return;
        // The change is made on a copy; m_folders itself changes only in saveFolders, once the
        // store has taken the lists. A folder that is already listed is dropped again as a
        // duplicate by normalizeFolderList.
        VaultFolderDictionary updated = m_folders;
        updated.insert(type, normalizeFolderList(m_folders.value(type) << *folder));
        // The last field is false for a folder that exists; deleteFolder records the same kind of
        // state with true.
        m_metadataStore->saveFolderStates({VaultFolderState{type, *folder, now(), false}});
        saveFolders(updated);
    });
}

VaultFolderDictionary VaultRepository::reloadFolders()
{
    assertMainThread("reloadFolders");
    // Replaces what is in memory. Folders that syncFoldersFromItems found but could not save are
    // gone after this until it runs again.
    m_folders = m_metadataStore->loadFolders();
    return m_folders;
}

void VaultRepository::ensureFolder(const std::optional<QString>& path, VaultItemType type)
{
    if (path)
        ensureFolders({*path}, type);
}

// Adds the folders the kind does not list yet, without publishing a snapshot or posting a
// notification; that stays with the caller. With "Work" listed, the paths "Work", "Home" and
// "Home" add one folder and record one state, for "Home".
void VaultRepository::ensureFolders(const QStringList& paths, VaultItemType type)
{
    const QStringList current = m_folders.value(type);
    QStringList added;
    QList<VaultFolderState> states;
    const QDateTime at = now();
    for (const QString& path : paths) {
        const std::optional<QString> folder = normalizeFolderPath(path);
        // Checks both the listed folders and those added in this call, so a path given twice
        // records only one state.
        if (!folder || current.contains(*folder) || added.contains(*folder))
            continue;
        added.append(*folder);
        states.append(VaultFolderState{type, *folder, at, false});
    }
    // Saving an item into a folder that is already listed ends here and costs no write.
    if (added.isEmpty())
        return;
    m_folders.insert(type, normalizeFolderList(current + added));
    writing([&] {
        m_metadataStore->saveFolderStates(states);
        m_metadataStore->mergeAndSaveFolders(m_folders);
    });
}

// Adds the folders that items name but the lists lack. It starts from the current lists, so a
// folder without items stays listed. Unlike ensureFolders it records no folder states.
void VaultRepository::syncFoldersFromItems()
{
    const VaultFolderDictionary before = m_folders;
    // The kind is a template argument that no parameter reveals, hence the explicit operator()
    // calls below.
    const auto sync = [&]<VaultItemType Kind>() {
        QStringList candidate = m_folders.value(Kind);
        // Many items share a folder: each distinct text is normalised once.
        QSet<QString> seen;
        for (const auto& record : std::as_const(A::list<Kind>(*this))) {
            if (!record.folderPath || seen.contains(*record.folderPath))
                continue;
            seen.insert(*record.folderPath);
            if (const std::optional<QString> folder = normalizeFolderPath(record.folderPath))
                candidate.append(*folder);
        }
        candidate = normalizeFolderList(candidate);
        // value() gives an empty list for a kind without an entry, so a kind with no folders gets
        // none here either. An empty entry would make m_folders differ from `before` and cause a
        // write.
        if (candidate != m_folders.value(Kind))
            m_folders.insert(Kind, candidate);
    };
    sync.operator()<Type::password>();
    sync.operator()<Type::apiKey>();
    sync.operator()<Type::certificate>();
    sync.operator()<Type::secureNote>();
    sync.operator()<Type::sshKey>();
    if (m_folders == before)
        return;
    try {
        writing([&] { m_metadataStore->mergeAndSaveFolders(m_folders); });
    } catch (const Error&) {
        // The lists in memory stay complete; the next load tries the save again.
    }
}

// --- Folder deletion ---------------------------------------------------------------------------

namespace {

// The items of one folder deletion, by kind; only the folder's own kind is ever filled.
struct FolderItemIds {
    QSet<QUuid> passwords;
    QSet<QUuid> apiKeys;
    QSet<QUuid> certificates;
    QSet<QUuid> notes;
    QSet<QUuid> sshKeys;

    bool isEmpty() const
    {
        return passwords.isEmpty() && apiKeys.isEmpty() && certificates.isEmpty() && notes.isEmpty() &&
               sshKeys.isEmpty();
    }
};

template <VaultItemType Kind>
QSet<QUuid> idsInFolder(VaultRepository& repository, VaultItemType type, const QString& folder)
{
    // For a kind other than `type` the set stays empty, which lets deleteFolder call this for each
    // kind without branching. Items in subfolders are included through isInFolder.
    QSet<QUuid> ids;
    if (type != Kind)
        return ids;
    for (const auto& record : std::as_const(A::list<Kind>(repository)))
        if (VaultRepository::isInFolder(record.folderPath, folder))
            ids.insert(record.id);
    return ids;
}

// Runs on a worker thread and touches nothing but the secret store, which any thread may call.
std::exception_ptr deleteSecretsOf(const std::shared_ptr<VaultKeychainStoring>& keychain, const FolderItemIds& ids)
{
    // The first failure ends the run, and the secrets of the ids after it stay. The exception goes
    // back as a value so that the handler on the repository's side can pass it to the completion.
    try {
        for (const QUuid& id : ids.passwords)
            VaultKind<Type::password>::deleteSecrets(*keychain, id);
        for (const QUuid& id : ids.apiKeys)
            VaultKind<Type::apiKey>::deleteSecrets(*keychain, id);
        for (const QUuid& id : ids.certificates)
            VaultKind<Type::certificate>::deleteSecrets(*keychain, id);
        for (const QUuid& id : ids.notes)
            VaultKind<Type::secureNote>::deleteSecrets(*keychain, id);
        for (const QUuid& id : ids.sshKeys)
            VaultKind<Type::sshKey>::deleteSecrets(*keychain, id);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The stored list of the kind without the collected items, in memory and in storage. The list
// is read again inside the transaction so that an item another process stored while the secrets
// were being deleted is kept.
template <VaultItemType Kind>
bool removeCollected(VaultRepository& repository, VaultItemType type, const QSet<QUuid>& ids)
{
    if (type != Kind)
        return false;
    // A reference to the repository's own list, so the load and the removal below change what is
    // in memory as well.
    auto& records = A::list<Kind>(repository);
    A::listsReplaced(repository);
    records = VaultKind<Kind>::load(A::metadataStore(repository));
    records.removeIf([&](const auto& record) { return ids.contains(record.id); });
    VaultKind<Kind>::write(A::metadataStore(repository), records);
    // Tells whether items were collected, not whether this call removed any: an item that another
    // process has already taken out of storage still leads to a notification.
    return !ids.isEmpty();
}

QString notificationFor(VaultItemType type)
{
    // There is no default case, so a compiler that checks switches over enums can point here when
    // a kind is added.
    switch (type) {
    case Type::password:
        return QString::fromLatin1(VaultKind<Type::password>::notification);
    case Type::apiKey:
        return QString::fromLatin1(VaultKind<Type::apiKey>::notification);
    case Type::certificate:
        return QString::fromLatin1(VaultKind<Type::certificate>::notification);
    case Type::secureNote:
        return QString::fromLatin1(VaultKind<Type::secureNote>::notification);
    case Type::sshKey:
        return QString::fromLatin1(VaultKind<Type::sshKey>::notification);
    }
    return QString();
}

void runCompletion(const VaultRepository::Completion& completion, std::exception_ptr error, const Logger& log)
{
    if (!completion)
        return;
    try {
        completion(std::move(error));
    } catch (...) {
        // Nothing may leave a queued call.
        log.error(QStringLiteral("A folder deletion's completion threw"));
    }
}

} // namespace

// Works in three steps: record the deletion in a transaction, delete the secrets on a worker
// thread, then rewrite the lists back on the repository's thread. The completion runs after this
// method has returned, with a null pointer on success. If the repository is destroyed first, it
// does not run.
void VaultRepository::deleteFolder(const QString& path, VaultItemType type, Completion completion)
{
    assertMainThread("deleteFolder");
    // Queued, so that the early exits also call back only after deleteFolder has returned, as the
    // normal path does.
    const auto finishLater = [this, completion](std::exception_ptr error) {
        QMetaObject::invokeMethod(
            this, [this, completion, error] { runCompletion(completion, error, *m_log); }, Qt::QueuedConnection);
    };
    const std::optional<QString> folder = normalizeFolderPath(path);
    // A path that names no folder leaves nothing to delete and is reported as success.
    if (!folder) {
        finishLater(nullptr);
        return;
    }

    FolderItemIds ids;
    try {
        writing([&] {
            // The ids must come from the lists as stored now; an item missed here would keep both
            // its secrets and its record.
            reload();
            ids.passwords = idsInFolder<Type::password>(*this, type, *folder);
            ids.apiKeys = idsInFolder<Type::apiKey>(*this, type, *folder);
            ids.certificates = idsInFolder<Type::certificate>(*this, type, *folder);
            ids.notes = idsInFolder<Type::secureNote>(*this, type, *folder);
            ids.sshKeys = idsInFolder<Type::sshKey>(*this, type, *folder);
            // One time for the item tombstones and the folder state. They are recorded before the
            // worker starts, so if this block throws, no secret has been deleted yet.
            const QDateTime deletion = now();
            recordPasswordTombstones(ids.passwords, deletion);
            recordAPIKeyTombstones(ids.apiKeys, deletion);
            recordCertificateTombstones(ids.certificates, deletion);
            recordNoteTombstones(ids.notes, deletion);
            recordSSHKeyTombstones(ids.sshKeys, deletion);
            m_metadataStore->saveFolderStates({VaultFolderState{type, *folder, deletion, true}});
        });
    } catch (...) {
        finishLater(std::current_exception());
        return;
    }

    auto* watcher = new QFutureWatcher<std::exception_ptr>(this);
    // With `this` as context the handler runs on the repository's thread and is dropped with the
    // repository. It is connected before setFuture so that a job that ends quickly is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ids, type, folder = *folder, completion] {
        // Deferred, because the watcher is still emitting the signal that brought us here.
        watcher->deleteLater();
        std::exception_ptr error = watcher->result();
        // When a secret could not be deleted, the lists are left alone and the items stay listed.
        if (!error) {
            try {
                writing([&] {
                    // Only the folder's own kind has a list to rewrite; every call runs.
                    bool removed = removeCollected<Type::password>(*this, type, ids.passwords);
                    // The call stands left of || on purpose: with `removed` first, a true value
                    // would skip the call.
                    removed = removeCollected<Type::apiKey>(*this, type, ids.apiKeys) || removed;
                    removed = removeCollected<Type::certificate>(*this, type, ids.certificates) || removed;
                    removed = removeCollected<Type::secureNote>(*this, type, ids.notes) || removed;
                    removed = removeCollected<Type::sshKey>(*this, type, ids.sshKeys) || removed;
                    // Read again for the same reason as the list: another process may have added a folder.
                    m_folders = m_metadataStore->loadFolders();
                    QStringList remaining;
                    // Subfolders go too: deleting "Work" drops "Work" and "Work/Mail" and keeps
                    // "Workshop".
                    for (const QString& listed : m_folders.value(type))
                        if (!isInFolder(listed, folder))
                            remaining.append(listed);
                    remaining = normalizeFolderList(remaining);
                    if (remaining.isEmpty())
                        m_folders.remove(type);
                    else
                        m_folders.insert(type, remaining);
                    // The store is called directly, since the repository's own saveFolders would
                    // post the folder notification by itself; here it goes out together with the
                    // one for the items.
                    m_metadataStore->saveFolders(m_folders);
                    publishCLIMetadataSnapshot();
                    QStringList names;
                    if (removed)
                        names.append(notificationFor(type));
                    names.append(QString::fromLatin1(VaultChangeNotificationCenter::vaultFoldersDidChange));
                    postChangeNotifications(names);
                });
            } catch (...) {
                error = std::current_exception();
            }
        }
        // Called outside the writing block, so the completion sees the transaction finished,
        // whether it succeeded or threw.
        runCompletion(completion, error, *m_log);
    });
    // The job holds its own reference to the secret store and its own copy of the ids, and never
    // the repository, so it may outlive the repository.
    watcher->setFuture(QtConcurrent::run([keychain = m_keychain, ids] { return deleteSecretsOf(keychain, ids); }));
}

} // namespace kestrow
