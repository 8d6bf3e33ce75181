/*
 * Holds the one vault item a detail pane shows, from finding its list record to loading, wiping
 * and deleting it. setVault and setItemId look the record up and take the kind from it; load()
 * then uses that kind to pick the repository list and stores either the full item or an error
 * text. Both a vault and an id must be set before load() does anything. The loaded item, the
 * record and the lock state are shared by the pane's other methods, and changes are announced
 * through one notifier.
 */
#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"

#include "AuthenticatorUI/vault/VaultFailureText.h"
#include "AuthenticatorUI/vault/VaultItemDetailRows.h"

#include "AuthenticatorData/KeychainError.h"

#include "platform/Crypto.h"
#include "platform/Error.h"

#include <QTimer>

// The detail pane's item: which item it shows, its load and the wipe of its secret, the header
// and the pane's delete, convert, edit and audit log actions. What the pane shows is in
// VaultItemDetailContent.cpp and VaultItemDetailCertificate.cpp, reveals and copies in
// VaultItemDetailCopy.cpp.
namespace kestrow {

namespace {

struct KindTexts {
    const char* navigationTitle;
    const char* notFound;
    const char* deleteTitle;
};

// The kind's numeric value is the row index, so the rows must stay in the order of VaultItemType
// with one for each kind. A kind added without a row would read past the end of the table.
const KindTexts& textsOf(VaultItemType kind)
{
    static const KindTexts texts[] = {
        {"Password", "Password item not found", "Delete Password?"},
        {"API Key", "API key item not found", "Delete API Key?"},
        {"Certificate", "Certificate item not found", "Delete Certificate?"},
        {"Secure Note", "Note item not found", "Delete Secure Note?"},
        {"SSH Key", "SSH key item not found", "Delete SSH Key?"},
    };
    return texts[static_cast<int>(kind)];
}

// The pane's own "no such item": the record vanished between the list and the load.
class LoaderError final : public Error {
public:
    explicit LoaderError(QString message) : Error(std::move(message)) {}
};

QString describe(std::exception_ptr error)
{
    return vaultFailureText(error, QStringLiteral("The item could not be read."));
}

// Returns a copy of the record, so the result does not depend on the list staying unchanged; an
// unknown id gives nothing.
template <typename Record>
std::optional<Record> findById(const QList<Record>& records, const QUuid& id)
{
    for (const Record& record : records)
        if (record.id == id)
            return record;
    return std::nullopt;
}

} // namespace

VaultItemDetailViewModel::VaultItemDetailViewModel(QObject* parent) : QObject(parent)
{
    m_notifier.reset();
}

VaultItemDetailViewModel::~VaultItemDetailViewModel()
{
    // Destroying the item would free its buffers without clearing them, so the secret is
    // overwritten first.
    wipeItem();
}

void VaultItemDetailViewModel::setPaths(const Paths& paths)
{
    m_paths = paths;
}

void VaultItemDetailViewModel::setVault(QObject* vault)
{
    // An object of another type casts to null and is treated like no vault at all, which detaches
    // the pane.
    auto* model = qobject_cast<VaultListViewModel*>(vault);
    if (model == m_vault)
        return;
    // Without this the former vault's changes would still reach the handler and be judged by the
    // new vault's lock.
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    m_vault = model;
    if (m_vault) {
        m_wasLocked = m_vault->isLocked();
        connect(m_vault, &VaultListViewModel::changed, this, [this] {
            // The vault signals many changes, and only a flip of the lock matters here. Locking
            // also forgets the reveals, so that unlocking shows every value masked again.
            const bool nowLocked = locked();
            if (nowLocked != m_wasLocked) {
                m_wasLocked = nowLocked;
                if (nowLocked)
                    resetReveals();
                m_notifier.notify();
            }
        });
    }
    // The id may have been set before the vault, so the record is looked up again now. If none is
    // found the kind keeps its former value.
    m_record = listRecord();
    if (m_record)
        m_kind = m_record->itemType();
    m_notifier.notify();
}

void VaultItemDetailViewModel::setItemId(const QString& id)
{
    if (id == m_itemId)
        return;
    // Another item: a fresh pane, every value masked and nothing of the last item kept.
    m_itemId = id;
    // The wipe has to come before the reset below: assigning the empty state would release the
    // secret's buffers with their contents still in them.
    wipeItem();
    m_item = std::monostate{};
    // No load starts here. The pane counts as loading until the caller runs load(), so it does not
    // look empty or failed in between.
    m_isLoading = true;
    m_error.reset();
    m_canDeleteStaleMetadata = false;
    m_revealed.clear();
    m_dataMode = hint;
    m_record = listRecord();
    if (m_record)
        m_kind = m_record->itemType();
    m_notifier.notify();
}

VaultRepository* VaultItemDetailViewModel::repository() const
{
    return m_vault ? &m_vault->repository() : nullptr;
}

std::optional<VaultListViewModel::FolderItem> VaultItemDetailViewModel::listRecord() const
{
    if (!m_vault || m_itemId.isEmpty())
        return std::nullopt;
    // An item of its own: the pane keeps its record across the list's loads, and an item of the
    // list would keep every record of that load alive with it.
    const std::optional<VaultListViewModel::FolderItem> found = m_vault->item(QUuid(m_itemId));
    if (!found)
        return std::nullopt;
    return found->alone();
}

bool VaultItemDetailViewModel::locked() const
{
    // Without a vault the pane counts as unlocked, so callers that need a vault must check for one
    // themselves.
    return m_vault && m_vault->isLocked();
}

VaultItemDetailViewModel::FullItem VaultItemDetailViewModel::resolveAndLoad()
{
    // Dereferenced unchecked: load() has already made sure that there is a repository.
    VaultRepository& vault = *repository();
    // One read of the stored lists, so the pane never works from a stale list; a missing secret
    // is found by the item's own read below, so no check of every other item's secret is needed.
    vault.reload();
    const QUuid id(m_itemId);
    const auto missing = [this]() -> LoaderError { return LoaderError(QString::fromLatin1(textsOf(m_kind).notFound)); };
    // Each case looks in the fresh list of its own kind, so an id whose record has gone throws the
    // text for that kind, such as "API key item not found".
    switch (m_kind) {
    case VaultItemType::password:
        if (auto record = findById(vault.passwords(), id))
            return vault.loadPassword(*record);
        throw missing();
    case VaultItemType::apiKey:
        if (auto record = findById(vault.apiKeys(), id))
            return vault.loadAPIKey(*record);
        throw missing();
    case VaultItemType::certificate:
        if (auto record = findById(vault.certificates(), id))
            return vault.loadCertificate(*record);
        throw missing();
    case VaultItemType::secureNote:
        if (auto record = findById(vault.notes(), id))
            return vault.loadNote(*record);
        throw missing();
    case VaultItemType::sshKey:
        if (auto record = findById(vault.sshKeys(), id))
            return vault.loadSSHKey(*record);
        throw missing();
    }
    // Reached only by a value outside the five kinds; it leaves no path without a result.
    throw missing();
}

void VaultItemDetailViewModel::load()
{
    if (!repository() || m_itemId.isEmpty())
        return;
    ++m_loadCount;
    m_isLoading = true;
    m_canDeleteStaleMetadata = false;
    try {
        // The new item is read in full before the old one is given up. If reading throws, the
        // handlers put the empty state in its place, so an error never stands beside the previous
        // item's secret.
        setItem(resolveAndLoad());
        m_error.reset();
    } catch (const KeychainError& failure) {
        setItem(std::monostate{});
        m_error = failure.message();
        // Only the keychain's own itemNotFound turns this on. A record missing from the list
        // throws LoaderError, which goes to the handler below and leaves it off, as does any other
        // failure.
        m_canDeleteStaleMetadata = failure.code() == KeychainErrorCode::itemNotFound;
    } catch (...) {
        setItem(std::monostate{});
        m_error = describe(std::current_exception());
    }
    m_isLoading = false;
    m_notifier.notify();
}

void VaultItemDetailViewModel::setItem(FullItem item)
{
    // Same order as in setItemId: the old secret is overwritten before the move releases it.
    wipeItem();
    m_item = std::move(item);
}

void VaultItemDetailViewModel::wipeItem()
{
    // Each overload takes its item by reference and clears the secret bytes in place; names, notes
    // and dates stay. The variant keeps its kind afterwards, so the caller must replace the item
    // or be about to destroy it. As in notes(), a new kind does not compile until it is given a
    // rule.
    struct Wipe {
        void operator()(std::monostate&) const {}
        void operator()(PasswordItem& i) const { crypto::secureWipe(i.password); }
        void operator()(APIKeyItem& i) const { crypto::secureWipe(i.key); }
        void operator()(CertificateItem& i) const
        {
            // The private key is optional, and an empty optional must not be dereferenced.
            if (i.privateKeyData)
                crypto::secureWipe(*i.privateKeyData);
            crypto::secureWipe(i.certificateData);
        }
        void operator()(SecureNoteItem& i) const { crypto::secureWipe(i.content); }
        void operator()(SSHKeyItem& i) const { crypto::secureWipe(i.privateKey); }
    };
    std::visit(Wipe{}, m_item);
}

// --- Header and frame -------------------------------------------------------------------------

QString VaultItemDetailViewModel::navigationTitle() const
{
    return QString::fromLatin1(textsOf(m_kind).navigationTitle);
}
QString VaultItemDetailViewModel::headerSymbol() const
{
    return systemImage(m_kind);
}
QString VaultItemDetailViewModel::deleteTitle() const
{
    return QString::fromLatin1(textsOf(m_kind).deleteTitle);
}

QString VaultItemDetailViewModel::itemName() const
{
    return m_record ? m_record->name() : QString();
}

QString VaultItemDetailViewModel::headerTitle() const
{
    // The record's name fills the title until the item is loaded, then the item's own takes over.
    // Secure notes need their own branch because they have a title and no name.
    const QString fallback = itemName();
    return visitItem([&](const auto& i) -> QString {
        using Item = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<Item, std::monostate>)
            return fallback;
        else if constexpr (std::is_same_v<Item, SecureNoteItem>)
            return i.title;
        else
            return i.name;
    });
}

QString VaultItemDetailViewModel::deleteMessage() const
{
    return QStringLiteral("Permanently delete \"%1\"? This cannot be undone.").arg(itemName());
}

QString VaultItemDetailViewModel::convertMessage() const
{
    return QStringLiteral("Create an API key item from \"%1\" and remove the password item?").arg(itemName());
}

// --- Actions ---------------------------------------------------------------------------------

void VaultItemDetailViewModel::openAuditLog()
{
    // Nothing is requested while locked. Otherwise the signal goes out first and the vault model
    // is then asked directly, both with the same id and name.
    if (locked() || m_itemId.isEmpty())
        return;
    const QString name = itemName();
    Q_EMIT openAuditLogRequested(m_itemId, name);
    if (m_vault)
        m_vault->requestAuditLog(m_itemId, name);
}

void VaultItemDetailViewModel::deleteItem()
{
    VaultRepository* vault = repository();
    if (!vault || deleteDisabled())
        return;
    const QUuid id(m_itemId);
    try {
        switch (m_kind) {
        case VaultItemType::password:
            vault->deletePassword(id);
            break;
        case VaultItemType::apiKey:
            vault->deleteAPIKey(id);
            break;
        case VaultItemType::certificate:
            vault->deleteCertificate(id);
            break;
        case VaultItemType::secureNote:
            vault->deleteNote(id);
            break;
        case VaultItemType::sshKey:
            vault->deleteSSHKey(id);
            break;
        }
    } catch (...) {
        // A failed delete leaves the item on show and only adds the error; the deleted signal is
        // not sent, so the pane stays open.
        m_error = describe(std::current_exception());
        m_notifier.notify();
        return;
    }
    // On a later turn, so the list clears its selection after this call has returned.
    QTimer::singleShot(0, this, &VaultItemDetailViewModel::deleted);
}

void VaultItemDetailViewModel::convertToAPIKey()
{
    VaultRepository* vault = repository();
    if (!vault || m_kind != VaultItemType::password || !convertEnabled())
        return;
    try {
        // A false result means there was no such password to convert; a thrown error is handled
        // separately below.
        if (!vault->convertPasswordToAPIKey(QUuid(m_itemId), now())) {
            // The password went away meanwhile: said so, never a silent close.
            m_error = QString::fromLatin1(textsOf(m_kind).notFound);
            m_notifier.notify();
            return;
        }
    } catch (...) {
        m_error = describe(std::current_exception());
        m_notifier.notify();
        return;
    }
    // A conversion ends like a delete, since the password this pane shows no longer exists, and
    // the signal waits for a later turn for the same reason.
    QTimer::singleShot(0, this, &VaultItemDetailViewModel::deleted);
}

void VaultItemDetailViewModel::requestEdit()
{
    if (editDisabled() || locked())
        return;
    // The pane only asks for the edit; whoever receives the signal gets the id and kind and does
    // the rest.
    Q_EMIT editRequested(m_itemId, kindForScreens());
}

} // namespace kestrow
